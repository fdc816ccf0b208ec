// The road of a user's double-click: the fakeplatform program runs from a
// configuration file, an application client registers with it through the
// library's exports, turns a camera ID into the camera's P2P identifier and
// connects to camsim running under that identifier.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fakeplatform.h"
#include "p2p_client_sdk.h"
#include "p2p_runtime.h"
#include "peerlink_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string TempDir(const char* tag) {
    std::string t = std::string("/tmp/fakeplatform_") + tag + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    return d ? d : "";
}

// A child process whose standard output the test reads line by line.
class Program {
public:
    ~Program() { Stop(); }
    bool Start(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        return rc == 0 && out_;
    }
    // The next line of its output; empty at its end.
    std::string ReadLine() {
        char line[512];
        if (!out_ || !fgets(line, sizeof(line), out_)) return std::string();
        return line;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_) fclose(out_);
        out_ = nullptr;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TEST(FakePlatformConfig, LinesAreReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"account demo demo-pass\ncamera CAM1 PEER-1  # comment\n\n# only a comment\n", true},
        {"locator lbs.example 127.0.0.1\nbind 127.0.0.1\nlocator-port 0\nplatform-port 9000\n", true},
        {"account demo\n", false},                    // no password
        {"camera CAM1 PEER-1 extra\n", false},         // a word too many
        {"locator lbs.example not-an-address\n", false},
        {"locator-port 70000\n", false},
        {"colour blue\n", false},
    };
    std::string dir = TempDir("config");
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(dir + "/c.conf") << c.text;
        fakeplatform::Config config;
        std::string error;
        EXPECT_EQ(c.ok ? 0 : -1, fakeplatform::LoadConfig(dir + "/c.conf", &config, &error)) << error;
    }
    fakeplatform::Config config;
    std::string error;
    std::ofstream(dir + "/c.conf") << cases[0].text;
    ASSERT_EQ(0, fakeplatform::LoadConfig(dir + "/c.conf", &config, &error));
    ASSERT_EQ(1u, config.accounts.size());
    EXPECT_EQ("demo-pass", config.accounts[0].password);
    EXPECT_EQ("PEER-1", config.cameras["CAM1"]);
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
}

TEST(FakePlatformConfig, ScriptRules) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t type;
        fakeplatform::Action action;
        int times;
    } cases[] = {
        {"license late x1", true, 0x102D, fakeplatform::Action::kLate, 1},
        {"0x102D wrong-seq", true, 0x102D, fakeplatform::Action::kWrongSeq, -1},
        {"register-server relocate 127.0.0.1:9000 x2", true, 0x1001, fakeplatform::Action::kRelocate, 2},
        {"locator drop", true, 0x1022, fakeplatform::Action::kDrop, -1},
        {"login error 7", true, 0x1003, fakeplatform::Action::kError, -1},
        {"register-server relocate 127.0.0.1", false, 0, fakeplatform::Action::kDrop, 0},
        {"license explode", false, 0, fakeplatform::Action::kDrop, 0},
        {"nothing drop", false, 0, fakeplatform::Action::kDrop, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fakeplatform::Rule r;
        std::string error;
        ASSERT_EQ(c.ok, fakeplatform::ParseRule(c.line, &r, &error)) << error;
        if (!c.ok) continue;
        EXPECT_EQ(c.type, r.type);
        EXPECT_EQ(int(c.action), int(r.action));
        EXPECT_EQ(c.times, r.times);
    }
}

class FakePlatformRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
        work_ = TempDir("road");
        ASSERT_FALSE(work_.empty());
        camera_ = peerlink::testkit::unique_id("ROADCAM");
    }
    void TearDown() override {
        if (handle_) P2P_Client_SDK_UnInit(handle_);
        cam_.stop();
        platform_.Stop();
        P2pRuntime::Instance().SetSettings(P2pLibSettings());
        std::string cmd = "rm -rf '" + work_ + "'";
        (void)system(cmd.c_str());
    }

    peerlink::testkit::LocalDirectory dir_;
    peerlink::testkit::ChildProcess cam_;
    Program platform_;
    std::string work_;
    std::string camera_;
    P2pClientHandle handle_ = nullptr;
};

TEST_F(FakePlatformRoad, CameraIdToSessionWithTheCamera) {
    // The platform program, as a person starts it: a config file, free ports.
    std::ofstream(work_ + "/platform.conf") << "account demo demo-pass\n"
                                            << "camera DEMO0001 " << camera_ << "\n";
    ASSERT_TRUE(platform_.Start({FAKEPLATFORM_BIN, "--config", work_ + "/platform.conf", "--locator-port", "0",
                                 "--device-locator-port", "0", "--platform-port", "0", "--log-port", "0",
                                 "--feature-port", "0"}));
    std::string ready = platform_.ReadLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ready, m, std::regex("^fakeplatform ready locator=127\\.0\\.0\\.1:([0-9]+) "
                                                       "device-locator=127\\.0\\.0\\.1:[0-9]+ "
                                                       "platform=127\\.0\\.0\\.1:[0-9]+ log=127\\.0\\.0\\.1:[0-9]+ "
                                                       "feature=127\\.0\\.0\\.1:[0-9]+")))
        << ready;
    // The camera under the identifier the platform knows for DEMO0001.
    std::string camDir = work_ + "/cam";
    ASSERT_EQ(0, mkdir(camDir.c_str(), 0700));
    ASSERT_TRUE(cam_.start({CAMSIM_BIN, "--id", camera_, "--dir", camDir, "--synthetic", "--records", "0"},
                           {"VELKO_PEERLINK_INIT=" + dir_.init_string()}));

    P2pLibSettings s;
    s.platformIp = "127.0.0.1";
    s.platform.locatorPort = uint16_t(std::stoi(m[1]));
    P2pRuntime::Instance().SetSettings(s);
    P2pInitParam_S param{};
    param.type = 19;
    std::strcpy(param.account, "demo");
    std::strcpy(param.password, "demo-pass");
    std::string appDir = work_ + "/app";
    ASSERT_EQ(0, mkdir(appDir.c_str(), 0700));
    ASSERT_EQ(0, P2P_Client_SDK_Init(&param, "127.0.0.1", appDir.c_str(), &handle_));
    ASSERT_EQ(0, P2P_Client_SDK_Register(handle_, 0, 0));

    char license[64];
    memset(license, 0, sizeof(license));
    ASSERT_EQ(0, P2P_Client_SDK_Get_Device_License(handle_, "DEMO0001", license));
    EXPECT_EQ(camera_, license);
    EXPECT_EQ(int(fakeplatform::kErrUnknownCamera), P2P_Client_SDK_Get_Device_License(handle_, "DEMO9999", license));

    // camsim makes its recordings before it listens: try until it answers.
    auto until = std::chrono::steady_clock::now() + 60s;
    int r = -1;
    while ((r = P2P_Client_SDK_Connect_Peer(handle_, license)) != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(0, r);
    uint32_t status = 0;
    ASSERT_EQ(0, P2P_Client_SDK_Get_Session_Status(handle_, license, &status));
    EXPECT_EQ(3u, status);
}

}  // namespace
