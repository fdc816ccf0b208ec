// Shared pieces of the relay tests: a camera and a discovery the test drives
// by hand, a camera's device service that is slow the way real ones are, a
// bare TCP peer that speaks the wire format byte by byte, a clock the test
// moves, and a poll with a hang guard.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RelayProtocol.h"
#include "RelayServer.h"

namespace relay_test {

using namespace std::chrono_literals;
constexpr auto kGuard = std::chrono::seconds(20);  // only against hangs
// What the ONVIF calls give for a camera that does not answer (a camera
// that is down: it is paused for everyone).
constexpr int kNoAnswer = -2;

// Polls `done` until it holds; false after the guard.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds guard = kGuard) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline DiscoveryInfo_s Camera(const std::string& endpoint, const std::string& ip, const std::string& addr) {
  DiscoveryInfo_s d{};
  relay::CopyText(d.szEndpoint, sizeof d.szEndpoint, endpoint);
  relay::CopyText(d.szText, sizeof d.szText, "dn:NetworkVideoTransmitter");
  relay::CopyText(d.szIp, sizeof d.szIp, ip);
  relay::CopyText(d.szAddr, sizeof d.szAddr, addr);
  return d;
}

inline tag_StreamReqInfo_S Request(int cmd, const std::string& key, const std::string& ip, const std::string& url,
                                   int channel = 0, int track = 1) {
  tag_StreamReqInfo_S r{};
  r.cmd = cmd;
  relay::CopyText(r.ip, sizeof r.ip, ip);
  r.port = 554;
  relay::CopyText(r.url, sizeof r.url, url);
  relay::CopyText(r.key, sizeof r.key, key);
  r.channel = channel;
  r.trackId = track;
  return r;
}

// Discovery that delivers the rounds the test gives it.
class FakeDiscovery {
 public:
  relay::DiscoveryOps Ops() {
    relay::DiscoveryOps d;
    d.startup = [this](const char* ip) {
      std::lock_guard<std::mutex> lock(mu_);
      startup_ip_ = ip;
      return 0;
    };
    d.set_callback = [this](DiscoveryCallback cb, void* user) {
      std::lock_guard<std::mutex> lock(mu_);
      cb_ = cb;
      user_ = user;
      return 0;
    };
    d.probe = [] { return 0; };
    d.cleanup = [] { return 0; };
    return d;
  }
  bool WaitRegistered() {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return cb_ != nullptr;
    });
  }
  // One round in batches of at most `batch` records.
  void Round(const std::vector<DiscoveryInfo_s>& records, size_t batch = 64) {
    DiscoveryCallback cb;
    void* user;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cb = cb_;
      user = user_;
    }
    ASSERT_NE(cb, nullptr);
    size_t sent = 0;
    do {
      size_t n = std::min(batch, records.size() - sent);
      DiscoveryInfo_s none{};
      cb(n ? records.data() + sent : &none, static_cast<int>(n), sent + n == records.size() ? 1 : 0, user);
      sent += n;
    } while (sent < records.size());
  }
  std::string startup_ip() {
    std::lock_guard<std::mutex> lock(mu_);
    return startup_ip_;
  }

 private:
  std::mutex mu_;
  DiscoveryCallback cb_ = nullptr;
  void* user_ = nullptr;
  std::string startup_ip_;
};

// A camera whose stream the test feeds by hand through the server's frame
// callback, as the RTSP library's data thread would.
class FakeCamera {
 public:
  relay::CameraOps Ops() {
    relay::CameraOps ops;
    ops.init = [] { return 0; };
    ops.describe = [this](const std::string& url, int channel, const std::atomic<bool>&, relay::CameraStream* out) {
      std::unique_lock<std::mutex> lock(mu_);
      ++describes;
      ++in_describe_;
      cv_.notify_all();
      // A held camera answers when the test lets it (and not when the
      // server stops: a real call runs to its own deadline).
      const size_t start = url.find("://") + 3;
      const std::string host = url.substr(start, url.find_first_of(":/", start) - start);
      cv_.wait(lock, [&] { return !held_ && held_hosts_.count(host) == 0; });
      --in_describe_;
      if (const Failure* f = FailureOf(host, channel)) {
        if (f->step != relay::CameraStep::kRtsp) {
          out->failed_at = f->step;
          return f->rc;
        }
      }
      if (describe_rc != 0) return describe_rc.load();
      *out = answer_;
      // "HOST" in the answer's address stands for the camera's own host.
      const size_t at = out->uri.find("HOST");
      if (at != std::string::npos) {
        const size_t start = url.find("://") + 3;
        out->uri.replace(at, 4, url.substr(start, url.find_first_of(":/", start) - start));
      }
      return 0;
    };
    ops.open = [this](const LiveStreamId* id, RtspStreamCallBack cb, void* user, int* handle) {
      std::lock_guard<std::mutex> lock(mu_);
      ++opens;
      if (const Failure* f = FailureOf(id->ip, id->channel)) {
        if (f->step == relay::CameraStep::kRtsp) return f->rc;
      }
      if (open_rc != 0) return open_rc.load();
      *handle = next_handle_++;
      streams_[*handle] = Stream{*id, cb, user};
      return 0;
    };
    ops.start = [this](int) { return start_rc.load(); };
    ops.stop = [](int) { return 0; };
    ops.close = [this](int handle, RtspStreamCallBack) {
      std::lock_guard<std::mutex> lock(mu_);
      ++closes;
      return streams_.erase(handle) ? 0 : -2;
    };
    ops.status = [this](int handle, int* status) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = streams_.find(handle);
      if (it == streams_.end()) return -2;
      *status = broken || broken_hosts_.count(it->second.id.ip) != 0 ? RTSP_STATUS_BROKEN : RTSP_STATUS_OK;
      return 0;
    };
    return ops;
  }
  // Holds every describe until Release (a camera that does not answer).
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
      held_hosts_.clear();
    }
    cv_.notify_all();
  }
  // Holds the describes of the camera at `host` only (a camera that does
  // not answer, beside others that do).
  void HoldHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    held_hosts_.insert(host);
  }
  // Lets the describes of the camera at `host` answer (a camera that
  // answers late).
  void ReleaseHost(const std::string& host) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_hosts_.erase(host);
    }
    cv_.notify_all();
  }
  // The streams of the camera at `host` are reported broken (it stopped
  // sending), and its describes hang until ReleaseHost: a camera that went
  // down, beside others that work.
  void Down(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    held_hosts_.insert(host);
    broken_hosts_.insert(host);
  }
  // Waits until `n` describes are held at once.
  bool WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kGuard, [&] { return in_describe_ >= n; });
  }
  // Feeds one video unit of `size` bytes with this time stamp into the
  // stream with this key; false when no such stream is open.
  bool Push(const std::string& key, uint32_t timestamp, size_t size) {
    Stream s;
    int handle = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& e : streams_) {
        if (key == e.second.id.szDevId) {
          s = e.second;
          handle = e.first;
        }
      }
      if (handle == 0) return false;
    }
    std::vector<uint8_t> unit(size, 0x42);
    if (size >= 5) {
      unit[0] = unit[1] = unit[2] = 0;
      unit[3] = 1;
      unit[4] = 0x65;
    }
    StreamFrameInfo info{5, timestamp, 0};
    s.cb(handle, &s.id, &info, 0, unit.data(), static_cast<int>(unit.size()), s.user);
    return true;
  }
  size_t open_streams() {
    std::lock_guard<std::mutex> lock(mu_);
    return streams_.size();
  }
  LiveStreamId last_opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return streams_.empty() ? LiveStreamId{} : streams_.rbegin()->second.id;
  }

  relay::CameraStream answer() {
    std::lock_guard<std::mutex> lock(mu_);
    return answer_;
  }
  void set_answer(const relay::CameraStream& a) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = a;
  }

  // The camera at `host` fails `step` with `rc` for `channel` (-1: every
  // channel); describe tells the step as the real one does. rc 0 removes it.
  void Fail(const std::string& host, int channel, relay::CameraStep step, int rc) {
    std::lock_guard<std::mutex> lock(mu_);
    if (rc == 0) {
      failures_.erase({host, channel});
    } else {
      failures_[{host, channel}] = Failure{step, rc};
    }
  }

  // Results of the calls (0: they work) and how often each was made.
  std::atomic<int> describe_rc{0}, open_rc{0}, start_rc{0};
  std::atomic<int> describes{0}, opens{0}, closes{0};
  std::atomic<bool> broken{false};  // what the status call reports of every stream

 private:
  struct Stream {
    LiveStreamId id;
    RtspStreamCallBack cb;
    void* user;
  };
  struct Failure {
    relay::CameraStep step;
    int rc;
  };
  const Failure* FailureOf(const std::string& host, int channel) const {  // mu_ held
    auto it = failures_.find({host, channel});
    if (it == failures_.end()) it = failures_.find({host, -1});
    return it == failures_.end() ? nullptr : &it->second;
  }
  std::mutex mu_;  // guards the members below
  std::condition_variable cv_;
  std::map<std::pair<std::string, int>, Failure> failures_;
  bool held_ = false;
  std::set<std::string> held_hosts_;
  std::set<std::string> broken_hosts_;
  int in_describe_ = 0;
  relay::CameraStream answer_{640, 360, 25, "rtsp://HOST:8554/live"};
  int next_handle_ = 1;
  std::map<int, Stream> streams_;
};

// A clock the test moves by hand.
class ManualClock {
 public:
  std::function<relay::Clock::time_point()> Fn() {
    return [this] { return relay::Clock::time_point(std::chrono::milliseconds(now_ms_.load())); };
  }
  void Advance(std::chrono::milliseconds d) { now_ms_ += d.count(); }

 private:
  std::atomic<int64_t> now_ms_{1000000};
};

// A camera's device service on loopback that is slow the way real cameras
// are: it takes the connection and reads the request, then never answers
// (kSilent), or drips an answer one byte at a time (kDrip), until Close.
class SlowCamera {
 public:
  enum class Mode { kSilent, kDrip };
  explicit SlowCamera(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowCamera() { Close(); }
  // Ends every connection it holds (the camera's call fails at once).
  void Close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/onvif/device_service"; }
  // Connections that sent something (a request).
  int requests() const { return requests_; }

 private:
  void Run() {
    std::vector<int> held;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 400\r\n\r\n";
    size_t dripped = 0;
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd >= 0) held.push_back(fd);
      }
      for (int fd : held) {
        char buf[4096];
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++requests_;
        // The head, then the body's blanks, one byte per turn.
        if (mode_ == Mode::kDrip && dripped < answer.size() + 399) {
          send(fd, dripped < answer.size() ? &answer[dripped] : " ", 1, MSG_NOSIGNAL);
        }
      }
      if (mode_ == Mode::kDrip && !held.empty()) ++dripped;
    }
    for (int fd : held) close(fd);
  }

  Mode mode_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A bare TCP peer on loopback that reads and writes whole messages.
class RawPeer {
 public:
  // Connects to the server on loopback, from `from` (any address of 127/8:
  // loopback answers to all of them, so each is a client host of its own).
  explicit RawPeer(uint16_t port, const std::string& from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  explicit RawPeer(int accepted_fd) : fd_(accepted_fd), connected_(accepted_fd >= 0) {}
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void SetReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  bool SendBytes(const void* data, size_t n) {
    return send(fd_, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }
  // Bytes sent that the peer's socket has not taken yet.
  int Unsent() const {
    int n = 0;
    return ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : -1;
  }
  bool Send(int32_t type, const void* body, size_t n) {
    relay::Message m = relay::MakeMessage(type, body, n);
    return SendBytes(m->data(), m->size());
  }
  // Sends a header that announces `length` and then `body` (which may be
  // shorter or longer than announced).
  bool SendHeader(uint32_t magic, int32_t type, uint32_t length, const std::vector<uint8_t>& body = {}) {
    // One write: the server may reset the connection as soon as it has read the header.
    tag_MsgHeader_S h{magic, type, length};
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return SendBytes(bytes.data(), bytes.size());
  }

  // Reads the next whole message; false when the peer closed or the guard passed.
  bool Read(int32_t* type, std::vector<uint8_t>* body, std::chrono::milliseconds guard = kGuard) {
    tag_MsgHeader_S h;
    if (!ReadExactly(&h, sizeof h, guard)) return false;
    EXPECT_EQ(h.magic, TRANSMIT_MSG_MAGIC);
    body->resize(h.length);
    if (h.length != 0 && !ReadExactly(body->data(), h.length, guard)) return false;
    *type = h.type;
    return true;
  }
  // True when the peer closed the connection (end of stream or reset)
  // before the guard passed; any bytes before the end are skipped.
  bool WaitClosed(std::chrono::milliseconds guard = kGuard) {
    auto end = std::chrono::steady_clock::now() + guard;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  bool ReadExactly(void* out, size_t n, std::chrono::milliseconds guard) {
    auto end = std::chrono::steady_clock::now() + guard;
    size_t got = 0;
    while (got < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t r = recv(fd_, static_cast<char*>(out) + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// A TCP relay on loopback between clients and a server, as a NAT or a
// firewall on the way is: it forwards each connection it takes to the
// server and can cut one of them (both ends closed, as when the way breaks).
class CuttingProxy {
 public:
  explicit CuttingProxy(uint16_t server_port) : server_port_(server_port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    thread_.join();
    close(listen_);
    for (Pair& p : pairs_) {
      if (p.client >= 0) close(p.client);
      if (p.server >= 0) close(p.server);
    }
  }
  uint16_t port() const { return port_; }
  // Connections taken so far (in the order they came).
  size_t taken() {
    std::lock_guard<std::mutex> lock(mu_);
    return pairs_.size();
  }
  // Cuts the n-th connection it took (0 first).
  void Cut(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    if (n < pairs_.size()) pairs_[n].cut = true;
  }

 private:
  struct Pair {
    int client = -1, server = -1;
    bool cut = false;
  };
  void Run() {
    std::vector<char> buf(64 * 1024);
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      std::vector<std::pair<size_t, bool>> of;  // pair, from the client
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < pairs_.size(); ++i) {
          Pair& p = pairs_[i];
          if (p.cut && p.client >= 0) {
            close(p.client);
            close(p.server);
            p.client = p.server = -1;
          }
          if (p.client < 0) continue;
          fds.push_back({p.client, POLLIN, 0});
          of.emplace_back(i, true);
          fds.push_back({p.server, POLLIN, 0});
          of.emplace_back(i, false);
        }
      }
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(server_port_);
          inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
          if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(c);
            close(s);
          } else {
            std::lock_guard<std::mutex> lock(mu_);
            pairs_.push_back({c, s, false});
          }
        }
      }
      for (size_t k = 1; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::lock_guard<std::mutex> lock(mu_);
        Pair& p = pairs_[of[k - 1].first];
        if (p.client < 0) continue;
        const int from = of[k - 1].second ? p.client : p.server;
        const int to = of[k - 1].second ? p.server : p.client;
        ssize_t n = recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          p.cut = true;  // one end left: the other is closed too
          continue;
        }
        // Blocking writes: the proxy holds up its own connections only.
        for (ssize_t sent = 0; n > 0 && sent < n;) {
          ssize_t w = send(to, buf.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (w <= 0) {
            p.cut = true;
            break;
          }
          sent += w;
        }
      }
    }
  }

  uint16_t server_port_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards pairs_
  std::vector<Pair> pairs_;
  std::thread thread_;
};

// A listening socket on a free loopback port (a stand-in server for the
// client's tests).
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }
  // The next connection, or null after the guard.
  std::unique_ptr<RawPeer> Accept(std::chrono::milliseconds guard = kGuard) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(guard.count())) <= 0) return nullptr;
    return std::make_unique<RawPeer>(accept(fd_, nullptr, nullptr));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A stand-in RTSP server on loopback that answers every request with
// `answer` (its "{cseq}" filled in), or closes each connection at once when
// the answer is empty.
class AnsweringServer {
 public:
  explicit AnsweringServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~AnsweringServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[2048];
      while (!answer_.empty() && !stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
          const std::string request = in.substr(0, end);
          in.erase(0, end + 4);
          std::string cseq = "1";
          const size_t at = request.find("CSeq:");
          if (at != std::string::npos) cseq = std::to_string(std::atoi(request.c_str() + at + 5));
          std::string out = answer_;
          for (size_t k; (k = out.find("{cseq}")) != std::string::npos;) out.replace(k, 6, cseq);
          send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
      }
      close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A camera's recorded answer to DESCRIBE when it wants a login (401).
inline std::string LoginRequiredAnswer() {
  std::ifstream in(std::string(STREVA_TESTDATA) + "/cameras/login_required_describe.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace relay_test
