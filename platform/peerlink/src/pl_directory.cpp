#include "pl_directory.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "peerlink.h"

namespace peerlink {
namespace {

struct Registration {
  int owner_fd;
  sockaddr_in addr;
};

struct Client {
  int fd = -1;
  sockaddr_in from{};
  std::string in;
  Clock::time_point last_request;  // connect, or the last whole request line
  bool line_open = false;          // part of a request line has come
  Clock::time_point line_since;    // when its first byte came
};

}  // namespace

class Directory {
 public:
  explicit Directory(const pl_directory_limits& limits) : limits_(limits) {}
  ~Directory() { stop(); }

  int start(const char* bind_addr, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, bind_addr ? bind_addr : "127.0.0.1", &at.sin_addr) != 1) return PL_ERR_INVALID_ARG;
    listen_fd_ = tcp_listen(at);
    if (listen_fd_ < 0) {
      listen_fd_ = -1;
      return PL_ERR_SOCKET;
    }
    sockaddr_in bound{};
    local_address(listen_fd_, &bound);
    port_ = ntohs(bound.sin_port);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      close(listen_fd_);
      listen_fd_ = -1;
      return PL_ERR_SOCKET;
    }
    thread_ = std::thread([this] { run(); });
    return PL_OK;
  }

  void stop() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      ssize_t w = write(wake_fd_, &one, sizeof one);
      (void)w;
      thread_.join();
    }
    for (auto& c : clients_) close(c.fd);
    clients_.clear();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
  }

  uint16_t port() const { return port_; }

 private:
  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      int n = poll(fds.data(), fds.size(), next_expiry());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      // Clients first (their indexes match fds[2..]); drop the closed ones
      // and those whose time is up.
      const auto now = Clock::now();
      std::vector<size_t> dead;
      for (size_t i = 0; i < clients_.size(); ++i) {
        if ((fds[i + 2].revents && !serve(clients_[i])) || expired(clients_[i], now)) dead.push_back(i);
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) drop(*it);
      if (fds[1].revents & POLLIN) accept_one();
    }
  }

  bool holds_registration(const Client& c) const {
    for (const auto& r : regs_)
      if (r.second.owner_fd == c.fd) return true;
    return false;
  }

  // The moment the client's time runs out (an unfinished line, or no
  // request at all), if it can.
  bool deadline_of(const Client& c, Clock::time_point* at) const {
    bool has = false;
    if (c.line_open) {
      *at = c.line_since + std::chrono::milliseconds(limits_.line_timeout_ms);
      has = true;
    }
    if (!holds_registration(c)) {
      auto idle = c.last_request + std::chrono::milliseconds(limits_.idle_timeout_ms);
      if (!has || idle < *at) *at = idle;
      has = true;
    }
    return has;
  }

  bool expired(const Client& c, Clock::time_point now) const {
    Clock::time_point at;
    return deadline_of(c, &at) && now >= at;
  }

  // Milliseconds until the first client's time runs out (-1: none can).
  int next_expiry() const {
    bool any = false;
    Clock::time_point first{};
    for (const auto& c : clients_) {
      Clock::time_point at;
      if (deadline_of(c, &at) && (!any || at < first)) {
        first = at;
        any = true;
      }
    }
    if (!any) return -1;
    // Round up: waking a moment early would find nothing due yet.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    return left < 1 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
  }

  void accept_one() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    size_t same = 0;
    for (const auto& c : clients_) same += c.from.sin_addr.s_addr == from.sin_addr.s_addr;
    if (clients_.size() >= limits_.max_clients || same >= limits_.max_per_address) {
      close(fd);
      return;
    }
    Client c;
    c.fd = fd;
    c.from = from;
    c.last_request = Clock::now();
    clients_.push_back(std::move(c));
  }

  void drop(size_t i) {
    int fd = clients_[i].fd;
    for (auto it = regs_.begin(); it != regs_.end();) {
      if (it->second.owner_fd == fd) {
        it = regs_.erase(it);
      } else {
        ++it;
      }
    }
    close(fd);
    clients_.erase(clients_.begin() + static_cast<long>(i));
  }

  // False when the connection should be dropped.
  bool serve(Client& c) {
    char buf[512];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    c.in.append(buf, static_cast<size_t>(n));
    const auto now = Clock::now();
    for (;;) {
      auto nl = c.in.find('\n');
      if (nl == std::string::npos) break;
      std::string line = c.in.substr(0, nl);
      c.in.erase(0, nl + 1);
      c.last_request = now;
      c.line_open = false;
      if (!answer(c, line)) {
        reply(c, "ERROR\n");
        return false;
      }
    }
    if (c.in.size() > kMaxLine) {
      reply(c, "ERROR\n");
      return false;
    }
    if (!c.in.empty() && !c.line_open) {
      c.line_open = true;
      c.line_since = now;
    }
    return true;
  }

  bool answer(Client& c, const std::string& line) {
    if (line.size() > kMaxLine) return false;
    std::istringstream in(line);
    std::string verb, id, extra;
    in >> verb;
    if (verb == "HELLO") {
      reply(c, "YOU " + ip_text(c.from.sin_addr) + " " + std::to_string(ntohs(c.from.sin_port)) + "\n");
      return true;
    }
    if (verb == "LOOKUP") {
      if (!(in >> id) || (in >> extra) || !valid_id(id.c_str())) return false;
      auto it = regs_.find(id);
      if (it == regs_.end()) {
        reply(c, "UNKNOWN\n");
      } else {
        reply(c, "FOUND " + ip_text(it->second.addr.sin_addr) + " " +
                     std::to_string(ntohs(it->second.addr.sin_port)) + "\n");
      }
      return true;
    }
    if (verb == "REGISTER") {
      long port = 0;
      if (!(in >> id >> port) || (in >> extra) || !valid_id(id.c_str()) || port < 1 || port > 65535) return false;
      Registration r{c.fd, c.from};
      r.addr.sin_port = htons(static_cast<uint16_t>(port));
      regs_[id] = r;
      reply(c, "OK\n");
      return true;
    }
    return false;
  }

  static void reply(Client& c, const std::string& text) {
    // Answers are short; a client that does not read them loses them.
    ssize_t n = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
  }

  const pl_directory_limits limits_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  // Owned by the service thread once it runs.
  std::vector<Client> clients_;
  std::map<std::string, Registration> regs_;
};

namespace {

// One request, one answer line.
bool ask(const sockaddr_in& dir, const std::string& request, std::string* answer, Clock::time_point deadline,
         int* keep_fd = nullptr, sockaddr_in* local = nullptr, bool* connected = nullptr) {
  int fd = tcp_connect(dir, deadline);
  if (fd < 0) return false;
  if (connected) *connected = true;
  if (local) local_address(fd, local);
  bool ok = send_all(fd, request.data(), request.size(), deadline) && recv_line(fd, answer, kMaxLine, deadline);
  if (ok && keep_fd) {
    *keep_fd = fd;
  } else {
    close(fd);
  }
  return ok;
}

bool parse_addr(std::istringstream& in, sockaddr_in* out) {
  std::string ip;
  long port = 0;
  if (!(in >> ip >> port) || port < 0 || port > 65535) return false;
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, ip.c_str(), &out->sin_addr) == 1;
}

}  // namespace

LookupResult directory_lookup(const sockaddr_in& dir, const std::string& id, sockaddr_in* found,
                              Clock::time_point deadline) {
  std::string answer;
  if (!ask(dir, "LOOKUP " + id + "\n", &answer, deadline)) return LookupResult::kUnreachable;
  std::istringstream in(answer);
  std::string verb;
  in >> verb;
  if (verb == "FOUND" && parse_addr(in, found)) return LookupResult::kFound;
  return LookupResult::kUnknown;
}

int directory_register(const sockaddr_in& dir, const std::string& id, uint16_t port, Clock::time_point deadline) {
  std::string answer;
  int fd = -1;
  if (!ask(dir, "REGISTER " + id + " " + std::to_string(port) + "\n", &answer, deadline, &fd)) return -1;
  if (answer != "OK") {
    close(fd);
    return -1;
  }
  return fd;
}

bool directory_hello(const sockaddr_in& dir, sockaddr_in* seen, sockaddr_in* local, bool* connected,
                     Clock::time_point deadline) {
  std::string answer;
  *connected = false;
  if (!ask(dir, "HELLO\n", &answer, deadline, nullptr, local, connected)) return false;
  std::istringstream in(answer);
  std::string verb;
  in >> verb;
  return verb == "YOU" && parse_addr(in, seen);
}

}  // namespace peerlink

struct pl_directory {
  explicit pl_directory(const pl_directory_limits& limits) : impl(limits) {}
  peerlink::Directory impl;
};

extern "C" void pl_directory_default_limits(pl_directory_limits* out) {
  if (!out) return;
  out->line_timeout_ms = 5000;
  out->idle_timeout_ms = 30000;
  out->max_clients = 1024;
  out->max_per_address = 128;
}

extern "C" int pl_directory_start(const char* bind_addr, uint16_t port, pl_directory** out) {
  return pl_directory_start_with(bind_addr, port, nullptr, out);
}

extern "C" int pl_directory_start_with(const char* bind_addr, uint16_t port, const pl_directory_limits* limits,
                                       pl_directory** out) {
  if (!out) return PL_ERR_INVALID_ARG;
  *out = nullptr;
  pl_directory_limits l;
  pl_directory_default_limits(&l);
  if (limits) {
    if (limits->line_timeout_ms) l.line_timeout_ms = limits->line_timeout_ms;
    if (limits->idle_timeout_ms) l.idle_timeout_ms = limits->idle_timeout_ms;
    if (limits->max_clients) l.max_clients = limits->max_clients;
    if (limits->max_per_address) l.max_per_address = limits->max_per_address;
  }
  auto* d = new pl_directory(l);
  int rc = d->impl.start(bind_addr, port);
  if (rc != PL_OK) {
    delete d;
    return rc;
  }
  *out = d;
  return PL_OK;
}

extern "C" uint16_t pl_directory_port(const pl_directory* dir) { return dir ? dir->impl.port() : 0; }

extern "C" void pl_directory_stop(pl_directory* dir) { delete dir; }
