#include "OnvifResponder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wsd_message.h"
#include "wsd_xml.h"

namespace onvif_responder {

namespace {

std::vector<wsd::QName> ResolveTypes(const std::string& text) {
  std::vector<wsd::QName> out;
  for (const std::string& item : wsd::SplitXmlList(text)) {
    size_t colon = item.find(':');
    std::string prefix = colon == std::string::npos ? "" : item.substr(0, colon);
    std::string local = colon == std::string::npos ? item : item.substr(colon + 1);
    if (prefix == "dn") {
      out.push_back({wsd::kOnvifNetworkNs, local});
    } else if (prefix == "tds") {
      out.push_back({wsd::kOnvifDeviceNs, local});
    }
  }
  return out;
}

// The local address this host uses to reach `to`.
std::string LocalAddressFacing(const sockaddr_in& to, const std::string& fallback) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fallback;
  std::string out = fallback;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char ip[INET_ADDRSTRLEN];
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip) != nullptr) {
      out = ip;
    }
  }
  close(s);
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::unique_ptr<Responder> Responder::Start(const Options& options, std::string* error) {
  std::unique_ptr<Responder> r(new Responder());
  r->options_ = options;
  r->cameras_ = options.cameras;
  for (Camera& c : r->cameras_) {
    if (c.endpoint.empty()) c.endpoint = wsd::NewMessageId();
    if (c.xaddrs.empty()) c.xaddrs.push_back("http://{ip}/onvif/device_service");
  }

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options.port);
  if (inet_pton(AF_INET, options.bind_ip.c_str(), &local.sin_addr) != 1) {
    *error = "bad bind address " + options.bind_ip;
    return nullptr;
  }
  in_addr interface_addr = local.sin_addr;
  // Datagrams to the group reach only a socket bound to the wildcard
  // address (or the group itself).
  if (options.join_multicast) local.sin_addr.s_addr = htonl(INADDR_ANY);

  r->sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (r->sock_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(r->sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(r->sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    *error = "bind " + options.bind_ip + ":" + std::to_string(options.port) + ": " + std::strerror(errno);
    return nullptr;
  }
  if (options.join_multicast) {
    ip_mreq mreq{};
    inet_pton(AF_INET, wsd::kMulticastGroup, &mreq.imr_multiaddr);
    mreq.imr_interface = interface_addr;
    if (setsockopt(r->sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
      *error = std::string("joining the discovery group: ") + std::strerror(errno);
      return nullptr;
    }
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(r->sock_, reinterpret_cast<sockaddr*>(&bound), &len);
  r->port_ = ntohs(bound.sin_port);
  r->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (r->wake_fd_ < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  Responder* raw = r.get();
  r->thread_ = std::thread([raw] { raw->Run(); });
  return r;
}

Responder::~Responder() {
  Stop();
  if (sock_ >= 0) close(sock_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Responder::Stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    uint64_t v = 1;
    ssize_t n = write(wake_fd_, &v, sizeof v);
    (void)n;
  }
  if (thread_.joinable()) thread_.join();
}

size_t Responder::probes_seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return message_ids_.size();
}

std::vector<std::string> Responder::message_ids() const {
  std::lock_guard<std::mutex> lock(mu_);
  return message_ids_;
}

size_t Responder::answers_sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_sent_;
}

size_t Responder::answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answered_;
}

bool Responder::WaitForAnswered(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, guard, [&] { return answered_ >= n; });
}

void Responder::Run() {
  pthread_setname_np(pthread_self(), "onvif_respond");
  std::vector<char> buf(65536);
  while (!stop_) {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (stop_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      Answer(buf.data(), static_cast<size_t>(n), from);
    }
  }
}

void Responder::Answer(const char* data, size_t size, const sockaddr_in& from) {
  wsd::Probe probe;
  std::string error;
  if (!wsd::ParseProbe(data, size, &probe, &error)) return;  // not a probe: no answer
  {
    std::lock_guard<std::mutex> lock(mu_);
    message_ids_.push_back(probe.message_id);
  }
  ProbeSeen seen{probe.message_id, from};
  std::vector<std::string> datagrams;
  std::string local_ip;
  for (const Camera& c : cameras_) {
    if (!wsd::ProbeWants(probe, ResolveTypes(c.types), c.scopes)) continue;
    wsd::ProbeMatch m;
    m.endpoint = c.endpoint;
    m.types_text = c.types;
    m.scopes = c.scopes;
    m.metadata_version = c.metadata_version;
    for (const std::string& x : c.xaddrs) {
      if (x.find("{ip}") != std::string::npos && local_ip.empty()) {
        // Answers leave from the bound address; only a wildcard socket
        // needs the route to tell which local address the prober sees.
        bool wildcard = options_.join_multicast || options_.bind_ip == "0.0.0.0";
        local_ip = wildcard ? LocalAddressFacing(from, options_.bind_ip) : options_.bind_ip;
      }
      m.xaddrs.push_back(ReplaceAll(x, "{ip}", local_ip));
    }
    std::string answer = wsd::BuildProbeMatches(wsd::NewMessageId(), probe.message_id, {m});
    for (int i = 0; i < options_.answers_per_probe; ++i) datagrams.push_back(answer);
  }
  if (options_.extra_answers) {
    for (std::string& d : options_.extra_answers(seen)) datagrams.push_back(std::move(d));
  }
  size_t sent = 0;
  for (const std::string& d : datagrams) {
    if (sendto(sock_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from) >= 0) {
      ++sent;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    answers_sent_ += sent;
    ++answered_;
  }
  cv_.notify_all();
}

}  // namespace onvif_responder
