#include "RelayServer.h"
#include "RelayServerParts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "RelayLog.h"

namespace relay {

bool Network::Contains(uint32_t a) const {
  if (prefix <= 0) return true;
  const uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  return (a & mask) == (address & mask);
}

bool ParseNetworks(const std::string& text, std::vector<Network>* out) {
  std::vector<Network> nets;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of(", \t", i);
    if (j == std::string::npos) j = text.size();
    const std::string item = text.substr(i, j - i);
    i = j + 1;
    if (item.empty()) continue;
    Network n;
    std::string addr = item;
    size_t slash = item.find('/');
    if (slash != std::string::npos) {
      addr = item.substr(0, slash);
      const std::string bits = item.substr(slash + 1);
      if (bits.empty() || bits.size() > 2 || !std::all_of(bits.begin(), bits.end(), ::isdigit) ||
          std::stoi(bits) > 32) {
        Log("[CServer] allowed network \"%s\" is not an address/prefix\n", item.c_str());
        return false;
      }
      n.prefix = std::stoi(bits);
    }
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) {
      Log("[CServer] allowed network \"%s\" is not an IPv4 address\n", item.c_str());
      return false;
    }
    n.address = ntohl(a.s_addr);
    nets.push_back(n);
  }
  *out = std::move(nets);
  return true;
}

std::vector<Network> LocalNetworks() {
  std::vector<Network> nets;
  ParseNetworks("127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16", &nets);
  return nets;
}

std::string HostOfRtspUrl(const std::string& url) {
  const char scheme[] = "rtsp://";
  const size_t n = sizeof scheme - 1;
  // Lower case only: the RTSP library takes the scheme off only so.
  if (url.size() <= n || url.compare(0, n, scheme) != 0) return "";
  const size_t slash = url.find('/', n);
  std::string authority = url.substr(n, slash == std::string::npos ? std::string::npos : slash - n);
  for (unsigned char ch : authority) {
    if (ch <= ' ' || ch >= 0x7F || std::strchr("?#\\%[]", ch) != nullptr) return "";
  }
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t colon = authority.find(':');
  std::string host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return "";
  }
  return host;
}

DiscoveryOps ScoutelDiscoveryOps() {
  DiscoveryOps d;
  d.startup = [](const char* ip) { return ONVIF_DISCOVERY_SDK_Startup(ip); };
  d.set_callback = [](DiscoveryCallback cb, void* user) { return ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(cb, user); };
  d.probe = [] { return ONVIF_DISCOVERY_SDK_Probe(); };
  d.cleanup = [] { return ONVIF_DISCOVERY_SDK_Cleanup(); };
  return d;
}

CServer::CServer(ServerOptions options) : options_(std::move(options)) {}

CServer::~CServer() { Stop(); }

int CServer::SetNetCallBack(TransmitNetCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(net_mu_);
  net_callback_ = callback;
  net_user_ = user;
  return 0;
}

ServerStats CServer::GetStats() const {
  ServerStats s;
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    s = stats_;
    s.clients = clients_.size();
  }
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    s.open_streams = streams_.size();
    for (const auto& e : streams_) s.subscriptions += e.second->subscribers.size();
  }
  std::lock_guard<std::mutex> lock(jobs_mu_);
  s.camera_threads = camera_threads_;
  return s;
}

void CServer::Wake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}

int CServer::Start() {
  if (running_) return 0;
  if (options_.camera.init) {
    int rc = options_.camera.init();
    if (rc != 0) {
      Log("[CServer] RTSP_Stream_SDKInit failed.\n");
      return rc;
    }
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Log("[CServer] Creating socket failed.\n");
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.bind_ip.c_str(), &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Log("[CServer] Bind error.\n");
    close(fd);
    return -1;
  }
  // Room for every client to connect at once (a short queue makes clients
  // that start together wait for SYN retries).
  if (listen(fd, static_cast<int>(options_.max_clients)) != 0) {
    Log("[CServer] listen error.\n");
    close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
  listen_fd_ = fd;
  proc_wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  send_wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Log("[CServer] listening on %s:%u\n", options_.bind_ip.c_str(), port_);

  stopping_ = false;
  running_ = true;
  proc_group_.SetRoutine(&CServer::ThreadProc, this);
  send_group_.SetRoutine(&CServer::ThreadSend, this);
  dev_group_.SetRoutine(&CServer::ThreadDev, this);
  stream_group_.SetRoutine(&CServer::ThreadStream, this);
  camera_group_.SetRoutine(&CServer::ThreadCamera, this);
  proc_group_.Start(1);
  send_group_.Start(1);
  dev_group_.Start(1);
  stream_group_.Start(1);
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    camera_threads_ = std::max<size_t>(1, options_.camera_workers);
    idle_camera_threads_ = 0;
    camera_group_.Start(static_cast<int>(camera_threads_));
  }
  return 0;
}

int CServer::Stop() {
  if (!running_) return 0;
  {
    std::lock_guard<std::mutex> l1(frames_mu_);
    std::lock_guard<std::mutex> l2(dev_wait_mu_);
    std::lock_guard<std::mutex> l3(jobs_mu_);
    stopping_ = true;
  }
  {
    // Camera work under way asks its camera nothing more.
    std::lock_guard<std::mutex> lock(streams_mu_);
    for (auto& e : streams_) e.second->cancel = true;
  }
  frames_cv_.notify_all();
  dev_wait_cv_.notify_all();
  jobs_cv_.notify_all();
  Wake(proc_wake_fd_);
  Wake(send_wake_fd_);
  proc_group_.Join();
  send_group_.Join();
  stream_group_.Join();
  dev_group_.Join();     // discovery is released: no device list follows
  camera_group_.Join();  // a camera call under way ends by its own deadline

  // Queued opens are dropped; queued closes and every open stream are closed.
  std::deque<CameraJob> jobs;
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    for (auto& q : jobs_) jobs.insert(jobs.end(), q.second.jobs.begin(), q.second.jobs.end());
    jobs_.clear();
    turns_.clear();
    busy_cameras_.clear();
    camera_threads_ = idle_camera_threads_ = 0;
  }
  std::map<std::string, StreamPtr> streams;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    streams.swap(streams_);
  }
  for (const CameraJob& j : jobs) {
    if (j.close_handle != 0) CloseHandle(j.close_handle);
  }
  for (auto& s : streams) {
    if (s.second->handle != 0) CloseHandle(s.second->handle);
  }
  {
    std::lock_guard<std::mutex> lock(frames_mu_);
    frames_.clear();
  }
  std::vector<ConnectionPtr> clients;
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    clients = clients_;
  }
  for (const ConnectionPtr& c : clients) CloseConnection(c, "the server stops");
  close(listen_fd_);
  close(proc_wake_fd_);
  close(send_wake_fd_);
  listen_fd_ = proc_wake_fd_ = send_wake_fd_ = -1;
  running_ = false;
  return 0;
}

// ---- ThreadDev: discovery and the device list ------------------------------

void STDCALL CServer::ThreadDev(void* self) { static_cast<CServer*>(self)->RunDev(); }

void CServer::RunDev() {
  pthread_setname_np(pthread_self(), "rsrv_dev");
  // Cameras are searched for on every interface of the host unless one
  // address is named: the bind address only says who may connect.
  std::string ip = options_.discovery_ip.empty() ? "0.0.0.0" : options_.discovery_ip;
  const DiscoveryOps& d = options_.discovery;
  if (d.startup) d.startup(ip.c_str());
  Log("[CServer] local ip:%s\n", ip.c_str());
  if (d.set_callback) d.set_callback(&CServer::DeviceInfoCallback, this);
  while (!stopping_) {
    if (d.probe) d.probe();
    std::unique_lock<std::mutex> lock(dev_wait_mu_);
    dev_wait_cv_.wait_for(lock, options_.probe_interval, [&] { return stopping_.load(); });
  }
  // Cleanup ends discovery's thread: no device list arrives after it.
  if (d.cleanup) d.cleanup();
  if (d.set_callback) d.set_callback(nullptr, nullptr);
  Log("[CServer] ThreadDev over.\n");
}

int STDCALL CServer::DeviceInfoCallback(const DiscoveryInfo_s* records, int count, int last, void* user) {
  auto* s = static_cast<CServer*>(user);
  std::vector<DiscoveryInfo_s> round;
  {
    std::lock_guard<std::mutex> lock(s->devices_mu_);
    for (int i = 0; records != nullptr && i < count && s->round_.size() < kMaxDevlistRecords; ++i) {
      s->round_.push_back(records[i]);
    }
    if (last != 1) return 0;
    round.swap(s->round_);
  }
  // Every batch of the round counts, and a round nobody answered too.
  s->SaveDevlistData(round);
  return 0;
}

void CServer::SaveDevlistData(const std::vector<DiscoveryInfo_s>& round) {
  auto same_text = [](const char* a, const char* b, size_t size) { return strncmp(a, b, size) == 0; };
  std::lock_guard<std::mutex> lock(devices_mu_);
  const std::map<std::string, tag_DevListInfo_s> before = devices_;
  const uint64_t this_round = ++rounds_seen_;
  std::set<std::string> seen;
  for (const DiscoveryInfo_s& rec : round) {
    std::string key = FieldText(rec.szEndpoint, sizeof rec.szEndpoint);
    if (key.empty()) continue;
    seen.insert(key);
    last_seen_[key] = this_round;
    tag_DevListInfo_s fresh{};
    static_assert(sizeof(DiscoveryInfo_s) == offsetof(tag_DevListInfo_s, online), "record layout");
    std::memcpy(&fresh, &rec, sizeof rec);
    fresh.online = 1;
    auto it = devices_.find(key);
    if (it == devices_.end()) {
      devices_.emplace(key, fresh);
    } else if (!same_text(it->second.szIp, rec.szIp, sizeof rec.szIp) ||
               !same_text(it->second.szAddr, rec.szAddr, sizeof rec.szAddr) || it->second.online != 1) {
      it->second = fresh;
    }
  }
  // The list stays within what a client takes: the devices unseen for the
  // longest leave first (this round's devices are never more than that).
  if (devices_.size() > kMaxDevlistRecords) {
    std::vector<std::pair<uint64_t, std::string>> by_age;
    for (const auto& e : devices_) {
      if (seen.count(e.first) == 0) by_age.emplace_back(last_seen_[e.first], e.first);
    }
    std::sort(by_age.begin(), by_age.end());
    const size_t excess = devices_.size() - kMaxDevlistRecords;
    for (size_t i = 0; i < excess && i < by_age.size(); ++i) {
      devices_.erase(by_age[i].second);
      last_seen_.erase(by_age[i].second);
    }
    Count([&](ServerStats& st) { st.devices_dropped += std::min(excess, by_age.size()); });
    Log("[CServer] device list over %zu records: the %zu unseen the longest left out\n", kMaxDevlistRecords,
        std::min(excess, by_age.size()));
  }
  std::vector<tag_DevListInfo_s> all;
  std::vector<tag_DevListInfo_s> changes;
  for (auto& entry : devices_) {
    if (seen.count(entry.first) == 0) entry.second.online = 0;
    auto old = before.find(entry.first);
    if (old == before.end()) {
      Log("[CServer] SaveDevlistData insert new.\n");
      changes.push_back(entry.second);
    } else if (!same_text(old->second.szIp, entry.second.szIp, sizeof entry.second.szIp) ||
               !same_text(old->second.szAddr, entry.second.szAddr, sizeof entry.second.szAddr) ||
               old->second.online != entry.second.online) {
      Log("[CServer] SaveDevlistData status change.\n");
      changes.push_back(entry.second);
    }
    all.push_back(entry.second);
  }
  const size_t count = devices_.size();
  Count([&](ServerStats& st) {
    ++st.devlist_rounds;
    st.devices = count;
  });
  Message whole = all.empty() ? nullptr
                              : MakeMessage(MSG_DEVLIST_DATA, all.data(), all.size() * sizeof(tag_DevListInfo_s));
  Message changed =
      changes.empty() ? nullptr
                      : MakeMessage(MSG_DEVLIST_DATA, changes.data(), changes.size() * sizeof(tag_DevListInfo_s));
  std::lock_guard<std::mutex> l(devlist_mu_);
  for (auto& sub : devlist_subscribers_) {
    bool& sent_whole = sub.second.second;
    if (!sent_whole) {
      if (whole) sent_whole = Enqueue(sub.second.first, whole);
    } else if (changed) {
      Enqueue(sub.second.first, changed);
    }
  }
}

}  // namespace relay
