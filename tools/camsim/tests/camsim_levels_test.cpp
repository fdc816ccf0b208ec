// The camera's side of loss notices over a real peer session: a client's
// loss notification goes through the camera's message dispatcher to the
// stream it plays, the camera answers with the level it set, and its send
// path leaves out the P-frames of that level from then on.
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
#include "peerlink_fixture.h"
#include "wire_client.h"

namespace {

using Bytes = std::vector<uint8_t>;
using camsim_test::WireClient;
const char* kPassword = "admin123";
constexpr int kGop = 25, kGroup = 5;

class CamSimLevels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = camsim_test::temp_dir("camsim_levels");
        id_ = peerlink::testkit::unique_id("LEVELCAM");
        sim_ = camsim_test::start_empty_camera(cam_, id_, cam_dir_, kPassword);
        ASSERT_TRUE(sim_);
        // A camera's structure: I, P, P, P, P nothing refers to, key P, ...
        // (single-packet frames: the level filter looks at frames, not sizes).
        units_ = std::make_shared<std::vector<Bytes>>(camsim_synthetic_camera_h264(2 * kGop, kGop, kGroup, 600));
        const auto first = camsim_split_nal_units((*units_)[0]);
        ASSERT_EQ(first.size(), 3u);
        offered_ = camsim_live_descriptions(id_, 25, Bytes(first[0].begin() + 4, first[0].end()),
                                            Bytes(first[1].begin() + 4, first[1].end()));
        ASSERT_EQ(0, camsim_offer_live(cam_.handle(), &offered_));
        feeder_.Start(cam_.handle(), {{offered_[0].streamHandle, false}}, units_, 25);
    }
    void TearDown() override {
        feeder_.Stop();
        cam_.Stop();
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

TEST_F(CamSimLevels, LossNoticesSetThePeersLevelAndItsAnswerSaysSo) {
    WireClient c;
    ASSERT_TRUE(c.Connect(id_));
    ASSERT_GT(c.RequestStream(offered_[0], kPassword), 0);
    ASSERT_TRUE(c.Until([&] { return c.media.size() >= 10; })) << "no media from the camera";

    // Each notice of loss raises the level by one up to 4 (the main
    // stream's highest); at the top the answer's result asks the client to
    // lower the resolution; a notice that the loss has gone lowers it again.
    struct Step {
        uint32_t rate, level, result;
    };
    const Step steps[] = {{5, 1, 0}, {3, 2, 0}, {9, 3, 0}, {5, 4, 0}, {5, 4, 1}, {0, 3, 0}};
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
    }

    // At level 3 the camera leaves out the P-frames two to four after their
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
    ASSERT_TRUE(c.Until([&] { return c.media.size() >= mark + 40; }));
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
        const bool dropped = p >= 2;
        EXPECT_EQ(frames.count(n) == 0, dropped) << "frame " << n << " (" << p << " after its key frame)";
        ++checked;
        left_out += dropped;
    }
    EXPECT_GE(left_out, 10u);
    EXPECT_GE(checked, 20u);
}

TEST_F(CamSimLevels, ANoticeForAStreamTheClientDoesNotPlayIsNotAnswered) {
    WireClient c;
    ASSERT_TRUE(c.Connect(id_));
    ASSERT_GT(c.RequestStream(offered_[0], kPassword), 0);
    ASSERT_TRUE(c.Until([&] { return c.media.size() >= 5; }));
    // Channel 1 is offered but this client plays channel 0 only; a notice
    // for channel 0 afterwards is answered (the session still works).
    ASSERT_GT(c.SendLossNotice(offered_[1].devid, 5, 1), 0);
    ASSERT_GT(c.SendLossNotice(offered_[0].devid, 5, 0), 0);
    ASSERT_TRUE(c.Until([&] { return !Answers(c).empty(); }));
    ASSERT_EQ(Answers(c).size(), 1u);
    EXPECT_EQ(p2p_le32(Answers(c)[0].data() + 36), 0u);
    EXPECT_EQ(p2p_le32(Answers(c)[0].data() + 44), 1u);
}

}  // namespace
