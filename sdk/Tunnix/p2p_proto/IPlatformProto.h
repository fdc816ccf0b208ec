// The platform protocol object as the client object sees it. The client
// object forwards every platform request here and returns the result
// unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "p2p_client_sdk.h"

#pragma pack(push, 1)
// One device of the platform's device table (big-endian on the wire; stored
// in host order).
struct PlatformDevice {
    char dev_name[32];
    char dev_serial[64];
    char p2p_license[64];
    uint32_t obj_id;
    uint32_t obj_org_id;
    uint32_t online_status;
    uint32_t status;
    uint64_t update_time;
    uint16_t video_channel_num;
    uint16_t audio_channel_num;
    uint16_t alarmin_num;
    uint16_t alarmout_num;
    uint16_t substream_num;
    uint16_t playback_num;
    uint16_t web_port;
    uint16_t webservice_port;
    uint16_t hdd_num;
};

// One organisation of the login answer.
struct PlatformOrg {
    uint32_t obj_org_id;
    uint32_t value;
    char name[32];
};

// One object of the object list.
struct PlatformObj {
    uint32_t obj_id;
    uint32_t user_id;
    char obj_number[64];
};

// One record of a device activation (133 bytes).
struct PlatformActivateRec {
    uint32_t obj_id;
    char obj_number[64];   // organisation name / object number
    char p2p_license[64];
    uint8_t flag;
};
// One entry of a device feature list (68 bytes; value in host order).
struct PlatformFeature {
    char name[32];
    char text[32];
    uint32_t value;
};
#pragma pack(pop)

static_assert(sizeof(PlatformFeature) == 68, "feature entry is 68 bytes");
static_assert(sizeof(PlatformObj) == 72, "object entry is 72 bytes");
static_assert(sizeof(PlatformOrg) == 40, "organisation entry is 40 bytes");
static_assert(sizeof(PlatformDevice) == 202, "PlatformDevice is 202 bytes");
static_assert(offsetof(PlatformDevice, update_time) == 176, "update_time at 176");
static_assert(offsetof(PlatformDevice, hdd_num) == 200, "hdd_num at 200");
static_assert(sizeof(PlatformActivateRec) == 133, "activation record is 133 bytes");

// Platform protocol results besides the P2pSdkError codes: a positive
// value is an error code of the server.
class IPlatformProto {
public:
    virtual ~IPlatformProto() = default;
    virtual void release() { delete this; }

    virtual int init(uint32_t a, uint32_t b) = 0;
    // Stops and joins every thread of the object; 0.
    virtual int uninit() = 0;
    virtual int Register(uint32_t flag, uint32_t arg) = 0;
    virtual int clear_register() = 0;
    virtual int get_org_list(uint32_t* count, void** array) = 0;
    virtual int get_device_list(uint32_t since, uint32_t id, uint32_t* count, void** array) = 0;
    virtual int get_obj_list(uint32_t key, uint32_t* count, void** array) = 0;
    virtual int set_event_callback(P2pStatusCallback cb, void* user) = 0;
    virtual int input_device_info(const PlatformDevice* device) = 0;
    virtual int activate_devices(uint32_t count, const PlatformActivateRec* records) = 0;
    virtual int create_new_user(const char* user, const char* password) = 0;
    virtual int create_sub_user(const void* record) = 0;
    virtual int get_role_id(uint32_t* roleId) = 0;
    // out: 64 bytes (version text, at most 63 characters).
    virtual int query_device_version(uint32_t kind, const char* deviceId, char* out) = 0;
    virtual int get_upgrade_addr(uint32_t kind, char* address, uint16_t* port) = 0;
    // out: 64 bytes (URL, at most 63 characters).
    virtual int QueryAssistSvrAddr(const char* name, uint32_t type, char* out) = 0;
    virtual int GetDeviceLicense(const char* cameraId, char* out) = 0;
    virtual int get_log_server_addr(char* address, uint16_t* port) = 0;
    virtual int get_upms_server_addr(char* address, uint16_t* port) = 0;
    virtual int image_detect(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) = 0;
    virtual int ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword) = 0;
    // flag 1: out gets the 64-byte master text, count the slave flag; flag 0:
    // out gets up to 19 PlatformFeature entries (room for 19 needed), count
    // their number.
    virtual int QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                                   uint32_t flag) = 0;
    virtual int add_feature(const char* deviceId, uint32_t value, const char* text) = 0;
};
