// Clips as cameras in the field encode them (libx264 through libavcodec:
// AUD and SEI on every picture, 1, 4 or packet-sized slices, variable-rate
// 1080p with I-frames over 512 KB), played by camsim in another process
// over a real peer session whose connection layer loses packets on purpose.
// Every picture the viewer passes on is decoded, in the order it came, and
// compared with the clip's own decode of it: none may be broken. The rate
// of pictures and their lag are judged with bounds that hold on a busy
// machine of two cores.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim_clips.h"
#include "camsim_live.h"
#include "camsim_test_util.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"
#include "peerlink_testing.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
const char* kPassword = "admin123";
constexpr int kFps = 25;
constexpr uint32_t kFrameMs = 1000 / kFps;

int unit_type(const Bytes& u) { return u.size() > 4 ? u[4] & 0x1F : -1; }

std::vector<Bytes> clip_of(const char* name) {
    std::vector<Bytes> clip;
    std::string err;
    const CamClipSpec* spec = camsim_clip_spec(name);
    EXPECT_NE(spec, nullptr) << name;
    if (spec) {
        EXPECT_TRUE(camsim_cached_clip(*spec, CAMSIM_CLIP_CACHE, &clip, &err)) << name << ": " << err;
    }
    return clip;
}

// The fixture must be what cameras send, or the live tests prove nothing.
TEST(CamSimClipSet, EveryClipIsShapedAsItsCameraEncodesIt) {
    for (const CamClipSpec& spec : camsim_clip_set()) {
        SCOPED_TRACE(spec.name);
        const std::vector<Bytes> clip = clip_of(spec.name);
        ASSERT_EQ(int(clip.size()), spec.frames);
        size_t largest_i = 0, most_slices = 0, largest_slice = 0;
        uint64_t bytes = 0;
        for (size_t n = 0; n < clip.size(); ++n) {
            const auto units = camsim_split_nal_units(clip[n]);
            ASSERT_FALSE(units.empty());
            bytes += clip[n].size();
            size_t slices = 0, sei = 0;
            bool idr = false;
            for (const Bytes& u : units) {
                const int t = unit_type(u);
                if (t == 1 || t == 5) {
                    ++slices;
                    largest_slice = std::max(largest_slice, u.size() - 4);
                }
                if (t == 5) idr = true;
                if (t == 6) ++sei;
                if (t == 1) {
                    EXPECT_NE(u[4] & 0x60, 0) << "picture " << n << ": every picture is a reference";
                }
            }
            EXPECT_EQ(idr, n % size_t(spec.gop) == 0) << "picture " << n;
            if (idr) {
                EXPECT_EQ(unit_type(units[spec.aud ? 1 : 0]), 7) << "picture " << n << ": SPS before the IDR";
                largest_i = std::max(largest_i, clip[n].size());
            }
            if (spec.aud) {
                EXPECT_EQ(unit_type(units[0]), 9) << "picture " << n;
            }
            if (spec.sei) {
                EXPECT_GE(sei, 1u) << "picture " << n;
            }
            // Without them, x264's own SEI (its version) only in the first picture.
            if (!spec.sei && !spec.aud && n > 0) {
                EXPECT_EQ(slices, units.size() - (idr ? 2 : 0)) << "picture " << n;
            }
            if (spec.slices > 0) {
                EXPECT_EQ(slices, size_t(spec.slices)) << "picture " << n;
            }
            most_slices = std::max(most_slices, slices);
        }
        if (spec.slices == 0) {
            EXPECT_LE(largest_slice, size_t(spec.slice_bytes) + 64);
            EXPECT_GE(most_slices, 300u) << "an I-frame of hundreds of slices";
        }
        const double kbit_s = double(bytes) * 8 / (double(clip.size()) / spec.fps) / 1000;
        std::printf("[  clip    ] %s: %.0f kbit/s, largest I-frame %zu bytes, up to %zu slices\n", spec.name, kbit_s,
                    largest_i, most_slices);
        if (spec.width == 1920 && spec.vbr) {
            EXPECT_GT(largest_i, size_t(512 * 1024));
        }
        CamClipJudge judge;
        std::string err;
        EXPECT_TRUE(judge.Load(clip, &err)) << err;
    }
}

// The judge itself: a picture decoded from a lost reference, or short of a
// slice, is broken; whole pictures of the clip are whole.
TEST(CamSimClipSet, TheJudgeFindsBrokenPictures) {
    const std::vector<Bytes> clip = clip_of("720p-vbr-4slice");
    ASSERT_FALSE(clip.empty());
    CamClipJudge judge;
    std::string err;
    ASSERT_TRUE(judge.Load(clip, &err)) << err;
    auto units = [&](size_t n) { return camsim_split_nal_units(clip[n]); };
    for (size_t n = 0; n < 5; ++n) EXPECT_EQ(judge.Picture(units(n)), int(n));
    // Picture 6 without picture 5: decoded from the wrong reference.
    EXPECT_EQ(judge.Picture(units(6)), -1);
    judge.Reset();
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(judge.Picture(units(n)), int(n));
    // Picture 3 short of its last slice.
    auto short3 = units(3);
    short3.pop_back();
    EXPECT_EQ(judge.Picture(short3), -1);
    EXPECT_EQ(judge.broken(), 1u);
}

struct Got {
    std::mutex mu;
    struct Unit {
        uint32_t ts;
        std::chrono::steady_clock::time_point at;
        Bytes data;
    };
    std::vector<Unit> video;
};

int32_t STDCALL on_frame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                         const uint8_t* data, uint32_t len, void* user) {
    auto* g = static_cast<Got*>(user);
    if (kind != 1) return 0;
    std::lock_guard<std::mutex> lk(g->mu);
    g->video.push_back({head->timestamp, std::chrono::steady_clock::now(), Bytes(data, data + len)});
    return 0;
}

struct LiveCase {
    const char* name;
    const char* clip;
    double drop;  // each way
    uint64_t seed;
    double min_fps;  // over the watch, on a busy machine of two cores
};

class CamSimClipLive : public ::testing::TestWithParam<LiveCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = camsim_test::temp_dir("camsim_clip_cam");
        app_dir_ = camsim_test::temp_dir("camsim_clip_app");
        ASSERT_FALSE(cam_dir_.empty());
        ASSERT_FALSE(app_dir_.empty());
        id_ = peerlink::testkit::unique_id("CLIPCAM");
        clip_ = clip_of(GetParam().clip);
        ASSERT_FALSE(clip_.empty());
        std::string err;
        ASSERT_TRUE(judge_.Load(clip_, &err)) << err;
        const std::string clip_file = std::string(CAMSIM_CLIP_CACHE) + "/" + GetParam().clip + ".clip";

        const auto& p = GetParam();
        std::vector<std::string> env = {"VELKO_PEERLINK_INIT=" + dir_.init_string(),
                                        "PEERLINK_FAULTS=seed=" + std::to_string(p.seed) +
                                            ",drop=" + std::to_string(p.drop)};
        setenv("PEERLINK_FAULTS",
               ("seed=" + std::to_string(p.seed + 1000) + ",drop=" + std::to_string(p.drop)).c_str(), 1);
        // The camera answers a viewer's request for a key picture.
        std::vector<std::string> argv = {CAMSIM_BIN, "--id", id_, "--dir", cam_dir_, "--password", kPassword,
                                         "--records", "1", "--seconds", "1", "--fps", "5", "--synthetic",
                                         "--live-clip", clip_file, "--live-fps", std::to_string(kFps),
                                         "--live-channels", "1", "--key-requests"};
        ASSERT_TRUE(cam_.start(argv, env));

        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "viewer");
        ASSERT_EQ(P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_), 0);
        ASSERT_TRUE(camsim_test::eventually([&] { return P2P_Client_SDK_Connect_Peer(app_, id_.c_str()) == 0; }));
    }
    void TearDown() override {
        if (app_) P2P_Client_SDK_UnInit(app_);
        unsetenv("PEERLINK_FAULTS");
        peerlink::testkit::clear_default_plan();
        cam_.stop();
        // The logs of a failed run stay for a look.
        if (HasFailure()) {
            std::printf("[  logs    ] camera %s, viewer %s\n", cam_dir_.c_str(), app_dir_.c_str());
        } else if (!cam_dir_.empty() && !app_dir_.empty()) {
            (void)system(("rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'").c_str());
        }
    }

    peerlink::testkit::LocalDirectory dir_;
    peerlink::testkit::ChildProcess cam_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle app_ = nullptr;
    std::vector<Bytes> clip_;
    CamClipJudge judge_;
    Got got_;
};

// Watches the stream for this many frames of the camera's clock after its
// first picture (seconds, not minutes: the loss bench runs the long rows).
constexpr uint32_t kWatchFrames = 8 * kFps;

TEST_P(CamSimClipLive, EveryPictureShownIsWholeAndTheStreamKeepsItsRate) {
    uint32_t count = 0;
    P2pStreamDescr_S descr[2];
    std::memset(descr, 0, sizeof descr);
    ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, descr));
    ASSERT_GE(count, 1u);
    P2pStreamDescr_S req = descr[0];
    ASSERT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &req, on_frame, &got_, nullptr, kPassword, 0));
    const auto until = std::chrono::steady_clock::now() + 90s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(got_.mu);
            if (!got_.video.empty() && got_.video.back().ts >= got_.video.front().ts + kWatchFrames * kFrameMs) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stream stopped";
        std::this_thread::sleep_for(20ms);
    }
    P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &req);
    std::vector<Got::Unit> video;
    {
        std::lock_guard<std::mutex> lk(got_.mu);
        video = got_.video;
    }

    // The units of one picture share a time stamp; the parameter sets of
    // the stream's description go with the picture after them.
    struct Shown {
        uint32_t ts;
        std::chrono::steady_clock::time_point at;
        std::vector<Bytes> units;
    };
    std::vector<Shown> shown;
    std::vector<Bytes> ahead;
    for (size_t i = 0; i < video.size(); ++i) {
        const bool same = !shown.empty() && shown.back().ts == video[i].ts && ahead.empty();
        if (same) {
            shown.back().units.push_back(video[i].data);
            shown.back().at = video[i].at;
            continue;
        }
        ahead.push_back(video[i].data);
        const int t = unit_type(video[i].data);
        if (t >= 1 && t <= 5) {
            shown.push_back({video[i].ts, video[i].at, std::move(ahead)});
            ahead.clear();
        }
    }
    // The picture being passed on when the stream closed may be cut off by
    // the close: it is not judged.
    if (!shown.empty()) shown.pop_back();
    ASSERT_FALSE(shown.empty());
    // A picture's units may come after its first slice (its later slices).
    for (size_t i = 0; i + 1 < shown.size(); ++i) ASSERT_LT(shown[i].ts, shown[i + 1].ts) << "picture " << i;

    std::vector<std::string> broken;
    for (const Shown& s : shown) {
        const int at = judge_.Picture(s.units);
        if (at == -1) broken.push_back(std::to_string(s.ts / kFrameMs));
        if (at == -1 && broken.size() <= 3) {
            // What differs from the clip's access unit of the same frame.
            const auto want = camsim_split_nal_units(clip_[(s.ts / kFrameMs) % clip_.size()]);
            size_t same = 0;
            for (size_t i = 0; i < std::min(want.size(), s.units.size()); ++i)
                same += s.units[i].size() >= want[i].size() &&
                        std::equal(want[i].begin(), want[i].end(), s.units[i].begin());
            std::printf("[  broken  ] frame %u: %zu units of the clip's %zu, %zu alike in order\n", s.ts / kFrameMs,
                        s.units.size(), want.size(), same);
        }
    }
    // Lag: how much later than the earliest a picture came, against the
    // camera's clock.
    std::vector<double> lag;
    double least = 1e18;
    for (const Shown& s : shown) {
        const double d = std::chrono::duration<double, std::milli>(s.at - shown.front().at).count() -
                         double(s.ts - shown.front().ts);
        least = std::min(least, d);
        lag.push_back(d);
    }
    for (double& l : lag) l -= least;
    std::sort(lag.begin(), lag.end());
    const double span_s = double(shown.back().ts - shown.front().ts) / 1000 + 1.0 / kFps;
    const double fps = double(judge_.whole()) / span_s;
    uint32_t freeze = 0;
    for (size_t i = 1; i < shown.size(); ++i) freeze = std::max(freeze, shown[i].ts - shown[i - 1].ts);
    std::printf("[  live    ] %s: %zu pictures in %.1f s of the camera's clock: %.2f pictures/s, %llu broken, %llu "
                "undecoded, longest freeze %u ms, lag median %.0f ms, 95th %.0f ms\n",
                GetParam().clip, shown.size(), span_s, fps, (unsigned long long)judge_.broken(),
                (unsigned long long)judge_.lost(), freeze, lag[lag.size() / 2], lag[lag.size() * 95 / 100]);
    std::string names;
    for (size_t i = 0; i < broken.size() && i < 20; ++i) names += " " + broken[i];
    EXPECT_EQ(judge_.broken(), 0u) << "broken pictures (frames of the camera's clock):" << names;
    EXPECT_EQ(judge_.lost(), 0u) << "pictures the decoder could not show";
    EXPECT_GE(fps, GetParam().min_fps);
    // Live: 95 % of the pictures within 2.5 s of the earliest (the bounds
    // hold on a busy machine; the loss bench measures the figures).
    EXPECT_LT(lag[lag.size() * 95 / 100], 2500.0) << "pictures came late";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, CamSimClipLive,
    ::testing::Values(LiveCase{"SeiEveryPictureClean", "720p-cbr-sei", 0.0, 1, 20.0},
                      LiveCase{"SeiEveryPictureFivePercent", "720p-cbr-sei", 0.05, 3, 14.0},
                      LiveCase{"FourSlicesVbrFivePercent", "720p-vbr-4slice", 0.05, 3, 14.0},
                      LiveCase{"OneSlice1080pTenPercent", "1080p-cbr-1slice", 0.10, 5, 8.0}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// 1080p pictures cut into packet-sized slices (I-frames of 620 KB in 455
// slices): the preview hands the first I-frame over in about a second, the
// pictures queued behind it are then too old to send, and the camera is
// asked for a key picture at once (a freeze of about one second at the
// start); the stream plays whole after it.
INSTANTIATE_TEST_SUITE_P(
    MtuSlices, CamSimClipLive,
    ::testing::Values(LiveCase{"MtuSlices1080pClean", "1080p-vbr-mtu", 0.0, 1, 20.0},
                      LiveCase{"MtuSlices1080pFivePercent", "1080p-vbr-mtu", 0.05, 3, 15.0}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

}  // namespace
