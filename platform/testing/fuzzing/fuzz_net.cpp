#include "fuzz_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace velko_fuzz {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

int ConnectTcp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int ListenTcp(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 (also used when port is null) lets the system pick a free port; LocalPort then writes
  // the bound one back into *port.
  sockaddr_in a = Loopback(port ? *port : 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  // LocalPort gives 0 when getsockname fails, so a caller cannot tell that from a missing port.
  if (port) *port = LocalPort(fd);
  return fd;
}

int UdpSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (port) *port = LocalPort(fd);
  return fd;
}

// True only when poll reports an event within guardMs; a timeout or an error gives false, and
// EINTR retries with the full guard again.
bool WaitReadable(int fd, int guardMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, guardMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadHttpRequest(int fd, std::string* request, int guardMs) {
  request->clear();
  size_t need = std::string::npos;
  char buf[8192];
  // need stays npos until the blank line is seen, then becomes header length plus body: for a
  // blank line at offset 100 and Content-Length 20 it is 124 bytes; without the header it is 104.
  // Bytes past need are kept in *request.
  while (need == std::string::npos || request->size() < need) {
    if (!WaitReadable(fd, guardMs)) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request->append(buf, static_cast<size_t>(n));
    if (need == std::string::npos) {
      size_t end = request->find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t length = 0;
      for (size_t at = 0; at < end;) {
        size_t eol = request->find("\r\n", at);
        std::string line = request->substr(at, eol - at);
        // strtoul skips the spaces after the colon; when the header appears twice, the last one
        // wins.
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
        at = eol + 2;
      }
      need = end + 4 + length;
    }
  }
  return true;
}

// Stops when the peer closes, when recv fails, or when nothing arrives for guardMs.
std::string ReadToClose(int fd, int guardMs) {
  std::string out;
  char buf[8192];
  while (WaitReadable(fd, guardMs)) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string HttpBody(const std::string& message) {
  size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

HttpAnswerer::HttpAnswerer() {
  listen_ = ListenTcp(&port_);
  if (listen_ < 0) {
    std::perror("velko_fuzz: HttpAnswerer listen");
    std::abort();
  }
  thread_ = std::thread([this] { Run(); });
}

// stop_ is set before the shutdown so that Run returns once the blocked accept fails; the join
// comes before the close, so the thread never uses a closed descriptor.
HttpAnswerer::~HttpAnswerer() {
  stop_ = true;
  shutdown(listen_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listen_);
}

void HttpAnswerer::SetAnswers(std::vector<std::string> answers) {
  std::lock_guard<std::mutex> lk(mu_);
  answers_ = std::move(answers);
  next_ = 0;
}

void HttpAnswerer::SetUpstream(uint16_t port) {
  std::lock_guard<std::mutex> lk(mu_);
  upstream_ = port;
  forwarded_.clear();
}

std::vector<std::string> HttpAnswerer::Forwarded() {
  std::lock_guard<std::mutex> lk(mu_);
  return forwarded_;
}

std::string HttpAnswerer::LastRequest() {
  std::lock_guard<std::mutex> lk(mu_);
  return request_;
}

void HttpAnswerer::Run() {
  while (!stop_) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string request;
    if (ReadHttpRequest(fd, &request, 10000)) {
      std::string answer;
      uint16_t upstream;
      {
        std::lock_guard<std::mutex> lk(mu_);
        request_ = request;
        // With answers {a, b}, requests get a, b, b, b: once next_ is past the end, the last
        // answer repeats.
        if (!answers_.empty()) answer = answers_[std::min(next_++, answers_.size() - 1)];
        upstream = upstream_;
      }
      if (upstream) {
        int up = ConnectTcp(upstream);
        // If the connect or send fails, the listed answer (or an empty one) is both recorded and
        // sent.
        if (up >= 0 && SendAll(up, request.data(), request.size())) answer = ReadToClose(up, 10000);
        if (up >= 0) close(up);
        std::lock_guard<std::mutex> lk(mu_);
        forwarded_.push_back(answer);
      }
      SendAll(fd, answer.data(), answer.size());
    }
    // This half-close marks the end of the answer, also when the request could not be read and
    // nothing was sent.
    shutdown(fd, SHUT_WR);
    // Let the client read the answer before the connection goes.
    ReadToClose(fd, 1000);
    close(fd);
  }
}

}  // namespace velko_fuzz
