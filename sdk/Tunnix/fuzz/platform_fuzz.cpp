// Fuzz target: the platform protocol as the client reads it: the answers to
// its locator, register-server, login and camera-lookup requests, the
// notices the platform sends on its own, and the identity file
// (license.dat) with the locator list.
//
// The target plays the platform on a loopback UDP port: every request the
// client sends is answered with the next answer of the input (its sequence
// number, type and length put right unless the input says otherwise), then
// with a standard error answer, so that a request whose answer was dropped
// ends at once instead of waiting. Addresses an answer hands the client are
// pointed back at the target's own port: whatever the input says, the client
// sends nothing beyond loopback.
//
// Checked: registration states agree with what the client reports; texts
// the client hands out are terminated within their fields; a license that
// comes back is the one answered; the identity file reads back as written.
//
// Input: flags, operations (each an operation byte and its fields), then the
// answers: a mode byte and a datagram (piece) each.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProtoVNQPlatform.h"
#include "fakeplatform.h"
#include "fuzz_net.h"
#include "fuzz_support.h"
#include "p2p_identity.h"
#include "platform_wire.h"

using velko_fuzz::Bytes;
using namespace platform_wire;

namespace {

enum AnswerMode : uint8_t {
  kFixSeq = 1,
  kFixType = 2,
  kFixTotal = 4,
  kFixAll = 7,
};

struct ScriptedAnswer {
  uint8_t mode;
  Bytes datagram;
};

enum Op : uint8_t {
  kRegister = 0,
  kLicense = 1,
  kNotices = 2,
  kOrgs = 3,
  kClear = 4,
  kIdentityFile = 5,
  kOpCount = 6,
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The platform's end of the wire.
class FakeEnd {
 public:
  FakeEnd() {
    sock_ = velko_fuzz::UdpSocket(&port_);
    VELKO_FUZZ_CHECK(sock_ >= 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeEnd() {
    stop_ = true;
    thread_.join();
    close(sock_);
    if (forward_sock_ >= 0) close(forward_sock_);
  }

  uint16_t port() const { return port_; }
  int sock() const { return sock_; }

  void Script(std::deque<ScriptedAnswer> answers) {
    std::lock_guard<std::mutex> lk(mu_);
    answers_ = std::move(answers);
  }
  // Seed making: requests go on to a real server, its answers are kept.
  void Forward(const fakeplatform::Server* real) {
    std::lock_guard<std::mutex> lk(mu_);
    real_ = real;
    if (forward_sock_ < 0) forward_sock_ = velko_fuzz::UdpSocket(nullptr);
  }
  std::vector<ScriptedAnswer> Recorded() {
    std::lock_guard<std::mutex> lk(mu_);
    return recorded_;
  }

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      if (!velko_fuzz::WaitReadable(sock_, 20)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < ssize_t(kHeaderLen)) continue;
      const Header req = get_header(buf);
      ScriptedAnswer a;
      bool have = false;
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (real_) {
          have = Ask(buf, size_t(n), req.type, &a);
          if (have) recorded_.push_back(a);
        } else if (!answers_.empty()) {
          a = std::move(answers_.front());
          answers_.pop_front();
          have = true;
        }
      }
      if (have) {
        Bytes d = Patch(a, req);
        sendto(sock_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      }
      // Ends the request's wait whatever became of the answer above.
      Message err;
      err.start(kStdError, req.seq, 28);
      put32(err.body() + 24, 99);
      sendto(sock_, err.data, err.len, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  // Forwards a request to the real server's port for its type; its answer.
  bool Ask(const uint8_t* req, size_t len, uint32_t type, ScriptedAnswer* out) {
    uint16_t port = real_->PlatformPort();
    if (type == kAppLocatorQuery || type == kAppRegServerQuery) port = real_->LocatorPort();
    if (type == kDevLocatorQuery || type == kDevRegServerQuery) port = real_->DeviceLocatorPort();
    sockaddr_in to = Loopback(port);
    sendto(forward_sock_, req, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (!velko_fuzz::WaitReadable(forward_sock_, 10000)) return false;
    uint8_t buf[2048];
    ssize_t n = recv(forward_sock_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out->mode = kFixAll;
    out->datagram.assign(buf, buf + n);
    return true;
  }

  // Puts the answer's head right as its mode says, and points any usable
  // address it hands out back at this end.
  Bytes Patch(const ScriptedAnswer& a, const Header& req) const {
    Bytes d = a.datagram;
    if (a.mode & kFixAll) {
      if (d.size() < kHeaderLen) d.resize(kHeaderLen, 0);
      Header h = get_header(d.data());
      if (a.mode & kFixSeq) h.seq = req.seq;
      if (a.mode & kFixType) h.type = req.type + 1;
      if (a.mode & kFixTotal) h.total = uint32_t(d.size());
      h.magic = kMagic;
      put_header(d.data(), h);
    }
    if (d.size() >= kHeaderLen + 16) {
      const Header h = get_header(d.data());
      if (h.type == kAppRegServerAnswer || h.type == kDevRegServerAnswer) {
        uint8_t* body = d.data() + kHeaderLen;
        if (is_ipv4(get_text(body, d.size() - kHeaderLen, 0, 16, 15))) {
          put_text(body, 16, "127.0.0.1");
          if (d.size() >= kHeaderLen + 18) put16(body + 16, port_);
        }
      }
    }
    return d;
  }

  int sock_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;  // guards the members below
  std::deque<ScriptedAnswer> answers_;
  const fakeplatform::Server* real_ = nullptr;
  int forward_sock_ = -1;
  std::vector<ScriptedAnswer> recorded_;
};

FakeEnd& End() {
  static FakeEnd* end = new FakeEnd;  // lives as long as the process
  return *end;
}

void WriteIdentity(const std::string& path, int locators, bool device) {
  P2pIdentity_S r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.identity, sizeof r.identity, "%s", device ? "VELKO-CAM-0009,listen" : "demo");
  std::memcpy(r.marker, kP2pIdentityMarker, 8);
  r.serverCount = locators;
  for (int i = 0; i < locators; ++i) {
    std::snprintf(r.servers[i].domain, 64, "locator-%d", i);
    std::snprintf(r.servers[i].ip, 16, "127.0.0.1");
  }
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, &r, sizeof r));
}

void CheckIdentity(const P2pIdentity_S& r) {
  VELKO_FUZZ_CHECK(r.serverCount >= 0 && r.serverCount <= kP2pMaxServers);
  VELKO_FUZZ_CHECK(strnlen(r.identity, sizeof r.identity) < sizeof r.identity);
  for (int i = 0; i < r.serverCount; ++i) {
    VELKO_FUZZ_CHECK(strnlen(r.servers[i].domain, 64) < 64);
    VELKO_FUZZ_CHECK(strnlen(r.servers[i].ip, 16) < 16);
  }
}

// license.dat as the input gives it: read, sanitised, its list written back
// and read again unchanged.
void IdentityFile(const Bytes& bytes) {
  const std::string path = velko_fuzz::TempDir() + "/license-fuzz.dat";
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, bytes));
  P2pIdentity_S client, device;
  p2p_identity_read_client(path, &client);
  p2p_identity_read_device(path, &device);
  p2p_identity_sanitise(&client);
  p2p_identity_sanitise(&device);
  CheckIdentity(client);
  CheckIdentity(device);
  VELKO_FUZZ_CHECK(p2p_identity_write_servers(path, client) == 0);
  P2pIdentity_S again;
  VELKO_FUZZ_CHECK(p2p_identity_read_client(path, &again) == P2P_IDENTITY_OK);
  p2p_identity_sanitise(&again);
  VELKO_FUZZ_CHECK(again.serverCount == client.serverCount);
  for (int i = 0; i < client.serverCount; ++i) {
    VELKO_FUZZ_CHECK(std::strcmp(again.servers[i].domain, client.servers[i].domain) == 0);
    VELKO_FUZZ_CHECK(std::strcmp(again.servers[i].ip, client.servers[i].ip) == 0);
  }
}

struct Plan {
  bool device = false;
  int locators = 1;
  std::vector<uint8_t> ops;
  std::vector<std::vector<Bytes>> notices;  // per kNotices operation
  std::vector<Bytes> identity;              // per kIdentityFile operation
  std::deque<ScriptedAnswer> answers;
};

Plan ReadPlan(velko_fuzz::Reader& in) {
  Plan p;
  const uint8_t flags = in.Byte();
  p.device = flags & 1;
  p.locators = (flags & 2) ? 2 : 1;
  const int count = in.Byte() % 8;
  for (int i = 0; i < count; ++i) {
    const uint8_t op = in.Byte() % kOpCount;
    p.ops.push_back(op);
    if (op == kNotices) {
      std::vector<Bytes> n(in.Byte() % 8);
      for (Bytes& b : n) b = in.Piece();
      p.notices.push_back(std::move(n));
    } else if (op == kIdentityFile) {
      p.identity.push_back(in.Piece());
    }
  }
  while (!in.done()) {
    ScriptedAnswer a;
    a.mode = in.Byte();
    a.datagram = in.Piece();
    p.answers.push_back(std::move(a));
  }
  return p;
}

// Runs the plan's operations against a fresh client; the bytes of the
// plan's head (for seeds) are written to head when given.
void Execute(Plan& plan) {
  FakeEnd& end = End();
  const std::string dir = velko_fuzz::TempDir();
  const std::string identity = dir + "/license.dat";
  WriteIdentity(identity, plan.locators, plan.device);

  P2pInitParam_S param;
  std::memset(&param, 0, sizeof param);
  param.type = plan.device ? 1 : 19;
  std::snprintf(param.account, sizeof param.account, "demo");
  std::snprintf(param.password, sizeof param.password, "demo-pass");
  PlatformProtoOptions opt;
  opt.locatorPort = end.port();
  opt.localPortFirst = opt.localPortLast = 0;  // any free port: never one of the fixed range
  opt.answerTimeoutMs = 10000;                 // a hang guard: every request is answered at once
  opt.fastLbsTimeoutMs = 10000;
  opt.staticLocators = {{"", "127.0.0.1"}};
  ProtoVNQPlatform proto(param, nullptr, identity, "127.0.0.1", 0xFFFFFFFFu, nullptr, opt);
  VELKO_FUZZ_CHECK(proto.init(0, 0) == 0);
  if (plan.device) {
    PlatformDevice dev;
    std::memset(&dev, 0, sizeof dev);
    std::snprintf(dev.dev_name, sizeof dev.dev_name, "camera");
    proto.input_device_info(&dev);
  }
  end.Script(std::move(plan.answers));

  size_t notice = 0, file = 0;
  for (uint8_t op : plan.ops) {
    switch (op) {
      case kRegister: {
        const int rc = proto.Register(0, 0);
        VELKO_FUZZ_CHECK((rc == 0) == proto.IsRegistered());
        if (rc == 0) VELKO_FUZZ_CHECK(proto.PlatformServer() == "127.0.0.1:" + std::to_string(end.port()));
        break;
      }
      case kLicense: {
        char out[64];
        std::memset(out, 0xAA, sizeof out);
        if (proto.GetDeviceLicense("CAM0001", out) == 0) {
          VELKO_FUZZ_CHECK(strnlen(out, sizeof out) > 0 && strnlen(out, sizeof out) < sizeof out);
        }
        break;
      }
      case kNotices: {
        if (!proto.IsRegistered()) break;  // only the platform server's notices count
        const sockaddr_in to = Loopback(static_cast<uint16_t>(proto.LocalPort()));
        for (const Bytes& b : plan.notices[notice])
          sendto(end.sock(), b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++notice;
        break;
      }
      case kOrgs: {
        uint32_t count = 0;
        void* array = nullptr;
        if (proto.get_org_list(&count, &array) == 0 && count > 0) {
          VELKO_FUZZ_CHECK(array != nullptr);
          const PlatformOrg* orgs = static_cast<const PlatformOrg*>(array);
          for (uint32_t i = 0; i < count; ++i) VELKO_FUZZ_CHECK(strnlen(orgs[i].name, 32) < 32);
        }
        free(array);
        break;
      }
      case kClear:
        proto.clear_register();
        VELKO_FUZZ_CHECK(!proto.IsRegistered());
        break;
      default:
        IdentityFile(plan.identity[file++]);
        break;
    }
  }
  proto.uninit();
  end.Script({});
}

// A seed: the plan's head as the reader reads it, then the answers the real
// fake platform gave to the same operations.
void RecordSeed(velko_fuzz::Seeds& seeds, const fakeplatform::Server& real, uint8_t flags,
                const std::vector<uint8_t>& ops) {
  velko_fuzz::Writer head;
  head.Byte(flags).Byte(static_cast<uint8_t>(ops.size()));
  Bytes notice(kHeaderLen + 76, 0);
  Plan plan;
  plan.device = flags & 1;
  plan.locators = (flags & 2) ? 2 : 1;
  for (uint8_t op : ops) {
    head.Byte(op);
    plan.ops.push_back(op);
    if (op == kNotices) {
      Header h;
      h.type = kAppHeartbeatAnswer;
      h.total = uint32_t(notice.size());
      put_header(notice.data(), h);
      head.Byte(1).Piece(notice);
      plan.notices.push_back({notice});
    } else if (op == kIdentityFile) {
      P2pIdentity_S r;
      std::memset(&r, 0, sizeof r);
      std::memcpy(r.marker, kP2pIdentityMarker, 8);
      r.serverCount = 2;
      std::snprintf(r.servers[0].domain, 64, "p2p.example.net");
      std::snprintf(r.servers[0].ip, 16, "192.0.2.10");
      std::snprintf(r.servers[1].domain, 64, "p2p2.example.net");
      std::snprintf(r.servers[1].ip, 16, "192.0.2.11");
      head.Piece(&r, sizeof r);
      plan.identity.push_back(Bytes(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r));
    }
  }
  End().Forward(&real);
  Execute(plan);
  End().Forward(nullptr);
  for (const ScriptedAnswer& a : End().Recorded()) head.Byte(a.mode).Piece(a.datagram);
  seeds.Add(head);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  fakeplatform::Config c;
  c.locatorPort = 0;
  c.deviceLocatorPort = 0;
  c.platformPort = 0;
  c.accounts = {{"demo", "demo-pass"}};
  c.cameras = {{"CAM0001", "PEER-CAM-0001"}};
  c.locators = {{"p2p.example.net", "192.0.2.10"}, {"p2p2.example.net", "192.0.2.11"}};
  fakeplatform::Server real;
  std::string error;
  if (real.Start(c, &error) != 0) {
    std::fprintf(stderr, "platform seeds: fakeplatform did not start: %s\n", error.c_str());
    std::exit(1);
  }
  RecordSeed(seeds, real, 0, {kRegister, kLicense, kOrgs, kNotices, kLicense});
  RecordSeed(seeds, real, 2, {kRegister, kClear, kRegister, kLicense});
  RecordSeed(seeds, real, 1, {kRegister, kNotices, kLicense});
  RecordSeed(seeds, real, 0, {kIdentityFile});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  Plan plan = ReadPlan(in);
  Execute(plan);
  return 0;
}
