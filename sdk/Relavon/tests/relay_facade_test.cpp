// The Transmit_* interface: which part each call reaches, a second
// Transmit_Init, and the end of the facade.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Transmit.h"
#include "Transmit_SDK.h"
#include "relay_test_util.h"

namespace {

using namespace relay_test;

class TransmitFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    relay::ResetFacadeForTesting();
    // The server listens on a free loopback port; its discovery probes a
    // port where nothing answers.
    setenv("VELKO_RELAY_BIND", "127.0.0.1", 1);
    setenv("VELKO_RELAY_PORT", "0", 1);
    setenv("VELKO_RELAY_DISCOVERY_IP", "127.0.0.1", 1);
    setenv("VELKO_DISCOVERY_TARGET", "127.0.0.1:9", 1);
  }
  void TearDown() override { relay::ResetFacadeForTesting(); }
};

int STDCALL NoNet(const char*, int, void*) { return 0; }
int STDCALL NoFrame(const tag_StreamRespInfo_S*, int, const void*, void*) { return 0; }

TEST_F(TransmitFacade, EachCallReachesItsPartAndASecondInitRestartsNothing) {
  EXPECT_EQ(Transmit_Init(nullptr, 0, 2), -1);
  EXPECT_EQ(relay::FacadeForTesting()->server(), nullptr);
  EXPECT_EQ(relay::FacadeForTesting()->client(), nullptr);
  EXPECT_EQ(Set_Transmit_Net_CallBack(&NoNet, nullptr), -1) << "no server yet";

  ASSERT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), 0);
  relay::CServer* server = relay::FacadeForTesting()->server();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Set_Transmit_Net_CallBack(&NoNet, nullptr), 0);
  tag_StreamReqInfo_S r = Request(1, "k", "127.0.0.1", "http://127.0.0.1/onvif/device_service");
  tag_StreamSigRespInfo_S reply{};
  EXPECT_EQ(Transmit_Stream_Request(&r, 10, &reply), -1) << "a server has no client";
  EXPECT_EQ(Set_Transmit_Stream_CallBack(&NoFrame, nullptr), -1);

  // A connection made before a second Init survives it: the running server is left alone.
  RawPeer peer(server->port());
  ASSERT_TRUE(WaitFor([&] { return server->GetStats().clients == 1; }));
  EXPECT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), 0);
  EXPECT_EQ(relay::FacadeForTesting()->server(), server);
  ASSERT_TRUE(peer.Send(MSG_DEVLIST_REQ, nullptr, 0));
  int32_t type = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(peer.Read(&type, &body));
  EXPECT_EQ(type, MSG_DEVLIST_RESP);

  // A client beside it, connected to it.
  ASSERT_EQ(Transmit_Init("127.0.0.1", server->port(), TRANSMIT_MODE_CLIENT), 0);
  EXPECT_EQ(Transmit_Devlist_Request(20000), 0);
  EXPECT_EQ(Set_Transmit_Stream_CallBack(&NoFrame, nullptr), 0);

  EXPECT_EQ(Transmit_UnInit(), 0);
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), -1);
  EXPECT_EQ(Transmit_Devlist_Request(10), -1);
  EXPECT_EQ(Set_Transmit_Net_CallBack(&NoNet, nullptr), -1);
  EXPECT_EQ(Transmit_UnInit(), 0);
}

TEST_F(TransmitFacade, AFailedStartIsReturnedAndTriedAgainByTheNextInit) {
  // Something else holds the port the server wants.
  Listener holder;
  setenv("VELKO_RELAY_PORT", std::to_string(holder.port()).c_str(), 1);
  EXPECT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), -1);
  ASSERT_NE(relay::FacadeForTesting()->server(), nullptr) << "the part stays in the facade";
  EXPECT_EQ(Set_Transmit_Net_CallBack(&NoNet, nullptr), 0);
  holder.Close();
  EXPECT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), 0);
  EXPECT_TRUE(relay::FacadeForTesting()->server()->running());
  EXPECT_EQ(Transmit_UnInit(), 0);
}

}  // namespace
