/*
 * Builds the control bar of one playback window and turns its button clicks into signals for the
 * player: SendPauseToMul with the new paused state, SendCloseToMul from both Stop and Close,
 * SendSpeedToMul with a factor and SendSnapToMul. Pause and speed are kept in m_paused and
 * m_level, with m_speed derived from m_level; the show methods redraw the Play/Pause button and
 * speed label from them. Style sheets are set on the first resize, and every resize lays the
 * widgets out from the right edge.
 */
#include "QVideoHandPb.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "RecordingsResources.h"

namespace {

// A button whose picture is a strip of its three states (normal, hover,
// pressed), each 20 pixels wide.
QString StripButtonStyle(const char* image) {
  // The three rules cut the strip with border-image slices (top, right, bottom, left): cutting 40
  // px off the right shows the first 20 px state, 20 px off each side shows the middle one, and 40
  // px off the left shows the last one.
  const QString url = QStringLiteral(":/recordings/images/") + QLatin1String(image);
  return QStringLiteral(
             "QPushButton{border:none;border-image:url(%1) 0 40 0 0;}"
             "QPushButton:hover{border-image:url(%1) 0 20 0 20;}"
             "QPushButton:pressed{border-image:url(%1) 0 0 0 40;}")
      .arg(url);
}

QPushButton* MakeButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

QVideoHandPb::QVideoHandPb(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QVideoHandPb"));
  InitHand();
}

QVideoHandPb::~QVideoHandPb() = default;

void QVideoHandPb::InitHand() {
  InitRecordingsResources();
  m_background = new QLabel(this);
  m_background->setObjectName(QStringLiteral("labelHandBackground"));
  m_number = new QLabel(this);
  m_number->setObjectName(QStringLiteral("labelNumber"));
  m_speedLabel = new QLabel(this);
  m_speedLabel->setObjectName(QStringLiteral("labelSpeed"));
  m_speedLabel->setAlignment(Qt::AlignCenter);
  m_fileName = new QLabel(this);
  m_fileName->setObjectName(QStringLiteral("labelFileName"));
  m_slow = MakeButton(this, "btnSlow");
  m_play = MakeButton(this, "btnPlay");
  m_stop = MakeButton(this, "btnStop");
  m_fast = MakeButton(this, "btnFast");
  m_snapshot = MakeButton(this, "btnSnapshot");
  m_close = MakeButton(this, "btnClose");
  // m_level and m_paused must be set before Retranslate, because it reads them through SpeedText
  // and ShowPlayButton.
  m_speed = 1.0f;
  m_paused = false;
  m_styled = false;
  m_level = 0;
  Retranslate();
  // Called after Retranslate so the window starts with its controls hidden, not paused, and at
  // level 0.
  SetPlaying(false);
  connect(m_play, &QPushButton::clicked, this, &QVideoHandPb::PlayVideo);
  connect(m_stop, &QPushButton::clicked, this, &QVideoHandPb::StopVideo);
  connect(m_close, &QPushButton::clicked, this, &QVideoHandPb::CloseVideo);
  connect(m_slow, &QPushButton::clicked, this, &QVideoHandPb::SlowVideo);
  connect(m_fast, &QPushButton::clicked, this, &QVideoHandPb::FastVideo);
  connect(m_snapshot, &QPushButton::clicked, this, &QVideoHandPb::SnapVideo);
}

void QVideoHandPb::Retranslate() {
  m_slow->setToolTip(tr("Fast backward"));
  m_stop->setToolTip(tr("Stop"));
  m_fast->setToolTip(tr("Fast forward"));
  m_snapshot->setToolTip(tr("Snapshot"));
  m_close->setToolTip(tr("Close"));
  m_speedLabel->setText(SpeedText());
  ShowPlayButton();
}

void QVideoHandPb::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QWidget::changeEvent(event);
}

void QVideoHandPb::SetNumber(const QString& text) { m_number->setText(text); }

void QVideoHandPb::SetFileName(const QString& name) {
  m_fileName->setText(name);
  m_fileName->setToolTip(name);
}

void QVideoHandPb::SetPlaying(bool on) {
  m_slow->hide();
  m_fast->hide();
  m_speedLabel->hide();
  m_play->setVisible(on);
  m_stop->setVisible(on);
  m_snapshot->setVisible(on);
  m_close->setVisible(on);
  m_fileName->setVisible(on);
  if (!on) {
    ResetPlayButton();
    // Resetting the level here sends no SendSpeedToMul, so whoever closes the player must treat
    // its speed as 1 again.
    SetLevel(0);
  }
}

void QVideoHandPb::ShowPaused(bool paused) {
  m_paused = paused;
  ShowPlayButton();
}

void QVideoHandPb::ResetPlayButton() {
  m_paused = false;
  ShowPlayButton();
}

void QVideoHandPb::ShowPlayButton() {
  // Paused: the button offers to play; playing: it offers to pause.
  m_play->setToolTip(m_paused ? tr("Play") : tr("Pause"));
  m_play->setStyleSheet(StripButtonStyle(m_paused ? "play.png" : "pause.png"));
}

QString QVideoHandPb::SpeedText() const {
  // The level is a power of two: level 2 reads "X4", level -3 reads "X1/8".
  return m_level >= 0 ? tr("X%1").arg(1 << m_level) : tr("X1/%1").arg(1 << -m_level);
}

void QVideoHandPb::SetLevel(int level) {
  m_level = level;
  // Example: level -2 gives 1 / (1 << 2) = 0.25 and level 3 gives 8. Only the range -3..3 is
  // reached through SlowVideo and FastVideo.
  m_speed = level >= 0 ? static_cast<float>(1 << level) : 1.0f / static_cast<float>(1 << -level);
  m_speedLabel->setText(SpeedText());
}

void QVideoHandPb::PlayVideo() {
  // The button toggles the local state first, then tells the player the new state. ShowPaused lets
  // the wall correct it without a signal.
  m_paused = !m_paused;
  ShowPlayButton();
  emit SendPauseToMul(m_paused);
}

void QVideoHandPb::StopVideo() { emit SendCloseToMul(); }
void QVideoHandPb::CloseVideo() { emit SendCloseToMul(); }

void QVideoHandPb::SlowVideo() {
  // Stepping down from -3 (1/8) wraps to level 0 (normal speed) instead of going lower.
  SetLevel(m_level == -3 ? 0 : m_level - 1);
  emit SendSpeedToMul(m_speed);
}

void QVideoHandPb::FastVideo() {
  // Stepping up from 3 (8x) wraps to level 0. From 0, presses give 2x, 4x, 8x, then 1x again.
  SetLevel(m_level == 3 ? 0 : m_level + 1);
  emit SendSpeedToMul(m_speed);
}

void QVideoHandPb::SnapVideo() { emit SendSnapToMul(); }

void QVideoHandPb::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width(), h = height();
  // Style sheets are set once, on the first resize. ShowPlayButton reapplies the play button's
  // strip along with the others.
  if (!m_styled) {
    m_styled = true;
    setStyleSheet(QStringLiteral(
        "QLabel{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(0,0,0),stop:1 rgb(55,55,55));"
        "color:white;}"));
    m_slow->setStyleSheet(StripButtonStyle("slow.png"));
    m_fast->setStyleSheet(StripButtonStyle("fast.png"));
    m_stop->setStyleSheet(StripButtonStyle("stop.png"));
    m_snapshot->setStyleSheet(StripButtonStyle("snapshot.png"));
    m_close->setStyleSheet(StripButtonStyle("close.png"));
    ShowPlayButton();
  }
  m_background->setGeometry(0, 0, w, h);
  m_number->setGeometry(2, 0, 15, h);
  // The file name runs from x = 16 up to just before the speed label. For w = 400 it is 203 px
  // wide and ends at 219, and the speed label starts at 220. qMax keeps the width at 0 when w is
  // below 197.
  m_fileName->setGeometry(16, 0, qMax(0, w - 182 - 16 + 1), h);
  m_speedLabel->setGeometry(w - 180, 0, 40, h);
  m_slow->setGeometry(w - 140, 0, 20, h);
  m_play->setGeometry(w - 120, 0, 20, h);
  m_stop->setGeometry(w - 100, 0, 20, h);
  m_fast->setGeometry(w - 80, 0, 20, h);
  // Buttons sit at 20 px steps from the right edge. The step at w - 60 is left empty between Fast
  // and Snapshot.
  m_snapshot->setGeometry(w - 40, 0, 20, h);
  m_close->setGeometry(w - 20, 0, 20, h);
}
