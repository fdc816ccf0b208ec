/*
 * Builds one playback window from a control bar, a video surface and a progress slider, and relays
 * each request from the bar or slider upward, tagged with the surface's cell id. InitWin wires the
 * children's signals to the Recv slots, and each slot re-emits a matching Send...ToVideo signal.
 * resizeEvent stacks the three children. keyPressEvent maps keys onto the same bar actions and
 * slider signals that the mouse would produce.
 */
#include "qmultivideopb.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QSlider>

#include "QVideoHandPb.h"
#include "QVideoPlay.h"
#include "QVideoSlide.h"

namespace {
constexpr int kSeekStep = 10;  // seconds a Left or Right key moves
}

qmultivideopb::qmultivideopb(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("qmultivideopb"));
  InitWin();
}

qmultivideopb::~qmultivideopb() = default;

void qmultivideopb::InitWin() {
  m_hand = new QVideoHandPb(this);
  m_play = new QVideoPlay(this);
  m_slide = new QVideoSlide(this);
  connect(m_slide, &QVideoSlide::SendValueToMul, this, &qmultivideopb::RecvValueFromSlide);
  connect(m_slide, &QVideoSlide::SendSeekToMul, this, &qmultivideopb::RecvSeekFromSlide);
  connect(m_hand, &QVideoHandPb::SendCloseToMul, this, &qmultivideopb::RecvCloseFromHand);
  connect(m_hand, &QVideoHandPb::SendPauseToMul, this, &qmultivideopb::RecvPauseFromHand);
  connect(m_hand, &QVideoHandPb::SendSpeedToMul, this, &qmultivideopb::RecvSpeedFromHand);
  connect(m_hand, &QVideoHandPb::SendSnapToMul, this, &qmultivideopb::RecvSnapFromHand);
}

void qmultivideopb::SetNumber(const QString& text) { m_hand->SetNumber(text); }

int32_t qmultivideopb::CellId() const { return m_play->CellId(); }

// Each relay reads CellId() when it emits, so the wall finds the window's record by the surface's
// id rather than by the window's position in the grid.
void qmultivideopb::RecvValueFromSlide(int value) { emit SendValueToVideo(CellId(), value); }
void qmultivideopb::RecvSeekFromSlide(bool down) { emit SendSeekToVideo(CellId(), down); }
void qmultivideopb::RecvCloseFromHand() { emit SendCloseToVideo(CellId()); }
void qmultivideopb::RecvPauseFromHand(bool paused) { emit SendPauseToVideo(CellId(), paused); }
void qmultivideopb::RecvSpeedFromHand(float speed) { emit SendSpeedToVideo(CellId(), speed); }
void qmultivideopb::RecvSnapFromHand() { emit SendSnapToVideo(CellId()); }

// The bar takes the top 20 px, the slider the bottom 15 px, and the surface the rest. For a height
// of 200 the surface spans y 20 to 184 and the slider starts at 185. Any height under 35 gives the
// surface zero height.
void qmultivideopb::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const int w = width(), h = height();
  m_hand->setGeometry(0, 0, w, 20);
  m_play->setGeometry(0, 20, w, qMax(0, h - 35));
  m_slide->setGeometry(0, h - 15, w, 15);
}

void qmultivideopb::keyPressEvent(QKeyEvent* event) {
  // Only a window whose controls show (a file plays) takes keys.
  if (!m_slide->Slider()->isVisible()) {
    QFrame::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Space:
      m_hand->PlayVideo();
      break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      QSlider* s = m_slide->Slider();
      // The new value is clamped to the slider's range: with value 5 and minimum 0, Left gives
      // qBound(0, -5, max) = 0.
      const int to = qBound(s->minimum(), s->value() + (event->key() == Qt::Key_Left ? -kSeekStep : kSeekStep),
                            s->maximum());
      // A key seek replays a slider drag in order: seek start, the new value shown and sent, then
      // seek end.
      RecvSeekFromSlide(true);
      m_slide->SetValue(to);
      RecvValueFromSlide(to);
      RecvSeekFromSlide(false);
      break;
    }
    case Qt::Key_Plus:
      m_hand->FastVideo();
      break;
    case Qt::Key_Minus:
      m_hand->SlowVideo();
      break;
    case Qt::Key_Delete:
      m_hand->CloseVideo();
      break;
    default:
      QFrame::keyPressEvent(event);
  }
}
