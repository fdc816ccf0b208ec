/*
 * Builds a playback seek bar: a slider between an elapsed-time label and a total-time label, both
 * shown as minutes and seconds. The player drives it with SetRange and SetValue. Each user seek is
 * reported as SendSeekToMul(true), then one or more SendValueToMul with the second, then
 * SendSeekToMul(false). That bracket comes from the slider's press, move and release signals, or,
 * for a click on the groove, all at once from the event filter. The widget's own SendCurValue and
 * SendRange signals are connected to the slots that rewrite the labels.
 */
#include "QVideoSlide.h"

#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include "RecordingsResources.h"

QVideoSlide::QVideoSlide(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QVideoSlide"));
  InitSlide();
}

QVideoSlide::~QVideoSlide() = default;

void QVideoSlide::InitSlide() {
  InitRecordingsResources();
  m_background = new QLabel(this);
  m_background->setObjectName(QStringLiteral("labelSlideBackground"));
  m_slider = new QSlider(Qt::Horizontal, this);
  m_slider->setObjectName(QStringLiteral("sliderProgress"));
  m_slider->setFocusPolicy(Qt::NoFocus);
  // A page step of 1 is set, but presses on the groove are caught by the event filter before the
  // slider can page.
  m_slider->setPageStep(1);
  m_elapsed = new QLabel(this);
  m_elapsed->setObjectName(QStringLiteral("labelElapsed"));
  m_elapsed->setAlignment(Qt::AlignCenter);
  m_total = new QLabel(this);
  m_total->setObjectName(QStringLiteral("labelTotal"));
  m_total->setAlignment(Qt::AlignCenter);
  m_slider->hide();
  m_elapsed->hide();
  m_total->hide();
  // Both labels start at "00:00" and stay hidden, with the slider, until SetShown(true).
  RecvCurValue(0);
  RecvRange(0);
  m_slider->installEventFilter(this);
  connect(m_slider, &QSlider::sliderPressed, this, &QVideoSlide::SliderPress);
  connect(m_slider, &QSlider::sliderMoved, this, &QVideoSlide::SliderMoved);
  connect(m_slider, &QSlider::sliderReleased, this, &QVideoSlide::SliderRelease);
  connect(this, &QVideoSlide::SendCurValue, this, &QVideoSlide::RecvCurValue);
  connect(this, &QVideoSlide::SendRange, this, &QVideoSlide::RecvRange);
}

QString QVideoSlide::TimeText(int seconds) {
  if (seconds < 0) seconds = 0;
  // Minutes are not wrapped into hours: 125 reads "02:05", and 3725 reads "62:05".
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void QVideoSlide::SetRange(int min, int max) {
  m_slider->setRange(min, max);
  // Only the maximum reaches the total label, so the range is taken as starting at second 0.
  emit SendRange(max);
}

void QVideoSlide::SetValue(int value) {
  // The value is clamped to the maximum only. The slider is left alone when it already holds the
  // value, but the elapsed label is always refreshed.
  value = qMin(value, m_slider->maximum());
  if (m_slider->value() != value) m_slider->setValue(value);
  emit SendCurValue(value);
}

void QVideoSlide::SetShown(bool on) {
  m_slider->setVisible(on);
  m_elapsed->setVisible(on);
  m_total->setVisible(on);
}

void QVideoSlide::SliderPress() { emit SendSeekToMul(true); }
void QVideoSlide::SliderRelease() { emit SendSeekToMul(false); }
void QVideoSlide::SliderMoved(int value) {
  RecvCurValue(value);  // the time follows the handle, paused or not
  emit SendValueToMul(value);
}
// A left click on the groove (not on the handle) takes the handle to the
// clicked second and seeks there, as a drag that ends at once would: the
// slider alone would only step it one page towards the click, with no seek.
bool QVideoSlide::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_slider && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && m_slider->isEnabled()) {
      const int value = GrooveValueAt(mouse->pos());
      if (value >= 0) {
        emit SendSeekToMul(true);
        SetValue(value);
        emit SendValueToMul(value);
        emit SendSeekToMul(false);
        // Consuming the press keeps QSlider from stepping the handle towards the click itself.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

int QVideoSlide::GrooveValueAt(const QPoint& pos) const {
  QStyleOptionSlider option;
  option.initFrom(m_slider);
  option.orientation = m_slider->orientation();
  option.minimum = m_slider->minimum();
  option.maximum = m_slider->maximum();
  option.sliderPosition = m_slider->sliderPosition();
  option.sliderValue = m_slider->value();
  option.singleStep = m_slider->singleStep();
  option.pageStep = m_slider->pageStep();
  option.upsideDown = m_slider->invertedAppearance();
  option.subControls = QStyle::SC_All;
  QStyle* style = m_slider->style();
  const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_slider);
  // A press on the handle returns -1, and the event filter then lets the slider start its normal
  // drag.
  if (handle.contains(pos)) return -1;  // a drag begins
  const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, m_slider);
  // The handle's centre goes under the pointer: its travel is the groove
  // less one handle width.
  const int half = handle.width() / 2;
  const int span = groove.width() - handle.width();
  if (span <= 0) return -1;
  // Example: groove at x = 0 and 111 px wide, handle 11 px, so half is 5 and span is 100. A click
  // at x = 55 gives 50, which is halfway, or second 100 of the range 0..200. Clicks past either
  // end are clamped to the first or last value.
  const int x = qBound(0, pos.x() - groove.x() - half, span);
  return QStyle::sliderValueFromPosition(m_slider->minimum(), m_slider->maximum(), x, span, option.upsideDown);
}

void QVideoSlide::RecvCurValue(int seconds) { m_elapsed->setText(TimeText(seconds)); }
void QVideoSlide::RecvRange(int seconds) { m_total->setText(TimeText(seconds)); }

void QVideoSlide::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width(), h = height();
  if (!m_styled) {
    m_styled = true;
    setStyleSheet(QStringLiteral("QLabel{background-color:rgb(77, 82, 86);color:white;font-size:10px;}"));
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{height:3px;background:rgb(40,44,48);margin:0px;}"
        "QSlider::sub-page:horizontal{background:rgb(0,128,255);}"
        "QSlider::handle:horizontal{border-image:url(:/recordings/images/slider_circle.png);width:11px;"
        "margin:-4px 0px;}"));
  }
  m_background->setGeometry(0, 0, w, h);
  // The slider fills the width between two 40 px margins, which hold the elapsed label (x 5..35)
  // and the total label (w-35..w-5).
  m_slider->setGeometry(40, 0, qMax(0, w - 80), h);
  m_elapsed->setGeometry(5, 0, 30, h);
  m_total->setGeometry(w - 35, 0, 30, h);
}
