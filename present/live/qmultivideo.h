// One cell of the live video wall: a 20-pixel title bar (QVideoHand) over a
// video surface (QVideoPlay). The cell passes the title bar's requests on to
// the wall with the surface's cell id, by which the wall finds the cell.
// While its camera is offline a mark says so over the last picture: a
// native window of its own stacked above the surface, so the pictures a
// pipeline draws into the surface never cover it. GUI thread only.
#pragma once

#include <QFrame>
#include <QString>

#include "QVideoHand.h"
#include "QVideoPlay.h"

class QLabel;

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
  // The offline mark over the surface shown or hidden.
  void SetOffline(bool offline);
  bool IsOffline() const { return m_offline; }
  // The mark (null until it was first shown).
  QLabel* OfflineMark() const { return m_offlineMark; }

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
  void changeEvent(QEvent* event) override;

 private:
  void InitWin();
  void PlaceOfflineMark();

  QVideoHand* m_hand = nullptr;
  QVideoPlay* m_play = nullptr;
  QLabel* m_offlineMark = nullptr;
  bool m_offline = false;
};
