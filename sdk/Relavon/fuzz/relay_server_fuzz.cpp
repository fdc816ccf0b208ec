// Fuzz target: what a relay client sends to a relay server: the byte stream
// of a signal connection (stream requests, device-list requests) and of a
// data connection (subscriptions), cut into pieces, sent to a real server on
// loopback whose camera and discovery are stand-ins in this process.
//
// Checked: the server takes from a client only what a client may send, at
// its size: its reader gives the same messages however the stream is cut
// and stops for good at a wrong magic or an over-long message (and the
// server closes the connection there); while the stream is sound, every
// stream request (whole or short) is answered once and every device-list
// request once, answers in the order of their requests (a query for a key
// neither connection asked to open answers "not open"); once both connections are gone, every
// stream they opened is closed again (opens and subscriptions belong to
// their connections); and the server still serves a newcomer.
//
// Input: a byte of piece size, the signal stream as a piece, then the data
// stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "RelayProtocol.h"
#include "RelayServer.h"
#include "fuzz_net.h"
#include "fuzz_support.h"

using velko_fuzz::Bytes;

namespace {

constexpr char kCameraIp[] = "127.0.0.1";
constexpr char kCameraUrl[] = "http://127.0.0.1:8080/onvif/device_service";

// The camera: answers at once, keeps its streams in a table.
struct Camera {
  std::mutex mu;  // guards streams and next
  std::map<int, LiveStreamId> streams;
  int next = 1;

  relay::CameraOps Ops() {
    relay::CameraOps ops;
    ops.init = [] { return 0; };
    ops.describe = [](const std::string&, int channel, const std::atomic<bool>&, relay::CameraStream* out) {
      if (channel == 7) return -1;  // a camera that fails
      *out = relay::CameraStream{640, 360, 25, "rtsp://127.0.0.1:8554/live"};
      return 0;
    };
    ops.open = [this](const LiveStreamId* id, RtspStreamCallBack, void*, int* handle) {
      if (id->trackId == 9) return -5;
      std::lock_guard<std::mutex> lock(mu);
      *handle = next++;
      streams[*handle] = *id;
      return 0;
    };
    ops.start = [](int) { return 0; };
    ops.stop = [](int) { return 0; };
    ops.close = [this](int handle, RtspStreamCallBack) {
      std::lock_guard<std::mutex> lock(mu);
      return streams.erase(handle) ? 0 : -2;
    };
    ops.status = [this](int handle, int* status) {
      std::lock_guard<std::mutex> lock(mu);
      *status = RTSP_STATUS_OK;
      return streams.count(handle) ? 0 : -2;
    };
    return ops;
  }
  size_t open() {
    std::lock_guard<std::mutex> lock(mu);
    return streams.size();
  }
};

// Discovery: one round with the camera, delivered when the callback is set.
DiscoveryCallback g_discovery_cb = nullptr;
void* g_discovery_user = nullptr;

relay::DiscoveryOps Discovery() {
  relay::DiscoveryOps d;
  d.startup = [](const char*) { return 0; };
  d.set_callback = [](DiscoveryCallback cb, void* user) {
    g_discovery_cb = cb;
    g_discovery_user = user;
    return 0;
  };
  d.probe = [] {
    if (g_discovery_cb == nullptr) return 0;
    DiscoveryInfo_s cam{};
    relay::CopyText(cam.szEndpoint, sizeof cam.szEndpoint, "urn:uuid:cam");
    relay::CopyText(cam.szIp, sizeof cam.szIp, kCameraIp);
    relay::CopyText(cam.szAddr, sizeof cam.szAddr, kCameraUrl);
    g_discovery_cb(&cam, 1, 1, g_discovery_user);
    return 0;
  };
  d.cleanup = [] { return 0; };
  return d;
}

// The result of one stream answer; none when it depends on the camera or on
// what the client's other connection asked meanwhile (a code of its own,
// never one a camera or the server can give).
using Result = std::optional<int>;
constexpr std::nullopt_t kAny = std::nullopt;

struct Expected {
  int stream_answers = 0;   // type 1 messages, whole or short
  int devlist_answers = 0;  // type 5 messages
  bool fatal = false;       // a wrong magic or an over-long message: the server closes the connection
  std::vector<Result> results;  // of the stream answers in order
};

// Feeds the stream in pieces of `step` bytes (0: all at once), the way the
// server's reader takes it; the messages read and how it ended.
std::vector<std::pair<int32_t, Bytes>> Read(const Bytes& stream, size_t step, bool* fatal) {
  std::vector<std::pair<int32_t, Bytes>> out;
  relay::MessageReader reader(relay::Direction::kToServer);
  size_t at = 0;
  int32_t type = 0;
  std::vector<uint8_t> body;
  *fatal = false;
  while (at < stream.size()) {
    const size_t n = step ? std::min(step, stream.size() - at) : stream.size() - at;
    reader.Append(stream.data() + at, n);
    at += n;
    for (;;) {
      const auto s = reader.Next(&type, &body);
      if (s == relay::MessageReader::Status::kNeedMore) break;
      if (s != relay::MessageReader::Status::kMessage) {
        *fatal = true;
        return out;
      }
      VELKO_FUZZ_CHECK(body.size() <= relay::MaxBodyLength(relay::Direction::kToServer, type));
      out.emplace_back(type, Bytes(body.begin(), body.end()));
    }
    // A client's message is never more than a request and its header.
    VELKO_FUZZ_CHECK(reader.buffered() < relay::kHeaderSize + relay::kMaxUnknownBody);
  }
  return out;
}

// The keys a message stream asks to open (cmd not 0) with a whole request
// whose texts are terminated: what the server may open for them.
std::vector<std::string> OpenedKeys(const std::vector<std::pair<int32_t, Bytes>>& messages) {
  std::vector<std::string> keys;
  for (const auto& m : messages) {
    tag_StreamReqInfo_S r{};
    if (m.first != MSG_STREAM_SIG_REQ || m.second.size() != sizeof r) continue;
    std::memcpy(&r, m.second.data(), sizeof r);
    if (r.cmd != 0 && relay::RequestTextsTerminated(r)) keys.emplace_back(r.key);
  }
  return keys;
}

Expected Predict(const Bytes& sig, const Bytes& data, uint8_t cut) {
  Expected e;
  const auto whole = Read(sig, 0, &e.fatal);
  for (size_t step : {size_t{1}, size_t{cut} + 1}) {
    bool fatal = false;
    VELKO_FUZZ_CHECK(Read(sig, step, &fatal) == whole && fatal == e.fatal);
  }
  // Keys opened (or tried) before: those the signal stream asked for before
  // a query, and every one the data connection asks for (a stream request
  // is a stream request on either connection, and the two connections run
  // side by side: a query may come before or after it).
  bool data_fatal = false;
  std::vector<std::string> asked = OpenedKeys(Read(data, 0, &data_fatal));
  for (const auto& m : whole) {
    if (m.first == MSG_DEVLIST_REQ) ++e.devlist_answers;
    if (m.first != MSG_STREAM_SIG_REQ) continue;
    ++e.stream_answers;
    tag_StreamReqInfo_S r{};
    if (m.second.size() != sizeof r) {
      e.results.push_back(TRANSMIT_ERR_BAD_REQUEST);
      continue;
    }
    std::memcpy(&r, m.second.data(), sizeof r);
    if (!relay::RequestTextsTerminated(r)) {
      e.results.push_back(TRANSMIT_ERR_BAD_REQUEST);
      continue;
    }
    const std::string key = r.key;
    const bool tried = std::find(asked.begin(), asked.end(), key) != asked.end();
    if (r.cmd == 0) {
      e.results.push_back(tried ? Result(kAny) : Result(TRANSMIT_ERR_NOT_OPEN));
    } else {
      asked.push_back(key);
      e.results.push_back(kAny);
    }
  }
  return e;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  VELKO_FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  relay::SetNoDelay(fd);  // every piece goes out when it is sent
  return fd;
}

void SendInPieces(int fd, const Bytes& data, size_t step) {
  for (size_t at = 0; at < data.size(); at += step) {
    if (!velko_fuzz::SendAll(fd, data.data() + at, std::min(step, data.size() - at))) return;  // closed by the server
  }
}

// Reads the answers on the signal connection until `e` is met (or the
// server closed it); checks what arrives on the way.
void Answers(int fd, const Expected& e) {
  relay::MessageReader reader(relay::Direction::kToClient);
  int streams = 0, devlists = 0;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (e.fatal || streams < e.stream_answers || devlists < e.devlist_answers) {
    VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
    if (!velko_fuzz::WaitReadable(fd, 100)) continue;
    ssize_t n = recv(fd, reader.Space(4096), 4096, 0);
    if (n <= 0) {
      VELKO_FUZZ_CHECK(e.fatal);  // a sound stream is never closed under its client
      break;
    }
    reader.Commit(static_cast<size_t>(n));
    int32_t type = 0;
    std::vector<uint8_t> body;
    relay::MessageReader::Status s;
    while ((s = reader.Next(&type, &body)) == relay::MessageReader::Status::kMessage) {
      VELKO_FUZZ_CHECK(relay::BodyIsWhole(type, body.data(), body.size()));
      if (type == MSG_STREAM_SIG_RESP) {
        VELKO_FUZZ_CHECK(streams < e.stream_answers);
        tag_StreamSigRespInfo_S a;
        std::memcpy(&a, body.data(), sizeof a);
        const Result want = e.results[static_cast<size_t>(streams)];
        VELKO_FUZZ_CHECKF(!want || a.result == *want, "answer %d: %d, not %d", streams, a.result, want.value_or(0));
        ++streams;
      } else if (type == MSG_DEVLIST_RESP) {
        ++devlists;
      } else {
        VELKO_FUZZ_CHECK(type == MSG_DEVLIST_DATA);
      }
    }
    VELKO_FUZZ_CHECK(s == relay::MessageReader::Status::kNeedMore);
  }
  VELKO_FUZZ_CHECK(streams <= e.stream_answers && devlists <= e.devlist_answers);
}

struct Server {
  Camera camera;
  std::unique_ptr<relay::CServer> server;
  Server() {
    relay::ServerOptions o;
    o.bind_ip = "127.0.0.1";
    o.port = 0;
    o.camera = camera.Ops();
    o.discovery = Discovery();
    o.probe_interval = std::chrono::hours(1);
    o.max_per_address = 64;
    server = std::make_unique<relay::CServer>(o);  // lives as long as the process
    VELKO_FUZZ_CHECK(server->Start() == 0);
  }
};

void AddMessage(velko_fuzz::Writer& w, int32_t type, const void* body, size_t length) {
  const relay::Message m = relay::MakeMessage(type, body, length);
  w.Raw(m->data(), m->size());
}

tag_StreamReqInfo_S Req(int cmd, const char* key, int channel = 0, int track = 1) {
  tag_StreamReqInfo_S r{};
  r.cmd = cmd;
  relay::CopyText(r.ip, sizeof r.ip, kCameraIp);
  r.port = 554;
  relay::CopyText(r.url, sizeof r.url, kCameraUrl);
  relay::CopyText(r.key, sizeof r.key, key);
  r.channel = channel;
  r.trackId = track;
  return r;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  velko_fuzz::Writer sig;
  const tag_StreamReqInfo_S open = Req(1, "cam1"), query = Req(0, "cam1"), failing = Req(1, "bad", 7),
                            refused = Req(1, "bad2", 0, 9), other = Req(1, "cam2");
  AddMessage(sig, MSG_STREAM_SIG_REQ, &open, sizeof open);
  AddMessage(sig, MSG_DEVLIST_REQ, nullptr, 0);
  AddMessage(sig, MSG_STREAM_SIG_REQ, &query, sizeof query);
  AddMessage(sig, MSG_STREAM_SIG_REQ, &failing, sizeof failing);
  AddMessage(sig, MSG_STREAM_SIG_REQ, &refused, 100);  // short
  AddMessage(sig, MSG_STREAM_SIG_REQ, &refused, sizeof refused);
  AddMessage(sig, MSG_STREAM_SIG_REQ, &other, sizeof other);
  velko_fuzz::Writer data;
  const tag_StreamReqInfo_S unsubscribe = Req(0, "cam1");
  AddMessage(data, MSG_STREAM_DATA_REQ, &open, sizeof open);
  AddMessage(data, MSG_STREAM_DATA_REQ, &unsubscribe, sizeof unsubscribe);
  AddMessage(data, MSG_STREAM_DATA_REQ, &other, sizeof other);
  for (uint8_t cut : {0, 7, 100}) {
    velko_fuzz::Writer w;
    w.Byte(cut).Piece(sig.data()).Raw(data.data());
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Server s;
  velko_fuzz::Reader in(input, size);
  const uint8_t cut = in.Byte();
  const Bytes sig = in.Piece();
  const Bytes data = in.Rest();
  const Expected e = Predict(sig, data, cut);

  const int sig_fd = Connect(s.server->port());
  const int data_fd = Connect(s.server->port());
  SendInPieces(data_fd, data, size_t{cut} + 1);
  SendInPieces(sig_fd, sig, size_t{cut} + 1);
  Answers(sig_fd, e);
  close(sig_fd);
  close(data_fd);

  // Both gone: nothing they opened stays open, and a newcomer is served.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const relay::ServerStats st = s.server->GetStats();
    if (st.clients == 0 && st.open_streams == 0 && s.camera.open() == 0) break;
    VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
    usleep(100);
  }
  const int fd = Connect(s.server->port());
  const relay::Message ask = relay::MakeMessage(MSG_DEVLIST_REQ, nullptr, 0);
  VELKO_FUZZ_CHECK(velko_fuzz::SendAll(fd, ask->data(), ask->size()));
  Answers(fd, Expected{0, 1, false, {}});
  close(fd);
  return 0;
}
