// Fixture for tests that drive the exported interface: a private log
// folder, the library's settings pointed at loopback, and every client the
// test created released at the end.
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "p2p_client_sdk.h"
#include "p2p_identity.h"
#include "p2p_runtime.h"
#include "p2p_sys.h"

namespace core_test {

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        P2pLibSettings s;
        s.platformHost = "localhost";
        s.platformIp = "127.0.0.1";
        // No platform answers these clients: a registration gives up soon.
        s.platform.answerTimeoutMs = 200;
        s.platform.fastLbsTimeoutMs = 200;
        P2pRuntime::Instance().SetSettings(s);
        threadsBefore = sys_thread_live_count();
        // ThreadSanitizer starts a helper thread of its own with the
        // process's first thread; have it start before the count.
        std::thread([] {}).join();
        tasksBefore = ProcessThreads();
    }
    void TearDown() override {
        for (P2pClientHandle h : created) P2P_Client_SDK_UnInit(h);
        EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
        EXPECT_EQ(threadsBefore, sys_thread_live_count()) << "a library thread outlived its client";
        // Every thread of the process, however it was started: a joined
        // thread leaves the task list a moment after its join returns.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ProcessThreads() > tasksBefore && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A thread of an earlier test may still have been ending at SetUp.
        EXPECT_LE(ProcessThreads(), tasksBefore) << "a thread outlived the clients";
    }

    // Threads of this process.
    static int ProcessThreads() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') ++n;
            }
            closedir(d);
        }
        return n;
    }

    static P2pInitParam_S Param(uint32_t type, const char* account) {
        P2pInitParam_S p;
        memset(&p, 0, sizeof(p));
        p.type = type;
        snprintf(p.account, sizeof(p.account), "%s", account);
        snprintf(p.password, sizeof(p.password), "%s", "secret-pw");
        return p;
    }

    // Initialises a client and remembers it for release.
    int Init(const P2pInitParam_S& p, const std::string& logDir, P2pClientHandle* out) {
        int rc = P2P_Client_SDK_Init(&p, "127.0.0.1", logDir.c_str(), out);
        if (rc == 0) created.push_back(*out);
        return rc;
    }

    P2pClientHandle InitApp(const std::string& logDir) {
        P2pClientHandle h = nullptr;
        EXPECT_EQ(0, Init(Param(19, "appuser"), logDir, &h));
        return h;
    }

    // Writes a device identity file (peer id, comma, second text; one
    // locator with an address) into folder.
    static void WriteDeviceIdentity(const std::string& folder, const char* identity) {
        P2pIdentity_S r;
        memset(&r, 0, sizeof(r));
        snprintf(r.identity, sizeof(r.identity), "%s", identity);
        memcpy(r.marker, kP2pIdentityMarker, 8);
        r.serverCount = 1;
        snprintf(r.servers[0].domain, 64, "localhost");
        snprintf(r.servers[0].ip, 16, "127.0.0.1");
        FILE* f = fopen(p2p_identity_path(folder).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(&r, 1, sizeof(r), f);
        fclose(f);
    }

    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    TempDir dir;
    std::vector<P2pClientHandle> created;
    int threadsBefore = 0;
    int tasksBefore = 0;
};

}  // namespace core_test
