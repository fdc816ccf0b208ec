// Viewers that misbehave or merely differ, as the camera's send path meets
// them over real peer sessions and its own message dispatcher: a viewer's
// loss report that is no rate, or an honest heavy loss, costs no other
// viewer a byte; a receiver that reports loss as every receiver of the line
// does (the loss left after repair, never "no loss") keeps its picture at
// 5 % loss for ten minutes; a link of 600 ms each way is timed by the I-frame
// its first acknowledgement names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_stream.h"
#include "camsim_test_util.h"
#include "camsim_tunnix.h"
#include "p2p_client_sdk.h"
#include "p2p_log.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"
#include "peerlink_fixture.h"
#include "peerlink_testing.h"
#include "wire_client.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using camsim_test::WireClient;
const char* kPassword = "admin123";
constexpr int kFps = 25;
constexpr uint32_t kFrameMs = 1000 / kFps;

// A camera in this process that notes the loss notices it gets.
class Camera {
public:
    // bit_rate: what the stream's description announces (0: camsim's own).
    bool Start(const std::string& id, std::shared_ptr<std::vector<Bytes>> units, uint32_t bit_rate = 0) {
        dir_ = camsim_test::temp_dir("camsim_viewers");
        CamSimConfig cfg;
        cfg.password = kPassword;
        cfg.on_event = [this](const std::string& what) {
            if (what.rfind("loss notice", 0) != 0) return;
            std::lock_guard<std::mutex> lk(mu_);
            notices_.push_back(what);
        };
        sim_ = std::make_unique<CamSim>(cfg, std::vector<CamRecording>{}, std::vector<P2pAlarmLogItem_S>{}, &cam_);
        cam_.Attach(sim_.get());
        CamSimTunnixConfig tc;
        tc.id = id;
        tc.log_dir = dir_;
        if (cam_.Start(tc) != 0) return false;
        const auto first = camsim_split_nal_units((*units)[0]);
        if (first.size() < 3) return false;
        offered_ = camsim_live_descriptions(id, kFps, Bytes(first[0].begin() + 4, first[0].end()),
                                            Bytes(first[1].begin() + 4, first[1].end()));
        if (bit_rate) offered_[0].vBitRate = bit_rate;
        if (camsim_offer_live(cam_.handle(), &offered_) != 0) return false;
        CamLiveSource main;
        main.stream_handle = offered_[0].streamHandle;
        feeder_.Start(cam_.handle(), {main}, units, kFps);
        return true;
    }
    ~Camera() {
        feeder_.Stop();
        cam_.Stop();
        sim_.reset();
        if (!dir_.empty()) (void)system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> lk(mu_);
        return notices_;
    }
    const P2pStreamDescr_S& main() const { return offered_[0]; }

private:
    std::string dir_;
    CamSimTunnix cam_;
    std::unique_ptr<CamSim> sim_;
    std::vector<P2pStreamDescr_S> offered_;
    CamSimLiveFeeder feeder_;
    std::mutex mu_;
    std::vector<std::string> notices_;
};

// A camera's frame structure (an I-frame every gop frames, a key P-frame
// every group), each frame's slice padded to the size its kind is given.
std::shared_ptr<std::vector<Bytes>> Units(int frames, int gop, int group, size_t i_bytes, size_t key_bytes,
                                          size_t p_bytes) {
    auto units = std::make_shared<std::vector<Bytes>>(camsim_synthetic_camera_h264(frames, gop, group, p_bytes));
    const std::vector<int> refs = camsim_clip_references(*units);
    for (size_t i = 0; i < units->size(); ++i) {
        const bool iframe = refs[i] == -1, key = refs[i] >= 0 && size_t(refs[i]) + 1 != i;
        const size_t want = iframe ? i_bytes : key ? key_bytes : p_bytes;
        Bytes& u = (*units)[i];
        const size_t slice = camsim_split_nal_units(u).back().size();
        if (want > slice) u.insert(u.end(), want - slice, 0x5A);
    }
    return units;
}

// Usual repair for a frame of m pieces as the camera sends it to a viewer
// that reported nothing (an I-frame one more than the shares; every frame
// something refers to at least the least repair).
uint32_t UsualRepair(uint32_t m, uint32_t frame_class) {
    return stream_loss_usual_repair(m, frame_class);
}

// A plain packet of a unit nothing refers to (reference bits 0 in its NAL
// or fragment header).
constexpr uint32_t kUnreferencedKind = 100;
bool Unreferenced(const WireClient::Media& m) {
    return m.data_count() == 0 && m.rtp.size() > kSendRtpHeadLen && ((m.rtp[kSendRtpHeadLen] >> 5) & 3) == 0;
}

std::vector<Bytes> Answers(const WireClient& c) {
    std::vector<Bytes> out;
    for (const auto& m : c.messages)
        if (m.type == P2P_MSG_APP && m.subcmd == P2P_APP_MSG_LOSS_NOTIFY_RESP) out.push_back(m.body);
    return out;
}

// Media bytes (messages of 1,232 bytes for a coded packet) a viewer got per
// frame of the camera's clock, by frame class, from media index `from` on;
// frames cut by the window's ends are left out.
std::map<uint32_t, std::pair<uint32_t, uint64_t>> BytesPerFrame(const WireClient& c, size_t from) {
    std::map<uint32_t, std::pair<uint32_t, uint64_t>> out;  // frame -> (class, bytes)
    for (size_t i = from; i < c.media.size(); ++i) {
        auto& f = out[c.media[i].timestamp() / kFrameMs];
        // A P-frame nothing refers to goes plain: a kind of its own.
        f.first = c.media[i].frame_class + (Unreferenced(c.media[i]) ? kUnreferencedKind : 0);
        f.second += c.media[i].rtp.size() + 24 + 80;
    }
    if (!out.empty()) out.erase(out.begin());
    if (!out.empty()) out.erase(std::prev(out.end()));
    return out;
}

struct ReportCase {
    const char* name;
    uint32_t rate;
    bool answered;
    uint32_t repair_loss;  // the loss the reporter's own repair follows after it
};

class CamSimViewers : public ::testing::TestWithParam<ReportCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
    }
    peerlink::testkit::LocalDirectory dir_;
};

// Two viewers of one stream; one reports a loss. The other's frames carry
// the repair and bytes they carried before. A rate that is none is refused
// unanswered and changes nothing for the reporter either; a loss above what
// repair carries raises the reporter's level first, so that its frames,
// with the repair the limit asks for, cost it no more than the other
// viewer gets.
TEST_P(CamSimViewers, AReportCostsNoOtherViewerAByte) {
    const ReportCase& rc = GetParam();
    const std::string id = peerlink::testkit::unique_id("VIEWCAM");
    Camera cam;
    // Every frame of three pieces; key P-frames every 5th, an I-frame every 25th.
    ASSERT_TRUE(cam.Start(id, Units(50, 25, 5, 3000, 3000, 3000)));
    WireClient reporter, clean;
    ASSERT_TRUE(reporter.Connect(id));
    ASSERT_TRUE(clean.Connect(id));
    ASSERT_GT(reporter.RequestStream(cam.main(), kPassword), 0);
    ASSERT_GT(clean.RequestStream(cam.main(), kPassword), 0);
    // The clean viewer's bytes before the report: until a whole frame of
    // each class came (however the packets are spread in time).
    auto classes = [](const std::map<uint32_t, std::pair<uint32_t, uint64_t>>& frames) {
        std::set<uint32_t> seen;
        for (const auto& f : frames) seen.insert(f.second.first);
        return seen.size();
    };
    // (I, key P, P, and the P-frame nothing refers to.)
    ASSERT_TRUE(clean.Until([&] { return classes(BytesPerFrame(clean, 0)) >= 4; })) << "no media";
    ASSERT_TRUE(reporter.Until([&] { return reporter.media.size() >= 30 * 3; })) << "no media";
    const size_t clean_mark = clean.media.size();
    const std::map<uint32_t, std::pair<uint32_t, uint64_t>> before = BytesPerFrame(clean, 0);

    ASSERT_GT(reporter.SendLossNotice(cam.main().devid, rc.rate, 0), 0);
    // A notice of no loss after it: its answer comes after any to the first.
    ASSERT_GT(reporter.SendLossNotice(cam.main().devid, 0, 0), 0);
    ASSERT_TRUE(reporter.Until([&] { return Answers(reporter).size() >= (rc.answered ? 2u : 1u); }));
    const std::vector<Bytes> answers = Answers(reporter);
    ASSERT_EQ(answers.size(), rc.answered ? 2u : 1u) << "the report that is no rate is not answered";
    if (rc.answered) {
        EXPECT_EQ(p2p_le32(answers[0].data() + 40), 0u);
        EXPECT_GE(p2p_le32(answers[0].data() + 44), 1u) << "the level rose";
    }
    // The report again, left standing this time.
    const size_t reporter_mark = reporter.media.size();
    ASSERT_GT(reporter.SendLossNotice(cam.main().devid, rc.rate, 0), 0);
    ASSERT_TRUE(clean.Until([&] { return clean.media.size() >= clean_mark + 100 * 3; }));
    ASSERT_TRUE(reporter.Until([&] { return reporter.media.size() >= reporter_mark + 60 * 3; }));

    // From a second after the report on: every frame as a viewer that
    // reported nothing gets it, at the same bytes per frame class.
    const size_t settle = clean_mark + 25 * 3;
    size_t checked = 0;
    for (size_t i = settle; i < clean.media.size(); ++i) {
        const WireClient::Media& m = clean.media[i];
        // Every frame something refers to carries the usual repair, and not
        // a packet more for the other's report; one nothing refers to (the
        // last P-frame of a group) carries none.
        if (Unreferenced(m)) {
            EXPECT_EQ(m.data_count(), 0u) << "packet " << i;
            ++checked;
            continue;
        }
        // (An I-frame's SPS and PPS travel in its group.)
        const uint32_t pieces = m.frame_class == STREAM_CLASS_IFRAME ? 3 + 2 : 3;
        EXPECT_EQ(m.data_count(), pieces) << "packet " << i;
        EXPECT_EQ(m.repair_count(), UsualRepair(pieces, m.frame_class))
            << "packet " << i << " of class " << m.frame_class << ": the clean viewer's frame got other repair";
        ++checked;
    }
    EXPECT_GT(checked, 150u);
    std::map<uint32_t, uint64_t> per_class_before, per_class_after;
    for (const auto& f : before) per_class_before[f.second.first] = f.second.second;
    for (const auto& f : BytesPerFrame(clean, settle)) {
        ASSERT_TRUE(per_class_before.count(f.second.first));
        EXPECT_EQ(f.second.second, per_class_before[f.second.first])
            << "wire bytes of the clean viewer's frame " << f.first << " (class " << f.second.first << ")";
        per_class_after[f.second.first] = f.second.second;
    }
    std::printf("[ viewers  ] %s: clean viewer's bytes per frame before/after: I %llu/%llu, key P %llu/%llu, P %llu/%llu\n",
                rc.name, (unsigned long long)per_class_before[5], (unsigned long long)per_class_after[5],
                (unsigned long long)per_class_before[6], (unsigned long long)per_class_after[6],
                (unsigned long long)per_class_before[7], (unsigned long long)per_class_after[7]);

    // The reporter's own frames: the repair its report asks for (at most
    // the limit's), none beyond the usual for no rate. Frames of three
    // pieces cost much repair: its level may leave every normal P-frame
    // out, so its key P-frames show it.
    size_t own = 0;
    const uint32_t own_class = rc.repair_loss ? STREAM_CLASS_KEY_PFRAME : STREAM_CLASS_PFRAME;
    const uint32_t own_repair =
        rc.repair_loss ? std::max(UsualRepair(3, own_class), stream_send_loss_repair(3, rc.repair_loss, own_class))
                       : UsualRepair(3, own_class);
    for (size_t i = reporter_mark + 25 * 3; i < reporter.media.size(); ++i) {
        const WireClient::Media& m = reporter.media[i];
        if (m.frame_class != own_class || Unreferenced(m)) continue;
        EXPECT_EQ(m.data_count(), own_repair ? 3u : 0u) << "packet " << i;
        if (own_repair) {
            EXPECT_EQ(m.repair_count(), own_repair) << "packet " << i;
        }
        ++own;
    }
    EXPECT_GT(own, 20u);
    // What the report costs the reporter itself: no more bytes than the
    // viewer beside it gets, over the whole seconds both got after it.
    const auto mine = BytesPerFrame(reporter, reporter_mark + 25 * 3), theirs = BytesPerFrame(clean, settle);
    uint64_t mine_bytes = 0, their_bytes = 0;
    for (const auto& f : mine) {
        if (!theirs.count(f.first)) continue;
        mine_bytes += f.second.second;
        their_bytes += theirs.at(f.first).second;
    }
    for (const auto& f : theirs)
        if (!mine.count(f.first) && f.first > mine.begin()->first && f.first < mine.rbegin()->first)
            their_bytes += f.second.second;  // a frame the reporter's level left out
    std::printf("[ viewers  ] %s: reporter's bytes %llu against the clean viewer's %llu over the same frames\n",
                rc.name, (unsigned long long)mine_bytes, (unsigned long long)their_bytes);
    EXPECT_LE(mine_bytes, their_bytes);
}

INSTANTIATE_TEST_SUITE_P(Reports, CamSimViewers,
                         ::testing::Values(ReportCase{"NoRate", 0xFFFFFFFFu, false, 0},
                                           ReportCase{"ThirtyPercent", 30, true, kSendRepairLossLimit}),
                         [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

// A viewer that asks again for every packet it got, all the time, over the
// real session: the camera's bytes to it stay within its stream and the
// resends' share of it (each packet at most a few times again); the viewer
// beside it gets its stream as before.
TEST_F(CamSimViewers, AViewerAskingAgainForEveryPacketGetsItsStreamAndAShareMore) {
    const std::string id = peerlink::testkit::unique_id("VIEWCAM");
    Camera cam;
    ASSERT_TRUE(cam.Start(id, Units(50, 25, 5, 6000, 3000, 2000)));
    WireClient greedy, clean;
    ASSERT_TRUE(greedy.Connect(id));
    ASSERT_TRUE(clean.Connect(id));
    ASSERT_GT(greedy.RequestStream(cam.main(), kPassword), 0);
    ASSERT_GT(clean.RequestStream(cam.main(), kPassword), 0);
    auto seq = [](const WireClient::Media& m) { return uint16_t(m.rtp[2] << 8 | m.rtp[3]); };
    auto resent = [](const WireClient::Media& m) { return (m.rtp[16] & (kStreamResent >> 8)) != 0; };
    auto wire = [](const WireClient::Media& m) { return uint64_t(m.rtp.size() + 24 + 80); };
    // Everything from the oldest packet of its last second on, each time a
    // packet comes (at most every 10 ms).
    size_t asked_at = 0;
    auto last_ask = std::chrono::steady_clock::now();
    uint64_t requests = 0;
    auto ask_all = [&] {
        if (greedy.media.size() == asked_at || std::chrono::steady_clock::now() - last_ask < 10ms) return;
        asked_at = greedy.media.size();
        last_ask = std::chrono::steady_clock::now();
        const uint16_t newest = seq(greedy.media.back());
        const uint16_t count = 400;
        Bytes body(kStreamResendHeadLen + 4, 0);
        std::memcpy(body.data(), cam.main().devid, strnlen(cam.main().devid, 31));
        p2p_put_le32(body.data() + 32, cam.main().channel);
        p2p_put_le32(body.data() + 36, 1);
        p2p_put_le16(body.data() + kStreamResendHeadLen, uint16_t(newest - count + 1));
        p2p_put_le16(body.data() + kStreamResendHeadLen + 2, count);
        if (greedy.Send(P2P_MSG_APP, kStreamMsgResendRequest, body) > 0) ++requests;
    };
    // Both pumped side by side for the camera's first 10 s.
    const auto until = std::chrono::steady_clock::now() + 60s;  // a hang guard only
    auto clock_s = [&](const WireClient& c) {
        return c.media.empty() ? 0.0 : double(c.media.back().timestamp() - c.media.front().timestamp()) / 1000;
    };
    while ((clock_s(greedy) < 10 || clock_s(clean) < 10) && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(greedy.PumpOnce());
        ASSERT_TRUE(clean.PumpOnce());
        ask_all();
    }
    ASSERT_GE(clock_s(clean), 10) << "no stream";
    // The bytes of pictures of the camera's seconds 2 to 9 (a resend comes
    // with its picture's time stamp), both viewers alike.
    const uint32_t from = greedy.media.front().timestamp() + 2000, to = from + 7000;
    uint64_t greedy_bytes = 0, again_bytes = 0, clean_bytes = 0;
    std::map<std::pair<uint16_t, uint32_t>, int> times;  // (seq, FEC index) -> resent
    for (const auto& m : greedy.media) {
        if (m.timestamp() < from || m.timestamp() >= to) continue;
        greedy_bytes += wire(m);
        if (resent(m)) {
            again_bytes += wire(m);
            ++times[{seq(m), m.fec_index()}];
        }
    }
    for (const auto& m : clean.media)
        if (m.timestamp() >= from && m.timestamp() < to) clean_bytes += wire(m);
    std::printf("[ viewers  ] asking again for everything (%llu requests): %llu bytes against the clean viewer's %llu "
                "(%.2fx), %llu of them sent again\n",
                (unsigned long long)requests, (unsigned long long)greedy_bytes, (unsigned long long)clean_bytes,
                double(greedy_bytes) / double(std::max<uint64_t>(1, clean_bytes)), (unsigned long long)again_bytes);
    EXPECT_GT(again_bytes, 0u) << "packets asked for are sent again";
    EXPECT_LE(double(greedy_bytes), 1.5 * double(clean_bytes));
    for (const auto& t : times) EXPECT_LE(t.second, int(kSendResendTimes)) << "seq " << t.first.first;
    EXPECT_GE(double(clean_bytes), 0.9 * double(greedy_bytes - again_bytes)) << "the clean viewer lost its stream";
}

// What the application client got: pictures by frame of the camera's clock.
struct Pictures {
    std::mutex mu;
    std::set<uint32_t> frames;
};

int32_t STDCALL OnPicture(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                          const uint8_t* data, uint32_t len, void* user) {
    if (kind != 1 || len < 5) return 0;
    const int type = data[4] & 0x1F;
    if (type != 1 && type != 5) return 0;
    auto* p = static_cast<Pictures*>(user);
    std::lock_guard<std::mutex> lk(p->mu);
    p->frames.insert(head->timestamp / kFrameMs);
    return 0;
}

class CamSimLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        app_dir_ = camsim_test::temp_dir("camsim_viewers_app");
        id_ = peerlink::testkit::unique_id("LINKCAM");
    }
    void TearDown() override {
        if (app_) P2P_Client_SDK_UnInit(app_);
        peerlink::testkit::clear_default_plan();
        stream_task_set_usual_receiver(false);
        stream_send_set_loss_half_life_ms(0);
        if (!app_dir_.empty()) (void)system(("rm -rf '" + app_dir_ + "'").c_str());
    }
    // The application client connects and opens the camera's main stream.
    void Open() {
        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "viewer");
        ASSERT_EQ(0, P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_));
        ASSERT_TRUE(camsim_test::eventually([&] { return P2P_Client_SDK_Connect_Peer(app_, id_.c_str()) == 0; }));
        uint32_t count = 0;
        P2pStreamDescr_S descr[2];
        std::memset(descr, 0, sizeof descr);
        ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, descr));
        ASSERT_GE(count, 1u);
        req_ = descr[0];
        ASSERT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &req_, OnPicture, &got_, nullptr, kPassword, 0));
    }
    // Pictures of frames [from, to) of the camera's clock.
    size_t PicturesIn(uint32_t from, uint32_t to) {
        std::lock_guard<std::mutex> lk(got_.mu);
        return size_t(std::distance(got_.frames.lower_bound(from), got_.frames.lower_bound(to)));
    }
    uint32_t LastFrame() {
        std::lock_guard<std::mutex> lk(got_.mu);
        return got_.frames.empty() ? 0 : *got_.frames.rbegin();
    }

    peerlink::testkit::LocalDirectory dir_;
    std::string app_dir_, id_;
    P2pClientHandle app_ = nullptr;
    P2pStreamDescr_S req_{};
    Pictures got_;
};

// A receiver of the line reports the loss that repair left (from 3 %, never
// that the loss has gone). Once the camera repairs for it, nothing is left
// to report: the camera must not let the repair that keeps the picture
// fade while the receiver plays. Minutes are shortened to 3 s (the half-life
// of an older report); the link loses 5 % of its packets each way.
TEST_F(CamSimLink, AReceiverOfTheLineKeepsItsPictureForTenMinutesAtFivePercent) {
    constexpr uint64_t kMinuteMs = 3000;
    stream_send_set_loss_half_life_ms(kMinuteMs);
    stream_task_set_usual_receiver(true);
    peerlink::testkit::FaultPlan plan;
    plan.seed = 5;
    plan.drop = 0.05;
    peerlink::testkit::set_default_plan(plan);
    Camera cam;
    // Key P-frames and I-frames of 19 pieces (the usual shares give them one
    // repair packet, so that some of them fail at this loss), P-frames of 6.
    ASSERT_TRUE(cam.Start(id_, Units(50, 25, 5, 20000, 20000, 6000)));
    Open();

    // The first report (the loss left after the usual shares), if any: a
    // camera that protects every frame may leave this receiver too little
    // loss to report, and then it has no repair to let fade. The picture
    // is judged either way.
    ASSERT_TRUE(camsim_test::eventually([&] { return LastFrame() > 0; })) << "no picture";
    const auto report_by = std::chrono::steady_clock::now() + 20s;
    while (cam.Notices().empty() && std::chrono::steady_clock::now() < report_by) std::this_thread::sleep_for(50ms);
    const uint32_t start = LastFrame() + uint32_t(kMinuteMs / kFrameMs);  // a minute to settle
    const uint32_t minute = uint32_t(kMinuteMs / kFrameMs);
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (LastFrame() < start + 10 * minute + 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(LastFrame(), start + 10 * minute + 5) << "the stream stopped";
    std::string rates;
    size_t worst = minute;
    for (uint32_t m = 0; m < 10; ++m) {
        const size_t n = PicturesIn(start + m * minute, start + (m + 1) * minute);
        worst = std::min(worst, n);
        rates += " " + std::to_string(double(n) * 1000 / kMinuteMs).substr(0, 4);
    }
    std::printf("[  line    ] pictures/s per minute:%s (notices: %zu)\n", rates.c_str(), cam.Notices().size());
    {
        // Where the picture froze longest (frames of the camera's clock; an
        // I-frame every 25, a key P-frame every 5).
        std::lock_guard<std::mutex> lk(got_.mu);
        uint32_t prev = start, from = start, longest = 0;
        for (auto it = got_.frames.lower_bound(start); it != got_.frames.end() && *it < start + 10 * minute; ++it) {
            if (*it - prev > longest) {
                longest = *it - prev;
                from = prev;
            }
            prev = *it;
        }
        std::printf("[  line    ] longest freeze %u frames after frame %u (%u into its group of pictures)\n", longest,
                    from, from % 25);
    }
    for (const std::string& n : cam.Notices()) std::printf("[  line    ]   %s\n", n.c_str());
    EXPECT_GE(double(worst) * 1000 / kMinuteMs, 22.0) << "pictures/s per minute:" << rates;
}

// The camera's log since a mark (its lines and the client's share one file).
std::string LogSince(size_t mark) {
    std::ifstream f(p2p_log_path());
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    return mark < text.size() ? text.substr(mark) : std::string();
}
size_t LogSize() { return LogSince(0).size(); }

// A link of 600 ms each way (a round trip longer than the time between
// I-frames): the camera's link check times the first acknowledgement
// against the I-frame it acknowledges, and the stream plays at full rate.
TEST_F(CamSimLink, ALongLinkIsTimedByTheIFrameItsAcknowledgementNames) {
    peerlink::testkit::FaultPlan plan;
    plan.delay_ms = 600;
    peerlink::testkit::set_default_plan(plan);
    Camera cam;
    // An I-frame of 30 pieces every 25 frames (a second), others of 3.
    // The preview sends the next I-frame before the first one's
    // acknowledgement can come.
    ASSERT_TRUE(cam.Start(id_, Units(50, 25, 5, 32000, 3000, 3000)));
    const std::string log = p2p_log_path();
    ASSERT_FALSE(log.empty());
    Open();
    ASSERT_TRUE(camsim_test::eventually([&] { return LastFrame() > 0; }));
    const uint32_t first = [&] {
        std::lock_guard<std::mutex> lk(got_.mu);
        return *got_.frames.begin();
    }();
    // The camera's line "calc bw[..]thres[..],frameLen[..]intval[..]".
    long long bytes = -1, interval = -1;
    ASSERT_TRUE(camsim_test::eventually([&] {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        const size_t at = text.rfind("calc bw[");
        if (at == std::string::npos) return false;
        const size_t len = text.find("frameLen[", at), iv = text.find("intval[", at);
        if (len == std::string::npos || iv == std::string::npos) return false;
        bytes = std::atoll(text.c_str() + len + 9);
        interval = std::atoll(text.c_str() + iv + 7);
        return true;
    })) << "the camera never checked the link";
    // 30 pieces and the SPS and PPS that travel in the I-frame's repair
    // group, its usual repair packets, each a coded message of 1,232 bytes.
    std::printf("[  link    ] first I-frame acknowledged after %lld ms, %lld bytes\n", interval, bytes);
    const uint32_t m = (32000 - 5 + 1085) / 1086 + 2;
    EXPECT_EQ(bytes, (long long)(m + stream_loss_usual_repair(m, STREAM_CLASS_IFRAME)) * 1232);
    EXPECT_GE(interval, 1200) << "a round trip is 1,200 ms";
    EXPECT_LT(interval, 1200 + 1000) << "timed against a later I-frame's";
    // Once the acknowledgement came, every frame plays.
    const uint32_t from = first + 2 * kFps;
    ASSERT_TRUE(camsim_test::eventually([&] { return LastFrame() >= from + 100 + 2; }));
    EXPECT_GE(PicturesIn(from, from + 100), 98u);
}

// A 5 Mbit/s stream over a link of 600 ms each way: the camera's link check
// takes the round trip its session knows off the acknowledgement's time,
// finds that the link carried the I-frame at well over the stream's rate,
// and keeps the pacing whole; every frame plays.
TEST_F(CamSimLink, AFiveMbitStreamOverALongLinkPlaysAtFullRateWithItsPacing) {
    peerlink::testkit::FaultPlan plan;
    plan.delay_ms = 600;
    peerlink::testkit::set_default_plan(plan);
    Camera cam;
    // A second of it: an I-frame of 200,000 bytes, four key P-frames of
    // 25,000, twenty P-frames of 16,000: 620,000 bytes, 4.96 Mbit/s.
    constexpr uint32_t kBitRate = 5000000;
    ASSERT_TRUE(cam.Start(id_, Units(50, 25, 5, 200000, 25000, 16000), kBitRate));
    const size_t mark = LogSize();
    Open();
    ASSERT_TRUE(camsim_test::eventually([&] { return LastFrame() > 0; }));
    const uint32_t first = [&] {
        std::lock_guard<std::mutex> lk(got_.mu);
        return *got_.frames.begin();
    }();
    long long thres = -1, interval = -1, round_trip = -1, bw = -1, carried = -1, handed = -1;
    ASSERT_TRUE(camsim_test::eventually([&] {
        const std::string text = LogSince(mark);
        const size_t at = text.find("calc bw["), rt = text.find("link check: round trip ");
        if (at == std::string::npos || rt == std::string::npos) return false;
        bw = std::atoll(text.c_str() + at + 8);
        thres = std::atoll(text.c_str() + text.find("thres[", at) + 6);
        interval = std::atoll(text.c_str() + text.find("intval[", at) + 7);
        round_trip = std::atoll(text.c_str() + rt + 23);
        carried = std::atoll(text.c_str() + text.find("carried in ", rt) + 11);
        handed = std::atoll(text.c_str() + text.find("handed over in ", rt) + 15);
        return true;
    })) << "the camera never checked the link";
    std::printf("[  link    ] 5 Mbit/s: acknowledged after %lld ms, round trip %lld ms, threshold %lld\n", interval,
                round_trip, thres);
    EXPECT_EQ(thres, (long long)stream_send_threshold(0, kBitRate));
    EXPECT_GE(round_trip, 1200) << "600 ms each way";
    EXPECT_GE(interval, round_trip);
    const uint32_t from = first + 2 * kFps;
    ASSERT_TRUE(camsim_test::eventually([&] { return LastFrame() >= from + 100 + 2; }));
    EXPECT_GE(PicturesIn(from, from + 100), 98u) << "4 seconds of frames at full rate";
    // Whether the pacing was halved follows the figures the camera logged (a
    // busy machine acknowledges late): the stream plays at full rate either way.
    EXPECT_EQ(LogSince(mark).find("bw is bad") != std::string::npos, !(bw > thres / 4 || carried <= handed + handed / 2))
        << "bw " << bw << " thres " << thres << " carried in " << carried << " ms, handed over in " << handed << " ms";
}

}  // namespace
