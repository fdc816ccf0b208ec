// PullPoint subscriptions against the ONVIF test device: alarms as the
// callback receives them, renewal, a subscription the camera lost, and
// unsubscribing the subscription that was made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OnvifTestDevice.h"
#include "alertis.h"

namespace {

using onvif_test::OnvifTestDevice;
using onvif_test::TestEvent;

struct Alarm {
  std::string id, time;
  int32_t type;
  bool operator==(const Alarm& o) const { return id == o.id && time == o.time && type == o.type; }
};

std::ostream& operator<<(std::ostream& os, const Alarm& a) {
  return os << "{" << a.id << ", " << a.time << ", " << a.type << "}";
}

// Collects the alarms the library hands over.
class Alarms {
 public:
  Alarms() { ONVIF_EVENT_SDK_SetAlarmCallback(&Alarms::Callback, this); }
  ~Alarms() { ONVIF_EVENT_SDK_SetAlarmCallback(nullptr, nullptr); }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return list_.size() >= n; });
  }
  std::vector<Alarm> List() {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }

 private:
  static void STDCALL Callback(const EVENT_alarm_info* a, void* user) {
    auto* self = static_cast<Alarms*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->list_.push_back({a->szEventId, a->szTime, a->nAlarmType});
    self->changed_.notify_all();
  }
  std::mutex mutex_;  // guards list_
  std::condition_variable changed_;
  std::vector<Alarm> list_;
};

template <typename Cond>
bool WaitUntil(Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t RequestsOf(OnvifTestDevice& device, const std::string& op, std::vector<std::string>* paths = nullptr) {
  size_t n = 0;
  for (const auto& r : device.Requests()) {
    if (r.op != op) continue;
    ++n;
    if (paths) paths->push_back(r.path);
  }
  return n;
}

// An address where nothing listens: a port bound and never listened on, kept
// for the life of the test program so that no other program can take it.
std::string ClosedAddress() {
  static const uint16_t port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }();
  return "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
}

// Posts a SOAP 1.2 envelope with the body `body` and no header to the
// address; the HTTP answer as it came.
std::string PostBare(const std::string& url, const std::string& body) {
  const size_t hostAt = url.find("//") + 2, portAt = url.find(':', hostAt), pathAt = url.find('/', hostAt);
  const int port = std::stoi(url.substr(portAt + 1, pathAt - portAt - 1));
  const std::string envelope =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"><s:Body>" + body + "</s:Body></s:Envelope>";
  const std::string request = "POST " + url.substr(pathAt) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/soap+xml\r\nContent-Length: " +
                              std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

class AlertisSubscription : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Start());
    ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 60000), ALERTIS_OK);
  }
  void TearDown() override {
    ONVIF_EVENT_SDK_Cleanup();
    ONVIF_EVENT_SDK_SetTiming(1000, 60000);
  }
  OnvifTestDevice device_;
};

TEST_F(AlertisSubscription, CameraEventsBecomeAlarms) {
  Alarms alarms;
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  ASSERT_EQ(device_.Subscriptions().size(), 1u);
  struct Case {
    TestEvent event;
    int32_t type;  // -1: not handed on
  };
  const Case cases[] = {
      {{"tns1:VideoSource/MotionAlarm", "2024-03-10T08:30:15Z", "Changed", {{"State", "true"}}}, 3},
      {{"tns1:RuleEngine/CellMotionDetector/Motion", "T2", "Changed", {{"IsMotion", "false"}}}, 0},
      {{"tns1:Device/Trigger/DigitalInput", "T3", "Changed", {{"LogicalState", "1"}}}, 2},
      {{"tns1:VideoSource/GlobalSceneChange/ImagingService", "T4", "Changed", {{"State", "true"}}}, 1},
      {{"tns1:VideoSource/ImageTooDark/ImagingService", "T5", "Changed", {}}, 1},
      {{"tns1:RuleEngine/TamperDetector/Tamper", "T6", "", {{"IsTamper", "false"}}}, 0},
      // Topics of no alarm, and the initial state of an alarm that is off
      // and was never on.
      {{"tns1:Monitoring/ProcessorUsage", "T7", "Changed", {{"Value", "50"}}}, -1},
      {{"tns1:Device/Trigger/Relay", "T8", "Initialized", {{"LogicalState", "inactive"}}}, -1},
      // The initial state of an alarm that was on (T1) is its end; then its
      // start again.
      {{"tns1:VideoSource/MotionAlarm", "T8", "Initialized", {{"State", "false"}}}, 0},
      {{"tns1:VideoSource/MotionAlarm", "T9", "Initialized", {{"State", "true"}}}, 3},
      // Initially on, as handed on last: no news.
      {{"tns1:VideoSource/MotionAlarm", "T10", "Initialized", {{"State", "true"}}}, -1},
  };
  std::vector<Alarm> want;
  for (const Case& c : cases) {
    device_.PushEvent(c.event);
    if (c.type >= 0) want.push_back({"urn:uuid:CAM1", c.event.utcTime, c.type});
  }
  ASSERT_TRUE(alarms.WaitFor(want.size()));
  // One more event: nothing was handed on between the ones wanted.
  device_.PushEvent({"tns1:Device/Trigger/DigitalInput", "END", "Changed", {{"LogicalState", "false"}}});
  want.push_back({"urn:uuid:CAM1", "END", 0});
  ASSERT_TRUE(alarms.WaitFor(want.size()));
  EXPECT_EQ(alarms.List(), want);
}

// Pull answers as cameras write them: what the SOAP stack always read is
// read, with the alarm it carries. "@" stands for the namespaces, declared
// on the envelope or (as some cameras do) again on every element.
TEST_F(AlertisSubscription, PullAnswersAsCamerasWriteThemBringTheirAlarms) {
  const std::string ns =
      " xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
      " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\"";
  auto message = [](const std::string& topic, const std::string& time) {
    return "<wsnt:NotificationMessage@><wsnt:Topic@ Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
           "ConcreteSet\">" + topic + "</wsnt:Topic><wsnt:Message@><tt:Message@ UtcTime=\"" + time +
           "\" PropertyOperation=\"Changed\"><tt:Source@><tt:SimpleItem@ Name=\"Source\" Value=\"VS\"/></tt:Source>"
           "<tt:Data@><tt:SimpleItem@ Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
           "</wsnt:NotificationMessage>";
  };
  // The envelope holding `messages`; `everywhere` declares the namespaces on
  // every element, else on the envelope alone.
  auto answer = [&](const std::string& messages, bool everywhere) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope" + ns +
                      "><env:Body@><tev:PullMessagesResponse@><tev:CurrentTime@>2026-01-01T00:00:00Z</tev:CurrentTime>"
                      "<tev:TerminationTime@>2026-01-01T00:01:00Z</tev:TerminationTime>" + messages +
                      "</tev:PullMessagesResponse></env:Body></env:Envelope>";
    for (size_t at = xml.find('@'); at != std::string::npos; at = xml.find('@', at))
      xml.replace(at, 1, everywhere ? ns : "");
    return xml;
  };
  const std::string motion = message("tns1:VideoSource/MotionAlarm", "T1");
  std::string many;
  for (int i = 0; i < 80; ++i) many += message("tns1:VideoSource/MotionAlarm", "T1");
  const struct {
    const char* quirk;
    std::string xml;
  } cases[] = {
      {"a CRLF before the declaration", "\r\n" + answer(motion, false)},
      {"a space before the declaration", " " + answer(motion, false)},
      {"a C string's NUL and more after the envelope", answer(motion, false) + std::string("\0\r\n\0\0", 5)},
      {"a control character in the topic", answer(message("tns1:VideoSource/MotionAlarm\x01", "T1"), false)},
      {"80 messages declaring the namespaces on every element", answer(many, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quirk);
    Alarms alarms;
    device_.SetRawAnswer("PullMessages", c.xml);
    ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
    ASSERT_TRUE(alarms.WaitFor(1));
    EXPECT_EQ(alarms.List().front(), (Alarm{"urn:uuid:CAM1", "T1", 3}));
    ASSERT_EQ(ONVIF_EVENT_SDK_Unsubscribe(device_.deviceUrl().c_str()), ALERTIS_OK);
  }
}

TEST_F(AlertisSubscription, RenewsAndMakesALostSubscriptionAgain) {
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 200), ALERTIS_OK);  // renewed every 100 ms
  Alarms alarms;
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "Renew") >= 2; }));
  std::vector<std::string> renewed;
  RequestsOf(device_, "Renew", &renewed);
  EXPECT_EQ(renewed[0], device_.Subscriptions().at(0));  // at the subscription's own address
  // The camera forgets the subscription: it is made again and alarms flow.
  const std::string lost = device_.Subscriptions().at(0);
  ASSERT_TRUE(device_.EndSubscription(lost));
  ASSERT_TRUE(WaitUntil([&] { return device_.Subscriptions().size() == 1; }));
  EXPECT_NE(device_.Subscriptions().at(0), lost);
  device_.PushEvent({"tns1:VideoSource/MotionAlarm", "T1", "Changed", {{"State", "true"}}});
  ASSERT_TRUE(alarms.WaitFor(1));
  EXPECT_EQ(RequestsOf(device_, "CreatePullPointSubscription"), 2u);
}

// Alarms that come faster than one pull a period brings: a pull that
// brings as many messages as it asked for is followed by the next at once,
// not after the pause (here a minute).
TEST_F(AlertisSubscription, AFullPullIsFollowedByTheNextAtOnce) {
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(60000, 120000), ALERTIS_OK);
  Alarms alarms;
  device_.Hold("PullMessages");  // the first pull waits until the camera has them all
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "PullMessages") == 1; }));
  std::vector<Alarm> want;
  for (int i = 0; i < 100; ++i) {
    const std::string time = "E" + std::to_string(i);
    device_.PushEvent({"tns1:VideoSource/MotionAlarm", time, "Changed", {{"State", i % 2 ? "false" : "true"}}});
    want.push_back({"urn:uuid:CAM1", time, i % 2 ? 0 : 3});
  }
  device_.ReleaseHeld();
  ASSERT_TRUE(alarms.WaitFor(want.size())) << alarms.List().size() << " alarms";
  EXPECT_EQ(alarms.List(), want);
}

// A camera whose subscription answer names another host is refused: the
// library's pulls, renewals and unsubscriptions never go to a machine the
// camera picked. Named on its own host, the same camera subscribes.
TEST_F(AlertisSubscription, ASubscriptionNamedOnAnotherHostIsRefused) {
  onvif_test::Quirks quirks;
  for (const char* host : {"192.0.2.7", "localhost", "127.0.0.2"}) {
    quirks.subscriptionHost = host;
    device_.SetQuirks(quirks);
    EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_ERR_SUBSCRIBE)
        << host;
    EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(device_.deviceUrl().c_str()), ALERTIS_ERR_UNKNOWN) << host;
  }
  EXPECT_EQ(RequestsOf(device_, "CreatePullPointSubscription"), 3u);
  quirks.subscriptionHost.clear();
  device_.SetQuirks(quirks);
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "PullMessages") > 0; }));
}

TEST_F(AlertisSubscription, UnsubscribeEndsTheSubscriptionThatWasMade) {
  OnvifTestDevice other;
  ASSERT_TRUE(other.Start());
  const std::string addr = device_.deviceUrl(), otherAddr = other.deviceUrl();
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(addr.c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(otherAddr.c_str(), "urn:uuid:CAM2", 3), ALERTIS_OK);
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(addr.c_str(), "urn:uuid:CAM1", 3), ALERTIS_ERR_STATE);
  const std::string made = device_.Subscriptions().at(0);

  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(addr.c_str()), ALERTIS_OK);
  std::vector<std::string> paths;
  ASSERT_EQ(RequestsOf(device_, "Unsubscribe", &paths), 1u);
  EXPECT_EQ(paths[0], made);
  EXPECT_TRUE(device_.Subscriptions().empty());
  EXPECT_EQ(other.Subscriptions().size(), 1u);  // the other camera's stands
  // Its worker has stopped: no pulls come after the unsubscription.
  const size_t pulls = RequestsOf(device_, "PullMessages");
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(addr.c_str()), ALERTIS_ERR_UNKNOWN);
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe((addr + "x").c_str()), ALERTIS_ERR_UNKNOWN);
  EXPECT_EQ(RequestsOf(device_, "PullMessages"), pulls);

  // A camera that refuses to end it: reported, and ended here anyway.
  other.SetFaults({"Unsubscribe"});
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(otherAddr.c_str()), ALERTIS_ERR_UNSUBSCRIBE);
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(otherAddr.c_str()), ALERTIS_ERR_UNKNOWN);
  // A new subscription at the same address works.
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(addr.c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  // Clean-up ends every subscription.
  EXPECT_EQ(ONVIF_EVENT_SDK_Cleanup(), ALERTIS_OK);
  EXPECT_TRUE(device_.Subscriptions().empty());
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(addr.c_str()), ALERTIS_ERR_UNKNOWN);
}

TEST_F(AlertisSubscription, RefusedSubscriptionsLeaveNothingBehind) {
  device_.SetFaults({"CreatePullPointSubscription"});
  const struct {
    const char* what;
    std::string addr;
    const char* source;
    int result;
  } cases[] = {
      {"camera refuses", device_.deviceUrl(), "urn:uuid:CAM1", ALERTIS_ERR_SUBSCRIBE},
      {"nothing listens", ClosedAddress(), "urn:uuid:CAM1", ALERTIS_ERR_SUBSCRIBE},
      {"not http", "https://127.0.0.1/onvif", "urn:uuid:CAM1", ALERTIS_ERR_PARAM},
      {"empty", "", "urn:uuid:CAM1", ALERTIS_ERR_PARAM},
      {"space in address", "http://127.0.0.1/a b", "urn:uuid:CAM1", ALERTIS_ERR_PARAM},
      {"no source id", device_.deviceUrl(), nullptr, ALERTIS_ERR_PARAM},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(c.addr.c_str(), c.source, 3), c.result) << c.what;
    EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(c.addr.c_str()), c.addr.empty() ? ALERTIS_ERR_PARAM : ALERTIS_ERR_UNKNOWN)
        << c.what;
  }
  const std::string longId = "urn:uuid:" + std::string(60, 'x');
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), longId.c_str(), 3), ALERTIS_ERR_PARAM);
  // Once the camera takes it, the same address subscribes.
  device_.SetFaults({});
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
}

// A camera that hangs: a subscription being made is cancelled at once by
// its unsubscription, and ending a subscription whose pull hangs takes the
// unsubscription's bound, not the calls' time-outs one after another.
TEST_F(AlertisSubscription, EndingAHangingCameraIsBounded) {
  OnvifTestDevice other;
  ASSERT_TRUE(other.Start());
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.Hold("PullMessages");
  device_.Hold("Unsubscribe");
  const size_t pulls = RequestsOf(device_, "PullMessages");
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "PullMessages") > pulls; }));

  other.Hold("CreatePullPointSubscription");
  int made = 0;
  std::thread subscriber([&] { made = ONVIF_EVENT_SDK_Subscribe(other.deviceUrl().c_str(), "urn:uuid:CAM2", 3); });
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(other, "CreatePullPointSubscription") == 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(other.deviceUrl().c_str()), ALERTIS_OK);
  subscriber.join();
  EXPECT_EQ(made, ALERTIS_ERR_SUBSCRIBE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "not cancelled";
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(other.deviceUrl().c_str()), ALERTIS_ERR_UNKNOWN);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(device_.deviceUrl().c_str()), ALERTIS_ERR_UNSUBSCRIBE);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(4000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Closing ends every subscription by the one deadline its closing started,
// however late each end begins: five cameras that never answer their
// unsubscription, the ends begun one after another, are all over by then
// (each given the library's own bound from its start, the last would end
// 1.8 s after it began).
TEST_F(AlertisSubscription, EndsBegunLateKeepTheOneDeadline) {
  constexpr int kCameras = 5;
  std::vector<std::unique_ptr<OnvifTestDevice>> cameras;
  for (int i = 0; i < kCameras; ++i) {
    cameras.push_back(std::make_unique<OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start());
    ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(cameras.back()->deviceUrl().c_str(), ("urn:uuid:C" + std::to_string(i)).c_str(), 3),
              ALERTIS_OK);
    cameras.back()->Hold("Unsubscribe");
  }
  const auto start = std::chrono::steady_clock::now();
  const auto endBy = start + std::chrono::milliseconds(1000);
  std::vector<int> results(kCameras, 0);
  std::vector<std::thread> enders;
  for (int i = 0; i < kCameras; ++i) {
    // Begun 150 ms after the one before it.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(150 * i));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(endBy - std::chrono::steady_clock::now());
    enders.emplace_back([&, i, left] {
      results[i] = ONVIF_EVENT_SDK_UnsubscribeWithin(cameras[i]->deviceUrl().c_str(), static_cast<int32_t>(left.count()));
    });
  }
  for (std::thread& t : enders) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < kCameras; ++i) {
    EXPECT_EQ(results[i], ALERTIS_ERR_UNSUBSCRIBE) << i;
    EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(cameras[i]->deviceUrl().c_str()), ALERTIS_ERR_UNKNOWN) << i;
  }
  // The deadline, and what a busy machine adds; far below the 2.4 s of a
  // bound from each end's own start.
  EXPECT_LT(took, std::chrono::milliseconds(1000 + 800))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (auto& c : cameras) c->ReleaseHeld();
}

// Cameras of other makers: the event service at an address of its own that
// only the capabilities (or only the service list) name, subscriptions
// named by a query on it, and a server that faults every event request
// without WS-Addressing headers. Each subscribes where it must, renews
// (no subscription is made again), hands on its alarms and ends where the
// camera named it.
TEST_F(AlertisSubscription, CamerasOfOtherMakersSubscribeRenewAndHandOnAlarms) {
  using Events = onvif_test::Quirks::Events;
  const struct {
    const char* what;
    Events events;
    bool query, wsa;
    const char* createdAt;  // the path CreatePullPointSubscription goes to
  } cases[] = {
      {"its own event address, named in its capabilities", Events::kOwnAddressInCapabilities, false, false,
       "/onvif/events_service"},
      {"its own event address, named in its service list", Events::kOwnAddressInServices, false, false,
       "/onvif/events_service"},
      {"subscriptions named by a query", Events::kAtDevice, true, false, "/onvif/device_service"},
      {"WS-Addressing headers required", Events::kAtDevice, false, true, "/onvif/device_service"},
      {"all of these", Events::kOwnAddressInCapabilities, true, true, "/onvif/events_service"},
  };
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 200), ALERTIS_OK);  // renewed every 100 ms
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnvifTestDevice camera;
    OnvifTestDevice::Options options;
    options.quirks.events = c.events;
    options.quirks.subscriptionQuery = c.query;
    options.quirks.requireWsa = c.wsa;
    ASSERT_TRUE(camera.Start(options));
    // The camera as it is: a request without the addressing headers, or at
    // the device address when the events have their own, is refused.
    if (c.wsa || c.events != Events::kAtDevice) {
      const std::string bare = PostBare(camera.deviceUrl(), "<tev:CreatePullPointSubscription/>");
      EXPECT_NE(bare.find("HTTP/1.1 200"), 0u) << bare;
      if (c.wsa && c.events == Events::kAtDevice) {
        EXPECT_NE(bare.find("MessageAddressingHeaderRequired"), std::string::npos) << bare;
      }
      EXPECT_TRUE(camera.Subscriptions().empty());
      camera.ClearRequests();
    }
    Alarms alarms;
    ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(camera.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
    ASSERT_EQ(camera.Subscriptions().size(), 1u);
    const std::string made = camera.Subscriptions().at(0);
    EXPECT_EQ(made.find('?') != std::string::npos, c.query) << made;
    std::vector<std::string> paths;
    ASSERT_EQ(RequestsOf(camera, "CreatePullPointSubscription", &paths), 1u);
    EXPECT_EQ(paths[0], c.createdAt);
    // Renewals succeed: the subscription stands, none is made again.
    ASSERT_TRUE(WaitUntil([&] { return RequestsOf(camera, "Renew") >= 3; }));
    camera.PushEvent({"tns1:VideoSource/MotionAlarm", "T1", "Changed", {{"State", "true"}}});
    ASSERT_TRUE(alarms.WaitFor(1));
    EXPECT_EQ(alarms.List().at(0), (Alarm{"urn:uuid:CAM1", "T1", 3}));
    EXPECT_EQ(RequestsOf(camera, "CreatePullPointSubscription"), 1u);
    paths.clear();
    RequestsOf(camera, "Renew", &paths);
    RequestsOf(camera, "PullMessages", &paths);
    for (const std::string& path : paths) EXPECT_EQ(path, made);
    EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(camera.deviceUrl().c_str()), ALERTIS_OK);
    EXPECT_TRUE(camera.Subscriptions().empty());
  }
  // A query does not lift the same-host rule.
  OnvifTestDevice camera;
  OnvifTestDevice::Options options;
  options.quirks.subscriptionQuery = true;
  options.quirks.subscriptionHost = "127.0.0.2";
  ASSERT_TRUE(camera.Start(options));
  EXPECT_EQ(ONVIF_EVENT_SDK_Subscribe(camera.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_ERR_SUBSCRIBE);
  EXPECT_EQ(RequestsOf(camera, "PullMessages"), 0u);
}

// Without the addressing headers such a camera faults every renewal, and
// the subscription is made again and again: a camera whose subscriptions
// are made again (here it drops them, as after a restart) starts each with
// the state of its alarms. An alarm that stays on is handed on once; one
// that ended while no subscription stood is handed on as ended.
TEST_F(AlertisSubscription, AnAlarmStillOnWhenTheSubscriptionIsMadeAgainIsHandedOnOnce) {
  Alarms alarms;
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.PushEvent({"tns1:VideoSource/MotionAlarm", "ON", "Changed", {{"State", "true"}}});
  ASSERT_TRUE(alarms.WaitFor(1));
  for (int i = 0; i < 4; ++i) {
    const size_t made = RequestsOf(device_, "CreatePullPointSubscription");
    device_.DropSubscriptions();
    if (i == 3) device_.PushEvent({"tns1:VideoSource/MotionAlarm", "OFF", "Changed", {{"State", "false"}}});
    ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "CreatePullPointSubscription") > made; }));
    // The new subscription's first pull has brought its initial states.
    const size_t pulls = RequestsOf(device_, "PullMessages");
    ASSERT_TRUE(WaitUntil([&] { return RequestsOf(device_, "PullMessages") > pulls + 1; }));
  }
  ASSERT_TRUE(alarms.WaitFor(2));
  device_.PushEvent({"tns1:Device/Trigger/DigitalInput", "END", "Changed", {{"LogicalState", "true"}}});
  ASSERT_TRUE(alarms.WaitFor(3));
  const std::vector<Alarm> want = {
      {"urn:uuid:CAM1", "ON", 3}, {"urn:uuid:CAM1", "OFF", 0}, {"urn:uuid:CAM1", "END", 2}};
  EXPECT_EQ(alarms.List(), want);
}

// Answers that would cost their parse far more than their size (100,000
// attributes on one element, 100,000 namespace declarations) are refused as
// they come, and ending the subscription while they come is as quick as
// ever; an answer with the attributes and declarations real cameras send is
// taken.
TEST_F(AlertisSubscription, FloodedAnswersAreRefusedAsTheyComeAndEndingStaysQuick) {
  using Trick = onvif_test::Quirks::Trick;
  const struct {
    const char* what;
    int attributes, namespaces;
    bool bare;
    Trick trick;
    bool taken;
  } cases[] = {
      {"100,000 attributes", 100000, 0, false, Trick::kNone, false},
      {"100,000 namespace declarations", 0, 100000, false, Trick::kNone, false},
      {"100,000 attributes behind a comment holding --", 100000, 0, false, Trick::kCommentDashes, false},
      {"100,000 attributes without a value, a comment in a value", 100000, 0, true, Trick::kCommentInValue, false},
      {"100,000 namespace declarations, an instruction in a value", 0, 100000, false, Trick::kPiInValue, false},
      {"100,000 attributes, multipart", 100000, 0, false, Trick::kMultipart, false},
      {"40 attributes and 120 namespace declarations", 40, 120, false, Trick::kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnvifTestDevice camera;
    OnvifTestDevice::Options options;
    options.quirks.attributeFlood = c.attributes;
    options.quirks.namespaceFlood = c.namespaces;
    options.quirks.bareAttributes = c.bare;
    options.quirks.trick = c.trick;
    options.quirks.floodOp = "PullMessages";
    ASSERT_TRUE(camera.Start(options));
    Alarms alarms;
    ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(camera.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
    camera.PushEvent({"tns1:VideoSource/MotionAlarm", "T1", "Changed", {{"State", "true"}}});
    if (c.taken) {
      ASSERT_TRUE(alarms.WaitFor(1));
    } else {
      // Refused pulls: after three the subscription is made again.
      ASSERT_TRUE(WaitUntil([&] { return RequestsOf(camera, "CreatePullPointSubscription") >= 2; }));
      EXPECT_TRUE(alarms.List().empty());
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ONVIF_EVENT_SDK_Cleanup(), ALERTIS_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("[ measured ] clean-up with %s in every pull answer: %lld ms\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

}  // namespace

// A camera whose pulls fail: each subscription made again is made only
// after the old one was ended where the camera named it, so the camera
// never holds more than one of ours.
TEST_F(AlertisSubscription, ASubscriptionMadeAgainEndsTheOldOneFirst) {
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.SetFaults({"PullMessages"});
  size_t most = 0;
  ASSERT_TRUE(WaitUntil([&] {
    most = std::max(most, device_.Subscriptions().size());
    return RequestsOf(device_, "CreatePullPointSubscription") >= 4;
  }));
  EXPECT_EQ(most, 1u);
  // In the order the camera got them: every subscription after the first
  // follows the end of the one before, at its address.
  std::string standing;
  int made = 0;
  for (const auto& r : device_.Requests()) {
    if (r.op == "CreatePullPointSubscription") {
      EXPECT_TRUE(standing.empty()) << "made while " << standing << " stands";
      standing = "?";
      ++made;
    } else if (r.op == "PullMessages" && standing == "?") {
      standing = r.path;
    } else if (r.op == "Unsubscribe") {
      EXPECT_EQ(r.path, standing);
      standing.clear();
    }
  }
  EXPECT_GE(made, 4);
  device_.SetFaults({});
}

// Ending a subscription: the camera's answer decides, also when it comes
// late within the closing budget (here after half of it, so a busy machine
// keeps a second of margin), and an answer that the subscription is unknown
// there (the camera ended it already) is no failure either.
TEST_F(AlertisSubscription, AnUnsubscribeIsJudgedByTheCamerasAnswer) {
  const std::string addr = device_.deviceUrl();
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(addr.c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.SetDelay("Unsubscribe", 1000);
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(addr.c_str()), ALERTIS_OK);
  EXPECT_TRUE(device_.Subscriptions().empty());
  device_.SetDelay("Unsubscribe", 0);

  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(addr.c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.DropSubscriptions();
  EXPECT_EQ(ONVIF_EVENT_SDK_Unsubscribe(addr.c_str()), ALERTIS_OK);
}

// A camera whose pulls fail and that never answers an Unsubscribe: the
// subscription it did not end is asked again later, with a growing pause,
// and no new one is made while two of ours stand there; once one has run
// out, the next is made. The camera never holds more than two of ours.
TEST_F(AlertisSubscription, ACameraThatNeverEndsOneHoldsAtMostTwoOfOurs) {
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 3000), ALERTIS_OK);
  ASSERT_EQ(ONVIF_EVENT_SDK_Subscribe(device_.deviceUrl().c_str(), "urn:uuid:CAM1", 3), ALERTIS_OK);
  device_.SetFaults({"PullMessages"});
  onvif_test::Quirks q = device_.quirks();
  q.silentOp = "Unsubscribe";
  device_.SetQuirks(q);
  // Three made means one ran out while two stood.
  ASSERT_TRUE(WaitUntil([&] { return device_.SubscriptionsMade() >= 3; }));
  EXPECT_LE(device_.MostSubscriptionsOpen(), 2u);
  // Each subscription is asked to end a few times in its life, not once a
  // pull period.
  std::map<std::string, int> asked;
  for (const auto& r : device_.Requests())
    if (r.op == "Unsubscribe") ++asked[r.path];
  for (const auto& a : asked) EXPECT_LE(a.second, 3) << a.first;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ONVIF_EVENT_SDK_Cleanup(), ALERTIS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_LE(device_.MostSubscriptionsOpen(), 2u);
}
