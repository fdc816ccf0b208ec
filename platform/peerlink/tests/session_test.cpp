// Sessions between two ends in one process, over real loopback sockets.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "pl_directory.h"
#include "pl_frame.h"
#include "pl_net.h"
#include "peerlink_testing.h"
#include "pl_test_util.h"

using namespace peerlink;
using std::chrono::milliseconds;

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

Clock::time_point soon() { return Clock::now() + std::chrono::seconds(10); }

// A device of our own making on a loopback port: it registers `id` with
// the directory and then answers whatever handshake the test scripts.
struct RawDevice {
  int listen_fd = -1;
  int reg_fd = -1;
  uint16_t port = 0;
  RawDevice(uint16_t dir_port, const std::string& id) {
    listen_fd = tcp_listen(loopback(0));
    sockaddr_in b{};
    local_address(listen_fd, &b);
    port = ntohs(b.sin_port);
    reg_fd = directory_register(loopback(dir_port), id, port, soon());
  }
  ~RawDevice() {
    close(listen_fd);
    close(reg_fd);
  }
  // Accepts one client and returns its Hello.
  int accept_hello(Hello* h) {
    int fd = accept(listen_fd, nullptr, nullptr);
    uint8_t head[kFrameHeader];
    EXPECT_TRUE(recv_all(fd, head, sizeof head, soon()));
    std::vector<uint8_t> payload(head[7]);
    EXPECT_TRUE(recv_all(fd, payload.data(), payload.size(), soon()));
    EXPECT_TRUE(decode_hello(payload, h));
    return fd;
  }
  static void welcome(int fd, const Hello& h, const std::string& as_id, uint8_t status = kWelcomeOk) {
    Welcome w;
    w.status = status;
    w.device_id = as_id;
    memcpy(w.nonce, h.nonce, kNonceSize);
    auto p = encode_welcome(w);
    std::vector<uint8_t> out;
    append_frame(&out, kWelcome, p.data(), p.size());
    ASSERT_TRUE(send_all(fd, out.data(), out.size(), soon()));
  }
};

}  // namespace

TEST_F(PeerlinkTest, StreamAndSessionInfoBothWays) {
  std::string id = testkit::unique_id("cam");
  auto [client, dev] = open_pair(id);
  ASSERT_GE(client, 0);
  ASSERT_GE(dev, 0);

  pl_session_info ci, di;
  ASSERT_EQ(pl_check(client, &ci), PL_OK);
  ASSERT_EQ(pl_check(dev, &di), PL_OK);
  EXPECT_STREQ(ci.remote_id, id.c_str());
  EXPECT_EQ(ci.is_device, 0);
  EXPECT_STREQ(di.remote_id, "client");
  EXPECT_EQ(di.is_device, 1);
  EXPECT_STREQ(ci.remote_ip, "127.0.0.1");
  EXPECT_EQ(ci.remote_port, di.lan_port);

  EXPECT_EQ(pl_write(client, 0, "hello device", 12), 12);
  EXPECT_EQ(read_exact(dev, 12), "hello device");
  EXPECT_EQ(pl_write(dev, 0, "hi", 2), 2);
  EXPECT_EQ(read_exact(client, 2), "hi");
  EXPECT_EQ(pl_write(client, 1, "x", 1), PL_ERR_INVALID_CHANNEL);
}

TEST_F(PeerlinkTest, ReadTimeOutReturnsThePartialCount) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  ASSERT_EQ(pl_write(client, 0, "abcde", 5), 5);
  uint32_t pending = 0;
  for (int i = 0; i < 2000 && pending < 5; ++i) {
    ASSERT_EQ(pl_check_buffer(dev, 0, nullptr, &pending), PL_OK);
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(pending, 5u);
  char buf[64];
  int size = sizeof buf;
  EXPECT_EQ(pl_read(dev, 0, buf, &size, 5), PL_ERR_TIME_OUT);
  ASSERT_EQ(size, 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  size = sizeof buf;
  EXPECT_EQ(pl_read(dev, 0, buf, &size, 0), PL_ERR_TIME_OUT);
  EXPECT_EQ(size, 0);
}

TEST_F(PeerlinkTest, PacketsKeepTheirBoundaries) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  const int sizes[] = {1, 7, 1400, 1564, PL_MAX_PACKET};
  for (int n : sizes) {
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(n + i);
    ASSERT_EQ(pl_packet_send(client, 0, p.data(), n), n);
  }
  std::vector<uint8_t> too_big(PL_MAX_PACKET + 1);
  EXPECT_EQ(pl_packet_send(client, 0, too_big.data(), static_cast<int>(too_big.size())), PL_ERR_TOO_BIG);
  for (int n : sizes) {
    std::vector<uint8_t> buf(PL_MAX_PACKET);
    int size = static_cast<int>(buf.size());
    ASSERT_EQ(pl_packet_recv(dev, 0, buf.data(), &size, 10000), PL_OK);
    ASSERT_EQ(size, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], static_cast<uint8_t>(n + i));
  }
  // A packet larger than the caller's room is dropped, not cut.
  ASSERT_EQ(pl_packet_send(client, 0, "0123456789", 10), 10);
  char small[4];
  int size = sizeof small;
  EXPECT_EQ(pl_packet_recv(dev, 0, small, &size, 10000), PL_ERR_TOO_BIG);
  size = sizeof small;
  EXPECT_EQ(pl_packet_recv(dev, 0, small, &size, 0), PL_ERR_TIME_OUT);
}

TEST_F(PeerlinkTest, ConnectToAnUnknownIdentifierFailsWithinItsLimit) {
  // The limit leaves room for the directory to answer at least once on a
  // loaded machine; otherwise the answer is "directory unreachable".
  auto t0 = Clock::now();
  EXPECT_EQ(pl_connect(testkit::unique_id("nobody").c_str(), 1, 2000), PL_ERR_ID_UNKNOWN);
  auto took = Clock::now() - t0;
  EXPECT_GE(took, milliseconds(2000));   // it keeps asking until its limit
  EXPECT_LT(took, milliseconds(60000));  // only a hang guard
  EXPECT_EQ(pl_connect("", 1, 100), PL_ERR_INVALID_ID);
  EXPECT_EQ(pl_connect("has space", 1, 100), PL_ERR_INVALID_ID);
  EXPECT_EQ(pl_connect(std::string(64, 'x').c_str(), 1, 100), PL_ERR_INVALID_ID);
}

// A connect its caller cancels ends with the break, long before its limit,
// whether the flag is set before the call or while it waits for the device.
TEST_F(PeerlinkTest, ACancelledConnectEndsAtOnce) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "set before the call" : "set while it waits");
    volatile int cancel = before ? 1 : 0;
    auto t0 = Clock::now();
    auto call = std::async(std::launch::async, [&] {
      return pl_connect_cancellable(testkit::unique_id("offline").c_str(), 1, 120000, &cancel);
    });
    if (!before) {
      std::this_thread::sleep_for(milliseconds(200));
      __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    }
    EXPECT_EQ(call.get(), PL_ERR_CONNECT_BROKEN);
    EXPECT_LT(Clock::now() - t0, milliseconds(60000));  // only a hang guard; the limit was 120 s
  }
  // An unset flag changes nothing: a known device is reached.
  std::string id = testkit::unique_id("cam");
  volatile int never = 0;
  auto device = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 20000, "k"); });
  int client = pl_connect_cancellable(id.c_str(), 1, 20000, &never);
  int dev = device.get();
  EXPECT_GE(client, 0) << pl_strerror(client);
  EXPECT_GE(dev, 0) << pl_strerror(dev);
  pl_force_close(client);
  pl_force_close(dev);
}

TEST_F(PeerlinkTest, ListenTimesOut) {
  auto t0 = Clock::now();
  EXPECT_EQ(pl_listen(testkit::unique_id("cam").c_str(), 100, ""), PL_ERR_TIME_OUT);
  EXPECT_GE(Clock::now() - t0, milliseconds(100));
}

TEST_F(PeerlinkTest, ListenBreakEndsARunningAndAPendingListen) {
  std::string id = testkit::unique_id("cam");
  auto running = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 60000, ""); });
  // The break must reach the listen whether or not it has started yet.
  ASSERT_EQ(pl_listen_break(), PL_OK);
  EXPECT_EQ(running.get(), PL_ERR_LISTEN_BROKEN);
  EXPECT_EQ(pl_listen(id.c_str(), 50, ""), PL_ERR_TIME_OUT);  // nothing left pending
}

TEST_F(PeerlinkTest, DeviceAnsweringWithAnotherIdentifierIsRefused) {
  std::string id = testkit::unique_id("cam");
  RawDevice fake(dir_.port(), id);
  ASSERT_GE(fake.reg_fd, 0);
  std::thread t([&] {
    Hello h;
    int fd = fake.accept_hello(&h);
    EXPECT_EQ(h.wanted_id, id);
    RawDevice::welcome(fd, h, "someone-else");
    char c;
    recv(fd, &c, 1, 0);  // until the client drops us
    close(fd);
  });
  EXPECT_EQ(pl_connect(id.c_str(), 1, 10000), PL_ERR_HANDSHAKE);
  t.join();
}

TEST_F(PeerlinkTest, DeviceRefusesAClientThatAsksForAnotherIdentifier) {
  // The directory points "alias" at a real device that listens as `id`.
  std::string id = testkit::unique_id("cam"), alias = testkit::unique_id("alias");
  auto device = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 1500, ""); });
  sockaddr_in found{};
  auto end = Clock::now() + std::chrono::seconds(10);
  while (directory_lookup(loopback(dir_.port()), id, &found, soon()) != LookupResult::kFound && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  int reg = directory_register(loopback(dir_.port()), alias, ntohs(found.sin_port), soon());
  ASSERT_GE(reg, 0);
  EXPECT_EQ(pl_connect(alias.c_str(), 1, 10000), PL_ERR_HANDSHAKE);
  EXPECT_EQ(device.get(), PL_ERR_TIME_OUT);  // no session was opened
  close(reg);
}

TEST_F(PeerlinkTest, SilentConnectionsHoldUpNoHandshake) {
  // Connections that never say hello wait beside a real client's handshake,
  // not in front of it (each may take the whole handshake time).
  std::string id = testkit::unique_id("cam");
  auto device = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 30000, ""); });
  sockaddr_in found{};
  auto until = Clock::now() + std::chrono::seconds(20);
  while (directory_lookup(loopback(dir_.port()), id, &found, until) != LookupResult::kFound && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    int fd = tcp_connect(found, soon());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // A half-sent Hello too.
  std::vector<uint8_t> half(kFrameHeader);
  put_frame_header(half.data(), kHello, 40);
  ASSERT_TRUE(send_all(silent[2], half.data(), half.size(), soon()));
  int client = pl_connect(id.c_str(), 1, 10000);
  int dev = device.get();
  EXPECT_GE(client, 0) << pl_strerror(client);
  EXPECT_GE(dev, 0) << pl_strerror(dev);
  // The waiting connections stay with the listener for its next call;
  // another client still gets through.
  auto again = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 30000, ""); });
  int client2 = pl_connect(id.c_str(), 1, 10000);
  EXPECT_GE(client2, 0) << pl_strerror(client2);
  EXPECT_GE(again.get(), 0);
  for (int fd : silent) close(fd);
}

TEST_F(PeerlinkTest, GarbageFromThePeerDropsTheSession) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> oversized(kFrameHeader);
  put_frame_header(oversized.data(), kData, kMaxDataPayload + 1);
  std::vector<uint8_t> big_packet(kFrameHeader);
  put_frame_header(big_packet.data(), kPacket, PL_MAX_PACKET + 1);
  std::vector<uint8_t> hello_again(kFrameHeader);
  put_frame_header(hello_again.data(), kHello, 0);
  const Case cases[] = {
      {"bad magic", {0x00, kData, 0, 0, 0, 0, 0, 1, 'x'}},
      {"unknown type", {kFrameMagic, 99, 0, 0, 0, 0, 0, 1, 'x'}},
      {"oversized data frame", oversized},
      {"oversized packet", big_packet},
      {"handshake frame inside the session", hello_again},
  };
  for (const auto& c : cases) {
    std::string id = testkit::unique_id("cam");
    RawDevice fake(dir_.port(), id);
    int fd = -1;
    std::thread t([&] {
      Hello h;
      fd = fake.accept_hello(&h);
      RawDevice::welcome(fd, h, id);
      // A good frame first: it must still be readable after the drop.
      std::vector<uint8_t> out;
      append_frame(&out, kData, "ok", 2);
      out.insert(out.end(), c.bytes.begin(), c.bytes.end());
      send_all(fd, out.data(), out.size(), soon());
    });
    int s = pl_connect(id.c_str(), 1, 10000);
    t.join();
    ASSERT_GE(s, 0) << c.what;
    EXPECT_EQ(read_exact(s, 2), "ok") << c.what;
    char buf[8];
    int size = sizeof buf;
    EXPECT_EQ(pl_read(s, 0, buf, &size, 10000), PL_ERR_CLOSED_BAD_DATA) << c.what;
    EXPECT_EQ(pl_write(s, 0, "x", 1), PL_ERR_CLOSED_BAD_DATA) << c.what;
    EXPECT_EQ(pl_force_close(s), PL_OK);
    close(fd);
  }
}

// The frame parser on its own: what a header allows, byte by byte.
TEST(PeerlinkFrames, ParserTakesOnlyKnownFrames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    FrameParser::Result first;
  };
  const Case cases[] = {
      {"empty data frame", {kFrameMagic, kData, 0, 0, 0, 0, 0, 0}, FrameParser::kFrame},
      {"unknown type, empty", {kFrameMagic, 9, 0, 0, 0, 0, 0, 0}, FrameParser::kGarbage},
      {"type zero, empty", {kFrameMagic, 0, 0, 0, 0, 0, 0, 0}, FrameParser::kGarbage},
      {"empty packet", {kFrameMagic, kPacket, 0, 0, 0, 0, 0, 0}, FrameParser::kGarbage},
      {"ping", {kFrameMagic, kPing, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}, FrameParser::kFrame},
      {"pong of 7 bytes", {kFrameMagic, kPong, 0, 0, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7}, FrameParser::kGarbage},
      {"empty ping", {kFrameMagic, kPing, 0, 0, 0, 0, 0, 0}, FrameParser::kGarbage},
      {"reserved bytes set", {kFrameMagic, kData, 0, 1, 0, 0, 0, 0}, FrameParser::kGarbage},
      {"header cut short", {kFrameMagic, kData, 0, 0, 0, 0}, FrameParser::kNeedMore},
  };
  for (const auto& c : cases) {
    FrameParser p;
    p.feed(c.bytes.data(), c.bytes.size());
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    EXPECT_EQ(p.next(&type, &payload), c.first) << c.what;
  }
}

TEST_F(PeerlinkTest, ForceCloseWakesWaitersAndRetiresTheHandle) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  auto reader = std::async(std::launch::async, [dev = dev] {
    char buf[16];
    int size = sizeof buf;
    return pl_read(dev, 0, buf, &size, 60000);
  });
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(pl_force_close(dev), PL_OK);
  EXPECT_EQ(reader.get(), PL_ERR_INVALID_SESSION);
  EXPECT_EQ(pl_force_close(dev), PL_ERR_INVALID_SESSION);
  pl_session_info info;
  EXPECT_EQ(pl_check(dev, &info), PL_ERR_INVALID_SESSION);

  // The other end reads what was sent before, then sees the close.
  char buf[4];
  int size = sizeof buf;
  EXPECT_EQ(pl_read(client, 0, buf, &size, 10000), PL_ERR_CLOSED_REMOTE);

  // New sessions get new handles.
  auto [c2, d2] = open_pair(testkit::unique_id("cam"));
  EXPECT_GT(c2, dev);
  EXPECT_GT(d2, dev);
}

TEST_F(PeerlinkTest, RemoteCloseKeepsReceivedBytesReadable) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  ASSERT_EQ(pl_write(client, 0, "last words", 10), 10);
  ASSERT_EQ(pl_packet_send(client, 0, "pkt", 3), 3);
  // Wait until both arrived, then close the sender.
  uint32_t pending = 1;
  for (int i = 0; i < 5000 && pending; ++i) {
    pl_check_buffer(client, 0, &pending, nullptr);
    std::this_thread::sleep_for(milliseconds(1));
  }
  uint32_t readable = 0;
  for (int i = 0; i < 5000 && readable < 10; ++i) {
    pl_check_buffer(dev, 0, nullptr, &readable);
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(pl_force_close(client), PL_OK);
  EXPECT_EQ(read_exact(dev, 10), "last words");
  char buf[16];
  int size = sizeof buf;
  EXPECT_EQ(pl_packet_recv(dev, 0, buf, &size, 10000), PL_OK);
  EXPECT_EQ(size, 3);
  size = sizeof buf;
  EXPECT_EQ(pl_read(dev, 0, buf, &size, 10000), PL_ERR_CLOSED_REMOTE);
}

TEST_F(PeerlinkTest, NetworkDetectAsksTheDirectory) {
  pl_net_report r;
  ASSERT_EQ(pl_network_detect(&r, 0), PL_OK);
  EXPECT_EQ(r.reachable, 1);
  EXPECT_EQ(r.dir_resolved, 1);
  EXPECT_EQ(r.dir_hello, 1);
  EXPECT_STREQ(r.lan_ip, "127.0.0.1");
  EXPECT_STREQ(r.wan_ip, "127.0.0.1");

  // A directory that is gone: reachable 0, hello 0.
  uint16_t port;
  {
    testkit::LocalDirectory gone;
    port = gone.port();
  }
  ASSERT_EQ(pl_initialize(("dir=127.0.0.1:" + std::to_string(port)).c_str()), PL_OK);
  EXPECT_EQ(pl_network_detect(&r, 0), PL_ERR_DIRECTORY);
  EXPECT_EQ(r.reachable, 0);
  EXPECT_EQ(r.dir_hello, 0);
}

TEST(PeerlinkInit, InitStrings) {
  EXPECT_EQ(pl_initialize(nullptr), PL_OK);
  EXPECT_EQ(pl_initialize(""), PL_OK);
  EXPECT_EQ(pl_initialize("dir=10.0.0.2:5000;bind=10.0.0.9;name=pc-1"), PL_OK);
  EXPECT_EQ(pl_initialize("dir=host.example"), PL_OK);
  EXPECT_EQ(pl_initialize("dir=127.0.0.1:0"), PL_ERR_INVALID_ARG);
  EXPECT_EQ(pl_initialize("dir=127.0.0.1:99999"), PL_ERR_INVALID_ARG);
  EXPECT_EQ(pl_initialize("bind=not-an-address"), PL_ERR_INVALID_ARG);
  EXPECT_EQ(pl_initialize("garbage"), PL_ERR_INVALID_ARG);
  EXPECT_EQ(pl_version() >> 24, 1u);
  pl_deinitialize();
  EXPECT_EQ(pl_connect("cam", 0, 10), PL_ERR_NOT_INITIALIZED);
}

TEST_F(PeerlinkTest, ListeningSocketIsBoundToOneAddressOnly) {
  // bind=127.0.0.1: the device's socket must not answer on another local
  // address (127.0.0.2 is local too, so a socket bound to every interface
  // would accept there).
  ASSERT_EQ(pl_initialize((dir_.init_string() + ";bind=127.0.0.1;name=pc-7").c_str()), PL_OK);
  std::string id = testkit::unique_id("cam");
  auto device = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 20000, ""); });
  sockaddr_in found{};
  auto until = Clock::now() + std::chrono::seconds(20);
  while (directory_lookup(loopback(dir_.port()), id, &found, until) != LookupResult::kFound && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(ip_text(found.sin_addr), "127.0.0.1");
  sockaddr_in other = found;
  inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
  int fd = tcp_connect(other, Clock::now() + std::chrono::seconds(5));
  EXPECT_LT(fd, 0) << "the listening socket answers on 127.0.0.2";
  if (fd >= 0) close(fd);

  int s = pl_connect(id.c_str(), 0, 20000);
  int d = device.get();
  ASSERT_GE(s, 0);
  ASSERT_GE(d, 0);
  pl_session_info info;
  ASSERT_EQ(pl_check(d, &info), PL_OK);
  EXPECT_STREQ(info.remote_id, "pc-7");  // the client's name from the init string
}

// A peer that floods frames and never reads what this end sends: whatever
// it sends, what the session holds because of it stays under the layer's
// bound while the flood lasts, and the session stays usable.
TEST_F(PeerlinkTest, APeerThatFloodsAndNeverReadsFillsNoQueueBeyondTheBound) {
  struct Case {
    const char* what;
    uint8_t type;
    size_t payload;
  };
  const Case cases[] = {
      {"pings", kPing, kPingPayload},
      {"packets", kPacket, PL_MAX_PACKET},
  };
  for (const auto& c : cases) {
    std::string id = testkit::unique_id("cam");
    RawDevice fake(dir_.port(), id);
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread t([&] {
      Hello h;
      fd = fake.accept_hello(&h);
      int small = 4096;  // so that what the client sends backs up at once
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      RawDevice::welcome(fd, h, id);
      std::vector<uint8_t> burst;
      std::vector<uint8_t> payload(c.payload, 0x5A);
      for (size_t i = 0; burst.size() < (1u << 20); ++i) {
        for (size_t k = 0; k < 8 && k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i >> (8 * k));
        append_frame(&burst, c.type, payload.data(), payload.size());
      }
      for (int i = 0; i < 48; ++i)  // 48 MiB
        if (!send_all(fd, burst.data(), burst.size(), soon())) break;
      done = true;
    });
    int s = pl_connect(id.c_str(), 1, 10000);
    ASSERT_GE(s, 0) << c.what;
    // This end writes too, so that its own sending backs up as well.
    std::vector<char> chunk(65536, 'w');
    long long peak = 0;
    while (!done) {
      uint32_t pending = 0;
      pl_check_buffer(s, PL_CHANNEL, &pending, nullptr);
      if (pending < (1u << 20)) pl_write(s, PL_CHANNEL, chunk.data(), static_cast<int>(chunk.size()));
      peak = std::max(peak, testkit::held_bytes(s) - static_cast<long long>(pending));
      std::this_thread::sleep_for(milliseconds(1));
    }
    t.join();
    uint32_t pending = 0;
    EXPECT_EQ(pl_check_buffer(s, PL_CHANNEL, &pending, nullptr), PL_OK) << c.what << ": the session stays open";
    peak = std::max(peak, testkit::held_bytes(s) - static_cast<long long>(pending));
    EXPECT_LE(peak, testkit::held_bound()) << c.what;
    EXPECT_EQ(pl_force_close(s), PL_OK);
    close(fd);
  }
}
