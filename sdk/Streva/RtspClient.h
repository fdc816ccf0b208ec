// The client object of one stream: its RTSP session, its RTP cache and frame
// handlers, and its receive thread. The stream table drives it through this
// interface only; RtspClientHandler.h holds the implementation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct RtspTrack;
class IStrevaClock;

// What IRtspClient::GetDescr reports of the selected tracks.
struct RtspClientDescr {
    uint32_t flags = 0;  // bit 0: a video track is selected; bit 1: an audio track
    int videoCodec = 0;  // 1: H.264
    int audioCodec = 0;  // 5: PCMA
    int frameRate = 0;   // the SDP's a=framerate, 0 when absent
    int value1024 = 0;
    int width = 0;
    int height = 0;
    int bitsPerSample = 0;
    int value50 = 0;
    int value0 = 0;
    int sampleRate = 0;
};

constexpr uint32_t RTSP_DESCR_HAS_VIDEO = 1u << 0;
constexpr uint32_t RTSP_DESCR_HAS_AUDIO = 1u << 1;

// Returned by the frame readers when the stream has no such track.
constexpr int RTSP_CLIENT_NO_HANDLER = -2;
// Returned by Describe for a description without H.264 video.
constexpr int RTSP_CLIENT_NO_H264 = -2;

// Intervals of a client. The defaults are the library's; tests shorten them
// or hand in a clock they advance themselves.
struct RtspClientTiming {
    const IStrevaClock* clock = nullptr;  // null: the steady clock
    int64_t rtpSilenceMs = 5000;         // no RTP (or no unit handed on) this long: reported broken
    int64_t lossWaitMs = 40;             // a missing packet is waited for this long, then lost
    int64_t keepAliveMs = 15000;         // at most this long between keep-alives
    int describeAttempts = 4;
    std::chrono::milliseconds describeWait{2000};  // per DESCRIBE attempt
    std::chrono::milliseconds pollInterval{100};   // receive thread's wait
};

class IRtspClient {
public:
    virtual ~IRtspClient() = default;
    // Ends the receive thread and destroys the object. 0.
    virtual int Release()
    {
        delete this;
        return 0;
    }
    // Connects the session. 0, or -5.
    virtual int Connect(const char* url) = 0;
    // Starts the receive thread. 0, or -1.
    virtual int StartReceive(const char* url) = 0;
    // Ends the receive thread (the session sends TEARDOWN). 0.
    virtual int Stop() = 0;
    // Chooses the tracks to set up and makes their frame handlers (called by
    // the session when its cache is first needed). 0, or -1.
    virtual int SetStreamParams(RtspTrack* tracks, int count) = 0;
    // 0, or -1 when neither a video nor an audio track is selected.
    virtual int GetDescr(RtspClientDescr* descr) = 0;
    // Sends DESCRIBE until the receive thread has read the SDP. 0, -1 (no
    // description), or RTSP_CLIENT_NO_H264 (described, but without H.264
    // video: nothing this library can show).
    virtual int Describe() = 0;
    // After a Describe that failed: the status the server refused OPTIONS or
    // DESCRIBE with (300 to 599), or 0 when it gave no answer.
    virtual int RefusedStatus() const
    {
        return 0;
    }
    // Sends the first SETUP; the receive thread chains the rest and PLAY.
    // 0, or -1 when there is no track to set up.
    virtual int SetupFirst() = 0;
    // *status: 0 healthy (connected, RTP arriving), 1 broken. 0.
    virtual int GetStatus(int* status, int spare) = 0;

    // The data side, called on the stream's data thread only. Each reader
    // writes at most one unit (at most `capacity` bytes) and returns its
    // length, 0 when there is none now, -1 on a fault, or
    // RTSP_CLIENT_NO_HANDLER when the stream has no such track.
    virtual int GetVideoFrame(uint8_t* out, size_t capacity, uint32_t* timestamp) = 0;
    virtual int GetAudioFrame(uint8_t* out, size_t capacity, uint32_t* timestamp) = 0;
    // Waits until packets were stored since the last wait, or `timeout`.
    virtual void WaitForData(std::chrono::milliseconds timeout) = 0;
};

// Makes the client of the stream in table entry `tableIndex`; null on
// failure.
IRtspClient* CreateRtspClient(int tableIndex, const RtspClientTiming& timing);
