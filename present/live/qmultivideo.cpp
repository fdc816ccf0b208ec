#include "qmultivideo.h"

#include <QResizeEvent>

qmultivideo::qmultivideo(QWidget* parent) : QFrame(parent) { InitWin(); }

qmultivideo::~qmultivideo() {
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

void qmultivideo::UpdateLayout() {
  const int w = width(), h = height();
  if (m_hand) m_hand->setGeometry(0, 0, w, 20);
  if (m_play) m_play->setGeometry(0, 20, w, h - 20);
}

void qmultivideo::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateLayout();
}
