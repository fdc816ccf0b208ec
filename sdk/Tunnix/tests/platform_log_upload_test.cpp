// The library log's upload to the platform's log sink, and the log's
// rotation that gives the upload its older file.
#include <atomic>

#include "core_test_util.h"
#include "fakeplatform.h"
#include "p2p_log.h"
#include "p2p_log_upload.h"

namespace {

class LogUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        fakeplatform::Config c;
        c.locatorPort = c.deviceLocatorPort = -1;
        c.platformPort = 0;
        c.logPort = 0;
        c.featurePort = -1;
        std::string error;
        ASSERT_EQ(0, sink.Start(c, &error)) << error;
        Write("p2plog-1.log", "older lines\n");
        Write("p2plog.log", "newer lines\n");
        options.delayMs = 0;
        options.clock = [this] { return now.load(); };
    }
    void Write(const char* name, const std::string& text) {
        FILE* f = fopen((dir.path() + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    std::unique_ptr<P2pLogUpload> Make(const std::string& account) {
        uint16_t port = sink.LogPort();
        return std::unique_ptr<P2pLogUpload>(new P2pLogUpload(
            dir.path(), account,
            [port](char* address, uint16_t* p) {
                snprintf(address, 16, "127.0.0.1");
                *p = port;
                return 0;
            },
            options));
    }
    std::string Title(const char* name) { return "\n------title:" + dir.path() + "/" + name + "-------\n"; }

    core_test::TempDir dir;
    fakeplatform::Server sink;
    P2pLogUploadOptions options;
    std::atomic<int64_t> now{1700000000};
};

TEST_F(LogUpload, TheSinkGetsTheHeadAndTheJoinedLogs) {
    auto up = Make("demo");
    up->Start();
    ASSERT_TRUE(sink.WaitUploads(1));
    fakeplatform::Upload u = sink.Uploads()[0];
    EXPECT_EQ("demo", u.account);
    EXPECT_EQ(p2p_log_archive_name("demo", now), u.name);
    std::string want = Title("p2plog-1.log") + "older lines\n" + Title("p2plog.log") + "newer lines\n";
    EXPECT_EQ(want, std::string(u.data.begin(), u.data.end()));
    EXPECT_TRUE(u.whole);
    // The joined file stays in the log folder.
    EXPECT_EQ(want, core_test::ReadFile(dir.path() + "/" + u.name));
}

TEST_F(LogUpload, OneUploadAMinute) {
    auto up = Make("demo");
    up->Start();
    now += 60;
    up->Start();
    EXPECT_EQ(1, up->Started());
    now += 1;
    up->Start();
    EXPECT_EQ(2, up->Started());
    ASSERT_TRUE(sink.WaitUploads(2));
    up->Stop();
    EXPECT_EQ(2u, sink.Uploads().size());
}

TEST_F(LogUpload, ALogOverTheLimitIsLeftOut) {
    options.sizeLimit = 12;   // "older lines\n" fits exactly; the newer log is one byte more
    Write("p2plog.log", "newer lines!\n");
    auto up = Make("demo");
    up->Start();
    ASSERT_TRUE(sink.WaitUploads(1));
    std::vector<uint8_t> data = sink.Uploads()[0].data;
    std::string got(data.begin(), data.end());
    EXPECT_EQ(Title("p2plog-1.log") + "older lines\n", got);
}

TEST_F(LogUpload, AccountNamesBecomeSafeFileNames) {
    struct Case {
        const char* account;
        const char* prefix;
    } cases[] = {
        {"demo", "demo_"},
        {"../../etc/x", "______etc_x_"},
        {".hidden", "_hidden_"},
        {"", "client_"},
        {"a-very-long-account-name", "a-very-long-_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        std::string name = p2p_log_archive_name(c.account, 1700000000);
        EXPECT_EQ(0u, name.find(c.prefix));
        EXPECT_LE(name.size(), 31u);
        EXPECT_EQ(std::string::npos, name.find('/'));
        EXPECT_EQ(".txt", name.substr(name.size() - 4));
    }
}

TEST_F(LogUpload, AFullLogBecomesTheOlderOne) {
    ASSERT_EQ(0, p2p_log_open(dir.path().c_str(), "rot"));
    p2p_log_set_rotate_bytes(200);
    for (int i = 0; i < 10; ++i) p2p_log(P2P_LOG_INFO, "line %d of the log, long enough to fill it\n", i);
    p2p_log_close();
    p2p_log_set_rotate_bytes(0);
    std::string older = core_test::ReadFile(dir.path() + "/rot-1.log");
    std::string current = core_test::ReadFile(dir.path() + "/rot.log");
    EXPECT_GE(older.size(), 200u);
    EXPECT_LT(current.size(), 200u);
    EXPECT_NE(std::string::npos, (older + current).find("line 9 of the log"));
}

}  // namespace
