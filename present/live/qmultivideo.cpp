/*
 * Builds one wall cell from a title bar and a video surface and forwards the title bar's close,
 * snapshot and record requests as signals carrying the surface's cell id. Each resize lays both
 * out again. The offline label is created on the first SetOffline(true), then only hidden or
 * shown, and is placed by the same layout step.
 */
#include "qmultivideo.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

qmultivideo::qmultivideo(QWidget* parent) : QFrame(parent) { InitWin(); }

qmultivideo::~qmultivideo() {
  // Deleting a child removes it from the frame's child list, so QObject's own cleanup does not
  // free it again.
  delete m_hand;
  delete m_play;
}

void qmultivideo::InitWin() {
  setObjectName(QStringLiteral("qmultivideo"));
  m_hand = new QVideoHand(this);
  m_play = new QVideoPlay(this);
  connect(m_hand, &QVideoHand::CapturePicWinToMul, this, &qmultivideo::CapturePicWinFromHand);
  connect(m_hand, &QVideoHand::CloseVideoWinToMul, this, &qmultivideo::CloseVideoWinFromHand);
  connect(m_hand, &QVideoHand::RecordVideoToMul, this, &qmultivideo::RecordVideoFromHand);
}

void qmultivideo::CloseVideoWinFromHand() {
  if (m_play) emit CloseVideoWinToVOnly(m_play->CellId());
}

void qmultivideo::CapturePicWinFromHand() {
  if (m_play) emit CapturePicWinToVOnly(m_play->CellId());
}

void qmultivideo::RecordVideoFromHand(bool on) {
  if (m_play) emit RecordVideoToVideo(m_play->CellId(), on);
}

void qmultivideo::SetTitle(const QString& title) {
  if (m_hand) m_hand->SetTitle(title);
  if (m_play) m_play->SetName(title);
}

void qmultivideo::SetHandShown(bool shown) {
  if (m_hand) m_hand->SetControlsShown(shown);
}

void qmultivideo::SetNameShown(bool shown) {
  if (m_play) m_play->SetNameShown(shown);
}

void qmultivideo::SetNumber(const QString& number) {
  if (m_hand) m_hand->SetNumber(number);
}

void qmultivideo::SetUpdates(bool on) {
  if (m_play) m_play->enableUpdates(on);
}

// The title bar takes the top 20 pixels and the surface the rest: a 300×200 cell gives a surface
// 180 high at y 20.
void qmultivideo::UpdateLayout() {
  const int w = width(), h = height();
  if (m_hand) m_hand->setGeometry(0, 0, w, 20);
  if (m_play) m_play->setGeometry(0, 20, w, h - 20);
  PlaceOfflineMark();
}

void qmultivideo::SetOffline(bool offline) {
  m_offline = offline;
  // Only hidden, not deleted: the next offline report reuses the label.
  if (!offline) {
    if (m_offlineMark) m_offlineMark->hide();
    return;
  }
  if (!m_offlineMark) {
    m_offlineMark = new QLabel(this);
    m_offlineMark->setObjectName(QStringLiteral("labelOffline"));
    m_offlineMark->setAlignment(Qt::AlignCenter);
    m_offlineMark->setStyleSheet(QStringLiteral(
        "QLabel{background-color:rgb(150, 30, 30);color:white;font-weight:bold;border:1px solid white;}"));
    // Its own window over the surface's: drawing into the surface leaves it be.
    m_offlineMark->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_offlineMark->setAttribute(Qt::WA_NativeWindow);
    m_offlineMark->setText(tr("Camera offline"));
  }
  PlaceOfflineMark();
  m_offlineMark->show();
  m_offlineMark->raise();  // above a surface window made after it
}

void qmultivideo::PlaceOfflineMark() {
  if (!m_offlineMark) return;
  const int w = width(), h = height() - 20;
  // Text width plus 24, at least 120, capped at the cell width minus 8. For a 300-wide cell with
  // 90-pixel text: max(120, 114) = 120, min(292, 120) = 120, so x = (300 − 120) / 2 = 90.
  const int markW = qMin(qMax(0, w - 8), qMax(120, m_offlineMark->fontMetrics().horizontalAdvance(m_offlineMark->text()) + 24));
  const int markH = qMin(qMax(0, h - 4), 24);
  m_offlineMark->setGeometry((w - markW) / 2, 20 + (h - markH) / 2, markW, markH);
}

void qmultivideo::changeEvent(QEvent* event) {
  // Only the text changes; its size follows at the next UpdateLayout or SetOffline(true).
  if (event->type() == QEvent::LanguageChange && m_offlineMark) m_offlineMark->setText(tr("Camera offline"));
  QFrame::changeEvent(event);
}

void qmultivideo::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateLayout();
}
