// One cell of the live video wall: a 20-pixel title bar (QVideoHand) over a
// video surface (QVideoPlay). The cell passes the title bar's requests on to
// the wall with the surface's cell id, by which the wall finds the cell.
// GUI thread only.
#pragma once

#include <QFrame>
#include <QString>

#include "QVideoHand.h"
#include "QVideoPlay.h"

class qmultivideo : public QFrame {
  Q_OBJECT
 public:
  explicit qmultivideo(QWidget* parent = nullptr);
  ~qmultivideo() override;

  void SetTitle(const QString& title);
  void SetHandShown(bool shown);
  void SetNameShown(bool shown);
  void SetNumber(const QString& number);
  void SetUpdates(bool on);
  void UpdateLayout();

  QVideoHand* Hand() const { return m_hand; }
  QVideoPlay* Play() const { return m_play; }

 signals:
  void CloseVideoWinToVOnly(int cellId);
  void CapturePicWinToVOnly(int cellId);
  void RecordVideoToVideo(int cellId, bool on);

 public slots:
  void CloseVideoWinFromHand();
  void CapturePicWinFromHand();
  void RecordVideoFromHand(bool on);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void InitWin();

  QVideoHand* m_hand = nullptr;
  QVideoPlay* m_play = nullptr;
};
