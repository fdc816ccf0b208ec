// The whole relay road over loopback: GStreamer's RTSP test server as the
// camera's stream and the ONVIF test device program as its device and media
// services, announcing itself to discovery, each in its own process; in this
// one the relay server with the real discovery, ONVIF and RTSP libraries,
// and two relay clients. The stream server restarts under way, as a camera
// does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RelayClient.h"
#include "RelayServer.h"
#include "RtspTestServer.h"
#include "h264dec.h"
#include "relay_test_util.h"
#include "scoutel.h"

namespace {

using namespace relay_test;
using velko::h264dec::Decoder;

// What one relay client saw: its device lists, and its video decoded as it
// came (from the first parameter set on, as a player starts).
struct Host {
  std::mutex mu;
  std::map<std::string, tag_DevListInfo_s> devices;  // latest record per endpoint
  int lists = 0;
  std::unique_ptr<Decoder> decoder = Decoder::Create(velko::h264dec::Config());
  bool started = false;
  int pictures = 0;
  int errors = 0;
  int width = 0, height = 0;
  int audio = 0;
  std::string keys;  // every other key seen

  static int STDCALL OnFrame(const tag_StreamRespInfo_S* f, int, const void*, void* user) {
    auto* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mu);
    if (std::string(f->key) != "cam-main") h->keys += f->key;
    if (f->media == 1) {
      ++h->audio;
      return 0;
    }
    if (!h->started && f->nalType != 7) return 0;
    h->started = true;
    velko::h264dec::Picture p;
    int rc = h->decoder->DecodeStream(reinterpret_cast<const uint8_t*>(f + 1), f->len, 0, &p);
    if (rc == velko::h264dec::kOk) {
      ++h->pictures;
      h->width = p.width;
      h->height = p.height;
    } else if (rc == velko::h264dec::kError) {
      ++h->errors;
    }
    return 0;
  }
  static int STDCALL OnList(int count, const tag_DevListInfo_s* records, void* user) {
    auto* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mu);
    ++h->lists;
    for (int i = 0; i < count; ++i) h->devices[records[i].szEndpoint] = records[i];
    return 0;
  }
  int Online(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = devices.find(endpoint);
    return it == devices.end() ? -1 : it->second.online;
  }
  int Pictures() {
    std::lock_guard<std::mutex> lock(mu);
    return pictures;
  }
};

// The ONVIF test device program, stopped by its process id.
class TestDevice {
 public:
  bool Start(const std::string& stream_uri) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(ONVIF_TEST_DEVICE_PATH, ONVIF_TEST_DEVICE_PATH, "--bind", "127.0.0.1", "--port", "0", "--stream-uri",
            stream_uri.c_str(), "--discovery-port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = "";
    bool ok = f != nullptr && std::fgets(line, sizeof line, f) != nullptr;
    if (f != nullptr) std::fclose(f);
    char url[256] = "";
    int port = 0;
    ok = ok && std::sscanf(line, "ONVIF_TEST_DEVICE port=%*d url=%255s discovery=%d", url, &port) == 2;
    url_ = url;
    discovery_port_ = port;
    return ok;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~TestDevice() { Stop(); }
  const std::string& url() const { return url_; }
  int discovery_port() const { return discovery_port_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
  int discovery_port_ = 0;
};

TEST(RelayEndToEnd, DeviceListAndOneCameraStreamSharedByTwoClients) {
  RtspTestServer rtsp;
  RtspTestServer::Options ro;
  ro.width = 320;
  ro.height = 240;
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();

  TestDevice device;
  ASSERT_TRUE(device.Start(rtsp.url()));
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(("127.0.0.1:" + std::to_string(device.discovery_port())).c_str()), 0);
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeWindow(200), 0);

  relay::ServerOptions so;
  so.bind_ip = "127.0.0.1";
  so.port = 0;
  so.probe_interval = std::chrono::milliseconds(300);
  so.reopen_pause = std::chrono::milliseconds(500);
  auto server = std::make_unique<relay::CServer>(so);
  ASSERT_EQ(server->Start(), 0);

  Host one, two;
  relay::CClient first, second;
  first.SetStreamCallBack(&Host::OnFrame, &one);
  first.SetDevlistCallBack(&Host::OnList, &one);
  second.SetStreamCallBack(&Host::OnFrame, &two);
  ASSERT_EQ(first.Init("127.0.0.1", server->port()), 0);
  ASSERT_EQ(second.Init("127.0.0.1", server->port()), 0);

  // The device list: the camera that discovery found, online.
  EXPECT_EQ(first.DevlistRequest(20000), 0);
  std::string endpoint;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(one.mu);
    for (const auto& d : one.devices) {
      if (d.second.online == 1 && d.second.szAddr == device.url()) endpoint = d.first;
    }
    return !endpoint.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(one.mu);
    EXPECT_STREQ(one.devices[endpoint].szIp, "127.0.0.1");
    EXPECT_EQ(endpoint.rfind("urn:uuid:", 0), 0u);
  }

  // One camera stream for both clients.
  tag_StreamReqInfo_S r = Request(1, "cam-main", "127.0.0.1", device.url(), 0, 1);
  tag_StreamSigRespInfo_S reply{};
  ASSERT_EQ(first.StreamRequest(&r, 30000, &reply), 0);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.width, 1280) << "from the camera's first profile";
  EXPECT_EQ(reply.height, 720);
  EXPECT_EQ(reply.frameRate, 25);
  tag_StreamSigRespInfo_S reply2{};
  ASSERT_EQ(second.StreamRequest(&r, 30000, &reply2), 0);
  ASSERT_EQ(reply2.result, 0);
  EXPECT_EQ(reply2.width, 1280);
  ASSERT_TRUE(WaitFor([&] { return server->GetStats().subscriptions == 2; }));
  EXPECT_EQ(server->GetStats().open_streams, 1u);

  ASSERT_TRUE(WaitFor([&] { return one.Pictures() >= 30 && two.Pictures() >= 30; }))
      << one.Pictures() << " and " << two.Pictures() << " pictures";
  for (Host* h : {&one, &two}) {
    std::lock_guard<std::mutex> lock(h->mu);
    EXPECT_EQ(h->errors, 0);
    EXPECT_EQ(h->width, 320);
    EXPECT_EQ(h->height, 240);
    EXPECT_GT(h->audio, 0);
    EXPECT_EQ(h->keys, "");
  }

  // The camera's stream server restarts (killed, up again on its port): the
  // relay notices the silence, opens the stream again, and both clients
  // get pictures again without asking.
  const int before_one = one.Pictures(), before_two = two.Pictures();
  const int port = rtsp.port();
  rtsp.Kill();
  ro.extraArgs = {"--port", std::to_string(port)};
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();
  ASSERT_TRUE(WaitFor([&] { return server->GetStats().reopens >= 1; }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitFor([&] { return one.Pictures() >= before_one + 30 && two.Pictures() >= before_two + 30; },
                      std::chrono::seconds(60)))
      << one.Pictures() - before_one << " and " << two.Pictures() - before_two << " pictures after the restart";
  EXPECT_EQ(server->GetStats().subscriptions, 2u);

  // The camera goes away: the list tells of it.
  device.Stop();
  ASSERT_TRUE(WaitFor([&] { return one.Online(endpoint) == 0; }));

  // Everything ends at once, every thread joined.
  auto ended = std::async(std::launch::async, [&] {
    second.UnInit();
    first.UnInit();
    return server->Stop();
  });
  ASSERT_EQ(ended.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(ended.get(), 0);
  ONVIF_DISCOVERY_SDK_SetProbeTarget(nullptr);
}

// A camera whose device service answers but whose RTSP server never runs
// (it takes each connection and closes it at once), asked for by a relay
// client every 100 ms for 10 s: the relay dials its stream at most 5 times
// (its pause doubles from 2 s), and every request is answered in good time.
TEST(RelayEndToEnd, ACameraThatNeverRunsIsNotDialledWithoutPause) {
  // The camera's RTSP port: every connection is taken, counted and closed.
  int rtsp_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(rtsp_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(rtsp_fd, 64), 0);
  socklen_t len = sizeof a;
  getsockname(rtsp_fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::atomic<int> dials{0};
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    while (!stop) {
      pollfd p{rtsp_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(rtsp_fd, nullptr, nullptr);
      if (fd < 0) continue;
      ++dials;
      close(fd);
    }
  });
  TestDevice device;
  ASSERT_TRUE(device.Start("rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live"));
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(("127.0.0.1:" + std::to_string(device.discovery_port())).c_str()), 0);
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeWindow(200), 0);
  relay::ServerOptions so;
  so.bind_ip = "127.0.0.1";
  so.port = 0;
  so.probe_interval = std::chrono::milliseconds(300);
  auto server = std::make_unique<relay::CServer>(so);
  ASSERT_EQ(server->Start(), 0);
  Host host;
  relay::CClient client;
  client.SetDevlistCallBack(&Host::OnList, &host);
  ASSERT_EQ(client.Init("127.0.0.1", server->port()), 0);
  EXPECT_EQ(client.DevlistRequest(20000), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(host.mu);
    for (const auto& d : host.devices) {
      if (d.second.online == 1 && d.second.szAddr == device.url()) return true;
    }
    return false;
  }));

  const tag_StreamReqInfo_S r = Request(1, "never", "127.0.0.1", device.url(), 0, 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int requests = 0, failed = 0;
  while (std::chrono::steady_clock::now() < end) {
    tag_StreamSigRespInfo_S reply{};
    ASSERT_EQ(client.StreamRequest(&r, 30000, &reply), 0) << "answered";
    ++requests;
    failed += reply.result != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(failed, requests);
  EXPECT_GE(dials, 1);
  EXPECT_LE(dials, 5) << requests << " requests";
  EXPECT_GE(server->GetStats().down_answers, static_cast<uint64_t>(requests / 2));

  client.UnInit();
  EXPECT_EQ(server->Stop(), 0);
  ONVIF_DISCOVERY_SDK_SetProbeTarget(nullptr);
  stop = true;
  camera.join();
  close(rtsp_fd);
}

// One camera (one address) with three device services: one hands out the
// stream address its RTSP server has, one a path that server does not have
// (404), one a path its RTSP server wants a login for (401). A client asks
// for the refused channels every 250 ms, each answered once with the
// camera's own refusal; beside it a viewer opens the good channel, sees its
// pictures and leaves, again and again, and is served every time: a channel
// the camera refuses pauses the camera for nobody.
TEST(RelayEndToEnd, AChannelTheCameraRefusesIsThatRequestsAnswerAndPausesNobody) {
  const char* env = std::getenv("VELKO_RELAY_VIEWER_ROUNDS");
  const int rounds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 8;
  RtspTestServer rtsp;
  RtspTestServer::Options ro;
  ro.audio = false;
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();
  AnsweringServer login(LoginRequiredAnswer());
  TestDevice good, missing, locked;
  ASSERT_TRUE(good.Start(rtsp.url()));
  ASSERT_TRUE(missing.Start("rtsp://127.0.0.1:" + std::to_string(rtsp.port()) + "/live/9-9"));
  ASSERT_TRUE(locked.Start("rtsp://127.0.0.1:" + std::to_string(login.port()) + "/live/1-1"));

  FakeDiscovery discovery;
  relay::ServerOptions so;
  so.bind_ip = "127.0.0.1";
  so.port = 0;
  so.discovery = discovery.Ops();
  so.probe_interval = std::chrono::hours(1);
  auto server = std::make_unique<relay::CServer>(so);
  ASSERT_EQ(server->Start(), 0);
  ASSERT_TRUE(discovery.WaitRegistered());
  discovery.Round({Camera("urn:uuid:good", "127.0.0.1", good.url()),
                   Camera("urn:uuid:missing", "127.0.0.1", missing.url()),
                   Camera("urn:uuid:locked", "127.0.0.1", locked.url())});

  struct Seen {
    std::mutex mu;
    int frames = 0;
  } seen;
  relay::CClient viewer, asker;
  viewer.SetStreamCallBack(
      [](const tag_StreamRespInfo_S*, int, const void*, void* user) -> int {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(s->mu);
        ++s->frames;
        return 0;
      },
      &seen);
  ASSERT_EQ(viewer.Init("127.0.0.1", server->port()), 0);
  ASSERT_EQ(asker.Init("127.0.0.1", server->port()), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> asked{0}, own_code{0};
  std::thread asking([&] {
    const tag_StreamReqInfo_S refused[] = {Request(1, "missing", "127.0.0.1", missing.url(), 1, 1),
                                           Request(1, "locked", "127.0.0.1", locked.url(), 2, 1)};
    const int expected[] = {RTSP_ERR_REFUSED(404), RTSP_ERR_REFUSED(401)};
    for (int n = 0; !stop; ++n) {
      tag_StreamSigRespInfo_S reply{};
      const int rc = asker.StreamRequest(&refused[n % 2], 30000, &reply);
      ++asked;
      if (rc == 0 && reply.result == expected[n % 2]) {
        ++own_code;
      } else {
        ADD_FAILURE() << "request " << n << ": " << rc << ", result " << reply.result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  const tag_StreamReqInfo_S view = Request(1, "view", "127.0.0.1", good.url(), 0, 1);
  tag_StreamReqInfo_S leave = view;
  leave.cmd = 0;
  int served = 0;
  for (int i = 0; i < rounds; ++i) {
    tag_StreamSigRespInfo_S reply{};
    if (viewer.StreamRequest(&view, 30000, &reply) != 0 || reply.result != 0) {
      ADD_FAILURE() << "round " << i << ": result " << reply.result;
      continue;
    }
    int before;
    {
      std::lock_guard<std::mutex> lock(seen.mu);
      before = seen.frames;
    }
    const bool pictures = WaitFor([&] {
      std::lock_guard<std::mutex> lock(seen.mu);
      return seen.frames > before + 5;
    });
    EXPECT_TRUE(pictures) << "round " << i;
    served += pictures;
    tag_StreamSigRespInfo_S left{};
    viewer.StreamRequest(&leave, 30000, &left);
    // The stream closes with its last viewer: the next round dials the camera again.
    ASSERT_TRUE(WaitFor([&] { return server->GetStats().open_streams == 0; }));
  }
  EXPECT_TRUE(WaitFor([&] { return asked.load() >= rounds; })) << "the refused channels asked all along";
  stop = true;
  asking.join();
  RecordProperty("viewer_served", served);
  RecordProperty("viewer_rounds", rounds);
  RecordProperty("refused_requests", asked.load());
  EXPECT_EQ(served, rounds);
  EXPECT_GE(asked.load(), rounds);
  EXPECT_EQ(own_code.load(), asked.load()) << "every refused request answered with the camera's own status";
  asker.UnInit();
  viewer.UnInit();
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
