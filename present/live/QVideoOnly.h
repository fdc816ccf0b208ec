// The live video wall: 25 cells (qmultivideo) handed out to camera streams,
// laid out in groups of 4, 8, 16 or 25 with paging, one cell maximised on a
// double click, a blue frame around the current cell, and a context menu.
//
// Cells are named by their surface's cell id (QVideoPlay::CellId): the
// window table keeps it per cell, the cells' signals carry it and every
// request is looked up in the table; the native window a pipeline draws into
// comes from NativeWindow(win).
//
// Threads: everything runs on the GUI thread except SetWinUpdates (the live
// page's supervision thread) and SetDevInfo (the device probe), which read
// the window table under winMutex and carry their widget work to the GUI
// thread. winMutex is held only while an entry is read or written; never
// while a signal is emitted, a widget is touched or a box is open, and never
// together with the recording lock.
#pragma once

#include <QFrame>
#include <QHash>
#include <QSet>
#include <QRect>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devicerecords.h"
#include "media.h"
#include "p2p_client_sdk.h"
#include "qmediarealrecord.h"

struct LiveStreamId;
struct StreamFrameInfo;

class QAction;
class QLabel;
class QMenu;
class qmultivideo;

namespace Ui {
class QVideoOnly;
}

// One cell of the window table.
struct VideoWinInfo_s {
  QString strDevId;      // device shown; empty at construction
  QString strName;       // its display name
  int32_t hWnd = 0;      // the cell's id (its surface's CellId); never changes
  int32_t nStream = -1;  // 0 main stream, 1 sub stream; -1 at construction
  bool bUsed = false;    // taken by a stream
};

// A device as the wall needs it (from the device list).
struct VideoDevInfo_s {
  int32_t nStream = 0;  // 1 standard definition (sub stream), else high definition
  uint8_t byType = 0;   // 1 P2P, 0 ONVIF
  char szAddr[128] = {};
  char szIp[32] = {};
  char szLicense[64] = {};  // the whole P2P identifier
  QString strName;          // the name the user gave the device
  DevConfig_s config{};
};

// A device's recording (one per device, in the recording table).
struct VideoRecordInfo_s {
  bool bRecord = false;  // a recording of the device runs
  bool bAlarm = false;   // it is an alarm recording
  int32_t hStream = 0;   // the recording's own RTSP stream (ONVIF); 0 for P2P and after a stop
  // The device's recorder; it stays after a stop until the device's next
  // recording begins or the wall goes. Never released under the recording
  // lock (its thread may wait for that lock).
  std::shared_ptr<qmediarealrecord> recorder;
};

// What a recording takes from the device when it begins: the file
// description and the parameter sets (from the P2P stream description), and
// for an ONVIF device the RTSP stream opened for it.
struct RecordStart_s {
  QString devId;
  int32_t alarmType = 0;
  MEDIA_FILE_S description{};
  ParamSets_S paramSets{};
  int32_t hStream = 0;
};

class QVideoOnly : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kWinCount = 25;

  QVideoOnly(QWidget* parent, int32_t showCount);
  ~QVideoOnly() override;

  // Takes a cell for info's device and stream: > 0 the cell's id and *win
  // its index; -1 no cell free; -2 the device and stream have a cell already
  // (*win = it); -3 a stream number outside 0..24. GUI thread.
  int32_t GetVideoWidget(int32_t* win, VideoWinInfo_s info);
  void SetWinUsed(int32_t win, bool used);
  void ShowWinVideo(int32_t win);
  // The cell of a used window now shows stream (a switch): its record and
  // its title ("name-1" main, "name-2" sub) follow. GUI thread.
  void SetWinStream(int32_t win, int32_t stream);
  // Any thread.
  void SetWinUpdates(const QString& devId, bool enable);
  void SelectWin(int32_t cellId);
  // Any thread: applied on the GUI thread.
  void SetDevInfo(DvrListInfo_s info);
  // The device went offline (true) or online: its cells carry the offline
  // mark over their last picture while it is offline. GUI thread.
  void SetDeviceOffline(const QString& devId, bool offline);

  // The native window of cell win (the pipeline's drawing target); 0 for a
  // bad index.
  std::uintptr_t NativeWindow(int32_t win);

  // Layout and groups.
  void SetWinShowCount(int32_t count);
  void PrevGroup();
  void NextGroup();
  void SetCurrentWin(int32_t win);
  void PaintBlue(bool show);
  void ShowMaxWin(int32_t win);
  void StepMaxWin(bool next);

  // The grid's rectangles for a wall of width x height and count cells, in
  // the order the group's cells take them (for 8: the large one first).
  static QVector<QRect> GridRects(int width, int height, int count);

  // Sets the menu's check marks for the current cell (done before it opens).
  void PrepareMenu();

  // For tests and the live page.
  int32_t ShowCount() const { return m_showCount; }
  int32_t CurrentWin() const { return m_curWin; }
  int32_t GroupStart() const { return m_groupStart; }
  int32_t GroupEnd() const { return m_groupEnd; }
  bool MaxMode() const { return m_maxMode; }
  qmultivideo* Cell(int32_t win) const;
  VideoWinInfo_s WinInfo(int32_t win) const;
  QMenu* Menu() const { return m_menu; }
  QVector<QLabel*> FrameLabels() const { return {m_top, m_left, m_right, m_bottom}; }
  // The recording record of a device (a zeroed one when there is none).
  VideoRecordInfo_s RecordInfo(const QString& devId);
  void SetRecordInfo(const QString& devId, VideoRecordInfo_s info);

  // --- recording control --------------------------------------------------
  // The alarm type a recording gets for an alarm event of the live page: 1
  // video block -> 2, 2 I/O -> 3, 3 motion -> 1, any other event -> 199 (the
  // alarm is over).
  static int32_t AlarmTypeOfEvent(int32_t alarmEvent);
  static constexpr int32_t kAlarmOver = 199;
  // The file description of a P2P device's recording, from the stream
  // description it records; the parameter sets come with it.
  static MEDIA_FILE_S P2pRecordDescription(const QByteArray& devId, int32_t alarmType,
                                           const P2pStreamDescr_S& descr, ParamSets_S* paramSets);
  // The device key of a stream description's camera id: without a leading
  // "urn:uuid:" (or "urn:").
  static QString RecordKeyOfStreamId(const char* devid, size_t size);

  // Begins a recording of the device (GUI thread). The device's stream
  // description (P2P) or its stream address and its own RTSP stream (ONVIF)
  // are fetched on the wall's record starter thread; the recorder starts
  // back on the GUI thread. true: the start is under way (`done` is called
  // with its outcome on the GUI thread; a failure has left the device idle);
  // false: it cannot begin (unknown device, a start under way, a P2P device
  // without a live stream).
  bool beginToRecord(const QString& devId, int32_t alarmType, std::function<void(bool)> done = {});
  void RecordAlarmStream(const QString& devId, int32_t alarmEvent);
  void StopAlarmStream(const QString& devId);
  void ShowAlarmRecordState(int32_t cellId);
  // Starts of recordings still under way (tests).
  int RecordStartsPending() const { return m_recordStarting.size(); }

  // A live P2P frame of the live page (P2P library thread): queued for the
  // device's recorder while it records.
  void InputP2pRecordFrame(uint32_t stream, const P2pStreamDescr_S* descr, const P2pFrameHead_S* head,
                           int32_t media, const uint8_t* data, int32_t length);
  // The RTSP library's callback of the recording streams (its data thread).
  static int STDCALL RtspRecordCallback(int handle, const LiveStreamId* id, const StreamFrameInfo* info,
                                        int media, const uint8_t* data, int len, void* user);
  void InputRtspRecordFrame(int handle, const StreamFrameInfo* info, int media, const uint8_t* data, int len);
  // A recorder's status report (recorder thread).
  static int32_t STDCALL RecordStatusProc(int32_t fileCount, const char* folder, int32_t status,
                                          qmediarealrecord* recorder, void* user);
  void recvRecord(int32_t fileCount, const char* folder, int32_t status, qmediarealrecord* recorder);
  static void StopRecordStream(int32_t handle);

  // Makes the recorders (tests give them a clock and a storage manager of
  // their own); null: the program's.
  using RecorderFactory = std::function<std::shared_ptr<qmediarealrecord>()>;
  void SetRecorderFactory(RecorderFactory factory);

 signals:
  void SendVideoWinNum(QString devId);
  void CloseVideoWinToVWin(QString devId);
  void SendStopRecord(QString devId);
  void CapturePicWinToVWin(QString devId, int stream, int cellId);
  void sendRecordCount(int count);
  // A recording failed: the device, what failed (recordfailure::Kind) and
  // the folder of its record file.
  void SendRecordFailed(QString devId, int kind, QString folder);
  void SendChangeStream(QString devId, int stream);

 public slots:
  void CloseVideoWinFromMul(int cellId);
  void CapturePicWinFromMul(int cellId);
  void RecordVideoFromMul(int cellId, bool on);
  void CloseVideo();
  void CloseAllVideo();
  void SnapPicture();
  void RecordVideo();
  void SelectHdAction();
  void SelectSdAction();
  void RecvCloseVideoFromReal(QString devId);
  void recvUpdate();
  void RecvStopRecord(QString devId);
  // Tells the user: failures that come together (or while a box is open)
  // are told together, in one box, each camera by its name.
  void RecvRecordFailed(QString devId, int kind, QString folder);
  // Ends every recording (before the wall goes; GUI thread).
  void StopAllRecords();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void InitWins();
  void InitMenu();
  void RetranslateMenu();
  int FindCell(int32_t cellId) const;    // index of the cell with that id, or -1
  int CellAt(const QPoint& pos) const;   // index of the cell under pos, or -1
  void FreeCell(int i);                  // the widget side of freeing a cell
  void MakeCurrentAndAnnounce(int i);    // SendVideoWinNum when used and not current, then current
  void ChangeDefinition(bool high);
  QRect MaxRect() const;
  bool InGroup(int win) const;

  Ui::QVideoOnly* ui;
  int32_t m_showCount;
  const int32_t m_winCount = kWinCount;
  qmultivideo* m_cells[kWinCount] = {};
  QLabel* m_top = nullptr;
  QLabel* m_left = nullptr;
  QLabel* m_right = nullptr;
  QLabel* m_bottom = nullptr;
  qmultivideo* m_maxCell = nullptr;
  bool m_maxMode = false;
  int32_t m_groupStart = 0;
  int32_t m_groupEnd = 0;
  int32_t m_curWin = 0;
  bool m_styled = false;
  bool m_inDoubleClick = false;
  QMenu* m_menu = nullptr;
  QAction* m_actClose = nullptr;
  QAction* m_actCloseAll = nullptr;
  QAction* m_actSnapshot = nullptr;
  QAction* m_actRecord = nullptr;
  QAction* m_actHd = nullptr;
  QAction* m_actSd = nullptr;

  mutable std::mutex m_winMutex;  // guards every entry of m_winHash
  QHash<int, VideoWinInfo_s> m_winHash;

  // Lock order: m_feedLock, then m_recordMutex; m_recordCbLock, then
  // m_recordMutex. No recorder is stopped or released and no recording
  // stream closed while m_recordMutex is held.
  std::mutex m_recordMutex;  // guards m_recordHash (the recording lock)
  QHash<QString, VideoRecordInfo_s> m_recordHash;
  std::mutex m_feedLock;      // held by the two frame feeds; guards m_rtspFeeds
  QHash<int, RtspRecordFeed> m_rtspFeeds;  // per recording stream: its time line
  std::mutex m_recordCbLock;  // held while a recorder's report is handled

  // The record starter thread: fetches what a recording needs (blocking
  // calls) off the GUI thread.
  struct RecordJob {
    QString devId;
    QByteArray fileId;  // the device id as the file names it
    int32_t alarmType = 0;
    VideoDevInfo_s dev;
  };
  void RecordStarterThread();
  bool PrepareRecord(const RecordJob& job, RecordStart_s* start);  // record starter thread
  void FinishRecordStart(RecordStart_s start, bool ok);             // GUI thread
  std::shared_ptr<qmediarealrecord> NewRecorder();
  std::mutex m_recordJobsLock;  // guards m_recordJobs, m_stopRecordStarter
  std::condition_variable m_recordJobsCv;
  std::deque<RecordJob> m_recordJobs;
  bool m_stopRecordStarter = false;
  std::thread m_recordStarter;
  // GUI thread only: devices whose start is under way, with what to call
  // when it ends; a stop meanwhile cancels the start.
  QHash<QString, std::function<void(bool)>> m_recordStarting;
  bool m_closingRecords = false;  // the wall is going: no recording starts
  bool m_failureShown = false;    // a recording failure's box is open, or about to open
  QStringList m_failuresPending;  // failures not told yet, in words
  void ShowRecordFailures();
  // The name the user sees for the device (its device list name).
  QString DeviceName(const QString& devId) const;
  enum class RecordLook { kIdle, kManual, kAlarm };
  // The record button of every cell that shows the device.
  void SetRecordLook(const QString& devId, RecordLook look);
  bool IsShown(const QString& devId) const;
  RecorderFactory m_recorderFactory;  // GUI thread only

  QHash<QString, VideoDevInfo_s> m_devHash;  // GUI thread only
  QSet<QString> m_offline;                   // devices offline now; GUI thread only
};
