// Registration against the fake platform: locator choice, register-server
// query with its fallbacks, the RSA login checked by the server, the locator
// list written back to the identity file, and the device role's renewal.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform_rsa.h"
#include "platform_test_util.h"
#include "platform_wire.h"

namespace {

using namespace platform_test;
namespace pw = platform_wire;

// Loopback addresses where nothing listens: a locator there never answers.
constexpr const char* kSilentA = "127.0.0.2";
constexpr const char* kSilentB = "127.0.0.3";

class PlatformRegister : public PlatformFixture {};

TEST_F(PlatformRegister, OneLocatorIsUsedWithoutAQuery) {
    WriteLocators({"127.0.0.1"});
    auto proto = MakeApp();
    ASSERT_EQ(0, proto->Register(0, 0));
    EXPECT_TRUE(proto->IsRegistered());
    EXPECT_EQ(0u, fake.Requests(pw::kAppLocatorQuery));
    EXPECT_EQ(1u, fake.Requests(pw::kAppRegServerQuery));
    EXPECT_EQ("127.0.0.1:" + std::to_string(fake.PlatformPort()), proto->PlatformServer());
    // Registered already: nothing more is sent.
    EXPECT_EQ(0, proto->Register(0, 0));
    EXPECT_EQ(1u, fake.Requests(pw::kAppLogin));
}

TEST_F(PlatformRegister, TheLocatorThatAnswersWinsWhereverItIsListed) {
    WriteLocators({kSilentA, kSilentB, "127.0.0.1"});
    auto proto = MakeApp();
    ASSERT_EQ(0, proto->Register(0, 0));
    EXPECT_EQ("127.0.0.1", proto->LocatorHost());
    EXPECT_EQ(1u, fake.Requests(pw::kAppLocatorQuery));
}

// The login fields are decrypted by the server with its private key; the
// account it reads decides. A one-character account is encrypted too.
TEST_F(PlatformRegister, LoginIsCheckedByTheServer) {
    struct Case {
        const char* account;
        const char* password;
        int result;
    } cases[] = {
        {kAccount, kPassword, 0},
        {kAccount, "wrong-pass", int(fakeplatform::kErrLogin)},
        {"nobody", kPassword, int(fakeplatform::kErrLogin)},
        {"x", "x-pass", 0},
    };
    WriteLocators({"127.0.0.1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        size_t before = fake.Logins().size();
        auto proto = MakeApp(c.account, c.password);
        EXPECT_EQ(c.result, proto->Register(0, 0));
        EXPECT_EQ(c.result == 0, proto->IsRegistered());
        auto logins = fake.Logins();
        ASSERT_EQ(before + 1, logins.size());
        EXPECT_EQ(c.account, logins.back().account);
        EXPECT_EQ(c.result == 0, logins.back().accepted);
    }
}

// Locators in the file fail; the static list is tried: a time-out there
// resolves the entry's host name and tries its address once more.
TEST_F(PlatformRegister, TimeOutsFallBackToTheStaticList) {
    WriteLocators({kSilentA, kSilentB});
    PlatformProtoOptions o = Options(fake.LocatorPort());
    o.fastLbsTimeoutMs = 200;   // nobody answers the race: its wait ends
    // The two silent register-server queries end after this wait; the
    // fake's answers to the last query and the login come within it.
    o.answerTimeoutMs = 1000;
    o.staticLocators = {{"localhost", "127.0.0.9"}};
    auto proto = Make(19, kAccount, kPassword, o);
    ASSERT_EQ(0, proto->Register(0, 0));
    EXPECT_EQ("127.0.0.1", proto->LocatorHost());
    EXPECT_EQ(1u, fake.Requests(pw::kAppRegServerQuery));
}

// Overload moves to the next static entry; re-locate follows the answer to
// another locator, which hands out its own platform server.
TEST_F(PlatformRegister, OverloadAndRelocateAreFollowed) {
    fakeplatform::Server other;
    ASSERT_EQ(0, other.Start(DemoConfig()));
    WriteLocators({"127.0.0.1"});
    fakeplatform::Rule overload;
    overload.type = pw::kAppRegServerQuery;
    overload.action = fakeplatform::Action::kOverload;
    overload.times = 2;
    fakeplatform::Rule relocate;
    relocate.type = pw::kAppRegServerQuery;
    relocate.action = fakeplatform::Action::kRelocate;
    relocate.host = "127.0.0.1";
    relocate.port = other.LocatorPort();
    relocate.times = 1;
    fake.AddRule(overload);
    fake.AddRule(relocate);
    PlatformProtoOptions o = Options(fake.LocatorPort());
    o.staticLocators = {{"", "127.0.0.1"}, {"", "127.0.0.1"}};
    auto proto = Make(19, kAccount, kPassword, o);
    ASSERT_EQ(0, proto->Register(0, 0));
    // File locator and first static entry overloaded, the second re-located.
    EXPECT_EQ(3u, fake.Requests(pw::kAppRegServerQuery));
    EXPECT_EQ(1u, other.Requests(pw::kAppRegServerQuery));
    EXPECT_EQ(0u, fake.Requests(pw::kAppLogin));
    EXPECT_EQ(1u, other.Requests(pw::kAppLogin));
    EXPECT_EQ("127.0.0.1:" + std::to_string(other.PlatformPort()), proto->PlatformServer());
}

TEST_F(PlatformRegister, EveryStaticEntryOverloadedEndsWithThatResult) {
    WriteLocators({"127.0.0.1"});
    fakeplatform::Rule overload;
    overload.type = pw::kAppRegServerQuery;
    overload.action = fakeplatform::Action::kOverload;
    fake.AddRule(overload);
    PlatformProtoOptions o = Options(fake.LocatorPort());
    o.staticLocators = {{"", "127.0.0.1"}};
    auto proto = Make(19, kAccount, kPassword, o);
    EXPECT_EQ(int(pw::kResultOverload), proto->Register(0, 0));
    EXPECT_FALSE(proto->IsRegistered());
    EXPECT_EQ(0u, fake.Requests(pw::kAppLogin));
}

TEST_F(PlatformRegister, NoLocatorAtAllIsABadParameter) {
    WriteLocators({});
    auto proto = MakeApp();
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, proto->Register(0, 0));
}

// The locator list of the register-server answer reaches the identity file
// only through the answer to our own query; bad entries are left out; an
// unchanged list leaves the file alone.
TEST_F(PlatformRegister, LocatorListOfTheAnswerIsCheckedBeforeItIsWritten) {
    fakeplatform::Config c = DemoConfig();
    c.locators = {{"lbs-one", "127.0.0.1"}, {"bad-address", "not-an-ip"}, {"lbs-two", "127.0.0.1"}};
    fakeplatform::Server lister;
    ASSERT_EQ(0, lister.Start(c));
    WriteLocators({"127.0.0.1"});
    auto proto = Make(19, kAccount, kPassword, Options(lister.LocatorPort()));
    ASSERT_EQ(0, proto->Register(0, 0));
    P2pIdentity_S r;
    ASSERT_EQ(0, p2p_identity_read_client(IdentityPath(), &r));
    ASSERT_EQ(2, r.serverCount);
    EXPECT_STREQ("lbs-one", r.servers[0].domain);
    EXPECT_STREQ("lbs-two", r.servers[1].domain);
    EXPECT_STREQ("127.0.0.1", r.servers[1].ip);

    // The same list again: the file is not rewritten (a rewrite replaces it).
    struct stat before, after;
    ASSERT_EQ(0, stat(IdentityPath().c_str(), &before));
    auto again = Make(19, kAccount, kPassword, Options(lister.LocatorPort()));
    ASSERT_EQ(0, again->Register(0, 0));
    ASSERT_EQ(0, stat(IdentityPath().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(PlatformRegister, AForgedRegisterServerAnswerChangesNothing) {
    WriteLocators({"127.0.0.1"});
    auto proto = MakeApp();
    ASSERT_EQ(0, proto->Register(0, 0));
    std::string stored = core_test::ReadFile(IdentityPath());

    // Another sender aims answers with every likely sequence number at the
    // client's port.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(proto->LocalPort()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (uint32_t seq = 0; seq < 16; ++seq) {
        pw::Message m;
        m.start(pw::kAppRegServerAnswer, seq, 18 + 128 + 4 + 96);
        pw::put_text(m.body(), 16, "127.0.0.66");
        pw::put16(m.body() + 16, 9);
        pw::put32(m.body() + 146, 1);
        pw::put_text(m.body() + 150, 64, "evil");
        pw::put_text(m.body() + 214, 32, "127.0.0.66");
        sendto(s, m.data, m.len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    close(s);
    // A request made afterwards is answered by the true server, so every
    // forged datagram has been read by then.
    char out[64];
    EXPECT_EQ(0, proto->GetDeviceLicense("CAM0001", out));
    EXPECT_GE(proto->DroppedDatagrams(), 16u);
    EXPECT_EQ(stored, core_test::ReadFile(IdentityPath()));
    EXPECT_EQ("127.0.0.1:" + std::to_string(fake.PlatformPort()), proto->PlatformServer());
}

// The device role registers through its own locator and login, and is told
// to register again once its registration is 43,201 seconds old.
TEST_F(PlatformRegister, DeviceRegistrationIsRenewedAfterTwelveHours) {
    WriteLocators({"127.0.0.1"}, "DEV-0001,listen");
    std::atomic<int64_t> now{1700000000};
    PlatformProtoOptions o = Options(fake.DeviceLocatorPort());
    o.wallClock = [&now] { return now.load(); };
    o.timerPeriodMs = 5;
    auto proto = Make(1, "DEV-0001", "", o);

    struct Events {
        std::mutex m;
        std::condition_variable cv;
        int expired = 0;
    } events;
    proto->set_event_callback(
        [](uint32_t event, uintptr_t, uintptr_t, void* user) -> int32_t {
            auto* e = static_cast<Events*>(user);
            std::lock_guard<std::mutex> lk(e->m);
            if (event == 1) ++e->expired;
            e->cv.notify_all();
            return 0;
        },
        &events);
    PlatformDevice dev;
    memset(&dev, 0, sizeof(dev));
    snprintf(dev.dev_name, sizeof(dev.dev_name), "front door");
    proto->input_device_info(&dev);

    ASSERT_EQ(0, proto->Register(0, 0));
    ASSERT_EQ(1u, fake.Logins().size());
    EXPECT_TRUE(fake.Logins()[0].device);
    EXPECT_EQ("DEV-0001,listen", fake.Logins()[0].account);

    // One second short of the limit: the check runs and keeps it.
    now += 43200;
    ASSERT_TRUE(fake.WaitRequests(pw::kDevLogin, 1));
    {
        std::unique_lock<std::mutex> lk(events.m);
        EXPECT_FALSE(events.cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return events.expired > 0; }));
    }
    EXPECT_TRUE(proto->IsRegistered());
    now += 1;
    {
        std::unique_lock<std::mutex> lk(events.m);
        ASSERT_TRUE(events.cv.wait_for(lk, std::chrono::seconds(60), [&] { return events.expired > 0; }));
    }
    EXPECT_FALSE(proto->IsRegistered());
    EXPECT_EQ(0, proto->Register(0, 0));
    EXPECT_EQ(2u, fake.Requests(pw::kDevLogin));
}

// The raw RSA operation keeps the platform's key size: a modulus without
// its top bit is refused; the server's own key works.
TEST_F(PlatformRegister, OnlyAFull512BitModulusIsUsed) {
    std::vector<uint8_t> n = fake.Modulus();
    ASSERT_EQ(64u, n.size());
    uint8_t block[64] = {'d', 'e', 'm', 'o'};
    uint8_t out[64];
    EXPECT_EQ(0, platform_rsa_encrypt(n.data(), block, out));
    EXPECT_NE(0, memcmp(block, out, sizeof(out)));
    n[0] &= 0x7F;
    EXPECT_EQ(kPlatformRsaBadModulus, platform_rsa_encrypt(n.data(), block, out));
    std::vector<uint8_t> zero(64, 0);
    EXPECT_EQ(kPlatformRsaBadModulus, platform_rsa_encrypt(zero.data(), block, out));
}

}  // namespace
