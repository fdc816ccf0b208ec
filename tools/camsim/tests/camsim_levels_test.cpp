// The camera's side of loss notices over a real peer session: a client's
// loss notification goes through the camera's message dispatcher to the
// stream it plays, the camera answers with the level it set, and its send
// path leaves out the P-frames of that level from then on. A camera with
// extra repair raises its repair first and the level only for losses repair
// should not carry; one with the usual shares raises the level at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camsim.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_stream.h"
#include "camsim_test_util.h"
#include "camsim_tunnix.h"
#include "p2p_stream_send.h"
#include "peerlink_fixture.h"
#include "wire_client.h"

namespace {

using Bytes = std::vector<uint8_t>;
using camsim_test::WireClient;
const char* kPassword = "admin123";
constexpr int kGop = 25, kGroup = 5;

// The parameter: the camera protects beyond the usual shares.
class CamSimLevels : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        stream_send_set_extra_repair(GetParam());
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = camsim_test::temp_dir("camsim_levels");
        id_ = peerlink::testkit::unique_id("LEVELCAM");
        sim_ = camsim_test::start_empty_camera(cam_, id_, cam_dir_, kPassword);
        ASSERT_TRUE(sim_);
        // A camera's structure: I, P, P, P, P nothing refers to, key P, ...
        // (frames of three pieces, so that repair can protect them).
        units_ = std::make_shared<std::vector<Bytes>>(camsim_synthetic_camera_h264(2 * kGop, kGop, kGroup, 3000));
        const auto first = camsim_split_nal_units((*units_)[0]);
        ASSERT_EQ(first.size(), 3u);
        offered_ = camsim_live_descriptions(id_, 25, Bytes(first[0].begin() + 4, first[0].end()),
                                            Bytes(first[1].begin() + 4, first[1].end()));
        ASSERT_EQ(0, camsim_offer_live(cam_.handle(), &offered_));
        feeder_.Start(cam_.handle(), {{offered_[0].streamHandle, false, nullptr}}, units_, 25);
    }
    void TearDown() override {
        feeder_.Stop();
        cam_.Stop();
        stream_send_set_extra_repair(true);
        if (!cam_dir_.empty()) (void)system(("rm -rf '" + cam_dir_ + "'").c_str());
    }

    // The 139 answers the client has, in order.
    std::vector<Bytes> Answers(const WireClient& c) {
        std::vector<Bytes> out;
        for (const auto& m : c.messages)
            if (m.type == P2P_MSG_APP && m.subcmd == P2P_APP_MSG_LOSS_NOTIFY_RESP) out.push_back(m.body);
        return out;
    }

    peerlink::testkit::LocalDirectory dir_;
    CamSimTunnix cam_;
    std::unique_ptr<CamSim> sim_;
    std::vector<P2pStreamDescr_S> offered_;
    std::shared_ptr<std::vector<Bytes>> units_;
    CamSimLiveFeeder feeder_;
    std::string cam_dir_, id_;
};

TEST_P(CamSimLevels, LossNoticesSetThePeersLevelAndItsAnswerSaysSo) {
    WireClient c;
    ASSERT_TRUE(c.Connect(id_));
    ASSERT_GT(c.RequestStream(offered_[0], kPassword), 0);
    ASSERT_TRUE(c.Until([&] { return c.media.size() >= 10; })) << "no media from the camera";

    // With the usual shares each notice of loss raises the level by one up
    // to 4 (the main stream's highest); at the top the answer's result asks
    // the client to lower the resolution; a notice that the loss has gone
    // lowers it again. With extra repair a loss that repair carries raises
    // the repair of every frame (and takes back a level); a heavier one
    // raises the level at once to where the frames, with the repair of the
    // limit, cost no more than before: for frames of three pieces, which
    // need much repair, the top; a notice that the loss has gone takes it
    // down two steps then (no queue on the link since the last notice). The
    // test ends at level 3 with the usual shares, at level 2 with extra repair.
    struct Step {
        uint32_t rate, level, result;
        bool repaired;  // P-frames carry the repair the rate asks for from now on
    };
    const std::vector<Step> usual = {{5, 1, 0, false}, {3, 2, 0, false}, {9, 3, 0, false},
                                     {5, 4, 0, false}, {5, 4, 1, false}, {0, 3, 0, false}};
    const std::vector<Step> extra = {{5, 0, 0, true}, {30, 4, 0, false}, {30, 4, 1, false}, {0, 2, 0, false}};
    const std::vector<Step>& steps = GetParam() ? extra : usual;
    const int final_level = int(steps.back().level);
    for (const Step& s : steps) {
        const size_t before = Answers(c).size();
        ASSERT_GT(c.SendLossNotice(offered_[0].devid, s.rate, 0), 0);
        ASSERT_TRUE(c.Until([&] { return Answers(c).size() > before; })) << "no answer to rate " << s.rate;
        const Bytes a = Answers(c).back();
        ASSERT_EQ(a.size(), 48u);
        EXPECT_STREQ(reinterpret_cast<const char*>(a.data()), offered_[0].devid);
        EXPECT_EQ(p2p_le32(a.data() + 32), 0u);
        EXPECT_EQ(p2p_le32(a.data() + 36), 0u) << "channel";
        EXPECT_EQ(p2p_le32(a.data() + 40), s.result) << "rate " << s.rate;
        EXPECT_EQ(p2p_le32(a.data() + 44), s.level) << "rate " << s.rate;
        if (s.repaired) {
            // Frames packetised from now on: every P-frame a corrected group
            // of its 3 pieces and the repair the loss asks for.
            const size_t mark = c.media.size();
            ASSERT_TRUE(c.Until([&] { return c.media.size() >= mark + 60; }));
            size_t checked = 0;
            for (size_t i = mark + 30; i < c.media.size(); ++i) {
                if (c.media[i].frame_class != 7) continue;
                // The last P-frame of a group is one nothing refers to: plain.
                const WireClient::Media& p = c.media[i];
                if (p.data_count() == 0 && p.rtp.size() > kSendRtpHeadLen && ((p.rtp[kSendRtpHeadLen] >> 5) & 3) == 0)
                    continue;
                EXPECT_EQ(c.media[i].data_count(), 3u);
                EXPECT_EQ(c.media[i].repair_count(), stream_send_loss_repair(3, s.rate));
                ++checked;
            }
            EXPECT_GT(checked, 10u);
        }
    }

    // At level L the camera leaves out the P-frames 5 - L to four after their
    // key frame, and only those (a reference P-frame right after a P-frame
    // nothing refers to is a key frame: the first P-frame after an I-frame
    // is one too). Frames queued before the last notice may still carry the
    // level they were queued with.
    std::vector<int> pcount(units_->size());
    bool pending = false;
    int count = 0;
    for (int lap = 0; lap < 2; ++lap) {
        for (size_t i = 0; i < units_->size(); ++i) {
            for (const Bytes& u : camsim_split_nal_units((*units_)[i])) {
                const uint8_t hdr = u[4];
                if ((hdr & 0x1F) == 5 || (hdr == 0x61 && pending)) {
                    count = 0;
                    pending = hdr == 0x61 ? false : pending;
                } else if ((hdr & 0x1F) == 1) {
                    ++count;
                }
                if (hdr == 0x01) pending = true;
            }
            pcount[i] = count;
        }
    }
    const size_t mark = c.media.size();
    const uint32_t from_ts = c.media.back().timestamp();
    ASSERT_TRUE(c.Until([&] { return c.media.back().timestamp() >= from_ts + 50 * 40; }));
    std::set<uint32_t> frames;  // frame numbers of the camera's clock (40 ms each)
    uint32_t last = 0;
    for (size_t i = mark; i < c.media.size(); ++i) {
        frames.insert(c.media[i].timestamp() / 40);
        last = std::max(last, c.media[i].timestamp() / 40);
    }
    const uint32_t from = *frames.begin() + kGroup;
    size_t checked = 0, left_out = 0;
    for (uint32_t n = from; n + 1 < last; ++n) {
        const int p = pcount[n % units_->size()];
        const bool dropped = p >= 5 - final_level;
        EXPECT_EQ(frames.count(n) == 0, dropped) << "frame " << n << " (" << p << " after its key frame)";
        ++checked;
        left_out += dropped;
    }
    EXPECT_GE(left_out, 10u);
    EXPECT_GE(checked, 20u);
}

TEST_P(CamSimLevels, ANoticeForAStreamTheClientDoesNotPlayIsNotAnswered) {
    WireClient c;
    ASSERT_TRUE(c.Connect(id_));
    ASSERT_GT(c.RequestStream(offered_[0], kPassword), 0);
    ASSERT_TRUE(c.Until([&] { return c.media.size() >= 5; }));
    // Channel 1 is offered but this client plays channel 0 only; a notice
    // for channel 0 afterwards is answered (the session still works).
    ASSERT_GT(c.SendLossNotice(offered_[1].devid, 50, 1), 0);
    ASSERT_GT(c.SendLossNotice(offered_[0].devid, 50, 0), 0);
    ASSERT_TRUE(c.Until([&] { return !Answers(c).empty(); }));
    ASSERT_EQ(Answers(c).size(), 1u);
    EXPECT_EQ(p2p_le32(Answers(c)[0].data() + 36), 0u);
    // A step up; with extra repair, to where the repair pays for itself (the
    // top for frames of three pieces).
    EXPECT_EQ(p2p_le32(Answers(c)[0].data() + 44), GetParam() ? 4u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Repair, CamSimLevels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Extra" : "UsualShares"; });

}  // namespace
