// The main window's P2P registration, camera message dispatch, discovery
// collection and online probing, with the libraries replaced by fakes.
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <condition_variable>
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QTreeWidgetItem>
#include <QMessageBox>
#include <gtest/gtest.h>

#include "client.h"
#include "messagebox.h"
#include "norvik.h"
#include "passwordcipher.h"
#include "settings.h"

namespace {

class ListStore : public IDeviceStore {
 public:
  std::vector<DeviceInfo_s> records;
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    for (const DeviceInfo_s& d : records)
      if (*count < max) out[(*count)++] = d;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
    records.assign(in, in + count);
    return 0;
  }
};

DeviceInfo_s Camera(const char* id, uint8_t type, const char* peer = "") {
  DeviceInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.szDevId, id);
  SetFieldText(d.szName, id);
  SetFieldText(d.szLicense, peer);
  d.byType = type;
  return d;
}

DiscoveryInfo_s Answer(const char* endpoint, const char* ip, const char* addr) {
  DiscoveryInfo_s r;
  std::memset(&r, 0, sizeof(r));
  std::strncpy(r.szEndpoint, endpoint, sizeof(r.szEndpoint) - 1);
  std::strncpy(r.szText, "dn:NetworkVideoTransmitter", sizeof(r.szText) - 1);
  std::strncpy(r.szIp, ip, sizeof(r.szIp) - 1);
  std::strncpy(r.szAddr, addr, sizeof(r.szAddr) - 1);
  return r;
}

// Fake libraries: which peers have a session, which cameras answer a
// configuration query, and what the registration sees.
struct FakeWorld {
  std::mutex mutex;                   // guards the maps
  std::map<std::string, bool> sessions;
  std::map<std::string, int> configAnswers;  // service address -> result
  std::atomic<int> sessionChecks{0};
  std::atomic<int> inits{0}, registers{0}, uninits{0};
  int initFailures = 0;               // the first n inits fail
  int registerFailures = 0;           // the first n registers fail
  P2pInitParam_S lastParam{};
  std::function<void()> onSessionCheck;  // runs inside the P2P check (may block)
};

// Holds the first camera check of a probe until released, as a camera that
// does not answer would.
class FirstCheckGate {
 public:
  explicit FirstCheckGate(FakeWorld& world) {
    world.onSessionCheck = [this] {
      if (first_.exchange(false)) {
        entered_.set_value();
        released_.wait();
      }
    };
  }
  void WaitEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> entered_, release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> first_{true};
};

class ProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    store.records = {Camera("CAM-A", DEVICE_TYPE_P2P, "peer-A"), Camera("CAM-B", DEVICE_TYPE_P2P, "peer-B"),
                     Camera("ONVIF-1", DEVICE_TYPE_ONVIF)};
    g_p2pHandle = nullptr;
  }
  void TearDown() override { g_p2pHandle = nullptr; }

  ClientServices Services() {
    ClientServices s;
    FakeWorld* w = &world;
    s.eventStartup = [](const char*) { return 0; };
    s.discoveryStartup = [](const char*) { return 0; };
    s.discoverySetCallback = [](void*) { return 0; };
    s.discoveryCleanup = [] { return 0; };
    s.norvikInit = [](const char*) { return 0; };
    s.norvikUnInit = [] { return 0; };
    s.p2pRelease = [] { g_p2pHandle = nullptr; };
    s.deviceStore = &store;
    s.discoveryProbe = [] { return 0; };
    s.p2pInit = [w](const P2pInitParam_S& param, const char*, const char*, P2pClientHandle* handle) {
      w->lastParam = param;
      if (w->inits++ < w->initFailures) return -1;
      *handle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});
      return 0;
    };
    s.p2pSetCallbacks = [](P2pClientHandle, Client*) {};
    s.p2pRegister = [w](P2pClientHandle) { return w->registers++ < w->registerFailures ? -3 : 0; };
    s.p2pUnInit = [w](P2pClientHandle) { ++w->uninits; };
    s.p2pSessionUp = [w](P2pClientHandle, const char* peer) {
      ++w->sessionChecks;
      if (w->onSessionCheck) w->onSessionCheck();
      std::lock_guard<std::mutex> lock(w->mutex);
      return w->sessions[peer];
    };
    s.getDevConfig = [w](const char* addr, DevConfig_s* config) {
      std::lock_guard<std::mutex> lock(w->mutex);
      auto it = w->configAnswers.find(addr);
      if (it == w->configAnswers.end()) return -5;
      if (it->second != 0) return it->second;
      SetFieldText(config->szCfgText1, "profile-1");
      SetFieldText(config->szCfgText3, "Maker");
      return 0;
    };
    s.initRetryPause = std::chrono::milliseconds(0);
    s.registerRetryPause = std::chrono::milliseconds(0);
    s.probePause = std::chrono::hours(1);  // rounds run when a test asks
    return s;
  }
  void SetSession(const char* peer, bool up) {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.sessions[peer] = up;
  }
  // Runs one more probe round and lets the GUI thread apply its changes.
  static void Round(Client& client) {
    const int before = client.ProbeRounds();
    client.ProbeNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.ProbeRounds() > before; }, 20000));
    QCoreApplication::processEvents();
  }
  static STATE_E StateOf(const Client& client, const char* id) {
    for (const DevStateInfo_s& s : client.StateList())
      if (s.szDevId == id) return s.state;
    return STATE_E(-1);
  }
  ListStore store;
  FakeWorld world;
};

TEST_F(ProbeTest, RegistrationRetriesTheInitOnceAndRegistersUntilItSucceeds) {
  VelkoSettings::Instance().SetPlatformAccount(QStringLiteral("demo-account"), QStringLiteral("0123abcd"));
  world.initFailures = 1;
  world.registerFailures = 2;
  Client client("127.0.0.1", nullptr, Services());
  client.startP2PRegister("admin", "", "127.0.0.1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return world.registers.load() == 3; }, 20000));
  EXPECT_EQ(world.inits.load(), 2);
  EXPECT_EQ(world.lastParam.type, 19u);
  EXPECT_STREQ(world.lastParam.account, "demo-account");
  EXPECT_STREQ(world.lastParam.password, "0123abcd");
  EXPECT_NE(g_p2pHandle.load(), nullptr);

  // The platform's notice that the registration expired brings a new one.
  Client::P2pStatusCallBack(1, 0, 0, &client);
  ASSERT_TRUE(QTest::qWaitFor([&] { return world.registers.load() == 4; }, 20000));
  Client::P2pStatusCallBack(2, 0, 0, &client);  // other events change nothing
  client.StopThreads();
  EXPECT_EQ(world.registers.load(), 4);
}

TEST_F(ProbeTest, AnInitThatFailsTwiceLeavesNoHandle) {
  world.initFailures = 2;
  Client client("127.0.0.1", nullptr, Services());
  client.startP2PRegister("admin", "", "127.0.0.1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return world.inits.load() == 2; }, 20000));
  client.StopThreads();
  EXPECT_EQ(world.registers.load(), 0);
  EXPECT_EQ(g_p2pHandle.load(), nullptr);
}

TEST_F(ProbeTest, ClosingWhileRegistrationKeepsFailingEndsTheThread) {
  world.registerFailures = 1 << 30;
  ClientServices services = Services();
  services.registerRetryPause = std::chrono::hours(1);
  Client client("127.0.0.1", nullptr, services);
  client.startP2PRegister("admin", "", "127.0.0.1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return world.registers.load() >= 1; }, 20000));
  client.StopThreads();  // wakes the pause at once
  EXPECT_TRUE(client.ThreadsStopped());
}

// A message from a library thread reaches every receiver on the GUI thread
// with its body intact, after the library's buffer is gone.
TEST_F(ProbeTest, CameraMessagesReachEveryReceiverOnTheGuiThread) {
  Client client("127.0.0.1", nullptr, Services());
  struct Got {
    QThread* thread = nullptr;
    P2pMessage_S message;
    int count = 0;
  };
  Got first, second;
  QObject receiverA, receiverB;
  auto record = [](Got* got) {
    return [got](P2pMessage_S m) {
      got->thread = QThread::currentThread();
      got->message = m;
      ++got->count;
    };
  };
  QObject::connect(&client, &Client::sendP2pMsg, &receiverA, record(&first));
  QObject::connect(&client, &Client::sendP2pMsg, &receiverB, record(&second));
  const std::string peer(40, 'p');
  std::thread library([&] {
    std::vector<uint8_t> request(36, 'r'), answer = {1, 2, 3, 0, 5};
    client.handleP2pMessage(peer.c_str(), 16, request.data(), 36);  // a request: dropped
    client.handleP2pMessage(peer.c_str(), 17, answer.data(), static_cast<uint32_t>(answer.size()));
    answer.assign(answer.size(), 0xEE);  // the library's buffer is reused at once
  });
  library.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.count == 1 && second.count == 1; }, 20000));
  QCoreApplication::processEvents();
  for (const Got* got : {&first, &second}) {
    EXPECT_EQ(got->count, 1);
    EXPECT_EQ(got->thread, QThread::currentThread());
    EXPECT_EQ(got->message.nType, 17);
    EXPECT_EQ(std::string(got->message.szId), peer);  // the whole identifier, not its first 31 characters
    ASSERT_EQ(got->message.nParam2, 5);
    EXPECT_EQ(QByteArray(got->message.nParam1, got->message.nParam2), QByteArray("\x01\x02\x03\x00\x05", 5));
  }
  EXPECT_EQ(first.message.nParam1, second.message.nParam1);  // one shared copy
}

TEST_F(ProbeTest, P2pCamerasGoOnlineAndOfflineOncePerChange) {
  Client client("127.0.0.1", nullptr, Services());
  client.setLoginUser("admin");
  QSignalSpy states(&client, &Client::sendOnLineState);
  QList<QByteArray> entries;
  QObject::connect(&client, &Client::sendLogInfo, [&](LogInfo_s e) { entries << FieldText(e.szText); });
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});

  SetSession("peer-A", true);
  Round(client);
  EXPECT_EQ(StateOf(client, "CAM-A"), STATE_ONLINE);
  EXPECT_EQ(StateOf(client, "CAM-B"), STATE_OFFLINE);
  Round(client);  // unchanged: nothing more
  SetSession("peer-A", false);
  Round(client);
  EXPECT_EQ(StateOf(client, "CAM-A"), STATE_OFFLINE);
  EXPECT_EQ(entries, (QList<QByteArray>{"Device: CAM-A Online", "Device: CAM-A Offline"}));
  ASSERT_EQ(states.size(), 2);
  EXPECT_EQ(states[0][0].value<STATE_E>(), STATE_ONLINE);
  EXPECT_EQ(states[1][0].value<STATE_E>(), STATE_OFFLINE);
  EXPECT_EQ(FieldText(states[1][1].value<DvrListInfo_s>().devInfo.szDevId), QByteArray("CAM-A"));
}

// Opened while its first check still runs (soon after the login), a camera
// is coming up, not offline; its first answer offline, the user who asked to
// watch it is told then, and it is offline from then on.
TEST_F(ProbeTest, ACameraStillBeingCheckedFirstIsComingUp) {
  FirstCheckGate gate(world);
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});
  Client client("127.0.0.1", nullptr, Services());
  client.setLoginUser("admin");
  client.ProbeNow();
  gate.WaitEntered();  // the first check of a camera blocks
  auto opened = [&](const char* id) {
    for (const DevStateInfo_s& s : client.StateList()) {
      if (s.szDevId != id) continue;
      CMessageBox::SetNextAnswer(QMessageBox::Ok);
      client.doubleClickedEvent(s.item);
      const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
      return shown.size() == 1 ? shown[0].text : QStringLiteral("%1 messages").arg(shown.size());
    }
    return QStringLiteral("no camera %1").arg(QLatin1String(id));
  };
  // Whichever camera's check blocks, the other may have ended: each says
  // what is so of it.
  const QString a = opened("CAM-A"), b = opened("CAM-B");
  const QString comingA = QStringLiteral("Camera %1 is coming up").arg(client.StateList()[0].name);
  const QString comingB = QStringLiteral("Camera %1 is coming up").arg(client.StateList()[1].name);
  EXPECT_TRUE(a.startsWith(comingA) || b.startsWith(comingB)) << a.toStdString() << " / " << b.toStdString();
  const int comingUp = int(a.startsWith(comingA)) + int(b.startsWith(comingB));
  for (int i = 0; i < comingUp; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
  gate.Release();
  Round(client);
  QList<CMessageBox::Shown> late;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    late += CMessageBox::TakeShown();
    return late.size() >= comingUp;
  }, 20000));
  for (const CMessageBox::Shown& told : late) EXPECT_TRUE(told.text.contains(QStringLiteral("is offline"))) << told.text.toStdString();
  EXPECT_TRUE(opened("CAM-A").contains(QStringLiteral("is offline"))) << opened("CAM-A").toStdString();
  EXPECT_TRUE(opened("CAM-B").contains(QStringLiteral("is offline")));
  CMessageBox::ResetSeam();
  client.StopThreads();
  g_p2pHandle = nullptr;
}

// While the P2P client is starting (no handle yet) a P2P camera is coming up
// and no check is made; once its start has failed for good, the cameras are
// offline and say why.
TEST_F(ProbeTest, WithoutAP2pClientP2pCamerasComeUpUntilItsStartFails) {
  Client client("127.0.0.1", nullptr, Services());
  SetSession("peer-A", true);
  Round(client);
  EXPECT_EQ(world.sessionChecks.load(), 0);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  client.doubleClickedEvent(client.StateList()[0].item);
  QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("is coming up"))) << shown[0].text.toStdString();

  world.initFailures = 2;
  shown.clear();
  CMessageBox::SetNextAnswer(QMessageBox::Ok);  // for the answer the user waits for
  client.startP2PRegister("admin", "", "127.0.0.1");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shown += CMessageBox::TakeShown();
    return !shown.isEmpty();
  }, 20000));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("is offline"))) << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.contains(Client::ProbeFailureText(Client::kProbeNoP2pClient)));
  EXPECT_EQ(StateOf(client, "CAM-A"), STATE_OFFLINE);
  EXPECT_EQ(world.sessionChecks.load(), 0);
  client.StopThreads();
  CMessageBox::ResetSeam();
}

// An ONVIF camera is online while it answers discovery; coming from offline
// its configuration must be readable. A round nobody answers takes it offline.
TEST_F(ProbeTest, OnvifCamerasFollowTheLastCompleteDiscoveryRound) {
  Client client("127.0.0.1", nullptr, Services());
  {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.configAnswers["http://192.0.2.20/onvif/device_service"] = 0;
  }
  DiscoveryInfo_s seen = Answer("urn:uuid:ONVIF-1", "192.0.2.20", "http://192.0.2.20/onvif/device_service");
  Client::DeviceInfoCallback(&seen, 1, 0, &client);
  Round(client);
  EXPECT_EQ(StateOf(client, "ONVIF-1"), STATE_OFFLINE);  // that round is not complete yet
  Client::DeviceInfoCallback(nullptr, 0, 1, &client);
  Round(client);
  EXPECT_EQ(StateOf(client, "ONVIF-1"), STATE_ONLINE);
  DvrListInfo_s device;
  ASSERT_TRUE(client.DeviceList().Find("ONVIF-1", &device));
  EXPECT_EQ(FieldText(device.devInfo.szIp), QByteArray("192.0.2.20"));
  EXPECT_EQ(FieldText(device.devConfig.szCfgText1), QByteArray("profile-1"));

  Client::DeviceInfoCallback(nullptr, 0, 1, &client);  // a round nobody answered
  Round(client);
  EXPECT_EQ(StateOf(client, "ONVIF-1"), STATE_OFFLINE);
  EXPECT_TRUE(client.DiscoveryResult().isEmpty());
}

TEST_F(ProbeTest, AnOnvifCameraWhoseConfigurationCannotBeReadStaysOffline) {
  Client client("127.0.0.1", nullptr, Services());
  DiscoveryInfo_s seen = Answer("urn:uuid:ONVIF-1", "192.0.2.21", "http://192.0.2.21/onvif/device_service");
  Client::DeviceInfoCallback(&seen, 1, 1, &client);
  Round(client);
  EXPECT_EQ(StateOf(client, "ONVIF-1"), STATE_OFFLINE);
  DvrListInfo_s device;
  ASSERT_TRUE(client.DeviceList().Find("ONVIF-1", &device));
  EXPECT_EQ(FieldText(device.devInfo.szIp), QByteArray("192.0.2.21"));  // new address taken anyway
}

// An offline ONVIF camera says why, in its tool tip in the device tree and
// when the user opens it; online it shows its ID only. Each row is one
// probe round after the one before; German rows with the German texts.
TEST_F(ProbeTest, AnOfflineOnvifCameraSaysWhy) {
  const char* addr = "http://192.0.2.22/onvif/device_service";
  struct Row {
    bool discovered;  // the camera answers the round's discovery
    int config;       // what the check of its configuration returns
    STATE_E state;
    const char* reason;  // the second line of the tool tip (none: the ID only)
    bool german;
  };
  const Row rows[] = {
      {false, 0, STATE_OFFLINE, "The camera did not answer the search on the local network.", false},
      {true, NORVIK_ERR_LOGIN,
       STATE_OFFLINE, "The camera demands a login: allow ONVIF access without a login on the camera.", false},
      {true, NORVIK_ERR_UNREACHABLE, STATE_OFFLINE, "The camera did not answer in time.", false},
      {true, -99, STATE_OFFLINE, "The camera could not be checked (error -99).", false},
      {true, 0, STATE_ONLINE, nullptr, false},
      {false, 0, STATE_OFFLINE, "The camera did not answer the search on the local network.", false},
      {true, 0, STATE_ONLINE, nullptr, true},
      {false, 0, STATE_OFFLINE, "Die Kamera hat auf die Suche im lokalen Netz nicht geantwortet.", true},
      {true, NORVIK_ERR_UNREACHABLE, STATE_OFFLINE, "Die Kamera hat nicht rechtzeitig geantwortet.", true},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath() + QStringLiteral("/language/translate_en2gm.qm")));
  store.records = {Camera("ONVIF-1", DEVICE_TYPE_ONVIF)};
  Client client("127.0.0.1", nullptr, Services());
  int line = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(++line);
    if (row.german) QCoreApplication::installTranslator(&german);
    {
      std::lock_guard<std::mutex> lock(world.mutex);
      world.configAnswers[addr] = row.config;
    }
    DiscoveryInfo_s seen = Answer("urn:uuid:ONVIF-1", "192.0.2.22", addr);
    Client::DeviceInfoCallback(row.discovered ? &seen : nullptr, row.discovered ? 1 : 0, 1, &client);
    Round(client);
    ASSERT_EQ(StateOf(client, "ONVIF-1"), row.state);
    const QString tip = client.StateList()[0].item->toolTip(0);
    const QString want = row.reason ? QStringLiteral("ONVIF-1\n") + QString::fromUtf8(row.reason) : QStringLiteral("ONVIF-1");
    EXPECT_EQ(tip, want);
    if (row.state == STATE_OFFLINE) {
      // Opening the camera tells the same reason.
      CMessageBox::SetNextAnswer(QMessageBox::Ok);
      client.doubleClickedEvent(client.StateList()[0].item);
      const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
      ASSERT_EQ(shown.size(), 1);
      EXPECT_TRUE(shown[0].text.endsWith(QLatin1Char('\n') + QString::fromUtf8(row.reason))) << shown[0].text.toStdString();
      CMessageBox::ResetSeam();
    }
  }
  QCoreApplication::removeTranslator(&german);
  client.StopThreads();
}

TEST_F(ProbeTest, DiscoveryRoundsCollectAtMost300AndPublishWhenTheyEnd) {
  Client client("127.0.0.1", nullptr, Services());
  std::vector<DiscoveryInfo_s> batch;
  for (int i = 0; i < 155; ++i)
    batch.push_back(Answer(("urn:uuid:cam-" + std::to_string(i)).c_str(), "192.0.2.1", "http://x"));
  Client::DeviceInfoCallback(batch.data(), 155, 0, &client);
  Client::DeviceInfoCallback(batch.data(), 155, 0, &client);
  EXPECT_TRUE(client.DiscoveryResult().isEmpty());  // nothing before the round ends
  Client::DeviceInfoCallback(batch.data(), 10, 1, &client);
  EXPECT_EQ(client.DiscoveryResult().size(), 300);
  Client::DeviceInfoCallback(batch.data(), 2, 1, &client);  // the next round replaces it when it ends
  EXPECT_EQ(client.DiscoveryResult().size(), 2);

  struct Case {
    const char* endpoint;
    const char* id;
  };
  for (const Case& c : {Case{"urn:uuid:1234", "1234"}, Case{"urn:abcd", "abcd"}, Case{"plain-text", "plain-text"},
                        Case{"", ""}})
    EXPECT_EQ(Client::DiscoveryDeviceId(c.endpoint), QByteArray(c.id)) << c.endpoint;
}

// A check that blocks (a camera that does not answer) holds no lock of the
// window: the GUI deletes a camera meanwhile, and closing waits only for the
// check in progress.
TEST_F(ProbeTest, ABlockingCheckHoldsNoLockOfTheWindow) {
  FirstCheckGate gate(world);
  Client client("127.0.0.1", nullptr, Services());
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});
  client.ProbeNow();
  gate.WaitEntered();  // the probe is inside CAM-A's connect

  client.recvDelDevInfo(QStringLiteral("CAM-B"));  // returns while the connect blocks
  EXPECT_FALSE(client.DeviceList().Contains("CAM-B"));

  std::thread closer([&] { client.StopThreads(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.ExitRequested(); }, 20000));
  gate.Release();
  closer.join();
  EXPECT_TRUE(client.ThreadsStopped());
  EXPECT_LE(world.sessionChecks.load(), 2);  // CAM-B's check may have run beside CAM-A's; no other
}

// Cameras whose P2P connect blocks until it is cancelled (offline cameras:
// a real connect gives up after 15 s). The probe checks several cameras at
// once, never more than its workers; a blocked camera holds neither the
// others' checks nor the next rounds, and is not checked again while its
// check runs; closing cancels every connect under way and ends at once.
TEST_F(ProbeTest, ChecksRunInParallelBoundedAndClosingCancelsTheirConnects) {
  store.records = {Camera("CAM-A", DEVICE_TYPE_P2P, "peer-A")};
  for (int i = 0; i < 6; ++i) {
    const std::string id = "OFF-" + std::to_string(i);
    store.records.push_back(Camera(id.c_str(), DEVICE_TYPE_P2P, ("peer-off-" + std::to_string(i)).c_str()));
  }
  SetSession("peer-A", true);
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> cancelled;
  std::vector<std::string> connects;
  int running = 0, most = 0;
  ClientServices services = Services();
  services.probeWorkers = 3;
  services.probePause = std::chrono::milliseconds(200);  // a round waits for its checks at most this long
  services.p2pConnect = [&](P2pClientHandle, const char* peer) {
    std::unique_lock<std::mutex> lock(mutex);
    connects.push_back(peer);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return cancelled.count(peer) > 0; });
    --running;
    return -3;
  };
  services.p2pCancelConnect = [&](P2pClientHandle, const char* peer) {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled.insert(peer);
    changed.notify_all();
  };
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});
  Client client("127.0.0.1", nullptr, services);
  // CAM-A is online although three workers are stuck in connects.
  ASSERT_TRUE(QTest::qWaitFor([&] { return StateOf(client, "CAM-A") == STATE_ONLINE; }, 20000));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return running == 3; }));
  }
  const int rounds = client.ProbeRounds();
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.ProbeRounds() >= rounds + 3; }, 20000));  // rounds go on
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(most, 3);
    EXPECT_EQ(connects.size(), 3u);  // no camera checked twice at once; the rest wait for a worker
    EXPECT_EQ(std::set<std::string>(connects.begin(), connects.end()).size(), 3u);
  }
  client.StopThreads();  // returns once the cancelled connects have ended
  EXPECT_TRUE(client.ThreadsStopped());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(cancelled, std::set<std::string>(connects.begin(), connects.end()));
  EXPECT_EQ(connects.size(), 3u);  // the waiting checks were dropped, not started
}

// A connect that reaches the library only after the close has cancelled it
// (between the probe's note of the connect and the library's own record of
// it) misses that cancel, as the real library does. The close cancels again
// until every connect has ended, so it still ends by a cancel, not by the
// connect's own limit.
TEST_F(ProbeTest, ClosingCancelsAConnectThatMissedTheFirstCancel) {
  store.records = {Camera("CAM-A", DEVICE_TYPE_P2P, "peer-A")};
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, armed = false, cancelledArmed = false, endedByCancel = false;
  int missed = 0;
  ClientServices services = Services();
  services.p2pConnect = [&](P2pClientHandle, const char*) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Arms only once a cancel has gone by unseen; the waits' limits stand
    // for a real connect's own limit and only guard against a hang.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return missed > 0; });
    armed = true;
    endedByCancel = changed.wait_for(lock, std::chrono::seconds(20), [&] { return cancelledArmed; });
    return -3;
  };
  services.p2pCancelConnect = [&](P2pClientHandle, const char* peer) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_STREQ(peer, "peer-A");
    if (armed)
      cancelledArmed = true;
    else
      ++missed;
    changed.notify_all();
  };
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(uintptr_t{0x5eed});
  Client client("127.0.0.1", nullptr, services);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  client.StopThreads();
  EXPECT_TRUE(client.ThreadsStopped());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_GE(missed, 1);
  EXPECT_TRUE(endedByCancel);
  EXPECT_EQ(StateOf(client, "CAM-A"), STATE_OFFLINE);
}

}  // namespace
