// One window of the playback wall: the control bar on top, the video surface
// (the live wall's QVideoPlay) in the middle and the progress bar below. It
// names itself towards the wall by its surface's cell id and turns every
// request of its bar and slider into a signal. With the keyboard focus
// (a click gives it): Space plays or pauses, Left and Right seek 10 s,
// + and - change the speed, Delete closes. GUI thread only.
#pragma once

#include <QFrame>

class QVideoHandPb;
class QVideoPlay;
class QVideoSlide;

class qmultivideopb : public QFrame {
  Q_OBJECT
 public:
  explicit qmultivideopb(QWidget* parent = nullptr);
  ~qmultivideopb() override;

  void SetNumber(const QString& text);
  // The surface's id, the window's name towards the wall.
  int32_t CellId() const;

  QVideoHandPb* Hand() const { return m_hand; }
  QVideoPlay* Play() const { return m_play; }
  QVideoSlide* Slide() const { return m_slide; }

 signals:
  void SendValueToVideo(int cell, int value);
  void SendSeekToVideo(int cell, bool down);
  void SendPauseToVideo(int cell, bool paused);
  void SendSpeedToVideo(int cell, float speed);
  void SendCloseToVideo(int cell);
  void SendSnapToVideo(int cell);

 public slots:
  void RecvValueFromSlide(int value);
  void RecvSeekFromSlide(bool down);
  void RecvCloseFromHand();
  void RecvPauseFromHand(bool paused);
  void RecvSpeedFromHand(float speed);
  void RecvSnapFromHand();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void InitWin();

  QVideoHandPb* m_hand = nullptr;
  QVideoPlay* m_play = nullptr;
  QVideoSlide* m_slide = nullptr;
};
