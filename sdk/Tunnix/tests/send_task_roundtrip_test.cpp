// A device-side stream task sends, a receiving stream task puts the frames
// back together: the send path's packets are what the receiver expects,
// frame for frame, with and without lost packets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../cbb/frame_array.h"
#include "p2p_stream.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Msg {
    uint32_t type, subcmd;
    Bytes body;
};

Bytes nal_frame(uint8_t hdr, size_t len, uint8_t seed) {
    Bytes f(len);
    for (size_t i = 0; i < len; ++i) f[i] = uint8_t(seed + i * 13 + (i >> 8));
    f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = hdr;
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
    void Send(const std::vector<Bytes>& frames) {
        size_t expect = 0;
        StreamPacketiser count(3, 0, [&](const uint8_t*, uint32_t, uint32_t, uint32_t) {
            ++expect;
            return 0;
        });
        Bytes buf(kStreamFrameBuffer);
        uint64_t ts = 1000000;
        for (size_t i = 0; i < frames.size(); ++i) {
            count.Packetise(frames[i].data(), uint32_t(frames[i].size()), 40);
            NativeFrame f{};
            f.seq = uint32_t(i);
            f.length = uint32_t(frames[i].size());
            f.timestamp = ts += 40000;
            f.data = frames[i].data();
            ASSERT_EQ(0, dev->InputLocalFrame(1, sizeof f, &f));
            while (dev->StreamRound(buf.data())) {
            }
            // Frame by frame, as a camera paces them: a burst would fill the
            // peer's queue past its key-only mark.
            std::unique_lock<std::mutex> lk(mu);
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return sent.size() >= expect; }))
                << sent.size() << " of " << expect;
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
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return !sent.empty(); }));
    EXPECT_EQ(sent[0].type, uint32_t(P2P_MSG_MEDIA_AUDIO));
    const Bytes body(sent[0].body.begin() + 80, sent[0].body.end());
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
