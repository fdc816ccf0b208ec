#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "p2p_log.h"

namespace {

using core_test::ReadFile;
using core_test::TempDir;

class CoreLog : public ::testing::Test {
protected:
    void TearDown() override { p2p_log_close(); }
    TempDir dir;
};

TEST_F(CoreLog, LinesCarryTheirLevelAndLongOnesAreCut) {
    p2p_log(3, "before open\n");  // no file yet: nothing, no crash
    ASSERT_EQ(0, p2p_log_open(dir.path().c_str(), "p2plog"));
    EXPECT_EQ(dir.path() + "/p2plog.log", p2p_log_path());
    p2p_log(3, "hello %d\n", 42);
    std::string big(3000, 'x');
    p2p_log(2, "%s", big.c_str());
    p2p_log(4, "\nafter\n");
    p2p_log_close();
    p2p_log(3, "after close\n");

    std::string text = ReadFile(dir.path() + "/p2plog.log");
    std::string head = "[Level: 3] hello 42\n";
    ASSERT_EQ(0u, text.find(head));
    std::string cut = "[Level: 2] " + std::string(kP2pLogLineMax - 1 - 11, 'x');
    EXPECT_EQ(head.size(), text.find(cut));
    EXPECT_EQ(head + cut + "[Level: 4] \nafter\n", text);
}

TEST_F(CoreLog, TrailingSlashAndAppend) {
    std::string withSlash = dir.path() + "/";
    ASSERT_EQ(0, p2p_log_open(withSlash.c_str(), "p2plog"));
    EXPECT_EQ(dir.path() + "/p2plog.log", p2p_log_path());
    p2p_log(3, "one\n");
    ASSERT_EQ(0, p2p_log_open(dir.path().c_str(), "p2plog"));
    p2p_log(3, "two\n");
    p2p_log_close();
    EXPECT_EQ("[Level: 3] one\n[Level: 3] two\n", ReadFile(dir.path() + "/p2plog.log"));
    EXPECT_EQ(-1, p2p_log_open((dir.path() + "/missing/sub").c_str(), "p2plog"));
    EXPECT_EQ("", p2p_log_path());
}

int64_t g_fakeMs = 0;
int64_t FakeNow() { return g_fakeMs; }

// What a stream does with every I-frame (25 fps, an I-frame a second) fills
// the log with at most a line a minute per stream; the held-back ones are
// counted in the next line; each stream and each call site has its own pace.
TEST_F(CoreLog, EveryFrameLinesComeAtMostOnceAPeriodPerKey) {
    ASSERT_EQ(0, p2p_log_open(dir.path().c_str(), "p2plog"));
    p2p_log_set_clock(FakeNow);
    int streamA = 0, streamB = 0;
    const char* ack = "ack %s\n";
    for (int second = 0; second < 180; ++second) {
        g_fakeMs = 5000 + int64_t(second) * 1000;
        p2p_log_every(&streamA, 60, 3, ack, "A");
        p2p_log_every(&streamB, 60, 3, ack, "B");
        p2p_log_every(&streamA, 60, 4, "got I %d\n", second);
    }
    p2p_log_set_clock(nullptr);
    p2p_log_close();
    EXPECT_EQ("[Level: 3] ack A\n[Level: 3] ack B\n[Level: 4] got I 0\n"
              "[Level: 3] ack A (59 more like it)\n[Level: 3] ack B (59 more like it)\n"
              "[Level: 4] got I 60 (59 more like it)\n"
              "[Level: 3] ack A (59 more like it)\n[Level: 3] ack B (59 more like it)\n"
              "[Level: 4] got I 120 (59 more like it)\n",
              ReadFile(dir.path() + "/p2plog.log"));
}

TEST_F(CoreLog, LinesFromManyThreadsStayWhole) {
    ASSERT_EQ(0, p2p_log_open(dir.path().c_str(), "p2plog"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) p2p_log(4, "thread %d line %d end\n", t, i);
        });
    }
    for (auto& th : threads) th.join();
    p2p_log_close();
    std::string text = ReadFile(dir.path() + "/p2plog.log");
    size_t lines = 0, pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = text.substr(pos, nl - pos);
        EXPECT_EQ(0u, line.find("[Level: 4] thread ")) << line;
        EXPECT_EQ(line.size() - 4, line.rfind(" end")) << line;
        ++lines;
        pos = nl + 1;
    }
    EXPECT_EQ(1200u, lines);
}

}  // namespace
