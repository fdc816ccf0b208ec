// The main window: top bar with the page buttons and the window buttons, the
// device tree column with the add-device button and the PTZ pad, the live
// page (or the recordings page) and a status strip. It owns the device list
// and wires the pages and dialogs together; it does no page's work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMap>
#include <mutex>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <memory>
#include <QStringList>

#include "cameracalls.h"
#include "checkpool.h"
#include "configservices.h"
#include "devicelist.h"
#include "devicerecords.h"
#include "p2phandle.h"
#include "unsaveddevices.h"
#include "scoutel.h"

class QAboutDlg;
class QAddDevice;
class QAlarmSearch;
class QPropertyDial;
class QConfigMgr;
class Client;
class QMenu;
class QAction;
class QTreeWidgetItem;
class QTreeWid;
class QPtzCtrol;
class QTipWidget;
class realvideo;
class videosearch;

namespace Ui {
class Client;
}

// One camera item of the device tree and its online state.
struct DevStateInfo_s {
  QByteArray szDevId;
  QString name;
  STATE_E state = STATE_OFFLINE;
  QTreeWidgetItem* item = nullptr;
  int32_t failure = 0;  // why the probe found the camera offline (Client::ProbeFailureText); 0: no reason
};

// The outside libraries the main window starts and ends, as calls it can be
// given (tests pass recording fakes; Real() binds the platform's layers).
struct ClientServices {
  std::function<int(const char* localIp)> eventStartup;       // Alertis
  std::function<int(const char* localIp)> discoveryStartup;   // Scoutel
  std::function<int(void* user)> discoverySetCallback;        // registers Client's discovery callback
  std::function<int()> discoveryCleanup;
  std::function<int(const char* folder)> norvikInit;          // the device manager
  std::function<int()> norvikUnInit;
  std::function<void()> p2pRelease;                           // unregister and release the P2P client, if any
  std::function<void(const LogInfo_s&)> writeLog;             // stores an operation-log entry
  IDeviceStore* deviceStore = nullptr;                        // the device list's store (not owned)

  // The P2P client of the registration thread and the probe.
  std::function<int(const P2pInitParam_S& param, const char* localIp, const char* logDir,
                    P2pClientHandle* handle)> p2pInit;
  std::function<void(P2pClientHandle handle, Client* client)> p2pSetCallbacks;
  // Why the P2P library's identity file (license.dat) is left as it was;
  // empty when it keeps what the library writes. May be null.
  std::function<QString()> p2pIdentityProblem;
  std::function<int(P2pClientHandle handle)> p2pRegister;
  std::function<void(P2pClientHandle handle)> p2pUnInit;     // after a failed initialisation
  // The probe's P2P check: p2pSessionUp says whether the session to peer is
  // up; otherwise p2pConnect tries to bring it up (blocking; 0: up), and
  // p2pCancelConnect ends such a connect from another thread at once.
  std::function<bool(P2pClientHandle handle, const char* peer)> p2pSessionUp;
  std::function<int(P2pClientHandle handle, const char* peer)> p2pConnect;
  std::function<void(P2pClientHandle handle, const char* peer)> p2pCancelConnect;
  std::function<int()> discoveryProbe;                        // starts a discovery round
  std::function<int(const char* serviceAddr, DevConfig_s* config)> getDevConfig;
  // What the device dialogs ask of the P2P library and the device manager.
  CameraCalls camera;
  // The settings dialog's stores (its log entries are written through
  // writeLog above).
  ConfigServices config;

  std::chrono::milliseconds initRetryPause{1000};
  std::chrono::milliseconds registerRetryPause{5000};
  std::chrono::milliseconds probePause{5000};
  // Cameras of each kind (P2P, ONVIF) the probe checks at once (each check
  // may block for seconds).
  int probeWorkers = 4;

  static ClientServices Real();
};

class Client : public QDialog {
  Q_OBJECT
 public:
  // localIp: the local IPv4 address chosen at login.
  explicit Client(const char* localIp, QWidget* parent = nullptr, ClientServices services = ClientServices::Real());
  ~Client() override;

  void setLoginUser(const char* user);
  // Keeps the local address; the P2P registration thread starts here.
  int startP2PRegister(const char* user, const char* password, const char* localIp);

  // The normal (restored) size of the window.
  static constexpr int kNormalWidth = 1275;
  static constexpr int kNormalHeight = 720;

  // For tests: parts of the window.
  realvideo* LivePage() const { return m_realvideo; }
  videosearch* RecordingsPage() const { return m_videosearch; }
  QTreeWid* DeviceTree() const { return m_tree; }
  QPtzCtrol* PtzPad() const { return m_ptz; }
  QAddDevice* AddDeviceDialog() const { return m_addDevice; }
  QAlarmSearch* AlarmSearchDialog() const { return m_alarmSearch; }
  QPropertyDial* PropertyDialog() const { return m_property; }
  QConfigMgr* ConfigDialog() const { return m_config; }
  CDeviceList& DeviceList() { return m_devices; }
  QList<DevStateInfo_s> StateList() const { return m_states; }
  bool IsMaximized() const { return m_maximized; }
  bool IsFullScreenView() const { return m_fullScreen; }
  QByteArray CurrentDevice() const { return m_currentDevId; }
  // The live page's rectangle for a window of width w and height h.
  QRect LiveAreaFor(int w, int h) const;
  // Sets the online state of a camera item (the probe thread's work, posted).
  void SetDeviceState(const QByteArray& devId, STATE_E state);
  // Why the probe found an ONVIF camera offline: kProbeNotFound (the camera
  // did not answer the last discovery round) or the device manager's error
  // of its check; 0 for no failure.
  static constexpr int32_t kProbeNotFound = 1;
  // A P2P camera cannot be reached: the P2P client could not be started.
  static constexpr int32_t kProbeNoP2pClient = 2;
  // What the user is told of a failure (shown with the camera in the device
  // tree, and when the user opens an offline camera); empty for 0.
  static QString ProbeFailureText(int32_t failure);
  // Stops the worker threads (idempotent).
  void StopThreads();
  bool ThreadsStopped() const { return m_threadsStopped; }
  bool ExitRequested() const { return bExitFlag.load(); }
  // Starts the next probe round now instead of after the pause (when the
  // P2P client is up or the first discovery round ends; tests).
  void ProbeNow();
  // Rounds the probe thread has finished.
  int ProbeRounds() const { return m_probeRounds.load(); }
  // The records of the last complete discovery round.
  QList<DeviceInfo_s> DiscoveryResult();
  bool RegisterThreadRunning() const { return m_registerThread.joinable(); }

  // Callbacks of the libraries (the user pointer is the Client).
  static int STDCALL DeviceInfoCallback(const DiscoveryInfo_s* records, int count, int last, void* user);
  static int32_t STDCALL P2pMsgCallBack(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                         void* user);
  static int32_t STDCALL P2pStatusCallBack(uint32_t event, uintptr_t a, uintptr_t b, void* user);
  // Builds the notification of one camera message and emits sendP2pMsg for
  // the types the pages and dialogs wait for (any thread).
  void handleP2pMessage(const char* peer, uint32_t type, const uint8_t* body, uint32_t length);
  // The camera ID of a discovery endpoint ("urn:uuid:" or "urn:" taken off).
  static QByteArray DiscoveryDeviceId(const char* endpoint);

 signals:
  void sendLogInfo(LogInfo_s info);
  void sendSearchReslutToAdd(int count, DeviceInfo_s* records);
  void sendOnLineState(STATE_E state, DvrListInfo_s device);
  void sendP2pMsg(P2pMessage_S message);
  void sendDevStateRequest(QString devId);
  void sendDelDevInfo(QString devId);
  void sendWinCloseSignal();
  void SendVideoWinPauseToReal(bool pause);
  void SendVideoWinPauseToVsearch(bool pause);
  void sendDevProperty(DeviceInfo_s device);
  void sendShowProperty(QString devId);
  void sendShowMenu(QPoint position);

 public slots:
  void on_btnWinMin_clicked();
  void on_btnWinMax_clicked();
  void on_btnWinClose_clicked();
  void on_btnRealVideo_clicked();
  void on_btnVideoSearch_clicked();
  void on_btnAlarmVideo_clicked();
  void on_btnConfigManage_clicked();
  void on_btnMute_clicked();
  void on_btnCount4_clicked();
  void on_btnCount8_clicked();
  void on_btnCount16_clicked();
  void on_btnCount25_clicked();
  void on_btnFullScreen_released();
  void on_btnAddDevice_clicked();
  void on_btnAbout_clicked();
  void recvDevListSlot(QList<DvrListInfo_s> devices);
  void recvDevProperty(DeviceInfo_s device);
  void doubleClickedEvent(QTreeWidgetItem* item);
  void recvDelDevInfo(QString devId);
  void connectAction();
  void connectAllAction();
  void deleteDevAction();
  void propertyAction();
  void show_contextmenu(const QPoint& point);
  void recvDevStateReslut(bool inUse);
  void recvShowProperty(QString devId);
  void recvShowMenu(QPoint position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void initUi();
  void initDeviceTree();
  void layoutTreeColumn();
  void selectPage(int page);
  void maximizeToScreen();
  void restoreNormal();
  void setMaxButtonRestore();
  void setMaxButtonMaximize();
  void checkCountButton(int count);
  void UpdateMuteButton();
  void ConnectDevice(const QByteArray& devId);
  bool EnsurePassword(DvrListInfo_s* device, const char* where);
  static OnvifStreamInfo_s OnvifRequest(const DvrListInfo_s& device);
  int StartPreview(const DvrListInfo_s& device);
  int StateIndex(const QByteArray& devId) const;
  void AddTreeItem(const DvrListInfo_s& device);
  LogInfo_s MakeLogInfo(const QString& text) const;
  // Stores the whole device list; tell: a failure is also shown to the user.
  bool SaveDeviceList(bool tell = false);
  // After a failed save at the end: keeps the list aside and tells the user.
  void KeepUnsavedDeviceList();
  // What the user is told at start about a camera list kept at the last exit.
  QString KeptListNotice(const unsaveddevices::RestoreResult& restored);
  void UpdateStatus();
  void probeDevThreadProc();
  void probeRound();
  // The operation-log entry of a camera that went online or offline.
  void LogStateChange(const QByteArray& devId, STATE_E state);
  void probeOne(const DvrListInfo_s& device);
  bool probeP2pDevOnlineStatus(const DvrListInfo_s& device);
  bool probeDevOnlineStatus(const QByteArray& devId, STATE_E current, int32_t* failure);
  void ApplyProbedState(const QByteArray& devId, STATE_E state);
  // The first answer of the probe about a camera was: offline (its state
  // did not change, so ApplyProbedState is not called).
  void ApplyFirstOffline(const QByteArray& devId);
  // True once the probe has answered for the camera; before that it is
  // coming up (the P2P client or the first discovery round is not there
  // yet, or its first check still runs).
  bool ProbeAnswered(const QByteArray& devId);
  // The live view of a camera that is online (asking for its password first
  // where none is stored).
  void OpenLive(const QByteArray& devId);
  // Tells the user that the camera is offline, and why where known.
  void TellOffline(const DevStateInfo_s& entry);
  void ApplyProbeFailure(const QByteArray& devId, int32_t failure);
  // The camera's tool tip in the tree: its ID, and while it is offline, why.
  void UpdateItemToolTip(const DevStateInfo_s& entry);
  void registerP2PProcFunc();
  void collectDiscovery(const DiscoveryInfo_s* records, int count, int last);
  // Takes one batch; true when it ended the first discovery round.
  bool collectBatch(const DiscoveryInfo_s* records, int count, int last);
  // Waits up to pause; true when the exit flag is set.
  bool WaitForExit(std::chrono::milliseconds pause);

  Ui::Client* ui;
  ClientServices m_services;
  QMenu* m_menu = nullptr;
  QByteArray m_currentDevId;
  QAction* m_connectAction = nullptr;
  QAction* m_connectAllAction = nullptr;
  QAction* m_deleteAction = nullptr;
  QAction* m_settingsAction = nullptr;
  QTreeWid* m_tree = nullptr;
  videosearch* m_videosearch = nullptr;
  realvideo* m_realvideo = nullptr;
  QPtzCtrol* m_ptz = nullptr;
  QAboutDlg* m_about = nullptr;
  QAddDevice* m_addDevice = nullptr;
  QAlarmSearch* m_alarmSearch = nullptr;
  QPropertyDial* m_property = nullptr;
  QConfigMgr* m_config = nullptr;
  QTreeWidgetItem* m_root = nullptr;

  bool m_allMuted = false;
  bool m_maximized = false;
  int m_normalWidth = -1;
  int m_normalHeight = -1;
  bool m_dragging = false;
  QPoint m_dragOffset;
  char m_user[32] = {};
  char m_localIp[32] = {};
  bool m_fullScreen = false;
  QRect m_savedLiveRect;
  QRect m_savedWindowRect;  // the window's own place before full screen, when smaller than the screen

  unsaveddevices::KeptList m_kept;     // a camera list kept aside at an exit that could not store it
  CDeviceList m_devices;              // the device list, with its own lock (the list lock)
  QList<DevStateInfo_s> m_states;     // one entry per camera item; GUI thread only
  // Lock order: discovery lock, then the device list's own lock; the probe
  // thread holds neither across a blocking call.
  std::mutex m_discoveryLock;           // guards the four below
  QList<DeviceInfo_s> m_collecting;   // the round being collected
  bool m_roundFinished = true;        // the last batch closed a round; the next one starts a new round
  QList<DeviceInfo_s> m_discovered;   // the last complete discovery round
  int m_discoveryCount = 0;           // its size

  std::mutex m_probeStateMutex;       // guards the four below (never held across a call out)
  QMap<QByteArray, STATE_E> m_probeStates;  // the probe's view of each camera's state
  QMap<QByteArray, int32_t> m_probeFailures;  // why its last check failed (ProbeFailureText); absent: 0
  QSet<QByteArray> m_checking;        // cameras whose check runs (one at a time per camera)
  QSet<QByteArray> m_connecting;      // P2P identifiers the probe is connecting to now
  // Whether the probe can tell a camera's state yet: a P2P camera's needs
  // the P2P client (or its start to have failed for good), an ONVIF
  // camera's a finished discovery round (or discovery to be unavailable).
  std::atomic<bool> m_p2pClientFailed{false};
  std::atomic<bool> m_discoveryAnswered{false};
  // Cameras the user asked to watch while they were coming up: their live
  // view starts when they are handed in online. GUI thread only.
  QSet<QByteArray> m_openWhenOnline;
  // The probe's workers: P2P cameras (whose connects may block for seconds)
  // and ONVIF cameras apart, so that neither kind waits for the other.
  std::unique_ptr<CCheckPool> m_p2pChecks, m_onvifChecks;
  std::atomic<int> m_probeRounds{0};
  bool m_probeNow = false;            // guarded by m_exitMutex
  bool m_registerAgain = false;       // guarded by m_exitMutex: the platform said the registration expired
  QByteArray m_account;               // the platform account, copied before the registration thread starts
  QByteArray m_accountPassword;

  std::atomic<bool> bExitFlag{false};
  std::mutex m_exitMutex;             // with m_exitWake: wakes the worker threads' pauses
  std::condition_variable m_exitWake;
  std::thread m_probeThread;
  std::thread m_registerThread;
  bool m_threadsStopped = false;
  bool m_norvikStarted = false;
  QStringList m_storeNotices;         // what the load of the camera list has to tell the user
  QTipWidget* m_accountTip = nullptr; // the notice of a missing platform account
  bool m_noAccount = false;           // no platform account is set
  bool m_soundOff = false;            // no sound device could be opened
  bool m_connectingAll = false;       // a connect-all walk is running
};
