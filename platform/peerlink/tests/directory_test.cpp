#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "peerlink_fixture.h"
#include "pl_directory.h"

using namespace peerlink;

namespace {

sockaddr_in dir_addr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

Clock::time_point soon() { return Clock::now() + std::chrono::seconds(10); }

// A TCP connection to `to` from the local address `from` (any of 127/8).
int connect_from(const char* from, const sockaddr_in& to) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The service closed the connection (hang guard of 10 s).
bool closed_by_service(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One HELLO round trip: the service has taken the connection.
bool hello(int fd) {
  std::string line;
  return send_all(fd, "HELLO\n", 6, soon()) && recv_line(fd, &line, kMaxLine, soon()) && line.rfind("YOU ", 0) == 0;
}

}  // namespace

TEST(Directory, RegistrationLivesAsLongAsItsConnection) {
  testkit::LocalDirectory dir;
  ASSERT_TRUE(dir.ok());
  auto at = dir_addr(dir.port());
  sockaddr_in found{};
  EXPECT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kUnknown);

  int reg = directory_register(at, "cam-1", 4242, soon());
  ASSERT_GE(reg, 0);
  ASSERT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kFound);
  EXPECT_EQ(ntohs(found.sin_port), 4242);
  EXPECT_EQ(ip_text(found.sin_addr), "127.0.0.1");

  // A newer registration replaces the older; the older one's close then
  // leaves the newer in place.
  int reg2 = directory_register(at, "cam-1", 4343, soon());
  ASSERT_GE(reg2, 0);
  close(reg);
  sockaddr_in seen{}, local{};
  bool connected = false;
  ASSERT_TRUE(directory_hello(at, &seen, &local, &connected, soon()));  // a round trip after the close
  ASSERT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kFound);
  EXPECT_EQ(ntohs(found.sin_port), 4343);

  close(reg2);
  for (int i = 0; i < 500 && directory_lookup(at, "cam-1", &found, soon()) == LookupResult::kFound; ++i) {
    usleep(10000);
  }
  EXPECT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kUnknown);
}

TEST(Directory, HelloReportsTheAddressItSaw) {
  testkit::LocalDirectory dir;
  sockaddr_in seen{}, local{};
  bool connected = false;
  ASSERT_TRUE(directory_hello(dir_addr(dir.port()), &seen, &local, &connected, soon()));
  EXPECT_TRUE(connected);
  EXPECT_EQ(ip_text(seen.sin_addr), "127.0.0.1");
  EXPECT_EQ(seen.sin_port, local.sin_port);
}

TEST(Directory, BadRequestsAreAnsweredWithErrorAndDropped) {
  testkit::LocalDirectory dir;
  const std::string cases[] = {
      "FETCH x\n",                           // unknown verb
      "LOOKUP\n",                            // missing identifier
      "REGISTER cam 0\n",                    // port out of range
      "REGISTER cam 70000\n",                // port out of range
      "LOOKUP a b\n",                        // trailing word
      "LOOKUP " + std::string(80, 'x') + "\n",  // identifier too long
      std::string(300, 'A'),                 // line too long, no newline
  };
  for (const auto& req : cases) {
    int fd = tcp_connect(dir_addr(dir.port()), soon());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, req.data(), req.size(), soon()));
    std::string line;
    EXPECT_TRUE(recv_line(fd, &line, 100, soon())) << req;
    EXPECT_EQ(line, "ERROR") << req;
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "connection not dropped after: " << req;
    close(fd);
  }
  // The service still answers.
  sockaddr_in found{};
  EXPECT_EQ(directory_lookup(dir_addr(dir.port()), "cam", &found, soon()), LookupResult::kUnknown);
}

TEST(Directory, StopsWithClientsConnected) {
  pl_directory* d = nullptr;
  ASSERT_EQ(pl_directory_start("127.0.0.1", 0, &d), PL_OK);
  int fd = tcp_connect(dir_addr(pl_directory_port(d)), soon());
  ASSERT_GE(fd, 0);
  pl_directory_stop(d);  // joins its thread
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0);
  close(fd);
}

TEST(Directory, IdleAndUnfinishedRequestsAreDroppedRegistrationsStay) {
  pl_directory_limits limits{};
  limits.line_timeout_ms = 100;
  limits.idle_timeout_ms = 200;
  pl_directory* d = nullptr;
  ASSERT_EQ(pl_directory_start_with("127.0.0.1", 0, &limits, &d), PL_OK);
  auto at = dir_addr(pl_directory_port(d));
  int reg = directory_register(at, "cam-1", 4242, soon());
  ASSERT_GE(reg, 0);
  int idle = tcp_connect(at, soon());
  int half = tcp_connect(at, soon());
  ASSERT_GE(idle, 0);
  ASSERT_GE(half, 0);
  ASSERT_TRUE(send_all(half, "LOOK", 4, soon()));  // a line that never ends
  EXPECT_TRUE(closed_by_service(half));
  EXPECT_TRUE(closed_by_service(idle));
  // The registration has been silent longer than either and is kept.
  sockaddr_in found{};
  EXPECT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kFound);
  char c;
  EXPECT_EQ(recv(reg, &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(reg);
  close(idle);
  close(half);
  pl_directory_stop(d);
}

TEST(Directory, OneAddressCannotTakeEveryConnection) {
  pl_directory_limits limits{};
  limits.max_per_address = 4;
  limits.max_clients = 6;
  pl_directory* d = nullptr;
  ASSERT_EQ(pl_directory_start_with("127.0.0.1", 0, &limits, &d), PL_OK);
  auto at = dir_addr(pl_directory_port(d));
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) {
    int fd = connect_from("127.0.0.2", at);
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    ASSERT_TRUE(hello(fd));
  }
  int fifth = connect_from("127.0.0.2", at);
  ASSERT_GE(fifth, 0);
  EXPECT_TRUE(closed_by_service(fifth)) << "a fifth connection from one address";
  close(fifth);
  // Other addresses are served, up to the limit of all connections.
  sockaddr_in found{};
  EXPECT_EQ(directory_lookup(at, "cam-1", &found, soon()), LookupResult::kUnknown);
  for (int i = 0; i < 2; ++i) {
    int fd = connect_from("127.0.0.3", at);
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    ASSERT_TRUE(hello(fd));
  }
  int seventh = connect_from("127.0.0.4", at);
  ASSERT_GE(seventh, 0);
  EXPECT_TRUE(closed_by_service(seventh)) << "a seventh connection in all";
  close(seventh);
  for (int fd : open) close(fd);
  pl_directory_stop(d);
}
