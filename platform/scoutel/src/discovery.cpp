#include "discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "scoutel_log.h"

namespace scoutel {

namespace {

class SteadyClockImpl : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  int PollTimeoutMs(TimePoint deadline) const override {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= TimePoint::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
  }
};

std::string AddrText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return ip;
}

bool Printable(const std::string& s) {
  for (char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The host of an http URL: the authority without user information and port.
std::string UrlHost(const std::string& url) {
  size_t start = std::strlen("http://");
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

void CopyField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  size_t n = std::min(text.size(), size - 1);
  // Never end inside a multi-byte sequence.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, text.data(), n);
}

}  // namespace

std::shared_ptr<Clock> SteadyClock() {
  static std::shared_ptr<Clock> clock = std::make_shared<SteadyClockImpl>();
  return clock;
}

const char* DropName(Drop d) {
  switch (d) {
    case Drop::kOversized: return "oversized datagram";
    case Drop::kMalformed: return "malformed XML";
    case Drop::kNotProbeMatches: return "not a ProbeMatches";
    case Drop::kOtherMessageId: return "answers another MessageID";
    case Drop::kNoRound: return "no round running";
    case Drop::kBadEndpoint: return "unusable endpoint";
    case Drop::kNoHttpXAddr: return "no usable http XAddr";
    case Drop::kDuplicate: return "endpoint answered already";
    case Drop::kRoundFull: return "round full";
    case Drop::kCount: break;
  }
  return "?";
}

bool ParseTargets(const char* text, std::vector<sockaddr_in>* out) {
  std::string all = text != nullptr ? text : "";
  std::vector<sockaddr_in> targets;
  if (all.find_first_not_of(" \t") == std::string::npos) {
    out->clear();
    return true;
  }
  size_t pos = 0;
  for (;;) {
    size_t comma = all.find(',', pos);
    std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) return false;  // an empty item
    item = item.substr(b, item.find_last_not_of(" \t") - b + 1);
    size_t colon = item.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = item.substr(0, colon);
    std::string port = item.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    unsigned long p = std::stoul(port);
    if (p == 0 || p > 65535) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    targets.push_back(a);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  *out = std::move(targets);
  return true;
}

bool MakeRecord(const wsd::ProbeMatch& match, const std::string& sender_ip, DiscoveryInfo_s* out,
                Drop* why) {
  if (match.endpoint.empty() || match.endpoint.size() >= sizeof out->szEndpoint ||
      !Printable(match.endpoint)) {
    *why = Drop::kBadEndpoint;
    return false;
  }
  const std::string* chosen = nullptr;
  for (const std::string& x : match.xaddrs) {
    if (!StartsWithNoCase(x, "http://") || x.size() >= sizeof out->szAddr || !Printable(x)) continue;
    if (chosen == nullptr) chosen = &x;
    if (UrlHost(x) == sender_ip) {
      chosen = &x;
      break;
    }
  }
  if (chosen == nullptr) {
    *why = Drop::kNoHttpXAddr;
    return false;
  }
  CopyField(out->szEndpoint, sizeof out->szEndpoint, match.endpoint);
  CopyField(out->szText, sizeof out->szText, match.types_text);
  CopyField(out->szIp, sizeof out->szIp, sender_ip);
  CopyField(out->szAddr, sizeof out->szAddr, *chosen);
  return true;
}

std::vector<in_addr> UpInterfaces() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (std::none_of(out.begin(), out.end(), [&](const in_addr& b) { return b.s_addr == a.s_addr; })) {
      out.push_back(a);
    }
  }
  freeifaddrs(list);
  return out;
}

int Discovery::Create(const Options& options, std::unique_ptr<Discovery>* out) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  std::string ip = options.local_ip.empty() ? "0.0.0.0" : options.local_ip;
  if (inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1) return SCOUTEL_ERR_PARAM;
  if (options.window.count() < 1 || options.window.count() > 60000) return SCOUTEL_ERR_PARAM;

  std::unique_ptr<Discovery> d(new Discovery());
  d->local_ip_ = ip;
  d->any_address_ = local.sin_addr.s_addr == htonl(INADDR_ANY);
  d->interfaces_ = options.interfaces ? options.interfaces : UpInterfaces;
  d->clock_ = options.clock ? options.clock : SteadyClock();
  d->targets_ = options.targets;
  d->window_ = options.window;
  d->repeats_ = std::max(0, options.repeats);

  d->sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (d->sock_ < 0) return SCOUTEL_ERR_SOCKET;
  if (bind(d->sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Log("bind to %s failed: %s", ip.c_str(), std::strerror(errno));
    return SCOUTEL_ERR_SOCKET;
  }
  // Many cameras answer at once: room for their answers.
  int rcvbuf = 1 << 18;
  setsockopt(d->sock_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (local.sin_addr.s_addr != htonl(INADDR_ANY)) {
    // Multicast probes leave through the chosen interface.
    in_addr ifaddr = local.sin_addr;
    setsockopt(d->sock_, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
  }
  unsigned char ttl = 1;
  setsockopt(d->sock_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(d->sock_, reinterpret_cast<sockaddr*>(&bound), &len);
  d->local_port_ = ntohs(bound.sin_port);

  d->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->wake_fd_ < 0) return SCOUTEL_ERR_SOCKET;
  Discovery* raw = d.get();
  d->clock_->SetWaker([raw] { raw->Wake(); });
  d->thread_ = std::thread([raw] { raw->Run(); });
  Log("started on %s:%u%s", ip.c_str(), d->local_port_,
      d->any_address_ ? "; multicast probes go out on every interface that is up" : "");
  *out = std::move(d);
  return SCOUTEL_OK;
}

Discovery::~Discovery() {
  Stop();
  if (sock_ >= 0) close(sock_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Discovery::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (clock_) clock_->SetWaker(nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  round_ = Round();
}

void Discovery::Wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
}

void Discovery::SetCallback(DiscoveryCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(mu_);
  callback_ = callback;
  user_ = user;
}

void Discovery::SetTargets(const std::vector<sockaddr_in>& targets) {
  std::lock_guard<std::mutex> lock(mu_);
  targets_ = targets;
}

void Discovery::SetWindow(std::chrono::milliseconds window) {
  std::lock_guard<std::mutex> lock(mu_);
  window_ = window;
}

Stats Discovery::GetStats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

int Discovery::Probe() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return SCOUTEL_ERR_NOT_STARTED;
    if (round_.active) return SCOUTEL_ROUND_RUNNING;
    round_ = Round();
    round_.active = true;
    round_.message_id = wsd::NewMessageId();
    round_.probe = wsd::BuildProbe(round_.message_id);
    TimePoint now = clock_->Now();
    round_.deadline = now + window_;
    round_.repeats_left = repeats_;
    if (repeats_ > 0) {
      static thread_local std::mt19937 rng{std::random_device{}()};
      round_.repeat_delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 250)(rng));
      round_.next_repeat = now + round_.repeat_delay;
    }
    ++stats_.rounds;
    Log("round %s started (window %lld ms)", round_.message_id.c_str(),
        static_cast<long long>(window_.count()));
    SendProbeLocked();
  }
  Wake();  // the thread now has a deadline to wait for
  return SCOUTEL_OK;
}

void Discovery::SendProbeLocked() {
  std::vector<sockaddr_in> targets = targets_;
  if (targets.empty()) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(wsd::kDiscoveryPort);
    inet_pton(AF_INET, wsd::kMulticastGroup, &group.sin_addr);
    targets.push_back(group);
  }
  // Bound to every address, a multicast probe goes out on every interface
  // (alone, it would take only the default route's).
  std::vector<in_addr> interfaces;
  const bool multicast = std::any_of(targets.begin(), targets.end(),
                                     [](const sockaddr_in& t) { return IN_MULTICAST(ntohl(t.sin_addr.s_addr)); });
  if (any_address_ && multicast) interfaces = interfaces_();
  auto send = [&](const sockaddr_in& t, const char* via) {
    ssize_t n = sendto(sock_, round_.probe.data(), round_.probe.size(), 0, reinterpret_cast<const sockaddr*>(&t),
                       sizeof t);
    if (n < 0) {
      Log("probe to %s:%u%s not sent: %s", AddrText(t).c_str(), ntohs(t.sin_port), via, std::strerror(errno));
    }
  };
  for (const sockaddr_in& t : targets) {
    if (interfaces.empty() || !IN_MULTICAST(ntohl(t.sin_addr.s_addr))) {
      send(t, "");
      continue;
    }
    for (const in_addr& itf : interfaces) {
      setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf);
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &itf, ip, sizeof ip);
      send(t, (std::string(" via ") + ip).c_str());
    }
  }
}

void Discovery::Run() {
  pthread_setname_np(pthread_self(), "scoutel");
  while (!stop_) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (round_.active) {
        TimePoint next = round_.deadline;
        if (round_.repeats_left > 0) next = std::min(next, round_.next_repeat);
        timeout = clock_->PollTimeoutMs(next);
      }
    }
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) {
      Log("poll failed: %s", std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(wake_fd_, &v, sizeof v);
      (void)r;
    }
    if (stop_) break;
    if (fds[0].revents & POLLIN) ReadDatagrams();
    if (stop_) break;
    CheckTimes();
  }
}

void Discovery::ReadDatagrams() {
  static thread_local std::vector<char> buf(SCOUTEL_MAX_DATAGRAM + 1);
  // A bounded number per wake, so a flood cannot hold off the end of a round.
  for (int i = 0; i < 256 && !stop_; ++i) {
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(sock_, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                         &fromlen);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Log("receive failed: %s", std::strerror(errno));
      }
      return;
    }
    bool truncated = static_cast<size_t>(n) > SCOUTEL_MAX_DATAGRAM;
    HandleDatagram(buf.data(), truncated ? buf.size() : static_cast<size_t>(n), truncated, from);
  }
}

void Discovery::HandleDatagram(const char* data, size_t size, bool truncated, const sockaddr_in& from) {
  std::string sender = AddrText(from);
  unsigned port = ntohs(from.sin_port);
  auto drop = [&](Drop why, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.dropped[static_cast<int>(why)];
    Log("dropped answer from %s:%u (%zu bytes): %s%s%s", sender.c_str(), port, size, DropName(why),
        detail.empty() ? "" : ": ", detail.c_str());
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.datagrams;
  }
  if (truncated) return drop(Drop::kOversized, std::string());

  wsd::ProbeMatches answer;
  std::string error;
  bool xml_fault = false;
  if (!wsd::ParseProbeMatches(data, size, &answer, &error, &xml_fault)) {
    return drop(xml_fault ? Drop::kMalformed : Drop::kNotProbeMatches, error);
  }

  std::lock_guard<std::mutex> lock(mu_);
  if (!round_.active) {
    ++stats_.dropped[static_cast<int>(Drop::kNoRound)];
    Log("dropped answer from %s:%u: %s", sender.c_str(), port, DropName(Drop::kNoRound));
    return;
  }
  if (answer.relates_to != round_.message_id) {
    ++stats_.dropped[static_cast<int>(Drop::kOtherMessageId)];
    Log("dropped answer from %s:%u: %s (%s)", sender.c_str(), port, DropName(Drop::kOtherMessageId),
        answer.relates_to.c_str());
    return;
  }
  for (const wsd::ProbeMatch& m : answer.matches) {
    Drop why = Drop::kCount;
    DiscoveryInfo_s rec;
    if (!MakeRecord(m, sender, &rec, &why)) {
    } else if (round_.endpoints.count(m.endpoint) != 0) {
      why = Drop::kDuplicate;
    } else if (round_.records.size() >= SCOUTEL_ROUND_RECORDS) {
      why = Drop::kRoundFull;
    } else {
      round_.endpoints.insert(m.endpoint);
      round_.records.push_back(rec);
      ++stats_.records;
      continue;
    }
    ++stats_.dropped[static_cast<int>(why)];
    if (why != Drop::kDuplicate) {
      Log("dropped match from %s:%u (endpoint \"%.80s\"): %s", sender.c_str(), port, m.endpoint.c_str(),
          DropName(why));
    }
  }
}

void Discovery::CheckTimes() {
  std::vector<DiscoveryInfo_s> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!round_.active) return;
    TimePoint now = clock_->Now();
    if (now >= round_.deadline) {
      done = std::move(round_.records);
      Log("round %s ended: %zu record(s)", round_.message_id.c_str(), done.size());
      round_ = Round();
    } else {
      if (round_.repeats_left > 0 && now >= round_.next_repeat) {
        SendProbeLocked();
        --round_.repeats_left;
        round_.repeat_delay = std::min(round_.repeat_delay * 2, std::chrono::milliseconds(500));
        round_.next_repeat = now + round_.repeat_delay;
      }
      return;
    }
  }
  EndRound(std::move(done));
}

void Discovery::EndRound(std::vector<DiscoveryInfo_s> records) {
  DiscoveryCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> lock(mu_);
    callback = callback_;
    user = user_;
  }
  if (callback == nullptr) return;
  size_t total = records.size();
  size_t sent = 0;
  DiscoveryInfo_s none{};  // the empty last batch still points at a record
  do {
    if (stop_) return;  // Stop() is waiting: nothing more reaches the caller
    size_t n = std::min<size_t>(SCOUTEL_BATCH_RECORDS, total - sent);
    int last = sent + n == total ? 1 : 0;
    callback(n != 0 ? records.data() + sent : &none, static_cast<int>(n), last, user);
    sent += n;
  } while (sent < total);
}

}  // namespace scoutel
