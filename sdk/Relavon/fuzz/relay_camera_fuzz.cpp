// Fuzz target: a relay server whose cameras answer late or fail as the
// input says, asked for their streams by one client on a clock the input
// moves.
//
// Checked, whatever the cameras do and whenever the client asks:
//   - every stream request is answered once, in the order of the requests
//     (queries for a stream nobody opened, answered "not open" at once,
//     mark the order: no other request is ever answered so);
//   - a request is answered TRANSMIT_ERR_CAMERA_SLOW only after its own
//     wait: an answer behind it (at the earliest the next request's) has
//     been due for the whole answer wait;
//   - no camera is dialled during its pause: never within the first pause
//     after one of its tries failed saying it is down (no answer), whichever
//     stream or request the dial serves and however long that request
//     waited in the camera's queue; a fault the camera answered for a
//     request (a SOAP Sender fault for its channel, whose code 1 is a
//     result like any other) is that request's answer and pauses nothing.
//
// Input: pairs of bytes (operation, argument), read as the loop below says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RelayProtocol.h"
#include "RelayServer.h"
#include "fuzz_net.h"
#include "fuzz_support.h"

namespace {

constexpr int kCameras = 3;
constexpr auto kAnswerWait = std::chrono::milliseconds(1000);
constexpr auto kFirstPause = std::chrono::milliseconds(2000);
constexpr int kFails = -2;   // no answer in time: the camera is down
constexpr int kRefuses = 1;  // a SOAP Sender fault for the channel: the request's own answer

std::string CameraIp(int i) { return "127.0.0." + std::to_string(20 + i); }
std::string CameraUrl(int i) { return "http://" + CameraIp(i) + ":8080/onvif/device_service"; }

// The clock the server reads, moved by the input.
std::atomic<int64_t> g_now_ms{1000000};
relay::Clock::time_point Now() { return relay::Clock::time_point(std::chrono::milliseconds(g_now_ms.load())); }

// The cameras: each answers its describes as the input last said (at once,
// failing, or held until the input lets them answer), and notes when its
// tries failed and whether one was dialled in its pause.
struct Cameras {
  enum Mode { kAnswer, kFail, kHold, kRefuse };
  enum Outcome { kAnswers, kFails_, kRefuses_ };
  std::mutex mu;
  std::condition_variable cv;
  Mode mode[kCameras] = {kAnswer, kAnswer, kAnswer};
  int released[kCameras] = {0, 0, 0};  // holds let go (each lets every held describe answer)
  Outcome release_outcome[kCameras] = {kAnswers, kAnswers, kAnswers};
  int64_t failed_at[kCameras] = {-1, -1, -1};  // clock (ms) when its latest try failed
  bool stopping = false;
  int handles = 1;

  static int Index(const std::string& url) {
    for (int i = 0; i < kCameras; ++i) {
      if (url == CameraUrl(i)) return i;
    }
    return -1;
  }

  relay::CameraOps Ops() {
    relay::CameraOps ops;
    ops.init = [] { return 0; };
    ops.describe = [this](const std::string& url, int, const std::atomic<bool>&, relay::CameraStream* out) {
      // One camera's calls run one at a time: its results come in order.
      const int i = Index(url);
      VELKO_FUZZ_CHECK(i >= 0);
      std::unique_lock<std::mutex> lock(mu);
      const int64_t dialled = g_now_ms.load();
      VELKO_FUZZ_CHECKF(failed_at[i] < 0 || dialled >= failed_at[i] + kFirstPause.count(),
                        "camera %d dialled at %lld ms, %lld ms after its try failed", i,
                        static_cast<long long>(dialled), static_cast<long long>(dialled - failed_at[i]));
      Outcome outcome = mode[i] == kFail ? kFails_ : mode[i] == kRefuse ? kRefuses_ : kAnswers;
      if (mode[i] == kHold) {
        const int ticket = released[i];
        cv.wait(lock, [&] { return stopping || released[i] != ticket; });
        outcome = release_outcome[i];
      }
      if (outcome == kFails_) {
        failed_at[i] = g_now_ms.load();
        return kFails;
      }
      if (outcome == kRefuses_) {
        failed_at[i] = -1;  // it answered: it is up, and nothing pauses it
        out->failed_at = relay::CameraStep::kChannel;
        return kRefuses;
      }
      failed_at[i] = -1;
      *out = relay::CameraStream{640, 360, 25, "rtsp://" + CameraIp(i) + ":554/live"};
      return 0;
    };
    ops.open = [this](const LiveStreamId*, RtspStreamCallBack, void*, int* handle) {
      std::lock_guard<std::mutex> lock(mu);
      *handle = handles++;
      return 0;
    };
    ops.start = [](int) { return 0; };
    ops.stop = [](int) { return 0; };
    ops.close = [](int, RtspStreamCallBack) { return 0; };
    ops.status = [](int, int* status) {
      *status = RTSP_STATUS_OK;
      return 0;
    };
    return ops;
  }
  void Release(int i, Outcome outcome) {
    std::lock_guard<std::mutex> lock(mu);
    ++released[i];
    release_outcome[i] = outcome;
    cv.notify_all();
  }
  void SetMode(int i, Mode m) {
    std::lock_guard<std::mutex> lock(mu);
    mode[i] = m;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
    cv.notify_all();
  }
};

relay::DiscoveryOps Discovery() {
  relay::DiscoveryOps d;
  static DiscoveryCallback cb = nullptr;
  static void* user = nullptr;
  d.startup = [](const char*) { return 0; };
  d.set_callback = [](DiscoveryCallback c, void* u) {
    cb = c;
    user = u;
    return 0;
  };
  d.probe = [] {
    if (cb == nullptr) return 0;
    DiscoveryInfo_s cams[kCameras] = {};
    for (int i = 0; i < kCameras; ++i) {
      relay::CopyText(cams[i].szEndpoint, sizeof cams[i].szEndpoint, "urn:uuid:cam" + std::to_string(i));
      relay::CopyText(cams[i].szIp, sizeof cams[i].szIp, CameraIp(i));
      relay::CopyText(cams[i].szAddr, sizeof cams[i].szAddr, CameraUrl(i));
    }
    cb(cams, kCameras, 1, user);
    return 0;
  };
  d.cleanup = [] { return 0; };
  return d;
}

struct Sent {
  bool marker;     // a query for a stream nobody opened
  int64_t at;      // clock (ms) when it was sent
};

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    VELKO_FUZZ_CHECK(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    relay::SetNoDelay(fd_);
  }
  ~Client() { close(fd_); }
  void Ask(const tag_StreamReqInfo_S& r, bool marker) {
    const relay::Message m = relay::MakeMessage(MSG_STREAM_SIG_REQ, &r, sizeof r);
    VELKO_FUZZ_CHECK(velko_fuzz::SendAll(fd_, m->data(), m->size()));
    sent_.push_back({marker, g_now_ms.load()});
  }
  // Reads the answers that have come (waiting up to `wait_ms` for more)
  // and checks each against its request.
  void Take(int wait_ms) {
    while (velko_fuzz::WaitReadable(fd_, wait_ms)) {
      ssize_t n = recv(fd_, reader_.Space(4096), 4096, 0);
      VELKO_FUZZ_CHECK(n > 0);  // the server never closes a sound client
      reader_.Commit(static_cast<size_t>(n));
      int32_t type = 0;
      std::vector<uint8_t> body;
      relay::MessageReader::Status s;
      while ((s = reader_.Next(&type, &body)) == relay::MessageReader::Status::kMessage) {
        VELKO_FUZZ_CHECK(type == MSG_STREAM_SIG_RESP && body.size() == sizeof(tag_StreamSigRespInfo_S));
        tag_StreamSigRespInfo_S a;
        std::memcpy(&a, body.data(), sizeof a);
        VELKO_FUZZ_CHECKF(answered_ < sent_.size(), "answer %zu to %zu requests", answered_ + 1, sent_.size());
        const Sent& r = sent_[answered_];
        VELKO_FUZZ_CHECKF(r.marker == (a.result == TRANSMIT_ERR_NOT_OPEN), "answer %zu: %d (a %s)", answered_,
                          a.result, r.marker ? "query" : "stream request");
        if (a.result == TRANSMIT_ERR_CAMERA_SLOW) {
          // An answer behind it was due for the whole wait: the next request
          // was sent that long ago at least.
          VELKO_FUZZ_CHECK(answered_ + 1 < sent_.size());
          const int64_t behind = g_now_ms.load() - sent_[answered_ + 1].at;
          VELKO_FUZZ_CHECKF(behind >= kAnswerWait.count(), "answer %zu given up %lld ms after the next request",
                            answered_, static_cast<long long>(behind));
        }
        ++answered_;
      }
      VELKO_FUZZ_CHECK(s == relay::MessageReader::Status::kNeedMore);
      wait_ms = 1;
    }
  }
  bool AllAnswered() const { return answered_ == sent_.size(); }

 private:
  int fd_ = -1;
  relay::MessageReader reader_{relay::Direction::kToClient};
  std::vector<Sent> sent_;
  size_t answered_ = 0;
};

tag_StreamReqInfo_S Req(int cmd, const std::string& key, int camera) {
  tag_StreamReqInfo_S r{};
  r.cmd = cmd;
  relay::CopyText(r.ip, sizeof r.ip, CameraIp(camera));
  r.port = 554;
  relay::CopyText(r.url, sizeof r.url, CameraUrl(camera));
  relay::CopyText(r.key, sizeof r.key, key);
  r.channel = 0;
  r.trackId = 1;
  return r;
}

// Waits for two whole rounds of the server's connection loop, so that what
// the clock's move makes due has been done.
void Settle(relay::CServer& server) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const uint64_t rounds = server.GetStats().rounds;
  for (uint64_t want = rounds + 1; want <= rounds + 2; ++want) {
    server.Poke();
    while (server.GetStats().rounds < want) {
      VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
      usleep(100);
    }
  }
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  // Op codes: 0 a stream request, 1 a query (marker), 2 the clock moves,
  // 3 a camera's mode (answer, fail as down, hold, refuse), 4 a camera's
  // held describes answer (answer, fail as down, refuse).
  auto op = [](velko_fuzz::Writer& w, uint8_t code, uint8_t arg) { w.Byte(code).Byte(arg); };
  {
    // A dead camera asked, a marker, a slow one asked at 0.85 s, a marker.
    velko_fuzz::Writer w;
    op(w, 3, 0 + 3 * 2);  // camera 0 holds
    op(w, 3, 1 + 3 * 2);  // camera 1 holds
    op(w, 0, 0);
    op(w, 1, 0);
    op(w, 2, 16);  // 850 ms
    op(w, 0, 1);
    op(w, 1, 0);
    op(w, 2, 2);
    op(w, 2, 9);
    op(w, 4, 1);  // camera 1 answers
    seeds.Add(w);
  }
  {
    // Many requests for a held camera that then fails; asked again in its pause.
    velko_fuzz::Writer w;
    op(w, 3, 2 + 3 * 2);
    for (uint8_t k = 0; k < 8; ++k) op(w, 0, static_cast<uint8_t>(2 + 3 * k));
    op(w, 4, 2 + 3);  // they fail
    op(w, 2, 9);
    op(w, 0, 2);
    op(w, 2, 39);
    op(w, 3, 2);
    op(w, 0, 2 + 3);
    seeds.Add(w);
  }
  {
    // A camera refuses a request (a Sender fault) while another waits
    // behind it, then is asked again at once.
    velko_fuzz::Writer w;
    op(w, 3, 0 + 3 * 3);  // camera 0 refuses
    op(w, 0, 0);
    op(w, 1, 0);
    op(w, 0, 0 + 3);
    op(w, 3, 0 + 3 * 2);  // camera 0 holds
    op(w, 0, 0);
    op(w, 1, 0);
    op(w, 4, 0 + 3 * 2);  // it refuses
    op(w, 0, 0);
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  velko_fuzz::Reader in(input, size);
  Cameras cameras;
  relay::ServerOptions o;
  o.bind_ip = "127.0.0.1";
  o.port = 0;
  o.camera = cameras.Ops();
  o.discovery = Discovery();
  o.probe_interval = std::chrono::hours(1);
  o.now = &Now;
  o.answer_wait = kAnswerWait;
  o.reopen_pause = kFirstPause;
  o.reopen_pause_max = std::chrono::milliseconds(16000);
  relay::CServer server(o);
  VELKO_FUZZ_CHECK(server.Start() == 0);
  {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.GetStats().devices < static_cast<size_t>(kCameras)) {
      VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
      usleep(100);
    }
  }
  {
    Client client(server.port());
    int requests = 0;
    while (in.left() >= 2 && requests < 48) {
      const uint8_t code = in.Byte() % 5;
      const uint8_t arg = in.Byte();
      const int camera = arg % kCameras;
      switch (code) {
        case 0:
          client.Ask(Req(1, "c" + std::to_string(camera) + "k" + std::to_string(arg / kCameras % 6), camera), false);
          ++requests;
          break;
        case 1:
          client.Ask(Req(0, "none", 0), true);
          ++requests;
          break;
        case 2:
          g_now_ms += 50 * (arg % 64 + 1);
          Settle(server);
          break;
        case 3:
          cameras.SetMode(camera, static_cast<Cameras::Mode>(arg / kCameras % 4));
          break;
        case 4:
          cameras.Release(camera, static_cast<Cameras::Outcome>(arg / kCameras % 3));
          break;
      }
      client.Take(code == 0 || code == 1 ? 5 : 1);
    }
    // Every camera answers from now on: each request is answered in the end.
    for (int i = 0; i < kCameras; ++i) {
      cameras.SetMode(i, Cameras::kAnswer);
      cameras.Release(i, Cameras::kAnswers);
    }
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!client.AllAnswered()) {
      VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
      g_now_ms += 500;
      Settle(server);
      client.Take(5);
    }
  }
  cameras.Stop();
  server.Stop();
  return 0;
}
