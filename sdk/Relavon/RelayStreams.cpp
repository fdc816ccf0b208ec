// Streams: requests for them, their subscribers, their supervision, and the
// frames that reach the subscribers (ThreadStream).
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
  // connection's locks). Without a result now, the camera work answers it.
  std::optional<int> result;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    result = OpenOrJoin(c, slot, id, url, r.port, &reply);
  }
  if (result) answer(*result);
}

std::optional<int> CServer::OpenOrJoin(const ConnectionPtr& c, const ReplyPtr& slot, const StreamKey& id,
                                       const std::string& url, int32_t port, tag_StreamSigRespInfo_S* reply) {
  constexpr std::nullopt_t kLater = std::nullopt;  // answered when the camera work ends
  auto it = streams_.find(id.key);
  if (it != streams_.end() && !(it->second->id == id)) {
    Log("[CServer] stream request from %s: key %s names another open stream\n", c->ip.c_str(), id.key.c_str());
    return TRANSMIT_ERR_KEY_IN_USE;
  }
  if (!MayHold(*c, it == streams_.end() ? nullptr : it->second.get())) {
    Log("[CServer] stream request from %s for %s refused: the connection (%zu streams) or its address holds its "
        "limit\n",
        c->ip.c_str(), id.key.c_str(), c->holds.size());
    return TRANSMIT_ERR_CONNECTION_STREAMS;
  }
  const Clock::time_point now = Now();
  if (it == streams_.end()) {
    // A camera that is down is not dialled before its pause ends: the
    // request is told at once what its latest try gave.
    int down_result = 0;
    if (!backoff_.MayAsk(id.ip, now, &down_result)) {
      Log("[CServer] stream request from %s for %s answered %d at once: its camera %s is down and is tried again "
          "when its pause ends\n",
          c->ip.c_str(), id.key.c_str(), down_result, id.ip.c_str());
      Count([&](ServerStats& st) {
        ++st.down_answers;
        if (down_result == TRANSMIT_ERR_STREAM_BROKEN) ++st.broken_answers;
      });
      return down_result;
    }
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
    if (!PostJob({s, id.ip, 0, c->address}, true)) {
      Log("[CServer] stream request from %s for %s refused: %s holds its share of camera %s's queue\n",
          c->ip.c_str(), id.key.c_str(), c->ip.c_str(), id.ip.c_str());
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
      // One open per connection, running from its first answer: asking
      // again does not renew it (only a subscription keeps the stream).
      if (std::none_of(s->pending.begin(), s->pending.end(), [&](const PendingOpen& p) { return p.conn == c; })) {
        s->pending.push_back({c, now + options_.open_grace});
        Hold(*c, s.get());
      }
      *reply = s->reply;
      return 0;
    case StreamState::kDown:
    case StreamState::kReopening:
      // It ran and its camera stopped: said at once; the supervision opens it
      // again when its camera's pause allows.
      Log("[CServer] stream request from %s for %s: its camera is down, the stream is being opened again\n",
          c->ip.c_str(), id.key.c_str());
      Count([](ServerStats& st) {
        ++st.broken_answers;
        ++st.down_answers;
      });
      return TRANSMIT_ERR_STREAM_BROKEN;
    case StreamState::kOpening:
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
  ++address_holds_[c.address][s];
}

void CServer::Release(Connection& c, const Stream* s) {
  auto it = c.holds.find(s);
  if (it == c.holds.end()) return;
  if (--it->second <= 0) c.holds.erase(it);
  c.held = c.holds.size();
  ReleaseAddress(c.address, s, 1);
}

void CServer::ReleaseAll(Connection& c) {
  for (const auto& h : c.holds) ReleaseAddress(c.address, h.first, h.second);
  c.holds.clear();
  c.held = 0;
}

void CServer::ReleaseAddress(uint32_t address, const Stream* s, int uses) {
  auto a = address_holds_.find(address);
  if (a == address_holds_.end()) return;
  auto it = a->second.find(s);
  if (it != a->second.end() && (it->second -= uses) <= 0) a->second.erase(it);
  if (a->second.empty()) address_holds_.erase(a);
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
  s->state = StreamState::kDown;
  std::chrono::milliseconds pause{0};
  if (backoff_.StreamStopped(s->id.ip, brought_frames, TRANSMIT_ERR_STREAM_BROKEN, now, &pause)) {
    // It worked until now: opened again at once (the camera restarted, or
    // lost power for a moment); its camera counts as down until it is back.
    Log("[CServer] stream %s %s: opened again\n", s->id.key.c_str(), why);
    Count([](ServerStats& st) { ++st.reopens; });
    s->state = StreamState::kReopening;
    PostJob({s, s->id.ip, 0});
    return;
  }
  if (pause.count() < 0) {
    Log("[CServer] stream %s %s: opened again when its camera's pause ends\n", s->id.key.c_str(), why);
    return;
  }
  // It was opened (again) and brought nothing: the camera is as good as
  // failed, and is tried again only after its pause.
  Log("[CServer] stream %s %s and brought no frame since it was opened; tried again in %lld ms\n",
      s->id.key.c_str(), why, static_cast<long long>(pause.count()));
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

void CServer::Supervise(Clock::time_point now) {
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
    } else if (s->state == StreamState::kDown && now >= s->retry_at && backoff_.MayAsk(s->id.ip, now, nullptr)) {
      s->state = StreamState::kReopening;
      Count([](ServerStats& st) { ++st.reopens; });
      PostJob({s, s->id.ip, 0});
    }
  }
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

}  // namespace relay
