#include "videosearch.h"

#include <QEvent>

#include "fileplay.h"
#include "qvideoonlypb.h"
#include "ui_videosearch.h"

namespace {
constexpr int kPanelWidth = 550;  // the search panel keeps the width of its form
}

videosearch::videosearch(QWidget* parent, CStorage* storage) : QFrame(parent), ui(new Ui::videosearch) {
  ui->setupUi(this);
  m_wall = new qvideoonlypb(this, 1);
  m_wall->show();
  m_fileplay = new fileplay(this, storage);
  m_fileplay->show();
  setStyleSheet(QStringLiteral("QFrame#videosearch{background-color:rgb(43,47,51);}"));
  ui->iconLabel->setPixmap(QPixmap(QStringLiteral(":/recordings/images/search.png")));
  ui->iconLabel->setScaledContents(true);
  ui->playbackLabel->setStyleSheet(QStringLiteral("QLabel{color:white;}"));
  connect(m_fileplay, &fileplay::SendFilePathToPlay, this, &videosearch::RecvFilePathFromTable);
  connect(m_fileplay, &fileplay::sendDevProperty, this, &videosearch::recvDevProperty);
  connect(m_fileplay, &fileplay::SendVideoWinPause, this, &videosearch::RecvVideoWinPause);
  connect(this, &videosearch::sendDelDevInfo, m_fileplay, &fileplay::recvDelDevInfo, Qt::DirectConnection);
  connect(this, &videosearch::sendWinCloseSignal, m_fileplay, &fileplay::recvWinCloseSlot, Qt::DirectConnection);
  connect(this, &videosearch::sendVideoWinPause, m_wall, &qvideoonlypb::RecvPauseFromClient, Qt::DirectConnection);
}

videosearch::~videosearch() {
  // The wall first: its players use the record store until they stop, and
  // the search panel releases the store.
  delete m_wall;
  m_wall = nullptr;
  delete m_fileplay;
  m_fileplay = nullptr;
  delete ui;
}

void videosearch::setDevInfo(DvrListInfo_s device) {
  m_wall->SetDevInfo(device);
  m_fileplay->setDevInfo(device.devInfo);
}

void videosearch::RecvFilePathFromTable(QString name, int source, MEDIA_FILE_S file) {
  m_wall->playFile(name, source, file);
}

void videosearch::RecvCapPathFromConfig(QString folder) {
  m_capturePath = folder;
  m_wall->SetCapPath(folder);
}

void videosearch::recvP2pMessage(P2pMessage_S message) {
  switch (message.nType) {
    case 11:
    case 155:
    case 73:
      m_fileplay->recvP2pMessage(message);
      break;
    case 14:
      m_wall->HandleP2pMessage(message);
      break;
    default:
      break;
  }
}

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

void videosearch::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}

void videosearch::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const int wp = width(), hp = height();
  const int right = qMin(kPanelWidth, wp / 2) - 1;  // inclusive right edge of the panel
  m_fileplay->setGeometry(0, 0, right + 1, hp + 1);
  ui->iconLabel->move(right + 6, 8);
  ui->playbackLabel->move(right + 26, 2);
  const int area = wp - right - 11;
  const int video = hp - 80;
  if (area <= 0 || video <= 0) {
    m_wall->setGeometry(right + 6, 40, qMax(0, area), qMax(0, hp - 46));
    return;
  }
  if (9 * area > 16 * video) {
    const int w = 16 * video / 9;
    m_wall->setGeometry(right + 6 + (area - w) / 2, 40, w, video + 35);
  } else {
    const int h = 9 * area / 16;
    m_wall->setGeometry(right + 6, 40 + (video - h) / 2, area, h + 35);
  }
}
