#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "core_client_fixture.h"

namespace {

using core_test::ReadFile;

class CoreInit : public core_test::ClientFixture {};

// Argument errors give -101 and leave nothing behind: no client, no files.
TEST_F(CoreInit, BadArgumentsAreRefused) {
    P2pInitParam_S good = Param(19, "appuser");
    P2pInitParam_S noAccount = Param(19, "");
    P2pInitParam_S type0 = Param(0, "appuser");
    P2pInitParam_S type5 = Param(5, "appuser");
    std::string d = dir.path();
    std::string dir256 = d + "/" + std::string(256 - d.size() - 1, 'a');
    ASSERT_EQ(256u, dir256.size());
    P2pClientHandle out = nullptr;
    struct Case {
        const char* name;
        const P2pInitParam_S* param;
        const char* ip;
        const char* logDir;
        P2pClientHandle* out;
    } cases[] = {
        {"null param", nullptr, "127.0.0.1", d.c_str(), &out},
        {"null local ip", &good, nullptr, d.c_str(), &out},
        {"null log folder", &good, "127.0.0.1", nullptr, &out},
        {"null handle out", &good, "127.0.0.1", d.c_str(), nullptr},
        {"empty account", &noAccount, "127.0.0.1", d.c_str(), &out},
        {"empty local ip", &good, "", d.c_str(), &out},
        {"empty log folder", &good, "127.0.0.1", "", &out},
        {"type 0", &type0, "127.0.0.1", d.c_str(), &out},
        {"type 5", &type5, "127.0.0.1", d.c_str(), &out},
        {"log folder of 256", &good, "127.0.0.1", dir256.c_str(), &out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Init(c.param, c.ip, c.logDir, c.out));
        EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
        EXPECT_FALSE(Exists(d + "/license.dat"));
        EXPECT_FALSE(Exists(d + "/p2plog.log"));
    }
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_UnInit(nullptr));
}

// A log folder of 255 characters holds the log and the identity file.
TEST_F(CoreInit, LogFolderOf255Characters) {
    std::string path = dir.path();
    // Nested folders, each well under the file-name limit.
    while (path.size() < 255) {
        size_t room = 255 - path.size() - 1;
        path += "/" + std::string(std::min<size_t>(room, 100), 'f');
        ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path;
    }
    ASSERT_EQ(255u, path.size());
    P2pClientHandle h = InitApp(path);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1084u, ReadFile(path + "/license.dat").size());
    EXPECT_TRUE(Exists(path + "/p2plog.log"));
}

// The application asks for a session's status every few seconds per camera:
// the log tells each peer's status when it differs from the one it told
// last, not at every question, and nothing of it reaches the console.
TEST_F(CoreInit, SessionStatusIsLoggedWhenItChanges) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    testing::internal::CaptureStdout();
    // The probe's workers ask at once.
    std::vector<std::thread> askers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([h, &wrong] {
            for (int i = 0; i < 50; ++i) {
                for (const char* peer : {"VELKO-CAM-0001", "VELKO-CAM-0002"}) {
                    uint32_t status = 0;
                    if (P2P_Client_SDK_Get_Session_Status(h, peer, &status) != 0 ||
                        status != uint32_t(P2P_SESSION_NONE))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(0, wrong.load());
    P2P_Client_SDK_Close_Peer(h, "VELKO-CAM-0001");  // no session: "find peer[...] NULL"
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const std::string log = ReadFile(dir.path() + "/p2plog.log");
    auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(1u, count("get peer[VELKO-CAM-0001] session status[4]\n"));
    EXPECT_EQ(1u, count("get peer[VELKO-CAM-0002] session status[4]\n"));
    EXPECT_EQ(1u, count("find peer[VELKO-CAM-0001] NULL\n"));
}

TEST_F(CoreInit, SecondInitSameClientThenRelease) {
    P2pInitParam_S p = Param(19, "appuser");
    P2pClientHandle a = nullptr, b = nullptr;
    ASSERT_EQ(0, P2P_Client_SDK_Init(&p, "127.0.0.1", dir.path().c_str(), &a));
    // Same account and type: the same handle (a trailing "/" names the same folder).
    ASSERT_EQ(0, P2P_Client_SDK_Init(&p, "127.0.0.1", (dir.path() + "/").c_str(), &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, P2pRuntime::Instance().ClientCount());
    uint32_t status = 0;
    EXPECT_EQ(0, P2P_Client_SDK_Get_Session_Status(a, "peer-1", &status));
    EXPECT_EQ(uint32_t(P2P_SESSION_NONE), status);

    EXPECT_EQ(0, P2P_Client_SDK_UnInit(a));
    EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
    // The released handle is refused everywhere; releasing it again changes nothing.
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Get_Session_Status(a, "peer-1", &status));
    EXPECT_EQ(0, P2P_Client_SDK_UnInit(a));
    int stranger = 0;
    EXPECT_EQ(0, P2P_Client_SDK_UnInit(&stranger));

    // A later Init makes a new, working client.
    P2pClientHandle c = InitApp(dir.path());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, P2P_Client_SDK_Get_Session_Status(c, "peer-1", &status));

    std::string log = ReadFile(dir.path() + "/p2plog.log");
    EXPECT_NE(std::string::npos, log.find("[Level: 3] P2P_Client_SDK_Init: first client init\n"));
    EXPECT_NE(std::string::npos, log.find("the client[appuser] already exists in client list\n"));
    EXPECT_NE(std::string::npos, log.find("end P2P_Client_SDK_UnInit"));
    EXPECT_EQ(std::string::npos, log.find("secret-pw")) << "the platform password reached the log";
}

// An application client and a device live side by side; a second client of
// a role is refused.
TEST_F(CoreInit, OneClientPerRole) {
    core_test::TempDir devDir;
    WriteDeviceIdentity(devDir.path(), "DEV-000001-ABCDE,listentext");
    P2pClientHandle app = InitApp(dir.path());
    ASSERT_NE(nullptr, app);
    P2pClientHandle dev = nullptr;
    ASSERT_EQ(0, Init(Param(1, "device"), devDir.path(), &dev));
    EXPECT_NE(app, dev);
    EXPECT_EQ(2u, P2pRuntime::Instance().ClientCount());

    P2pClientHandle other = nullptr;
    EXPECT_EQ(P2P_ERR_INVALID_STATE, Init(Param(17, "someone-else"), dir.path(), &other));
    EXPECT_EQ(P2P_ERR_INVALID_STATE, Init(Param(1, "device2"), devDir.path(), &other));
    EXPECT_EQ(2u, P2pRuntime::Instance().ClientCount());

    // The device's list exports are closed to it.
    uint32_t count = 0;
    void* array = nullptr;
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_GetOrgList(dev, &count, &array));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_GetDevList(dev, 0, 0, &count, &array, 0));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_GetObjList(dev, 0, &count, &array));
    EXPECT_EQ(0, P2P_Client_SDK_GetOrgList(app, &count, &array));

    // Releasing one leaves the other working.
    EXPECT_EQ(0, P2P_Client_SDK_UnInit(app));
    EXPECT_EQ(0, P2P_Client_SDK_UnRegister(dev));
}

// Register starts the device side (listen thread, session readers); UnInit
// ends and joins all of it (the fixture checks that no thread is left).
TEST_F(CoreInit, UnInitJoinsTheThreadsRegisterStarted) {
    WriteDeviceIdentity(dir.path(), "DEV-000002-ABCDE,listentext");
    P2pInitParam_S p = Param(1, "device");
    P2pClientHandle dev = nullptr;
    ASSERT_EQ(0, P2P_Client_SDK_Init(&p, "127.0.0.1", dir.path().c_str(), &dev));
    P2P_Client_SDK_Register(dev, 0, 0);
    EXPECT_EQ(0, P2P_Client_SDK_UnInit(dev));
    EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
}

TEST_F(CoreInit, DeviceNeedsItsIdentityFile) {
    P2pClientHandle dev = nullptr;
    EXPECT_EQ(P2P_IDENTITY_MISSING, Init(Param(1, "device"), dir.path(), &dev));
    WriteDeviceIdentity(dir.path(), "");
    EXPECT_EQ(P2P_IDENTITY_NO_ID, Init(Param(1, "device"), dir.path(), &dev));
    EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
    std::string log = ReadFile(dir.path() + "/p2plog.log");
    EXPECT_NE(std::string::npos, log.find("P2P_Client_SDK_Init:can not get correct license info, ret:-5\n"));
}

// The identity file through Init in the application role.
class CoreInitServers : public core_test::ClientFixture {
protected:
    void WriteList(const std::vector<std::pair<std::string, std::string>>& entries) {
        P2pIdentity_S r;
        memset(&r, 0, sizeof(r));
        snprintf(r.identity, sizeof(r.identity), "stored-identity");
        memcpy(r.marker, kP2pIdentityMarker, 8);
        r.orgId = 4242;
        r.serverCount = int32_t(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            snprintf(r.servers[i].domain, 64, "%s", entries[i].first.c_str());
            snprintf(r.servers[i].ip, 16, "%s", entries[i].second.c_str());
        }
        FILE* f = fopen(p2p_identity_path(dir.path()).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(&r, 1, sizeof(r), f);
        fclose(f);
    }
    P2pIdentity_S ReadBack() {
        std::string bytes = ReadFile(p2p_identity_path(dir.path()));
        EXPECT_EQ(1084u, bytes.size());
        P2pIdentity_S r;
        memset(&r, 0, sizeof(r));
        memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof(r)));
        return r;
    }
};

TEST_F(CoreInitServers, MissingFileGetsTheBuiltInEntry) {
    ASSERT_NE(nullptr, InitApp(dir.path()));
    P2pIdentity_S r = ReadBack();
    EXPECT_STREQ("A996048", r.marker);
    EXPECT_EQ(1, r.serverCount);
    EXPECT_STREQ("localhost", r.servers[0].domain);
    EXPECT_STREQ("127.0.0.1", r.servers[0].ip);
    EXPECT_STREQ("", r.identity) << "the account stays in memory";
}

TEST_F(CoreInitServers, TenEntriesKeptWhole) {
    std::vector<std::pair<std::string, std::string>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"lbs" + std::to_string(i) + ".example", "10.1.0." + std::to_string(i)});
    WriteList(ten);
    std::string before = ReadFile(p2p_identity_path(dir.path()));
    ASSERT_NE(nullptr, InitApp(dir.path()));
    EXPECT_EQ(before, ReadFile(p2p_identity_path(dir.path())));
}

TEST_F(CoreInitServers, EmptyDomainsSkippedMissingAddressesResolved) {
    WriteList({{"", ""}, {"lbs1.example", "10.1.0.1"}, {"", ""}, {"localhost", ""}});
    ASSERT_NE(nullptr, InitApp(dir.path()));
    P2pIdentity_S r = ReadBack();
    EXPECT_EQ(4, r.serverCount) << "a list with a usable entry is not replaced by the built-in one";
    EXPECT_STREQ("lbs1.example", r.servers[1].domain);
    EXPECT_STREQ("", r.servers[2].ip);
    EXPECT_STREQ("127.0.0.1", r.servers[3].ip);
    EXPECT_STREQ("stored-identity", r.identity);
    EXPECT_EQ(4242u, r.orgId);
}

TEST_F(CoreInitServers, UnresolvableServerFailsInit) {
    WriteList({{"no-such-host.invalid", ""}});
    P2pClientHandle h = nullptr;
    EXPECT_EQ(P2P_ERR_RESOLVE, Init(Param(19, "appuser"), dir.path(), &h));
    EXPECT_EQ(0u, P2pRuntime::Instance().ClientCount());
}

TEST_F(CoreInitServers, CorruptFileStartsWithAnEmptyList) {
    std::string junk(700, '\x7f');
    FILE* f = fopen(p2p_identity_path(dir.path()).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    ASSERT_NE(nullptr, InitApp(dir.path()));
    P2pIdentity_S r = ReadBack();
    EXPECT_STREQ("A996048", r.marker);
    EXPECT_EQ(1, r.serverCount);
    EXPECT_STREQ("127.0.0.1", r.servers[0].ip);
    std::string log = ReadFile(dir.path() + "/p2plog.log");
    EXPECT_NE(std::string::npos, log.find("MT read license file failed!, ret:-3\n"));
}

}  // namespace
