// Live streaming end to end: camsim in another process streams a libx264
// clip with a camera's frame structure (key P-frames) into its main stream;
// an application client here opens the stream over a real peer session. The
// connection layer loses packets on purpose (its seeded test decorator, in
// the camera and here): with no loss every NAL unit arrives byte-identical
// and in order; with loss, frames are repaired or filtered so that no frame
// reaches the callback without the frame it refers to, and libavcodec
// decodes what arrives without an error. Also from a camera that protects
// its frames with the usual repair shares only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim_h264_check.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "p2p_client_sdk.h"
#include "camsim_test_util.h"
#include "peerlink_fixture.h"
#include "peerlink_testing.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
const char* kPassword = "admin123";
constexpr int kFps = 25;
constexpr uint32_t kFrameMs = 1000 / kFps;
constexpr int kClipFrames = 50;
constexpr int kGop = 10;
// Frames of the camera's clock to watch: long enough for the receiver's
// loss check to report (every 5 s and more) and the camera to answer.
constexpr uint32_t kWatchFrames = 220;

struct Unit {
    uint32_t ts;  // stream timestamp, ms
    Bytes data;
};

struct Received {
    std::mutex mu;
    std::vector<Unit> video;
    size_t audio = 0;
};

int32_t STDCALL on_frame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                         const uint8_t* data, uint32_t len, void* user) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lk(r->mu);
    if (kind == 1) r->video.push_back({head->timestamp, Bytes(data, data + len)});
    if (kind == 2) ++r->audio;
    return 0;
}

using camsim_test::nal_type;
using camsim_test::same_unit;

struct LossCase {
    const char* name;
    double drop;  // share of the packets that the connection layer loses, each way
    uint64_t seed;
    bool usual_repair;  // the camera sends the usual repair shares only
    // The clip as an IP camera's encoder makes it (no key P-frames, SPS and
    // PPS with every IDR, a constant rate) instead of camsim's own.
    bool ipcam = false;
    // The camera hands in each access unit as one frame.
    bool whole_units = false;
};

class CamSimLiveLoss : public ::testing::TestWithParam<LossCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = camsim_test::temp_dir("camsim_liveloss_cam");
        app_dir_ = camsim_test::temp_dir("camsim_liveloss_app");
        ASSERT_FALSE(cam_dir_.empty());
        ASSERT_FALSE(app_dir_.empty());
        id_ = peerlink::testkit::unique_id("LIVECAM");

        // The clip the camera plays, made here so that the test knows every
        // NAL unit it sends: 320x240, an I-frame every 10 frames, a key
        // P-frame every 5; or an IP camera's 640x360 at 1 Mbit/s, an
        // I-frame every second, whose I-frames take many packets.
        std::string err;
        if (GetParam().ipcam) {
            ASSERT_TRUE(camsim_encode_ipcam_h264(640, 360, kFps, kClipFrames, kFps, 1000000, &clip_, &err)) << err;
        } else {
            ASSERT_TRUE(camsim_encode_camera_h264(320, 240, kFps, kClipFrames, kGop, 5, &clip_, &err, 300000)) << err;
        }
        for (const Bytes& au : clip_) units_.push_back(camsim_split_nal_units(au));
        refs_ = camsim_clip_references(clip_);
        const std::string clip_file = cam_dir_ + "/live.clip";
        ASSERT_TRUE(camsim_write_clip(clip_file, clip_, &err)) << err;

        std::vector<std::string> env = {"VELKO_PEERLINK_INIT=" + dir_.init_string()};
        const std::string faults = "seed=" + std::to_string(GetParam().seed) + ",drop=" + std::to_string(GetParam().drop);
        env.push_back("PEERLINK_FAULTS=" + faults);
        setenv("PEERLINK_FAULTS", ("seed=" + std::to_string(GetParam().seed + 1000) + ",drop=" +
                                   std::to_string(GetParam().drop)).c_str(), 1);
        // The camera announces the rate its clip has.
        std::vector<std::string> argv = {CAMSIM_BIN, "--id", id_, "--dir", cam_dir_, "--password", kPassword,
                                         "--records", "1", "--seconds", "1", "--fps", "5", "--synthetic",
                                         "--live-clip", clip_file, "--live-fps", std::to_string(kFps),
                                         "--live-channels", "1"};
        if (GetParam().usual_repair) argv.push_back("--usual-repair");
        if (GetParam().whole_units) {
            argv.push_back("--live-input");
            argv.push_back("au");
        }
        ASSERT_TRUE(cam_.start(argv, env));

        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "tester");
        ASSERT_EQ(P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_), 0);
        auto until = std::chrono::steady_clock::now() + 60s;
        int r = -1;
        while ((r = P2P_Client_SDK_Connect_Peer(app_, id_.c_str())) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(r, 0);
    }

    void TearDown() override {
        if (app_) P2P_Client_SDK_UnInit(app_);
        unsetenv("PEERLINK_FAULTS");
        peerlink::testkit::clear_default_plan();
        cam_.stop();
        std::string cmd = "rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'";
        if (!cam_dir_.empty() && !app_dir_.empty()) (void)system(cmd.c_str());
    }

    // Opens the main stream and watches it until the camera's clock has gone
    // kWatchFrames frames past the first picture; the units received.
    std::vector<Unit> Watch() {
        uint32_t count = 0;
        P2pStreamDescr_S descr[2];
        std::memset(descr, 0, sizeof descr);
        EXPECT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, descr));
        EXPECT_EQ(2u, count);
        P2pStreamDescr_S req = descr[0];
        EXPECT_EQ(3u, +req.trackid) << "the main stream is H.264 track 3";
        EXPECT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &req, on_frame, &got_, nullptr, kPassword, 0));
        // The camera's clock runs on while nothing arrives; the watch ends
        // after kWatchFrames frames of it or, as a hang guard, 90 s.
        const auto until = std::chrono::steady_clock::now() + 90s;
        uint32_t first = 0;
        bool started = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(got_.mu);
                if (!got_.video.empty()) {
                    if (!started) first = got_.video.front().ts;
                    started = true;
                    if (got_.video.back().ts >= first + kWatchFrames * kFrameMs) break;
                }
            }
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(20ms);
        }
        P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &req);
        std::lock_guard<std::mutex> lk(got_.mu);
        EXPECT_TRUE(started) << "no picture within 90 s";
        return got_.video;
    }

    peerlink::testkit::LocalDirectory dir_;
    peerlink::testkit::ChildProcess cam_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle app_ = nullptr;
    std::vector<Bytes> clip_;
    std::vector<std::vector<Bytes>> units_;  // the clip's NAL units, per access unit
    std::vector<int> refs_;                   // the frame each access unit refers to
    Received got_;
};

TEST_P(CamSimLiveLoss, NoPFrameWithoutItsReferenceAndEverythingDecodes) {
    const std::vector<Unit> video = Watch();
    ASSERT_GE(video.size(), 3u);

    // Every unit is one of the clip's, of the access unit its timestamp
    // names (frame n of the camera's clock plays access unit n mod 50), and
    // the units come in sending order.
    struct Seen {
        uint32_t frame;
        size_t index;  // in its access unit
    };
    // The description's parameter sets come first; the I-frame's own units
    // ahead of its slice (parameter sets, SEI, delimiter) may come next: they
    // travel with it.
    size_t first = 2;
    while (first < video.size() && (nal_type(video[first].data) < 1 || nal_type(video[first].data) > 5)) {
        const int t = nal_type(video[first].data);
        ASSERT_TRUE(t == 6 || t == 7 || t == 8 || t == 9) << "unit " << first << " of type " << t << " before the first slice";
        ++first;
    }
    ASSERT_LT(first, video.size()) << "no picture";
    std::vector<Seen> seen;
    for (size_t i = 0; i < video.size(); ++i) {
        const Unit& u = video[i];
        ASSERT_EQ(u.ts % kFrameMs, 0u) << "unit " << i;
        const uint32_t n = u.ts / kFrameMs;
        const auto& au = units_[n % kClipFrames];
        size_t at = 0;
        while (at < au.size() && !same_unit(au[at], u.data)) ++at;
        ASSERT_LT(at, au.size()) << "unit " << i << " (" << u.data.size() << " bytes, type " << nal_type(u.data)
                                 << ") is none of frame " << n << "'s";
        if (!seen.empty() && i > first) {
            // The parameter sets come before the first slice.
            const Seen& prev = seen.back();
            ASSERT_TRUE(n > prev.frame || (n == prev.frame && at > prev.index)) << "unit " << i << " out of order";
        }
        seen.push_back({n, at});
    }
    EXPECT_EQ(nal_type(video[0].data), 7);
    EXPECT_EQ(nal_type(video[1].data), 8);
    EXPECT_EQ(nal_type(video[first].data), 5) << "the stream starts with an I-frame";

    // A P-slice only when the frame it refers to came too (the frame before
    // it, or for a key P-frame the I-frame before it).
    std::vector<int64_t> slices;
    uint32_t skipped = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const int type = nal_type(video[i].data);
        if (type != 1 && type != 5) continue;
        const int64_t n = seen[i].frame;
        const int r = refs_[size_t(n % kClipFrames)];
        if (type == 1) {
            ASSERT_GE(r, 0);
            const int64_t back = (n % kClipFrames - r + kClipFrames) % kClipFrames;
            const int64_t want = n - (back ? back : kClipFrames);
            EXPECT_TRUE(std::find(slices.begin(), slices.end(), want) != slices.end())
                << "P-frame " << n << " passed without frame " << want;
        }
        if (!slices.empty() && n > slices.back() + 1) skipped += uint32_t(n - slices.back() - 1);
        slices.push_back(n);
    }
    const uint32_t span = seen.back().frame - seen[first].frame + 1;

    std::vector<Bytes> units;
    for (const Unit& u : video) units.push_back(u.data);
    int errors = -1, pictures = 0;
    ASSERT_TRUE(camsim_test::decode_units(units, &errors, &pictures));
    EXPECT_EQ(errors, 0);
    std::printf("[  watch   ] %u frames of the camera: %u skipped, %d pictures decoded\n", span, skipped, pictures);
    if (GetParam().drop == 0) {
        // Nothing lost: every frame of the span, and every unit of the
        // frames between the first and the last (whose units may still have
        // been on their way).
        EXPECT_EQ(skipped, 0u);
        size_t expected = 0, arrived = 0;
        for (uint32_t n = seen[first].frame + 1; n < seen.back().frame; ++n) expected += units_[n % kClipFrames].size();
        for (const Seen& x : seen) arrived += x.frame > seen[first].frame && x.frame < seen.back().frame ? 1 : 0;
        EXPECT_EQ(arrived, expected) << "units missing";
        EXPECT_GE(pictures, int(span) - 1);
        std::lock_guard<std::mutex> lk(got_.mu);
        EXPECT_GT(got_.audio, 0u);
    } else {
        // The decorator was on: the receiver counted packets lost before
        // repair (its loss check's log line), whether or not the repair
        // carried every frame through.
        std::ifstream log(app_dir_ + "/p2plog.log");
        std::string line;
        bool lost = false;
        while (std::getline(log, line)) {
            const size_t at = line.find("check plr0302:");
            const size_t l = at == std::string::npos ? at : line.find(",lost:", at);
            if (l != std::string::npos && std::atoi(line.c_str() + l + 6) > 0) lost = true;
        }
        EXPECT_TRUE(skipped > 0 || lost) << "nothing was lost: was the decorator on?";
        EXPECT_GE(pictures, int(span) / (GetParam().drop < 0.1 ? 4 : 10)) << "too few pictures over " << span
                                                                            << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Loss, CamSimLiveLoss,
                         ::testing::Values(LossCase{"None", 0.0, 1, false}, LossCase{"FivePercent", 0.05, 7, false},
                                           LossCase{"TwentyPercent", 0.20, 11, false},
                                           LossCase{"FivePercentUsualShares", 0.05, 7, true},
                                           LossCase{"IpCamNone", 0.0, 1, false, true},
                                           LossCase{"IpCamWholeUnits", 0.0, 3, false, true, true},
                                           LossCase{"IpCamFivePercent", 0.05, 7, false, true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
