// Request pairing of the platform protocol: every request gets its own
// answer, whatever else arrives (short datagrams, answers with another
// sequence number, answers that come after their request gave up), and
// several threads may ask at once.
#include <thread>

#include "platform_test_util.h"
#include "platform_wire.h"

namespace {

using namespace platform_test;
namespace pw = platform_wire;

class PlatformPairing : public PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        WriteLocators({"127.0.0.1"});
        proto = MakeApp();
        ASSERT_EQ(0, proto->Register(0, 0));
    }
    std::string Lookup(const char* camera, int* rc) {
        char out[64];
        memset(out, 0x7E, sizeof(out));
        *rc = proto->GetDeviceLicense(camera, out);
        return *rc == 0 ? std::string(out) : std::string(out, out + 4);
    }
    std::unique_ptr<ProtoVNQPlatform> proto;
};

TEST_F(PlatformPairing, CameraIdTurnsIntoItsP2PIdentifier) {
    int rc = -1;
    EXPECT_EQ("PEER-CAM-0001", Lookup("CAM0001", &rc));
    EXPECT_EQ(0, rc);
    // An unknown camera: the server's code, and the caller's buffer untouched.
    EXPECT_EQ("~~~~", Lookup("NO-SUCH-CAMERA", &rc));
    EXPECT_EQ(int(fakeplatform::kErrUnknownCamera), rc);
}

TEST_F(PlatformPairing, LookupNeedsARegistration) {
    auto unregistered = MakeApp();
    char out[64];
    size_t before = fake.Requests(pw::kDeviceLicense);
    EXPECT_EQ(P2P_ERR_INVALID_STATE, unregistered->GetDeviceLicense("CAM0001", out));
    EXPECT_EQ(before, fake.Requests(pw::kDeviceLicense));
}

// Each row sends something besides the true answer first; the request gets
// its own answer and the reader keeps running.
TEST_F(PlatformPairing, StrayDatagramsChangeNothing) {
    struct Case {
        const char* name;
        fakeplatform::Action action;
    } cases[] = {
        {"short datagram", fakeplatform::Action::kShort},
        {"other sequence number", fakeplatform::Action::kWrongSeq},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t dropped = proto->DroppedDatagrams();
        fakeplatform::Rule r;
        r.type = pw::kDeviceLicense;
        r.action = c.action;
        r.times = 1;
        fake.AddRule(r);
        int rc = -1;
        EXPECT_EQ("PEER-CAM-0002", Lookup("CAM0002", &rc));
        EXPECT_EQ(0, rc);
        EXPECT_EQ(dropped + 1, proto->DroppedDatagrams());
        EXPECT_TRUE(proto->ReaderRunning());
        EXPECT_EQ("PEER-CAM-0001", Lookup("CAM0001", &rc));
    }
}

// An answer that comes after its request gave up is dropped; the next
// request still gets its own.
TEST_F(PlatformPairing, ALateAnswerIsDropped) {
    fakeplatform::Rule late;
    late.type = pw::kDeviceLicense;
    late.action = fakeplatform::Action::kLate;
    late.times = 1;
    fake.AddRule(late);
    proto->SetAnswerTimeoutMs(200);   // the held answer never comes within it
    int rc = 0;
    Lookup("CAM0001", &rc);
    EXPECT_EQ(P2P_ERR_TIMEOUT, rc);
    proto->SetAnswerTimeoutMs(30000);
    uint32_t dropped = proto->DroppedDatagrams();
    // The fake sends the held answer for CAM0001 just before this one.
    EXPECT_EQ("PEER-CAM-0002", Lookup("CAM0002", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(dropped + 1, proto->DroppedDatagrams());
}

// Two requests wait at once; the first one's answer is held until the second
// one is asked, so the answers arrive in the other order.
TEST_F(PlatformPairing, TwoThreadsEachGetTheirOwnAnswer) {
    fakeplatform::Rule late;
    late.type = pw::kDeviceLicense;
    late.action = fakeplatform::Action::kLate;
    late.times = 1;
    fake.AddRule(late);
    int rc1 = -1, rc2 = -1;
    std::string id1, id2;
    std::thread first([&] { id1 = Lookup("CAM0001", &rc1); });
    ASSERT_TRUE(fake.WaitRequests(pw::kDeviceLicense, 1));
    std::thread second([&] { id2 = Lookup("CAM0002", &rc2); });
    first.join();
    second.join();
    EXPECT_EQ(0, rc1);
    EXPECT_EQ("PEER-CAM-0001", id1);
    EXPECT_EQ(0, rc2);
    EXPECT_EQ("PEER-CAM-0002", id2);

    // Many at once, without any help.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const char* cam = t % 2 ? "CAM0001" : "CAM0002";
            const char* want = t % 2 ? "PEER-CAM-0001" : "PEER-CAM-0002";
            for (int i = 0; i < 20; ++i) {
                int rc = -1;
                if (Lookup(cam, &rc) != want || rc != 0) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
