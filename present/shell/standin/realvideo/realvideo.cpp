#include "realvideo.h"

#include <QLabel>
#include <QVBoxLayout>

realvideo::realvideo(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("realvideo"));
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Raised);
  setStyleSheet(QStringLiteral("QFrame#realvideo{background-color:rgb(16,18,20);border:1px solid rgb(60,64,68);}"
                               "QLabel{color:rgb(150,150,150);}"));
  m_note = new QLabel(tr("Live view"), this);
  m_note->setObjectName(QStringLiteral("standinNote"));
  m_note->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_note);
}

realvideo::~realvideo() = default;

void realvideo::setFullScreen(bool on) { m_fullScreen = on; }
void realvideo::setMute(bool mute) { m_mute = mute; }
void realvideo::setDevInfo(DvrListInfo_s) {}

int32_t realvideo::StartStream(DeviceInfo_s device, int32_t stream, bool) {
  m_lastStream = stream;
  m_shown.insert(QString::fromLatin1(FieldText(device.szDevId)));
  return 0;
}

int32_t realvideo::StartStream(DeviceInfo_s device, OnvifStreamInfo_s info, int32_t stream, bool) {
  m_lastOnvif = info;
  m_lastStream = stream;
  m_shown.insert(QString::fromLatin1(FieldText(device.szDevId)));
  return 0;
}

void realvideo::btnCount4Clicked() { m_layout = 4; }
void realvideo::btnCount8Clicked() { m_layout = 8; }
void realvideo::btnCount16Clicked() { m_layout = 16; }
void realvideo::btnCount25Clicked() { m_layout = 25; }
void realvideo::btnPagePrevClicked() {}
void realvideo::btnPageNextClicked() {}
void realvideo::RecvVideoWinPause(bool pause) { m_paused = pause; }
void realvideo::RecvCapPathFromConfig(QString folder) { m_capturePath = folder; }
void realvideo::recvDevStateRequest(QString id) { emit sendDevStateReslut(m_shown.contains(id)); }
void realvideo::recvOnLineState(STATE_E, DvrListInfo_s) {}
void realvideo::recvRecordCount(int count) { emit sendRecordCount(count); }
void realvideo::recvRecordAlarmType(int type) { m_recordAlarmType = type; }
void realvideo::recvP2pMessage(P2pMessage_S) {}
void realvideo::RecvChangeStream(QString, int) {}
