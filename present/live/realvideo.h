// The live page: the video wall, the alarm table and its buttons, full
// screen, and the live streams of P2P and ONVIF cameras in the wall's cells.
//
// Starting a stream does not block the GUI thread: StartStream takes the
// cell and enters the device's window record at once, and a starter thread
// of the device makes the blocking calls (P2P session, stream descriptions
// and stream; the device manager's stream address, RTSP open and start). Its
// outcome comes back to the GUI thread, which shows the cell, or frees it
// and tells the user. A device whose start is under way counts as shown: a
// second request only selects its cell. One start at a time per device: the
// device's starts run one after the other on its starter thread, and a start
// whose cell was closed meanwhile (its window record's serial is gone) ends
// without entering or keeping anything. Different devices start at the same
// time, so one camera that does not answer holds up no other.
//
// The monitor thread looks at every stream every 80 ms: it closes a cell
// whose first picture does not come within 10 s, stops the page painting a
// cell once pictures arrive, and closes and re-opens (in the same cell) a
// stream that stopped: a P2P stream the camera announced stopping (message
// 87), an RTSP stream the RTSP library reports broken, while the camera is
// online. A re-open runs on the device's starter thread, so the monitor
// goes on looking at the other streams meanwhile. A camera that refuses the password (message 88) is asked for it
// again and restarted.
//
// Closing the page never waits for a camera: a P2P start under way has its
// connect cut short (and its descriptions are not asked for again), and an
// RTSP open, which cannot be cut short, is abandoned: its thread finishes on
// its own, with the starters' shared part (Starters), and touches nothing of
// the page; what it opened it closes again.
//
// Threads: the GUI thread (every slot, StartStream, construction and
// destruction, and the only one that destroys pipelines a cell has shown,
// never under streamMutex), the devices' starter threads, the monitor thread, the pipelines' decode threads (play status),
// and the stream libraries' threads (the frame callbacks, LiveStreamTable.h).
#pragma once

#include <QFrame>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicerecords.h"
#include "LiveAlarms.h"
#include "LiveStreamTable.h"

class QLabel;
class QPushButton;
class QModelIndex;
class QTableView;
class QTimer;
class QTipWidget;
class QVideoOnly;

namespace Ui {
class realvideo;
}

// The supervision state of a stream (PreviewStreamInfo_s::nState).
enum PreviewState_E {
  PREVIEW_NEW = 0,         // opened or re-opened, not yet looked at
  PREVIEW_WAIT_FRAME = 1,  // no video frame yet; dwStartTick holds the start of the wait
  PREVIEW_PLAYING = 2,     // video frames arrive
  PREVIEW_RECONNECT = 3,   // closed because it stopped; re-opened while the camera is online
  PREVIEW_TIMEOUT = 4,     // no first frame in time; the cell was closed
};

class realvideo : public QFrame {
  Q_OBJECT
 public:
  static constexpr uint32_t kFirstFrameTimeoutMs = 10000;
  // An RTSP stream is asked for its status only this long after it was
  // (re-)opened: the RTSP library counts a stream without RTP yet as broken.
  static constexpr uint32_t kRtspSettleMs = 5000;
  // Each shown stream's counters (pictures shown, frames arrived, frames
  // dropped) go to the log this often, for anyone who measures the wall.
  static constexpr uint32_t kStatisticsPeriodMs = 10000;

  explicit realvideo(QWidget* parent = nullptr);
  ~realvideo() override;

  void setFullScreen(bool on);
  void setMute(bool mute);
  // Any thread: applied on the GUI thread.
  void setDevInfo(DvrListInfo_s device);

  // P2P camera. 0: the start is under way (or the device is shown and its
  // cell was selected); negative: no cell (-1 none free, -2, -3). A start
  // that fails later frees its cell, is logged and shown to the user, and
  // emits sendStartFailed.
  int32_t StartStream(DeviceInfo_s dev, bool bSelectIfShown = true);
  // ONVIF camera; as above.
  int32_t StartStream(DeviceInfo_s dev, OnvifStreamInfo_s info, bool bSelectIfShown = true);

  QVideoOnly* Wall() const { return m_wall; }
  // The stream table: the recording control hooks its frame tap here
  // (LiveStreamTable::SetFrameTap).
  std::shared_ptr<LiveStreamTable> Table() const { return m_table; }

  // The monitor thread's clock in milliseconds (tests put a clock of their
  // own; any thread). Null puts the steady clock back.
  using TickSource = std::function<uint32_t()>;
  void SetTickSource(TickSource tick);

  // What the page was told (the main window's tests read these).
  bool IsFullScreen() const { return m_fullScreen; }
  bool IsMuted() const { return m_bMute; }
  bool IsPaused() const { return m_paused; }
  int Layout() const;
  QString CapturePath() const { return m_capturePath; }
  int RecordAlarmType() const { return m_recordAlarmType; }
  QString AudioDevice() const { return m_audioDevId; }
  // Devices that have a cell (shown, or their start under way).
  QSet<QString> Shown() const;
  // Devices whose stream record is entered and whose start has ended.
  QSet<QString> Playing() const;
  // A copy of the device's stream record (false when it has none).
  bool StreamRecord(const QString& devId, PreviewStreamInfo_s* out) const;
  OnvifStreamInfo_s LastOnvifRequest() const { return m_lastOnvif; }
  // Starts still under way (the starter thread's queue and its current job).
  int StartsPending() const;
  // Passes the monitor thread has finished.
  uint64_t MonitorPasses() const { return m_monitorPasses.load(); }

  // The pipelines' play-status callback (user: the table's token).
  static int32_t STDCALL PlayStatusCallBack(int32_t status, CLiveStream* stream, void* user);

 signals:
  void sendUpdate();
  void timeOutClose(QString id);
  void CloseVideoWinToWin(QString id, int a, int b);
  void SendRecordAlarm(QString id);
  // A camera alarm (from the event library's threads; queued to recvAlarmInfo).
  void sendAlarmInfor(EVENT_alarm_info alarm);
  void sendDevStateReslut(bool inUse);
  void sendRecordCount(int count);
  void sendDevProperty(DeviceInfo_s device);
  void sendCloseVideoToVOnly(QString id);
  void sendStopRecord(QString id);
  // A start that failed on the starter thread (device id, result).
  void sendStartFailed(QString id, int result);

 public slots:
  void btnCount4Clicked();
  void btnCount8Clicked();
  void btnCount16Clicked();
  void btnCount25Clicked();
  void btnPagePrevClicked();
  void btnPageNextClicked();
  void CapturePicWinFromVOnly(QString devId, int stream, int cellId);
  void RecvVideoWinNum(QString devId);
  void RecvVideoWinPause(bool pause);
  void CloseVideoWinFromVOnly(QString devId);
  void RecvCapPathFromConfig(QString folder);
  void hideTabBtn_clicked();
  void showTabBtn_clicked();
  void recvDevStateRequest(QString id);
  void recvOnLineState(STATE_E state, DvrListInfo_s device);
  void recvRecordCount(int count);
  void recvRecordAlarmType(int type);
  void recvAlarmInfo(EVENT_alarm_info alarm);
  void StopAlarmRecord(const QModelIndex& index);
  void recvP2pMessage(P2pMessage_S message);
  void RecvChangeStream(QString id, int stream);
  void timeOutStay();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct StartJob {
    bool onvif = false;
    DeviceInfo_s dev{};
    OnvifStreamInfo_s info{};
    bool reuse = false;          // the cell, window record and pipeline stay; only the stream is opened anew
    bool reconnect = false;      // the monitor's re-open of a stream that stopped (reuse too)
    uint32_t serial = 0;         // the window record's serial the start was made for
    int32_t stream = 0;          // the stream the cell's title names (P2P: 0 main, 1 sub; ONVIF: the channel)
    int32_t win = -1;            // the cell's index
    int32_t cellId = 0;          // the cell's id
    std::uintptr_t window = 0;   // the cell's native window
  };
  // What a start leaves for the GUI thread.
  struct StartOutcome {
    int32_t result = 0;                     // 0, negative: failed; kStartCancelled: the cell went meanwhile
    std::shared_ptr<CLiveStream> discard;   // a pipeline made for the start and not used
  };
  static constexpr int32_t kStartCancelled = 1;
  struct Starters;  // the starter threads' shared part (realvideo.cpp)

  int32_t StartCommon(const DeviceInfo_s& dev, const QString& id, const QString& name, int32_t stream,
                      bool bSelectIfShown, StartJob* job);
  void Queue(StartJob job);
  static void StarterThread(const std::shared_ptr<Starters>& starters, const QString& devId);  // one per device
  static QString JobDevice(const StartJob& job);
  static StartOutcome RunP2pStart(Starters& starters, const StartJob& job);
  static StartOutcome RunOnvifStart(Starters& starters, const StartJob& job);
  void StartDone(const StartJob& job, StartOutcome outcome);  // GUI thread
  // Under streamMutex: the device still has the window record the start was made for.
  static bool StillShown(const LiveStreamTable& table, const QString& id, uint32_t serial);

  // Supervision (monitor thread).
  void MonitorThread();
  void MonitorPass(QHash<QString, int32_t>* lastCounts);
  void LogStatistics();  // monitor thread
  // One look at one stream: record is a copy without its pipeline, which
  // is named by its address (used only under streamMutex).
  void updateP2pWin(const QString& devId, int32_t count, int32_t& lastCount, const PreviewStreamInfo_s& record,
                    CLiveStream* pipeline);
  void updateOnvifWin(const QString& devId, int32_t count, int32_t& lastCount, const PreviewStreamInfo_s& record,
                      CLiveStream* pipeline);
  void LookNewOrWaiting(const QString& devId, int32_t count, const PreviewStreamInfo_s& record,
                        CLiveStream* pipeline);
  // A playing stream's frames since the last look: they are drawn as they
  // come, or (none came) the cell keeps redrawing its last picture. MarkFramesIdle
  // is false when the table no longer has this pipeline for the device; shown
  // (when given) tells whether the device still has a cell.
  void MarkFramesFlowing(const QString& devId, CLiveStream* pipeline);
  bool MarkFramesIdle(const QString& devId, CLiveStream* pipeline, bool* shown);
  void MarkReconnect(const QString& devId);
  void Reconnect(const QString& devId, const PreviewStreamInfo_s& record);
  void ClosePeerStream(const QString& devId);
  void CloseRtspStream(int32_t hRtsp);
  uint32_t Tick() const;
  void setPlay(int32_t status, CLiveStream* stream);

  // Camera messages (GUI thread).
  QString DeviceOfPeer(const char* peer, size_t size) const;
  void StopDevicePreview(const P2pMessage_S* message);
  void RestartStream(const P2pMessage_S* message);

  void CloseRecord(PreviewStreamInfo_s record);  // GUI thread, records already taken out
  void RetranslateUi();

  Ui::realvideo* ui;
  QVideoOnly* m_wall = nullptr;
  QTableView* m_alarmTable = nullptr;
  LiveAlarms* m_alarms = nullptr;  // subscriptions and alarms; ended first by the destructor
  QPushButton* m_hideTabBtn = nullptr;
  QPushButton* m_showTabBtn = nullptr;
  QLabel* m_hint = nullptr;
  double m_fade = 1.0;
  QTimer* m_fadeTimer = nullptr;
  QTipWidget* m_tip = nullptr;  // the last failed start's notice
  int m_recordAlarmType = 0;
  QString m_capturePath;
  bool m_bMute = false;
  QString m_audioDevId;
  bool m_fullScreen = false;
  bool m_paused = false;
  OnvifStreamInfo_s m_lastOnvif{};
  // GUI thread: the cameras of the device list by P2P identifier, to find
  // the camera of a message.
  QHash<QByteArray, DeviceInfo_s> m_devicesByPeer;

  std::shared_ptr<LiveStreamTable> m_table;

  // Starter threads: one per device while it has starts to make; their
  // queues, their clock and the page's place for their outcomes.
  std::shared_ptr<Starters> m_starters;
  uint32_t m_nextSerial = 0;  // under streamMutex

  // Monitor thread.
  mutable std::mutex m_monitorLock;  // guards m_stopMonitor
  std::condition_variable m_monitorCv;
  bool m_stopMonitor = false;
  std::atomic<uint64_t> m_monitorPasses{0};
  bool m_statisticsStarted = false;  // monitor thread only
  uint32_t m_statisticsTick = 0;     // monitor thread only: when the counters were last logged
  std::thread m_monitor;
};
