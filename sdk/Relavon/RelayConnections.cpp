// The connection loop (ThreadProc), requests and their answers in order,
// closing a connection, and every connection's output (ThreadSend).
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

// ---- ThreadProc: connections and requests ---------------------------------

void STDCALL CServer::ThreadProc(void* self) { static_cast<CServer*>(self)->RunProc(); }

void CServer::RunProc() {
  pthread_setname_np(pthread_self(), "rsrv_proc");
  std::vector<pollfd> fds;
  std::vector<ConnectionPtr> conns;
  std::vector<bool> held;  // per connection: its answers under way hold up its reading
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
    Clock::time_point next_look = Clock::time_point::max();  // an answer held up is given up then
    const Clock::time_point now = Now();
    held.assign(conns.size(), false);
    for (size_t i = 0; i < conns.size(); ++i) {
      const ConnectionPtr& c = conns[i];
      next_look = std::min(next_look, GiveUpHeldAnswers(c, now));
      // A connection with its answers still under way is read again once
      // they have gone out; meanwhile only its end is watched for.
      held[i] = c->answers_due.load() >= options_.max_pending_answers;
      if (!held[i] && c->more) backlog = true;
      fds.push_back({c->fd, static_cast<short>(held[i] ? POLLRDHUP : POLLIN), 0});
    }
    int timeout_ms = backlog ? 0 : 1000;
    if (next_look != Clock::time_point::max()) {
      const int64_t until =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now).count() + 1;
      timeout_ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout_ms, until)));
    }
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
      const short ev = fds[i + 2].revents;
      if (held[i]) {
        if ((ev & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && !StillThere(c)) {
          CloseConnection(c, "it closed its connection while its answers were under way");
        }
        continue;
      }
      const bool readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (!readable && !c->more) continue;
      if (!ReadFrom(c, readable)) CloseConnection(c, "its connection failed or it sent what cannot be read");
    }
    CloseSilentAndIdle(Now());
    Supervise(Now());
    Count([](ServerStats& s) { ++s.rounds; });
  }
  Log("[CServer] ThreadProc over.\n");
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
  c->answers_due = c->replies.size();
  return reply;
}

void CServer::Answer(const ConnectionPtr& c, const ReplyPtr& reply, const tag_StreamSigRespInfo_S& answer) {
  {
    std::lock_guard<std::mutex> lock(c->reply_mu);
    if (reply->ready) return;  // answered already (given up)
    reply->message = MakeMessage(MSG_STREAM_SIG_RESP, &answer, sizeof answer);
    reply->ready = true;
  }
  Flush(c);
}

Clock::time_point CServer::GiveUpHeldAnswers(const ConnectionPtr& c, Clock::time_point now) {
  size_t given_up = 0;
  Clock::time_point next = Clock::time_point::max();
  {
    std::lock_guard<std::mutex> lock(c->reply_mu);
    // The protocol pairs answers with requests by their order: a request in
    // front whose camera has not answered while an answer behind it has
    // been ready for answer_wait is answered now, so that the answers behind
    // it go out; its work goes on. Each request's wait is its own: it began
    // when an answer behind that request was ready (the one in front waits
    // the longest).
    const tag_StreamSigRespInfo_S slow{TRANSMIT_ERR_CAMERA_SLOW, 0, 0, 0};
    for (const ReplyPtr& r : c->replies) {
      if (r->ready) break;
      if (r->held_since == Clock::time_point{}) break;
      if (now - r->held_since < options_.answer_wait) {
        next = r->held_since + options_.answer_wait;
        break;
      }
      r->message = MakeMessage(MSG_STREAM_SIG_RESP, &slow, sizeof slow);
      r->ready = true;
      r->given_up = true;
      ++given_up;
    }
  }
  if (given_up > 0) {
    Count([&](ServerStats& st) { st.slow_answers += given_up; });
    Log("[CServer] %zu request(s) of %s answered %d: their camera has not answered, and answers behind them were "
        "ready for %lld ms\n",
        given_up, c->ip.c_str(), TRANSMIT_ERR_CAMERA_SLOW, static_cast<long long>(options_.answer_wait.count()));
  }
  if (given_up > 0) Flush(c);
  return next;
}

bool CServer::StillThere(const ConnectionPtr& c) {
  // Its peer has closed (or reset) the connection. What it sent before its
  // end is bounded by the socket's buffer: kept for when its answers are out
  // (a client that closes its sending side is taken as gone: relay clients
  // never do so while they wait for answers).
  static thread_local std::vector<uint8_t> scratch(16 * 1024);
  for (;;) {
    ssize_t n = recv(c->fd, scratch.data(), scratch.size(), 0);
    if (n > 0) {
      c->reader.Append(scratch.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void CServer::Flush(const ConnectionPtr& c) {
  bool sent = false;
  bool held_up = false;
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
    c->answers_due = c->replies.size();
    // An answer that is ready behind requests under way: ThreadProc gives
    // each of them answer_wait from now, then answers it.
    bool ready_behind = false;
    Clock::time_point now{};
    for (auto it = c->replies.rbegin(); it != c->replies.rend(); ++it) {
      if ((*it)->ready) {
        ready_behind = true;
      } else if (ready_behind && (*it)->held_since == Clock::time_point{}) {
        if (now == Clock::time_point{}) now = Now();
        (*it)->held_since = now;
        held_up = true;
      }
    }
  }
  // ThreadProc reads the connection again if its answers held it up, and
  // times an answer held up.
  if (sent || held_up) Wake(proc_wake_fd_);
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
    c->answers_due = 0;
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
    const Clock::time_point now = Now();
    std::vector<StreamPtr> touched;
    for (auto& e : streams_) {
      Stream& s = *e.second;
      const size_t subs = s.subscribers.size();
      const size_t pending = s.pending.size();
      const size_t waiters = s.waiters.size();
      auto o = s.opener.find(c.get());
      if (o != s.opener.end()) {
        if (!o->second->closed && o->second != c) {
          // A subscription whose open came from another connection of its
          // client (its signal connection, still there): the open stands
          // again as an open not yet subscribed, held by that connection, so
          // the stream keeps running for the client's next subscription
          // (a data connection made again) and is given up like any other
          // open when none comes within open_grace.
          s.pending.push_back({o->second, now + options_.open_grace});
        } else {
          Release(*o->second, &s);
        }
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
    ReleaseAll(*c);
    for (const StreamPtr& s : touched) {
      if (DropIfUnused(s)) continue;
      if ((s->state == StreamState::kOpening || s->state == StreamState::kReopening) && !Wanted(*s)) {
        // Nobody waits for its camera work any more: work not yet begun is
        // dropped now, and a first open leaves the table with it (others
        // may take its place at once); work under way asks no more.
        s->cancel = true;
        if (s->state == StreamState::kOpening && DropQueuedOpen(s)) {
          auto it = streams_.find(s->id.key);
          if (it != streams_.end() && it->second == s) streams_.erase(it);
        }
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

void CServer::CloseSilentAndIdle(Clock::time_point now) {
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

}  // namespace relay
