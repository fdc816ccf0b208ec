// Frame cache of one stream task: the buffer between the thread that
// receives or produces media and the thread that hands it on.
//
// Source kind 2 (received streams): RTP packets of each track go into an
// RtpArray ring; GetFrame rebuilds whole frames (one NAL unit with its
// restored header and, on video tracks, a start code) in sequence order and
// steps over losses. Source kind 1 (the device's own streams): native frames
// go into a FrameArray per track. Both keep a FIFO of data-arrived notices.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "frame_array.h"
#include "p2p_lock.h"
#include "rtp_array.h"

constexpr uint32_t kCacheSourceNative = 1;
constexpr uint32_t kCacheSourceRtp = 2;
constexpr int32_t kCacheMaxTracks = 6;
// The most pieces (FU-A fragments of about 1,086 bytes) one frame may have:
// the largest frame a camera hands in whole, with room for the units before it.
constexpr uint32_t kCacheMaxPieces = (kNativeFrameMax + 1085) / 1086 + 256;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds: a small ring, so that an input of a few hundred packets wraps
// it and a fuzz input does not pay for 14 MB of ring storage each time.
constexpr uint32_t kCacheRtpSlots = 512;
#else
constexpr uint32_t kCacheRtpSlots = 10000;
#endif
// Length of an audio payload that no longer counts as one frame.
constexpr uint32_t kCacheAudioPayloadLimit = 1088;

// GetFrame results besides a frame length.
enum : int32_t {
    GETFRM_NO_FRAME = 0,
    GETFRM_TS_MISMATCH = -12,
    GETFRM_NOT_READY = -101,
};

// The RTP header extension that every video packet between peers carries:
// profile word 1, length word 24, then these 24 bytes, big-endian. The last
// 12 bytes carry the error-correction head of a corrected frame.
struct RtpExtension {
    uint16_t data_type = 0;       // 1 video, 2 audio
    uint16_t send_time_flag = 0;  // non-zero when send_time is set
    uint32_t send_time = 0;       // seconds since 1970 UTC
    uint32_t frame_number = 0;    // sender's count of frames of this data type
    uint32_t fec_word = 0;        // error-correction parameter word, 0 for plain packets
    uint32_t fec_index = 0;       // packet index in the corrected frame
    uint32_t fec_count = 0;       // data packets of the corrected frame; 0 = plain packet

    static constexpr uint32_t kWireSize = 24;
    static constexpr uint16_t kProfile = 1;
    static RtpExtension Parse(const uint8_t* wire);
    void Write(uint8_t* wire) const;
};

// Filled by GetFrame.
struct FrameInfo {
    uint32_t data_type;
    uint32_t timestamp;  // RTP timestamp of the frame
    uint32_t frame_number;
};

// What Init takes of the stream description.
struct CacheStreamParams {
    char devid[64] = {};
    uint32_t channel = 0;
    uint32_t trackid = 0;
    uint32_t audio_en = 0;
    uint32_t aud_track = 0;
    uint32_t vframe_rate = 0;
    uint32_t vbit_rate = 0;
    uint32_t abit_rate = 0;
};

struct P2pStreamDescr_S;

// One gathered piece of a frame: a reference into a ring slot.
struct FramePiece {
    int32_t index;
    uint32_t length;
    const uint8_t* data;
};

// One track of the cache, in ring order.
struct CacheTrack {
    bool named = false;  // a track the stream description names
    char devid[64] = {};
    uint32_t channel = 0;
    uint32_t track_id = 0;
    // Reader state (the stream thread's): the number of the ring packet it
    // reads next (see RtpArray) and the sequence number it expects there;
    // none until the first packet.
    bool positioned = false;
    uint64_t read_at = 0;
    uint16_t expected_seq = 0;
    uint32_t last_frame_ts = 0;
    std::vector<FramePiece> pieces;  // kind 2: room for kCacheMaxPieces, reused per frame
};

class CacheHandler {
public:
    explicit CacheHandler(uint32_t source_kind);
    CacheHandler(const CacheHandler&) = delete;
    CacheHandler& operator=(const CacheHandler&) = delete;
    virtual ~CacheHandler();

    // trackCount 1..6; ring 0 is the video track, ring 1 the audio track
    // when audio is on. 0 or -1.
    int32_t Init(const P2pStreamDescr_S* descr, int32_t track_count);
    int32_t Init(const CacheStreamParams& descr, int32_t track_count);
    void Uninit();

    // Receiving side (the repair thread): one packet of a track.
    int32_t SetRtpData(uint32_t kind, uint32_t track_id, uint32_t length, const uint8_t* packet);
    // Sending side: a native frame (kind-1 cache) or a slot record (kind-2 cache).
    int32_t InputFrame(uint32_t kind, uint32_t track_id, const NativeFrame* frame);
    int32_t InputFrame(uint32_t kind, uint32_t track_id, const RtpSlot* record);

    // First data-arrived notice (1 video, 2 audio), or -1 when none.
    int32_t PopNotice();
    // Called after each notice is queued, with no lock of the cache held
    // (the owner wakes its reader). Set it before the cache is in use.
    void SetNoticeHook(std::function<void()> hook) { notice_hook_ = std::move(hook); }

    // Kind 2: at most one frame per call (see the results above and in
    // rtp_array.h); > 0 is the frame's length in buffer.
    int32_t GetFrame(uint32_t track_id, uint8_t* buffer, uint32_t capacity, FrameInfo* info);

    // Kind 1: the oldest unread native frame of the track. Kind 2: the next
    // stored slot (starting at the ring's read-back point) copied whole
    // into buffer. The length, or a negative result (-3 unknown track).
    int32_t ReadStored(uint32_t kind, uint32_t track_id, FrameSlot* head, uint32_t* length, uint8_t* buffer,
                       uint32_t capacity);

    uint32_t SourceKind() const { return source_kind_; }
    bool Initialised() const { return initialised_; }
    int32_t TrackCount() const { return track_count_; }
    // The ring or frame array of a track (null when unknown); for tests and owners.
    RtpArray* Ring(uint32_t track_id);
    FrameArray* Frames(uint32_t track_id);

private:
    int FindTrack(uint32_t track_id) const;
    void PushNotice(uint32_t kind);
    static int32_t LossStep(CacheTrack& track, const RtpArray& ring, bool have_next, uint16_t next_seq);

    const uint32_t source_kind_;
    bool initialised_ = false;
    int32_t track_count_ = 0;
    CacheTrack tracks_[kCacheMaxTracks];
    RtpArray rings_[kCacheMaxTracks];
    FrameArray frames_[kCacheMaxTracks];
    std::unique_ptr<RtpSlot[]> storage_;  // kind 2: 10,000 slots shared by the rings
    // Cache lock: guards notices_ only (appended by the writer after a
    // store, removed by the stream thread). Taken with no other lock held.
    CsLock lock_;
    std::deque<uint32_t> notices_;
    std::function<void()> notice_hook_;
    // Kind 2, ReadStored's position per ring (index -1: the read-back point).
    int32_t stored_index_[kCacheMaxTracks];
    uint16_t stored_seq_[kCacheMaxTracks];
};
