#include "client.h"

#include <cstring>
#include <vector>

#include <QCursor>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWindow>

#include "QPtzCtrol.h"
#include "aboutdlg.h"
#include "adddevice.h"
#include "alarmsearch.h"
#include "alertis.h"
#include "configmgr.h"
#include "log.h"
#include "oplogentry.h"
#include "unsaveddevices.h"
#include "messagebox.h"
#include "propertydial.h"
#include "norvik.h"
#include "norvik_onvif.h"
#include "p2p_client_sdk.h"
#include "p2parrivals.h"
#include "passwd.h"
#include "platformstores.h"
#include "queuedcall.h"
#include "realvideo.h"
#include "screeninfo.h"
#include "scoutel.h"
#include "settings.h"
#include "storenotices.h"
#include "textcodec.h"
#include "tipwidget.h"
#include "treewid.h"
#include "ui_client.h"
#include "velko_sound.h"
#include "videosearch.h"

std::atomic<P2pClientHandle> g_p2pHandle{nullptr};

namespace {

const int kCameraRole = Qt::UserRole;  // value 0 under it marks a camera item

// A button drawn from one picture per state: name.png, name_hover.png,
// name_pressed.png (also when checked, where asked).
QString ImageButtonStyle(const QString& name, bool checkedLooksPressed, const QString& extra = QString()) {
  const QString base = QStringLiteral(":/images/") + name;
  QString style = QStringLiteral(
                      "QPushButton{border-image:url(%1.png) 0 0 0 0 stretch stretch;border-width:0px;%2}"
                      "QPushButton:hover{border-image:url(%1_hover.png) 0 0 0 0 stretch stretch;}"
                      "QPushButton:pressed{border-image:url(%1_pressed.png) 0 0 0 0 stretch stretch;}")
                      .arg(base, extra);
  if (checkedLooksPressed)
    style += QStringLiteral("QPushButton:checked{border-image:url(%1_pressed.png) 0 0 0 0 stretch stretch;}").arg(base);
  if (QFile::exists(base + QStringLiteral("_disabled.png")))
    style += QStringLiteral("QPushButton:disabled{border-image:url(%1_disabled.png) 0 0 0 0 stretch stretch;"
                            "color:rgb(110,110,110);}")
                 .arg(base);
  return style;
}

NorvikDeviceStore g_norvikStore;

// Camera message types the pages and dialogs wait for; others are dropped.
bool Forwarded(uint32_t type) {
  switch (type) {
    case 11: case 14: case 17: case 35: case 73: case 87: case 88: case 126: case 129: case 130: case 155:
      return true;
    default:
      return false;
  }
}

}  // namespace

ClientServices ClientServices::Real() {
  ClientServices s;
  s.eventStartup = [](const char* ip) { return ONVIF_EVENT_SDK_Startup(ip); };
  s.discoveryStartup = [](const char* ip) { return ONVIF_DISCOVERY_SDK_Startup(ip); };
  s.discoverySetCallback = [](void* user) {
    return ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(&Client::DeviceInfoCallback, user);
  };
  s.discoveryCleanup = [] { return ONVIF_DISCOVERY_SDK_Cleanup(); };
  s.norvikInit = [](const char* folder) {
    // ONVIF cameras' configuration and stream URIs come from Kestrin and Ambrel.
    velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    return SDK_NORVIK_Init(folder);
  };
  s.norvikUnInit = [] { return SDK_NORVIK_UnInit(); };
  s.p2pRelease = [] {
    P2pClientHandle handle = g_p2pHandle.exchange(nullptr);
    if (!handle) return;
    P2P_Client_SDK_UnRegister(handle);
    P2P_Client_SDK_UnInit(handle);
  };
  s.p2pInit = [](const P2pInitParam_S& param, const char* ip, const char* logDir, P2pClientHandle* handle) {
    return P2P_Client_SDK_Init(&param, ip, logDir, handle);
  };
  s.p2pSetCallbacks = [](P2pClientHandle handle, Client* client) {
    P2P_Client_SDK_Set_StatusCB(handle, &Client::P2pStatusCallBack, client);
    P2P_Client_SDK_Set_MsgCB(handle, &Client::P2pMsgCallBack, client);
  };
  s.p2pIdentityProblem = [] {
    char why[512] = {};
    return P2P_Client_SDK_Get_IdentityProblem(why, sizeof why) == 1 ? QString::fromLocal8Bit(why) : QString();
  };
  s.p2pRegister = [](P2pClientHandle handle) { return P2P_Client_SDK_Register(handle, 0, 0); };
  s.p2pUnInit = [](P2pClientHandle handle) { P2P_Client_SDK_UnInit(handle); };
  s.p2pSessionUp = [](P2pClientHandle handle, const char* peer) {
    uint32_t status = 0;
    P2P_Client_SDK_Get_Session_Status(handle, peer, &status);
    return status == P2P_SESSION_CONNECTED;
  };
  s.p2pConnect = [](P2pClientHandle handle, const char* peer) { return P2P_Client_SDK_Connect_Peer(handle, peer); };
  // Closing a peer whose session is not up ends the connect under way.
  s.p2pCancelConnect = [](P2pClientHandle handle, const char* peer) { P2P_Client_SDK_Close_Peer(handle, peer); };
  s.discoveryProbe = [] { return ONVIF_DISCOVERY_SDK_Probe(); };
  s.getDevConfig = [](const char* addr, DevConfig_s* config) { return SDK_NORVIK_GetDevConfig(addr, config); };
  s.writeLog = [](const LogInfo_s& entry) { SDK_NORVIK_WriteLog(entry); };
  s.camera = CameraCalls::Real();
  s.config = ConfigServices::Real();
  s.deviceStore = &g_norvikStore;
  return s;
}

Client::Client(const char* localIp, QWidget* parent, ClientServices services)
    : QDialog(parent), ui(new Ui::Client), m_services(std::move(services)) {
  ui->setupUi(this);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::Window);
  SetFieldText(m_localIp, QByteArray(localIp ? localIp : ""));

  m_services.eventStartup(m_localIp);
  m_services.discoveryStartup(m_localIp);
  const int rc = m_services.norvikInit(QFile::encodeName(GetAppDirPath()).constData());
  if (rc != 0) Log(LOG_ERROR, "%s(%d):SDK_NORVIK_Init failed, ret(%d)!!!", "Client::Client", __LINE__, rc);
  m_norvikStarted = true;
  if (m_services.deviceStore) {
    // A camera list that could not be stored when the program last ended
    // is stored first (or shown, while it cannot be stored).
    const unsaveddevices::RestoreResult restored =
        m_kept.Start(*m_services.deviceStore, GetAppDirPath(), &m_devices);
    const QString notice = KeptListNotice(restored);
    if (!notice.isEmpty()) m_storeNotices << notice;
    // What the user must know about the camera list: a store that was
    // damaged, missing or is read-only, and the cameras whose passwords must
    // be entered again. Shown once the window is up.
    QStringList sealed;
    for (const QByteArray& id : m_devices.SealedIds()) {
      DvrListInfo_s item;
      const QByteArray name = m_devices.Find(id, &item) ? FieldText(item.devInfo.szName) : QByteArray();
      sealed.append(FromGbk(name.isEmpty() ? id : name));
    }
    m_storeNotices << storenotice::DeviceStoreText(m_services.deviceStore->Report())
                   << storenotice::SealedPasswordsText(
                          sealed, VelkoSettings::Instance().LastLoad() == VelkoSettings::LoadResult::kUnreadable);
  }
  if (m_services.config.storage) m_storeNotices << storenotice::StorageText(m_services.config.storage->GetLoadReport());
  {
    // The download folder's store, looked at once here: the download
    // dialog reads it again when it is made.
    QString folder, error;
    downloadfolder::LoadReport download;
    downloadfolder::Load(GetAppDirPath() + QStringLiteral("/download.db"), &folder, &error, &download);
    m_storeNotices << storenotice::DownloadFolderText(download, folder.isEmpty() ? downloadfolder::DefaultFolder()
                                                                                 : folder);
  }

  initUi();
  initDeviceTree();
  selectPage(0);

  RegisterRecordMetaTypes();
  qRegisterMetaType<QList<DvrListInfo_s>>("QList<DvrListInfo_s>");

  // The wiring table (pages and dialogs that exist in this build).
  connect(ui->btnCount4, &QPushButton::clicked, m_realvideo, &realvideo::btnCount4Clicked);
  connect(ui->btnCount8, &QPushButton::clicked, m_realvideo, &realvideo::btnCount8Clicked);
  connect(ui->btnCount16, &QPushButton::clicked, m_realvideo, &realvideo::btnCount16Clicked);
  connect(ui->btnCount25, &QPushButton::clicked, m_realvideo, &realvideo::btnCount25Clicked);
  connect(ui->btnPagePrev, &QPushButton::clicked, m_realvideo, &realvideo::btnPagePrevClicked);
  connect(ui->btnPageNext, &QPushButton::clicked, m_realvideo, &realvideo::btnPageNextClicked);
  // Every operation-log entry reaches the log page (which stores it) through
  // the settings dialog.
  connect(this, &Client::sendLogInfo, m_config, &QConfigMgr::recvLogInfo);
  // The settings dialog's "Remove device:" entry names the camera: it is
  // told while the camera is still in the list.
  connect(this, &Client::sendDelDevInfo, m_config, &QConfigMgr::recvDelDevInfo);
  m_config->SetCameraNames([this](const QString& devId) {
    DvrListInfo_s device;
    return m_devices.Find(devId.toLatin1(), &device) ? FromGbk(FieldText(device.devInfo.szName)) : QString();
  });
  connect(this, &Client::sendDelDevInfo, this, &Client::recvDelDevInfo);
  connect(this, &Client::sendDelDevInfo, m_addDevice, &QAddDevice::recvDelDevInfo);
  connect(this, &Client::sendDelDevInfo, m_videosearch, &videosearch::recvDelDevInfo);
  connect(this, &Client::sendDelDevInfo, m_alarmSearch, &QAlarmSearch::recvDelDevInfo);
  connect(this, &Client::sendDelDevInfo, m_property, &QPropertyDial::recvDelDevInfo);
  connect(this, &Client::sendDevStateRequest, m_realvideo, &realvideo::recvDevStateRequest);
  connect(this, &Client::sendOnLineState, m_realvideo, &realvideo::recvOnLineState);
  connect(this, &Client::sendP2pMsg, m_videosearch, &videosearch::recvP2pMessage);
  connect(this, &Client::sendP2pMsg, m_addDevice, &QAddDevice::recvP2pMessage);
  connect(this, &Client::sendP2pMsg, m_realvideo, &realvideo::recvP2pMessage);
  connect(this, &Client::sendP2pMsg, m_property, &QPropertyDial::recvP2pMessage);
  connect(this, &Client::sendP2pMsg, m_alarmSearch, &QAlarmSearch::recvP2pMessage);
  connect(this, &Client::sendWinCloseSignal, m_videosearch, &videosearch::recvWinCloseSlot, Qt::DirectConnection);
  connect(this, &Client::SendVideoWinPauseToReal, m_realvideo, &realvideo::RecvVideoWinPause, Qt::DirectConnection);
  connect(this, &Client::SendVideoWinPauseToVsearch, m_videosearch, &videosearch::RecvVideoWinPause,
          Qt::DirectConnection);
  connect(this, &Client::sendSearchReslutToAdd, m_addDevice, &QAddDevice::RecvSearchReslutFromClient,
          Qt::DirectConnection);
  connect(this, &Client::sendShowProperty, this, &Client::recvShowProperty);
  connect(this, &Client::sendShowMenu, this, &Client::recvShowMenu);
  connect(m_tree, &QTreeWid::MouseDoublePress, this, &Client::doubleClickedEvent);
  connect(m_addDevice, &QAddDevice::sendLogInfo, m_config, &QConfigMgr::recvLogInfo, Qt::DirectConnection);
  connect(m_addDevice, &QAddDevice::sendDevList, this, &Client::recvDevListSlot, Qt::DirectConnection);
  connect(m_property, &QPropertyDial::sendLogInfo, m_config, &QConfigMgr::recvLogInfo, Qt::DirectConnection);
  connect(m_property, &QPropertyDial::sendDevProperty, this, &Client::recvDevProperty, Qt::DirectConnection);
  connect(m_alarmSearch, &QAlarmSearch::sendDevProperty, this, &Client::recvDevProperty, Qt::DirectConnection);
  connect(m_videosearch, &videosearch::sendDevProperty, this, &Client::recvDevProperty, Qt::DirectConnection);
  connect(this, &Client::sendDevProperty, this, &Client::recvDevProperty, Qt::DirectConnection);
  connect(m_realvideo, &realvideo::sendDevProperty, this, &Client::recvDevProperty, Qt::DirectConnection);
  connect(m_realvideo, &realvideo::sendDevStateReslut, this, &Client::recvDevStateReslut);
  connect(m_realvideo, &realvideo::sendRecordCount, m_config, &QConfigMgr::recvRecordCount);
  connect(m_config, &QConfigMgr::sendCapPathToClient, m_realvideo, &realvideo::RecvCapPathFromConfig);
  connect(m_config, &QConfigMgr::sendCapPathToClient, m_videosearch, &videosearch::RecvCapPathFromConfig);
  connect(m_config, &QConfigMgr::sendRecordAlarmType, m_realvideo, &realvideo::recvRecordAlarmType);
  // The snapshot folder and the record alarm type the pages start with.
  m_realvideo->RecvCapPathFromConfig(m_config->GetCapturePath());
  m_videosearch->RecvCapPathFromConfig(m_config->GetCapturePath());
  int alarmType = 0;
  m_config->GetRecordAlarmType(&alarmType);
  m_realvideo->recvRecordAlarmType(alarmType);

  m_normalWidth = kNormalWidth;
  m_normalHeight = kNormalHeight;
  setGeometry(ScreenInfo::Instance().GetCurrentScreenRect());
  m_maximized = true;
  setMaxButtonRestore();

  if (!m_probeThread.joinable()) {
    m_services.discoverySetCallback(this);
    m_p2pChecks.reset(new CCheckPool(m_services.probeWorkers));
    m_onvifChecks.reset(new CCheckPool(m_services.probeWorkers));
    m_probeThread = std::thread([this] { probeDevThreadProc(); });
  }
  // The sound output says when no device could be opened (on the thread of
  // the decoder that tried): the log has it at once, the status strip keeps
  // saying it until a device opens. The listener is removed before the
  // window goes.
  velko::sound::SetStateListener([this](bool available, int result) {
    if (available) {
      Log(LOG_INFO, "[SOUND]A sound device could be opened again, sound is on!!!");
    } else {
      Log(LOG_WARNING, "[SOUND]Sound is off: no sound device could be opened, ret(%d); it is looked for again "
          "every few seconds, pictures play on!!!", result);
    }
    PostQueued(this, [this, available] {
      m_soundOff = !available;
      UpdateStatus();
    });
  });
  UpdateStatus();
  if (!m_storeNotices.join(QString()).isEmpty())
    QTimer::singleShot(0, this, [this] { storenotice::Show(m_storeNotices); });
}

Client::~Client() {
  velko::sound::SetStateListener(nullptr);
  StopThreads();
  // Discovery first: no late callback may reach a window being destroyed.
  m_services.discoveryCleanup();
  // Only what the store does not hold yet is written: an exit with nothing
  // changed writes nothing.
  if (m_services.deviceStore && m_kept.Unstored(m_devices) && !SaveDeviceList()) {
    // A store that was read-only or unusable from the start was named to the
    // user then (changes hold for this run only); only a store that took
    // the list before and fails now loses what the user did. A kept list
    // shown at start and not changed since stays kept as it is.
    const DeviceStoreReport::State state = m_services.deviceStore->Report().state;
    if (state != DeviceStoreReport::kReadOnly && state != DeviceStoreReport::kUnusable &&
        !m_kept.AlreadyKept(m_devices))
      KeepUnsavedDeviceList();
  }
  // The dialogs wait for their queries still under way, while the P2P client serves them.
  delete m_addDevice;
  m_addDevice = nullptr;
  delete m_alarmSearch;
  m_alarmSearch = nullptr;
  delete m_property;
  m_property = nullptr;
  if (m_norvikStarted) m_services.norvikUnInit();
  // The pages close their streams while the P2P client still serves them.
  delete m_realvideo;
  m_realvideo = nullptr;
  delete m_videosearch;
  m_videosearch = nullptr;
  if (m_services.p2pRelease) m_services.p2pRelease();
  delete m_about;
  m_about = nullptr;
  delete m_accountTip;
  m_accountTip = nullptr;
  delete ui;
}

void Client::probeDevThreadProc() {
  while (!bExitFlag) {
    probeRound();
    ++m_probeRounds;
    std::unique_lock<std::mutex> lock(m_exitMutex);
    m_exitWake.wait_for(lock, m_services.probePause, [this] { return bExitFlag.load() || m_probeNow; });
    m_probeNow = false;
  }
}

void Client::ProbeNow() {
  {
    std::lock_guard<std::mutex> lock(m_exitMutex);
    m_probeNow = true;
  }
  m_exitWake.notify_all();
}

bool Client::WaitForExit(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(m_exitMutex);
  return m_exitWake.wait_for(lock, pause, [this] { return bExitFlag.load(); });
}

// One probe round: a discovery probe, then a check of every camera on the
// probe's workers, several at once and P2P and ONVIF cameras apart (a P2P
// camera that is offline costs a connect of up to 15 s). The round waits for its checks, but at most one
// pause: a camera whose check still runs is left out of the next rounds
// until its check has ended, and the other cameras go on being checked.
// No lock of the window is held across a check: the checks work on copies
// and hand each change, by camera ID, to the GUI thread.
void Client::probeRound() {
  // Without discovery no round will ever end: ONVIF cameras are then judged
  // on what there is (nothing), not left coming up.
  if (!m_services.discoveryProbe || m_services.discoveryProbe() != 0) m_discoveryAnswered = true;
  const QList<DvrListInfo_s> devices = m_devices.Snapshot();
  auto pending = std::make_shared<int>(0);  // this round's checks still running; guarded by m_exitMutex
  for (const DvrListInfo_s& device : devices) {
    if (bExitFlag) break;
    const QByteArray id = FieldText(device.devInfo.szDevId);
    {
      std::lock_guard<std::mutex> lock(m_probeStateMutex);
      if (m_checking.contains(id)) continue;
      m_checking.insert(id);
    }
    {
      std::lock_guard<std::mutex> lock(m_exitMutex);
      ++*pending;
    }
    auto done = [this, id, pending] {
      {
        std::lock_guard<std::mutex> lock(m_probeStateMutex);
        m_checking.remove(id);
      }
      {
        std::lock_guard<std::mutex> lock(m_exitMutex);
        --*pending;
      }
      m_exitWake.notify_all();
    };
    CCheckPool& pool = device.devInfo.byType == DEVICE_TYPE_P2P ? *m_p2pChecks : *m_onvifChecks;
    if (!pool.Submit([this, device, done] {
          probeOne(device);
          done();
        }))
      done();  // closing
  }
  std::unique_lock<std::mutex> lock(m_exitMutex);
  m_exitWake.wait_for(lock, m_services.probePause, [this, pending] { return bExitFlag.load() || *pending == 0; });
}

// One camera's check, on a worker of the probe.
void Client::probeOne(const DvrListInfo_s& device) {
  if (bExitFlag) return;
  const QByteArray id = FieldText(device.devInfo.szDevId);
  const bool p2p = device.devInfo.byType == DEVICE_TYPE_P2P;
  // Not known yet, so not offline: the P2P client is still starting, or no
  // discovery round has ended since the start. The camera stays coming up
  // (the check is made again as soon as that changes).
  if (p2p ? !g_p2pHandle.load() && !m_p2pClientFailed : !m_discoveryAnswered) return;
  STATE_E current;
  {
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    current = m_probeStates.value(id, STATE_OFFLINE);
  }
  int32_t failure = 0;
  bool online = probeP2pDevOnlineStatus(device);
  if (!online && !p2p && !bExitFlag) online = probeDevOnlineStatus(id, current, &failure);
  if (!online && p2p && !g_p2pHandle.load() && m_p2pClientFailed) failure = kProbeNoP2pClient;
  if (bExitFlag) return;  // closing: the answer may be one the close cut short
  const STATE_E state = online ? STATE_ONLINE : STATE_OFFLINE;
  if (online) failure = 0;
  bool stateChanged, failureChanged, firstAnswer;
  {
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    firstAnswer = !m_probeStates.contains(id);
    stateChanged = m_probeStates.value(id, STATE_OFFLINE) != state;
    failureChanged = m_probeFailures.value(id, 0) != failure;
    m_probeStates.insert(id, state);
    if (failure != 0)
      m_probeFailures.insert(id, failure);
    else
      m_probeFailures.remove(id);
  }
  // The reason first: a camera that turns offline shows why at once.
  if (failureChanged) PostQueued(this, [this, id, failure] { ApplyProbeFailure(id, failure); });
  if (stateChanged) {
    PostQueued(this, [this, id, state] { ApplyProbedState(id, state); });
  } else if (firstAnswer) {
    PostQueued(this, [this, id] { ApplyFirstOffline(id); });
  }
}

bool Client::probeP2pDevOnlineStatus(const DvrListInfo_s& device) {
  if (device.devInfo.byType != DEVICE_TYPE_P2P) return false;
  const P2pClientHandle handle = g_p2pHandle.load();
  const QByteArray peer = FieldText(device.devInfo.szLicense);
  if (!handle || peer.isEmpty()) return false;
  if (m_services.p2pSessionUp && m_services.p2pSessionUp(handle, peer.constData())) return true;
  if (!m_services.p2pConnect) return false;
  {
    // Registered before the connect starts, so that a close cancels it.
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    if (bExitFlag) return false;
    m_connecting.insert(peer);
  }
  const bool up = m_services.p2pConnect(handle, peer.constData()) == 0;
  {
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    m_connecting.remove(peer);
  }
  return up;
}

bool Client::probeDevOnlineStatus(const QByteArray& devId, STATE_E current, int32_t* failure) {
  DeviceInfo_s found;
  bool have = false;
  {
    std::lock_guard<std::mutex> lock(m_discoveryLock);
    for (const DeviceInfo_s& d : qAsConst(m_discovered)) {
      if (FieldText(d.szDevId) == devId) {
        found = d;
        have = true;
        break;
      }
    }
  }
  if (!have) {
    *failure = kProbeNotFound;
    return false;
  }
  const bool listed = m_devices.Modify(devId, [&found](DvrListInfo_s& entry) {
    if (std::memcmp(entry.devInfo.szIp, found.szIp, sizeof(found.szIp)) != 0 ||
        std::memcmp(entry.devInfo.szAddr, found.szAddr, sizeof(found.szAddr)) != 0) {
      std::memcpy(entry.devInfo.szIp, found.szIp, sizeof(found.szIp));
      std::memcpy(entry.devInfo.szAddr, found.szAddr, sizeof(found.szAddr));
    }
  });
  if (!listed) return false;
  if (current == STATE_ONLINE) return true;
  DevConfig_s config;
  std::memset(&config, 0, sizeof(config));
  const int rc = m_services.getDevConfig ? m_services.getDevConfig(found.szAddr, &config) : -1;
  if (rc != 0) {
    Log(LOG_ERROR, "%s(%d):Get device(%s) config failed!!! ret(%d) %s", "Client::probeDevOnlineStatus", __LINE__,
        devId.constData(), rc, QAddDevice::CheckFailureLogText(rc));
    *failure = rc;
    return false;
  }
  m_devices.Modify(devId, [&config](DvrListInfo_s& entry) {
    if (std::memcmp(entry.devConfig.szCfgText1, config.szCfgText1, sizeof(config.szCfgText1)) != 0 ||
        std::memcmp(entry.devConfig.szCfgText2, config.szCfgText2, sizeof(config.szCfgText2)) != 0 ||
        std::memcmp(entry.devConfig.szCfgText3, config.szCfgText3, sizeof(config.szCfgText3)) != 0)
      entry.devConfig = config;
  });
  return true;
}

// On the GUI thread: the tree icon, the pages, the online signal and the
// operation-log entry of one change.
void Client::ApplyProbedState(const QByteArray& devId, STATE_E state) {
  if (StateIndex(devId) < 0) return;  // deleted meanwhile
  {
    // A camera handed in again since the probe's answer: its state is the
    // newer one, and the probe's is neither shown nor logged.
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    if (m_probeStates.value(devId, STATE_OFFLINE) != state) return;
  }
  SetDeviceState(devId, state);
  DvrListInfo_s device;
  std::memset(&device, 0, sizeof(device));
  if (state == STATE_ONLINE) {
    if (m_devices.Find(devId, &device)) {
      m_realvideo->setDevInfo(device);
      m_videosearch->setDevInfo(device);
      m_alarmSearch->setDevInfo(device);
      emit sendOnLineState(STATE_ONLINE, device);
    }
  } else {
    SetFieldText(device.devInfo.szDevId, devId);
    emit sendOnLineState(STATE_OFFLINE, device);
  }
  LogStateChange(devId, state);
  if (state == STATE_ONLINE && m_openWhenOnline.remove(devId)) OpenLive(devId);
  if (state == STATE_OFFLINE) ApplyFirstOffline(devId);
}

void Client::ApplyFirstOffline(const QByteArray& devId) {
  const int i = StateIndex(devId);
  if (!m_openWhenOnline.remove(devId) || i < 0 || m_states[i].state == STATE_ONLINE) return;
  TellOffline(m_states[i]);
}

bool Client::ProbeAnswered(const QByteArray& devId) {
  std::lock_guard<std::mutex> lock(m_probeStateMutex);
  return m_probeStates.contains(devId);
}

void Client::LogStateChange(const QByteArray& devId, STATE_E state) {
  const int i = StateIndex(devId);
  const QString camera = oplog::Camera(i >= 0 ? m_states[i].name : QString(), FromGbk(devId));
  emit sendLogInfo(MakeLogInfo(
      oplog::Text(state == STATE_ONLINE ? oplog::Form::kDeviceOnline : oplog::Form::kDeviceOffline, camera)));
}

void Client::ApplyProbeFailure(const QByteArray& devId, int32_t failure) {
  const int i = StateIndex(devId);
  if (i < 0) return;  // deleted meanwhile
  m_states[i].failure = failure;
  UpdateItemToolTip(m_states[i]);
}

QString Client::ProbeFailureText(int32_t failure) {
  if (failure == 0) return QString();
  if (failure == kProbeNotFound) return tr("The camera did not answer the search on the local network.");
  if (failure == kProbeNoP2pClient)
    return tr("The P2P connection could not be started on this computer (Velko.log in the log folder says why).");
  const QString reason = QAddDevice::CheckFailureReason(failure);
  return reason.isEmpty() ? tr("The camera could not be checked (error %1).").arg(failure) : reason;
}

void Client::UpdateItemToolTip(const DevStateInfo_s& entry) {
  const QString id = FromGbk(entry.szDevId);
  const QString reason = entry.state == STATE_ONLINE ? QString() : ProbeFailureText(entry.failure);
  entry.item->setToolTip(0, reason.isEmpty() ? id : id + QLatin1Char('\n') + reason);
}

// ---- discovery ----------------------------------------------------------------------

int STDCALL Client::DeviceInfoCallback(const DiscoveryInfo_s* records, int count, int last, void* user) {
  if (user) static_cast<Client*>(user)->collectDiscovery(records, count, last);
  return 0;
}

QByteArray Client::DiscoveryDeviceId(const char* endpoint) {
  QByteArray text(endpoint, static_cast<int>(strnlen(endpoint, sizeof(DiscoveryInfo_s::szEndpoint))));
  if (text.startsWith("urn:uuid:")) return text.mid(9);
  if (text.startsWith("urn:")) return text.mid(4);
  return text;
}

void Client::collectDiscovery(const DiscoveryInfo_s* records, int count, int last) {
  // The first round that ends lets the ONVIF cameras coming up be checked at once.
  if (collectBatch(records, count, last)) ProbeNow();
}

bool Client::collectBatch(const DiscoveryInfo_s* records, int count, int last) {
  std::lock_guard<std::mutex> lock(m_discoveryLock);
  if (count > 0 && records) {
    if (m_roundFinished) {
      m_collecting.clear();
      m_roundFinished = false;
    }
    const int take = std::min(count, kMaxDevices - static_cast<int>(m_collecting.size()));
    for (int i = 0; i < take; ++i) {
      const DiscoveryInfo_s& r = records[i];
      DeviceInfo_s d;
      std::memset(&d, 0, sizeof(d));
      SetFieldText(d.szDevId, DiscoveryDeviceId(r.szEndpoint));
      SetFieldText(d.szIp, QByteArray(r.szIp, static_cast<int>(strnlen(r.szIp, sizeof(r.szIp)))));
      SetFieldText(d.szDiscoInfo, QByteArray(r.szText, static_cast<int>(strnlen(r.szText, sizeof(r.szText)))));
      SetFieldText(d.szAddr, QByteArray(r.szAddr, static_cast<int>(strnlen(r.szAddr, sizeof(r.szAddr)))));
      m_collecting.append(d);
    }
  }
  if (last != 1) return false;
  // A round nobody answered is an empty round, not the previous one again.
  if (m_roundFinished) m_collecting.clear();
  m_roundFinished = true;
  m_discovered.clear();
  for (const DeviceInfo_s& d : qAsConst(m_collecting)) m_discovered.append(d);
  m_discoveryCount = m_discovered.size();
  return !m_discoveryAnswered.exchange(true);
}

QList<DeviceInfo_s> Client::DiscoveryResult() {
  std::lock_guard<std::mutex> lock(m_discoveryLock);
  QList<DeviceInfo_s> copy;  // deep: nothing shared with the callback's thread
  for (const DeviceInfo_s& d : qAsConst(m_discovered)) copy.append(d);
  return copy;
}

// ---- P2P registration and camera messages ---------------------------------------------

void Client::registerP2PProcFunc() {
  P2pInitParam_S param;
  std::memset(&param, 0, sizeof(param));
  param.type = 19;
  SetFieldText(param.account, m_account);
  SetFieldText(param.password, m_accountPassword);
  const QString logDir = GetAppDirPath() + QStringLiteral("/log");
  QDir().mkpath(logDir);
  const QByteArray logDir8 = QFile::encodeName(logDir);

  P2pClientHandle handle = nullptr;
  int rc = m_services.p2pInit(param, m_localIp, logDir8.constData(), &handle);
  if (rc != 0) {
    if (WaitForExit(m_services.initRetryPause)) return;
    rc = m_services.p2pInit(param, m_localIp, logDir8.constData(), &handle);
  }
  std::memset(param.password, 0, sizeof(param.password));
  // The library renews an identity file that is not its own by itself; the
  // user hears of it only when the file had to be left as it was.
  const QString identity = m_services.p2pIdentityProblem ? m_services.p2pIdentityProblem() : QString();
  if (!identity.isEmpty()) {
    const QString text = storenotice::IdentityFileText(identity);
    QMetaObject::invokeMethod(this, [text] { storenotice::Show({text}); }, Qt::QueuedConnection);
  }
  if (rc != 0) {
    Log(LOG_ERROR, "%s(%d):P2P_Client_SDK_Init failed, ret(%d)!!!", "Client::registerP2PProcFunc", __LINE__, rc);
    if (handle) m_services.p2pUnInit(handle);
    g_p2pHandle = nullptr;
    m_p2pClientFailed = true;
    ProbeNow();  // the P2P cameras coming up are offline now
    return;
  }
  g_p2pHandle = handle;
  m_services.p2pSetCallbacks(handle, this);
  ProbeNow();  // the P2P cameras coming up are checked at once, not a pause later
  for (;;) {
    rc = m_services.p2pRegister(handle);
    if (rc == 0) {
      Log(LOG_INFO, "P2P_Client_SDK_Register success !!!");
      // Registered: wait for the end, or for the platform's notice that the
      // registration expired, and then register again.
      std::unique_lock<std::mutex> lock(m_exitMutex);
      m_exitWake.wait(lock, [this] { return bExitFlag.load() || m_registerAgain; });
      if (bExitFlag) return;
      m_registerAgain = false;
      Log(LOG_INFO, "[CLIENT]P2P registration expired, register again!!!");
      continue;
    }
    Log(LOG_ERROR, "P2P_Client_SDK_Register failed, ret(%d)!!!", rc);
    if (WaitForExit(m_services.registerRetryPause)) return;
  }
}

int32_t STDCALL Client::P2pStatusCallBack(uint32_t event, uintptr_t, uintptr_t, void* user) {
  auto* client = static_cast<Client*>(user);
  if (event == 1 && client) {  // the registration expired
    {
      std::lock_guard<std::mutex> lock(client->m_exitMutex);
      client->m_registerAgain = true;
    }
    client->m_exitWake.notify_all();
  }
  return 0;
}

int32_t STDCALL Client::P2pMsgCallBack(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                        void* user) {
  if (user) static_cast<Client*>(user)->handleP2pMessage(peer, type, body, length);
  return 0;
}

void Client::handleP2pMessage(const char* peer, uint32_t type, const uint8_t* body, uint32_t length) {
  P2pMessage_S message;
  if (peer) std::memcpy(message.szId, peer, strnlen(peer, sizeof(message.szId) - 1));
  message.nType = static_cast<int32_t>(type);
  if (!Forwarded(type)) return;
  message.arrival = p2parrivals::Stamp();
  if (body && length > 0) {
    message.body = QByteArray(reinterpret_cast<const char*>(body), static_cast<int>(length));
    message.nParam1 = message.body.constData();
    message.nParam2 = static_cast<int32_t>(length);
  }
  emit sendP2pMsg(message);
}

// The probe never holds the close: its waiting checks are dropped, and the
// P2P connects it has under way are cancelled, so that the threads end at
// once.
void Client::StopThreads() {
  if (m_threadsStopped) return;
  {
    std::lock_guard<std::mutex> lock(m_exitMutex);
    bExitFlag = true;
  }
  m_exitWake.notify_all();
  for (CCheckPool* pool : {m_p2pChecks.get(), m_onvifChecks.get()})
    if (pool) pool->Cancel();
  // No check adds a connect once the flag is set. A connect that has not
  // reached the library yet when it is cancelled misses the cancel: it is
  // cancelled again until every one has ended.
  const P2pClientHandle handle = g_p2pHandle.load();
  for (;;) {
    QList<QByteArray> connecting;
    {
      std::lock_guard<std::mutex> lock(m_probeStateMutex);
      connecting = m_connecting.values();
    }
    if (connecting.isEmpty() || !handle || !m_services.p2pCancelConnect) break;
    for (const QByteArray& peer : connecting) m_services.p2pCancelConnect(handle, peer.constData());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (m_probeThread.joinable()) m_probeThread.join();
  for (CCheckPool* pool : {m_p2pChecks.get(), m_onvifChecks.get()})
    if (pool) pool->Join();
  if (m_registerThread.joinable()) m_registerThread.join();
  m_threadsStopped = true;
}

bool Client::SaveDeviceList(bool tell) {
  if (!m_services.deviceStore) return true;
  const QByteArray mark = unsaveddevices::KeptList::Mark(m_devices);
  if (m_devices.Save(*m_services.deviceStore) == 0) {
    // Stored whole: a list kept aside earlier is part of it now.
    m_kept.Stored(*m_services.deviceStore, mark);
    return true;
  }
  Log(LOG_ERROR, "%s(%d):Save device list failed!!!", "Client::SaveDeviceList", __LINE__);
  if (tell)
    CMessageBox().showMessage(tr("Device Management"),
                              tr("The device list could not be stored. The change holds until the program ends "
                                 "and is stored with the next change."),
                              false);
  return false;
}

QString Client::KeptListNotice(const unsaveddevices::RestoreResult& restored) {
  if (restored.keptAs.isEmpty()) return QString();
  const QByteArray file = QFile::encodeName(restored.keptAs);
  const QString kept = QDir::toNativeSeparators(restored.keptAs);
  if (restored.notOurs) {
    Log(LOG_WARNING, "[CLIENT]A camera list at(%s) was not taken: %s!!!", file.constData(),
        ToGbk(restored.why).constData());
    return tr("A file at %1 claims to be a camera list kept when VelkoPC last ended, but it was not taken: %2. It was "
              "left as it is; the camera list shown is the one stored before.")
        .arg(kept, restored.why);
  }
  if (restored.waiting) {
    Log(LOG_ERROR, "[CLIENT]Camera list kept at the last exit(%s) waits: %s!!!", file.constData(),
        ToGbk(restored.why).constData());
    return tr("The camera list kept when VelkoPC last ended, %1, was not taken now: %2. It was left as it is and is "
              "taken at a start that can read the stored camera list.")
        .arg(kept, restored.why);
  }
  if (restored.superseded) {
    Log(LOG_WARNING, "[CLIENT]Camera list kept at the last exit(%s) not taken: %s, put aside as(%s)!!!",
        file.constData(), ToGbk(restored.why).constData(), QFile::encodeName(restored.damagedAs).constData());
    return restored.damagedAs.isEmpty()
               ? tr("The camera list kept when VelkoPC last ended, %1, was not taken: %2. The camera list shown "
                    "is the one stored.")
                     .arg(kept, restored.why)
               : tr("The camera list kept when VelkoPC last ended was not taken: %1. The camera list shown is the "
                    "one stored; the kept list was put aside as %2.")
                     .arg(restored.why, QDir::toNativeSeparators(restored.damagedAs));
  }
  if (!restored.why.isEmpty()) {
    Log(LOG_ERROR, "[CLIENT]Camera list kept at the last exit(%s) is damaged: %s, put aside as(%s)!!!",
        file.constData(), ToGbk(restored.why).constData(), QFile::encodeName(restored.damagedAs).constData());
    return restored.damagedAs.isEmpty()
               ? tr("The camera list kept when VelkoPC last ended, %1, is damaged (%2) and cannot be taken; the "
                    "camera list shown is the one stored before.")
                     .arg(kept, restored.why)
               : tr("The camera list kept when VelkoPC last ended is damaged (%1) and cannot be taken. It was put "
                    "aside as %2; the camera list shown is the one stored before.")
                     .arg(restored.why, QDir::toNativeSeparators(restored.damagedAs));
  }
  Log(restored.stored ? LOG_INFO : LOG_ERROR, "[CLIENT]Camera list kept at the last exit(%s), %d cameras, %s!!!",
      file.constData(), restored.cameras, restored.stored ? "stored now" : "shown, not stored yet");
  if (restored.stored)
    return tr("The camera list could not be stored when VelkoPC last ended; it was kept aside, and its cameras (%1) "
              "are stored now.")
        .arg(restored.cameras);
  QString why = unsaveddevices::FullDiskText(GetAppDirPath());
  if (why.isEmpty()) why = tr("the store norvik.db could not be written");
  return tr("The camera list could not be stored when VelkoPC last ended; it was kept as %1. It cannot be stored now "
            "either (%2): the kept list (%3 cameras) is shown, and it stays kept until a change of the camera list "
            "can be stored.")
      .arg(kept, why)
      .arg(restored.cameras);
}

void Client::KeepUnsavedDeviceList() {
  // Told before the program ends, in the box itself: the log may lie on the
  // disk that could not be written.
  const QString folder = GetAppDirPath();
  QString why = unsaveddevices::FullDiskText(folder);
  if (why.isEmpty()) why = tr("the store norvik.db could not be written");
  QString failed;
  const QString kept = m_kept.Keep(m_devices, &failed);
  QString text;
  if (!kept.isEmpty()) {
    Log(LOG_ERROR, "%s(%d):Device list kept as(%s)!!!", "Client::KeepUnsavedDeviceList", __LINE__,
        QFile::encodeName(kept).constData());
    text = tr("The camera list could not be stored as VelkoPC ends: %1. It was kept as %2 and is stored at the next "
              "start.").arg(why, QDir::toNativeSeparators(kept));
  } else {
    Log(LOG_ERROR, "%s(%d):Device list could not be kept anywhere: %s!!!", "Client::KeepUnsavedDeviceList", __LINE__,
        failed.toLocal8Bit().constData());
    text = tr("The camera list could not be stored as VelkoPC ends: %1. It could not be kept aside either (%2): the "
              "next start shows the camera list stored before, and cameras added or changed since must be added "
              "again.").arg(why, failed);
  }
  CMessageBox().showMessage(tr("Device Management"), text, false);
}

LogInfo_s Client::MakeLogInfo(const QString& text) const {
  return oplog::MakeEntry(m_user, text);
}

void Client::setLoginUser(const char* user) {
  SetFieldText(m_user, QByteArray(user ? user : ""));
  m_addDevice->SetUserInfo(m_user);
  m_property->SetUserName(m_user);
  m_config->SetUserInfo(m_user);
  emit sendLogInfo(MakeLogInfo(oplog::Text(oplog::Form::kUserLogin)));
  UpdateStatus();
}

int Client::startP2PRegister(const char*, const char*, const char* localIp) {
  SetFieldText(m_localIp, QByteArray(localIp ? localIp : ""));
  if (m_registerThread.joinable() || !m_services.p2pInit) return 0;
  const VelkoSettings& settings = VelkoSettings::Instance();
  m_account = ToGbk(settings.PlatformAccount());
  m_accountPassword = ToGbk(settings.PlatformPassword());
  // Without an account the registration cannot succeed: the user is told
  // once, and the status strip keeps saying it.
  const QString notice = storenotice::PlatformAccountText(settings.PlatformAccount());
  m_noAccount = !notice.isEmpty();
  if (m_noAccount) {
    if (!m_accountTip) {
      m_accountTip = new QTipWidget();
      m_accountTip->setObjectName(QStringLiteral("accountTip"));
    }
    m_accountTip->ShowTip(tr("P2P platform"), notice);
    UpdateStatus();
  }
  m_registerThread = std::thread([this] { registerP2PProcFunc(); });
  return 0;
}

// ---- interface ------------------------------------------------------------------

void Client::initUi() {
  m_allMuted = false;
  m_dragging = false;
  ui->btnRealVideo->setChecked(true);
  ui->btnVideoSearch->setChecked(false);
  const QString menuText =
      QStringLiteral("color:white;padding-top:56px;font-size:12px;background:transparent;");
  ui->btnRealVideo->setStyleSheet(ImageButtonStyle(QStringLiteral("menuPreview"), true, menuText));
  ui->btnVideoSearch->setStyleSheet(ImageButtonStyle(QStringLiteral("menuRecord"), true, menuText));
  ui->btnAlarmVideo->setStyleSheet(ImageButtonStyle(QStringLiteral("menuAlarm"), false, menuText));
  ui->btnConfigManage->setStyleSheet(ImageButtonStyle(QStringLiteral("menuConfig"), false, menuText));
  ui->btnAbout->setStyleSheet(ImageButtonStyle(QStringLiteral("sys_About"), false));
  ui->btnWinMin->setStyleSheet(ImageButtonStyle(QStringLiteral("sys_Minsize"), false));
  ui->btnWinMax->setStyleSheet(ImageButtonStyle(QStringLiteral("sys_MaxSize"), false));
  ui->btnWinClose->setStyleSheet(ImageButtonStyle(QStringLiteral("sys_WinClose"), false));
  ui->btnAddDevice->setStyleSheet(ImageButtonStyle(QStringLiteral("btn_device_add"), false));

  m_tree = new QTreeWid(this);
  m_menu = new QMenu(m_tree);
  m_menu->setObjectName(QStringLiteral("deviceMenu"));
  m_menu->setStyleSheet(QStringLiteral(
      "QMenu {background-color:gray; border:1px solid black; color:white;}QMenu::item:selected "
      "{background-color:blue;}"));
  m_connectAction = new QAction(tr("Connect"), this);
  m_connectAllAction = new QAction(tr("Connect all"), this);
  m_deleteAction = new QAction(tr("Delete"), this);
  m_settingsAction = new QAction(tr("Settings"), this);
  connect(m_connectAction, &QAction::triggered, this, &Client::connectAction);
  connect(m_connectAllAction, &QAction::triggered, this, &Client::connectAllAction);
  connect(m_deleteAction, &QAction::triggered, this, &Client::deleteDevAction);
  connect(m_settingsAction, &QAction::triggered, this, &Client::propertyAction);
  connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &Client::show_contextmenu);
  m_root = new QTreeWidgetItem(m_tree, QStringList(tr("Device List")));

  m_ptz = new QPtzCtrol(this);
  m_ptz->hide();
  m_realvideo = new realvideo(this);
  m_videosearch = new videosearch(this);
  m_addDevice = new QAddDevice(m_services.camera, this);
  m_addDevice->hide();
  m_addDevice->SetDevList(m_devices.Snapshot());
  m_alarmSearch = new QAlarmSearch(m_services.camera, this);
  m_alarmSearch->hide();
  ConfigServices config = m_services.config;
  config.writeLog = m_services.writeLog;
  m_config = new QConfigMgr(config, this);
  m_config->hide();
  m_property = new QPropertyDial(m_services.camera, this);
  m_property->hide();
  m_property->SetDevList(m_devices.Snapshot());
  m_about = new QAboutDlg(this);
  m_about->hide();

  const QString barText = QStringLiteral("color:white;font-weight:bold;");
  ui->btnMute->setStyleSheet(ImageButtonStyle(QStringLiteral("speaker"), false) +
                             QStringLiteral("QPushButton:checked{border-image:url(:/images/speaker_muted.png) 0 0 0 0 "
                                            "stretch stretch;}"
                                            "QPushButton:checked:hover{border-image:url(:/images/"
                                            "speaker_muted_hover.png) 0 0 0 0 stretch stretch;}"
                                            "QPushButton:checked:pressed{border-image:url(:/images/"
                                            "speaker_muted_pressed.png) 0 0 0 0 stretch stretch;}"));
  UpdateMuteButton();
  for (QPushButton* b : {ui->btnCount4, ui->btnCount8, ui->btnCount16, ui->btnCount25})
    b->setStyleSheet(ImageButtonStyle(QStringLiteral("numberBK"), true, barText));
  for (QPushButton* b : {ui->btnPagePrev, ui->btnPageNext})
    b->setStyleSheet(ImageButtonStyle(QStringLiteral("numberBK"), false, barText));
  ui->btnFullScreen->setStyleSheet(ImageButtonStyle(QStringLiteral("fullScreen"), false));
  ui->buttonBKLabel->setStyleSheet(QStringLiteral("background-color:rgb(30,35,39);"));
  ui->treeBKLabel->setStyleSheet(QStringLiteral("background-color:rgb(43,47,51);"));
  ui->statusBKLabel->setStyleSheet(QStringLiteral("background-color:black;color:rgb(190,190,190);padding-left:10px;"));
  ui->previewLabel->setStyleSheet(QStringLiteral("color:white;"));
  ui->btnCloseFrame->setStyleSheet(QStringLiteral("QFrame#btnCloseFrame{background-color:rgb(30,35,39);}"));
  ui->btnCount4->setChecked(true);
  setStyleSheet(QStringLiteral("QDialog#Client{background-color:rgb(43,47,51);}"
                               "QToolTip{color:black;background-color:white;border:1px solid rgb(120,120,120);padding:2px;}"));
  setFocus();
}

void Client::layoutTreeColumn() {
  const int top = ui->btnRealVideo->y() + ui->btnRealVideo->height();
  const int status = ui->statusBKLabel->height();
  const int columnWidth = ui->btnRealVideo->x();
  ui->treeBKLabel->setGeometry(0, top, columnWidth, height() - top - status);
  const QRect column = ui->treeBKLabel->geometry();
  const int treeBottom = column.bottom() - m_ptz->height() - ui->btnAddDevice->height();
  m_tree->setGeometry(column.x() + 5, column.y() + 5, column.width() - 10, treeBottom - column.y() - 5);
  ui->btnAddDevice->move((column.width() - ui->btnAddDevice->height()) / 2,
                         height() - status - m_ptz->height() - ui->btnAddDevice->height());
  m_ptz->setGeometry(column.x(), height() - status - m_ptz->height(), column.width(), m_ptz->height());
}

void Client::AddTreeItem(const DvrListInfo_s& device) {
  auto* item = new QTreeWidgetItem(m_root);
  const QByteArray id = FieldText(device.devInfo.szDevId);
  item->setText(0, FromGbk(FieldText(device.devInfo.szName)));
  item->setToolTip(0, FromGbk(id));
  item->setIcon(0, QIcon(QStringLiteral(":/images/dvr_gray.png")));
  item->setData(0, kCameraRole, 0);
  DevStateInfo_s state;
  state.szDevId = id;
  state.name = item->text(0);
  state.item = item;
  m_states.append(state);
}

void Client::initDeviceTree() {
  layoutTreeColumn();
  m_tree->show();
  m_ptz->show();
  for (const DvrListInfo_s& device : m_devices.Snapshot()) AddTreeItem(device);
  m_root->setExpanded(true);
}

QRect Client::LiveAreaFor(int w, int h) const {
  const int top = ui->btnRealVideo->y() + ui->btnRealVideo->height();
  const int columnWidth = ui->btnRealVideo->x();
  const int columnHeight = h - top - ui->statusBKLabel->height();
  const int a = w - columnWidth - 10;
  const int b = columnHeight - 55;
  const int y0 = top + 35;
  QRect area;
  if (9 * a > 16 * b) {
    const int width = 16 * b / 9;
    area = QRect(columnWidth + 5 + (a - width) / 2, y0, width, b);
  } else {
    const int height = 9 * a / 16;
    area = QRect(columnWidth + 5, y0 + (b - height) / 2, a, height);
  }
  area.setHeight(area.height() + 20);  // the cells' title bars
  return area;
}

void Client::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int W = width(), H = height();
  ui->btnCloseFrame->move(W - ui->btnCloseFrame->width(), 0);
  ui->buttonBKLabel->setGeometry(0, ui->btnRealVideo->y(), W, ui->btnRealVideo->height());
  layoutTreeColumn();
  ui->statusBKLabel->setGeometry(0, H - ui->statusBKLabel->height(), W, ui->statusBKLabel->height());
  if (!m_fullScreen) {
    const QRect live = LiveAreaFor(W, H);
    m_realvideo->setGeometry(live);
    const int barBottom = ui->btnRealVideo->geometry().bottom();
    ui->iconLabel->move(live.x(), barBottom + 9);
    ui->previewLabel->move(live.x() + 20, barBottom + 3);
    ui->btnCountFrame->move(live.right() - ui->btnCountFrame->width(), ui->treeBKLabel->y() + 2);
  } else {
    m_realvideo->setGeometry(0, 0, W, H);
  }
  const int top = ui->treeBKLabel->y();
  m_videosearch->setGeometry(0, top, W - 4, H - ui->statusBKLabel->height() - top);
}

void Client::selectPage(int page) {
  const bool live = page == 0;
  ui->btnRealVideo->setChecked(live);
  ui->btnVideoSearch->setChecked(!live);
  for (QWidget* w : {static_cast<QWidget*>(m_realvideo), static_cast<QWidget*>(m_tree),
                     static_cast<QWidget*>(m_ptz), static_cast<QWidget*>(ui->treeBKLabel),
                     static_cast<QWidget*>(ui->btnAddDevice), static_cast<QWidget*>(ui->btnCountFrame),
                     static_cast<QWidget*>(ui->iconLabel), static_cast<QWidget*>(ui->previewLabel)})
    w->setVisible(live);
  m_videosearch->setVisible(!live);
}

void Client::UpdateStatus() {
  int online = 0;
  for (const DevStateInfo_s& s : m_states) online += s.state == STATE_ONLINE;
  QString text = tr("Cameras: %1 online of %2").arg(online).arg(m_states.size());
  if (m_user[0]) text = tr("User: %1").arg(FromGbk(m_user)) + QStringLiteral("    ") + text;
  if (m_noAccount) text += QStringLiteral("    ") + tr("P2P: no platform account set (velko.ini)");
  if (m_soundOff) text += QStringLiteral("    ") + tr("Sound: off, no sound device could be opened");
  ui->statusBKLabel->setText(text);
}

void Client::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    m_root->setText(0, tr("Device List"));
    m_connectAction->setText(tr("Connect"));
    m_connectAllAction->setText(tr("Connect all"));
    m_deleteAction->setText(tr("Delete"));
    m_settingsAction->setText(tr("Settings"));
    m_maximized ? setMaxButtonRestore() : setMaxButtonMaximize();
    UpdateMuteButton();
    UpdateStatus();
  }
  QDialog::changeEvent(event);
}

// ---- page and window buttons -------------------------------------------------------

void Client::on_btnRealVideo_clicked() {
  selectPage(0);
  emit SendVideoWinPauseToReal(false);
  emit SendVideoWinPauseToVsearch(true);
}

void Client::on_btnVideoSearch_clicked() {
  selectPage(1);
  emit SendVideoWinPauseToReal(true);
  emit SendVideoWinPauseToVsearch(false);
}

void Client::on_btnAlarmVideo_clicked() { m_alarmSearch->exec(); }
void Client::on_btnConfigManage_clicked() { m_config->exec(); }
void Client::on_btnAddDevice_clicked() {
  // The last complete discovery round, copied under the discovery lock.
  const QList<DeviceInfo_s> found = DiscoveryResult();
  std::vector<DeviceInfo_s> records(found.begin(), found.end());
  m_addDevice->SetDevList(m_devices.Snapshot());
  emit sendSearchReslutToAdd(static_cast<int>(records.size()), records.empty() ? nullptr : records.data());
  m_addDevice->exec();
}

void Client::on_btnAbout_clicked() { m_about->exec(); }

void Client::on_btnMute_clicked() {
  m_allMuted = !m_allMuted;
  m_realvideo->setMute(m_allMuted);
  UpdateMuteButton();
}

// The button shows the sound's state (a crossed speaker while muted) and its
// tool tip says what a click does.
void Client::UpdateMuteButton() {
  ui->btnMute->setChecked(m_allMuted);
  ui->btnMute->setToolTip(m_allMuted ? tr("Unmute All") : tr("Mute All"));
}

void Client::checkCountButton(int count) {
  ui->btnCount4->setChecked(count == 4);
  ui->btnCount8->setChecked(count == 8);
  ui->btnCount16->setChecked(count == 16);
  ui->btnCount25->setChecked(count == 25);
}

void Client::on_btnCount4_clicked() { checkCountButton(4); }
void Client::on_btnCount8_clicked() { checkCountButton(8); }
void Client::on_btnCount16_clicked() { checkCountButton(16); }
void Client::on_btnCount25_clicked() { checkCountButton(25); }

void Client::on_btnFullScreen_released() {
  ui->btnFullScreen->setChecked(false);
  if (m_fullScreen) return;
  m_fullScreen = true;
  m_savedLiveRect = m_realvideo->geometry();
  // Full screen is the whole screen, also for a window made smaller.
  const QRect screen = ScreenInfo::Instance().GetCurrentScreenRect();
  m_savedWindowRect = QRect();
  if (geometry() != screen) {
    m_savedWindowRect = geometry();
    setGeometry(screen);
  }
  m_realvideo->setGeometry(0, 0, width(), height());
  m_realvideo->raise();
  m_realvideo->setFullScreen(true);
}

void Client::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_fullScreen) {
    if (m_savedWindowRect.isValid()) setGeometry(m_savedWindowRect);
    m_realvideo->setGeometry(m_savedLiveRect);
    m_realvideo->setFullScreen(false);
    m_fullScreen = false;
  }
  event->accept();  // no key closes the window
}

void Client::maximizeToScreen() {
  setGeometry(ScreenInfo::Instance().GetCurrentScreenRect());
  m_maximized = true;
}

void Client::restoreNormal() {
  const QRect screen = ScreenInfo::Instance().GetCurrentScreenRect();
  setGeometry(screen.left() + (screen.width() - m_normalWidth) / 2,
              screen.top() + (screen.height() - m_normalHeight) / 2, m_normalWidth, m_normalHeight);
  m_maximized = false;
}

void Client::setMaxButtonRestore() { ui->btnWinMax->setToolTip(tr("Restore Down")); }
void Client::setMaxButtonMaximize() { ui->btnWinMax->setToolTip(tr("Maximize")); }

void Client::on_btnWinMax_clicked() {
  if (!m_maximized) {
    maximizeToScreen();
    setMaxButtonRestore();
  } else {
    restoreNormal();
    setMaxButtonMaximize();
  }
}

void Client::on_btnWinMin_clicked() { showMinimized(); }

void Client::on_btnWinClose_clicked() {
  if (CMessageBox().showMessage(tr("PC Client"), tr("Are you sure to close the client?"), true) !=
      QMessageBox::Yes)
    return;
  hide();
  emit sendWinCloseSignal();
  emit sendLogInfo(MakeLogInfo(oplog::Text(oplog::Form::kUserExit)));
  StopThreads();
  close();
  Log(LOG_INFO, "============>Stop Velko<============\n");
}

void Client::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_dragging = true;
    m_dragOffset = event->globalPos() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(event);
}

void Client::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
  QDialog::mouseReleaseEvent(event);
}

void Client::mouseMoveEvent(QMouseEvent* event) {
  // A maximised window (maximised by its geometry, not by the platform) stays put.
  if (m_dragging && (event->buttons() & Qt::LeftButton) && m_dragOffset.y() < ui->btnRealVideo->height() &&
      !m_maximized && !(windowState() & Qt::WindowMaximized)) {
    move(event->globalPos() - m_dragOffset);
  }
  QDialog::mouseMoveEvent(event);
}

void Client::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->pos().y() < ui->btnRealVideo->height()) on_btnWinMax_clicked();
  QDialog::mouseDoubleClickEvent(event);
}

// ---- device tree ------------------------------------------------------------------

int Client::StateIndex(const QByteArray& devId) const {
  for (int i = 0; i < m_states.size(); ++i)
    if (m_states[i].szDevId == devId) return i;
  return -1;
}

void Client::SetDeviceState(const QByteArray& devId, STATE_E state) {
  const int i = StateIndex(devId);
  if (i < 0) return;
  m_states[i].state = state;
  m_states[i].item->setIcon(0, QIcon(state == STATE_ONLINE ? QStringLiteral(":/images/dvr_green.png")
                                                           : QStringLiteral(":/images/dvr_gray.png")));
  UpdateItemToolTip(m_states[i]);
  UpdateStatus();
}

void Client::show_contextmenu(const QPoint& point) {
  QTreeWidgetItem* item = m_tree->itemAt(point);
  if (!item || item->data(0, kCameraRole).toInt() != 0 || !item->data(0, kCameraRole).isValid()) return;
  for (const DevStateInfo_s& s : m_states) {
    if (s.item == item) {
      m_currentDevId = s.szDevId;
      emit sendShowMenu(QCursor::pos());
      return;
    }
  }
}

void Client::recvShowMenu(QPoint position) {
  m_menu->clear();
  m_menu->addAction(m_connectAction);
  m_menu->addAction(m_connectAllAction);
  m_menu->addSeparator();
  m_menu->addAction(m_deleteAction);
  m_menu->addSeparator();
  m_menu->addAction(m_settingsAction);
  m_menu->popup(position);
}

// A P2P camera without a password gets one from the user first; the typed
// password is stored at once. False when the user gave none.
bool Client::EnsurePassword(DvrListInfo_s* device, const char* where) {
  if (device->devInfo.byType == DEVICE_TYPE_ONVIF || device->devInfo.szPasswd[0] != '\0') return true;
  const QByteArray id = FieldText(device->devInfo.szDevId);
  Log(LOG_WARNING, "%s(%d):At first, password is null!!!", where, __LINE__);
  CMessageBox().showMessage(tr("PC Client"), tr("Pls provide the camera password before visiting it"), false);
  QPasswd prompt(this);
  prompt.SetDeviceInfo(id.constData(), FieldText(device->devInfo.szName).constData());
  prompt.exec();
  const QByteArray password = ToGbk(prompt.GetPassword());
  if (password.isEmpty()) {
    Log(LOG_WARNING, "%s(%d):Device(%s) password is null!!!", where, __LINE__, id.constData());
    return false;
  }
  SetFieldText(device->devInfo.szPasswd, password);
  emit sendDevProperty(device->devInfo);  // stores the password
  return true;
}

OnvifStreamInfo_s Client::OnvifRequest(const DvrListInfo_s& device) {
  OnvifStreamInfo_s info;
  std::memset(&info, 0, sizeof(info));
  std::memcpy(info.szDevId, device.devInfo.szDevId, sizeof(info.szDevId));
  std::memcpy(info.szCfgText2, device.devConfig.szCfgText3, sizeof(info.szCfgText2));
  std::memcpy(info.szCfgText1, device.devConfig.szCfgText1, sizeof(info.szCfgText1));
  info.nPort = 554;
  info.nChannel = 0;
  std::memcpy(info.szAddr, device.devInfo.szAddr, sizeof(info.szAddr));
  info.szDevId[sizeof(info.szDevId) - 1] = '\0';
  info.szCfgText1[sizeof(info.szCfgText1) - 1] = '\0';
  info.szCfgText2[sizeof(info.szCfgText2) - 1] = '\0';
  info.szAddr[sizeof(info.szAddr) - 1] = '\0';
  return info;
}

int Client::StartPreview(const DvrListInfo_s& device) {
  if (device.devInfo.byType != DEVICE_TYPE_ONVIF) return m_realvideo->StartStream(device.devInfo, true);
  return m_realvideo->StartStream(device.devInfo, OnvifRequest(device), true);
}

void Client::ConnectDevice(const QByteArray& devId) {
  Log(LOG_INFO, "[CLIENT]Request connect devices %s!!!", devId.constData());
  DvrListInfo_s device;
  if (!m_devices.Find(devId, &device)) {
    Log(LOG_WARNING, "%s(%d):Can't find device!!!", "Client::ConnectDevice", __LINE__);
    return;
  }
  if (!EnsurePassword(&device, "Client::ConnectDevice")) return;
  StartPreview(device);
  Log(LOG_INFO, "[CLIENT]Connect devices %s finish!!!", devId.constData());
}

void Client::doubleClickedEvent(QTreeWidgetItem* item) {
  Log(LOG_INFO, "[CLIENT]Double clicked to start preview!!!");
  const DevStateInfo_s* entry = nullptr;
  for (const DevStateInfo_s& s : m_states)
    if (s.item == item) entry = &s;
  if (!entry) {
    Log(LOG_WARNING, "%s(%d):Can't find item!!!", "Client::doubleClickedEvent", __LINE__);
    return;
  }
  const QByteArray id = entry->szDevId;
  if (entry->state == STATE_ONLINE) {
    OpenLive(id);
  } else if (!ProbeAnswered(id)) {
    // Not offline: the P2P client is still starting, discovery has not
    // ended its first round, or the camera's first check (a connect) still
    // runs. Its live view starts once it is handed in online.
    Log(LOG_WARNING, "%s(%d):Device(%s) is being checked, preview once it is online!!!", "Client::doubleClickedEvent",
        __LINE__, id.constData());
    m_openWhenOnline.insert(id);
    const QString name = entry->name;  // the box's event loop may change m_states
    CMessageBox().showMessage(
        tr("Preview"),
        tr("Camera %1 is coming up: its connection is still being checked. Its live view starts as soon as it is "
           "online.")
            .arg(name),
        false);
  } else {
    Log(LOG_WARNING, "%s(%d):Device(%s) is offline!!!", "Client::doubleClickedEvent", __LINE__, id.constData());
    TellOffline(*entry);
  }
  Log(LOG_INFO, "[CLIENT]Double clicked to start preview finished!!!");
}

void Client::TellOffline(const DevStateInfo_s& entry) {
  const QString reason = ProbeFailureText(entry.failure);
  QString text = tr("Camera %1 is offline. It can be watched once it is online again.").arg(entry.name);
  if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
  CMessageBox().showMessage(tr("Preview"), text, false);
}

void Client::OpenLive(const QByteArray& id) {
  DvrListInfo_s device;
  if (!m_devices.Find(id, &device)) {
    Log(LOG_WARNING, "%s(%d):Can't find device!!!", "Client::doubleClickedEvent", __LINE__);
    return;
  }
  Log(LOG_INFO, "[CLIENT]Finded device(%s), type(%d)!!!", id.constData(), int(device.devInfo.byType));
  if (!EnsurePassword(&device, "Client::doubleClickedEvent")) return;
  const int rc = StartPreview(device);
  if (rc != 0) {
    Log(LOG_ERROR, "%s(%d):Preview device(%s) failed, ret(%d)!!!", "Client::doubleClickedEvent", __LINE__, id.constData(), rc);
    CMessageBox().showMessage(tr("PC Client"),
                              tr("Preview (%1) failed !").arg(FromGbk(FieldText(device.devInfo.szName))), false);
  } else {
    Log(LOG_INFO, "%s(%d):Preview device(%s) success!!!", "Client::doubleClickedEvent", __LINE__, id.constData());
  }
  m_devices.Modify(id, [rc](DvrListInfo_s& d) { d.devInfo.bPreview = rc == 0 ? 1 : 0; });
}

void Client::connectAction() {
  const int i = StateIndex(m_currentDevId);
  if (i >= 0 && m_states[i].state == STATE_ONLINE) ConnectDevice(m_currentDevId);
}

void Client::connectAllAction() {
  if (m_connectingAll) return;  // a prompt's event loop must not start a second walk
  m_connectingAll = true;
  Log(LOG_INFO, "[CLIENT]Request connect all devices!!!");
  QList<QByteArray> ids;
  for (const DevStateInfo_s& s : m_states) ids << s.szDevId;
  for (const QByteArray& id : ids) {
    const int i = StateIndex(id);  // still there?
    if (i >= 0 && m_states[i].state == STATE_ONLINE) ConnectDevice(id);
  }
  Log(LOG_INFO, "[CLIENT]Connect all devices finish!!!");
  m_connectingAll = false;
}

void Client::deleteDevAction() { emit sendDevStateRequest(QString::fromLatin1(m_currentDevId)); }

void Client::recvDevStateReslut(bool inUse) {
  if (!inUse) {
    emit sendDelDevInfo(QString::fromLatin1(m_currentDevId));
    return;
  }
  CMessageBox().showMessage(tr("Device Management"),
                            tr("The current device is under previewing or recording playing back. Pls stop that "
                               "before removing it."),
                            false);
}

void Client::recvDelDevInfo(QString devId) {
  const QByteArray id = devId.toLatin1();
  Log(LOG_INFO, "[CLIENT]Request delete device(%s)!!!", id.constData());
  const int i = StateIndex(id);
  if (i >= 0) {
    Log(LOG_INFO, "[CLIENT]Finded item and remove!!!");
    delete m_states[i].item;
    m_states.removeAt(i);
  }
  if (m_devices.Remove(id)) Log(LOG_INFO, "[CLIENT]Finded device(%s) and erase!!!", id.constData());
  {
    std::lock_guard<std::mutex> lock(m_probeStateMutex);
    m_probeStates.remove(id);
    m_probeFailures.remove(id);
  }
  m_openWhenOnline.remove(id);
  SaveDeviceList(true);  // stored at once: a deletion survives a crash
  Log(LOG_INFO, "[CLIENT]Delete device(%s) finished!!!", id.constData());
  UpdateStatus();
}

void Client::propertyAction() {
  const int i = StateIndex(m_currentDevId);
  if (i < 0) return;
  if (m_states[i].state == STATE_OFFLINE) {
    CMessageBox().showMessage(tr("Setup Device"), tr("Device is offline !"), false);
    return;
  }
  emit sendShowProperty(QString::fromLatin1(m_currentDevId));
}

void Client::recvShowProperty(QString devId) {
  m_property->SetDevId(devId);
  m_property->exec();
}

// Cameras an add dialog added or changed: known ones take the new address
// and configuration (a moved camera) or kind, password and identifier; new
// ones join the list and the tree. All of them are online (they were just
// reached), and the list is stored at once.
void Client::recvDevListSlot(QList<DvrListInfo_s> devices) {
  QList<QByteArray> opened;  // cameras the user asked to watch while they were coming up
  for (const DvrListInfo_s& incoming : devices) {
    DvrListInfo_s d = incoming;
    TerminateTexts(&d.devInfo);
    const QByteArray id = FieldText(d.devInfo.szDevId);
    bool pass = true;
    if (StateIndex(id) >= 0) {
      const bool listed = m_devices.Modify(id, [&d, &pass](DvrListInfo_s& entry) {
        DeviceInfo_s& e = entry.devInfo;
        if (std::memcmp(e.szIp, d.devInfo.szIp, sizeof(e.szIp)) != 0) {
          std::memcpy(e.szIp, d.devInfo.szIp, sizeof(e.szIp));
          std::memcpy(e.szAddr, d.devInfo.szAddr, sizeof(e.szAddr));
          entry.devConfig = d.devConfig;
        } else if (e.byType != d.devInfo.byType || std::memcmp(e.szPasswd, d.devInfo.szPasswd, sizeof(e.szPasswd)) ||
                   std::memcmp(e.szLicense, d.devInfo.szLicense, sizeof(e.szLicense))) {
          e.byType = d.devInfo.byType;
          std::memcpy(e.szPasswd, d.devInfo.szPasswd, sizeof(e.szPasswd));
          std::memcpy(e.szLicense, d.devInfo.szLicense, sizeof(e.szLicense));
        } else {
          pass = false;
        }
      });
      if (!listed) pass = true;
    } else {
      const CDeviceList::AddResult added = m_devices.Add(d);
      if (added == CDeviceList::kAdded) {
        AddTreeItem(d);
      } else {
        Log(LOG_ERROR, "%s(%d):Device(%s) can't be listed, ret(%d)!!!", "Client::recvDevListSlot", __LINE__,
            id.constData(), int(added));
        continue;
      }
    }
    // What the tree shows (and the operation log said last), not the probe's
    // own state: a probe result still on its way to this thread has not been
    // logged yet, and it is dropped below once the hand-in overrides it.
    const int shown = StateIndex(id);
    const bool wasOnline = shown >= 0 && m_states[shown].state == STATE_ONLINE;
    {
      std::lock_guard<std::mutex> lock(m_probeStateMutex);
      m_probeStates.insert(id, STATE_ONLINE);  // handed in online
      m_probeFailures.remove(id);
    }
    ApplyProbeFailure(id, 0);
    SetDeviceState(id, STATE_ONLINE);
    // A camera just added (or handed in again after it was offline) comes
    // online now: the operation log says so, as it does for the probe's.
    if (!wasOnline) LogStateChange(id, STATE_ONLINE);
    if (pass) {
      m_realvideo->setDevInfo(d);
      m_videosearch->setDevInfo(d);
      m_alarmSearch->setDevInfo(d);
    }
    if (m_openWhenOnline.remove(id)) opened << id;
  }
  SaveDeviceList(true);
  m_property->SetDevList(m_devices.Snapshot());
  m_root->setExpanded(true);
  UpdateStatus();
  for (const QByteArray& id : opened) OpenLive(id);
}

void Client::recvDevProperty(DeviceInfo_s device) {
  const QByteArray id = FieldText(device.szDevId);
  const int i = StateIndex(id);
  if (i >= 0 && m_states[i].name != FromGbk(FieldText(device.szName))) {
    m_states[i].name = FromGbk(FieldText(device.szName));
    m_states[i].item->setText(0, m_states[i].name);
  }
  DvrListInfo_s entry;
  const bool found = m_devices.Modify(id, [&device, &entry](DvrListInfo_s& d) {
    std::memcpy(d.devInfo.szName, device.szName, sizeof(device.szName));
    std::memcpy(d.devInfo.szPasswd, device.szPasswd, sizeof(device.szPasswd));
    d.devInfo.nStream = device.nStream;
    entry = d;
  });
  if (!found) return;
  m_realvideo->setDevInfo(entry);
  m_videosearch->setDevInfo(entry);
  m_alarmSearch->setDevInfo(entry);
  m_addDevice->UpdateDevInfo(entry);
  m_property->UpdateDevInfo(entry);
  SaveDeviceList(true);
}
