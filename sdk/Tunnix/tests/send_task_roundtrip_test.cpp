// A device-side stream task sends, a receiving stream task puts the frames
// back together: the send path's packets are what the receiver expects,
// frame for frame, with and without lost packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../cbb/frame_array.h"
#include "p2p_stream.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"
#include "../cbb/fec_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Msg {
    uint32_t type, subcmd;
    Bytes body;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

Bytes nal_frame(uint8_t hdr, size_t len, uint8_t seed) {
    Bytes f(len);
    for (size_t i = 0; i < len; ++i) f[i] = uint8_t(seed + i * 13 + (i >> 8));
    f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = hdr;
    if (len > 5) f[5] |= 0x80;  // the picture's only slice begins it (first_mb_in_slice 0)
    return f;
}

class SendRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dev_rec.reset(new P2pStreamRecord());
        std::snprintf(dev_rec->descr.devid, sizeof dev_rec->descr.devid, "CAM1");
        dev_rec->descr.trackid = 3;
        dev_rec->descr.audio_en = 1;
        dev_rec->descr.aud_track = 24;
        dev_rec->descr.vBitRate = 20000000;  // pacing out of the way, and a frame cache of 25 MB
        dev_rec->source_kind = kStreamSourceLocal;
        StreamTaskEnv denv;
        denv.start_threads = false;
        denv.send = [this](const char* peer, uint32_t type, const void* body, uint32_t len, uint32_t sub) {
            std::lock_guard<std::mutex> lk(mu);
            EXPECT_STREQ(peer, "17");
            const uint8_t* b = static_cast<const uint8_t*>(body);
            sent.push_back({type, sub, Bytes(b, b + len)});
            cv.notify_all();
            return int(len + 24);
        };
        dev.reset(new CP2PStreamTask(dev_rec.get(), 5, denv));
        ASSERT_EQ(0, dev->Init(0));

        rx_rec.reset(new P2pStreamRecord());
        std::snprintf(rx_rec->peer, sizeof rx_rec->peer, "CAM-PEER");
        std::snprintf(rx_rec->descr.devid, sizeof rx_rec->descr.devid, "CAM1");
        rx_rec->descr.trackid = 3;
        rx_rec->descr.audio_en = 1;
        rx_rec->descr.aud_track = 24;
        rx_rec->source_kind = kStreamSourceRemote;
        rx_rec->receiver_count = 1;
        P2pStreamReceiver& r = rx_rec->receivers[0];
        r.used = r.active = 1;
        r.state = 1;
        r.audio_en = 1;
        r.cb = &SendRoundTrip::OnFrame;
        r.user = this;
        StreamTaskEnv renv;
        renv.start_threads = false;
        renv.send = [](const char*, uint32_t, const void*, uint32_t len, uint32_t) { return int(len + 24); };
        rx.reset(new CP2PStreamTask(rx_rec.get(), 6, renv));
        ASSERT_EQ(0, rx->Init(0));
    }
    void TearDown() override {
        dev->UnInit();
        rx->UnInit();
    }

    static int32_t STDCALL OnFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t kind,
                                   const uint8_t* data, uint32_t len, void* user) {
        auto* self = static_cast<SendRoundTrip*>(user);
        (kind == 1 ? self->pictures : self->sounds).push_back(Bytes(data, data + len));
        return 0;
    }

    // The application's frames through the device task; waits until the
    // send thread has written every packet the frames make.
    // ts_ms: each frame's time stamp (empty: 40 ms apart).
    void Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& ts_ms = {}) {
        size_t expect = 0;
        StreamPacketiser count(3, 0, [&](const uint8_t*, uint32_t, uint32_t, uint32_t) {
            ++expect;
            return 0;
        });
        // The sender's shares: an I-frame gets one repair packet more.
        count.SetRepair([this](uint32_t m, uint32_t cls) {
            if (repair_) return repair_(m, cls);
            return stream_send_extra_repair() ? stream_loss_usual_repair(m, cls) : stream_send_repair_count(m, cls);
        });
        Bytes buf(kStreamFrameBuffer);
        uint64_t ts = 1000000;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint64_t at = ts_ms.empty() ? ts + 40000 : 1000000 + uint64_t(ts_ms[i]) * 1000;
            count.Packetise(frames[i].data(), uint32_t(frames[i].size()), uint32_t((at - ts) / 1000));
            NativeFrame f{};
            f.seq = uint32_t(i);
            f.length = uint32_t(frames[i].size());
            f.timestamp = ts = at;
            f.data = frames[i].data();
            ASSERT_EQ(0, dev->InputLocalFrame(1, sizeof f, &f));
            while (dev->StreamRound(buf.data())) {
            }
            // Frame by frame, as a camera paces them: a burst would fill the
            // peer's queue past its key-only mark.
            std::unique_lock<std::mutex> lk(mu);
            // (The stream's own messages, such as its request for arrival
            // reports, are no packets.)
            auto packets = [&] {
                return size_t(std::count_if(sent.begin(), sent.end(), [](const Msg& m) { return m.type != P2P_MSG_APP; }));
            };
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return packets() >= expect; }))
                << packets() << " of " << expect;
        }
    }

    // Everything sent goes to the receiving task except the packets lost.
    void Receive(double loss, uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        Bytes buf(kStreamFrameBuffer);
        std::lock_guard<std::mutex> lk(mu);
        for (const Msg& m : sent) {
            if (m.type != P2P_MSG_MEDIA || u(rng) < loss) continue;
            ASSERT_GE(m.body.size(), 80u + 40);
            rx->InputMediaData(m.subcmd, uint32_t(m.body.size() - 80), m.body.data() + 80);
            while (rx->FecRound() == 2) {
            }
            while (rx->StreamRound(buf.data())) {
            }
        }
    }

    // Every picture passed is one of the frames, in order, and no P-frame
    // passes whose reference did not.
    void CheckPictures(const std::vector<Bytes>& frames);

    std::unique_ptr<P2pStreamRecord> dev_rec, rx_rec;
    std::unique_ptr<CP2PStreamTask> dev, rx;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Msg> sent;
    std::vector<Bytes> pictures, sounds;
    StreamPacketiser::Repair repair_;  // the device's repair counts when set
};

// A frame as sent, and as received: a corrected frame may carry the zero
// padding of its last piece behind it.
bool same_frame(const Bytes& sent, const Bytes& got) {
    if (got.size() < sent.size() || got.size() > sent.size() + 1088) return false;
    if (std::memcmp(sent.data(), got.data(), sent.size()) != 0) return false;
    for (size_t i = sent.size(); i < got.size(); ++i)
        if (got[i] != 0) return false;
    return true;
}

// A group: I-frame, then P-frames of mixed sizes with a key P-frame after a
// non-reference one. small_keys: the I and key P-frames are smaller than
// one repair block, so each travels as one plain packet.
std::vector<Bytes> stream_of(int groups, bool small_keys = false) {
    std::vector<Bytes> frames;
    for (int g = 0; g < groups; ++g) {
        frames.push_back(nal_frame(0x65, small_keys ? 900 : 30000 + 1000 * g, uint8_t(g)));
        const uint8_t hdrs[] = {0x41, 0x41, 0x01, 0x61, 0x41, 0x41};
        const size_t sizes[] = {700, 4000, 900, size_t(small_keys ? 600 : 6000), 2500, 300};
        for (int i = 0; i < 6; ++i) frames.push_back(nal_frame(hdrs[i], sizes[i], uint8_t(g * 7 + i)));
    }
    return frames;
}

// Key frames of every size: with repair packets, and I and key P-frames
// below one repair block, which travel as one plain packet each.
class SendRoundTripKeys : public SendRoundTrip, public ::testing::WithParamInterface<bool> {};

TEST_P(SendRoundTripKeys, EveryFrameArrivesInOrderWithoutLoss) {
    ASSERT_EQ(0, dev->ControlLevel("17", nullptr, nullptr));
    const auto frames = stream_of(4, GetParam());
    Send(frames);
    Receive(0.0, 1);
    // The receiver holds the newest frames back for its jitter delay.
    ASSERT_GE(pictures.size(), frames.size() - 8);
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(same_frame(frames[i], pictures[i])) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(KeyFrames, SendRoundTripKeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OnePacket" : "Repaired"; });

TEST_F(SendRoundTrip, LossNeverLetsAPFrameWithoutItsReferenceThrough) {
    ASSERT_EQ(0, dev->ControlLevel("17", nullptr, nullptr));
    const auto frames = stream_of(12);
    Send(frames);
    Receive(0.05, 7);
    CheckPictures(frames);
    EXPECT_GT(pictures.size(), frames.size() / 2);
    // Heavy loss: far fewer pictures, the same rule.
    pictures.clear();
    rx->UnInit();
    ASSERT_EQ(0, rx->Init(0));
    Receive(0.20, 11);
    CheckPictures(frames);
}

void SendRoundTrip::CheckPictures(const std::vector<Bytes>& frames) {
    // Every picture passed is one of the frames, in order, and a P-frame
    // only passes when the picture before it passed too (its reference
    // chain back to the last I or key P-frame is whole).
    size_t at = 0;
    int prev = -1;
    size_t dropped = 0;
    for (const Bytes& p : pictures) {
        while (at < frames.size() && !same_frame(frames[at], p)) ++at;
        ASSERT_LT(at, frames.size()) << "a picture that was never sent";
        const uint8_t hdr = frames[at][4];
        const bool key = (hdr & 0x1F) == 5 || (hdr == 0x61 && frames[at - 1][4] == 0x01);
        if (!key) {
            EXPECT_EQ(prev, int(at) - 1) << "P-frame " << at << " passed without its reference";
        }
        dropped += size_t(int(at) - prev - 1);
        prev = int(at);
        ++at;
    }
    EXPECT_GT(dropped + frames.size() - at, 0u);  // some 600 packets: something was lost
}

// Streams as cameras make them, chosen by a seed: GOPs of 1 to 4 s, I-frames
// of up to several hundred KB, with or without key P-frames, SPS and PPS
// handed in by themselves or in the IDR's buffer, SEI before and filler
// data after a slice, an access unit delimiter; random loss. Whatever the
// structure: every unit that reaches the application is one that was sent,
// whole and in order; a P-frame only with its reference; and a picture all
// of whose packets since its I-frame came (or could be repaired) arrives.
struct CameraUnit {
    Bytes nal;        // with its start code
    size_t picture;   // index of its picture
    bool slice;       // a picture's slice
    bool key;         // IDR, or a key P-frame
    int ref;          // the picture its slice refers to (-1: none)
};

Bytes payload(uint8_t hdr, size_t len, std::mt19937& rng) {
    Bytes f{0, 0, 0, 1, hdr};
    for (size_t i = 1; i < len; ++i) f.push_back(uint8_t(1 + rng() % 255));  // no start code inside
    // A picture's only slice begins it (first_mb_in_slice 0: the first bit 1).
    const uint8_t t = hdr & 0x1F;
    if (f.size() > 5 && t >= 1 && t <= 5) f[5] |= 0x80;
    return f;
}

struct CameraStream {
    std::vector<CameraUnit> units;
    std::vector<Bytes> inputs;       // what the camera hands in
    std::vector<uint32_t> input_ts;  // their time stamps, ms
    std::vector<std::vector<size_t>> input_units;
};

CameraStream camera_stream(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    CameraStream cs;
    const int gop = 25 * pick(1, 4);
    const int pictures = gop + pick(10, 40);
    const bool key_p = rng() % 3 == 0;  // camsim's own structure: groups of 5
    const int sets = pick(0, 2);        // 0: own inputs, 1: in the IDR's buffer, 2: in the IDR's buffer behind an AUD
    const bool sei = rng() % 2;
    const bool filler = rng() % 2;
    const size_t i_size = size_t(pick(3000, rng() % 4 == 0 ? 400000 : 60000));
    const size_t p_max = size_t(pick(500, 12000));
    int last_i = -1;
    for (int n = 0; n < pictures; ++n) {
        const bool idr = n % gop == 0;
        std::vector<CameraUnit> pic;
        auto add = [&](Bytes b, bool slice, bool key, int ref) { pic.push_back({std::move(b), size_t(n), slice, key, ref}); };
        if (idr && sets == 2) add(payload(0x09, 2, rng), false, false, -1);
        if (idr) {
            add(payload(0x67, size_t(pick(10, 40)), rng), false, false, -1);
            add(payload(0x68, size_t(pick(4, 8)), rng), false, false, -1);
        }
        if (sei) add(payload(0x06, size_t(pick(10, 900)), rng), false, false, -1);
        if (idr) {
            add(payload(0x65, i_size + size_t(pick(0, 2000)), rng), true, true, -1);
            last_i = n;
        } else if (key_p) {
            const int at = (n % gop) % 5;
            const uint8_t hdr = at == 4 ? 0x01 : 0x61;
            const bool key = at == 0;
            add(payload(hdr, size_t(pick(100, int(p_max))), rng), true, key, key ? last_i : n - 1);
        } else {
            add(payload(0x41, size_t(pick(100, int(p_max))), rng), true, false, n - 1);
        }
        if (filler && rng() % 2) add(payload(0x0C, size_t(pick(2, 3000)), rng), false, false, -1);
        // How the camera hands the picture in.
        const uint32_t ts = uint32_t(n) * 40;
        size_t first = cs.units.size();
        for (auto& u : pic) cs.units.push_back(std::move(u));
        if (idr && sets != 0) {
            Bytes whole;
            std::vector<size_t> ids;
            for (size_t i = first; i < cs.units.size(); ++i) {
                whole.insert(whole.end(), cs.units[i].nal.begin(), cs.units[i].nal.end());
                ids.push_back(i);
            }
            cs.inputs.push_back(std::move(whole));
            cs.input_ts.push_back(ts);
            cs.input_units.push_back(ids);
        } else {
            for (size_t i = first; i < cs.units.size(); ++i) {
                cs.inputs.push_back(cs.units[i].nal);
                cs.input_ts.push_back(ts);
                cs.input_units.push_back({i});
            }
        }
    }
    return cs;
}

class SendRoundTripCameras : public SendRoundTrip, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SendRoundTripCameras, EveryWholePictureArrivesInOrder) {
    ASSERT_EQ(0, dev->ControlLevel("17", nullptr, nullptr));
    const uint32_t seed = GetParam();
    const CameraStream cs = camera_stream(seed);
    if ((seed / 5) % 2 == 1) {
        // A camera that protects every frame of more than one packet, as
        // cameras do for a viewer that reports loss.
        repair_ = [](uint32_t m, uint32_t) { return m >= 2 ? std::max(1u, m / 8) : 0u; };
        dev->sender()->packetiser().SetRepair(repair_);
    }
    Send(cs.inputs, cs.input_ts);
    const double losses[] = {0.0, 0.01, 0.05, 0.10, 0.30};
    const double loss = losses[seed % 5];

    // The packets, the units they carry (by sequence number: a unit's
    // packets follow one another), and which of them the link loses.
    std::mt19937 rng(seed * 7919u + 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<bool> lost;
    {
        std::lock_guard<std::mutex> lk(mu);
        for (size_t i = 0; i < sent.size(); ++i) lost.push_back(sent[i].type == P2P_MSG_MEDIA && u(rng) < loss);
    }
    // Which units arrive whole or repairable. The units go out in repair
    // groups (a slice with the units before it, or a unit alone), each
    // under a frame number of its own; a group's data packets that begin a
    // unit tell how many units it carries, in order. A corrected group goes
    // through a decoder of its own.
    std::vector<bool> unit_whole(cs.units.size(), false);
    {
        std::lock_guard<std::mutex> lk(mu);
        std::map<uint32_t, std::vector<size_t>> of_group;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (sent[i].type != P2P_MSG_MEDIA) continue;
            of_group[be32(sent[i].body.data() + 80 + 24)].push_back(i);
        }
        size_t unit = 0;
        uint32_t first_ts = 0;
        for (const auto& kv : of_group) {
            const auto& pk = kv.second;
            const uint8_t* first = sent[pk[0]].body.data() + 80;
            const uint32_t m = be32(first + 36);
            size_t units = 0;
            for (size_t n = 0; n < pk.size() && (m == 0 || n < m); ++n) {
                const uint8_t* b = sent[pk[n]].body.data() + 80 + 40;
                units += (b[0] & 0x1F) != 28 || (b[1] & 0x80) != 0;
            }
            bool whole;
            if (m == 0) {
                bool all = true;
                for (size_t i : pk) all = all && !lost[i];
                // A plain unit's packets: all of them, the last with the marker.
                whole = all && (sent[pk.back()].body[80 + 1] & 0x80) != 0;
            } else {
                FecDecoder* dec = fec_decoder_create(nullptr, nullptr);
                for (size_t i : pk)
                    if (!lost[i]) fec_decode_packet(sent[i].body.data() + 80, uint32_t(sent[i].body.size() - 80), 1, dec);
                fec_decode_finish(dec);
                whole = dec->lost == 0 && dec->received + dec->recovered == m;
                fec_decoder_free(dec);
            }
            // Units the camera's level left out come before the group's own:
            // a group's units are the next ones of its time stamp.
            // Picture n has time stamp n * 40 from the first one's.
            const uint32_t ts = be32(first + 4);
            if (kv.first == of_group.begin()->first) first_ts = ts;
            while (unit < cs.units.size() && first_ts + uint32_t(cs.units[unit].picture) * 40 < ts) ++unit;
            for (size_t n = 0; n < units && unit < cs.units.size(); ++n) unit_whole[unit++] = whole;
        }
    }
    // A picture is passed on whole or not at all: a slice of it is due only
    // when all its slices came.
    std::vector<bool> picture_whole(cs.units.back().picture + 1, true);
    for (size_t i = 0; i < cs.units.size(); ++i)
        if (cs.units[i].slice && !unit_whole[i]) picture_whole[cs.units[i].picture] = false;

    // Through the receiving task.
    Bytes buf(kStreamFrameBuffer);
    {
        std::lock_guard<std::mutex> lk(mu);
        for (size_t i = 0; i < sent.size(); ++i) {
            const Msg& m = sent[i];
            if (m.type != P2P_MSG_MEDIA || lost[i]) continue;
            rx->InputMediaData(m.subcmd, uint32_t(m.body.size() - 80), m.body.data() + 80);
            while (rx->FecRound() == 2) {
            }
            while (rx->StreamRound(buf.data())) {
            }
        }
    }
    EXPECT_EQ(rx->refused_packets(), 0u) << "packets of a corrected frame that could not be placed";

    // Every picture is one unit, in order, never a slice without its reference.
    std::vector<bool> got(cs.units.size(), false);
    std::vector<bool> slice_got(cs.units.back().picture + 1, false);
    size_t at = 0;
    for (const Bytes& p : pictures) {
        while (at < cs.units.size() && !same_frame(cs.units[at].nal, p)) ++at;
        ASSERT_LT(at, cs.units.size()) << "a unit that was never sent, or out of order (" << p.size() << " bytes)";
        const CameraUnit& cu = cs.units[at];
        if (cu.slice) {
            if (cu.ref >= 0) {
                EXPECT_TRUE(slice_got[size_t(cu.ref)]) << "picture " << cu.picture << " without " << cu.ref;
            }
            slice_got[cu.picture] = true;
        }
        got[at] = true;
        ++at;
    }
    // A picture arrives when every unit from its chain's I-frame to it came
    // whole or repairable (a unit lost whole may have been any frame).
    // The last picture may still be held back by the receiver, and those
    // its jitter delay holds (a loss turned it on).
    size_t chain_from = SIZE_MAX;
    size_t missed = 0, due = 0;
    const size_t last_picture = cs.units.back().picture;
    const size_t held = rx->jitter_ms() / 40 + 1;
    for (size_t i = 0; i < cs.units.size(); ++i) {
        const CameraUnit& cu = cs.units[i];
        if (cu.slice && cu.key && cu.ref < 0) chain_from = unit_whole[i] && picture_whole[cu.picture] ? i : SIZE_MAX;
        if (!unit_whole[i] || (cu.slice && !picture_whole[cu.picture])) chain_from = SIZE_MAX;
        if (!cu.slice || chain_from == SIZE_MAX || cu.picture + held > last_picture) continue;
        ++due;
        if (!got[i]) {
            ++missed;
            ADD_FAILURE() << "picture " << cu.picture << " came whole with its chain but was not passed on";
            if (missed > 3) break;
        }
    }
    if (loss == 0) {
        EXPECT_GE(due, size_t(last_picture)) << "nothing lost: every picture is due";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SendRoundTripCameras, ::testing::Range(1u, 21u));

TEST_F(SendRoundTrip, AudioGoesStraightToThePeer) {
    ASSERT_EQ(0, dev->ControlLevel("17", nullptr, nullptr));
    dev->SetPeerAudio("17", true);
    const uint8_t pcm[320] = {9, 8, 7};
    NativeFrame a{};
    a.seq = 3;
    a.length = sizeof pcm;
    a.timestamp = 5000000;
    a.data = pcm;
    ASSERT_EQ(0, dev->InputLocalFrame(2, sizeof a, &a));
    std::unique_lock<std::mutex> lk(mu);
    // The first message that is no stream control of the sender's own.
    auto audio = [&] {
        return std::find_if(sent.begin(), sent.end(), [](const Msg& m) { return m.type != P2P_MSG_APP; });
    };
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return audio() != sent.end(); }));
    EXPECT_EQ(audio()->type, uint32_t(P2P_MSG_MEDIA_AUDIO));
    const Bytes body(audio()->body.begin() + 80, audio()->body.end());
    lk.unlock();
    ASSERT_EQ(0, rx->InputMediaData(2, uint32_t(body.size()), body.data()));
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0], Bytes(pcm, pcm + sizeof pcm));
}

TEST_F(SendRoundTrip, NoPeerNoPackets) {
    const auto frames = stream_of(1);
    Bytes buf(kStreamFrameBuffer);
    NativeFrame f{};
    f.length = uint32_t(frames[0].size());
    f.data = frames[0].data();
    ASSERT_EQ(0, dev->InputLocalFrame(1, sizeof f, &f));
    while (dev->StreamRound(buf.data())) {
    }
    NativeFrame a{};
    a.length = 10;
    a.data = buf.data();
    EXPECT_EQ(P2P_ERR_NO_RECEIVER, dev->InputLocalFrame(2, sizeof a, &a));
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
