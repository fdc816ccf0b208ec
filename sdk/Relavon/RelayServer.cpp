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
#include <cerrno>
#include <cstring>

#include "RelayLog.h"

namespace relay {

struct CServer::Connection {
  int fd = -1;
  std::string ip;
  MessageReader reader;  // ThreadProc only

  std::mutex out_mu;  // guards the members below
  std::deque<Message> out;
  size_t out_bytes = 0;   // bytes queued and not yet written
  size_t out_offset = 0;  // bytes of out.front() written already
  bool broken = false;    // to be closed by ThreadProc; nothing more is queued
  const char* broken_reason = "";
  // Closed with a reset, dropping what the socket still holds (a peer that
  // sent garbage, or one too slow to take what is queued for it).
  std::atomic<bool> abort_on_close{false};

  ~Connection() {
    if (fd < 0) return;
    if (abort_on_close) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
  }
};

namespace {

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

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
    std::lock_guard<std::mutex> lock(subs_mu_);
    for (const auto& e : subscribers_) s.subscriptions += e.second.size();
  }
  std::lock_guard<std::mutex> lock(streams_mu_);
  s.open_streams = streams_.size();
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

  stopping_ = false;
  running_ = true;
  proc_group_.SetRoutine(&CServer::ThreadProc, this);
  send_group_.SetRoutine(&CServer::ThreadSend, this);
  dev_group_.SetRoutine(&CServer::ThreadDev, this);
  stream_group_.SetRoutine(&CServer::ThreadStream, this);
  proc_group_.Start(1);
  send_group_.Start(1);
  dev_group_.Start(1);
  stream_group_.Start(1);
  return 0;
}

int CServer::Stop() {
  if (!running_) return 0;
  {
    std::lock_guard<std::mutex> l1(frames_mu_);
    std::lock_guard<std::mutex> l2(dev_wait_mu_);
    stopping_ = true;
  }
  frames_cv_.notify_all();
  dev_wait_cv_.notify_all();
  Wake(proc_wake_fd_);
  Wake(send_wake_fd_);
  proc_group_.Join();
  send_group_.Join();
  stream_group_.Join();
  dev_group_.Join();  // discovery is released: no device list follows

  std::map<std::string, OpenStream> streams;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    streams.swap(streams_);
  }
  for (auto& s : streams) {
    if (options_.camera.stop) options_.camera.stop(s.second.handle);
    if (options_.camera.close) options_.camera.close(s.second.handle, &CServer::RtspFrameCallback);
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
  {
    std::lock_guard<std::mutex> lock(subs_mu_);
    subscribers_.clear();
  }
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
    fds.clear();
    conns.clear();
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({proc_wake_fd_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(clients_mu_);
      for (const ConnectionPtr& c : clients_) {
        conns.push_back(c);
        fds.push_back({c->fd, POLLIN, 0});
      }
    }
    int n = poll(fds.data(), fds.size(), 2000);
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
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!ReadFrom(conns[i])) CloseConnection(conns[i], "its connection failed or it sent what cannot be read");
    }
  }
  Log("[CServer] ThreadProc over.\n");
}

bool CServer::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Log("[CServer] Accept() error\n");
    return false;
  }
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  Log("[CServer] Accept a connection:sock:%d,ip:%s,len:%d\n", fd, ip, static_cast<int>(len));
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    if (clients_.size() >= options_.max_clients) {
      ++stats_.refused;
      Log("[CServer] Too many clients\n");
      close(fd);
      return true;
    }
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->ip = ip;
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

bool CServer::ReadFrom(const ConnectionPtr& c) {
  // A bounded amount per round, so that one busy client cannot starve the
  // others; what is left is read in the next round.
  // Received into one buffer of this thread; a connection keeps only the
  // piece of a message that has not arrived whole.
  static thread_local std::vector<uint8_t> scratch(64 * 1024);
  for (int i = 0; i < 16; ++i) {
    ssize_t n = recv(c->fd, scratch.data(), scratch.size(), 0);
    if (n > 0) {
      c->reader.Append(scratch.data(), static_cast<size_t>(n));
      if (static_cast<size_t>(n) < scratch.size()) break;
      continue;
    }
    if (n == 0) {
      Log("[CServer] ThreadProc RECONNECT:recvData head fail.\n");
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EINTR) continue;
    Log("[CServer] recv fail,LastError:%d\n", errno);
    return false;
  }
  int32_t type = 0;
  std::vector<uint8_t> body;
  for (;;) {
    switch (c->reader.Next(&type, &body)) {
      case MessageReader::Status::kNeedMore:
        c->reader.Release();
        return true;
      case MessageReader::Status::kBadMagic: {
        c->abort_on_close = true;
        std::lock_guard<std::mutex> lock(clients_mu_);
        ++stats_.closed_bad_input;
        Log("[CServer] ThreadProc wrong msg sign\n");
        return false;
      }
      case MessageReader::Status::kTooLong: {
        c->abort_on_close = true;
        std::lock_guard<std::mutex> lock(clients_mu_);
        ++stats_.closed_bad_input;
        Log("[CServer] message type %d from %s announces %u body bytes, more than its type allows\n",
            c->reader.last_header().type, c->ip.c_str(), c->reader.last_header().length);
        return false;
      }
      case MessageReader::Status::kMessage:
        if (!BodyIsWhole(type, body.data(), body.size())) {
          {
            std::lock_guard<std::mutex> lock(clients_mu_);
            ++stats_.dropped_short;
          }
          Log("[CServer] message type %d from %s with a short body (%zu bytes) dropped\n", type, c->ip.c_str(),
              body.size());
          if (type == MSG_STREAM_SIG_REQ) {
            // Every request is answered, so that answers stay in step with requests.
            tag_StreamSigRespInfo_S reply{TRANSMIT_ERR_BAD_REQUEST, 0, 0, 0};
            Enqueue(c, MakeMessage(MSG_STREAM_SIG_RESP, &reply, sizeof reply));
          }
          continue;
        }
        Dispatch(c, type, body);
        break;
    }
  }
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
      // Answer and subscription together: once the answer is out, the next
      // discovery round reaches this client.
      std::lock_guard<std::mutex> lock(devlist_mu_);
      Enqueue(c, MakeDevlistAnswer());
      devlist_subscribers_.emplace(c.get(), std::make_pair(c, false));
      break;
    }
    default:
      break;
  }
}

void CServer::HandleStreamRequest(const ConnectionPtr& c, const tag_StreamReqInfo_S& r) {
  tag_StreamSigRespInfo_S reply{0, 0, 0, 0};
  auto answer = [&] { Enqueue(c, MakeMessage(MSG_STREAM_SIG_RESP, &reply, sizeof reply)); };
  if (!RequestTextsTerminated(r)) {
    Log("[CServer] stream request from %s with unterminated texts\n", c->ip.c_str());
    reply.result = TRANSMIT_ERR_BAD_REQUEST;
    return answer();
  }
  const StreamKey id{FieldText(r.key, sizeof r.key), FieldText(r.ip, sizeof r.ip), r.channel, r.trackId};
  const std::string url = FieldText(r.url, sizeof r.url);

  if (r.cmd == 0) {
    std::lock_guard<std::mutex> lock(streams_mu_);
    auto it = streams_.find(id.key);
    reply.result = it != streams_.end() && it->second.id == id ? 0 : TRANSMIT_ERR_NOT_OPEN;
    return answer();
  }

  // Only a camera that discovery found is ever reached, at its own address.
  {
    std::lock_guard<std::mutex> lock(devices_mu_);
    bool known = std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) {
      return FieldText(d.second.szIp, sizeof d.second.szIp) == id.ip &&
             FieldText(d.second.szAddr, sizeof d.second.szAddr) == url;
    });
    if (!known) {
      Log("[CServer] stream request from %s for %s (%s) refused: not a discovered camera\n", c->ip.c_str(),
          id.ip.c_str(), url.c_str());
      reply.result = TRANSMIT_ERR_UNKNOWN_DEVICE;
      return answer();
    }
  }
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    auto it = streams_.find(id.key);
    if (it != streams_.end()) {
      if (!(it->second.id == id)) {
        Log("[CServer] stream request from %s: key %s names another open stream\n", c->ip.c_str(),
            id.key.c_str());
        reply.result = TRANSMIT_ERR_KEY_IN_USE;
        return answer();
      }
      ++it->second.pending_opens;
      reply = cached_replies_[id.key];
      reply.result = 0;
      return answer();
    }
  }

  CameraStream cam;
  int rc = options_.camera.describe ? options_.camera.describe(url, r.channel, &cam) : -1;
  if (rc != 0) {
    reply.result = rc;
    return answer();
  }
  reply.width = cam.width;
  reply.height = cam.height;
  reply.frameRate = cam.frame_rate;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    cached_replies_.emplace(id.key, reply);
  }
  LiveStreamId live{};
  CopyText(live.szDevId, sizeof live.szDevId, id.key);
  live.channel = r.channel;
  live.trackId = r.trackId;
  CopyText(live.ip, sizeof live.ip, id.ip);
  live.port = r.port;
  CopyText(live.url, 128, cam.uri);
  int handle = 0;
  rc = options_.camera.open(&live, &CServer::RtspFrameCallback, this, &handle);
  if (rc != 0) {
    Log("[CServer] RTSP_OpenLiveSteam failed.\n");
    reply.result = rc;
    return answer();
  }
  rc = options_.camera.start(handle);
  if (rc != 0) {
    Log("[CServer] RTSP_StartLiveSteam failed.\n");
    // Nothing stays open behind a failed request.
    options_.camera.stop(handle);
    options_.camera.close(handle, &CServer::RtspFrameCallback);
    reply.result = rc;
    return answer();
  }
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    OpenStream s;
    s.id = id;
    s.handle = handle;
    s.pending_opens = 1;
    streams_[id.key] = s;
  }
  answer();
}

void CServer::Subscribe(const ConnectionPtr& c, const tag_StreamReqInfo_S& r) {
  const StreamKey id{FieldText(r.key, sizeof r.key), FieldText(r.ip, sizeof r.ip), r.channel, r.trackId};
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    auto it = streams_.find(id.key);
    if (it == streams_.end() || !(it->second.id == id)) {
      Log("[CServer] subscription from %s to %s dropped: no such stream is open\n", c->ip.c_str(),
          id.key.c_str());
      return;
    }
    if (it->second.pending_opens > 0) --it->second.pending_opens;
  }
  std::lock_guard<std::mutex> lock(subs_mu_);
  auto& list = subscribers_[id.key];
  if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
}

void CServer::Unsubscribe(const ConnectionPtr& c, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(subs_mu_);
    auto it = subscribers_.find(key);
    if (it == subscribers_.end()) return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), c), it->second.end());
    if (!it->second.empty()) return;
    subscribers_.erase(it);
  }
  CloseStreamIfUnused(key);
}

void CServer::RemoveSubscriber(const ConnectionPtr& c) {
  std::vector<std::string> emptied;
  {
    std::lock_guard<std::mutex> lock(subs_mu_);
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
      auto& list = it->second;
      size_t before = list.size();
      list.erase(std::remove(list.begin(), list.end(), c), list.end());
      if (list.empty() && before != 0) {
        emptied.push_back(it->first);
        it = subscribers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& key : emptied) CloseStreamIfUnused(key);
}

void CServer::CloseStreamIfUnused(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(subs_mu_);
    auto it = subscribers_.find(key);
    if (it != subscribers_.end() && !it->second.empty()) return;
  }
  OpenStream s;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    auto it = streams_.find(key);
    if (it == streams_.end() || it->second.pending_opens > 0) return;
    s = it->second;
    streams_.erase(it);
  }
  options_.camera.stop(s.handle);
  options_.camera.close(s.handle, &CServer::RtspFrameCallback);
}

void CServer::CloseConnection(const ConnectionPtr& c, const char* why) {
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    auto it = std::find(clients_.begin(), clients_.end(), c);
    if (it == clients_.end()) return;
    clients_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(c->out_mu);
    c->broken = true;
    c->out.clear();
    c->out_bytes = 0;
    c->out_offset = 0;
  }
  if (!c->abort_on_close) shutdown(c->fd, SHUT_RDWR);
  Wake(send_wake_fd_);  // ThreadSend lets go of it, so the socket closes now
  Log("[CServer] Connect is offline:sock:%d, ip:%s\n", c->fd, c->ip.c_str());
  Log("[CServer] connection of %s closed: %s\n", c->ip.c_str(), why);
  {
    std::lock_guard<std::mutex> lock(devlist_mu_);
    devlist_subscribers_.erase(c.get());
  }
  RemoveSubscriber(c);
  TransmitNetCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(net_mu_);
    cb = net_callback_;
    user = net_user_;
  }
  if (cb != nullptr) cb(c->ip.c_str(), 0, user);
}

bool CServer::Enqueue(const ConnectionPtr& c, const Message& m) {
  const size_t size = m->size();
  bool overflow = false;
  bool was_empty = false;
  size_t queued = 0;
  {
    std::lock_guard<std::mutex> lock(c->out_mu);
    if (c->broken) return false;
    if (c->out_bytes > 0 && c->out_bytes + size > options_.queue_bytes) {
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
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    if (overflow) ++stats_.closed_slow;
    stats_.queued_bytes_peak = std::max(stats_.queued_bytes_peak, queued);
  }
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
  std::vector<ConnectionPtr> waiting;  // output left, socket full
  std::vector<pollfd> fds;
  while (!stopping_) {
    {
      std::lock_guard<std::mutex> lock(clients_mu_);
      conns = clients_;
    }
    waiting.clear();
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
            waiting.push_back(c);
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
    fds.clear();
    fds.push_back({send_wake_fd_, POLLIN, 0});
    for (const ConnectionPtr& c : waiting) fds.push_back({c->fd, POLLOUT, 0});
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
  auto* s = static_cast<CServer*>(user);
  if (stream == nullptr || info == nullptr || len < 0 || (len > 0 && data == nullptr)) return 0;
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
  {
    std::lock_guard<std::mutex> lock(s->clients_mu_);
    ++s->stats_.frames_in;
    if (dropped) dropped_now = ++s->stats_.frames_dropped;
  }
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
    last_key.clear();
    for (Frame& f : batch) {
      if (f.key != last_key) {
        targets.clear();
        std::lock_guard<std::mutex> lock(subs_mu_);
        auto it = subscribers_.find(f.key);
        if (it != subscribers_.end()) targets = it->second;
        last_key = f.key;
      }
      for (const ConnectionPtr& c : targets) Enqueue(c, f.message);
    }
    batch.clear();
  }
  Log("[CServer] ThreadStream over.\n");
}

// ---- ThreadDev: discovery and the device list ------------------------------

void STDCALL CServer::ThreadDev(void* self) { static_cast<CServer*>(self)->RunDev(); }

void CServer::RunDev() {
  pthread_setname_np(pthread_self(), "rsrv_dev");
  std::string ip = options_.discovery_ip;
  if (ip.empty()) ip = options_.bind_ip != "0.0.0.0" ? options_.bind_ip : FirstLanAddress();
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
  std::set<std::string> seen;
  for (const DiscoveryInfo_s& rec : round) {
    std::string key = FieldText(rec.szEndpoint, sizeof rec.szEndpoint);
    if (key.empty()) continue;
    seen.insert(key);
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
  {
    std::lock_guard<std::mutex> l(clients_mu_);
    ++stats_.devlist_rounds;
  }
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
