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
#include <thread>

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
  // A server that refuses the pair (every slot taken) is asked again after
  // a short pause, growing while it refuses, for up to admit_wait: the
  // server makes room for a client's first pair, so a refusal is brief.
  const auto give_up = std::chrono::steady_clock::now() + options_.admit_wait;
  auto pause = options_.admit_pause;
  for (;;) {
    const Attempt a = TryConnectPair();
    if (a == Attempt::kConnected) break;
    if (a == Attempt::kUnreachable || std::chrono::steady_clock::now() + pause >= give_up) return -1;
    {
      std::lock_guard<std::mutex> lock(answers_mu_);
      ++stats_.failed_connects;
      stats_.last_pause_ms = pause.count();
    }
    Log("[CClient] the server refused the connections; asking again in %lld ms\n",
        static_cast<long long>(pause.count()));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, options_.admit_pause_max);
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

CClient::Attempt CClient::TryConnectPair() {
  auto fail = [&](Attempt why) {
    for (Link* l : {&sig_, &data_}) {
      if (l->fd >= 0) close(l->fd);
      l->fd = -1;
      l->reader = MessageReader(Direction::kToClient);
    }
    return why;
  };
  if (Connect(sig_) != 0 || Connect(data_) != 0) return fail(Attempt::kUnreachable);
  {
    std::lock_guard<std::mutex> lock(data_.send_mu);
    if (!Greet(data_)) return fail(Attempt::kRefused);
  }
  // The greeting's answer on the signal connection comes after the server
  // took (or refused) both connections: a refused data connection is closed
  // by then.
  if (const Attempt a = AwaitGreetingAnswer(); a != Attempt::kConnected) return fail(a);
  pollfd p{data_.fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    char byte;
    if (recv(data_.fd, &byte, 1, MSG_PEEK) <= 0) {
      Log("[CClient] the server closed the data connection at once: it refused it\n");
      return fail(Attempt::kRefused);
    }
  }
  return Attempt::kConnected;
}

CClient::Attempt CClient::AwaitGreetingAnswer() {
  tag_StreamReqInfo_S none{};
  {
    std::lock_guard<std::mutex> lock(sig_.send_mu);
    if (!SendLocked(sig_, MakeMessage(MSG_STREAM_SIG_REQ, &none, sizeof none))) {
      Log("[CClient] connect to server failed.\n");
      return Attempt::kRefused;
    }
  }
  const auto end = std::chrono::steady_clock::now() + options_.connect_timeout;
  for (;;) {
    int32_t type = 0;
    std::vector<uint8_t> body;
    switch (sig_.reader.Next(&type, &body)) {
      case MessageReader::Status::kMessage:
        if (type == MSG_STREAM_SIG_RESP) return Attempt::kConnected;
        continue;  // nothing else is owed on a fresh connection
      case MessageReader::Status::kBadMagic:
      case MessageReader::Status::kTooLong:
        Log("[CClient] the server's answer to the greeting cannot be read\n");
        return Attempt::kUnreachable;
      case MessageReader::Status::kNeedMore:
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{sig_.fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      Log("[CClient] the server did not answer the greeting in time\n");
      return Attempt::kUnreachable;
    }
    ssize_t r = recv(sig_.fd, sig_.reader.Space(4096), 4096, 0);
    if (r <= 0) {
      if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      Log("[CClient] the server closed the signal connection at once: it refused it\n");
      return Attempt::kRefused;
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
  frames_cv_.notify_all();
  pause_cv_.notify_all();
  answers_cv_.notify_all();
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
    if (&link == &sig_) {
      // A new signal connection: nothing sent on the old one is answered.
      // Counted afresh before anything can be sent on it (a request sent
      // first would be counted on the old connection's numbers and take a
      // later request's answer).
      std::lock_guard<std::mutex> answers(answers_mu_);
      ++sig_generation_;
      stream_sent_ = stream_seen_ = devlist_sent_ = devlist_seen_ = 0;
      stream_waiting_.clear();
      stream_answers_.clear();
      greetings_.clear();
      devlist_waiting_.clear();
      devlist_answers_.clear();
      answers_cv_.notify_all();
    }
  }
  if (old >= 0) close(old);
  link.reader = MessageReader(Direction::kToClient);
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
    ScheduleResubscribe(key, std::chrono::steady_clock::now());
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
  resubscribe_due_.erase(key);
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

void CClient::ScheduleResubscribe(const std::string& key, std::chrono::steady_clock::time_point at) {
  auto it = resubscribe_due_.find(key);
  if (it == resubscribe_due_.end() || at < it->second) resubscribe_due_[key] = at;
  std::lock_guard<std::mutex> lock(answers_mu_);
  ++resubscribe_wake_;
  answers_cv_.notify_all();
}

void CClient::RunResubscribe() {
  // Every stream on its own: each is asked for as soon as it is due, without
  // waiting for any other's answer, and each answer is taken as it comes.
  // Streams that were delivering lately go first when several are due at
  // once (the server answers those at once, and their frames flow again
  // while the others' cameras are asked).
  using SteadyClock = std::chrono::steady_clock;
  struct Asked {
    tag_StreamReqInfo_S request;
    uint64_t seq = 0, generation = 0;
    SteadyClock::time_point deadline{};
  };
  std::map<std::string, Asked> asked;  // requests whose answers are awaited
  while (!quit_) {
    uint64_t wake_seen;
    {
      std::lock_guard<std::mutex> lock(answers_mu_);
      wake_seen = resubscribe_wake_;
    }
    auto now = SteadyClock::now();
    SteadyClock::time_point next = SteadyClock::time_point::max();

    // Those due now, and not awaiting an answer already (a stream cut again
    // while its request is out is asked again once that answer is in).
    struct Due {
      bool delivering;
      SteadyClock::time_point last;
      std::string key;
      tag_StreamReqInfo_S request;
    };
    std::vector<Due> due;
    {
      std::lock_guard<std::mutex> lock(subscriptions_mu_);
      for (auto it = resubscribe_due_.begin(); it != resubscribe_due_.end();) {
        auto sub = subscriptions_.find(it->first);
        if (sub == subscriptions_.end()) {
          it = resubscribe_due_.erase(it);  // left by the host meanwhile
          continue;
        }
        if (asked.count(it->first) != 0) {
          ++it;
          continue;
        }
        if (it->second > now) {
          next = std::min(next, it->second);
          ++it;
          continue;
        }
        auto f = last_frame_.find(it->first);
        const auto last = f == last_frame_.end() ? SteadyClock::time_point{} : f->second;
        due.push_back({f != last_frame_.end() && now - last <= options_.delivering, last, it->first, sub->second});
        it = resubscribe_due_.erase(it);
      }
    }
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
      if (a.delivering != b.delivering) return a.delivering;
      return a.last > b.last;
    });
    std::vector<std::pair<std::string, SteadyClock::time_point>> again;  // key, when
    for (const Due& d : due) {
      if (quit_) break;
      Asked a{d.request};
      if (SendStreamRequest(d.request, &a.seq, &a.generation)) {
        a.deadline = SteadyClock::now() + options_.resubscribe_timeout;
        asked.emplace(d.key, a);
      } else {
        // The signal connection is down: asked as soon as it is back.
        again.emplace_back(d.key, SteadyClock::now() + options_.sig_round_pause);
      }
    }

    // The answers that are in, the requests that gave up or were lost.
    now = SteadyClock::now();
    for (auto it = asked.begin(); it != asked.end();) {
      const std::string& key = it->first;
      const Asked& a = it->second;
      tag_StreamSigRespInfo_S reply{};
      bool answered = false, lost = false;
      {
        std::lock_guard<std::mutex> lock(answers_mu_);
        auto got = stream_answers_.find(a.seq);
        if (a.generation == sig_generation_ && got != stream_answers_.end()) {
          reply = got->second;
          stream_answers_.erase(got);
          answered = true;
        } else if (a.generation != sig_generation_) {
          lost = true;  // its signal connection broke before the answer
        } else if (now >= a.deadline) {
          stream_waiting_.erase(a.seq);  // a late answer is dropped
        }
      }
      if (!answered && !lost && now < a.deadline) {
        next = std::min(next, a.deadline);
        ++it;
        continue;
      }
      if (answered && reply.result == 0) {
        // Not when the host left the stream meanwhile.
        if (SubscribeAnswered(a.request, true)) {
          Log("[CClient] stream %s subscribed to again\n", key.c_str());
          std::lock_guard<std::mutex> lock(answers_mu_);
          ++stats_.resubscribed;
        }
      } else if (answered && (reply.result == TRANSMIT_ERR_UNKNOWN_DEVICE || reply.result == TRANSMIT_ERR_KEY_IN_USE ||
                              reply.result == TRANSMIT_ERR_FOREIGN_ADDRESS ||
                              reply.result == TRANSMIT_ERR_BAD_REQUEST)) {
        Log("[CClient] stream %s not subscribed to again: the server refuses it (%d)\n", key.c_str(), reply.result);
        std::lock_guard<std::mutex> lock(subscriptions_mu_);
        subscriptions_.erase(key);
        last_frame_.erase(key);
        resubscribe_due_.erase(key);
      } else {
        const auto pause = lost ? options_.sig_round_pause : options_.resubscribe_pause;
        Log("[CClient] stream %s not given again yet (%d); asked again in %lld ms\n", key.c_str(),
            answered ? reply.result : -1, static_cast<long long>(pause.count()));
        again.emplace_back(key, now + pause);
      }
      it = asked.erase(it);
    }
    if (!again.empty()) {
      std::lock_guard<std::mutex> lock(subscriptions_mu_);
      for (const auto& k : again) {
        if (subscriptions_.count(k.first) != 0) ScheduleResubscribe(k.first, k.second);
      }
      continue;  // look again at once: their times may be due already
    }

    // Until something is due, an awaited answer comes or its signal
    // connection breaks, or a stream is added.
    std::unique_lock<std::mutex> lock(answers_mu_);
    auto woken = [&] {
      if (quit_ || resubscribe_wake_ != wake_seen) return true;
      for (const auto& e : asked) {
        if (e.second.generation != sig_generation_ || stream_answers_.count(e.second.seq) != 0) return true;
      }
      return false;
    };
    if (next == SteadyClock::time_point::max()) {
      answers_cv_.wait(lock, woken);
    } else {
      answers_cv_.wait_until(lock, next, woken);
    }
  }
  Log("[CClient] resubscriber over.\n");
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
        std::lock_guard<std::mutex> lock(subscriptions_mu_);
        const auto now = std::chrono::steady_clock::now();
        for (const auto& e : subscriptions_) ScheduleResubscribe(e.first, now);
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
