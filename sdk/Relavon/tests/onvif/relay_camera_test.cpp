// The relay server's questions to a camera before it opens a stream, asked
// of the ONVIF test device: device information, the first profile, and a
// unicast stream address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ONVIF_CONFIG_SDK.h"
#include "RTSP_Stream_SDK.h"
#include "RtspTestServer.h"
#include "relay_test_util.h"
#include "OnvifTestDevice.h"
#include "RelayServer.h"
#include "stdsoap2.h"

namespace {

TEST(RelayCamera, AsksForTheFirstProfilesUnicastStreamAndStopsAtTheFirstFailure) {
  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options o;
  o.streamUri = "rtsp://127.0.0.1:8554/live/1-1";
  ASSERT_TRUE(device.Start(o));
  device.Edit([](onvif_test::DeviceState& s) {
    ASSERT_FALSE(s.profiles.empty());
    s.profiles[0].token = "FirstProfile";
    s.profiles[0].videoEncoder->width = 704;
    s.profiles[0].videoEncoder->height = 576;
    s.profiles[0].videoEncoder->frameRateLimit = 12;
  });
  const relay::CameraOps ops = relay::OnvifCameraOps();
  std::atomic<bool> stop{false};

  relay::CameraStream cam;
  ASSERT_EQ(ops.describe(device.deviceUrl(), 1, stop, &cam), 0);
  EXPECT_EQ(cam.width, 704);
  EXPECT_EQ(cam.height, 576);
  EXPECT_EQ(cam.frame_rate, 12);
  EXPECT_EQ(cam.uri, o.streamUri);
  onvif_test::Request uri = device.LastRequest();
  ASSERT_EQ(uri.op, "GetStreamUri");
  EXPECT_NE(uri.body.find("RTP-Unicast"), std::string::npos) << "never multicast, whatever the track:\n" << uri.body;
  EXPECT_NE(uri.body.find("FirstProfile"), std::string::npos) << uri.body;

  // Each step's failure is returned and nothing after it is asked.
  const std::vector<std::string> steps = {"GetDeviceInformation", "GetProfiles", "GetProfile", "GetStreamUri"};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    device.SetFaults({steps[i]});
    device.ClearRequests();
    relay::CameraStream none;
    EXPECT_NE(ops.describe(device.deviceUrl(), 0, stop, &none), 0);
    std::set<std::string> asked;
    for (const onvif_test::Request& r : device.Requests()) asked.insert(r.op);
    for (size_t j = 0; j < steps.size(); ++j) EXPECT_EQ(asked.count(steps[j]), j <= i ? 1u : 0u) << steps[j];
  }

  // Once the server stops, nothing more is asked.
  device.SetFaults({});
  device.ClearRequests();
  stop = true;
  relay::CameraStream none;
  EXPECT_NE(ops.describe(device.deviceUrl(), 0, stop, &none), 0);
  EXPECT_TRUE(device.Requests().empty());
  device.Stop();
}

// A camera that drips its answers byte by byte keeps the relay's camera
// thread (and so Stop) no longer than the budget of the four questions.
TEST(RelayCamera, TheQuestionsEndWithinTheirBudgetWhateverTheCameraDoes) {
  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options o;
  o.quirks.dripMs = 20;  // a few KiB of answers: minutes
  ASSERT_TRUE(device.Start(o));
  const relay::CameraOps ops = relay::OnvifCameraOps(std::chrono::milliseconds(1000));
  std::atomic<bool> stop{false};
  relay::CameraStream cam;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ops.describe(device.deviceUrl(), 0, stop, &cam), ONVIF_ERR_DEADLINE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "a hang guard only";
  device.Stop();
}

// What the real calls give for what a camera does, and whether the server
// takes it as the camera being down (paused for everyone) or as the answer
// to one request: a fault for the channel's stream address is the request's,
// whatever its code; a Receiver fault to the questions every request asks
// alike, no connection and no answer in time say the camera is down.
TEST(RelayCamera, TheResultsSayWhetherTheCameraIsDownOrAnsweredTheRequest) {
  const std::string sender_fault =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code>"
      "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>ter:InvalidArgVal"
      "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">"
      "No such channel</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The same fault in another prefix: the SOAP stack reads its code as a
  // fault of no known kind (SOAP_FAULT), still the camera's answer.
  std::string other_prefix = sender_fault;
  for (size_t at; (at = other_prefix.find("SOAP-ENV")) != std::string::npos;) other_prefix.replace(at, 8, "s");
  struct Row {
    const char* what;
    std::function<void(onvif_test::OnvifTestDevice&)> make;
    int rc;
    relay::CameraStep step;
    bool down;
  };
  const Row rows[] = {
      {"a Sender fault for the channel's stream address",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetStreamUri", sender_fault, 400); }, SOAP_CLI_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Sender fault for the channel in another prefix",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetStreamUri", other_prefix, 400); }, SOAP_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Sender fault to the device information",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetDeviceInformation", sender_fault, 400); },
       SOAP_CLI_FAULT, relay::CameraStep::kDevice, false},
      {"a Receiver fault for the channel's stream address",
       [](onvif_test::OnvifTestDevice& d) { d.SetFaults({"GetStreamUri"}); }, SOAP_SVR_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Receiver fault to the profiles", [](onvif_test::OnvifTestDevice& d) { d.SetFaults({"GetProfiles"}); },
       SOAP_SVR_FAULT, relay::CameraStep::kDevice, true},
      {"HTTP 503 to the device information",
       [](onvif_test::OnvifTestDevice& d) {
         d.SetRawAnswer("GetDeviceInformation", "<html><body>Service Unavailable</body></html>", 503);
       },
       503, relay::CameraStep::kDevice, true},
      {"HTTP 503 for the channel's stream address",
       [](onvif_test::OnvifTestDevice& d) {
         d.SetRawAnswer("GetStreamUri", "<html><body>Service Unavailable</body></html>", 503);
       },
       503, relay::CameraStep::kChannel, false},
      {"no answer in time", [](onvif_test::OnvifTestDevice& d) { d.Hold("GetDeviceInformation"); },
       ONVIF_ERR_DEADLINE, relay::CameraStep::kDevice, true},
      {"no connection", [](onvif_test::OnvifTestDevice& d) { d.Stop(); }, SOAP_TCP_ERROR,
       relay::CameraStep::kDevice, true},
  };
  const relay::CameraOps ops = relay::OnvifCameraOps(std::chrono::milliseconds(1500));
  std::atomic<bool> stop{false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    onvif_test::OnvifTestDevice device;
    ASSERT_TRUE(device.Start());
    const std::string url = device.deviceUrl();
    row.make(device);
    relay::CameraStream cam;
    const int rc = ops.describe(url, 7, stop, &cam);
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(cam.failed_at, row.step);
    EXPECT_EQ(relay::SaysCameraDown(cam.failed_at, rc), row.down);
    device.ReleaseHeld();
    device.Stop();
  }
}

// The same for the stream itself, opened through the RTSP library against
// real servers: a path the camera's RTSP server does not have (404) or one
// it wants a login for (401) is that request's answer with the camera's own
// status; a server that cannot be reached, or that closes without a word,
// is down.
TEST(RelayCamera, TheRtspResultsSayWhetherTheCameraIsDownOrRefusedTheStream) {
  RtspTestServer server;
  RtspTestServer::Options o;
  o.audio = false;
  ASSERT_TRUE(server.Start(o)) << server.error();
  // A camera that wants a login: its own recorded answer to DESCRIBE.
  const std::string login = relay_test::LoginRequiredAnswer();
  ASSERT_FALSE(login.empty());
  const relay::CameraOps ops = relay::OnvifCameraOps();
  ASSERT_EQ(ops.init(), 0);
  struct Row {
    const char* what;
    std::function<std::string()> url;  // the stream address the camera gave
    int rc;
    bool down;
  };
  std::unique_ptr<relay_test::AnsweringServer> wants_login, closes;
  const Row rows[] = {
      {"a path the server does not have",
       [&] { return "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live/9-9"; }, RTSP_ERR_REFUSED(404),
       false},
      {"a path that wants a login",
       [&] {
         wants_login = std::make_unique<relay_test::AnsweringServer>(login);
         return "rtsp://127.0.0.1:" + std::to_string(wants_login->port()) + "/live/1-1";
       },
       RTSP_ERR_REFUSED(401), false},
      {"a server that closes without a word",
       [&] {
         closes = std::make_unique<relay_test::AnsweringServer>("");
         return "rtsp://127.0.0.1:" + std::to_string(closes->port()) + "/live/1-1";
       },
       RTSP_ERR_DESCRIBE, true},
      {"nothing listening", [] { return std::string("rtsp://127.0.0.1:1/live/1-1"); }, RTSP_ERR_CONNECT, true},
      {"the stream the server has", [&] { return server.url(); }, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LiveStreamId id{};
    std::snprintf(id.szDevId, sizeof id.szDevId, "%s", "cam");
    std::snprintf(id.ip, sizeof id.ip, "%s", "127.0.0.1");
    std::snprintf(id.url, sizeof id.url, "%s", row.url().c_str());
    int handle = 0;
    // The library closes a stream for the callback that opened it: the same
    // one both times, or the stream (and its data thread) stays.
    const RtspStreamCallBack ignore = [](int, const LiveStreamId*, const StreamFrameInfo*, int, const uint8_t*, int,
                                         void*) -> int { return 0; };
    const int rc = ops.open(&id, ignore, nullptr, &handle);
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(relay::SaysCameraDown(relay::CameraStep::kRtsp, rc), row.down);
    if (rc == 0) EXPECT_EQ(ops.close(handle, ignore), 0);
  }
  // What the library can say without a stream: a stream without video, or
  // one it cannot set up, is the request's.
  EXPECT_FALSE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_NO_VIDEO));
  EXPECT_FALSE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_NO_TRACK));
  server.Stop();
}

// A camera whose device service takes its time over every call (the ONVIF
// test device, 200 ms a call here; VELKO_RELAY_SLOW_CALL_MS for more), with
// a real RTSP stream: one client sends opens for new streams as fast as the
// server answers them, and a viewer from another address opens its stream,
// reads its answer and leaves, again and again. The viewer is served every
// time, within a few of the camera's own opens: the flooding client holds
// only its share of the camera's queue, counted until its work ends, and
// the camera serves each client in turn.
TEST(RelayCamera, ASlowCameraServesEachClientInTurn) {
  const char* env = std::getenv("VELKO_RELAY_SLOW_CALL_MS");
  const int call_ms = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 200;
  const char* rounds_env = std::getenv("VELKO_RELAY_SLOW_ROUNDS");
  const int rounds = rounds_env != nullptr && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 4;
  RtspTestServer rtsp;
  RtspTestServer::Options ro;
  ro.audio = false;
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();
  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options o;
  o.streamUri = rtsp.url();
  ASSERT_TRUE(device.Start(o));
  for (const char* op : {"GetDeviceInformation", "GetProfiles", "GetProfile", "GetStreamUri"}) {
    device.SetDelay(op, call_ms);
  }
  relay_test::FakeDiscovery discovery;
  relay::ServerOptions so;
  so.bind_ip = "127.0.0.1";
  so.port = 0;
  so.discovery = discovery.Ops();
  so.probe_interval = std::chrono::hours(1);
  so.max_per_address = 64;
  relay::CServer server(so);
  ASSERT_EQ(server.Start(), 0);
  ASSERT_TRUE(discovery.WaitRegistered());
  discovery.Round({relay_test::Camera("urn:uuid:slow", "127.0.0.1", device.deviceUrl())});

  // The flood: requests for new streams, eight at a time on each of four
  // connections, the next eight the moment their answers are in.
  std::atomic<bool> stop{false};
  std::atomic<int> flood_answers{0};
  std::vector<std::thread> flood;
  std::vector<std::unique_ptr<relay_test::RawPeer>> flooders;
  // Every connection first: a thread reads the vector while the next is added otherwise.
  for (int conn = 0; conn < 4; ++conn) {
    flooders.push_back(std::make_unique<relay_test::RawPeer>(server.port(), "127.0.0.2"));
  }
  for (int conn = 0; conn < 4; ++conn) {
    flood.emplace_back([&, conn] {
      relay_test::RawPeer& peer = *flooders[static_cast<size_t>(conn)];
      for (int n = 0; !stop;) {
        for (int k = 0; k < 8; ++k, ++n) {
          const tag_StreamReqInfo_S r = relay_test::Request(
              1, "flood-" + std::to_string(conn) + "-" + std::to_string(n), "127.0.0.1", device.deviceUrl());
          if (!peer.Send(MSG_STREAM_SIG_REQ, &r, sizeof r)) return;
        }
        for (int k = 0; k < 8; ++k) {
          int32_t type = 0;
          std::vector<uint8_t> body;
          if (!peer.Read(&type, &body, std::chrono::seconds(60))) return;
          ++flood_answers;
        }
      }
    });
  }
  // Wait until the flood has the camera's queue busy.
  ASSERT_TRUE(relay_test::WaitFor([&] { return flood_answers.load() >= 2; }, std::chrono::seconds(60)));
  const auto per_open = std::chrono::milliseconds(4 * call_ms);
  std::chrono::milliseconds longest{0};
  int served = 0;
  for (int i = 0; i < rounds; ++i) {
    relay_test::RawPeer viewer(server.port(), "127.0.0.1");
    const tag_StreamReqInfo_S view = relay_test::Request(1, "view", "127.0.0.1", device.deviceUrl());
    const auto t0 = std::chrono::steady_clock::now();
    int32_t type = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(viewer.Send(MSG_STREAM_SIG_REQ, &view, sizeof view));
    ASSERT_TRUE(viewer.Read(&type, &body, std::chrono::seconds(60)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    tag_StreamSigRespInfo_S reply{};
    ASSERT_EQ(body.size(), sizeof reply);
    std::memcpy(&reply, body.data(), sizeof reply);
    EXPECT_EQ(reply.result, 0) << "round " << i;
    served += reply.result == 0;
    longest = std::max(longest, took);
    // It leaves (its connection closes): the next round opens the stream again.
  }
  stop = true;
  for (auto& p : flooders) shutdown(p->fd(), SHUT_RDWR);
  for (std::thread& t : flood) t.join();
  RecordProperty("call_ms", call_ms);
  RecordProperty("viewer_served", served);
  RecordProperty("viewer_rounds", rounds);
  RecordProperty("viewer_longest_ms", static_cast<int>(longest.count()));
  RecordProperty("flood_answers", flood_answers.load());
  EXPECT_EQ(served, rounds);
  // Its own open, and at most the flood's open under way and the one of its
  // turn before it; generous for a loaded machine.
  EXPECT_LT(longest, per_open * 3 + std::chrono::seconds(10));
  EXPECT_EQ(server.Stop(), 0);
  device.Stop();
}

}  // namespace
