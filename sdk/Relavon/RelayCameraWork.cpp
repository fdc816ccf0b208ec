// Camera work: the calls to cameras on the camera threads, one call per
// camera at a time, the cameras taking turns.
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

// ---- ThreadCamera: the calls to cameras ------------------------------------

bool CServer::PostJob(CameraJob job, bool bounded) {
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    CameraQueue& q = jobs_[job.camera];
    const bool counted = job.stream != nullptr && job.owner != 0;
    if (bounded && counted) {
      // Each client's opens count from here until their work ends, however
      // they were answered meanwhile: no client takes more than its share,
      // and a newcomer always finds its own.
      const size_t clients = q.owned.size() + (q.owned.count(job.owner) == 0 ? 1 : 0);
      auto mine = q.owned.find(job.owner);
      if (mine != q.owned.end() && mine->second >= CameraShare(options_.max_camera_jobs, clients)) {
        if (q.jobs.empty() && q.owned.empty()) jobs_.erase(job.camera);
        return false;
      }
    }
    if (counted) ++q.owned[job.owner];
    if (q.jobs.empty() && busy_cameras_.count(job.camera) == 0) turns_.push_back(job.camera);
    // An open is a try of its camera (the caller holds streams_mu_), until
    // RunJob has its result.
    if (job.stream) backoff_.Queued(job.camera);
    q.jobs.push_back(std::move(job));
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

void CServer::JobEnded(const CameraJob& job) {
  auto q = jobs_.find(job.camera);
  if (q == jobs_.end()) return;
  if (job.stream != nullptr && job.owner != 0) {
    auto mine = q->second.owned.find(job.owner);
    if (mine != q->second.owned.end() && --mine->second == 0) q->second.owned.erase(mine);
  }
  if (q->second.jobs.empty() && q->second.owned.empty()) jobs_.erase(q);
}

bool CServer::DropQueuedOpen(const StreamPtr& s) {
  if (s->at_work) return false;
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    auto q = jobs_.find(s->id.ip);
    if (q == jobs_.end()) return false;
    std::deque<CameraJob>& jobs = q->second.jobs;
    auto at = std::find_if(jobs.begin(), jobs.end(), [&](const CameraJob& j) { return j.stream == s; });
    if (at == jobs.end()) return false;
    const CameraJob job = std::move(*at);
    jobs.erase(at);
    if (jobs.empty()) turns_.erase(std::remove(turns_.begin(), turns_.end(), s->id.ip), turns_.end());
    JobEnded(job);
  }
  backoff_.NotDialled(s->id.ip);
  Count([](ServerStats& st) { ++st.jobs_dropped; });
  Log("[CServer] camera work for stream %s dropped: nobody waits for it any more\n", s->id.key.c_str());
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
  CameraQueue& q = jobs_.find(camera)->second;
  // Its clients take turns too: the oldest job of the client served least
  // recently (the server's own work is one client among them).
  auto pick = q.jobs.begin();
  uint64_t pick_served = UINT64_MAX;
  for (auto j = q.jobs.begin(); j != q.jobs.end(); ++j) {
    auto served = q.served.find(j->owner);
    const uint64_t at = served == q.served.end() ? 0 : served->second;
    if (at < pick_served) {
      pick = j;
      pick_served = at;
      if (at == 0) break;
    }
  }
  q.served[pick->owner] = ++q.turn;
  *job = std::move(*pick);
  q.jobs.erase(pick);
  // Forget the turns of clients with nothing left here.
  for (auto it = q.served.begin(); it != q.served.end();) {
    const uint32_t owner = it->first;
    const bool waiting = std::any_of(q.jobs.begin(), q.jobs.end(), [&](const CameraJob& j) { return j.owner == owner; });
    it = waiting || q.owned.count(owner) != 0 ? std::next(it) : q.served.erase(it);
  }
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
      if (q != jobs_.end() && !q->second.jobs.empty()) turns_.push_back(job.camera);  // its next job waits for its turn
      JobEnded(job);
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
  int rc = 0;
  bool dropped;
  bool paused = false;  // its camera's pause runs: answered without a dial
  bool down = false;    // the failure says the camera is down (SaysCameraDown)
  uint64_t round = 0;
  {
    std::lock_guard<std::mutex> lock(streams_mu_);
    s.at_work = true;
    dropped = s.cancel;
    if (!dropped) paused = !backoff_.Begin(id.ip, Now(), &rc, &round);
  }
  if (dropped) {
    // Every client that asked has gone: the camera is not dialled.
    Log("[CServer] camera work for stream %s dropped: nobody waits for it any more\n", id.key.c_str());
    Count([](ServerStats& st) { ++st.jobs_dropped; });
    rc = TRANSMIT_ERR_CAMERA;
  } else if (paused) {
    // Queued before its camera failed: told what the camera's latest try
    // gave, and the camera is left alone until its pause ends.
    Log("[CServer] camera work for stream %s answered %d without a dial: its camera %s is in its pause\n",
        id.key.c_str(), rc, id.ip.c_str());
  } else {
    Count([](ServerStats& st) { ++st.dials; });
    // Asks no more once nobody waits for it (or the server stops).
    rc = options_.camera.describe ? options_.camera.describe(url, id.channel, s.cancel, &cam) : -1;
    down = SaysCameraDown(cam.failed_at, rc);
    rc = CameraResult(rc, TRANSMIT_ERR_CAMERA);
  }
  if (rc == 0 && HostOfRtspUrl(cam.uri) != id.ip) {
    Log("[CServer] stream %s refused: the camera's stream address %s does not name its own address %s\n",
        id.key.c_str(), cam.uri.c_str(), id.ip.c_str());
    Count([](ServerStats& st) { ++st.refused_foreign; });
    rc = TRANSMIT_ERR_FOREIGN_ADDRESS;
  }
  int handle = 0;
  if (rc == 0 && (stopping_ || s.cancel)) {
    rc = TRANSMIT_ERR_CAMERA;
    dropped = true;  // called off: it says nothing of the camera
  }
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
      down = SaysCameraDown(CameraStep::kRtsp, rc);
      rc = CameraResult(rc, TRANSMIT_ERR_RTSP);
      handle = 0;
    } else {
      rc = options_.camera.start(handle);
      if (rc != 0) {
        Log("[CServer] RTSP_StartLiveSteam failed.\n");
        // Nothing stays open behind a failed request.
        CloseHandle(handle);
        handle = 0;
        down = SaysCameraDown(CameraStep::kRtsp, rc);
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
    // Requests answered already (their camera held up the answers behind
    // them) are not answered again; an open that worked is kept for them a
    // while all the same, as for every other request, so that asking again
    // finds it open.
    if (rc == 0) {
      backoff_.Worked(id.ip);
      s.state = StreamState::kRunning;
      s.ran = true;
      s.handle = handle;
      s.reply = tag_StreamSigRespInfo_S{0, cam.width, cam.height, cam.frame_rate};
      s.since = now;
      s.retry_pause = std::chrono::milliseconds(0);
      answer = s.reply;
      // Each request answered now holds an open until its subscription comes.
      for (const Waiter& w : waiters) {
        if (!w.conn->closed) s.pending.push_back({w.conn, now + options_.open_grace});
      }
    } else {
      // Work called off (nobody waits for it, or the server stops) says
      // nothing of the camera, nor does work its camera's pause held back.
      std::chrono::milliseconds pause{0};
      if (dropped || paused || stopping_ || s.cancel) {
        backoff_.NotDialled(id.ip);
        if (paused) {
          if (s.ran) answer.result = TRANSMIT_ERR_STREAM_BROKEN;
          const uint64_t n = waiters.size();
          Count([&](ServerStats& st) { st.down_answers += n; });
        }
      } else if (!down) {
        // The camera answered: the failure is this request's (its channel,
        // its login, ...) and keeps the camera from nobody. A stream that ran
        // is tried again after a pause of its own.
        backoff_.Worked(id.ip);
        if (s.ran) {
          s.retry_pause = s.retry_pause.count() == 0
                              ? options_.reopen_pause
                              : std::min(s.retry_pause * 2, options_.reopen_pause_max);
          s.retry_at = now + s.retry_pause;
          pause = s.retry_pause;
        }
      } else {
        pause = backoff_.Failed(id.ip, s.ran ? TRANSMIT_ERR_STREAM_BROKEN : rc, now, round);
      }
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
        Log("[CServer] stream %s could not be opened again (%d); tried again in %lld ms\n", id.key.c_str(), rc,
            static_cast<long long>(std::max<int64_t>(0, pause.count())));
      }
    }
    DropIfUnused(job.stream);
  }
  for (const Waiter& w : waiters) Answer(w.conn, w.reply, answer);
}

}  // namespace relay
