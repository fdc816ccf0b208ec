/*
 * Runs one stream's client: the constructor routes the session's track-choice callback to
 * SetStreamParams, and StartReceive gives the session a cache buffer and starts RtspReceiveLoop.
 * That loop polls the RTSP socket, plus each selected track's RTP socket once a SETUP has gone
 * out, and passes answers to HandleResponse and datagrams to ReceiveRtp. It also keeps status_ and
 * sends keep-alives. Describe and SetupFirst run on the opening thread and depend on the loop
 * reading the answers: Describe waits for it to clear the awaiting flag, and SetupFirst's
 * setupSent_ flag tells it to start polling RTP sockets. The data thread reads units from the
 * shared cache through the frame handlers and sleeps in WaitForData until SignalData wakes it.
 */
#include "RtspClientHandler.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "RtspLog.h"
#include "SpsInfo.h"

namespace {

// Used when the stream's SPS cannot be read.
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
// The shortest keep-alive interval a short session time-out can bring.
constexpr int64_t kMinKeepAliveMs = 500;

// Read with a relaxed load once per poll round, so a hook set or cleared on another thread takes
// effect from the next round.
std::atomic<RtpArrivalHook> g_arrivalHook{nullptr};

// Media and codec are compared case-insensitively on their first 5 and 4 characters only, so a
// codec such as "H264x" also matches. Any other pair gives null, which callers treat as a failure.
IFrameHandler* CreateFrameHandler(const RtspTrack* track, const IStrevaClock& clock, int64_t lossWaitMs)
{
    IFrameHandler* handler = nullptr;
    if (strncasecmp(track->media, "video", 5) == 0 && strncasecmp(track->codec, "h264", 4) == 0) {
        handler = new H264FrameHandler(track);
    } else if (strncasecmp(track->media, "audio", 5) == 0 && strncasecmp(track->codec, "pcma", 4) == 0) {
        handler = new PCMAFrameHandler(track);
    }
    if (handler != nullptr) {
        handler->SetLossWait(&clock, lossWaitMs);
    }
    return handler;
}

}  // namespace

void SetRtpArrivalHook(RtpArrivalHook hook)
{
    g_arrivalHook.store(hook);
}

IRtspClient* CreateRtspClient(int tableIndex, const RtspClientTiming& timing)
{
    try {
        // A bad_alloc from the object, its CRtsp or its members becomes null instead of escaping
        // to the stream table.
        return new RtspClientHandler(tableIndex, timing);
    } catch (const std::exception&) {
        return nullptr;
    }
}

RtspClientHandler::RtspClientHandler(int tableIndex, const RtspClientTiming& timing)
    : timing_(timing),
      clock_(timing.clock != nullptr ? *timing.clock : SteadyStrevaClock::Instance()),
      tableIndex_(tableIndex),
      session_(new CRtsp)
{
    // The session calls this with its own lock held, on whichever thread first needs the cache. It
    // captures this, which is safe because session_ is destroyed in this object's destructor.
    session_->SetStreamParamsHandler(
        [this](RtspTrack* tracks, int count) { return SetStreamParams(tracks, count); });
}

RtspClientHandler::~RtspClientHandler()
{
    // The receive thread is joined before any handler or the session goes away, so the loop never
    // uses a freed session.
    Stop();
    if (IFrameHandler* h = videoHandler_.exchange(nullptr)) {
        h->Release();
    }
    if (IFrameHandler* h = audioHandler_.exchange(nullptr)) {
        h->Release();
    }
    // The session closes its sockets and its cache; the buffer goes last.
    session_.reset();
    // The cache inside the session points into this buffer, so the buffer is released only after
    // the session.
    cacheBuffer_.reset();
}

int RtspClientHandler::Release()
{
    // The destructor calls Stop again, which does nothing because the thread is no longer
    // joinable.
    Stop();
    delete this;
    return 0;
}

int RtspClientHandler::Connect(const char* url)
{
    if (url == nullptr) {
        return -5;
    }
    url_ = url;
    session_->SetIndex(tableIndex_);
    if (session_->Connect(url, nullptr) != 0) {
        return -5;
    }
    return 0;
}

int RtspClientHandler::StartReceive(const char* url)
{
    if (url == nullptr) {
        return -1;
    }
    // The buffer is allocated once and kept, so a second StartReceive reuses it.
    if (!cacheBuffer_) {
        // Pages of its own: the cache touches only the chunks it uses and
        // gives back those it has long not needed.
        cacheBuffer_.reset(new (std::nothrow) PageMemory(RTP_CACHE_BUFFER_SIZE));
        if (!cacheBuffer_ || cacheBuffer_->data() == nullptr) {
            cacheBuffer_.reset();
            return -1;
        }
    }
    session_->SetCacheBuffer(cacheBuffer_->data(), RTP_CACHE_BUFFER_SIZE, true);
    cache_ = session_->Cache();
    if (receiveThread_.joinable()) {
        return -1;  // already receiving
    }
    // Both flags are cleared before the thread starts, so neither Describe nor GetStatus sees the
    // end of an earlier thread.
    threadEnded_ = false;
    stopRequest_ = false;
    try {
        receiveThread_ = std::thread(&RtspClientHandler::RtspReceiveLoop, this);
    } catch (const std::system_error&) {
        // Marking the thread as ended makes Describe give up at once instead of waiting through
        // all its attempts.
        threadEnded_ = true;
        return -1;
    }
    return 0;
}

int RtspClientHandler::Stop()
{
    // The loop checks this after every poll, so the join waits about one poll interval plus the
    // handling of one round.
    stopRequest_ = true;
    if (receiveThread_.joinable()) {
        receiveThread_.join();  // the thread notices within one round
    }
    stopRequest_ = false;
    return 0;
}

int64_t RtspClientHandler::KeepAliveIntervalMs() const
{
    // Example: with a 10 s session time-out the interval is min(15000, 5000) = 5000 ms. With 1 s
    // it is max(500, 500) = 500. With 60 s the 15000 ms default stays.
    int64_t interval = timing_.keepAliveMs;
    const int timeoutSec = session_->SessionTimeoutSec();
    if (timeoutSec > 0) {
        // The server ends a session it has not heard of within its time-out;
        // keep it alive at half of that.
        interval = std::min<int64_t>(interval, std::max<int64_t>(kMinKeepAliveMs, int64_t{timeoutSec} * 1000 / 2));
    }
    return interval;
}

void RtspClientHandler::SignalData()
{
    // The flag is set under the mutex, so a waiter cannot miss it between checking the predicate
    // and starting to wait.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    dataPending_ = true;
    wakeCv_.notify_one();
}

void RtspClientHandler::WaitForData(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCv_.wait_for(lock, timeout, [this] { return dataPending_; });
    // The flag is cleared after a timeout too, so a later wait never returns for a signal that has
    // already been used.
    dataPending_ = false;
}

void RtspClientHandler::RtspReceiveLoop()
{
    // Kept across calls so ReceiveRtp can tell the stream's first datagram. The silence check runs
    // only after rtpSeen.
    int firstPacket = 1;
    bool rtpSeen = false;
    bool silenceReported = false;
    int64_t lastRtpMs = 0;
    int64_t keepAliveBaseMs = clock_.NowMs();
    // keepAliveBaseMs paces the interval checks, while lastKeepAliveMs records when a keep-alive
    // actually went out.
    int64_t lastKeepAliveMs = keepAliveBaseMs;
    // At least 1 ms, because a zero poll time-out would return at once and spin.
    const int pollMs = static_cast<int>(std::max<int64_t>(1, timing_.pollInterval.count()));

    for (;;) {
        // The RTSP socket and every selected track's RTP socket.
        pollfd fds[1 + RTSP_MAX_TRACKS];
        int n = 0;
        fds[n++] = pollfd{session_->Socket(), POLLIN, 0};
        // The acquire pairs with SetupFirst's release. The selected list is read again every
        // round, so tracks whose SETUP comes later join once their socket is open (not negative).
        if (setupSent_.load(std::memory_order_acquire)) {
            RtspTrack* selected[RTSP_MAX_TRACKS];
            const int count = session_->SelectedTracks(selected);
            for (int i = 0; i < count; ++i) {
                if (selected[i]->rtpSocket >= 0) {
                    fds[n++] = pollfd{selected[i]->rtpSocket, POLLIN, 0};
                }
            }
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), pollMs);
        const RtpArrivalHook hook = g_arrivalHook.load(std::memory_order_relaxed);
        // Taken right after poll returns and only when a hook is set, so the hook sees when
        // readiness was noticed, before any packet is read.
        const int64_t readyNs = hook != nullptr
                                    ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count()
                                    : 0;
        if (ready > 0) {
            // The error is only reported here; the loop goes on, and HandleResponse below decides
            // whether the session ends.
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                RtspDebugOutput("+++++++++++++rtsp socket failed!!!\n");
                status_ = 0;
            }
            // A closed connection reads as readable; the session sees the
            // end of the stream and ends.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
                session_->HandleResponse() == RTSP_RESULT_END) {
                break;
            }
            bool stored = false;
            for (int i = 1; i < n; ++i) {
                if (!(fds[i].revents & POLLIN)) {
                    continue;
                }
                // This is stamped when a socket is readable, even if every datagram is then
                // dropped.
                lastRtpMs = clock_.NowMs();
                rtpSeen = true;
                // Drain a burst: one poll per packet would cost more than
                // the packet.
                for (int k = 0; k < RTSP_CLIENT_RTP_BURST; ++k) {
                    // A non-zero result (a dropped datagram) ends the burst. The
                    // RTSP_CLIENT_RTP_BURST cap stops one busy socket from starving the others and
                    // the stop check.
                    if (session_->ReceiveRtp(fds[i].fd, &firstPacket) != 0) {
                        break;
                    }
                    stored = true;
                }
            }
            if (stored) {
                if (firstRtpMs_.load() == 0) {
                    // Stored as at least 1 so that 0 keeps meaning "no RTP yet", even with a test
                    // clock at 0.
                    firstRtpMs_ = std::max<int64_t>(1, clock_.NowMs());
                }
                status_ = 1;
                // Re-armed so a later silence is logged again.
                silenceReported = false;
                if (hook != nullptr) {
                    hook(tableIndex_, readyNs);
                }
                SignalData();
            }
        } else if (ready < 0 && errno != EINTR) {
            RtspDebugOutput("+++++++++++++rtsp socket failed!!!\n");
            status_ = 0;
        }
        // This comes after the round's data is handled and before any keep-alive, so stopping
        // never sends a keep-alive.
        if (stopRequest_.load()) {
            break;
        }
        const int64_t now = clock_.NowMs();
        // This is checked only on rounds that timed out. Example: with the default 5000 ms, RTP
        // last seen at t=1000 makes the stream broken from the first idle round after t=6000.
        if (ready == 0 && rtpSeen && now - lastRtpMs > timing_.rtpSilenceMs) {
            if (!silenceReported) {
                RtspDebugOutput("+++++++++++++can not receive rtp packet over 5 seconds!!!\n");
                silenceReported = true;
            }
            status_ = 0;
        }
        if (now - keepAliveBaseMs >= KeepAliveIntervalMs()) {
            keepAliveBaseMs = now;
            // With an interval shortened to a short session time-out, a slow
            // answer to the previous request is not yet a dead server: that
            // verdict waits for the full keep-alive interval as before.
            const bool pending = session_->State() != RTSP_STATE_READY;
            // Example: with a 5000 ms interval and a 15000 ms keepAliveMs, a request still
            // unanswered skips two checks. It is resent only once 15 s have passed since the last
            // send.
            if (!pending || now - lastKeepAliveMs >= timing_.keepAliveMs) {
                lastKeepAliveMs = now;
                if (session_->KeepAlive() == RTSP_RESULT_END) {
                    break;
                }
            }
        }
    }
    // Closing here, on the receive thread, ends the session after its last use. The signal below
    // wakes a waiting data thread so it sees the end without waiting for its time-out.
    session_->CloseSession();
    threadEnded_ = true;
    SignalData();
}

int RtspClientHandler::Describe()
{
    // Set before the first send so the receive thread's handling of the answer can clear it. With
    // the defaults the wait is at most 4 × 2000 ms.
    session_->SetAwaitingDescription(true);
    for (int attempt = 0; attempt < timing_.describeAttempts; ++attempt) {
        session_->SendDescribe();  // goes out only when no request is pending
        const auto deadline = std::chrono::steady_clock::now() + timing_.describeWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!session_->AwaitingDescription()) {
                return CheckDescribedVideo();
            }
            if (threadEnded_.load()) {
                return -1;  // the session ended (refused, closed)
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Catches an answer that arrived between the last check and the deadline.
        if (!session_->AwaitingDescription()) {
            return CheckDescribedVideo();
        }
    }
    return -1;
}

int RtspClientHandler::RefusedStatus() const
{
    return session_->RefusedStatus();
}

int RtspClientHandler::CheckDescribedVideo()
{
    // All kept tracks are checked, not only the selected ones, because Describe runs before any
    // selection.
    for (int i = 0; i < session_->TrackCount(); ++i) {
        const RtspTrack* t = session_->Track(i);
        if (strncasecmp(t->media, "video", 5) == 0 && strncasecmp(t->codec, "H264", 4) == 0) {
            return 0;
        }
    }
    // Audio alone, or video of another codec (H.265, MJPEG): the callers
    // would show a black picture for good, so the stream is refused.
    const std::string offered = session_->OfferedVideo();
    RtspDebugOutput("stream index:%d refused: no H.264 video in the description (video offered: %s)\n",
                    tableIndex_, offered.empty() ? "none" : offered.c_str());
    session_->LogLine("stream refused: no H.264 video in the description (video offered: " +
                      (offered.empty() ? std::string("none") : offered) + ")\n");
    return RTSP_CLIENT_NO_H264;
}

int RtspClientHandler::SetupFirst()
{
    // Serialises concurrent callers, so only one first SETUP is sent.
    std::lock_guard<std::mutex> lock(setupMutex_);
    if (setupSent_.load()) {
        return 0;  // started already; the receive thread runs the chain
    }
    // `true` restarts the walk over the tracks. As the session's header says, this may create the
    // cache and so call SetStreamParams.
    RtspTrack* track = session_->GetNextStreamParam(true);
    if (track == nullptr) {
        RtspDebugOutput("GetNextStreamParam first failed!!!!\n");
        return -1;
    }
    // A SETUP that cannot go out leaves the stream without RTP: it is
    // reported broken and its callers reopen it.
    if (session_->SendSetup(track) != 0) {
        RtspDebugOutput("first SETUP not sent, stream index:%d\n", tableIndex_);
    }
    // The release makes the track's RTP socket, opened by the SETUP, visible to the receive
    // thread. It is set even after a failed send, so GetStatus later reports the stream broken.
    setupSent_.store(true, std::memory_order_release);
    return 0;
}

int RtspClientHandler::SetStreamParams(RtspTrack* tracks, int count)
{
    std::lock_guard<std::mutex> lock(tracksMutex_);
    // Every call starts over. Tracks beyond RTSP_CLIENT_MAX_TRACKS_PER_MEDIA of one media, and
    // tracks of other media, are ignored.
    videoCount_ = 0;
    audioCount_ = 0;
    videoSelected_ = nullptr;
    audioSelected_ = nullptr;
    for (int i = 0; tracks != nullptr && i < count; ++i) {
        RtspTrack* t = &tracks[i];
        if (strncasecmp(t->media, "video", 5) == 0 && videoCount_ < RTSP_CLIENT_MAX_TRACKS_PER_MEDIA) {
            videoTracks_[videoCount_++] = t;
        } else if (strncasecmp(t->media, "audio", 5) == 0 && audioCount_ < RTSP_CLIENT_MAX_TRACKS_PER_MEDIA) {
            audioTracks_[audioCount_++] = t;
        }
    }
    if (videoCount_ == 0 && audioCount_ == 0) {
        return -1;
    }
    // Video: the first video track.
    if (videoCount_ > 0) {
        RtspTrack* t = videoTracks_[0];
        // An existing handler is kept, so a repeated call does not replace it.
        if (videoHandler_.load() == nullptr) {
            IFrameHandler* h = CreateFrameHandler(t, clock_, timing_.lossWaitMs);
            // Only H.264 gets a video handler, so, for example, H.265 video with A-law audio fails
            // the whole call and no audio is chosen.
            if (h == nullptr) {
                return -1;
            }
            videoHandler_.store(h);
        }
        t->selected = true;
        videoSelected_ = t;
    }
    // Audio: the first audio track this library can hand on (A-law). A
    // stream whose audio is of another kind plays its video alone.
    for (int i = 0; i < audioCount_; ++i) {
        RtspTrack* t = audioTracks_[i];
        if (strncasecmp(t->codec, "pcma", 4) != 0) {
            RtspDebugOutput("audio track %d codec %.31s not handled, skipped\n", i, t->codec);
            continue;
        }
        if (audioHandler_.load() == nullptr) {
            IFrameHandler* h = CreateFrameHandler(t, clock_, timing_.lossWaitMs);
            if (h == nullptr) {
                // A failed handler ends the search and leaves audio unselected; the video, if any,
                // still plays.
                break;
            }
            audioHandler_.store(h);
        }
        t->selected = true;
        audioSelected_ = t;
        break;
    }
    return (videoSelected_ != nullptr || audioSelected_ != nullptr) ? 0 : -1;
}

int RtspClientHandler::GetDescr(RtspClientDescr* d)
{
    if (d == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(tracksMutex_);
    // If no video or audio track was found, nothing is reported.
    if (videoCount_ == 0 && audioCount_ == 0) {
        return -1;
    }
    *d = RtspClientDescr{};
    if (videoSelected_ != nullptr) {
        const RtspTrack* t = videoSelected_;
        d->flags |= RTSP_DESCR_HAS_VIDEO;
        d->videoCodec = strncasecmp(t->codec, "H264", 4) == 0 ? 1 : 0;
        d->frameRate = std::clamp(t->frameRate, 0, 255);
        d->value1024 = 1024;
        d->width = kDefaultWidth;
        d->height = kDefaultHeight;
        // Width and height default to 1280×720 and are replaced only when an SPS from the fmtp
        // parameters parses.
        const std::string sps = SpsFromFmtp(t->fmtpParams);
        int w = 0, h = 0;
        if (!sps.empty() && ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), &w, &h)) {
            d->width = w;
            d->height = h;
        }
    }
    if (audioSelected_ != nullptr) {
        const RtspTrack* t = audioSelected_;
        d->flags |= RTSP_DESCR_HAS_AUDIO;
        d->audioCodec = strncasecmp(t->codec, "PCMA", 4) == 0 ? 5 : 0;
        d->bitsPerSample = 16;
        d->sampleRate = 8000;
        d->value50 = 50;
        d->value0 = 0;
    }
    return 0;
}

int RtspClientHandler::GetStatus(int* status, int /*spare*/)
{
    if (status == nullptr) {
        return 0;
    }
    // Healthy needs a connected session, a running receive thread, and a last round that stored
    // RTP without a socket fault.
    bool healthy = !session_->IsDisconnected() && !threadEnded_.load() && status_.load() == 1;
    if (healthy) {
        // RTP that never makes a unit (a sender the reader cannot follow,
        // packets that never complete one) is no picture either.
        const int64_t since = std::max(firstRtpMs_.load(), lastUnitMs_.load());
        // Example: first RTP at 1000 ms and no unit ever read turns the stream broken after 6000
        // ms with the 5000 ms default.
        healthy = since == 0 || clock_.NowMs() - since <= timing_.rtpSilenceMs;
    }
    *status = healthy ? 0 : 1;
    return 0;
}

int RtspClientHandler::ReadFrame(IFrameHandler* handler, uint8_t* out, size_t capacity, uint32_t* timestamp)
{
    if (handler == nullptr) {
        return RTSP_CLIENT_NO_HANDLER;
    }
    // Before the cache exists there is nothing to read, so the result is "none now", not a fault.
    if (!session_->CacheCreated()) {
        return 0;
    }
    // Set on every call, because each caller may pass a different buffer size.
    handler->SetOutputCapacity(capacity);
    int reserved = 0;
    const int n = handler->GetFrame(out, timestamp, &reserved, cache_);
    if (n > 0) {
        // Only a delivered unit refreshes the time GetStatus checks. The value is at least 1 so
        // that 0 keeps meaning "never".
        lastUnitMs_.store(std::max<int64_t>(1, clock_.NowMs()), std::memory_order_relaxed);
    }
    return n;
}

int RtspClientHandler::GetVideoFrame(uint8_t* out, size_t capacity, uint32_t* timestamp)
{
    // The handler is loaded atomically because SetStreamParams may store it on another thread.
    return ReadFrame(videoHandler_.load(), out, capacity, timestamp);
}

int RtspClientHandler::GetAudioFrame(uint8_t* out, size_t capacity, uint32_t* timestamp)
{
    return ReadFrame(audioHandler_.load(), out, capacity, timestamp);
}
