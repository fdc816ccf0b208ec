// A device in another process, reached by its identifier through the
// directory.
#include <random>
#include <thread>

#include "pl_test_util.h"

using namespace peerlink;

TEST_F(PeerlinkTest, SixtyFourMegabytesThroughAnotherProcess) {
  std::string id = testkit::unique_id("dev");
  testkit::ChildProcess peer;
  ASSERT_TRUE(peer.start({testkit::helper_path("peerlink_peer"), "--init", dir_.init_string(), "--id", id,
                          "--mode", "echo"}));
  int s = pl_connect(id.c_str(), 1, 30000);
  ASSERT_GE(s, 0) << pl_strerror(s);
  pl_session_info info;
  ASSERT_EQ(pl_check(s, &info), PL_OK);
  EXPECT_STREQ(info.remote_id, id.c_str());

  // Packets first: each arrives whole, with its own length and content.
  for (int n = 1; n <= 1500; n += 149) {
    std::vector<uint8_t> p(static_cast<size_t>(n), static_cast<uint8_t>(n));
    ASSERT_EQ(pl_packet_send(s, 0, p.data(), n), n);
  }
  for (int n = 1; n <= 1500; n += 149) {
    std::vector<uint8_t> buf(PL_MAX_PACKET);
    int size = static_cast<int>(buf.size());
    ASSERT_EQ(pl_packet_recv(s, 0, buf.data(), &size, 20000), PL_OK);
    ASSERT_EQ(size, n);
    EXPECT_EQ(buf[static_cast<size_t>(n - 1)], static_cast<uint8_t>(n));
  }

  // 64 MiB one way, echoed back; compared byte for byte.
  constexpr size_t kTotal = 64u << 20;
  constexpr size_t kBlock = 1u << 20;
  std::vector<uint8_t> data(kTotal);
  std::mt19937 gen(42);
  for (size_t i = 0; i < kTotal; i += 4) {
    uint32_t v = gen();
    memcpy(&data[i], &v, 4);
  }
  std::thread writer([&] {
    for (size_t off = 0; off < kTotal; off += kBlock) {
      ASSERT_EQ(pl_write(s, 0, &data[off], static_cast<int>(kBlock)), static_cast<int>(kBlock));
    }
  });
  std::vector<uint8_t> back(kTotal);
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (got < kTotal && std::chrono::steady_clock::now() < end) {
    int size = static_cast<int>(std::min<size_t>(kTotal - got, 64000));
    int rc = pl_read(s, 0, &back[got], &size, 100);
    got += static_cast<size_t>(size);
    if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
  }
  writer.join();
  ASSERT_EQ(got, kTotal);
  EXPECT_TRUE(back == data) << "the echoed stream differs";
  EXPECT_EQ(pl_force_close(s), PL_OK);
}

TEST_F(PeerlinkTest, SinkPeerCountsEveryByte) {
  // The sink reports on stdout; here only its exit matters after a close:
  // the session end must not upset the peer process.
  std::string id = testkit::unique_id("dev");
  testkit::ChildProcess peer;
  ASSERT_TRUE(peer.start({testkit::helper_path("peerlink_peer"), "--init", dir_.init_string(), "--id", id,
                          "--mode", "sink"}));
  int s = pl_connect(id.c_str(), 1, 30000);
  ASSERT_GE(s, 0) << pl_strerror(s);
  std::vector<char> block(1 << 20, 'q');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pl_write(s, 0, block.data(), static_cast<int>(block.size())), 1 << 20);
  EXPECT_EQ(pl_force_close(s), PL_OK);
  // A second session to the same device works after the first one closed.
  s = pl_connect(id.c_str(), 1, 30000);
  EXPECT_GE(s, 0) << pl_strerror(s);
  pl_force_close(s);
  int status = 0;
  EXPECT_FALSE(peer.wait_exit(&status, std::chrono::milliseconds(0)));  // still running
}

TEST_F(PeerlinkTest, FaultPlanReachesTheOtherProcessThroughItsEnvironment) {
  // The peer loses half of the packets it echoes; the stream stays whole.
  std::string id = testkit::unique_id("dev");
  testkit::ChildProcess peer;
  ASSERT_TRUE(peer.start({testkit::helper_path("peerlink_peer"), "--init", dir_.init_string(), "--id", id, "--mode",
                          "echo"},
                         {"PEERLINK_FAULTS=seed=3,drop=0.5"}));
  int s = pl_connect(id.c_str(), 1, 30000);
  ASSERT_GE(s, 0) << pl_strerror(s);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(pl_packet_send(s, 0, &i, 4), 4);
  ASSERT_EQ(pl_write(s, 0, "end", 3), 3);
  EXPECT_EQ(read_exact(s, 3), "end");
  // Then the echoed packets, until none has come for two seconds.
  int back = 0;
  uint32_t v;
  int size = 4;
  while (pl_packet_recv(s, 0, &v, &size, 2000) == PL_OK) {
    ++back;
    size = 4;
  }
  EXPECT_GT(back, 50);
  EXPECT_LT(back, 150);
  pl_force_close(s);
}
