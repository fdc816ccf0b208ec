#include "rtsp_session_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int BindUdp(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ScriptedRequest::Header(const std::string& name) const {
  size_t pos = 0;
  while ((pos = text.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(text.c_str() + pos, (name + ":").c_str(), name.size() + 1) == 0) {
      size_t v = pos + name.size() + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      return text.substr(v, text.find("\r\n", v) - v);
    }
  }
  return "";
}

ScriptedRtspServer::ScriptedRtspServer(std::vector<ScriptedAnswer> script) {
  for (auto& a : script) script_[a.method].push_back(std::move(a));
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listenFd_, 4);
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  uint16_t unused = 0;
  rtpFd_ = BindUdp(&rtpPort_);
  foreignFd_ = BindUdp(&unused);
  thread_ = std::thread([this] { Run(); });
}

ScriptedRtspServer::~ScriptedRtspServer() {
  stop_ = true;
  thread_.join();
  close(listenFd_);
  close(rtpFd_);
  close(foreignFd_);
}

std::string ScriptedRtspServer::Url(const std::string& path) const {
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port_);
  if (!path.empty()) url += "/" + path;
  return url;
}

void ScriptedRtspServer::AddAnswer(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_[answer.method].push_back(std::move(answer));
}

bool ScriptedRtspServer::WaitRequests(size_t n, int guardMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return requests_.size() >= n; });
}

std::vector<ScriptedRequest> ScriptedRtspServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedRtspServer::SendRtp(uint16_t clientPort, const std::vector<uint8_t>& datagram, bool foreignSource) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(clientPort);
  sendto(foreignSource ? foreignFd_ : rtpFd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
         sizeof to);
}

std::string ScriptedRtspServer::Expand(const std::string& text, const ScriptedRequest& req) const {
  std::string s = text;
  Replace(s, "{cseq}", std::to_string(req.cseq));
  Replace(s, "{rtp}", std::to_string(rtpPort_));
  Replace(s, "{rtcp}", std::to_string(rtpPort_ + 1));
  Replace(s, "{host}", "127.0.0.1");
  Replace(s, "{port}", std::to_string(port_));
  std::string transport = req.Header("Transport");
  size_t cp = transport.find("client_port=");
  std::string client = cp == std::string::npos ? "" : transport.substr(cp + 12, transport.find(';', cp) - cp - 12);
  Replace(s, "{client}", client);
  return s;
}

void ScriptedRtspServer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd);
    close(fd);
  }
}

void ScriptedRtspServer::Serve(int fd) {
  std::string in;
  while (!stop_) {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      continue;
    }
    ScriptedRequest req;
    req.text = in.substr(0, end + 4);
    in.erase(0, end + 4);
    size_t sp = req.text.find(' ');
    req.method = req.text.substr(0, sp);
    req.uri = req.text.substr(sp + 1, req.text.find(' ', sp + 1) - sp - 1);
    size_t c = req.text.find("CSeq:");
    if (c != std::string::npos) req.cseq = std::atoi(req.text.c_str() + c + 5);
    ScriptedAnswer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = script_.find(req.method);
      if (it != script_.end() && !it->second.empty()) {
        answer = it->second.front();
        it->second.pop_front();
      }
      requests_.push_back(req);
    }
    changed_.notify_all();
    if (answer.silent) continue;
    if (answer.closeConnection) return;
    std::string body = Expand(answer.body, req);
    std::string text = "RTSP/1.0 " + std::to_string(answer.status) + " " + answer.reason + "\r\nCSeq: " +
                       std::to_string(req.cseq) + "\r\n" + Expand(answer.headers, req);
    if (!body.empty() && answer.contentLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!answer.raw.empty()) text = Expand(answer.raw, req);
    size_t from = 0;
    for (size_t cut : answer.pieces) {
      if (cut <= from || cut >= text.size()) continue;
      if (!SendAll(fd, text.data() + from, cut - from)) return;
      from = cut;
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.pauseMs));
    }
    if (!SendAll(fd, text.data() + from, text.size() - from)) return;
  }
}

std::vector<uint8_t> MakeRtp(uint16_t seq, uint32_t timestamp, const std::vector<uint8_t>& payload, int csrcCount,
                             int extensionWords, int padding, uint8_t payloadType) {
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (extensionWords >= 0 ? 0x10 : 0) | csrcCount));
  d.push_back(payloadType);
  d.push_back(static_cast<uint8_t>(seq >> 8));
  d.push_back(static_cast<uint8_t>(seq));
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(timestamp >> s));
  for (uint8_t b : {0x12, 0x34, 0x56, 0x78}) d.push_back(b);  // SSRC
  for (int i = 0; i < csrcCount * 4; ++i) d.push_back(0xC0);
  if (extensionWords >= 0) {
    d.insert(d.end(), {0xBE, 0xDE, static_cast<uint8_t>(extensionWords >> 8), static_cast<uint8_t>(extensionWords)});
    for (int i = 0; i < extensionWords * 4; ++i) d.push_back(0xE0);
  }
  d.insert(d.end(), payload.begin(), payload.end());
  for (int i = 0; i < padding; ++i) d.push_back(i == padding - 1 ? static_cast<uint8_t>(padding) : 0);
  return d;
}
