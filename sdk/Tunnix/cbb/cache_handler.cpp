#include "cache_handler.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "cbb_log.h"
#include "p2p_client_sdk.h"

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

constexpr uint32_t kExtHeader = 4;  // profile word and length word
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool is_video_track(uint32_t track_id) { return track_id == 3 || track_id == 4 || track_id == 10 || track_id == 11; }

// What one packet's payload contributes to a frame.
struct Parsed {
    uint32_t skip = 0;
    bool start = false;
    bool end = false;
    bool fu_start = false;  // first piece of a fragmented NAL unit
    uint8_t nal_header = 0; // its rebuilt NAL header
};

// H.264 (RFC 6184 packetisation) and audio payloads; false when unusable.
bool parse_payload(uint32_t data_type, const uint8_t* p, uint32_t len, Parsed* out) {
    *out = Parsed{};
    if (len == 0) return false;
    if (data_type == 2) {
        if (len >= kCacheAudioPayloadLimit) return false;
        out->start = out->end = true;
        return true;
    }
    const uint8_t type = p[0] & 0x1F;
    switch (type) {
    case 24:  // STAP-A
        out->skip = 1;
        return true;
    case 25:  // STAP-B
    case 26:  // MTAP16
    case 27:  // MTAP24
        if (len < 3) return false;
        out->skip = 3;
        return true;
    case 28:  // FU-A
    case 29:  // FU-B
        if (len < 2) return false;
        out->end = (p[1] & 0x40) != 0;
        if (p[1] & 0x80) {
            out->start = true;
            out->skip = 1;
            out->fu_start = true;
            out->nal_header = uint8_t((p[0] & 0xE0) | (p[1] & 0x1F));
        } else {
            out->skip = 2;
        }
        return true;
    default:
        // Every single NAL unit packet comes here: a diagnostic, not a console line.
        cbb::debug_out("unrecognized type%d,size[%d]", int(type), int(len));
        out->start = out->end = true;
        return true;
    }
}

const char* time_now(char* buf, size_t size) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(buf, size, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

RtpExtension RtpExtension::Parse(const uint8_t* w) {
    RtpExtension e;
    // Bits 15 and 14 of a video packet's word: its group ends its picture;
    // it was sent again on its receiver's request.
    e.data_type = be16(w) & 0x3FFF;
    e.send_time_flag = be16(w + 2);
    e.send_time = be32(w + 4);
    e.frame_number = be32(w + 8);
    e.fec_word = be32(w + 12);
    e.fec_index = be32(w + 16);
    e.fec_count = be32(w + 20);
    return e;
}

void RtpExtension::Write(uint8_t* w) const {
    put16(w, data_type);
    put16(w + 2, send_time_flag);
    put32(w + 4, send_time);
    put32(w + 8, frame_number);
    put32(w + 12, fec_word);
    put32(w + 16, fec_index);
    put32(w + 20, fec_count);
}

CacheHandler::CacheHandler(uint32_t source_kind) : source_kind_(source_kind) {
    std::fill(std::begin(stored_index_), std::end(stored_index_), -1);
    std::fill(std::begin(stored_seq_), std::end(stored_seq_), 0);
}

CacheHandler::~CacheHandler() {
    Uninit();
    CsGuard lock(lock_);
    std::deque<uint32_t>().swap(notices_);
}

int32_t CacheHandler::Init(const P2pStreamDescr_S* descr, int32_t track_count) {
    if (!descr) return -1;
    CacheStreamParams p;
    std::memcpy(p.devid, descr->devid, sizeof p.devid);
    p.channel = descr->channel;
    p.trackid = descr->trackid;
    p.audio_en = descr->audio_en;
    p.aud_track = descr->aud_track;
    p.vframe_rate = descr->vframeRate;
    p.vbit_rate = descr->vBitRate;
    p.abit_rate = descr->aBitRate;
    return Init(p, track_count);
}

int32_t CacheHandler::Init(const CacheStreamParams& d, int32_t track_count) {
    if (track_count < 1 || track_count > kCacheMaxTracks || initialised_) return -1;
    cbb::log(3, "Init cache, trackid[%d]chnl[%d]audio_en[%d]audio_track[%d]this[%p]m_nSize[%d]srcType[%d]\n",
             int(d.trackid), int(d.channel), int(d.audio_en), int(d.aud_track), static_cast<void*>(this), track_count,
             int(source_kind_));
    track_count_ = track_count;
    const bool audio = d.audio_en && track_count >= 2;
    for (int i = 0; i < kCacheMaxTracks; ++i) tracks_[i] = CacheTrack{};
    for (int i = 0; i < (audio ? 2 : 1); ++i) {
        CacheTrack& t = tracks_[i];
        t.named = true;
        std::memcpy(t.devid, d.devid, sizeof t.devid);
        t.devid[sizeof t.devid - 1] = 0;
        t.channel = d.channel;
        t.track_id = i == 0 ? d.trackid : d.aud_track;
    }

    if (source_kind_ == kCacheSourceNative) {
        // About ten seconds of each kind; the data ring always holds the
        // largest frame that Input accepts, twice. The slot count follows
        // the frame rate, and the ring's bytes (a slot per 256 of them),
        // within what a table holds: a camera that hands in each NAL unit
        // alone hands in hundreds for one I-frame.
        const uint64_t vbytes = std::max<uint64_t>(uint64_t(d.vbit_rate) * 10 / 8 + 1024, 2ull * kNativeFrameMax);
        const uint32_t vslots = uint32_t(std::min<uint64_t>(
            std::max<uint64_t>({uint64_t(d.vframe_rate) * 10, vbytes / 256, 2}), kFrameArrayMaxSlots));
        if (frames_[0].Create(vslots, uint32_t(std::min<uint64_t>(vbytes, UINT32_MAX))) != 0) {
            cbb::log(2, "create video frame array failed, slots[%u] bytes[%llu]\n", vslots, (unsigned long long)vbytes);
            Uninit();
            return -1;
        }
        frames_[0].SetVideo(true);
        if (audio) {
            const uint64_t abytes = std::max<uint64_t>(uint64_t(d.abit_rate) * 10 / 8 + 1024, kNativeAudioRingMin);
            if (frames_[1].Create(kFrameArrayAudioSlots, uint32_t(std::min<uint64_t>(abytes, UINT32_MAX))) != 0) {
                cbb::log(2, "create audio frame array failed, bytes[%llu]\n", (unsigned long long)abytes);
                Uninit();
                return -1;
            }
        }
    } else {
        storage_.reset(new (std::nothrow) RtpSlot[kCacheRtpSlots]);
        if (!storage_) {
            cbb::log(2, "allocate rtp cache storage failed\n");
            return -1;
        }
        const int32_t share = int32_t(kCacheRtpSlots) / track_count;
        for (int i = 0; i < track_count; ++i) {
            rings_[i].Create(storage_.get() + size_t(i) * share, share);
            // The video ring's first frame is an I-frame of up to hundreds
            // of packets, stored at once: its reader starts at its start.
            rings_[i].SetReadFromOldest(i == 0);
        }
        for (int i = 0; i < (audio ? 2 : 1); ++i) tracks_[i].pieces.reserve(kCacheMaxPieces);
    }
    initialised_ = true;
    return 0;
}

void CacheHandler::Uninit() {
    for (int i = 0; i < kCacheMaxTracks; ++i) {
        frames_[i].Free();
        std::vector<FramePiece>().swap(tracks_[i].pieces);
    }
    // The rings only borrow the storage; they go with it.
    for (auto& ring : rings_) ring.Reset();
    std::fill(std::begin(stored_index_), std::end(stored_index_), -1);
    storage_.reset();
    initialised_ = false;
}

int CacheHandler::FindTrack(uint32_t track_id) const {
    if (!initialised_) return -1;
    for (int i = 0; i < track_count_; ++i)
        if (tracks_[i].named && tracks_[i].track_id == track_id) return i;
    return -1;
}

RtpArray* CacheHandler::Ring(uint32_t track_id) {
    const int i = FindTrack(track_id);
    return i < 0 ? nullptr : &rings_[i];
}

FrameArray* CacheHandler::Frames(uint32_t track_id) {
    const int i = FindTrack(track_id);
    return i < 0 ? nullptr : &frames_[i];
}

void CacheHandler::PushNotice(uint32_t kind) {
    {
        CsGuard lock(lock_);
        notices_.push_back(kind);
    }
    if (notice_hook_) notice_hook_();
}

int32_t CacheHandler::PopNotice() {
    CsGuard lock(lock_);
    if (notices_.empty()) return -1;
    const uint32_t kind = notices_.front();
    notices_.pop_front();
    return int32_t(kind);
}

int32_t CacheHandler::SetRtpData(uint32_t kind, uint32_t track_id, uint32_t length, const uint8_t* packet) {
    if (!initialised_ || !packet) {
        cbb::log(3, "SetRtpData input param err!!\n");
        return -1;
    }
    const int i = FindTrack(track_id);
    if (i < 0) {
        cbb::log(3, "SetRtpData rtpArr is NULL!!streamID[%d]m_nSize[%d]this[%p]\n", int(track_id), track_count_,
                 static_cast<void*>(this));
        return -1;
    }
    const int32_t ret = rings_[i].SetRtpPkt(length, packet);
    if (ret < 0) {
        cbb::log(3, "SetRtpPkt failed!!ret[%d]\n", ret);
        return ret;
    }
    PushNotice(kind);
    return ret;
}

int32_t CacheHandler::InputFrame(uint32_t kind, uint32_t track_id, const NativeFrame* frame) {
    int32_t ret = -1;
    const int i = FindTrack(track_id);
    if (source_kind_ == kCacheSourceNative) {
        if (i < 0 || !frames_[i].Created())
            cbb::console("frmArr is NULL!!\n");
        else if (frame)
            ret = frames_[i].Input(*frame);
    }
    PushNotice(kind);
    return ret;
}

int32_t CacheHandler::InputFrame(uint32_t kind, uint32_t track_id, const RtpSlot* record) {
    int32_t ret = -1;
    const int i = FindTrack(track_id);
    if (source_kind_ == kCacheSourceRtp && i >= 0) ret = rings_[i].SetRtpPkt(record);
    PushNotice(kind);
    return ret;
}

int32_t CacheHandler::ReadStored(uint32_t kind, uint32_t track_id, FrameSlot* head, uint32_t* length,
                                 uint8_t* buffer, uint32_t capacity) {
    const int i = FindTrack(track_id);
    if (i < 0) return -3;
    if (source_kind_ == kCacheSourceNative) return frames_[i].Read(head, length, buffer, capacity);

    if (!buffer || capacity < sizeof(RtpSlot)) return -2;
    RtpSlot slot;
    const int32_t ret = rings_[i].GetRtp(&slot, stored_index_[i], stored_seq_[i]);
    if (ret == GETRTP_ERR_LOST) {
        stored_index_[i] = -1;  // start again from the read-back point
        return ret;
    }
    if (ret < 0) return ret;
    std::memcpy(buffer, &slot, sizeof slot);
    stored_seq_[i] = uint16_t(slot.seq + 1);
    // A packet found ahead of the index leaves the index where it was.
    stored_index_[i] = ret == stored_index_[i] ? int32_t(rings_[i].NextIndex(uint32_t(ret))) : ret;
    if (head) {
        *head = FrameSlot{};
        head->seq = slot.seq;
        head->length = sizeof slot;
        head->timestamp = slot.timestamp;
    }
    if (length) *length = sizeof slot;
    return int32_t(sizeof slot);
}

int32_t CacheHandler::LossStep(CacheTrack& t, const RtpArray& ring, bool have_next, uint16_t next_seq) {
    t.pieces.clear();
    const int32_t index = int32_t(t.read_at % uint64_t(ring.Count()));
    if (have_next) {
        cbb::log(3, "+lost frame, Adjust frame: curseq[%d] curindex[%d]", int(t.expected_seq), index);
        t.expected_seq = next_seq;
    } else {
        cbb::log(3, "+++lost frame, Adjust frame: curseq[%d] curindex[%d]", int(t.expected_seq), index);
        t.read_at = ring.SeekNewerAt(t.expected_seq, t.read_at);
        ++t.expected_seq;
    }
    cbb::log(3, "nextseq[%d] nextindex[%d]\n", int(t.expected_seq), int(t.read_at % uint64_t(ring.Count())));
    return GETFRM_NO_FRAME;
}

int32_t CacheHandler::GetFrame(uint32_t track_id, uint8_t* buffer, uint32_t capacity, FrameInfo* info) {
    const int ti = (source_kind_ == kCacheSourceRtp && buffer) ? FindTrack(track_id) : -1;
    if (ti < 0) return GETFRM_NOT_READY;
    CacheTrack& t = tracks_[ti];
    RtpArray& ring = rings_[ti];
    // The writer stores nothing while this call holds references into the ring.
    RtpArray::ReadGuard guard(ring);

    const bool first_time = !t.positioned;
    if (first_time) {
        const uint64_t start = ring.StartNumber();
        if (!ring.HasStorage() || start == ring.PacketsStored()) return GETRTP_WAIT_FIRST_PKT;
        t.expected_seq = ring.SlotAt(start)->seq;
        t.positioned = true;
        t.read_at = start;
        char now[32];
        cbb::log(3, "trackid[%d] get first rtp pkt from local rtp cache!, seq:%d, index:%d, timenow:%s\n",
                 int(track_id), int(t.expected_seq), int(start % uint64_t(ring.Count())), time_now(now, sizeof now));
    } else if (t.read_at < ring.OldestNumber()) {
        // The writer went round the ring past this reader: what it overwrote
        // is lost; everything still stored is read, from the oldest packet on.
        const uint64_t oldest = ring.OldestNumber();
        cbb::log(3, "reader overrun, %llu packets lost: seq[%d] index[%d] read on from the oldest stored\n",
                 (unsigned long long)(oldest - t.read_at), int(t.expected_seq),
                 int(t.read_at % uint64_t(ring.Count())));
        t.expected_seq = ring.SlotAt(oldest)->seq;
        t.read_at = oldest;
    }
    t.pieces.clear();
    bool begun = false, complete = false;
    bool fu_start = false;
    uint8_t nal_header = 0;
    uint32_t frame_ts = 0, frame_no = 0, data_type = 1;
    uint64_t start_at = t.read_at;  // where the frame being gathered began
    uint16_t start_seq = t.expected_seq;

    while (!complete) {
        const RtpSlot* slot = nullptr;
        uint16_t next_seq = t.expected_seq;
        const int32_t r = ring.GetRtpAt(&slot, t.read_at, t.expected_seq, &next_seq);
        if (r < 0) {
            switch (r) {
            case GETRTP_STATUS_READFAST:
                // The incomplete frame is gathered again from its first packet next time.
                if (begun) {
                    t.read_at = start_at;
                    t.expected_seq = start_seq;
                }
                t.pieces.clear();
                return GETRTP_STATUS_READFAST;
            case GETRTP_STATUS_LOST:
                return LossStep(t, ring, next_seq != t.expected_seq, next_seq);
            default:
                if (begun) {
                    t.read_at = start_at;
                    t.expected_seq = start_seq;
                }
                t.pieces.clear();
                cbb::log(3, "***************!!!!!!!!!*GETRTP_STATUS_FAULT!!!!!!!!!!!!!!!!!!!!!!!!\n");
                return GETRTP_STATUS_FAULT;
            }
        }

        // Payload behind the header extension.
        const uint8_t* payload = slot->payload;
        uint32_t len = slot->payload_len;
        uint32_t pkt_type = 1, pkt_frame_no = 0;
        if (!slot->ext_flag) {
            cbb::log(3, "********rtp no extension flag?!\n");
        } else if (slot->ext_profile != RtpExtension::kProfile) {
            cbb::log(3, "invalid extension profile:%d!\n", int(slot->ext_profile));
            return LossStep(t, ring, false, 0);
        } else if (len < kExtHeader + RtpExtension::kWireSize) {
            cbb::log(3, "*********+++++++++++++parse rtp package failed!!!!!!!!!!!!!!!!!!!!!!!!\n");
            return LossStep(t, ring, false, 0);
        } else {
            const RtpExtension ext = RtpExtension::Parse(payload + kExtHeader);
            pkt_type = ext.data_type;
            pkt_frame_no = ext.frame_number;
            payload += kExtHeader + RtpExtension::kWireSize;
            len -= kExtHeader + RtpExtension::kWireSize;
        }
        Parsed p;
        if (!parse_payload(pkt_type, payload, len, &p)) {
            cbb::log(3, "*********+++++++++++++parse rtp package failed!!!!!!!!!!!!!!!!!!!!!!!!\n");
            return LossStep(t, ring, false, 0);
        }
        if (!begun && !p.start) {
            cbb::log(3,
                     "should be the first pkt of the frame.index[%d] seq[%d] skiplen[%d] startflag[%d] endflag[%d] "
                     "len[%d] frm_seq[%u]\n",
                     int(t.read_at % uint64_t(ring.Count())), int(t.expected_seq), int(p.skip), int(p.start),
                     int(p.end), int(len), pkt_frame_no);
            ++t.expected_seq;
            ++t.read_at;
            continue;
        }
        if (t.pieces.size() >= kCacheMaxPieces) {
            cbb::log(3, "frm_index_nums exceed max array index!\n");
            t.last_frame_ts = frame_ts;
            return LossStep(t, ring, false, 0);
        }
        if (begun && slot->timestamp != frame_ts) {
            cbb::log(3, "get rtp timestamp[%u] which mismatch with current timestamp[%u]!\n", slot->timestamp, frame_ts);
            t.last_frame_ts = frame_ts;
            t.pieces.clear();
            return GETFRM_TS_MISMATCH;
        }
        const int32_t index = int32_t(t.read_at % uint64_t(ring.Count()));
        const uint64_t at = t.read_at;
        ++t.expected_seq;
        ++t.read_at;
        const FramePiece piece{index, len - p.skip, payload + p.skip};
        if (!begun) {
            begun = true;
            start_at = at;
            start_seq = uint16_t(t.expected_seq - 1);
            frame_ts = slot->timestamp;
            frame_no = pkt_frame_no;
            data_type = pkt_type;
            fu_start = p.fu_start;
            nal_header = p.nal_header;
            t.pieces.push_back(piece);
            complete = p.end;
        } else if (!p.start && !p.end) {
            t.pieces.push_back(piece);
            if (pkt_frame_no != frame_no)
                cbb::log(3, "get middle pkt which seq mismatch, current_seq[%u] frame_seq[%u]\n", pkt_frame_no, frame_no);
        } else if (!p.start) {
            t.pieces.push_back(piece);
            if (pkt_frame_no != frame_no)
                cbb::log(3, "get end pkt which seq mismatch, current_seq[%u] frame_seq[%u]\n", pkt_frame_no, frame_no);
            complete = true;
        } else {
            cbb::log(3, "(endflag && stratFlag) should not be here!sStaticFlag[%d]sFlag[%d]eflag[%d]index[%d]\n",
                     int(first_time), int(p.start), int(p.end), int(index));
        }
    }

    const uint32_t code = is_video_track(track_id) ? sizeof kStartCode : 0;
    uint64_t total = 0;
    for (const FramePiece& piece : t.pieces) total += piece.length;
    if (uint64_t(capacity) < total + sizeof kStartCode) {
        cbb::log(2, "buflen less than frame len[%d]!\n", int(total));
        t.pieces.clear();
        return GETRTP_STATUS_FAULT;
    }
    t.last_frame_ts = frame_ts;
    uint8_t* out = buffer;
    std::memcpy(out, kStartCode, code);
    out += code;
    for (const FramePiece& piece : t.pieces) {
        std::memcpy(out, piece.data, piece.length);
        out += piece.length;
    }
    if (fu_start && !t.pieces.empty() && t.pieces[0].length > 0) buffer[code] = nal_header;
    if (info) {
        info->data_type = data_type;
        info->timestamp = frame_ts;
        info->frame_number = frame_no;
    }
    t.pieces.clear();
    return int32_t(out - buffer);
}
