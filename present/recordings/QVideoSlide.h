// The progress bar of a playback window: a slider over the recording's
// seconds between the elapsed and the total time. Dragging it, or a click on
// its groove, asks the window to seek; the wall sets its range and value.
// GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QSlider;

class QVideoSlide : public QWidget {
  Q_OBJECT
 public:
  explicit QVideoSlide(QWidget* parent = nullptr);
  ~QVideoSlide() override;

  void SetRange(int min, int max);
  // Moves the slider (clamped to its maximum) without a seek.
  void SetValue(int value);
  void SetShown(bool on);

  // "mm:ss" (minutes not limited to two digits).
  static QString TimeText(int seconds);

  QSlider* Slider() const { return m_slider; }
  QLabel* ElapsedLabel() const { return m_elapsed; }
  QLabel* TotalLabel() const { return m_total; }

 signals:
  void SendValueToMul(int value);
  void SendSeekToMul(bool down);
  void SendCurValue(int seconds);
  void SendRange(int seconds);

 public slots:
  void SliderPress();
  void SliderRelease();
  void SliderMoved(int value);
  void RecvCurValue(int seconds);
  void RecvRange(int seconds);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitSlide();
  // The value under a point of the slider's groove; -1 on the handle.
  int GrooveValueAt(const QPoint& pos) const;

  QSlider* m_slider = nullptr;
  QLabel* m_background = nullptr;
  QLabel* m_elapsed = nullptr;
  QLabel* m_total = nullptr;
  bool m_styled = false;
};
