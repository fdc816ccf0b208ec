// The fake P2P library answers the pages' calls the way the library does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeP2p.h"

namespace {

struct Received {
  std::vector<uint32_t> kinds;
  std::vector<uint32_t> stamps;
  static int32_t STDCALL Frame(uint32_t, const P2pStreamDescr_S* d, const P2pFrameHead_S* head, uint32_t kind,
                               const uint8_t*, uint32_t, void* user) {
    auto* self = static_cast<Received*>(user);
    self->kinds.push_back(kind);
    self->stamps.push_back(head->timestamp + d->channel * 1000);
    return 0;
  }
  static int32_t STDCALL Record(uint32_t kind, const uint8_t*, uint32_t, uint32_t position, void* user) {
    static_cast<Received*>(user)->kinds.push_back(kind * 100 + position);
    return 0;
  }
};

TEST(FakeP2p, AnswersLikeTheLibrary) {
  FakeP2p fake;
  ASSERT_EQ(&P2p(), &FakeP2p::Table());
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000001-ABCDE";
  cam.password = "pw";
  cam.descriptions = {FakeP2p::Description("CAM1", 0, 3), FakeP2p::Description("CAM1", 1, 4)};
  fake.AddCamera(cam);
  P2pClientHandle h = reinterpret_cast<P2pClientHandle>(0x1);
  const char* peer = cam.peer.c_str();

  uint32_t status = 0;
  EXPECT_EQ(P2p().Get_Session_Status(h, peer, &status), 0);
  EXPECT_EQ(status, static_cast<uint32_t>(P2P_SESSION_NONE));
  EXPECT_EQ(P2p().Get_Session_Status(nullptr, peer, &status), P2P_ERR_INVALID_PARAM);
  P2pStreamDescr_S d[2];
  uint32_t count = 2;
  EXPECT_EQ(P2p().Get_StreamDescr(h, peer, &count, d), -1);  // no session yet
  EXPECT_EQ(P2p().Connect_Peer(h, peer), 0);
  EXPECT_EQ(P2p().Connect_Peer(h, "unknown"), -1);
  count = 1;  // room for one: no more is written
  EXPECT_EQ(P2p().Get_StreamDescr(h, peer, &count, d), 0);
  EXPECT_EQ(count, 1u);
  count = 2;
  EXPECT_EQ(P2p().Get_StreamDescr(h, peer, &count, d), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(uint32_t{d[1].channel}, 1u);  // a copy: the record is packed

  Received got;
  EXPECT_EQ(P2p().Open_Stream(h, peer, &d[1], Received::Frame, &got, nullptr, "wrong", 0), -1);
  EXPECT_EQ(P2p().Open_Stream(h, peer, &d[1], Received::Frame, &got, nullptr, "pw", 0), 0);
  EXPECT_EQ(std::strlen(d[1].digest), 32u);
  const uint8_t bytes[4] = {0, 0, 0, 1};
  EXPECT_TRUE(fake.PushFrame(peer, 1, 1, bytes, 4, 40));
  EXPECT_TRUE(fake.PushFrame(peer, 1, 2, bytes, 4, 41));
  EXPECT_FALSE(fake.PushFrame(peer, 0, 1, bytes, 4, 42));  // the main stream is not open
  EXPECT_EQ(got.kinds, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(got.stamps, (std::vector<uint32_t>{1040, 1041}));
  EXPECT_EQ(P2p().Close_Stream(h, peer, &d[1]), 0);
  EXPECT_EQ(P2p().Close_Stream(h, peer, &d[1]), -1);
  EXPECT_FALSE(fake.PushFrame(peer, 1, 1, bytes, 4, 43));
  EXPECT_EQ(fake.OpenCount(), 1);

  EXPECT_EQ(P2p().Deliver_Msg(h, peer, 10, "abc", 3), 27);
  const auto msgs = fake.CallsNamed("Deliver_Msg");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].number, 10u);
  EXPECT_EQ(msgs[0].body, (std::vector<uint8_t>{'a', 'b', 'c'}));

  Received rec;
  EXPECT_EQ(P2p().Start_Playback(h, peer, "file1", Received::Record, &rec, 30, "pw"), 0);
  EXPECT_TRUE(fake.PushRecordData(peer, "file1", 1, bytes, 4, 31));
  EXPECT_EQ(P2p().Stop_Download(h, peer, "file1"), -1);  // a playback, not a download
  EXPECT_EQ(P2p().Stop_Playback(h, peer, "file1"), 0);
  EXPECT_FALSE(fake.PushRecordData(peer, "file1", 1, bytes, 4, 32));
  EXPECT_EQ(rec.kinds, (std::vector<uint32_t>{131}));
  EXPECT_TRUE(fake.WaitForCalls("Stop_Playback", 1, 0));
}

// Open_Stream finds its request among the descriptions of the last
// Get_StreamDescr answer only, whichever camera that was.
TEST(FakeP2p, OpensOnlyWhatTheLastDescriptionsAnswerDescribes) {
  FakeP2p fake;
  P2pClientHandle h = reinterpret_cast<P2pClientHandle>(0x1);
  for (const char* id : {"CAM1", "CAM2"}) {
    FakeP2p::Camera cam;
    cam.peer = std::string("VNQ-") + id;
    cam.descriptions = {FakeP2p::Description(id, 0, 3), FakeP2p::Description(id, 1, 4)};
    fake.AddCamera(cam);
    ASSERT_EQ(P2p().Connect_Peer(h, cam.peer.c_str()), 0);
  }
  Received got;
  P2pStreamDescr_S one[2], two[2];
  uint32_t count = 2;
  P2pStreamDescr_S none = FakeP2p::Description("CAM1", 0, 3);
  EXPECT_EQ(P2p().Open_Stream(h, "VNQ-CAM1", &none, Received::Frame, &got, nullptr, "", 0), -1);  // not asked yet
  ASSERT_EQ(P2p().Get_StreamDescr(h, "VNQ-CAM1", &count, one), 0);
  count = 2;
  ASSERT_EQ(P2p().Get_StreamDescr(h, "VNQ-CAM2", &count, two), 0);
  EXPECT_EQ(P2p().Open_Stream(h, "VNQ-CAM1", &one[0], Received::Frame, &got, nullptr, "", 0), -1);
  EXPECT_EQ(P2p().Open_Stream(h, "VNQ-CAM2", &two[1], Received::Frame, &got, nullptr, "", 0), 0);
  count = 2;
  ASSERT_EQ(P2p().Get_StreamDescr(h, "VNQ-CAM1", &count, one), 0);
  EXPECT_EQ(P2p().Open_Stream(h, "VNQ-CAM1", &one[0], Received::Frame, &got, nullptr, "", 0), 0);
  EXPECT_EQ(fake.OpenCount(), 2);
}

TEST(FakeP2p, LibraryCallsComeBack) {
  { FakeP2p fake; }
  EXPECT_EQ(&P2p(), &LibraryP2pCalls());
  EXPECT_EQ(P2p().Open_Stream, &P2P_Client_SDK_Open_Stream);
}

}  // namespace
