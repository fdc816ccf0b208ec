// An RTSP server on loopback that takes every connection and reads what
// comes, but never answers: a camera whose streaming service hangs. The
// client's open waits for its description until its own time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SilentRtspServer {
 public:
  SilentRtspServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SilentRtspServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  SilentRtspServer(const SilentRtspServer&) = delete;
  SilentRtspServer& operator=(const SilentRtspServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live/1-1"; }
  // Connections that sent a request (which it never answers).
  int requests() const { return requests_; }
  // Connections the client closed.
  int hungUp() const { return hungUp_; }

 private:
  void Run() {
    std::vector<int> held;
    std::vector<bool> counted;
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          held.push_back(fd);
          counted.push_back(false);
        }
      }
      for (size_t i = 0; i < held.size(); ++i) {
        if (held[i] < 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(held[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && !counted[i]) {
          counted[i] = true;
          ++requests_;
        } else if (n == 0) {
          ::close(held[i]);
          held[i] = -1;
          ++hungUp_;
        }
      }
    }
    for (int fd : held)
      if (fd >= 0) ::close(fd);
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> hungUp_{0};
  std::thread thread_;
};
