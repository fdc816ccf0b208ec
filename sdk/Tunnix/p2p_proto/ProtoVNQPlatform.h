// The platform protocol object. For now it holds its construction data and
// answers every request that needs the platform with -4 (not registered);
// the transport, registration and queries come in with the platform
// protocol itself.
#pragma once

#include <string>

#include "IPlatformProto.h"
#include "p2p_identity.h"

class ProtoVNQPlatform : public IPlatformProto {
public:
    ProtoVNQPlatform(const P2pInitParam_S& param, P2pIdentity_S* identity, const std::string& identityPath,
                     const char* localIp, uint32_t addressId, void* clientObject);
    ~ProtoVNQPlatform() override;

    int init(uint32_t a, uint32_t b) override;
    int uninit() override;
    int Register(uint32_t flag, uint32_t arg) override;
    int clear_register() override;
    int get_org_list(uint32_t* count, void** array) override;
    int get_device_list(uint32_t since, uint32_t id, uint32_t* count, void** array) override;
    int get_obj_list(uint32_t key, uint32_t* count, void** array) override;
    int set_event_callback(P2pStatusCallback cb, void* user) override;
    int input_device_info(const PlatformDevice* device) override;
    int activate_devices(uint32_t count, const PlatformActivateRec* records) override;
    int create_new_user(const char* user, const char* password) override;
    int create_sub_user(const void* record) override;
    int get_role_id(uint32_t* roleId) override;
    int query_device_version(uint32_t kind, const char* deviceId, char* out) override;
    int get_upgrade_addr(uint32_t kind, char* address, uint16_t* port) override;
    int QueryAssistSvrAddr(const char* name, uint32_t type, char* out) override;
    int GetDeviceLicense(const char* cameraId, char* out) override;
    int get_log_server_addr(char* address, uint16_t* port) override;
    int get_upms_server_addr(char* address, uint16_t* port) override;
    int image_detect(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) override;
    int ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword) override;
    int QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                           uint32_t flag) override;
    int add_feature(const char* deviceId, uint32_t value, const char* text) override;

    // Raises an event as the platform would (tests and the transport use it).
    int RaiseEvent(uint32_t event, uintptr_t a, uintptr_t b);

private:
    P2pInitParam_S m_param;          // copy of the init record
    P2pIdentity_S* m_identity;       // borrowed from the client list entry
    std::string m_identityPath;
    std::string m_localIp;
    uint32_t m_addressId;
    void* m_clientObject;
    P2pStatusCallback m_eventCb = nullptr;  // set once after init, before any platform thread runs
    void* m_eventUser = nullptr;
    PlatformDevice m_deviceInfo;     // device role: kept for the login
    bool m_registered = false;
    uint32_t m_roleId = 0;
};
