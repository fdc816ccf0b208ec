// Live video and audio from camsim to an application client over real peer
// sessions (a private loopback directory): the frames that reach the
// client's callback are the camera's NAL units in order, and libavcodec
// decodes them without an error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "camsim.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_stream.h"
#include "camsim_h264_check.h"
#include "camsim_test_util.h"
#include "camsim_tunnix.h"
#include "p2p_log.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
const char* kPassword = "admin123";

std::string temp_dir(const char* tag) { return camsim_test::temp_dir(std::string("camsim_livefeed_") + tag); }
using camsim_test::eventually;

struct Received {
    std::mutex mu;
    std::vector<Bytes> video;
    size_t audio = 0;
};

int32_t STDCALL on_frame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t kind, const uint8_t* data,
                         uint32_t len, void* user) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lk(r->mu);
    if (kind == 1) r->video.emplace_back(data, data + len);
    if (kind == 2) ++r->audio;
    return 0;
}

using camsim_test::same_unit;

class CamSimLiveFeed : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        std::vector<Bytes> aus;
        ASSERT_TRUE(camsim_encode_camera_h264(320, 240, 25, 50, 25, 5, &aus, &err)) << err;
        units_ = std::make_shared<std::vector<Bytes>>(aus);
        for (const Bytes& au : aus)
            for (Bytes& u : camsim_split_nal_units(au)) sent_.push_back(std::move(u));
        const auto first = camsim_split_nal_units(aus[0]);
        ASSERT_GE(first.size(), 3u);
        const Bytes sps(first[0].begin() + 4, first[0].end()), pps(first[1].begin() + 4, first[1].end());

        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = temp_dir("cam");
        app_dir_ = temp_dir("app");
        id_ = peerlink::testkit::unique_id("FEEDCAM");
        sim_ = camsim_test::start_empty_camera(cam_, id_, cam_dir_, kPassword);
        ASSERT_TRUE(sim_);
        offered_ = camsim_live_descriptions(id_, 25, sps, pps);
        // The descriptions announce the rate the clip has.
        uint64_t bytes = 0;
        for (const Bytes& au : aus) bytes += au.size();
        offered_[0].vBitRate = offered_[1].vBitRate = uint32_t(bytes * 8 * 25 / aus.size());
        ASSERT_EQ(0, camsim_offer_live(cam_.handle(), &offered_));

        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "tester");
        ASSERT_EQ(0, P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_));
        ASSERT_TRUE(eventually([&] { return P2P_Client_SDK_Connect_Peer(app_, id_.c_str()) == 0; }));
    }
    void TearDown() override {
        feeder_.Stop();
        if (app_) P2P_Client_SDK_UnInit(app_);
        cam_.Stop();
        std::string cmd = "rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'";
        if (!cam_dir_.empty() && !app_dir_.empty()) (void)system(cmd.c_str());
    }

    // Opens channel ch and plays the clip into both channels until the
    // client has n pictures.
    void Play(uint32_t ch, size_t n) {
        uint32_t count = 0;
        P2pStreamDescr_S out[2];
        ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, out));
        P2pStreamDescr_S req = offered_[ch];
        std::memset(req.digest, 0, sizeof req.digest);
        ASSERT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &req, on_frame, &got_, nullptr, kPassword, 0));
        ASSERT_TRUE(eventually([&] {
            P2pStreamDescr_S r = offered_[ch];
            uint32_t st = 0;
            return P2P_Client_SDK_Get_StreamStatus(app_, &r, &st, 0) == 0 && st == 3;
        }));
        feeder_.Start(cam_.handle(), {{offered_[0].streamHandle, true, nullptr}, {offered_[1].streamHandle, true, nullptr}}, units_,
                      25);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lk(got_.mu);
            return got_.video.size() >= n + 2;
        })) << got_.video.size();
        feeder_.Stop();
    }

    peerlink::testkit::LocalDirectory dir_;
    CamSimTunnix cam_;
    std::unique_ptr<CamSim> sim_;
    std::vector<P2pStreamDescr_S> offered_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle app_ = nullptr;
    std::shared_ptr<std::vector<Bytes>> units_;
    std::vector<Bytes> sent_;  // the clip's NAL units in order
    CamSimLiveFeeder feeder_;
    Received got_;
};

TEST(CamSimLiveSplit, AccessUnitsBecomeNalUnits) {
    const Bytes au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6};
    const auto u = camsim_split_nal_units(au);
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[0], (Bytes{0, 0, 0, 1, 0x67, 1, 2}));
    EXPECT_EQ(u[1], (Bytes{0, 0, 0, 1, 0x68, 3}));
    EXPECT_EQ(u[2], (Bytes{0, 0, 0, 1, 0x65, 4, 5, 6}));
}

// The device's bandwidth check on the first I-frame, as its log tells it.
struct LinkCheck {
    bool found = false;
    long long bw = 0, thres = 0, interval_ms = 0;
    // The time the link took to carry the I-frame (the interval less the
    // session's smallest round trip) and the time the device took to hand it
    // over.
    long long carried_ms = -1, handed_ms = -1;
    bool judged_slow = false;
};

LinkCheck read_link_check(const std::string& log_path) {
    LinkCheck c;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        long long bw, thres, len, interval;
        const size_t at = line.find("calc bw[");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "calc bw[%lld]thres[%lld],frameLen[%lld]intval[%lld]", &bw, &thres, &len,
                        &interval) == 4) {
            c.found = true;
            c.bw = bw;
            c.thres = thres;
            c.interval_ms = interval;
        }
        long long rtt, carried, handed;
        const size_t lc = line.find("link check: round trip ");
        if (lc != std::string::npos &&
            std::sscanf(line.c_str() + lc, "link check: round trip %lld ms, the I-frame carried in %lld ms, handed over in %lld ms",
                        &rtt, &carried, &handed) == 3) {
            c.carried_ms = carried;
            c.handed_ms = handed;
        }
        if (line.find("bw is bad") != std::string::npos) c.judged_slow = true;
    }
    return c;
}

TEST_F(CamSimLiveFeed, MainStreamArrivesInOrderAndDecodes) {
    Play(0, 40);
    std::vector<Bytes> video;
    size_t audio = 0;
    {
        std::lock_guard<std::mutex> lk(got_.mu);
        video = got_.video;
        audio = got_.audio;
    }
    // The device times the first I-frame's acknowledgement: a link that
    // carried the I-frame at less than a quarter of the pacing threshold,
    // and took half as long again as the device took to hand it over, is
    // judged slow and its pacing cut to half (still well above the stream's
    // rate); no frame is left out for it. The judgement must follow the
    // figures the device logged (a busy machine may make either).
    const LinkCheck link = read_link_check(p2p_log_path());
    ASSERT_TRUE(link.found) << "no bandwidth check in " << p2p_log_path();
    ASSERT_GE(link.carried_ms, 0) << "no link check line in " << p2p_log_path();
    EXPECT_EQ(link.judged_slow, !(link.bw > link.thres / 4 || link.carried_ms <= link.handed_ms + link.handed_ms / 2))
        << "bw " << link.bw << " thres " << link.thres << " after " << link.interval_ms << " ms, carried in "
        << link.carried_ms << " ms, handed over in " << link.handed_ms << " ms";

    // The description's parameter sets come first, then the stream from an
    // I-frame on: every unit the next of the clip (round and round).
    ASSERT_GE(video.size(), 42u);
    // The I-frame's own parameter sets may come first (they travel with it).
    size_t first = 2;
    while (first < video.size() && ((video[first][4] & 0x1F) == 7 || (video[first][4] & 0x1F) == 8)) ++first;
    ASSERT_LT(first, video.size());
    size_t at = 0;
    while (at < sent_.size() && !same_unit(sent_[at], video[first])) ++at;
    ASSERT_LT(at, sent_.size()) << "the first frame is none of the clip's";
    EXPECT_EQ(sent_[at][4] & 0x1F, 5) << "the stream starts with an I-frame";
    at = (at + sent_.size() - (first - 2)) % sent_.size();
    for (size_t i = 2; i < video.size(); ++i, at = (at + 1) % sent_.size()) {
        // Parameter sets of the later key frames travel too (class 8).
        ASSERT_TRUE(same_unit(sent_[at], video[i]))
            << "unit " << i << ": got " << video[i].size() << " bytes of type " << (video[i][4] & 0x1F) << ", sent "
            << sent_[at].size() << " of type " << (sent_[at][4] & 0x1F);
    }
    size_t slices = 0;
    for (size_t i = 2; i < video.size(); ++i) slices += (video[i][4] & 0x1F) == 1 || (video[i][4] & 0x1F) == 5;
    int errors = -1, pictures = 0;
    ASSERT_TRUE(camsim_test::decode_units(video, &errors, &pictures));
    EXPECT_EQ(errors, 0);
    EXPECT_GE(size_t(pictures) + 1, slices) << "every slice that came is a picture";
    EXPECT_GE(pictures, 35);
    EXPECT_GT(audio, 0u);
}

}  // namespace
