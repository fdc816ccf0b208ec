#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "p2p_identity.h"

namespace {

using core_test::ReadFile;
using core_test::TempDir;

void WriteBytes(const std::string& path, const void* data, size_t len) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(len));
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

P2pIdentity_S MakeRecord(const char* identity, int count) {
    P2pIdentity_S r;
    memset(&r, 0, sizeof(r));
    snprintf(r.identity, sizeof(r.identity), "%s", identity);
    memcpy(r.marker, kP2pIdentityMarker, 8);
    r.serverCount = count;
    for (int i = 0; i < count && i < kP2pMaxServers; ++i) {
        snprintf(r.servers[i].domain, 64, "srv%d.example", i);
        snprintf(r.servers[i].ip, 16, "10.0.0.%d", i + 1);
    }
    return r;
}

TEST(CoreIdentity, WriterCreatesMissingFileAndKeepsOtherFields) {
    TempDir dir;
    std::string path = p2p_identity_path(dir.path());
    P2pIdentity_S rec = MakeRecord("ignored", 1);
    ASSERT_EQ(0, p2p_identity_write_servers(path, rec));
    std::string bytes = ReadFile(path);
    ASSERT_EQ(1084u, bytes.size());
    P2pIdentity_S back;
    memcpy(&back, bytes.data(), sizeof(back));
    EXPECT_STREQ("A996048", back.marker);
    EXPECT_EQ(1, back.serverCount);
    EXPECT_STREQ("srv0.example", back.servers[0].domain);
    EXPECT_STREQ("", back.identity) << "the writer only writes the server list";

    // A stored record keeps everything but the count and the entries.
    P2pIdentity_S stored = MakeRecord("dev1,listen", 3);
    stored.orgId = 77;
    memset(stored.reserved1, 0xA5, sizeof(stored.reserved1));
    memset(stored.reserved2, 0x5A, sizeof(stored.reserved2));
    memset(stored.reserved3, 0x3C, sizeof(stored.reserved3));
    WriteBytes(path, &stored, sizeof(stored));
    P2pIdentity_S update = MakeRecord("other", 2);
    snprintf(update.servers[1].domain, 64, "new.example");
    ASSERT_EQ(0, p2p_identity_write_servers(path, update));
    bytes = ReadFile(path);
    ASSERT_EQ(1084u, bytes.size());
    memcpy(&back, bytes.data(), sizeof(back));
    P2pIdentity_S expect = stored;
    expect.serverCount = 2;
    memcpy(expect.servers, update.servers, 2 * sizeof(P2pServerEntry));
    EXPECT_EQ(0, memcmp(&expect, &back, sizeof(back)));
}

// The writer over a file that is not its record, one it may not write and
// one it cannot open: a file of another kind is kept aside byte for byte and
// a new record made; a read-only file and one that cannot be opened are left
// as they are, and only the latter is a problem the application hears of.
TEST(CoreIdentity, WriterKeepsAsideWhatIsNotItsRecordAndLeavesWhatItMayNotWrite) {
    const P2pIdentity_S update = MakeRecord("x", 2);
    std::string random(1084, '\0');
    for (size_t i = 0; i < random.size(); ++i) random[i] = char((i * 2654435761u) >> 13);
    const P2pIdentity_S good = MakeRecord("dev1,listen", 1);
    const std::string whole(reinterpret_cast<const char*>(&good), sizeof(good));
    struct Case {
        const char* what;
        std::string bytes;     // the file before
        mode_t mode;           // its mode (0: a folder in its place)
        int result;
        bool keptAside;        // a license.dat.damaged-* holds the old bytes
        bool problem;          // the application is told
        bool renewed;          // the file is a record holding the update's list
    };
    const Case cases[] = {
        {"random bytes", random, 0600, 0, true, false, true},
        {"another program's file, longer than a record", std::string(8192, 'S'), 0600, 0, true, false, true},
        {"a record cut short", whole.substr(0, 542), 0600, 0, false, false, true},
        {"empty", "", 0600, 0, false, false, true},
        {"read-only record", whole, 0400, -2, false, false, false},
        {"read-only random bytes", random, 0400, 0, true, false, true},
        {"a folder in its place", "", 0, -2, false, true, false},
        {"no read right", whole, 0200, -2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode == 0200 && geteuid() == 0) continue;  // root reads it
        TempDir dir;
        const std::string path = p2p_identity_path(dir.path());
        if (c.mode == 0) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        } else {
            WriteBytes(path, c.bytes.data(), c.bytes.size());
            ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        }
        EXPECT_EQ(c.result, p2p_identity_write_servers(path, update));
        EXPECT_EQ(c.problem, !p2p_identity_problem().empty()) << p2p_identity_problem();
        std::vector<std::string> aside;
        for (const std::string& name : Names(dir.path()))
            if (name.rfind("license.dat.damaged-", 0) == 0) aside.push_back(name);
        ASSERT_EQ(aside.size(), c.keptAside ? 1u : 0u);
        if (c.keptAside) { EXPECT_EQ(ReadFile(dir.path() + "/" + aside[0]), c.bytes) << "kept byte for byte"; }
        struct stat st {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        if (c.mode == 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        if (c.renewed) {
            P2pIdentity_S back;
            ASSERT_EQ(0, p2p_identity_read_client(path, &back));
            EXPECT_EQ(2, back.serverCount);
            EXPECT_STREQ("srv1.example", back.servers[1].domain);
            EXPECT_EQ(0600u, st.st_mode & 0777);
            // What a record cut short held is kept; a file of another kind gives nothing.
            EXPECT_STREQ(c.bytes.size() == 542 ? "dev1,listen" : "", back.identity);
        } else {
            chmod(path.c_str(), 0600);
            EXPECT_EQ(ReadFile(path), c.bytes) << "left as it was";
            EXPECT_EQ(c.mode, st.st_mode & 0777) << "its mode was changed";
        }
    }
    // A write that goes through clears the problem.
    TempDir dir;
    ASSERT_EQ(0, p2p_identity_write_servers(p2p_identity_path(dir.path()), update));
    EXPECT_EQ("", p2p_identity_problem());
}

TEST(CoreIdentity, WriterNeverCopiesMoreThanTenEntries) {
    TempDir dir;
    std::string path = p2p_identity_path(dir.path());
    P2pIdentity_S rec = MakeRecord("x", 10);
    rec.serverCount = 1000;
    ASSERT_EQ(0, p2p_identity_write_servers(path, rec));
    P2pIdentity_S back;
    ASSERT_EQ(0, p2p_identity_read_client(path, &back));
    EXPECT_EQ(10, back.serverCount);
    EXPECT_STREQ("srv9.example", back.servers[9].domain);
    // A folder that does not exist cannot be written.
    EXPECT_EQ(-2, p2p_identity_write_servers(dir.path() + "/missing/license.dat", rec));
}

TEST(CoreIdentity, ReadersTable) {
    TempDir dir;
    std::string path = p2p_identity_path(dir.path());
    P2pIdentity_S good = MakeRecord("dev1,listen", 2);
    P2pIdentity_S unterminated = MakeRecord("dev1", 1);
    memset(unterminated.identity, 'i', 64);
    memset(unterminated.servers[0].domain, 'd', 64);
    memset(unterminated.servers[0].ip, '9', 16);
    P2pIdentity_S badCount = MakeRecord("dev1", 2);
    badCount.serverCount = 11;
    P2pIdentity_S negCount = MakeRecord("dev1", 2);
    negCount.serverCount = -1;
    P2pIdentity_S noId = MakeRecord("", 1);
    std::string longer(reinterpret_cast<const char*>(&good), sizeof(good));
    longer += std::string(500, 'z');

    struct Case {
        const char* name;
        bool present;
        std::string bytes;
        int client;  // result of the application reader
        int device;  // result of the device reader
        int count;   // server count read (when 0 results)
    } cases[] = {
        {"missing", false, "", P2P_IDENTITY_MISSING, P2P_IDENTITY_MISSING, 0},
        {"empty", true, "", P2P_IDENTITY_NO_MARKER, P2P_IDENTITY_NO_MARKER, 0},
        {"whole", true, std::string(reinterpret_cast<const char*>(&good), sizeof(good)), 0, 0, 2},
        // Cut inside the first entry: the rest reads as zeros.
        {"short", true, std::string(reinterpret_cast<const char*>(&good), 300), 0, 0, 2},
        {"longer than the record", true, longer, 0, 0, 2},
        {"no marker", true, std::string(1084, 'q'), P2P_IDENTITY_NO_MARKER, P2P_IDENTITY_NO_MARKER, 0},
        {"count 11", true, std::string(reinterpret_cast<const char*>(&badCount), sizeof(badCount)),
         P2P_IDENTITY_BAD_COUNT, P2P_IDENTITY_BAD_COUNT, 0},
        {"count -1", true, std::string(reinterpret_cast<const char*>(&negCount), sizeof(negCount)),
         P2P_IDENTITY_BAD_COUNT, P2P_IDENTITY_BAD_COUNT, 0},
        {"no identity", true, std::string(reinterpret_cast<const char*>(&noId), sizeof(noId)), 0,
         P2P_IDENTITY_NO_ID, 1},
        {"unterminated texts", true,
         std::string(reinterpret_cast<const char*>(&unterminated), sizeof(unterminated)), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        if (c.present) WriteBytes(path, c.bytes.data(), c.bytes.size());
        P2pIdentity_S a, d;
        memset(&a, 0xEE, sizeof(a));
        EXPECT_EQ(c.client, p2p_identity_read_client(path, &a));
        EXPECT_EQ(c.device, p2p_identity_read_device(path, &d));
        // Every text ends inside its field.
        EXPECT_LT(strlen(a.identity), 64u);
        for (const auto& e : a.servers) {
            EXPECT_LT(strlen(e.domain), 64u);
            EXPECT_LT(strlen(e.ip), 16u);
        }
        if (c.client == 0) {
            EXPECT_EQ(c.count, a.serverCount);
        }
        if (!c.present) {
            P2pIdentity_S zero;
            memset(&zero, 0, sizeof(zero));
            EXPECT_EQ(0, memcmp(&zero, &a, sizeof(a)));
        }
        if (std::string(c.name) == "short") {
            EXPECT_STREQ("srv0.example", a.servers[0].domain);
            EXPECT_STREQ("", a.servers[0].ip) << "bytes past the end of the file read as zeros";
            EXPECT_STREQ("", a.servers[1].domain);
        }
    }
}

// Writers on several threads: every write rewrites the whole record, so the
// file always holds one of the written lists, whole.
TEST(CoreIdentity, ConcurrentWritesKeepTheRecordWhole) {
    TempDir dir;
    std::string path = p2p_identity_path(dir.path());
    std::vector<std::thread> writers;
    for (int t = 1; t <= 4; ++t) {
        writers.emplace_back([&path, t] {
            P2pIdentity_S rec = MakeRecord("x", t);
            for (int i = 0; i < t; ++i) snprintf(rec.servers[i].domain, 64, "writer%d.example", t);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(0, p2p_identity_write_servers(path, rec));
        });
    }
    for (auto& w : writers) w.join();
    std::string bytes = ReadFile(path);
    ASSERT_EQ(1084u, bytes.size());
    P2pIdentity_S back;
    memcpy(&back, bytes.data(), sizeof(back));
    ASSERT_GE(back.serverCount, 1);
    ASSERT_LE(back.serverCount, 4);
    std::string expect = "writer" + std::to_string(back.serverCount) + ".example";
    for (int i = 0; i < back.serverCount; ++i) EXPECT_EQ(expect, back.servers[i].domain);
    // No temporary file is left behind.
    EXPECT_EQ(0, system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()));
}

}  // namespace
