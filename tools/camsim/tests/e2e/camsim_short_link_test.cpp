// Live streaming over a link short of bandwidth, end to end: camsim in
// another process streams a libx264 clip with a camera's frame structure;
// an application client here watches it over a real peer session whose
// camera-to-viewer direction passes the connection layer's bottleneck (a
// rate and a queue in front of it, as a router before a slow link). Each
// picture the viewer gets is decoded and compared with the clip's own
// decode; its lag is its arrival here less the moment the camera took it
// (the camera's clock is the machine's monotonic clock, shared by both
// processes). Live must stay live: the lag is held to about a second plus
// one key picture's time on the link, whatever the link carries, and a
// backlog is skipped, not played fast.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim_h264_check.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_test_util.h"
#include "p2p_client_sdk.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "peerlink_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
const char* kPassword = "admin123";
const char* kViewer = "shortlink";
constexpr int kFps = 25;
constexpr uint64_t kFrameUs = 1000000 / kFps;
constexpr int kClipFrames = 50;
constexpr int kGop = 25;

uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A picture's content, for comparing a decode with the reference's.
uint64_t PictureHash(const AVFrame* f) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const uint8_t* p, int n) {
        for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (f->width + 1) / 2 : f->width;
        const int hgt = plane ? (f->height + 1) / 2 : f->height;
        for (int y = 0; y < hgt; ++y) mix(f->data[plane] + size_t(y) * size_t(f->linesize[plane]), w);
    }
    return h;
}

// Decodes access units in order, each tagged with a number; calls out with
// each picture's number and content hash, and whether the decoder marked it
// damaged. False when no decoder could be opened.
bool DecodeTagged(const std::vector<std::pair<int64_t, Bytes>>& units,
                  const std::function<void(int64_t, uint64_t, bool)>& out) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_open2(ctx, codec, nullptr) != 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) out(frame->pts, PictureHash(frame), frame->decode_error_flags != 0);
    };
    for (const auto& u : units) {
        av_new_packet(pkt, int(u.second.size()));
        std::memcpy(pkt->data, u.second.data(), u.second.size());
        pkt->pts = u.first;
        pkt->dts = u.first;
        if (avcodec_send_packet(ctx, pkt) < 0) out(u.first, 0, true);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return true;
}

// camsim with its standard output in a file (it tells when its first frame
// went in there); stopped by its pid.
class Camera {
public:
    ~Camera() { Stop(); }
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
        out_ = out;
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const bool ok = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (ok) pid_ = pid;
        return ok;
    }
    // The camera's "camsim key ID source=0 picture=N clip=I" lines: from
    // picture N on it plays clip picture I, I + 1, ...
    std::map<int64_t, int64_t> KeyJumps(const std::string& id) const {
        std::ifstream f(out_);
        std::string line;
        std::map<int64_t, int64_t> jumps;
        const std::string mark = "camsim key " + id + " source=0 picture=";
        while (std::getline(f, line)) {
            if (line.compare(0, mark.size(), mark) != 0) continue;
            char* end = nullptr;
            const long long n = std::strtoll(line.c_str() + mark.size(), &end, 10);
            const char* clip = std::strstr(end, "clip=");
            if (clip) jumps[n] = std::strtoll(clip + 5, nullptr, 10);
        }
        return jumps;
    }
    // The "camsim live ID start_us=N" line's N; 0 until it is there.
    uint64_t StartUs(const std::string& id) const {
        std::ifstream f(out_);
        std::string line;
        const std::string mark = "camsim live " + id + " start_us=";
        while (std::getline(f, line))
            if (line.compare(0, mark.size(), mark) == 0) return std::strtoull(line.c_str() + mark.size(), nullptr, 10);
        return 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string out_;
};

struct Unit {
    uint32_t ts;  // ms of the camera's stream clock
    uint64_t at;  // arrival, us of the monotonic clock
    Bytes data;
};

struct Received {
    std::mutex mu;
    std::vector<Unit> video;
};

int32_t STDCALL OnFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                        const uint8_t* data, uint32_t len, void* user) {
    if (kind != 1) return 0;
    const uint64_t now = NowUs();
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lk(r->mu);
    r->video.push_back({head->timestamp, now, Bytes(data, data + len)});
    return 0;
}

// One picture the viewer showed.
struct Shown {
    int64_t frame;   // of the camera's clock
    uint64_t at;     // its arrival (its last slice), us
    double lag_ms;   // at less the moment the camera took it
    bool broken;     // its decode is not the clip's picture
    int64_t clip;    // the clip's picture the camera played
};

struct LinkCase {
    const char* name;
    bool ipcam;         // an IP camera's stream: no key P-frames, an IDR every 4 s
    double share;       // the link's rate over the stream's
    uint32_t queue_ms;  // the depth of the queue in front of it
    // The link falls to low_share of the stream's rate from fall_s to
    // rise_s after the session began (0: it never does).
    double low_share = 0;
    int fall_s = 0, rise_s = 0;
    int watch_s = 12;   // from the first picture
    // The camera ignores key-picture requests (as many IP cameras do): after
    // a skip it plays on from its encoder's next IDR.
    bool ignores_key_requests = false;
    // The clip's first I-frame padded (filler data) to kBigKeyBytes, as a
    // 4K camera's I-frames come, handed in as one access unit.
    bool big_keys = false;
};

struct Clip {
    std::vector<Bytes> units;        // access units
    std::vector<uint64_t> reference; // each picture's decode
    uint64_t key_bytes = 0;          // the largest access unit
    double kbps = 0;
};

// The clip's own decode, from its start: every picture a send path lets
// through decodes to the same picture.
void MakeReference(Clip* c) {
    uint64_t bytes = 0;
    std::vector<std::pair<int64_t, Bytes>> units;
    for (size_t i = 0; i < c->units.size(); ++i) {
        bytes += c->units[i].size();
        c->key_bytes = std::max<uint64_t>(c->key_bytes, c->units[i].size());
        units.push_back({int64_t(i), c->units[i]});
    }
    c->kbps = double(bytes) * 8 / (double(c->units.size()) / kFps) / 1000;
    c->reference.assign(c->units.size(), 0);
    bool damaged = false;
    ASSERT_TRUE(DecodeTagged(units, [&](int64_t n, uint64_t hash, bool bad) {
        if (n >= 0 && size_t(n) < c->units.size()) c->reference[size_t(n)] = hash;
        damaged = damaged || bad;
    }));
    ASSERT_FALSE(damaged);
    for (uint64_t h : c->reference) ASSERT_NE(h, 0u) << "a picture of the clip did not decode";
}

class CamSimShortLink : public ::testing::TestWithParam<LinkCase> {
protected:
    static void SetUpTestSuite() {
        // 640x360, an I-frame each second and a key P-frame every 5th frame:
        // two seconds, played round and round.
        std::string err;
        ASSERT_TRUE(camsim_encode_camera_h264(640, 360, kFps, kClipFrames, kGop, 5, &camera_.units, &err, 1200000, true))
            << err;
        MakeReference(&camera_);
        // As an IP camera encodes it: an IDR every 4 s, two GOPs.
        ASSERT_TRUE(camsim_encode_ipcam_h264(640, 360, kFps, 8 * kFps, 4 * kFps, 1200000, &ipcam_.units, &err)) << err;
        MakeReference(&ipcam_);
        // The camera's clip with its first I-frame grown by filler data (a
        // decoder skips it: the picture is the same).
        big_.units = camera_.units;
        Bytes& first = big_.units[0];
        const size_t grow = kBigKeyBytes > first.size() + 6 ? kBigKeyBytes - first.size() - 6 : 0;
        first.insert(first.end(), {0, 0, 0, 1, 0x0C});
        first.insert(first.end(), grow, 0xFF);
        first.push_back(0x80);
        MakeReference(&big_);
        clip_ok_ = !::testing::Test::HasFailure();
    }

    void SetUp() override {
        ASSERT_TRUE(clip_ok_);
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", (dir_.init_string() + ";name=" + kViewer).c_str(), 1);
        cam_dir_ = camsim_test::temp_dir("camsim_shortlink_cam");
        app_dir_ = camsim_test::temp_dir("camsim_shortlink_app");
        ASSERT_FALSE(cam_dir_.empty());
        ASSERT_FALSE(app_dir_.empty());
        id_ = peerlink::testkit::unique_id("SHORTCAM");
        const LinkCase& c = GetParam();
        clip_ = c.big_keys ? &big_ : c.ipcam ? &ipcam_ : &camera_;
        stream_kbps_ = clip_->kbps;
        std::string err;
        const std::string clip_file = cam_dir_ + "/live.clip";
        ASSERT_TRUE(camsim_write_clip(clip_file, clip_->units, &err)) << err;

        const auto kbps = [&](double share) { return std::to_string(uint32_t(stream_kbps_ * share)); };
        link_kbps_ = stream_kbps_ * c.share;
        std::string plan = "rate=" + kbps(c.share) + ",queue=" + std::to_string(c.queue_ms);
        if (c.fall_s > 0) {
            plan += ",step=" + std::to_string(c.fall_s * 1000) + "/" + kbps(c.low_share);
            plan += ",step=" + std::to_string(c.rise_s * 1000) + "/" + kbps(c.share);
            link_kbps_ = stream_kbps_ * c.low_share;
        }
        std::vector<std::string> argv = {CAMSIM_BIN, "--id", id_, "--dir", cam_dir_, "--password", kPassword,
                                         "--records", "1", "--seconds", "1", "--fps", "5", "--synthetic",
                                         "--live-clip", clip_file, "--live-fps", std::to_string(kFps),
                                         "--live-channels", "1", "--viewer-faults", std::string(kViewer) + ":" + plan};
        // It answers a viewer's key-picture request with an IDR.
        if (!c.ignores_key_requests) argv.push_back("--key-requests");
        ASSERT_TRUE(cam_.Start(argv, {}, cam_dir_ + "/stdout.txt"));

        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "tester");
        ASSERT_EQ(P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_), 0);
        const auto until = std::chrono::steady_clock::now() + 60s;
        int r = -1;
        while (std::chrono::steady_clock::now() < until) {
            start_us_ = cam_.StartUs(id_);
            if (start_us_ && (r = P2P_Client_SDK_Connect_Peer(app_, id_.c_str())) == 0) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(r, 0);
        session_us_ = NowUs();
    }

    void TearDown() override {
        if (app_) P2P_Client_SDK_UnInit(app_);
        cam_.Stop();
        // SHORTLINK_KEEP_LOG=<prefix>: both ends' folders (their logs) are
        // kept as <prefix>.<case>.<pid>/{cam,app}.
        if (const char* keep = getenv("SHORTLINK_KEEP_LOG")) {
            const std::string to = std::string(keep) + "." + GetParam().name + "." + std::to_string(getpid());
            std::string cp = "mkdir -p '" + to + "' && cp -r '" + cam_dir_ + "' '" + to + "/cam' && cp -r '" + app_dir_ +
                             "' '" + to + "/app'";
            (void)system(cp.c_str());
        }
        std::string cmd = "rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'";
        if (!cam_dir_.empty() && !app_dir_.empty()) (void)system(cmd.c_str());
    }

    // Opens the main stream and watches it for watch_s after its first
    // picture; every picture shown, decoded and judged.
    std::vector<Shown> Watch(int watch_s) {
        uint32_t count = 0;
        P2pStreamDescr_S descr[2];
        std::memset(descr, 0, sizeof descr);
        EXPECT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, descr));
        P2pStreamDescr_S req = descr[0];
        EXPECT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &req, OnFrame, &got_, nullptr, kPassword, 0));
        const auto guard = std::chrono::steady_clock::now() + 90s;  // a hang guard only
        uint64_t first = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(got_.mu);
                if (!first && !got_.video.empty()) first = got_.video.front().at;
            }
            if (first && NowUs() >= first + uint64_t(watch_s) * 1000000) break;
            if (std::chrono::steady_clock::now() > guard) break;
            std::this_thread::sleep_for(20ms);
        }
        P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &req);
        EXPECT_NE(first, 0u) << "no picture within 90 s";

        // Access units by time stamp; each picture arrived with its last slice.
        std::vector<std::pair<int64_t, Bytes>> units;
        std::map<int64_t, uint64_t> arrival;
        {
            std::lock_guard<std::mutex> lk(got_.mu);
            for (const Unit& u : got_.video) {
                const int64_t n = int64_t(u.ts) * 1000 / int64_t(kFrameUs);
                if (units.empty() || units.back().first != n) units.push_back({n, {}});
                units.back().second.insert(units.back().second.end(), u.data.begin(), u.data.end());
                const int type = camsim_test::nal_type(u.data);
                if (type == 1 || type == 5) arrival[n] = u.at;
            }
        }
        // The clip picture the camera played as picture n.
        const std::map<int64_t, int64_t> jumps = cam_.KeyJumps(id_);
        const int64_t size = int64_t(clip_->units.size());
        auto clip_picture = [&](int64_t n) {
            auto j = jumps.upper_bound(n);
            if (j == jumps.begin()) return n % size;
            --j;
            return (j->second + n - j->first) % size;
        };
        std::vector<Shown> shown;
        EXPECT_TRUE(DecodeTagged(units, [&](int64_t n, uint64_t hash, bool bad) {
            auto it = arrival.find(n);
            if (it == arrival.end()) return;
            const uint64_t taken = start_us_ + uint64_t(n) * kFrameUs;
            const double lag = (double(it->second) - double(taken)) / 1000;
            shown.push_back({n, it->second, lag, bad || hash != clip_->reference[size_t(clip_picture(n))], clip_picture(n)});
        }));
        return shown;
    }

    static constexpr size_t kBigKeyBytes = 2800000;
    static inline Clip camera_, ipcam_, big_;
    static inline bool clip_ok_ = false;
    const Clip* clip_ = nullptr;
    double stream_kbps_ = 0;

    peerlink::testkit::LocalDirectory dir_;
    Camera cam_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle app_ = nullptr;
    uint64_t start_us_ = 0, session_us_ = 0;
    double link_kbps_ = 0;  // the least the link carries
    Received got_;
};

TEST_P(CamSimShortLink, TheViewerStaysLiveAndEveryPictureIsTheCameras) {
    const LinkCase& c = GetParam();
    const std::vector<Shown> shown = Watch(c.watch_s);
    ASSERT_GE(shown.size(), 10u);

    // The goal: the lag at most a second plus one key picture's time on the
    // link (p95), and never more than two seconds beyond that; after the
    // first pictures (the estimate has had the link's first seconds). The key
    // picture as it travels: its coded packets, each with its heads, and the
    // repair every key picture carries.
    const uint64_t key_m = (clip_->key_bytes + kSendFecL - 1) / kSendFecL;
    const uint64_t key_wire = (key_m + stream_loss_usual_repair(uint32_t(key_m), STREAM_CLASS_IFRAME)) *
                              (P2P_MSG_HEAD_LEN + kSendMediaHeadLen + kSendRtpHeadLen + kSendFecL);
    const double key_ms = double(key_wire) * 8 / link_kbps_;
    const double p95_goal = 1000 + key_ms;
    const double max_goal = p95_goal + 2000;
    const uint64_t from = shown.front().at + 3000000;
    std::vector<double> lags;
    size_t broken = 0;
    uint64_t freeze = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        broken += shown[i].broken ? 1 : 0;
        if (shown[i].at < from) continue;
        lags.push_back(shown[i].lag_ms);
        if (i > 0) freeze = std::max(freeze, shown[i].at - shown[i - 1].at);
    }
    ASSERT_GE(lags.size(), 5u);
    std::sort(lags.begin(), lags.end());
    const double p95 = lags[std::min(lags.size() - 1, size_t(0.95 * double(lags.size())))];
    const double seconds = double(shown.back().at - from) / 1e6;
    // The most pictures shown in any three seconds: no backlog played fast
    // (a receiver passes pictures on in small bunches, more so on a busy
    // machine, so one second may hold a few more than the camera takes).
    size_t fastest = 0;
    for (size_t i = 0, j = 0; i < shown.size(); ++i) {
        while (shown[i].at - shown[j].at >= 3000000) ++j;
        fastest = std::max(fastest, i - j + 1);
    }
    std::printf("[  link    ] stream %.0f kbit/s over %.0f, queue %u ms: %.1f pictures/s, lag p95 %.0f ms, max %.0f ms "
                "(goal %.0f / %.0f), longest freeze %.0f ms, at most %zu pictures in 3 s, %zu broken\n",
                stream_kbps_, stream_kbps_ * c.share, c.queue_ms, double(lags.size()) / seconds, p95, lags.back(),
                p95_goal, max_goal, double(freeze) / 1000, fastest, broken);

    std::string by_second;
    for (uint64_t t = shown.front().at; t < shown.back().at; t += 1000000) {
        size_t n = 0;
        double worst = 0;
        for (const Shown& s : shown)
            if (s.at >= t && s.at < t + 1000000) {
                ++n;
                worst = std::max(worst, s.lag_ms);
            }
        by_second += " " + std::to_string(n) + "/" + std::to_string(int(worst));
    }
    std::printf("[  link    ] by second (pictures/largest lag ms):%s\n", by_second.c_str());

    EXPECT_EQ(broken, 0u) << "pictures that are not the camera's";
    if (c.big_keys) {
        // The large I-frames came whole and were shown (their picture is the
        // clip's first).
        size_t big = 0;
        for (const Shown& s : shown) big += !s.broken && s.clip == 0 ? 1 : 0;
        std::printf("[  link    ] I-frames of %zu bytes shown: %zu\n", clip_->key_bytes, big);
        EXPECT_GE(big, size_t(c.watch_s / 2 - 1));
    }
    EXPECT_LE(p95, p95_goal);
    EXPECT_LE(lags.back(), max_goal);
    EXPECT_LE(fastest, size_t(3 * kFps + kFps / 3)) << "a backlog played faster than the camera takes pictures";
    // Pictures keep coming: a freeze no longer than the lag may grow.
    EXPECT_LE(double(freeze) / 1000, max_goal);

    if (c.fall_s > 0) {
        // Back to the full rate within 10 s of the link's return: from then
        // on every second of the camera's holds nearly all its pictures on
        // the screen. Seconds of the camera's clock, not of arrival: a viewer
        // thread that a busy machine wakes late passes a second's pictures on
        // in a bunch, late (the lag goals above judge that), but leaves none
        // out; only pictures the link or the sender left out count here.
        const uint64_t rise = session_us_ + uint64_t(c.rise_s) * 1000000;
        auto taken = [&](const Shown& s) { return start_us_ + uint64_t(s.frame) * kFrameUs; };
        const uint64_t last_taken = taken(shown.back());
        ASSERT_GT(last_taken, rise + 10000000) << "the watch ended before the link had 10 s back";
        uint64_t full_from = 0;  // the start of the run of full seconds that lasts to the end
        for (uint64_t t = rise; t + 1000000 <= last_taken; t += 250000) {
            size_t n = 0;
            for (const Shown& s : shown) n += taken(s) >= t && taken(s) < t + 1000000 ? 1 : 0;
            if (n < size_t(kFps * 9 / 10)) full_from = 0;
            else if (!full_from) full_from = t;
        }
        ASSERT_NE(full_from, 0u) << "never back to the full rate";
        const double back_s = double(full_from - rise) / 1e6;
        std::printf("[  link    ] full rate again %.1f s after the link came back\n", back_s);
        EXPECT_LE(back_s, 10.0);
    } else {
        // A link short of the stream carries what it can: a picture rate
        // near the share of the stream it carries, never only key pictures
        // when it carries most of it.
        // A camera that ignores key-picture requests, without key P-frames,
        // can show pictures only from each IDR until the lag reaches its
        // bound: fewer.
        // (A link wider than the stream carries it all, but what waits
        // behind an I-frame of megabytes may be skipped as too old.)
        const double rate = double(lags.size()) / seconds;
        const double share = std::min(1.0, c.share);
        EXPECT_GE(rate, share < 0.5 ? 0.5 : kFps * share * (c.ignores_key_requests ? 0.175 : 0.3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, CamSimShortLink,
    ::testing::Values(LinkCase{"ABitShortDeepQueue", false, 0.8, 1500},
                      LinkCase{"FarShortShallowQueue", false, 0.2, 100},
                      LinkCase{"FallsAndRecovers", false, 3.0, 500, 0.3, 4, 10, 22},
                      LinkCase{"IpCamABitShort", true, 0.8, 500},
                      LinkCase{"IpCamIgnoringKeyRequestsABitShort", true, 0.8, 500, 0, 0, 0, 12, true},
                      LinkCase{"FourKIFramesWithRoom", false, 4.0, 500, 0, 0, 0, 8, false, true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
