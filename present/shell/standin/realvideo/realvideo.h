// Stand-in for the live page (present/live/realvideo.h replaces it): every
// slot and signal the main window uses, with the least behaviour behind them
// so that the program runs and the main window can be tried and tested.
#pragma once

#include <QFrame>
#include <QSet>
#include <QString>

#include "devicerecords.h"

class QLabel;

class realvideo : public QFrame {
  Q_OBJECT
 public:
  explicit realvideo(QWidget* parent = nullptr);
  ~realvideo() override;

  void setFullScreen(bool on);
  void setMute(bool mute);
  void setDevInfo(DvrListInfo_s device);
  // P2P camera: 0 when shown, -1 otherwise.
  int32_t StartStream(DeviceInfo_s device, int32_t stream, bool bSelectIfShown = true);
  // ONVIF camera: 0 when shown, non-zero otherwise.
  int32_t StartStream(DeviceInfo_s device, OnvifStreamInfo_s info, int32_t stream, bool bSelectIfShown = true);

  // For tests of the main window: what the page was told.
  bool IsFullScreen() const { return m_fullScreen; }
  bool IsMuted() const { return m_mute; }
  bool IsPaused() const { return m_paused; }
  int Layout() const { return m_layout; }
  QString CapturePath() const { return m_capturePath; }
  int RecordAlarmType() const { return m_recordAlarmType; }
  QSet<QString> Shown() const { return m_shown; }
  OnvifStreamInfo_s LastOnvifRequest() const { return m_lastOnvif; }
  int LastStream() const { return m_lastStream; }

 signals:
  void sendUpdate();
  void timeOutClose(QString id);
  void CloseVideoWinToWin(QString id, int a, int b);
  void SendRecordAlarm(QString id);
  void sendDevStateReslut(bool inUse);
  void sendRecordCount(int count);
  void sendDevProperty(DeviceInfo_s device);
  void sendCloseVideoToVOnly(QString id);
  void sendStopRecord(QString id);

 public slots:
  void btnCount4Clicked();
  void btnCount8Clicked();
  void btnCount16Clicked();
  void btnCount25Clicked();
  void btnPagePrevClicked();
  void btnPageNextClicked();
  void RecvVideoWinPause(bool pause);
  void RecvCapPathFromConfig(QString folder);
  void recvDevStateRequest(QString id);
  void recvOnLineState(STATE_E state, DvrListInfo_s device);
  void recvRecordCount(int count);
  void recvRecordAlarmType(int type);
  void recvP2pMessage(P2pMessage_S message);
  void RecvChangeStream(QString id, int stream);

 private:
  QLabel* m_note;
  bool m_fullScreen = false;
  bool m_mute = false;
  bool m_paused = false;
  int m_layout = 4;
  int m_recordAlarmType = 0;
  QString m_capturePath;
  QSet<QString> m_shown;  // camera IDs "shown" in the wall
  OnvifStreamInfo_s m_lastOnvif{};
  int m_lastStream = -1;
};
