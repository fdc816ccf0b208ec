#include "videosearch.h"

#include <QLabel>
#include <QVBoxLayout>

videosearch::videosearch(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("videosearch"));
  setStyleSheet(QStringLiteral("QFrame#videosearch{background-color:rgb(43,47,51);}QLabel{color:rgb(150,150,150);}"));
  auto* note = new QLabel(tr("Recordings and Playback"), this);
  note->setObjectName(QStringLiteral("standinNote"));
  note->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note);
}

videosearch::~videosearch() = default;

void videosearch::setDevInfo(DvrListInfo_s) {}
void videosearch::RecvCapPathFromConfig(QString folder) { m_capturePath = folder; }
void videosearch::recvP2pMessage(P2pMessage_S) {}
void videosearch::recvDelDevInfo(QString id) { emit sendDelDevInfo(id); }
void videosearch::recvWinCloseSlot() {
  ++m_winCloses;
  emit sendWinCloseSignal();
}
void videosearch::recvDevProperty(DeviceInfo_s device) { emit sendDevProperty(device); }
void videosearch::RecvVideoWinPause(bool hold) {
  m_paused = hold;
  emit sendVideoWinPause(hold);
}
