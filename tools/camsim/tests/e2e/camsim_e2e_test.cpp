// camsim in another process, reached by an application client over a real
// peer session: camera commands, playback, download, stops and the session's
// end, all through the library's exports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "camera_msgs.h"
#include "camsim.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kHangGuard = 60s;
const char* kPassword = "admin123";

std::string make_temp_dir(const char* tag) {
    std::string t = std::string("/tmp/camsim_e2e_") + tag + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    return d ? d : "";
}

struct Message {
    uint32_t type;
    std::vector<uint8_t> body;
    std::string peer;
};

struct Block {
    uint32_t kind;
    std::vector<uint8_t> data;
    uint32_t position;
    uint32_t frame_class;
};

// What the application client receives, with waits that only guard hangs.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Message> messages;
    std::vector<Block> blocks;
    std::atomic<bool> stopped{false};
    std::atomic<int> late_calls{0};

    bool WaitUntil(const std::function<bool()>& ready) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kHangGuard, ready);
    }
    bool WaitMessage(uint32_t type, size_t count = 1) {
        return WaitUntil([&] { return Count(type) >= count; });
    }
    size_t Count(uint32_t type) {
        size_t n = 0;
        for (const auto& x : messages) n += x.type == type ? 1 : 0;
        return n;
    }
    Message Last(uint32_t type) {
        std::lock_guard<std::mutex> g(m);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->type == type) return *it;
        return {};
    }
    bool Ended() {
        for (const auto& b : blocks)
            if (b.kind == 3) return true;
        return false;
    }
};

int32_t STDCALL on_message(uint32_t type, const uint8_t* body, uint32_t len, const char* peer, void* user) {
    auto* in = static_cast<Inbox*>(user);
    std::lock_guard<std::mutex> g(in->m);
    in->messages.push_back({type, std::vector<uint8_t>(body, body + (body ? len : 0)), peer ? peer : ""});
    in->cv.notify_all();
    return 0;
}

int32_t STDCALL on_record(uint32_t kind, const uint8_t* data, uint32_t len, uint32_t pos, void* user) {
    auto* in = static_cast<Inbox*>(user);
    if (in->stopped.load()) ++in->late_calls;
    std::lock_guard<std::mutex> g(in->m);
    in->blocks.push_back({kind, std::vector<uint8_t>(data, data + (data ? len : 0)), pos, 0});
    in->cv.notify_all();
    return 0;
}

int32_t STDCALL on_record_v2(uint32_t kind, const uint8_t* data, uint32_t len, uint32_t pos, uint32_t cls,
                             void* user) {
    auto* in = static_cast<Inbox*>(user);
    std::lock_guard<std::mutex> g(in->m);
    in->blocks.push_back({kind, std::vector<uint8_t>(data, data + (data ? len : 0)), pos, cls});
    in->cv.notify_all();
    return 0;
}

// Decodes H.264 access units with libavcodec: the pictures made, or -1 on a
// decode error.
int decode_pictures(const std::vector<std::vector<uint8_t>>& units) {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!dec) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    AVFrame* pic = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    int pictures = 0;
    bool ok = avcodec_open2(ctx, dec, nullptr) == 0;
    for (size_t i = 0; ok && i <= units.size(); ++i) {
        if (i < units.size()) {
            ok = av_new_packet(pkt, int(units[i].size())) == 0;
            if (!ok) break;
            std::memcpy(pkt->data, units[i].data(), units[i].size());
            ok = avcodec_send_packet(ctx, pkt) == 0;
            av_packet_unref(pkt);
        } else {
            avcodec_send_packet(ctx, nullptr);
        }
        while (ok && avcodec_receive_frame(ctx, pic) == 0) ++pictures;
    }
    av_packet_free(&pkt);
    av_frame_free(&pic);
    avcodec_free_context(&ctx);
    return ok ? pictures : -1;
}

class CamSimEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = make_temp_dir("cam");
        app_dir_ = make_temp_dir("app");
        ASSERT_FALSE(cam_dir_.empty());
        ASSERT_FALSE(app_dir_.empty());
        id_ = peerlink::testkit::unique_id("CAMSIM");
    }

    void TearDown() override {
        if (handle_) P2P_Client_SDK_UnInit(handle_);
        cam_.stop();
        std::string cmd = "rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'";
        if (!cam_dir_.empty() && !app_dir_.empty()) (void)system(cmd.c_str());
    }

    // Starts camsim and connects an application client to it.
    void StartCamera(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {CAMSIM_BIN, "--id", id_, "--dir", cam_dir_, "--password", kPassword,
                                         "--records", "3", "--seconds", "2", "--fps", "10", "--export"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(cam_.start(argv, {"VELKO_PEERLINK_INIT=" + dir_.init_string()}));
        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "tester");
        ASSERT_EQ(P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &handle_), 0);
        ASSERT_EQ(P2P_Client_SDK_Set_MsgCB(handle_, on_message, &inbox_), 0);
        // The camera makes its clip before it listens: try until it answers.
        auto until = std::chrono::steady_clock::now() + kHangGuard;
        int r = -1;
        while ((r = P2P_Client_SDK_Connect_Peer(handle_, id_.c_str())) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(r, 0);
        uint32_t status = 0;
        P2P_Client_SDK_Get_Session_Status(handle_, id_.c_str(), &status);
        ASSERT_EQ(status, 3u);
    }

    int Send(uint32_t type, const std::vector<uint8_t>& body) {
        return P2P_Client_SDK_Deliver_Msg(handle_, id_.c_str(), type, body.data(), uint32_t(body.size()));
    }

    std::vector<P2pRecordItem155_S> List() {
        size_t before = inbox_.Count(P2P_APP_MSG_RECORD_LIST_MORE);
        auto q = cam_build_record_query(CamSim::Digest(kPassword, 11).c_str(), 11, "2000-01-01 00:00:00",
                                        "2099-12-31 23:59:59");
        EXPECT_GT(Send(P2P_APP_MSG_SEARCH_RECORD, q), 0);
        EXPECT_TRUE(inbox_.WaitMessage(P2P_APP_MSG_RECORD_LIST_MORE, before + 1));
        auto page = inbox_.Last(P2P_APP_MSG_RECORD_LIST_MORE);
        uint32_t status = 1;
        std::vector<P2pRecordItem155_S> items;
        EXPECT_EQ(cam_parse_record_list(155, page.body.data(), page.body.size(), &status, &items), CamParse::kOk);
        EXPECT_EQ(status, 0u);
        return items;
    }

    std::vector<uint8_t> Exported(size_t index) {
        std::ifstream f(cam_dir_ + "/rec-" + std::to_string(index) + ".bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    peerlink::testkit::LocalDirectory dir_;
    peerlink::testkit::ChildProcess cam_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle handle_ = nullptr;
    Inbox inbox_;
};

TEST_F(CamSimEndToEnd, CommandsAreAnsweredAndAWrongPasswordRefused) {
    StartCamera();
    auto result_of = [&](uint32_t answer, size_t nth, size_t at) {
        EXPECT_TRUE(inbox_.WaitMessage(answer, nth));
        auto m = inbox_.Last(answer);
        int32_t r = 99;
        if (m.body.size() >= at + 4) std::memcpy(&r, m.body.data() + at, 4);
        EXPECT_EQ(m.peer, id_);
        return r;
    };
    // 16 with the right password, 125 with a wrong one.
    Send(16, cam_build_pwd_check(16, CamSim::Digest(kPassword, 100).c_str(), 100));
    EXPECT_EQ(result_of(17, 1, 40), 0);
    Send(125, cam_build_pwd_check(125, CamSim::Digest("guess", 101).c_str(), 101));
    EXPECT_NE(result_of(126, 1, 40), 0);

    // Deliver_Msg_New: the plain password goes in, the library sends its digest.
    std::vector<uint8_t> plain(44, 0);
    std::memcpy(plain.data(), kPassword, std::strlen(kPassword));
    uint32_t number = 4321;
    std::memcpy(plain.data() + 36, &number, 4);
    EXPECT_GT(P2P_Client_SDK_Deliver_Msg_New(handle_, id_.c_str(), 16, plain.data(), 44), 0);
    EXPECT_EQ(result_of(17, 2, 40), 0);

    // Password change: refused with a wrong old password, then taken.
    Send(34, cam_build_pwd_change(CamSim::Digest("guess", 7).c_str(), "newpass77", 7));
    EXPECT_NE(result_of(35, 1, 76), 0);
    Send(34, cam_build_pwd_change(CamSim::Digest(kPassword, 8).c_str(), "newpass77", 8));
    EXPECT_EQ(result_of(35, 2, 76), 0);
    Send(16, cam_build_pwd_check(16, CamSim::Digest(kPassword, 9).c_str(), 9));
    EXPECT_NE(result_of(17, 3, 40), 0) << "the old password no longer works";
    Send(16, cam_build_pwd_check(16, CamSim::Digest("newpass77", 9).c_str(), 9));
    EXPECT_EQ(result_of(17, 4, 40), 0);

    // Alarm log: pages of entries, then the end; a wrong password gets status 4.
    uint32_t now = uint32_t(time(nullptr));
    Send(127, cam_build_alarm_query(CamSim::Digest("newpass77", 5).c_str(), 5, now - 7 * 86400, now));
    EXPECT_EQ(result_of(130, 1, 0), 2);
    size_t entries = 0;
    {
        std::lock_guard<std::mutex> g(inbox_.m);
        for (const auto& m : inbox_.messages) {
            if (m.type != 129) continue;
            std::vector<P2pAlarmLogItem_S> items;
            EXPECT_EQ(cam_parse_alarm_list(m.body.data(), m.body.size(), &items), CamParse::kOk);
            entries += items.size();
        }
    }
    EXPECT_EQ(entries, 48u);
    Send(127, cam_build_alarm_query(CamSim::Digest(kPassword, 6).c_str(), 6, now - 86400, now));
    EXPECT_EQ(result_of(130, 2, 0), 4);

    // Recording query: one page (155) of the catalogue, newest first; refused
    // with the old password.
    auto q = cam_build_record_query(CamSim::Digest("newpass77", 12).c_str(), 12, "2000-01-01 00:00:00",
                                    "2099-12-31 23:59:59");
    Send(10, q);
    ASSERT_TRUE(inbox_.WaitMessage(155));
    auto page = inbox_.Last(155);
    uint32_t status = 1;
    std::vector<P2pRecordItem155_S> items;
    ASSERT_EQ(cam_parse_record_list(155, page.body.data(), page.body.size(), &status, &items), CamParse::kOk);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(size_t(items[0].size), Exported(2).size());
    q = cam_build_record_query(CamSim::Digest(kPassword, 13).c_str(), 13, "2000-01-01 00:00:00",
                               "2099-12-31 23:59:59");
    Send(10, q);
    ASSERT_TRUE(inbox_.WaitMessage(155, 2));
    page = inbox_.Last(155);
    ASSERT_EQ(cam_parse_record_list(155, page.body.data(), page.body.size(), &status, &items), CamParse::kOk);
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(items.empty());
}

TEST_F(CamSimEndToEnd, PlaybackDeliversFramesWithPositionsAndEnds) {
    StartCamera();
    auto items = List();
    ASSERT_EQ(items.size(), 3u);
    std::string name = items[1].name;
    ASSERT_EQ(P2P_Client_SDK_Start_Playback_V2(handle_, id_.c_str(), name.c_str(), on_record_v2, &inbox_, 0,
                                               kPassword),
              0);
    ASSERT_TRUE(inbox_.WaitUntil([&] { return inbox_.Ended(); }));
    EXPECT_EQ(P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), name.c_str()), 0);
    EXPECT_EQ(P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), name.c_str()), -1);

    std::lock_guard<std::mutex> g(inbox_.m);
    size_t video = 0, audio = 0;
    uint32_t last_pos = 0;
    std::vector<std::vector<uint8_t>> units;
    for (const auto& b : inbox_.blocks) {
        if (b.kind == 1) {
            units.push_back(b.data);
            if (video == 0) {
                EXPECT_EQ(b.frame_class, 5u) << "the first frame is an I frame";
            }
            ++video;
        }
        audio += b.kind == 2 ? 1 : 0;
        EXPECT_GE(b.position, last_pos);
        last_pos = b.position;
    }
    EXPECT_EQ(video, 20u);
    EXPECT_EQ(decode_pictures(units), 20) << "every frame decodes";
    EXPECT_GT(audio, 0u);
    EXPECT_EQ(inbox_.blocks.back().kind, 3u);
    EXPECT_EQ(inbox_.blocks.back().position, 2u);
    EXPECT_EQ(inbox_.Count(P2P_APP_MSG_PLAYBACK_LENGTH), 1u);
    uint32_t seconds = 0;
    auto len = std::find_if(inbox_.messages.begin(), inbox_.messages.end(),
                            [](const Message& m) { return m.type == P2P_APP_MSG_PLAYBACK_LENGTH; });
    ASSERT_NE(len, inbox_.messages.end());
    ASSERT_EQ(cam_parse_playback_length(len->body.data(), len->body.size(), &seconds), CamParse::kOk);
    EXPECT_EQ(seconds, 2u);
}

TEST_F(CamSimEndToEnd, PlaybackFromAPositionAndAnUnknownName) {
    StartCamera();
    auto items = List();
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(P2P_Client_SDK_Start_Playback(handle_, id_.c_str(), items[0].name, on_record, &inbox_, 1, kPassword), 0);
    ASSERT_TRUE(inbox_.WaitUntil([&] { return inbox_.Ended(); }));
    {
        std::lock_guard<std::mutex> g(inbox_.m);
        for (const auto& b : inbox_.blocks) EXPECT_GE(b.position, 1u);
        inbox_.blocks.clear();
    }
    P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), items[0].name);
    ASSERT_EQ(P2P_Client_SDK_Start_Playback(handle_, id_.c_str(), "../license.dat", on_record, &inbox_, 0, kPassword),
              0);
    ASSERT_TRUE(inbox_.WaitUntil([&] { return inbox_.Ended(); }));
    std::lock_guard<std::mutex> g(inbox_.m);
    EXPECT_EQ(inbox_.blocks.size(), 1u) << "no such recording: only the end";
}

TEST_F(CamSimEndToEnd, DownloadDeliversTheRecordingsBytes) {
    StartCamera();
    auto items = List();
    ASSERT_EQ(items.size(), 3u);
    // items are newest first; the export is oldest first.
    ASSERT_EQ(P2P_Client_SDK_Start_Download(handle_, id_.c_str(), items[2].name, on_record, &inbox_, 0, kPassword), 0);
    ASSERT_TRUE(inbox_.WaitUntil([&] { return inbox_.Ended(); }));
    ASSERT_TRUE(inbox_.WaitMessage(P2P_APP_MSG_DOWNLOAD_END));
    EXPECT_EQ(P2P_Client_SDK_Stop_Download(handle_, id_.c_str(), items[2].name), 0);
    std::vector<uint8_t> got;
    {
        std::lock_guard<std::mutex> g(inbox_.m);
        for (const auto& b : inbox_.blocks)
            if (b.kind != 3) got.insert(got.end(), b.data.begin(), b.data.end());
    }
    auto source = Exported(0);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(got.size(), size_t(items[2].size));
    EXPECT_TRUE(got == source) << "download differs from the recording";
}

TEST_F(CamSimEndToEnd, StopReturnsOnlyWhenTheCallbackCanNoLongerRun) {
    // Real-time pace: the playback is still running when it is stopped.
    StartCamera({"--pace-us-per-s", "1000000"});
    auto items = List();
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(P2P_Client_SDK_Start_Playback(handle_, id_.c_str(), items[0].name, on_record, &inbox_, 0, kPassword), 0);
    ASSERT_TRUE(inbox_.WaitUntil([&] { return inbox_.blocks.size() >= 3; }));
    ASSERT_EQ(P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), items[0].name), 0);
    inbox_.stopped = true;
    // Anything still on its way is dropped: a command round trip after the
    // stop proves the session went on, and no callback ran after it.
    Send(16, cam_build_pwd_check(16, CamSim::Digest(kPassword, 1).c_str(), 1));
    ASSERT_TRUE(inbox_.WaitMessage(17));
    EXPECT_EQ(inbox_.late_calls.load(), 0);
}

TEST_F(CamSimEndToEnd, SessionCloseEndsPlaybacksAndDownloads) {
    StartCamera({"--pace-us-per-s", "1000000"});
    auto items = List();
    ASSERT_EQ(items.size(), 3u);
    Inbox play, down;
    ASSERT_EQ(P2P_Client_SDK_Start_Playback(handle_, id_.c_str(), items[0].name, on_record, &play, 0, kPassword), 0);
    ASSERT_EQ(P2P_Client_SDK_Start_Download(handle_, id_.c_str(), items[1].name, on_record, &down, 0, kPassword), 0);
    ASSERT_TRUE(play.WaitUntil([&] { return !play.blocks.empty(); }));
    ASSERT_TRUE(down.WaitUntil([&] { return !down.blocks.empty(); }));
    auto ends = [&](uint32_t type) {
        std::lock_guard<std::mutex> g(inbox_.m);
        size_t n = 0;
        for (const auto& m : inbox_.messages) n += (m.type == type && m.peer == id_) ? 1 : 0;
        return n;
    };
    size_t play_before = ends(P2P_APP_MSG_PLAYBACK_END), down_before = ends(P2P_APP_MSG_DOWNLOAD_END);
    ASSERT_EQ(P2P_Client_SDK_Close_Peer(handle_, id_.c_str()), 0);
    // Raised before Close_Peer returns: one 13 for the playback, one 73 for
    // the download (whose receiver stays until it is stopped or closed).
    EXPECT_EQ(ends(P2P_APP_MSG_PLAYBACK_END), play_before + 1);
    EXPECT_EQ(ends(P2P_APP_MSG_DOWNLOAD_END), down_before + 1);
    EXPECT_EQ(P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), items[0].name), -1) << "the receiver is gone";
    EXPECT_EQ(P2P_Client_SDK_Stop_Download(handle_, id_.c_str(), items[1].name), -1);
    uint32_t status = 0;
    P2P_Client_SDK_Get_Session_Status(handle_, id_.c_str(), &status);
    EXPECT_EQ(status, 4u);
    // Without a session the request cannot go out: the start says so and
    // leaves no receiver behind.
    EXPECT_EQ(P2P_Client_SDK_Start_Playback(handle_, id_.c_str(), items[0].name, on_record, &play, 0, kPassword),
              -205);
    EXPECT_EQ(P2P_Client_SDK_Start_Download(handle_, id_.c_str(), items[1].name, on_record, &down, 0, kPassword),
              -205);
    EXPECT_EQ(P2P_Client_SDK_Stop_Playback(handle_, id_.c_str(), items[0].name), -1);
}

}  // namespace
