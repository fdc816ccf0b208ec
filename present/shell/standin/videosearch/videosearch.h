// Stand-in for the recordings page (present/recordings/videosearch.h
// replaces it): every slot and signal the main window uses.
#pragma once

#include <QFrame>
#include <QString>

#include "devicerecords.h"

class videosearch : public QFrame {
  Q_OBJECT
 public:
  explicit videosearch(QWidget* parent = nullptr);
  ~videosearch() override;

  void setDevInfo(DvrListInfo_s device);

  // For tests of the main window.
  bool IsPaused() const { return m_paused; }
  int WinCloseCount() const { return m_winCloses; }
  QString CapturePath() const { return m_capturePath; }

 signals:
  void sendDelDevInfo(QString id);
  void sendWinCloseSignal();
  void sendDevProperty(DeviceInfo_s device);
  void sendVideoWinPause(bool hold);

 public slots:
  void RecvCapPathFromConfig(QString folder);
  void recvP2pMessage(P2pMessage_S message);
  void recvDelDevInfo(QString id);
  void recvWinCloseSlot();
  void recvDevProperty(DeviceInfo_s device);
  void RecvVideoWinPause(bool hold);

 private:
  bool m_paused = false;
  int m_winCloses = 0;
  QString m_capturePath;
};
