// Live stream requests of an application client against camsim over real
// peer sessions (both in this process, on a private loopback directory).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "camsim.h"
#include "camsim_stream.h"
#include "camsim_test_util.h"
#include "camsim_tunnix.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"

namespace {

using namespace std::chrono_literals;
const char* kPassword = "admin123";

std::string temp_dir(const char* tag) { return camsim_test::temp_dir(std::string("camsim_live_") + tag); }
using camsim_test::eventually;

std::atomic<int> g_refusals{0};
int32_t STDCALL on_message(uint32_t type, const uint8_t*, uint32_t, const char*, void*) {
    if (type == 88) ++g_refusals;
    return 0;
}

int32_t STDCALL on_frame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t, const uint8_t*, uint32_t,
                         void*) {
    return 0;
}

class CamSimLive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        cam_dir_ = temp_dir("cam");
        app_dir_ = temp_dir("app");
        id_ = peerlink::testkit::unique_id("LIVECAM");
        sim_ = camsim_test::start_empty_camera(cam_, id_, cam_dir_, kPassword);
        ASSERT_TRUE(sim_);
        offered_ = camsim_live_descriptions(id_, 25, {0x67, 0x42, 0x00, 0x1e}, {0x68, 0xce, 0x3c, 0x80});
        ASSERT_EQ(0, camsim_offer_live(cam_.handle(), &offered_));

        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "tester");
        ASSERT_EQ(0, P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir_.c_str(), &app_));
        ASSERT_TRUE(eventually([&] { return P2P_Client_SDK_Connect_Peer(app_, id_.c_str()) == 0; }));
    }
    void TearDown() override {
        if (app_) P2P_Client_SDK_UnInit(app_);
        cam_.Stop();
        std::string cmd = "rm -rf '" + cam_dir_ + "' '" + app_dir_ + "'";
        if (!cam_dir_.empty() && !app_dir_.empty()) (void)system(cmd.c_str());
    }

    P2pStreamDescr_S Request(uint32_t channel) {
        P2pStreamDescr_S r = offered_[channel];
        std::memset(r.digest, 0, sizeof r.digest);
        return r;
    }
    int Status(uint32_t channel) {
        P2pStreamDescr_S r = Request(channel);
        uint32_t st = 0;
        int ret = P2P_Client_SDK_Get_StreamStatus(app_, &r, &st, 0);
        return ret == 0 ? int(st) : ret;
    }

    peerlink::testkit::LocalDirectory dir_;
    CamSimTunnix cam_;
    std::unique_ptr<CamSim> sim_;
    std::vector<P2pStreamDescr_S> offered_;
    std::string cam_dir_, app_dir_, id_;
    P2pClientHandle app_ = nullptr;
};

TEST_F(CamSimLive, DescriptionsStayWithinTheCallersRoom) {
    P2pStreamDescr_S out[3];
    std::memset(out, 0xCD, sizeof out);
    uint32_t count = 1;  // room for one
    ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, out));
    EXPECT_EQ(1u, count);
    EXPECT_STREQ(id_.c_str(), out[0].devid);
    EXPECT_EQ(3u, +out[0].trackid);
    EXPECT_EQ(1280u, +out[0].videoWidth);
    EXPECT_EQ(4u, +out[0].spslen);
    for (size_t i = 0; i < sizeof(P2pStreamDescr_S) * 2; ++i)
        ASSERT_EQ(0xCD, reinterpret_cast<uint8_t*>(&out[1])[i]) << "byte " << i << " past the room";

    count = 0;  // no room named: two records, as the main program gives
    ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, out));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(4u, +out[1].trackid);
    EXPECT_EQ(360u, +out[1].videoHeight);
    for (size_t i = 0; i < sizeof(P2pStreamDescr_S); ++i) ASSERT_EQ(0xCD, reinterpret_cast<uint8_t*>(&out[2])[i]);
}

TEST_F(CamSimLive, OpenSwitchStatusAndCloseDriveTheStream) {
    uint32_t count = 0;
    P2pStreamDescr_S out[2];
    ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, out));
    P2pStreamDescr_S main = Request(0);
    ASSERT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &main, on_frame, nullptr, nullptr, kPassword, 1));
    EXPECT_NE(0, main.digest[0]) << "the request carries the password digest";
    ASSERT_TRUE(eventually([&] { return Status(0) == 3; }));

    P2pStreamDescr_S sub = Request(1);
    ASSERT_EQ(0, P2P_Client_SDK_Switch_Stream(app_, id_.c_str(), &main, &sub, kPassword, 1));
    EXPECT_EQ(-1, Status(0));
    ASSERT_TRUE(eventually([&] { return Status(1) == 3; }));

    EXPECT_EQ(0, P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &sub));
    EXPECT_EQ(-1, Status(1));
    EXPECT_EQ(-1, P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &sub));
}

TEST_F(CamSimLive, WrongPasswordLeavesTheStreamRequested) {
    uint32_t count = 0;
    P2pStreamDescr_S out[2];
    ASSERT_EQ(0, P2P_Client_SDK_Get_StreamDescr(app_, id_.c_str(), &count, out));
    P2pStreamDescr_S main = Request(0);
    P2P_Client_SDK_Set_MsgCB(app_, on_message, nullptr);
    const int before = g_refusals.load();
    ASSERT_EQ(0, P2P_Client_SDK_Open_Stream(app_, id_.c_str(), &main, on_frame, nullptr, nullptr, "guess", 1));
    // The camera tells of the refusal (88) and gives no stream answer.
    ASSERT_TRUE(eventually([&] { return g_refusals.load() > before; }));
    EXPECT_EQ(2, Status(0));
    EXPECT_EQ(0, P2P_Client_SDK_Close_Stream(app_, id_.c_str(), &main));
}

}  // namespace
