// Shared set-up of the peerlink tests: a directory on a free loopback port
// and the layer initialised to use it.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>

#include "peerlink.h"
#include "peerlink_fixture.h"

class PeerlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(pl_initialize(dir_.init_string().c_str()), PL_OK);
  }
  void TearDown() override { pl_deinitialize(); }

  // A client session and the device session it reached, both in this process.
  std::pair<int, int> open_pair(const std::string& id) {
    auto device = std::async(std::launch::async, [id] { return pl_listen(id.c_str(), 20000, "k"); });
    int client = pl_connect(id.c_str(), 1, 20000);
    int dev = device.get();
    EXPECT_GE(client, 0) << pl_strerror(client);
    EXPECT_GE(dev, 0) << pl_strerror(dev);
    return {client, dev};
  }

  // Reads exactly n bytes (hang guard of 20 s).
  std::string read_exact(int s, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got < n && std::chrono::steady_clock::now() < end) {
      int size = static_cast<int>(n - got);
      int rc = pl_read(s, PL_CHANNEL, &out[got], &size, 100);
      got += static_cast<size_t>(size);
      if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
    }
    out.resize(got);
    return out;
  }

  peerlink::testkit::LocalDirectory dir_;
};
