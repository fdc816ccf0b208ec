// The control bar of a playback window: the window's number, the name of the
// file playing, and the buttons Play/Pause, Stop, Snapshot and Close (the
// slow and fast buttons and the speed label stay hidden; the keyboard
// changes the speed). GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class QVideoHandPb : public QWidget {
  Q_OBJECT
 public:
  explicit QVideoHandPb(QWidget* parent = nullptr);
  ~QVideoHandPb() override;

  void SetNumber(const QString& text);
  void SetFileName(const QString& name);
  // Shows the controls of a playing window, or hides them and resets pause
  // and speed (without a signal).
  void SetPlaying(bool on);
  // Shows the Play/Pause button in the paused (offering Play) or playing
  // state, without a signal: the wall has paused or resumed the player.
  void ShowPaused(bool paused);

  bool IsPaused() const { return m_paused; }
  float Speed() const { return m_speed; }
  int SpeedLevel() const { return m_level; }
  QString SpeedText() const;

 signals:
  void SendPauseToMul(bool paused);
  void SendCloseToMul();
  void SendSpeedToMul(float speed);
  void SendSnapToMul();

 public slots:
  void PlayVideo();
  void StopVideo();
  void CloseVideo();
  void SlowVideo();
  void FastVideo();
  void SnapVideo();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void InitHand();
  void ResetPlayButton();
  void ShowPlayButton();
  void SetLevel(int level);
  void Retranslate();

  QLabel* m_background = nullptr;
  QLabel* m_number = nullptr;
  QLabel* m_speedLabel = nullptr;
  QLabel* m_fileName = nullptr;
  QPushButton* m_slow = nullptr;
  QPushButton* m_play = nullptr;
  QPushButton* m_stop = nullptr;
  QPushButton* m_fast = nullptr;
  QPushButton* m_snapshot = nullptr;
  QPushButton* m_close = nullptr;
  bool m_styled = false;
  bool m_paused = false;
  float m_speed = 1.0f;
  int m_level = 0;
};
