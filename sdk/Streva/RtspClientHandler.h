// The client object of one stream (behind IRtspClient): it owns the RTSP
// session, the RTP cache buffer, the frame handlers and the receive thread,
// which serves the RTSP and RTP sockets, keeps the session alive and watches
// that RTP keeps coming.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FrameHandler.h"
#include "Rtsp.h"
#include "RtspClient.h"
#include "RtspClock.h"

constexpr int RTSP_CLIENT_MAX_TRACKS_PER_MEDIA = 3;

// Instrumentation for benchmarks: called on a stream's receive thread after
// it stored a batch of RTP packets, with the stream's table index and the
// steady-clock time (ns) at which the batch was found readable. Null (the
// default) costs one relaxed load per batch.
using RtpArrivalHook = void (*)(int tableIndex, int64_t steadyNs);
void SetRtpArrivalHook(RtpArrivalHook hook);
// The most datagrams read from one RTP socket in one round of the receive
// thread before it looks at the other sockets again.
constexpr int RTSP_CLIENT_RTP_BURST = 64;

class RtspClientHandler : public IRtspClient {
public:
    RtspClientHandler(int tableIndex, const RtspClientTiming& timing);
    ~RtspClientHandler() override;
    RtspClientHandler(const RtspClientHandler&) = delete;
    RtspClientHandler& operator=(const RtspClientHandler&) = delete;

    int Release() override;
    int Connect(const char* url) override;
    int StartReceive(const char* url) override;
    int Stop() override;
    int SetStreamParams(RtspTrack* tracks, int count) override;
    int GetDescr(RtspClientDescr* descr) override;
    int Describe() override;
    int RefusedStatus() const override;
    int SetupFirst() override;
    int GetStatus(int* status, int spare) override;

    int GetVideoFrame(uint8_t* out, size_t capacity, uint32_t* timestamp) override;
    int GetAudioFrame(uint8_t* out, size_t capacity, uint32_t* timestamp) override;
    void WaitForData(std::chrono::milliseconds timeout) override;

    // Tests.
    CRtsp& Session() { return *session_; }
    bool ReceiveThreadEnded() const { return threadEnded_.load(); }
    // The keep-alive interval in use: the configured one, shortened to half
    // the session time-out the server announced.
    int64_t KeepAliveIntervalMs() const;

private:
    void RtspReceiveLoop();
    // 0 when the description has H.264 video, else RTSP_CLIENT_NO_H264
    // (logged with the video it offers).
    int CheckDescribedVideo();
    int ReadFrame(IFrameHandler* handler, uint8_t* out, size_t capacity, uint32_t* timestamp);
    void SignalData();

    const RtspClientTiming timing_;
    const IStrevaClock& clock_;
    const int tableIndex_;

    // Declared before the session, so that it outlives the session's cache.
    std::unique_ptr<PageMemory> cacheBuffer_;
    std::unique_ptr<CRtsp> session_;
    CacheHandler* cache_ = nullptr;
    std::string url_;

    // Made once by SetStreamParams (under the session's lock), then only
    // read; the data thread loads them.
    std::atomic<IFrameHandler*> videoHandler_{nullptr};
    std::atomic<IFrameHandler*> audioHandler_{nullptr};

    // The tracks by media, filled by SetStreamParams; read by GetDescr.
    mutable std::mutex tracksMutex_;
    RtspTrack* videoTracks_[RTSP_CLIENT_MAX_TRACKS_PER_MEDIA] = {};
    int videoCount_ = 0;
    RtspTrack* audioTracks_[RTSP_CLIENT_MAX_TRACKS_PER_MEDIA] = {};
    int audioCount_ = 0;
    RtspTrack* videoSelected_ = nullptr;
    RtspTrack* audioSelected_ = nullptr;

    // Hand-shake between the owner and the receive thread.
    std::thread receiveThread_;
    std::atomic<bool> threadEnded_{true};
    std::atomic<bool> stopRequest_{false};
    // Set once the first SETUP went out: from then on the receive thread
    // alone opens RTP sockets, so it may read the tracks' sockets.
    std::atomic<bool> setupSent_{false};

    // 1 while RTP packets are being stored, 0 otherwise (receive thread).
    std::atomic<int> status_{0};
    // When the first RTP packet was stored (receive thread), and when the
    // last unit was handed on (data thread); clock_ milliseconds, 0 for
    // not yet. A stream that stores RTP but hands on no unit is broken.
    std::atomic<int64_t> firstRtpMs_{0};
    std::atomic<int64_t> lastUnitMs_{0};

    // Makes SetupFirst one call at a time: callers of a shared stream may
    // start it at once.
    std::mutex setupMutex_;

    // Wakes the data thread when packets were stored.
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool dataPending_ = false;
};
