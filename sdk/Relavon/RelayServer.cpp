#include "RelayServer.h"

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

struct CServer::Reply {
  bool ready = false;    // the message is set
  bool devlist = false;  // a device-list answer: the connection subscribes when it goes out
  Message message;
};

struct CServer::Connection {
  int fd = -1;  // written by ThreadProc (and Stop) under out_mu
  std::string ip;
  uint32_t address = 0;  // host order
  MessageReader reader{Direction::kToServer};  // ThreadProc only
  Clock::time_point accepted_at{};              // ThreadProc only
  bool spoke = false;                           // ThreadProc only: a whole message came
  Clock::time_point last_message{};             // ThreadProc only: the latest whole message (or the accept)
  bool more = false;  // ThreadProc only: whole messages may be waiting in the reader
  // Set once, by CloseConnection; nothing takes the connection in after it
  // (subscriptions, device lists, opens check it under their locks).
  std::atomic<bool> closed{false};
  // streams_mu_: the streams it holds (requests under way, opens not yet
  // subscribed, subscriptions that took its opens, its own subscriptions),
  // with how many uses each.
  std::map<const Stream*, int> holds;
  std::atomic<size_t> held{0};       // holds.size(), read without streams_mu_
  std::atomic<bool> devlist{false};  // a device-list subscriber (set under devlist_mu_)

  std::mutex reply_mu;  // guards replies
  // Answers in request order, sent from the front as they are ready (a few
  // at most: a vector, which costs nothing while empty).
  std::vector<ReplyPtr> replies;

  std::mutex out_mu;  // guards the members below (and fd's writes)
  std::deque<Message> out;
  size_t out_bytes = 0;   // bytes queued and not yet written
  size_t out_offset = 0;  // bytes of out.front() written already
  size_t largest = 0;     // the largest message ever queued
  bool broken = false;    // to be closed by ThreadProc; nothing more is queued
  const char* broken_reason = "";
  // Closed with a reset, dropping what the socket still holds (a peer that
  // sent garbage, or one too slow to take what is queued for it).
  std::atomic<bool> abort_on_close{false};

  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

namespace {

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A camera's -1 means several things in the ONVIF and RTSP libraries; the
// relay's answer says which step gave it.
int CameraResult(int rc, int for_minus_one) { return rc == -1 ? for_minus_one : rc; }

}  // namespace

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
    for (auto& q : jobs_) jobs.insert(jobs.end(), q.second.begin(), q.second.end());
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

// ---- ThreadProc: connections and requests ---------------------------------

void STDCALL CServer::ThreadProc(void* self) { static_cast<CServer*>(self)->RunProc(); }

void CServer::RunProc() {
  pthread_setname_np(pthread_self(), "rsrv_proc");
  std::vector<pollfd> fds;
  std::vector<ConnectionPtr> conns;
  while (!stopping_) {
    if (options_.round_hook) options_.round_hook();
    fds.clear();
    conns.clear();
    const auto real_now = Clock::now();
    const bool accepting = real_now >= accept_paused_until_;
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    fds.push_back({proc_wake_fd_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(clients_mu_);
      conns = clients_;
    }
    // The connections take turns at being served first.
    if (!conns.empty()) {
      std::rotate(conns.begin(), conns.begin() + static_cast<std::ptrdiff_t>(proc_round_ % conns.size()), conns.end());
    }
    ++proc_round_;
    bool backlog = false;  // a connection has whole messages waiting that it may send on now
    for (const ConnectionPtr& c : conns) {
      // A connection with its answers still under way is read again once
      // they have gone out.
      size_t waiting;
      {
        std::lock_guard<std::mutex> lock(c->reply_mu);
        waiting = c->replies.size();
      }
      const bool may_send = waiting < options_.max_pending_answers;
      if (may_send && c->more) backlog = true;
      fds.push_back({c->fd, static_cast<short>(may_send ? POLLIN : 0), 0});
    }
    int timeout_ms = backlog ? 0 : 1000;
    if (!accepting) {
      timeout_ms = static_cast<int>(std::min<int64_t>(
          timeout_ms,
          std::chrono::duration_cast<std::chrono::milliseconds>(accept_paused_until_ - real_now).count() + 1));
    }
    int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0 && errno != EINTR) {
      Log("[CServer] poll failed: %s\n", std::strerror(errno));
      break;
    }
    if (stopping_) break;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(proc_wake_fd_, &v, sizeof v);
      (void)r;
    }
    // Connections that another thread gave up on.
    for (const ConnectionPtr& c : conns) {
      const char* why = nullptr;
      {
        std::lock_guard<std::mutex> lock(c->out_mu);
        if (c->broken) why = c->broken_reason;
      }
      if (why != nullptr) {
        c->abort_on_close = true;
        CloseConnection(c, why);
      }
    }
    if (fds[0].revents & POLLIN) {
      while (Accept()) {
      }
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      const ConnectionPtr& c = conns[i];
      // A connection closed in this round is never read (nor dispatched) again.
      if (c->closed) continue;
      const bool readable = (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (!readable && !c->more) continue;
      if (!ReadFrom(c, readable)) CloseConnection(c, "its connection failed or it sent what cannot be read");
    }
    Supervise(Now());
    Count([](ServerStats& s) { ++s.rounds; });
  }
  Log("[CServer] ThreadProc over.\n");
}

bool CServer::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection stays in the listen queue: accepting pauses (and the
      // pause grows while it keeps failing) instead of spinning on it.
      const bool first = accept_pause_.count() == 0;
      accept_pause_ = first ? std::chrono::milliseconds(100)
                            : std::min(accept_pause_ * 2, std::chrono::milliseconds(2000));
      accept_paused_until_ = Clock::now() + accept_pause_;
      Count([](ServerStats& s) { ++s.accept_errors; });
      Log("[CServer] Accept() error: %s; accepting pauses for %lld ms\n", std::strerror(errno),
          static_cast<long long>(accept_pause_.count()));
      return false;
    }
    Log("[CServer] Accept() error\n");
    return false;
  }
  accept_pause_ = std::chrono::milliseconds(0);
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  const uint32_t address = ntohl(peer.sin_addr.s_addr);
  Log("[CServer] Accept a connection:sock:%d,ip:%s,len:%d\n", fd, ip, static_cast<int>(len));
  const bool allowed = std::any_of(options_.allow.begin(), options_.allow.end(),
                                   [&](const Network& n) { return n.Contains(address); });
  const char* refusal = nullptr;
  ConnectionPtr evict;  // closed to make room for this one
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    const size_t same = static_cast<size_t>(
        std::count_if(clients_.begin(), clients_.end(), [&](const ConnectionPtr& c) { return c->address == address; }));
    if (!allowed) {
      ++stats_.refused_address;
      refusal = "[CServer] connection from %s refused: not an allowed address\n";
    } else if (same >= options_.max_per_address) {
      ++stats_.refused_per_address;
      refusal = "[CServer] connection from %s refused: that address holds its limit of connections\n";
    } else if (clients_.size() >= options_.max_clients) {
      evict = PickEvictionLocked(address, same);
      if (evict) {
        ++stats_.evicted;
      } else {
        ++stats_.refused;
        refusal = "[CServer] Too many clients\n";
      }
    }
  }
  if (refusal != nullptr) {
    Log(refusal, ip);
    close(fd);
    return true;
  }
  if (evict) {
    Log("[CServer] connection of %s closed to make room for one from %s (every slot was taken, and %s holds the "
        "most)\n",
        evict->ip.c_str(), ip, evict->ip.c_str());
    evict->abort_on_close = true;
    CloseConnection(evict, "another address needed its slot");
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->ip = ip;
  c->address = address;
  c->accepted_at = Now();
  c->last_message = c->accepted_at;
  SetKeepAlive(fd);
  Log("[CServer] SetKeepAlive success,sock:%d\n", fd);
  SetNoDelay(fd);
  SetBuffers(fd, options_.socket_buffer_bytes);
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    clients_.push_back(c);
    ++stats_.accepted;
  }
  TransmitNetCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(net_mu_);
    cb = net_callback_;
    user = net_user_;
  }
  if (cb != nullptr) cb(c->ip.c_str(), 1, user);
  return true;
}

CServer::ConnectionPtr CServer::PickEvictionLocked(uint32_t address, size_t same) const {
  // An address that holds more than one relay client's pair and more than
  // the newcomer's address would hold with it gives up one connection: the
  // address that holds the most, its connection quiet the longest, one
  // that holds nothing before one that does.
  constexpr size_t kProtectedShare = 2;
  std::map<uint32_t, size_t> per_address;
  for (const ConnectionPtr& c : clients_) ++per_address[c->address];
  uint32_t most = 0;
  size_t most_count = 0;
  for (const auto& e : per_address) {
    if (e.first != address && e.second > most_count) {
      most = e.first;
      most_count = e.second;
    }
  }
  if (most_count <= kProtectedShare || most_count <= same + 1) return nullptr;
  ConnectionPtr pick;
  bool pick_idle = false;
  for (const ConnectionPtr& c : clients_) {
    if (c->address != most || c->closed) continue;
    const bool idle = c->held.load() == 0 && !c->devlist.load();
    if (!pick || (idle && !pick_idle) || (idle == pick_idle && c->last_message < pick->last_message)) {
      pick = c;
      pick_idle = idle;
    }
  }
  return pick;
}

bool CServer::Idle(const ConnectionPtr& c) {
  if (c->held.load() != 0 || c->devlist.load()) return false;
  std::lock_guard<std::mutex> lock(c->reply_mu);
  return c->replies.empty();
}

bool CServer::ReadFrom(const ConnectionPtr& c, bool readable) {
  // A bounded amount per round, so that one busy client cannot starve the
  // others: one read of at most a buffer's worth, and none while what was
  // read before is still waiting; at most max_messages_per_round messages
  // taken. What is left waits for the next round (a client that sends more
  // only fills its own socket). Received into one buffer of this thread.
  static thread_local std::vector<uint8_t> scratch(16 * 1024);
  if (readable && c->reader.buffered() < scratch.size()) {
    for (;;) {
      ssize_t n = recv(c->fd, scratch.data(), scratch.size(), 0);
      if (n > 0) {
        c->reader.Append(scratch.data(), static_cast<size_t>(n));
        break;
      }
      if (n == 0) {
        Log("[CServer] ThreadProc RECONNECT:recvData head fail.\n");
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Log("[CServer] recv fail,LastError:%d\n", errno);
      return false;
    }
  }
  int32_t type = 0;
  std::vector<uint8_t> body;
  c->more = false;
  for (size_t taken = 0; !c->closed; ++taken) {
    if (taken >= options_.max_messages_per_round) {
      c->more = true;  // its turn again next round
      return true;
    }
    {
      // Its answers under way hold it up (it is read again when they are out).
      std::lock_guard<std::mutex> lock(c->reply_mu);
      if (c->replies.size() >= options_.max_pending_answers) {
        c->more = true;
        return true;
      }
    }
    switch (c->reader.Next(&type, &body)) {
      case MessageReader::Status::kNeedMore:
        c->reader.Release();
        return true;
      case MessageReader::Status::kBadMagic:
        c->abort_on_close = true;
        Count([](ServerStats& s) { ++s.closed_bad_input; });
        Log("[CServer] ThreadProc wrong msg sign\n");
        return false;
      case MessageReader::Status::kTooLong:
        c->abort_on_close = true;
        Count([](ServerStats& s) { ++s.closed_bad_input; });
        Log("[CServer] message type %d from %s announces %u body bytes, more than a client may send\n",
            c->reader.last_header().type, c->ip.c_str(), c->reader.last_header().length);
        return false;
      case MessageReader::Status::kMessage:
        c->spoke = true;
        c->last_message = Now();
        Count([](ServerStats& s) { ++s.requests; });
        if (!BodyIsWhole(type, body.data(), body.size())) {
          Count([](ServerStats& s) { ++s.dropped_short; });
          Log("[CServer] message type %d from %s with a short body (%zu bytes) dropped\n", type, c->ip.c_str(),
              body.size());
          if (type == MSG_STREAM_SIG_REQ) {
            // Every request is answered, so that answers stay in step with requests.
            Answer(c, NewReply(c), tag_StreamSigRespInfo_S{TRANSMIT_ERR_BAD_REQUEST, 0, 0, 0});
          }
          continue;
        }
        Dispatch(c, type, body);
        break;
    }
  }
  return true;
}

void CServer::Dispatch(const ConnectionPtr& c, int32_t type, const std::vector<uint8_t>& body) {
  switch (type) {
    case MSG_STREAM_SIG_REQ: {
      tag_StreamReqInfo_S r;
      std::memcpy(&r, body.data(), sizeof r);
      HandleStreamRequest(c, r);
      break;
    }
    case MSG_STREAM_DATA_REQ: {
      tag_StreamReqInfo_S r;
      std::memcpy(&r, body.data(), sizeof r);
      if (!RequestTextsTerminated(r)) {
        Log("[CServer] subscription from %s with unterminated texts dropped\n", c->ip.c_str());
      } else if (r.cmd != 0) {
        Subscribe(c, r);
      } else {
        Unsubscribe(c, FieldText(r.key, sizeof r.key));
      }
      break;
    }
    case MSG_DEVLIST_REQ: {
      // Answer and subscription together, in the order of the connection's
      // answers: once the answer is out, the next discovery round reaches
      // this client.
      ReplyPtr reply = NewReply(c);
      {
        std::lock_guard<std::mutex> lock(c->reply_mu);
        reply->devlist = true;
        reply->message = MakeDevlistAnswer();
        reply->ready = true;
      }
      Flush(c);
      break;
    }
    default:
      break;
  }
}

CServer::ReplyPtr CServer::NewReply(const ConnectionPtr& c) {
  auto reply = std::make_shared<Reply>();
  std::lock_guard<std::mutex> lock(c->reply_mu);
  c->replies.push_back(reply);
  return reply;
}

void CServer::Answer(const ConnectionPtr& c, const ReplyPtr& reply, const tag_StreamSigRespInfo_S& answer) {
  {
    std::lock_guard<std::mutex> lock(c->reply_mu);
    reply->message = MakeMessage(MSG_STREAM_SIG_RESP, &answer, sizeof answer);
    reply->ready = true;
  }
  Flush(c);
}

void CServer::Flush(const ConnectionPtr& c) {
  bool sent = false;
  {
    std::lock_guard<std::mutex> lock(c->reply_mu);
    while (!c->replies.empty() && c->replies.front()->ready) {
      ReplyPtr r = c->replies.front();
      c->replies.erase(c->replies.begin());
      sent = true;
      if (r->devlist) {
        std::lock_guard<std::mutex> l(devlist_mu_);
        if (!c->closed && Enqueue(c, r->message)) {
          devlist_subscribers_.emplace(c.get(), std::make_pair(c, false));
          c->devlist = true;
        }
      } else {
        Enqueue(c, r->message);
      }
    }
  }
  // ThreadProc reads the connection again if its answers held it up.
  if (sent) Wake(proc_wake_fd_);
}

void CServer::HandleStreamRequest(const ConnectionPtr& c, const tag_StreamReqInfo_S& r) {
  ReplyPtr slot = NewReply(c);
  tag_StreamSigRespInfo_S reply{0, 0, 0, 0};
  auto answer = [&](int result) {
    reply.result = result;
    Answer(c, slot, reply);
  };
  if (!RequestTextsTerminated(r)) {
    Log("[CServer] stream request from %s with unterminated texts\n", c->ip.c_str());
    return answer(TRANSMIT_ERR_BAD_REQUEST);
  }
  const StreamKey id{FieldText(r.key, sizeof r.key), FieldText(r.ip, sizeof r.ip), r.channel, r.trackId};
  const std::string url = FieldText(r.url, sizeof r.url);

  if (r.cmd == 0) {
    bool open;
    {
      std::lock_guard<std::mutex> lock(streams_mu_);
      auto it = streams_.find(id.key);
      open = it != streams_.end() && it->second->id == id && it->second->state == StreamState::kRunning;
    }
    return answer(open ? 0 : TRANSMIT_ERR_NOT_OPEN);
  }

  // Only a camera that discovery found is ever reached, at the address it
  // answered from.
  bool known;
  {
    std::lock_guard<std::mutex> lock(devices_mu_);
    known = std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) {
      return FieldText(d.second.szIp, sizeof d.second.szIp) == id.ip &&
             FieldText(d.second.szAddr, sizeof d.second.szAddr) == url;
    });
  }
  if (!known) {
    Log("[CServer] stream request from %s for %s (%s) refused: not a discovered camera\n", c->ip.c_str(),
        id.ip.c_str(), url.c_str());
    return answer(TRANSMIT_ERR_UNKNOWN_DEVICE);
  }
  if (!IsServiceOf(url, id.ip)) {
    Log("[CServer] stream request from %s refused: the service address %s does not name the camera's own "
        "address %s\n",
        c->ip.c_str(), url.c_str(), id.ip.c_str());
    Count([](ServerStats& s) { ++s.refused_foreign; });
    return answer(TRANSMIT_ERR_FOREIGN_ADDRESS);
  }

  // Decided under the lock, answered after it (an answer takes the
  // connection's locks).
  constexpr int kLater = 1;  // answered when the camera work ends
  int result = kLater;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    result = OpenOrJoin(c, slot, id, url, r.port, &reply);
  }
  if (result != kLater) answer(result);
}

int CServer::OpenOrJoin(const ConnectionPtr& c, const ReplyPtr& slot, const StreamKey& id, const std::string& url,
                        int32_t port, tag_StreamSigRespInfo_S* reply) {
  constexpr int kLater = 1;
  auto it = streams_.find(id.key);
  if (it != streams_.end() && !(it->second->id == id)) {
    Log("[CServer] stream request from %s: key %s names another open stream\n", c->ip.c_str(), id.key.c_str());
    return TRANSMIT_ERR_KEY_IN_USE;
  }
  if (!MayHold(*c, it == streams_.end() ? nullptr : it->second.get())) {
    Log("[CServer] stream request from %s for %s refused: the connection holds its limit of %zu streams\n",
        c->ip.c_str(), id.key.c_str(), c->holds.size());
    return TRANSMIT_ERR_CONNECTION_STREAMS;
  }
  const Clock::time_point now = Now();
  if (it == streams_.end()) {
    if (streams_.size() >= std::min<size_t>(options_.max_streams, RTSP_MAX_STREAMS)) {
      Log("[CServer] stream request from %s for %s refused: %zu streams are open\n", c->ip.c_str(), id.key.c_str(),
          streams_.size());
      return TRANSMIT_ERR_TOO_MANY_STREAMS;
    }
    auto s = std::make_shared<Stream>();
    s->id = id;
    s->url = url;
    s->port = port;
    s->state = StreamState::kOpening;
    if (!PostJob({s, id.ip, 0}, true)) {
      Log("[CServer] stream request from %s for %s refused: its camera %s has %zu requests waiting\n", c->ip.c_str(),
          id.key.c_str(), id.ip.c_str(), options_.max_camera_jobs);
      Count([](ServerStats& st) { ++st.camera_busy; });
      return TRANSMIT_ERR_CAMERA_BUSY;
    }
    s->waiters.push_back({c, slot});
    Hold(*c, s.get());
    streams_.emplace(id.key, s);
    return kLater;
  }
  const StreamPtr& s = it->second;
  switch (s->state) {
    case StreamState::kRunning:
      if (Broken(*s, now)) {
        // Its camera stopped sending: said at once; the supervision opens it
        // again (at the end of this round).
        Log("[CServer] stream request from %s for %s: the stream is broken, it is being opened again\n",
            c->ip.c_str(), id.key.c_str());
        Count([](ServerStats& st) { ++st.broken_answers; });
        return TRANSMIT_ERR_STREAM_BROKEN;
      }
      s->pending.push_back({c, now + options_.open_grace});
      Hold(*c, s.get());
      *reply = s->reply;
      return 0;
    case StreamState::kDown:       // waits for the supervised try and its pause
    case StreamState::kOpening:
    case StreamState::kReopening:
      s->waiters.push_back({c, slot});
      Hold(*c, s.get());
      s->cancel = false;  // wanted again
      return kLater;
  }
  return kLater;
}

void CServer::Hold(Connection& c, const Stream* s) {
  ++c.holds[s];
  c.held = c.holds.size();
}

void CServer::Release(Connection& c, const Stream* s) {
  auto it = c.holds.find(s);
  if (it == c.holds.end()) return;
  if (--it->second <= 0) c.holds.erase(it);
  c.held = c.holds.size();
}

bool CServer::MayHold(const Connection& c, const Stream* s) const {
  return (s != nullptr && c.holds.count(s) != 0) || c.holds.size() < options_.max_streams_per_connection;
}

bool CServer::Wanted(const Stream& s) {
  return !s.subscribers.empty() || !s.pending.empty() ||
         std::any_of(s.waiters.begin(), s.waiters.end(), [](const Waiter& w) { return !w.conn->closed; });
}

bool CServer::Broken(const Stream& s, Clock::time_point now) const {
  if (s.state != StreamState::kRunning || now - s.since < options_.broken_grace) return false;
  int status = RTSP_STATUS_OK;
  if (!options_.camera.status) return false;
  return options_.camera.status(s.handle, &status) != 0 || status != RTSP_STATUS_OK;
}

void CServer::Reopen(const StreamPtr& s, Clock::time_point now, const char* why) {
  const bool brought_frames = s->last_frame_ns.load() >= Ns(s->since);
  if (s->handle != 0) PostJob({nullptr, s->id.ip, s->handle});  // the old stream closes first
  s->handle = 0;
  if (brought_frames) {
    s->failures = 0;
    Log("[CServer] stream %s %s: opened again\n", s->id.key.c_str(), why);
    Count([](ServerStats& st) { ++st.reopens; });
    s->state = StreamState::kReopening;
    PostJob({s, s->id.ip, 0});
    return;
  }
  // It was opened (again) and brought nothing: the camera is as good as
  // failed, and is tried again only after its pause.
  ++s->failures;
  auto pause = options_.reopen_pause * (1 << std::min(s->failures - 1, 10));
  s->retry_at = now + std::min<std::chrono::milliseconds>(pause, options_.reopen_pause_max);
  s->state = StreamState::kDown;
  Log("[CServer] stream %s %s and brought no frame since it was opened; tried again in %lld ms\n",
      s->id.key.c_str(), why,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(s->retry_at - now).count()));
}

void CServer::Subscribe(const ConnectionPtr& c, const tag_StreamReqInfo_S& r) {
  const StreamKey id{FieldText(r.key, sizeof r.key), FieldText(r.ip, sizeof r.ip), r.channel, r.trackId};
  std::lock_guard<std::mutex> lock(streams_mu_);
  if (c->closed) return;
  auto it = streams_.find(id.key);
  if (it == streams_.end() || !(it->second->id == id)) {
    Log("[CServer] subscription from %s to %s dropped: no such stream is open\n", c->ip.c_str(), id.key.c_str());
    return;
  }
  Stream& s = *it->second;
  const bool subscribed = std::find(s.subscribers.begin(), s.subscribers.end(), c) != s.subscribers.end();
  if (!subscribed && !MayHold(*c, &s)) {
    Log("[CServer] subscription from %s to %s dropped: the connection holds its limit of %zu streams\n",
        c->ip.c_str(), id.key.c_str(), c->holds.size());
    return;
  }
  // The subscription takes an open of the same client (its address), the
  // oldest first: the connection that opened it holds the stream for as
  // long as the subscription lasts.
  auto p = std::find_if(s.pending.begin(), s.pending.end(),
                        [&](const PendingOpen& o) { return o.conn->address == c->address; });
  ConnectionPtr opener;
  if (p != s.pending.end()) {
    opener = p->conn;
    s.pending.erase(p);
  }
  if (subscribed) {
    if (opener) Release(*opener, &s);  // nothing new to hold
    return;
  }
  s.subscribers.push_back(c);
  Hold(*c, &s);
  if (opener) s.opener[c.get()] = opener;
  s.cancel = false;  // wanted
}

void CServer::Unsubscribe(const ConnectionPtr& c, const std::string& key) {
  std::lock_guard<std::mutex> lock(streams_mu_);
  auto it = streams_.find(key);
  if (it == streams_.end()) return;
  StreamPtr s = it->second;
  auto& subs = s->subscribers;
  auto at = std::find(subs.begin(), subs.end(), c);
  if (at == subs.end()) return;
  subs.erase(at);
  Release(*c, s.get());
  auto o = s->opener.find(c.get());
  if (o != s->opener.end()) {
    Release(*o->second, s.get());
    s->opener.erase(o);
  }
  DropIfUnused(s);
}

bool CServer::DropIfUnused(const StreamPtr& s) {
  if (!s->subscribers.empty() || !s->pending.empty()) return false;
  // A stream whose camera work is under way is looked at when it ends.
  if (s->state == StreamState::kOpening || s->state == StreamState::kReopening) return false;
  // Requests waiting for a failed stream's next try keep it.
  if (Wanted(*s)) return false;
  auto it = streams_.find(s->id.key);
  if (it == streams_.end() || it->second != s) return false;
  streams_.erase(it);
  if (s->handle != 0) PostJob({nullptr, s->id.ip, s->handle});
  s->handle = 0;
  return true;
}

void CServer::CloseConnection(const ConnectionPtr& c, const char* why) {
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    auto it = std::find(clients_.begin(), clients_.end(), c);
    if (it == clients_.end()) return;
    clients_.erase(it);
  }
  {
    // Under every lock that takes a connection in, so that nothing takes it
    // in after this.
    std::lock_guard<std::mutex> l1(c->reply_mu);
    std::lock_guard<std::mutex> l2(devlist_mu_);
    std::lock_guard<std::mutex> l3(streams_mu_);
    c->closed = true;
    c->replies.clear();
    devlist_subscribers_.erase(c.get());
    c->devlist = false;
  }
  int fd;
  {
    std::lock_guard<std::mutex> lock(c->out_mu);
    c->broken = true;
    c->out.clear();
    c->out_bytes = 0;
    c->out_offset = 0;
    // The socket closes now, whoever still holds the connection object.
    fd = c->fd;
    if (c->abort_on_close) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
    c->fd = -1;
  }
  Wake(send_wake_fd_);
  Log("[CServer] Connect is offline:sock:%d, ip:%s\n", fd, c->ip.c_str());
  Log("[CServer] connection of %s closed: %s\n", c->ip.c_str(), why);
  {
    // Its requests, opens and subscriptions go with it; streams nobody uses
    // any more close, and camera work nobody waits for any more is called off.
    std::lock_guard<std::mutex> lock(streams_mu_);
    std::vector<StreamPtr> touched;
    for (auto& e : streams_) {
      Stream& s = *e.second;
      const size_t subs = s.subscribers.size();
      const size_t pending = s.pending.size();
      const size_t waiters = s.waiters.size();
      auto o = s.opener.find(c.get());
      if (o != s.opener.end()) {
        Release(*o->second, &s);
        s.opener.erase(o);
      }
      for (auto i = s.opener.begin(); i != s.opener.end();) {
        i = i->second == c ? s.opener.erase(i) : std::next(i);  // it opened for others: they keep it
      }
      s.subscribers.erase(std::remove(s.subscribers.begin(), s.subscribers.end(), c), s.subscribers.end());
      s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                     [&](const PendingOpen& p) { return p.conn == c; }),
                      s.pending.end());
      s.waiters.erase(std::remove_if(s.waiters.begin(), s.waiters.end(), [&](const Waiter& w) { return w.conn == c; }),
                      s.waiters.end());
      if (s.subscribers.size() != subs || s.pending.size() != pending || s.waiters.size() != waiters) {
        touched.push_back(e.second);
      }
    }
    c->holds.clear();
    c->held = 0;
    for (const StreamPtr& s : touched) {
      if (DropIfUnused(s)) continue;
      if ((s->state == StreamState::kOpening || s->state == StreamState::kReopening) && !Wanted(*s)) {
        s->cancel = true;
      }
    }
  }
  TransmitNetCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(net_mu_);
    cb = net_callback_;
    user = net_user_;
  }
  if (cb != nullptr) cb(c->ip.c_str(), 0, user);
}

void CServer::Supervise(Clock::time_point now) {
  // Connections that never said anything, and those that sit idle.
  std::vector<ConnectionPtr> conns;
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    conns = clients_;
  }
  size_t silent = 0, idle = 0;
  for (const ConnectionPtr& c : conns) {
    if (!c->spoke) {
      if (now - c->accepted_at < options_.handshake_timeout) continue;
      ++silent;
      CloseConnection(c, "it sent no message in time");
    } else if (now - c->last_message >= options_.idle_timeout && Idle(c)) {
      ++idle;
      Log("[CServer] connection of %s idle for %lld s with nothing to serve: closed\n", c->ip.c_str(),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - c->last_message).count()));
      CloseConnection(c, "it sat idle");
    }
  }
  if (silent + idle > 0) {
    Count([&](ServerStats& st) {
      st.closed_silent += silent;
      st.closed_idle += idle;
    });
  }

  std::lock_guard<std::mutex> lock(streams_mu_);
  std::vector<StreamPtr> all;
  all.reserve(streams_.size());
  for (auto& e : streams_) all.push_back(e.second);
  for (const StreamPtr& s : all) {
    // Opens that no subscription took in time.
    const size_t before = s->pending.size();
    s->pending.erase(std::remove_if(s->pending.begin(), s->pending.end(),
                                    [&](const PendingOpen& o) {
                                      if (o.deadline > now) return false;
                                      Release(*o.conn, s.get());
                                      Log("[CServer] open of %s by %s expired: no subscription came\n",
                                          s->id.key.c_str(), o.conn->ip.c_str());
                                      return true;
                                    }),
                     s->pending.end());
    if (s->pending.size() != before) {
      const uint64_t n = before - s->pending.size();
      Count([&](ServerStats& st) { st.expired_opens += n; });
    }
    if (DropIfUnused(s)) continue;
    if (s->state == StreamState::kRunning) {
      // The RTSP library's status is asked only of a stream that went quiet.
      if (Ns(now) - std::max(Ns(s->since), s->last_frame_ns.load()) < 1000000000LL) continue;
      if (Broken(*s, now)) Reopen(s, now, "is broken (its camera stopped sending)");
    } else if (s->state == StreamState::kDown && now >= s->retry_at) {
      s->state = StreamState::kReopening;
      Count([](ServerStats& st) { ++st.reopens; });
      PostJob({s, s->id.ip, 0});
    }
  }
}

// ---- ThreadCamera: the calls to cameras ------------------------------------

bool CServer::PostJob(CameraJob job, bool bounded) {
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    std::deque<CameraJob>& queue = jobs_[job.camera];
    if (bounded) {
      const size_t opens = static_cast<size_t>(
          std::count_if(queue.begin(), queue.end(), [](const CameraJob& j) { return j.stream != nullptr; }));
      if (opens >= options_.max_camera_jobs) {
        if (queue.empty()) jobs_.erase(job.camera);
        return false;
      }
    }
    if (queue.empty() && busy_cameras_.count(job.camera) == 0) turns_.push_back(job.camera);
    queue.push_back(std::move(job));
    // More cameras could be served now than camera threads wait (the others
    // are busy with cameras that may take their time): one more thread, up
    // to the limit, so that this camera is not held up by the others.
    const size_t ready = static_cast<size_t>(std::count_if(
        turns_.begin(), turns_.end(), [&](const std::string& cam) { return busy_cameras_.count(cam) == 0; }));
    if (ready > idle_camera_threads_ && camera_threads_ < options_.max_camera_workers && !stopping_) {
      ++camera_threads_;
      camera_group_.Start(1);
    }
  }
  jobs_cv_.notify_one();
  return true;
}

void STDCALL CServer::ThreadCamera(void* self) { static_cast<CServer*>(self)->RunCamera(); }

bool CServer::NextJob(CameraJob* job) {
  std::unique_lock<std::mutex> lock(jobs_mu_);
  ++idle_camera_threads_;
  // The cameras take turns: the first one in line that is not busy gives
  // its oldest job, and goes to the back of the line while it has more.
  std::deque<std::string>::iterator turn;
  jobs_cv_.wait(lock, [&] {
    if (stopping_) return true;
    turn = std::find_if(turns_.begin(), turns_.end(), [&](const std::string& cam) { return busy_cameras_.count(cam) == 0; });
    return turn != turns_.end();
  });
  --idle_camera_threads_;
  if (stopping_) return false;
  const std::string camera = *turn;
  turns_.erase(turn);
  auto q = jobs_.find(camera);
  *job = std::move(q->second.front());
  q->second.pop_front();
  busy_cameras_.insert(camera);
  return true;
}

void CServer::RunCamera() {
  pthread_setname_np(pthread_self(), "rsrv_camera");
  CameraJob job;
  while (NextJob(&job)) {
    RunJob(job);
    {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      busy_cameras_.erase(job.camera);
      auto q = jobs_.find(job.camera);
      if (q != jobs_.end()) {
        if (q->second.empty()) {
          jobs_.erase(q);
        } else {
          turns_.push_back(job.camera);  // its next job waits for its turn
        }
      }
    }
    job = CameraJob();
    jobs_cv_.notify_all();
  }
}

void CServer::CloseHandle(int handle) {
  if (options_.camera.stop) options_.camera.stop(handle);
  if (options_.camera.close) options_.camera.close(handle, &CServer::RtspFrameCallback);
}

void CServer::RunJob(const CameraJob& job) {
  if (job.close_handle != 0) CloseHandle(job.close_handle);
  if (!job.stream) return;
  Stream& s = *job.stream;
  // What the job reads of the stream never changes once it is made.
  const StreamKey id = s.id;
  const std::string url = s.url;

  CameraStream cam;
  int rc;
  if (s.cancel) {
    // Every client that asked has gone: the camera is not dialled.
    Log("[CServer] camera work for stream %s dropped: nobody waits for it any more\n", id.key.c_str());
    Count([](ServerStats& st) { ++st.jobs_dropped; });
    rc = TRANSMIT_ERR_CAMERA;
  } else {
    // Asks no more once nobody waits for it (or the server stops).
    rc = options_.camera.describe ? options_.camera.describe(url, id.channel, s.cancel, &cam) : -1;
    rc = CameraResult(rc, TRANSMIT_ERR_CAMERA);
  }
  if (rc == 0 && HostOfRtspUrl(cam.uri) != id.ip) {
    Log("[CServer] stream %s refused: the camera's stream address %s does not name its own address %s\n",
        id.key.c_str(), cam.uri.c_str(), id.ip.c_str());
    Count([](ServerStats& st) { ++st.refused_foreign; });
    rc = TRANSMIT_ERR_FOREIGN_ADDRESS;
  }
  int handle = 0;
  if (rc == 0 && (stopping_ || s.cancel)) rc = TRANSMIT_ERR_CAMERA;
  if (rc == 0) {
    LiveStreamId live{};
    CopyText(live.szDevId, sizeof live.szDevId, id.key);
    live.channel = id.channel;
    live.trackId = id.track;
    CopyText(live.ip, sizeof live.ip, id.ip);
    live.port = s.port;
    CopyText(live.url, 128, cam.uri);
    rc = options_.camera.open(&live, &CServer::RtspFrameCallback, this, &handle);
    if (rc != 0) {
      Log("[CServer] RTSP_OpenLiveSteam failed.\n");
      rc = CameraResult(rc, TRANSMIT_ERR_RTSP);
      handle = 0;
    } else {
      rc = options_.camera.start(handle);
      if (rc != 0) {
        Log("[CServer] RTSP_StartLiveSteam failed.\n");
        // Nothing stays open behind a failed request.
        CloseHandle(handle);
        handle = 0;
        rc = CameraResult(rc, TRANSMIT_ERR_RTSP);
      }
    }
  }

  const Clock::time_point now = Now();
  std::vector<Waiter> waiters;
  tag_StreamSigRespInfo_S answer{rc, 0, 0, 0};
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    waiters.swap(s.waiters);
    if (rc == 0) {
      s.state = StreamState::kRunning;
      s.ran = true;
      s.handle = handle;
      s.reply = tag_StreamSigRespInfo_S{0, cam.width, cam.height, cam.frame_rate};
      s.since = now;
      answer = s.reply;
      // Each request answered now holds an open until its subscription comes.
      for (const Waiter& w : waiters) {
        if (!w.conn->closed) s.pending.push_back({w.conn, now + options_.open_grace});
      }
    } else {
      for (const Waiter& w : waiters) Release(*w.conn, &s);
      if (!s.ran) {
        // Taken out just below: nothing stays subscribed to a stream never opened.
        s.state = StreamState::kDown;
        for (const ConnectionPtr& c : s.subscribers) Release(*c, &s);
        for (const auto& o : s.opener) Release(*o.second, &s);
        for (const PendingOpen& p : s.pending) Release(*p.conn, &s);
        s.subscribers.clear();
        s.opener.clear();
        s.pending.clear();
      } else {
        s.state = StreamState::kDown;
        ++s.failures;
        auto pause = options_.reopen_pause * (1 << std::min(s.failures - 1, 10));
        s.retry_at = now + std::min<std::chrono::milliseconds>(pause, options_.reopen_pause_max);
        Log("[CServer] stream %s could not be opened again (%d); tried again in %lld ms\n", id.key.c_str(), rc,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(s.retry_at - now).count()));
      }
    }
    DropIfUnused(job.stream);
  }
  for (const Waiter& w : waiters) Answer(w.conn, w.reply, answer);
}

bool CServer::Enqueue(const ConnectionPtr& c, const Message& m) {
  const size_t size = m->size();
  bool overflow = false;
  bool was_empty = false;
  size_t queued = 0;
  {
    std::lock_guard<std::mutex> lock(c->out_mu);
    if (c->broken) return false;
    // The backlog beyond one message of the largest size it was given
    // measures the client: a key frame of many megabytes goes out whole,
    // and the frames behind it still count against the bound.
    c->largest = std::max(c->largest, size);
    if (c->out_bytes + size > options_.queue_bytes + c->largest) {
      overflow = true;
      c->broken = true;
      c->broken_reason = "it reads too slowly (its output queue is full)";
      queued = c->out_bytes;
    } else {
      was_empty = c->out.empty();
      c->out.push_back(m);
      c->out_bytes += size;
      queued = c->out_bytes;
    }
  }
  Count([&](ServerStats& s) {
    if (overflow) ++s.closed_slow;
    s.queued_bytes_peak = std::max(s.queued_bytes_peak, queued);
  });
  if (overflow) {
    Log("[CServer] client %s reads too slowly: %zu bytes queued, its connection is closed\n", c->ip.c_str(),
        queued);
    Wake(proc_wake_fd_);
    return false;
  }
  if (was_empty) Wake(send_wake_fd_);
  return true;
}

// ---- ThreadSend: every connection's output ---------------------------------

void STDCALL CServer::ThreadSend(void* self) { static_cast<CServer*>(self)->RunSend(); }

void CServer::RunSend() {
  pthread_setname_np(pthread_self(), "rsrv_send");
  std::vector<ConnectionPtr> conns;
  std::vector<pollfd> fds;
  while (!stopping_) {
    {
      std::lock_guard<std::mutex> lock(clients_mu_);
      conns = clients_;
    }
    fds.clear();
    fds.push_back({send_wake_fd_, POLLIN, 0});
    for (const ConnectionPtr& c : conns) {
      std::lock_guard<std::mutex> lock(c->out_mu);
      // Write as much as the socket takes, several messages per call.
      while (!c->broken && !c->out.empty()) {
        iovec iov[64];
        int count = 0;
        size_t offset = c->out_offset;
        for (auto it = c->out.begin(); it != c->out.end() && count < 64; ++it, ++count) {
          iov[count].iov_base = const_cast<uint8_t*>((*it)->data()) + offset;
          iov[count].iov_len = (*it)->size() - offset;
          offset = 0;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(c->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            fds.push_back({c->fd, POLLOUT, 0});
          } else {
            c->broken = true;
            c->broken_reason = "a send failed";
            Wake(proc_wake_fd_);
          }
          break;
        }
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
          size_t rest = c->out.front()->size() - c->out_offset;
          if (left < rest) {
            c->out_offset += left;
            left = 0;
          } else {
            left -= rest;
            c->out_bytes -= c->out.front()->size();
            c->out.pop_front();
            c->out_offset = 0;
          }
        }
      }
    }
    conns.clear();  // holds no connection while it waits
    int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) {
      Log("[CServer] poll failed: %s\n", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(send_wake_fd_, &v, sizeof v);
      (void)r;
    }
  }
  Log("[CServer] ThreadSend over.\n");
}

// ---- ThreadStream: frames to their subscribers -----------------------------

int STDCALL CServer::RtspFrameCallback(int handle, const LiveStreamId* stream, const StreamFrameInfo* info,
                                       int media, const uint8_t* data, int len, void* user) {
  (void)handle;
  auto* s = static_cast<CServer*>(user);
  if (stream == nullptr || info == nullptr || len < 0 || (len > 0 && data == nullptr)) return 0;
  if (static_cast<size_t>(len) > kMaxPayload) {
    uint64_t n = 0;
    s->Count([&](ServerStats& st) { n = ++st.frames_too_big; });
    if (n == 1 || n % 100 == 0) {
      Log("[CServer] frame of %d bytes on stream %.64s dropped: larger than a client takes\n", len,
          stream->szDevId);
    }
    return 0;
  }
  Frame f;
  f.key = FieldText(stream->szDevId, sizeof stream->szDevId);
  f.message = MakeFrameMessage(stream->szDevId, stream->channel, stream->trackId, media, info->nalType,
                               info->timestamp, data, static_cast<size_t>(len));
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(s->frames_mu_);
    if (s->frames_.size() >= s->options_.frame_queue) {
      dropped = true;
    } else {
      s->frames_.push_back(std::move(f));
    }
  }
  uint64_t dropped_now = 0;
  s->Count([&](ServerStats& st) {
    ++st.frames_in;
    if (dropped) dropped_now = ++st.frames_dropped;
  });
  if (dropped) {
    if (dropped_now == 1 || dropped_now % 1000 == 0) {
      Log("[CServer] frame queue full: %llu frame(s) dropped (stream %.64s)\n",
          static_cast<unsigned long long>(dropped_now), stream->szDevId);
    }
    return 0;
  }
  s->frames_cv_.notify_one();
  return 0;
}

void STDCALL CServer::ThreadStream(void* self) { static_cast<CServer*>(self)->RunStream(); }

void CServer::RunStream() {
  pthread_setname_np(pthread_self(), "rsrv_stream");
  std::deque<Frame> batch;
  std::string last_key;
  std::vector<ConnectionPtr> targets;
  while (!stopping_) {
    {
      std::unique_lock<std::mutex> lock(frames_mu_);
      frames_cv_.wait(lock, [&] { return stopping_ || !frames_.empty(); });
      if (stopping_) break;
      batch.swap(frames_);
    }
    const int64_t now = Ns(Now());
    last_key.clear();
    for (Frame& f : batch) {
      if (f.key != last_key) {
        targets.clear();
        std::lock_guard<std::mutex> lock(streams_mu_);
        auto it = streams_.find(f.key);
        if (it != streams_.end()) {
          targets = it->second->subscribers;
          it->second->last_frame_ns = now;
        }
        last_key = f.key;
      }
      for (const ConnectionPtr& c : targets) Enqueue(c, f.message);
    }
    // Holds no connection (nor frame) while it waits for the next frames.
    targets.clear();
    batch.clear();
  }
  Log("[CServer] ThreadStream over.\n");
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
