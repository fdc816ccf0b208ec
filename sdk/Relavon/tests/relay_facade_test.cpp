// The Transmit_* interface: which part each call reaches, a second
// Transmit_Init, and the end of the facade.
#include <gtest/gtest.h>

#include <algorithm>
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

// The server's settings: this host only unless the LAN is asked for, and
// only the local networks' clients unless the allowed list says otherwise.
TEST_F(TransmitFacade, TheServerServesThisHostUnlessTheSettingsSayOtherwise) {
  auto contains = [](const std::vector<relay::Network>& nets, const char* ip) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    return std::any_of(nets.begin(), nets.end(), [&](const relay::Network& n) { return n.Contains(ntohl(a.s_addr)); });
  };
  unsetenv("VELKO_RELAY_BIND");
  unsetenv("VELKO_RELAY_ALLOW");
  relay::ServerOptions o = relay::ServerOptionsFromEnvironment();
  EXPECT_EQ(o.bind_ip, "127.0.0.1");
  const struct {
    const char* allow;  // null: not set
    std::vector<const char*> in, out;
  } cases[] = {
      {nullptr, {"127.0.0.1", "10.1.2.3", "172.31.0.9", "192.168.1.20", "169.254.3.4"}, {"8.8.8.8", "172.32.0.1", "100.64.0.1"}},
      {"10.1.0.0/16 192.168.7.7", {"10.1.200.3", "192.168.7.7"}, {"10.2.0.1", "192.168.7.8", "127.0.0.1"}},
      {"0.0.0.0/0", {"8.8.8.8", "127.0.0.1"}, {}},
      {"10.0.0.0/33", {}, {"10.0.0.1", "127.0.0.1"}},  // cannot be read: nobody
      {"10.0.0.1,bogus", {}, {"10.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allow ? c.allow : "(not set)");
    if (c.allow) setenv("VELKO_RELAY_ALLOW", c.allow, 1);
    o = relay::ServerOptionsFromEnvironment();
    for (const char* ip : c.in) EXPECT_TRUE(contains(o.allow, ip)) << ip;
    for (const char* ip : c.out) EXPECT_FALSE(contains(o.allow, ip)) << ip;
  }
  unsetenv("VELKO_RELAY_ALLOW");

  // Started with the default, the server answers on loopback and not on the
  // host's LAN address.
  ASSERT_EQ(Transmit_Init(nullptr, 0, TRANSMIT_MODE_SERVER), 0);
  relay::CServer* server = relay::FacadeForTesting()->server();
  RawPeer local(server->port());
  EXPECT_TRUE(local.connected());
  const std::string lan = relay::FirstLanAddress();
  if (lan != "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->port());
    inet_pton(AF_INET, lan.c_str(), &a.sin_addr);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "reached on " << lan;
    close(fd);
  }
  EXPECT_EQ(Transmit_UnInit(), 0);
}

}  // namespace
