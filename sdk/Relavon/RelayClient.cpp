#include "RelayClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "RelayLog.h"

namespace relay {

CClient::CClient(ClientOptions options) : options_(options) {}

CClient::~CClient() { UnInit(); }

ClientStats CClient::GetStats() const {
  std::lock_guard<std::mutex> lock(answers_mu_);
  return stats_;
}

int CClient::SetStreamCallBack(TransmitStreamCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(callbacks_mu_);
  stream_callback_ = callback;
  user_ = user;
  return 0;
}

int CClient::SetDevlistCallBack(TransmitDevlistCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(callbacks_mu_);
  devlist_callback_ = callback;
  user_ = user;
  return 0;
}

int CClient::Init(const char* serverIp, int port) {
  if (running_) return 0;
  if (serverIp == nullptr) return -1;
  if (std::strlen(serverIp) > 15) {
    Log("[CClient] server address %.64s is longer than 15 characters\n", serverIp);
    return -1;
  }
  if (port <= 0 || port > 65535) return -1;
  server_ip_ = serverIp;
  server_port_ = port;
  quit_ = false;
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto fail = [&] {
    for (Link* l : {&sig_, &data_}) {
      if (l->fd >= 0) close(l->fd);
      l->fd = -1;
      l->reader = MessageReader(Direction::kToClient);
    }
    return -1;
  };
  if (Connect(sig_) != 0 || Connect(data_) != 0) return fail();
  {
    std::lock_guard<std::mutex> lock(data_.send_mu);
    if (!Greet(data_)) return fail();
  }
  // The greeting's answer on the signal connection comes after the server
  // took (or refused) both connections: a refused data connection is closed
  // by then.
  if (!AwaitGreetingAnswer()) return fail();
  pollfd p{data_.fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    char byte;
    if (recv(data_.fd, &byte, 1, MSG_PEEK) <= 0) {
      Log("[CClient] the server closed the data connection at once: it refused it\n");
      return fail();
    }
  }
  link_state_ = 0;
  running_ = true;
  for (Link* l : {&sig_, &data_}) {
    l->made = std::chrono::steady_clock::now();
    l->heard = l == &sig_;
    l->failures = 0;
    l->connect_failed = false;
  }
  sig_group_.SetRoutine(&CClient::RecvSigFunc, this);
  data_group_.SetRoutine(&CClient::RecvDataFunc, this);
  proc_group_.SetRoutine(&CClient::ProcStreamFunc, this);
  resubscribe_group_.SetRoutine(&CClient::ResubscribeFunc, this);
  sig_group_.Start(1);
  data_group_.Start(1);
  proc_group_.Start(1);
  resubscribe_group_.Start(1);
  return 0;
}

bool CClient::AwaitGreetingAnswer() {
  tag_StreamReqInfo_S none{};
  {
    std::lock_guard<std::mutex> lock(sig_.send_mu);
    if (!SendLocked(sig_, MakeMessage(MSG_STREAM_SIG_REQ, &none, sizeof none))) {
      Log("[CClient] connect to server failed.\n");
      return false;
    }
  }
  const auto end = std::chrono::steady_clock::now() + options_.connect_timeout;
  for (;;) {
    int32_t type = 0;
    std::vector<uint8_t> body;
    switch (sig_.reader.Next(&type, &body)) {
      case MessageReader::Status::kMessage:
        if (type == MSG_STREAM_SIG_RESP) return true;
        continue;  // nothing else is owed on a fresh connection
      case MessageReader::Status::kBadMagic:
      case MessageReader::Status::kTooLong:
        Log("[CClient] the server's answer to the greeting cannot be read\n");
        return false;
      case MessageReader::Status::kNeedMore:
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{sig_.fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      Log("[CClient] the server did not answer the greeting in time\n");
      return false;
    }
    ssize_t r = recv(sig_.fd, sig_.reader.Space(4096), 4096, 0);
    if (r <= 0) {
      if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      Log("[CClient] the server closed the signal connection at once: it refused it\n");
      return false;
    }
    sig_.reader.Commit(static_cast<size_t>(r));
  }
}

bool CClient::Greet(Link& link) {
  tag_StreamReqInfo_S none{};
  if (&link == &data_) return SendLocked(link, MakeMessage(MSG_STREAM_DATA_REQ, &none, sizeof none));
  {
    std::lock_guard<std::mutex> lock(answers_mu_);
    greetings_.insert(++stream_sent_);
  }
  return SendLocked(link, MakeMessage(MSG_STREAM_SIG_REQ, &none, sizeof none));
}

int CClient::UnInit() {
  if (!running_) return 0;
  {
    std::lock_guard<std::mutex> l1(frames_mu_);
    std::lock_guard<std::mutex> l2(pause_mu_);
    std::lock_guard<std::mutex> l3(answers_mu_);
    quit_ = true;
  }
  {
    // The resubscriber looks at quit_ under this lock before it waits.
    std::lock_guard<std::mutex> lock(subscriptions_mu_);
  }
  frames_cv_.notify_all();
  pause_cv_.notify_all();
  answers_cv_.notify_all();
  resubscribe_cv_.notify_all();
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
  sig_group_.Join();
  data_group_.Join();
  proc_group_.Join();
  resubscribe_group_.Join();
  {
    std::lock_guard<std::mutex> lock(frames_mu_);
    frames_.clear();
  }
  for (Link* l : {&sig_, &data_}) {
    std::lock_guard<std::mutex> lock(l->send_mu);
    if (l->fd >= 0) close(l->fd);
    l->fd = -1;
    l->broken = false;
  }
  close(wake_fd_);
  wake_fd_ = -1;
  running_ = false;
  return 0;
}

int CClient::Connect(Link& link) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SetKeepAlive(fd);
  Log("[CClient] SetKeepAlive success,sock:%d\n", fd);
  SetNoDelay(fd);
  SetBuffers(fd, options_.socket_buffer_bytes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_port_));
  if (inet_pton(AF_INET, server_ip_.c_str(), &addr.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server_ip_.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      Log("[CClient] connect to server failed.\n");
      close(fd);
      return -1;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(options_.connect_timeout.count()));
    int err = ETIMEDOUT;
    socklen_t len = sizeof err;
    if (n > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  if (rc != 0) {
    Log("[CClient] connect to server failed.\n");
    close(fd);
    return -1;
  }
  int old;
  {
    std::lock_guard<std::mutex> lock(link.send_mu);
    old = link.fd;
    link.fd = fd;
    link.broken = false;
    link.served = false;
  }
  if (old >= 0) close(old);
  link.reader = MessageReader(Direction::kToClient);
  if (&link == &sig_) {
    // A new signal connection: nothing sent on the old one is answered.
    std::lock_guard<std::mutex> lock(answers_mu_);
    ++sig_generation_;
    stream_sent_ = stream_seen_ = devlist_sent_ = devlist_seen_ = 0;
    stream_waiting_.clear();
    stream_answers_.clear();
    greetings_.clear();
    devlist_waiting_.clear();
    devlist_answers_.clear();
    answers_cv_.notify_all();
  }
  return 0;
}

void CClient::MarkBroken(Link& link) {
  link_state_ = 3;
  {
    std::lock_guard<std::mutex> lock(link.send_mu);
    link.broken = true;
  }
  if (&link == &sig_) {
    std::lock_guard<std::mutex> lock(answers_mu_);
    ++sig_generation_;
    answers_cv_.notify_all();
  }
}

bool CClient::SendLocked(Link& link, const Message& m) {
  if (link.fd < 0 || link.broken) return false;
  size_t done = 0;
  while (done < m->size()) {
    ssize_t n = send(link.fd, m->data() + done, m->size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !quit_) {
      pollfd p{link.fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    link.broken = true;
    link_state_ = 3;
    return false;
  }
  return true;
}

bool CClient::SendStreamRequest(const tag_StreamReqInfo_S& request, uint64_t* seq, uint64_t* generation) {
  std::lock_guard<std::mutex> send_lock(sig_.send_mu);
  {
    std::lock_guard<std::mutex> lock(answers_mu_);
    *seq = ++stream_sent_;
    *generation = sig_generation_;
    stream_waiting_.insert(*seq);
  }
  if (SendLocked(sig_, MakeMessage(MSG_STREAM_SIG_REQ, &request, sizeof request))) return true;
  std::lock_guard<std::mutex> lock(answers_mu_);
  stream_waiting_.erase(*seq);
  return false;
}

bool CClient::AwaitStreamAnswer(uint64_t seq, uint64_t generation, std::chrono::steady_clock::time_point deadline,
                                tag_StreamSigRespInfo_S* reply) {
  std::unique_lock<std::mutex> lock(answers_mu_);
  answers_cv_.wait_until(lock, deadline, [&] {
    return quit_ || generation != sig_generation_ || stream_answers_.count(seq) != 0;
  });
  auto it = stream_answers_.find(seq);
  if (it == stream_answers_.end()) {
    if (generation == sig_generation_) stream_waiting_.erase(seq);
    return false;
  }
  *reply = it->second;
  stream_answers_.erase(it);
  return true;
}

bool CClient::SubscribeAnswered(const tag_StreamReqInfo_S& request, bool only_if_kept) {
  const std::string key(request.key, strnlen(request.key, sizeof request.key));
  // Under the subscriptions' lock, so that a leave of the host and the
  // resubscriber's subscription of the same stream never cross.
  std::lock_guard<std::mutex> lock(subscriptions_mu_);
  if (only_if_kept && subscriptions_.count(key) == 0) return true;  // left meanwhile
  subscriptions_[key] = request;
  bool sent;
  {
    std::lock_guard<std::mutex> send_lock(data_.send_mu);
    // The server answered 0 on the signal connection to a request sent while
    // this data connection was up: it took this connection, and a close of
    // it now is no refusal.
    data_.served = true;
    sent = SendLocked(data_, MakeMessage(MSG_STREAM_DATA_REQ, &request, sizeof request));
  }
  if (!sent) {
    // The data connection broke: the resubscriber asks for the stream again
    // once it is back (it is not lost, and the open was answered 0).
    if (resubscribe_left_.empty()) resubscribe_at_ = std::chrono::steady_clock::now();
    resubscribe_left_.insert(key);
    resubscribe_cv_.notify_all();
  }
  return sent;
}

void CClient::Leave(const tag_StreamReqInfo_S& request) {
  const std::string key(request.key, strnlen(request.key, sizeof request.key));
  tag_StreamReqInfo_S leave = request;
  leave.cmd = 0;
  std::lock_guard<std::mutex> lock(subscriptions_mu_);
  subscriptions_.erase(key);
  last_frame_.erase(key);
  resubscribe_left_.erase(key);
  // Whatever the camera's state: the server drops the subscription (a data
  // connection that is broken has none left on the server).
  std::lock_guard<std::mutex> send_lock(data_.send_mu);
  SendLocked(data_, MakeMessage(MSG_STREAM_DATA_REQ, &leave, sizeof leave));
}

int CClient::StreamRequest(const tag_StreamReqInfo_S* request, unsigned timeoutMs, tag_StreamSigRespInfo_S* reply) {
  if (request == nullptr || reply == nullptr || (request->cmd != 0 && request->cmd != 1)) return -1;
  if (!running_) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint64_t seq = 0, generation = 0;
  const bool answered =
      SendStreamRequest(*request, &seq, &generation) && AwaitStreamAnswer(seq, generation, deadline, reply);
  if (request->cmd == 0) {
    // A query of a stream this client holds leaves it (as the protocol has
    // it), whatever the answer says of its camera, and whether or not it
    // came; a query of another stream leaves it only when it is open.
    bool held;
    {
      const std::string key(request->key, strnlen(request->key, sizeof request->key));
      std::lock_guard<std::mutex> lock(subscriptions_mu_);
      held = subscriptions_.count(key) != 0;
    }
    if (held || (answered && reply->result == 0)) Leave(*request);
    return answered ? 0 : -1;
  }
  if (!answered) return -1;
  if (reply->result != 0) return 0;  // the caller reads the result
  // Kept for a data connection made again; one that could not be sent is
  // asked for again with the rest once the data connection is back, so the
  // open that was answered 0 stands.
  SubscribeAnswered(*request, false);
  return 0;
}

void STDCALL CClient::ResubscribeFunc(void* self) {
  pthread_setname_np(pthread_self(), "rcli_resub");
  static_cast<CClient*>(self)->RunResubscribe();
}

void CClient::RunResubscribe() {
  std::unique_lock<std::mutex> lock(subscriptions_mu_);
  while (!quit_) {
    if (resubscribe_left_.empty()) {
      resubscribe_cv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < resubscribe_at_) {
      resubscribe_cv_.wait_until(lock, resubscribe_at_);
      continue;
    }
    lock.unlock();
    Resubscribe();
    lock.lock();
  }
  Log("[CClient] resubscriber over.\n");
}

void CClient::Resubscribe() {
  // Every stream is asked for at once, one request behind the other on the
  // signal connection, without waiting for any answer: first the streams
  // that were delivering lately (the server answers those at once, and their
  // frames flow again while the others' cameras are asked), the most recent
  // first, then the others. No stream's wait holds up another's request.
  struct Asked {
    bool delivering;
    std::chrono::steady_clock::time_point last;
    tag_StreamReqInfo_S request;
    uint64_t seq = 0, generation = 0;
    bool sent = false;
    std::chrono::steady_clock::time_point deadline{};
  };
  std::vector<Asked> wanted;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(subscriptions_mu_);
    for (const std::string& key : resubscribe_left_) {
      auto it = subscriptions_.find(key);
      if (it == subscriptions_.end()) continue;
      auto f = last_frame_.find(key);
      const auto last = f == last_frame_.end() ? std::chrono::steady_clock::time_point{} : f->second;
      wanted.push_back({f != last_frame_.end() && now - last <= options_.delivering, last, it->second});
    }
    resubscribe_left_.clear();
  }
  std::stable_sort(wanted.begin(), wanted.end(), [](const Asked& a, const Asked& b) {
    if (a.delivering != b.delivering) return a.delivering;
    return a.last > b.last;
  });
  for (Asked& w : wanted) {
    if (quit_) return;
    w.sent = SendStreamRequest(w.request, &w.seq, &w.generation);
    w.deadline = std::chrono::steady_clock::now() + options_.resubscribe_timeout;
  }
  std::set<std::string> left;
  bool signal_lost = false;  // a request could not be sent, or its signal connection broke before its answer
  for (const Asked& w : wanted) {
    if (quit_) return;
    const tag_StreamReqInfo_S& r = w.request;
    const std::string key(r.key, strnlen(r.key, sizeof r.key));
    tag_StreamSigRespInfo_S reply{};
    const bool answered = w.sent && AwaitStreamAnswer(w.seq, w.generation, w.deadline, &reply);
    if (!answered) {
      std::lock_guard<std::mutex> lock(answers_mu_);
      if (!w.sent || w.generation != sig_generation_) signal_lost = true;
    }
    if (answered && reply.result == 0) {
      // Not when the host left the stream meanwhile.
      if (SubscribeAnswered(r, true)) {
        Log("[CClient] stream %s subscribed to again\n", key.c_str());
        std::lock_guard<std::mutex> lock(answers_mu_);
        ++stats_.resubscribed;
      }
      continue;
    }
    const int result = answered ? reply.result : -1;
    if (answered && (result == TRANSMIT_ERR_UNKNOWN_DEVICE || result == TRANSMIT_ERR_KEY_IN_USE ||
                     result == TRANSMIT_ERR_FOREIGN_ADDRESS || result == TRANSMIT_ERR_BAD_REQUEST)) {
      Log("[CClient] stream %s not subscribed to again: the server refuses it (%d)\n", key.c_str(), result);
      std::lock_guard<std::mutex> lock(subscriptions_mu_);
      subscriptions_.erase(key);
      last_frame_.erase(key);
      continue;
    }
    Log("[CClient] stream %s not given again yet (%d); asked again in %lld ms\n", key.c_str(), result,
        static_cast<long long>(options_.resubscribe_pause.count()));
    left.insert(key);
  }
  std::lock_guard<std::mutex> lock(subscriptions_mu_);
  for (auto it = left.begin(); it != left.end();) {
    it = subscriptions_.count(*it) == 0 ? left.erase(it) : std::next(it);  // left by the host meanwhile
  }
  if (left.empty()) return;
  // Streams the data connection asked for again meanwhile are asked at once;
  // those whose requests were lost with the signal connection as soon as it
  // is back (its short pause), the others after the pause.
  const auto pause = signal_lost ? options_.sig_round_pause : options_.resubscribe_pause;
  if (resubscribe_left_.empty()) resubscribe_at_ = std::chrono::steady_clock::now() + pause;
  resubscribe_left_.insert(left.begin(), left.end());
}

int CClient::DevlistRequest(unsigned timeoutMs) {
  if (!running_) return -1;
  uint64_t seq = 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> send_lock(sig_.send_mu);
    {
      std::lock_guard<std::mutex> lock(answers_mu_);
      seq = ++devlist_sent_;
      generation = sig_generation_;
      devlist_waiting_.insert(seq);
    }
    if (!SendLocked(sig_, MakeMessage(MSG_DEVLIST_REQ, nullptr, 0))) {
      std::lock_guard<std::mutex> lock(answers_mu_);
      devlist_waiting_.erase(seq);
      return -1;
    }
  }
  std::unique_lock<std::mutex> lock(answers_mu_);
  bool got = answers_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return quit_ || generation != sig_generation_ || devlist_answers_.count(seq) != 0;
  });
  auto it = devlist_answers_.find(seq);
  if (!got || it == devlist_answers_.end()) {
    if (generation == sig_generation_) devlist_waiting_.erase(seq);
    return -1;
  }
  int value = it->second;
  devlist_answers_.erase(it);
  return value;
}

void STDCALL CClient::RecvSigFunc(void* self) {
  pthread_setname_np(pthread_self(), "rcli_sig");
  auto* c = static_cast<CClient*>(self);
  c->RunReader(c->sig_, true);
}

void STDCALL CClient::RecvDataFunc(void* self) {
  pthread_setname_np(pthread_self(), "rcli_data");
  auto* c = static_cast<CClient*>(self);
  c->RunReader(c->data_, false);
}

void CClient::Pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(pause_mu_);
  pause_cv_.wait_for(lock, pause, [&] { return quit_.load(); });
}

void CClient::PauseAfterFailure(Link& link) {
  ++link.failures;
  auto pause = options_.reconnect_pause;
  for (int i = 1; i < link.failures && pause < options_.reconnect_pause_max; ++i) pause *= 2;
  pause = std::min(pause, options_.reconnect_pause_max);
  {
    std::lock_guard<std::mutex> lock(answers_mu_);
    ++stats_.failed_connects;
    stats_.last_pause_ms = pause.count();
  }
  Log("[CClient] %s: connection failed %d time(s) in a row; next attempt in %lld ms\n", link.name, link.failures,
      static_cast<long long>(pause.count()));
  Pause(pause);
}

void CClient::RunReader(Link& link, bool signal) {
  std::vector<uint8_t> body;
  while (!quit_) {
    int fd;
    bool broken;
    {
      std::lock_guard<std::mutex> lock(link.send_mu);
      fd = link.fd;
      broken = link.broken;
    }
    if (broken || fd < 0) {
      // A pause first: the protocol's short one after a connection that
      // served, a growing one after a connection that could not be made or
      // that the server closed right after it was made, without a word (it
      // refuses this client: too many connections, not an allowed address).
      bool served;
      {
        std::lock_guard<std::mutex> lock(link.send_mu);
        served = link.served;
      }
      if (link.connect_failed ||
          (!link.heard && !served && std::chrono::steady_clock::now() - link.made < options_.settle)) {
        if (!link.connect_failed) {
          Log("[CClient] %s: the server closed the connection right after it was made\n", link.name);
        }
        PauseAfterFailure(link);
      } else {
        Pause(signal ? options_.sig_round_pause : options_.data_round_pause);
      }
      if (quit_) break;
      Log("[CClient] %s:reconnect to server...\n", link.name);
      if (Connect(link) != 0) {
        link.connect_failed = true;
        continue;
      }
      link.connect_failed = false;
      link.made = std::chrono::steady_clock::now();
      link.heard = false;
      {
        std::lock_guard<std::mutex> lock(link.send_mu);
        Greet(link);  // a failure leaves the link broken, and counts as a refusal
      }
      link_state_ = 2;
      if (!signal) {
        // The server dropped this connection's subscriptions with the old
        // one: the resubscriber asks for them again, off this thread, so
        // that the streams it gives back flow while it waits for the others.
        {
          std::lock_guard<std::mutex> lock(subscriptions_mu_);
          for (const auto& e : subscriptions_) resubscribe_left_.insert(e.first);
          resubscribe_at_ = std::chrono::steady_clock::now();
        }
        resubscribe_cv_.notify_all();
      }
      std::lock_guard<std::mutex> lock(answers_mu_);
      ++stats_.reconnects;
      continue;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, 2000);
    if (quit_) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("[CClient] RecvDataFunc RECONNECT:select fail.\n");
      MarkBroken(link);
      continue;
    }
    if (n == 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    bool failed = false;
    for (int i = 0; i < 16; ++i) {
      const size_t chunk = 64 * 1024;
      ssize_t r = recv(fd, link.reader.Space(chunk), chunk, 0);
      if (r > 0) {
        link.reader.Commit(static_cast<size_t>(r));
        if (static_cast<size_t>(r) < chunk) break;
        continue;
      }
      if (r == 0) {
        Log("[CClient] recv fail:0\n");
        Log("[CClient] RecvDataFunc RECONNECT:recvData head fail.\n");
        failed = true;
        break;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      Log("[CClient] recv fail,LastError:%d\n", errno);
      failed = true;
      break;
    }
    // Messages that arrived whole are taken even when the connection failed after them.
    int32_t type = 0;
    bool reading = true;
    while (reading && !quit_) {
      switch (link.reader.Next(&type, &body)) {
        case MessageReader::Status::kNeedMore:
          reading = false;
          break;
        case MessageReader::Status::kBadMagic:
          Log("[CClient] RecvDataFunc wrong msg sign.\n");
          failed = true;
          reading = false;
          break;
        case MessageReader::Status::kTooLong:
          Log("[CClient] %s: message type %d announces %u body bytes, more than its type allows\n", link.name,
              link.reader.last_header().type, link.reader.last_header().length);
          failed = true;
          reading = false;
          break;
        case MessageReader::Status::kMessage:
          link.heard = true;
          link.failures = 0;
          Handle(link, signal, type, body);
          break;
      }
    }
    if (failed) MarkBroken(link);
  }
  Log("[CClient] %s over.\n", link.name);
}

void CClient::Handle(Link& link, bool signal, int32_t type, std::vector<uint8_t>& body) {
  if (!BodyIsWhole(type, body.data(), body.size())) {
    Log("[CClient] %s: message type %d with a short body (%zu bytes) dropped\n", link.name, type, body.size());
    std::lock_guard<std::mutex> lock(answers_mu_);
    ++stats_.dropped;
    return;
  }
  if (!signal) {
    if (type != MSG_STREAM_DATA) {
      Log("[CClient] RecvDataFunc wrong msg type\n");
      std::lock_guard<std::mutex> lock(answers_mu_);
      ++stats_.dropped;
      return;
    }
    // The host reads the key as a text: a frame whose key does not end
    // inside its field is malformed.
    if (std::memchr(body.data(), '\0', sizeof(tag_StreamRespInfo_S::key)) == nullptr) {
      Log("[CClient] RecvDataFunc: frame with an unterminated key dropped\n");
      std::lock_guard<std::mutex> lock(answers_mu_);
      ++stats_.dropped;
      return;
    }
    {
      // When each stream last brought a frame: the resubscriber asks for
      // the good ones first.
      const std::string key(reinterpret_cast<const char*>(body.data()));
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> lock(subscriptions_mu_);
      auto it = last_frame_.find(key);
      if (it != last_frame_.end()) {
        it->second = now;
      } else if (subscriptions_.count(key) != 0) {
        last_frame_.emplace(key, now);
      }
    }
    std::unique_lock<std::mutex> lock(frames_mu_);
    // A full queue holds up this connection only: the server sees a slow
    // reader, never the host's other work.
    frames_cv_.wait(lock, [&] { return quit_ || frames_.size() < options_.frame_queue; });
    if (quit_) return;
    frames_.push_back(std::move(body));
    body = std::vector<uint8_t>();
    frames_cv_.notify_all();
    return;
  }
  switch (type) {
    case MSG_STREAM_SIG_RESP: {
      tag_StreamSigRespInfo_S answer;
      std::memcpy(&answer, body.data(), sizeof answer);
      std::lock_guard<std::mutex> lock(answers_mu_);
      uint64_t n = ++stream_seen_;
      if (greetings_.erase(n) != 0) break;  // the answer to a greeting
      if (stream_waiting_.erase(n) != 0) {
        stream_answers_[n] = answer;
        answers_cv_.notify_all();
      } else {
        ++stats_.late_answers;
        Log("[CClient] answer %llu to a stream request that gave up dropped\n", static_cast<unsigned long long>(n));
      }
      break;
    }
    case MSG_DEVLIST_RESP: {
      char text[5] = {};
      std::memcpy(text, body.data(), 4);
      int value = std::atoi(text);
      std::lock_guard<std::mutex> lock(answers_mu_);
      uint64_t n = ++devlist_seen_;
      if (devlist_waiting_.erase(n) != 0) {
        devlist_answers_[n] = value;
        answers_cv_.notify_all();
      } else {
        ++stats_.late_answers;
      }
      break;
    }
    case MSG_DEVLIST_DATA: {
      // The host reads the records' fields as texts: records whose texts do
      // not end inside their fields are dropped, the others kept in order.
      const size_t count = body.size() / sizeof(tag_DevListInfo_s);
      size_t kept = 0;
      for (size_t i = 0; i < count; ++i) {
        tag_DevListInfo_s r;
        std::memcpy(&r, body.data() + i * sizeof r, sizeof r);
        if (!DevlistTextsTerminated(r)) continue;
        std::memcpy(body.data() + kept * sizeof r, &r, sizeof r);
        ++kept;
      }
      if (kept != count) {
        Log("[CClient] RecvSigFunc: %zu of %zu device-list records with unterminated texts dropped\n", count - kept,
            count);
        std::lock_guard<std::mutex> lock(answers_mu_);
        stats_.dropped += count - kept;
      }
      body.resize(kept * sizeof(tag_DevListInfo_s));
      if (body.empty()) break;
      TransmitDevlistCallBack cb;
      void* user;
      {
        std::lock_guard<std::mutex> lock(callbacks_mu_);
        cb = devlist_callback_;
        user = user_;
      }
      if (cb != nullptr) {
        cb(static_cast<int>(body.size() / sizeof(tag_DevListInfo_s)),
           reinterpret_cast<const tag_DevListInfo_s*>(body.data()), user);
      }
      break;
    }
    default: {
      Log("[CClient] RecvSigFunc wrong msg type %d\n", type);
      std::lock_guard<std::mutex> lock(answers_mu_);
      ++stats_.dropped;
      break;
    }
  }
}

void STDCALL CClient::ProcStreamFunc(void* self) {
  pthread_setname_np(pthread_self(), "rcli_proc");
  static_cast<CClient*>(self)->RunProc();
}

void CClient::RunProc() {
  while (!quit_) {
    std::vector<uint8_t> frame;
    {
      std::unique_lock<std::mutex> lock(frames_mu_);
      frames_cv_.wait(lock, [&] { return quit_ || !frames_.empty(); });
      if (quit_) break;
      frame = std::move(frames_.front());
      frames_.pop_front();
    }
    frames_cv_.notify_all();  // room for the data reader
    TransmitStreamCallBack cb;
    void* user;
    {
      std::lock_guard<std::mutex> lock(callbacks_mu_);
      cb = stream_callback_;
      user = user_;
    }
    if (cb != nullptr) {
      const auto* head = reinterpret_cast<const tag_StreamRespInfo_S*>(frame.data());
      cb(head, head->channel, frame.data() + offsetof(tag_StreamRespInfo_S, media), user);
    }
    std::lock_guard<std::mutex> lock(answers_mu_);
    ++stats_.frames;
  }
  Log("[CClient] ProcStreamFunc over.\n");
}

}  // namespace relay
