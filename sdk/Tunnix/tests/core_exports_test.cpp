#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_client_fixture.h"
#include "p2p_client_obj.h"
#include "p2p_md5.h"

namespace {

class CoreExports : public core_test::ClientFixture {};

int32_t STDCALL RecordCb(uint32_t, const uint8_t*, uint32_t, uint32_t, void*) { return 0; }
int32_t STDCALL RecordCbV2(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, void*) { return 0; }
int32_t STDCALL StreamCb(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t, const uint8_t*,
                         uint32_t, void*) {
    return 0;
}
int32_t STDCALL StatusCb(uint32_t, uintptr_t, uintptr_t, void*) { return 0; }
int32_t STDCALL MsgCb(uint32_t, const uint8_t*, uint32_t, const char*, void*) { return 0; }

struct ExportCase {
    const char* name;
    bool takesPeer;
    std::function<int(P2pClientHandle, const char* peer)> call;
};

// Every export that takes a handle, called with good arguments apart from
// the handle or peer under test.
std::vector<ExportCase> AllHandleExports() {
    static P2pStreamDescr_S descr[6];
    static P2pStreamDescr_S req;
    static uint32_t u32;
    static uint16_t u16;
    static void* array;
    static char text[256];
    static PlatformDevice device;
    static PlatformActivateRec act;
    memset(&act, 0, sizeof(act));
    snprintf(act.obj_number, sizeof(act.obj_number), "obj");
    return {
        {"Set_StatusCB", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Set_StatusCB(h, StatusCb, nullptr); }},
        {"Set_MsgCB", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Set_MsgCB(h, MsgCb, nullptr); }},
        {"Register", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Register(h, 0, 0); }},
        {"UnRegister", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_UnRegister(h); }},
        {"Connect_Peer", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Connect_Peer(h, p); }},
        {"Close_Peer", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Close_Peer(h, p); }},
        {"Get_Session_Status", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Get_Session_Status(h, p, &u32); }},
        {"Deliver_Msg", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Deliver_Msg(h, p, 16, text, 8); }},
        {"Deliver_Msg_New", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Deliver_Msg_New(h, p, 16, text, 8); }},
        {"Get_StreamDescr", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Get_StreamDescr(h, p, &u32, descr); }},
        {"Open_Stream", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Open_Stream(h, p, &req, StreamCb, nullptr, nullptr, "pw", 0); }},
        {"Close_Stream", false, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Close_Stream(h, p, &req); }},
        {"Switch_Stream", false, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Switch_Stream(h, p, &req, &req, "pw", 0); }},
        {"Get_StreamStatus", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Get_StreamStatus(h, &req, &u32, 0); }},
        {"Start_Playback", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Start_Playback(h, p, "f.mp4", RecordCb, nullptr, 1, "pw"); }},
        {"Start_Playback_V2", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Start_Playback_V2(h, p, "f.mp4", RecordCbV2, nullptr, 1, "pw"); }},
        {"Stop_Playback", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Stop_Playback(h, p, "f.mp4"); }},
        {"Start_Download", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Start_Download(h, p, "f.mp4", RecordCb, nullptr, 1, "pw"); }},
        {"Stop_Download", true, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Stop_Download(h, p, "f.mp4"); }},
        {"Enable_StreamRes", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Enable_StreamRes(h, 1, descr); }},
        {"Disable_StreamRes", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Disable_StreamRes(h, 5); }},
        {"Update_StreamRes", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Update_StreamRes(h, &req); }},
        {"Input_StreamData", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Input_StreamData(h, 5, 1, 4, text, 0, 0, 1); }},
        {"Input_PlaybackData", false, [](P2pClientHandle h, const char* p) { return P2P_Client_SDK_Input_PlaybackData(h, p, text, 1, 4, text, 0); }},
        {"Get_Device_License", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Get_Device_License(h, "CAM1", text); }},
        {"GetOrgList", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_GetOrgList(h, &u32, &array); }},
        {"GetDevList", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_GetDevList(h, 0, 1, &u32, &array, 0); }},
        {"GetObjList", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_GetObjList(h, 1, &u32, &array); }},
        {"ActivateDev", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_ActivateDev(h, 1, &act); }},
        {"AddSubUser", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_AddSubUser(h, text); }},
        {"GetRoleId", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_GetRoleId(h, &u32); }},
        {"Input_DeviceInfo", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Input_DeviceInfo(h, &device); }},
        {"QueryDeviceVersion", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_QueryDeviceVersion(h, 1, "DEV", text); }},
        {"QueryUpgradeAddr", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_QueryUpgradeAddr(h, 1, text, &u16); }},
        {"QueryAssistSvrAddr", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_QueryAssistSvrAddr(h, 2, "name", text); }},
        {"Detect_Image", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Detect_Image(h, 1, 2, 3); }},
        {"Modify_UserPwd", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Modify_UserPwd(h, "u", "old", "new"); }},
        {"Query_DeviceFeature", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Query_DeviceFeature(h, "DEV", &u32, text); }},
        {"Query_DeviceMaster", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Query_DeviceMaster(h, "DEV", "", text, &u32); }},
        {"Add_Device_Feature", false, [](P2pClientHandle h, const char*) { return P2P_Client_SDK_Add_Device_Feature(h, "DEV", 1, "t"); }},
    };
}

TEST_F(CoreExports, BadHandleOrPeerGives101) {
    // A device client lives throughout, so the list the exports search is
    // never empty, and no client is created between releasing a handle and
    // the calls with it: its address cannot belong to a live client then.
    core_test::TempDir deviceDir;
    WriteDeviceIdentity(deviceDir.path(), "DEV-EXPORTS,key");
    P2pClientHandle device = nullptr;
    ASSERT_EQ(0, Init(Param(1, "DEV-EXPORTS"), deviceDir.path(), &device));
    P2pClientHandle released = InitApp(dir.path());
    ASSERT_NE(nullptr, released);
    ASSERT_EQ(0, P2P_Client_SDK_UnInit(released));
    created.erase(std::find(created.begin(), created.end(), released));
    int stranger = 0;

    auto cases = AllHandleExports();
    EXPECT_EQ(40u, cases.size()) << "every export with a handle except Init and UnInit";
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P2P_ERR_INVALID_PARAM, c.call(nullptr, "peer-1"));
        EXPECT_EQ(P2P_ERR_INVALID_PARAM, c.call(&stranger, "peer-1"));
        EXPECT_EQ(P2P_ERR_INVALID_PARAM, c.call(released, "peer-1"));
    }

    P2pClientHandle live = InitApp(dir.path());
    ASSERT_NE(nullptr, live);
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.takesPeer) {
            EXPECT_EQ(P2P_ERR_INVALID_PARAM, c.call(live, nullptr));
            EXPECT_EQ(P2P_ERR_INVALID_PARAM, c.call(live, ""));
        }
        // With a good handle and peer the argument check passes (a connect
        // would wait for the connection layer's time-out: left out).
        if (std::string(c.name) != "Connect_Peer") {
            EXPECT_NE(P2P_ERR_INVALID_PARAM, c.call(live, "peer-1"));
        }
    }
}

TEST_F(CoreExports, ArgumentsTheExportsRefuse) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    char text[128];
    uint32_t u32 = 0;
    P2pStreamDescr_S req;
    memset(&req, 0, sizeof(req));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Start_Playback(h, "peer", "f", nullptr, nullptr, 1, "pw"));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Start_Playback_V2(h, "peer", "f", nullptr, nullptr, 1, "pw"));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Disable_StreamRes(h, 0));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Input_StreamData(h, 0, 1, 4, text, 0, 0, 0));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_QueryAssistSvrAddr(h, 2, "n", nullptr));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Modify_UserPwd(h, "u", nullptr, "new"));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Query_DeviceFeature(h, "DEV", nullptr, text));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Query_DeviceFeature(h, "DEV", &u32, nullptr));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Query_DeviceMaster(h, "DEV", "", nullptr, &u32));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Add_Device_Feature(h, "DEV", 1, nullptr));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Get_Session_Status(h, "peer", nullptr));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Open_Stream(h, "peer", nullptr, StreamCb, 0, 0, "pw", 0));

    // What holds without a session.
    EXPECT_EQ(0, P2P_Client_SDK_UnRegister(h));
    EXPECT_EQ(0, P2P_Client_SDK_Close_Peer(h, "peer-without-session"));
    EXPECT_EQ(0, P2P_Client_SDK_Get_Session_Status(h, "peer-without-session", &u32));
    EXPECT_EQ(uint32_t(P2P_SESSION_NONE), u32);
    EXPECT_EQ(P2P_ERR_SOCKET_CLOSED, P2P_Client_SDK_Deliver_Msg(h, "peer-without-session", 16, text, 8));
    EXPECT_EQ(0, P2P_Client_SDK_Deliver_Msg(h, "broadcast", 16, text, 8));
    EXPECT_EQ(0, P2P_Client_SDK_Set_StatusCB(h, nullptr, nullptr)) << "a null callback is ignored";
    EXPECT_EQ(0, P2P_Client_SDK_Set_DebugCB(0, nullptr, 0));

    // The code table ends with {0, NULL} and names every code once.
    int n = 0;
    for (const P2pSdkErrorText_S* e = g_p2pSdkErrorTexts; e->text; ++e, ++n) EXPECT_LT(e->code, 0);
    EXPECT_EQ(27, n);
}

TEST_F(CoreExports, ActivateDevChecksItsRecords) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    auto rec = [](uint32_t org, const char* number) {
        PlatformActivateRec r;
        memset(&r, 0, sizeof(r));
        r.obj_id = org;
        snprintf(r.obj_number, sizeof(r.obj_number), "%s", number);
        snprintf(r.p2p_license, sizeof(r.p2p_license), "LIC");
        return r;
    };
    std::vector<PlatformActivateRec> eleven(11, rec(1, "obj"));
    std::vector<PlatformActivateRec> emptyNumber = {rec(1, ""), rec(1, "")};
    std::vector<PlatformActivateRec> twoOrgs = {rec(1, "obj"), rec(2, "obj")};
    std::vector<PlatformActivateRec> twoNumbers = {rec(1, "obj"), rec(1, "obj2")};
    std::vector<PlatformActivateRec> good = {rec(1, "obj"), rec(1, "obj")};
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 0, good.data()));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 11, eleven.data()));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 2, emptyNumber.data()));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 2, twoOrgs.data()));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 2, twoNumbers.data()));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 1, nullptr));
    EXPECT_NE(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 10, eleven.data()));
    EXPECT_NE(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_ActivateDev(h, 2, good.data()));
}

// Events of the platform protocol object reach the application's callbacks.
struct Seen {
    std::vector<std::vector<uintptr_t>> status;
    std::vector<std::pair<uint32_t, const char*>> msgs;
    int32_t statusResult = 5;
};

int32_t STDCALL RecordStatus(uint32_t event, uintptr_t a, uintptr_t b, void* user) {
    Seen* s = static_cast<Seen*>(user);
    s->status.push_back({event, a, b});
    return s->statusResult;
}

int32_t STDCALL RecordMsg(uint32_t type, const uint8_t* body, uint32_t length, const char* peer, void* user) {
    Seen* s = static_cast<Seen*>(user);
    s->msgs.push_back({type, peer});
    EXPECT_EQ(4u, length);
    EXPECT_NE(nullptr, body);
    return 9;
}

TEST_F(CoreExports, PlatformEventsReachTheCallbacks) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    P2PClientHandler* client = P2pRuntime::Instance().Lookup(h);
    ASSERT_NE(nullptr, client);
    auto raise = [&](uint32_t event, uintptr_t a, uintptr_t b) {
        return P2PClientHandler::OnPlatformEvent(event, a, b, client);
    };
    // Without callbacks nothing is called.
    EXPECT_EQ(-1, raise(1, 0, 0));
    EXPECT_EQ(-1, raise(7, 0, 0));

    Seen seen;
    ASSERT_EQ(0, P2P_Client_SDK_Set_StatusCB(h, RecordStatus, &seen));
    ASSERT_EQ(0, P2P_Client_SDK_Set_MsgCB(h, RecordMsg, &seen));
    ASSERT_EQ(0, P2P_Client_SDK_Set_StatusCB(h, nullptr, nullptr));  // does not replace
    uint32_t region = 3;
    struct Case {
        uint32_t event;
        uintptr_t a, b;
        int32_t result;
        size_t statusCalls;  // after the call
        size_t msgCalls;
    } cases[] = {
        {1, 0, 0, 5, 1, 0},
        {2, 11, 12, 0 - 1, 1, 0},
        {3, 0, 0, -1, 1, 0},
        {9, 0, 0, -1, 1, 0},
        {10, reinterpret_cast<uintptr_t>(&region), 4, 9, 1, 1},
        {4, 21, 116, 5, 2, 1},
        {11, 1, 2, 5, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(c.result, raise(c.event, c.a, c.b));
        EXPECT_EQ(c.statusCalls, seen.status.size());
        EXPECT_EQ(c.msgCalls, seen.msgs.size());
    }
    EXPECT_EQ((std::vector<uintptr_t>{4, 21, 116}), seen.status[1]);
    EXPECT_EQ(136u, seen.msgs[0].first);
    EXPECT_EQ(nullptr, seen.msgs[0].second);
    EXPECT_EQ(-1, P2PClientHandler::OnPeerData("p", nullptr, 0, nullptr));
}

// The digest tag is the application's setting: the library mixes the value
// it was given into every digest it makes; P2P_DIGEST_TAG is the default.
TEST_F(CoreExports, DigestTagIsTheApplicationsSetting) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    P2PClientHandler* client = P2pRuntime::Instance().Lookup(h);
    ASSERT_NE(nullptr, client);
    struct Restore {
        ~Restore() { P2P_Client_SDK_Set_Option("digest_tag", P2P_DIGEST_TAG); }
    } restore;
    auto made = [&] {
        char out[36] = {0};
        client->msg().MakeDigest(out, "pw", 7);
        return std::string(out);
    };
    auto expected = [](const char* tag) {
        char out[36] = {0};
        md5_hex_digest(out, "pw", 2, tag, 7);
        return std::string(out);
    };
    EXPECT_EQ(expected(P2P_DIGEST_TAG), made());
    ASSERT_EQ(0, P2P_Client_SDK_Set_Option("digest_tag", "firmwaretag"));
    EXPECT_EQ(expected("firmwaretag"), made());
    // A refused value leaves the tag in use as it is.
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Set_Option("digest_tag", nullptr));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_Set_Option("digest_tag", ""));
    EXPECT_EQ(P2P_ERR_PARAM_SIZE, P2P_Client_SDK_Set_Option("digest_tag", std::string(64, 't').c_str()));
    EXPECT_EQ(0, P2P_Client_SDK_Set_Option("digest_tag", std::string(63, 't').c_str()));
    EXPECT_EQ(expected(std::string(63, 't').c_str()), made());
}

}  // namespace
