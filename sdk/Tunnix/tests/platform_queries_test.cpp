// Platform queries and notices against the fake platform: each request with
// its answer mapped into the caller's records, the device table fetched once
// and then kept by notices, and counts that claim more than a datagram holds.
#include <functional>

#include "p2p_client_sdk.h"
#include "p2p_runtime.h"
#include "platform_test_util.h"
#include "platform_wire.h"

namespace {

using namespace platform_test;
namespace pw = platform_wire;

fakeplatform::Config QueryConfig() {
    fakeplatform::Config c = DemoConfig();
    c.devices = {{"front", "PEER-CAM-0001", 7, 70, 1}, {"back", "PEER-CAM-0002", 7, 70, 0},
                 {"other", "PEER-CAM-0003", 8, 80, 1}};
    c.objects = {{7, 100, "OBJ-SEVEN", 70}, {9, 101, "OBJ-NINE", 90}};
    c.orgs = {{70, 5, "north"}};
    c.versions = {{"PEER-CAM-0001", "V2.1.0"}};
    c.features = {{"PEER-CAM-0001", "ptz", "on", 1}, {"PEER-CAM-0001", "audio", "g711", 2},
                  {"PEER-CAM-0001", "storage", "sd", 3}};
    c.masters = {{"PEER-CAM-0001", {"PEER-MASTER", 1}}};
    return c;
}

class PlatformQueries : public PlatformFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        std::string error;
        ASSERT_EQ(0, fake.Start(QueryConfig(), &error)) << error;
        WriteLocators({"127.0.0.1"});
        PlatformProtoOptions o = Options(fake.LocatorPort());
        o.logServerPort = fake.LogPort();
        o.defaultServer = "127.0.0.1";
        proto = Make(19, kAccount, kPassword, o);
        ASSERT_EQ(0, proto->Register(0, 0));
    }

    std::vector<PlatformDevice> Devices(uint32_t since, uint32_t id, int* rc) {
        uint32_t count = 0;
        void* array = nullptr;
        *rc = proto->get_device_list(since, id, &count, &array);
        std::vector<PlatformDevice> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<PlatformDevice*>(array)[i]);
        free(array);
        return out;
    }
    static const PlatformDevice* Find(const std::vector<PlatformDevice>& list, const char* license) {
        for (const auto& d : list)
            if (strcmp(d.p2p_license, license) == 0) return &d;
        return nullptr;
    }

    std::unique_ptr<ProtoVNQPlatform> proto;
};

TEST_F(PlatformQueries, EachRequestMapsItsAnswer) {
    struct Row {
        const char* name;
        std::function<void()> check;
    };
    char text[64];
    uint32_t n = 0;
    std::vector<Row> rows = {
        {"organisations of the login",
         [&] {
             void* array = nullptr;
             ASSERT_EQ(0, proto->get_org_list(&n, &array));
             ASSERT_EQ(1u, n);
             auto* org = static_cast<PlatformOrg*>(array);
             EXPECT_EQ(70u, org->obj_org_id);
             EXPECT_EQ(5u, org->value);
             EXPECT_STREQ("north", org->name);
             free(array);
             uint32_t role = 0;
             EXPECT_EQ(0, proto->get_role_id(&role));
             EXPECT_EQ(1u, role);
         }},
        {"device version",
         [&] {
             EXPECT_EQ(0, proto->query_device_version(1, "PEER-CAM-0001", text));
             EXPECT_STREQ("V2.1.0", text);
             EXPECT_EQ(int(fakeplatform::kErrUnknownCamera), proto->query_device_version(1, "NOPE", text));
         }},
        {"assist server address",
         [&] {
             EXPECT_EQ(0, proto->QueryAssistSvrAddr("demo", 5, text));
             EXPECT_STREQ("http://127.0.0.1/assist/5", text);
         }},
        {"feature list",
         [&] {
             PlatformFeature f[19];
             ASSERT_EQ(0, proto->QueryDeviceFeature("PEER-CAM-0001", "", f, &n, 0));
             ASSERT_EQ(3u, n);
             EXPECT_STREQ("ptz", f[0].name);
             EXPECT_STREQ("g711", f[1].text);
             EXPECT_EQ(3u, f[2].value);
         }},
        {"master query",
         [&] {
             ASSERT_EQ(0, proto->QueryDeviceFeature("PEER-CAM-0001", "second", text, &n, 1));
             EXPECT_STREQ("PEER-MASTER", text);
             EXPECT_EQ(1u, n);
         }},
        {"feature registration over TCP, the feature server asked for first",
         [&] {
             ASSERT_EQ(0, proto->add_feature("PEER-CAM-0001", 42, "motion"));
             EXPECT_EQ(1u, fake.Requests(pw::kAssistAddr) - 1);   // type 2, after the row above
             ASSERT_EQ(1u, fake.FeatureAdds().size());
             EXPECT_EQ("PEER-CAM-0001", fake.FeatureAdds()[0].device);
             EXPECT_EQ(42u, fake.FeatureAdds()[0].value);
             EXPECT_EQ("motion", fake.FeatureAdds()[0].text);
             // Known now: no second query.
             ASSERT_EQ(0, proto->add_feature("PEER-CAM-0002", 1, "x"));
             EXPECT_EQ(2u, fake.Requests(pw::kAssistAddr));
         }},
        {"password change",
         [&] {
             EXPECT_EQ(int(fakeplatform::kErrLogin), proto->ModifyUserPwd("demo", "not-it", "new-pass"));
             EXPECT_EQ(0, proto->ModifyUserPwd("demo", kPassword, "new-pass"));
             bool changed = false;
             for (const auto& a : fake.Accounts()) changed = changed || (a.name == "demo" && a.password == "new-pass");
             EXPECT_TRUE(changed);
         }},
        {"sub-user with three objects",
         [&] {
             uint8_t record[116] = {};
             memcpy(record, "helper", 6);
             memcpy(record + 32, "demo", 4);
             uint32_t role = 2, count = 3, ids[3] = {7, 9, 11};
             memcpy(record + 96, &role, 4);
             memcpy(record + 100, &count, 4);
             memcpy(record + 104, ids, 12);
             ASSERT_EQ(0, proto->create_sub_user(record));
             ASSERT_EQ(1u, fake.SubUsers().size());
             EXPECT_EQ((std::vector<uint32_t>{7, 9, 11}), fake.SubUsers()[0]);
         }},
        {"activation carries every device",
         [&] {
             PlatformActivateRec recs[3];
             memset(recs, 0, sizeof(recs));
             const char* ids[3] = {"PEER-CAM-0001", "PEER-CAM-0002", "PEER-CAM-0003"};
             for (int i = 0; i < 3; ++i) {
                 recs[i].obj_id = 7;
                 snprintf(recs[i].obj_number, 64, "north");
                 snprintf(recs[i].p2p_license, 64, "%s", ids[i]);
             }
             EXPECT_EQ(0, proto->activate_devices(3, recs));
             EXPECT_EQ((std::vector<std::string>{ids[0], ids[1], ids[2]}), fake.Activated());
             snprintf(recs[0].p2p_license, 64, "UNKNOWN");
             EXPECT_EQ(P2P_ERR_FAILED, proto->activate_devices(1, recs));
         }},
        {"account creation",
         [&] {
             EXPECT_EQ(0, proto->create_new_user("newbie", "pw-1"));
             EXPECT_EQ(int(fakeplatform::kErrUserExists), proto->create_new_user("newbie", "pw-2"));
         }},
        {"log and upgrade server addresses",
         [&] {
             uint16_t port = 0;
             ASSERT_EQ(0, proto->get_log_server_addr(text, &port));
             EXPECT_STREQ("127.0.0.1", text);
             EXPECT_EQ(fake.LogPort(), port);
             ASSERT_EQ(0, proto->get_upgrade_addr(0, text, &port));
             EXPECT_EQ(8841, port);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.check();
    }
}

TEST_F(PlatformQueries, DeviceTableIsFetchedOnceThenKeptByNotices) {
    int rc = -1;
    auto first = Devices(0, 7, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(1u, fake.Requests(pw::kDeviceList));
    ASSERT_EQ(2u, first.size());
    ASSERT_NE(nullptr, Find(first, "PEER-CAM-0001"));
    EXPECT_STREQ("front", Find(first, "PEER-CAM-0001")->dev_name);
    EXPECT_EQ(70u, Find(first, "PEER-CAM-0001")->obj_org_id);
    EXPECT_EQ(1u, Find(first, "PEER-CAM-0001")->video_channel_num);

    // Later calls answer from the table by organisation, without a request.
    auto byOrg = Devices(0, 70, &rc);
    EXPECT_EQ(2u, byOrg.size());
    EXPECT_EQ(1u, fake.Requests(pw::kDeviceList));

    // A status notice updates a known device; an unknown one is only logged;
    // both are answered.
    fake.NotifyStatus({{"front-renamed", "PEER-CAM-0001", 0, 4, 1234}, {"ghost", "PEER-GHOST", 1, 1, 1}});
    ASSERT_TRUE(fake.WaitRequests(pw::kDevStatusNoticeAnswer, 1));
    auto after = Devices(0, 70, &rc);
    ASSERT_NE(nullptr, Find(after, "PEER-CAM-0001"));
    EXPECT_STREQ("front-renamed", Find(after, "PEER-CAM-0001")->dev_name);
    EXPECT_EQ(0u, Find(after, "PEER-CAM-0001")->online_status);
    EXPECT_EQ(4u, Find(after, "PEER-CAM-0001")->status);
    EXPECT_EQ(nullptr, Find(after, "PEER-GHOST"));

    // An activation notice adds the device and makes the next object-list
    // call ask the server about its organisation.
    uint32_t count = 9;
    void* array = nullptr;
    EXPECT_EQ(0, proto->get_obj_list(9, &count, &array));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, fake.Requests(pw::kObjList));
    fake.NotifyDevices(pw::kDevActivateNotice, {{"new", "PEER-CAM-0009", 9, 90, 1}});
    ASSERT_TRUE(fake.WaitRequests(pw::kDevActivateNoticeAnswer, 1));
    auto org90 = Devices(0, 90, &rc);
    ASSERT_EQ(1u, org90.size());
    EXPECT_STREQ("PEER-CAM-0009", org90[0].p2p_license);
    ASSERT_EQ(0, proto->get_obj_list(9, &count, &array));
    EXPECT_EQ(1u, fake.Requests(pw::kObjList));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("OBJ-NINE", static_cast<PlatformObj*>(array)->obj_number);
    EXPECT_EQ(101u, static_cast<PlatformObj*>(array)->user_id);
    free(array);
}

// Answers that claim far more entries than they carry: only what the
// datagram holds is read.
TEST_F(PlatformQueries, CountsLargerThanTheDatagramAreClamped) {
    for (uint32_t type : {pw::kDeviceList, pw::kDeviceFeature, pw::kActivateDevices, pw::kObjList}) {
        fakeplatform::Rule r;
        r.type = type;
        r.action = fakeplatform::Action::kOvercount;
        fake.AddRule(r);
    }
    int rc = -1;
    EXPECT_EQ(2u, Devices(0, 7, &rc).size());
    EXPECT_EQ(0, rc);
    PlatformFeature f[19];
    uint32_t n = 0;
    ASSERT_EQ(0, proto->QueryDeviceFeature("PEER-CAM-0001", "", f, &n, 0));
    EXPECT_EQ(3u, n);
    PlatformActivateRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.obj_id = 7;
    snprintf(rec.obj_number, 64, "north");
    snprintf(rec.p2p_license, 64, "PEER-CAM-0001");
    EXPECT_EQ(0, proto->activate_devices(1, &rec));
    fake.NotifyDevices(pw::kDevActivateNotice, {{"new", "PEER-CAM-0009", 9, 90, 1}});
    ASSERT_TRUE(fake.WaitRequests(pw::kDevActivateNoticeAnswer, 1));
    void* array = nullptr;
    ASSERT_EQ(0, proto->get_obj_list(9, &n, &array));
    EXPECT_EQ(1u, n);
    free(array);
}

// The one-shot account creation of the exports needs no client.
TEST_F(PlatformQueries, CreateNewUserExport) {
    const P2pLibSettings saved = P2pRuntime::Instance().Settings();
    P2pLibSettings s = saved;
    s.platformIp = "127.0.0.1";
    s.platformPort = fake.LocatorPort();
    P2pRuntime::Instance().SetSettings(s);
    char out[128];
    memset(out, 0x7E, sizeof(out));
    EXPECT_EQ(0, P2P_Client_SDK_CreateNewUser(0, "fresh", "pw-1", 1, out));
    EXPECT_STREQ("fresh", out);
    EXPECT_STREQ("welcome", out + 64);
    EXPECT_EQ(int(fakeplatform::kErrUserExists), P2P_Client_SDK_CreateNewUser(0, "fresh", "pw-1", 0, nullptr));
    P2pRuntime::Instance().SetSettings(saved);
}

}  // namespace
