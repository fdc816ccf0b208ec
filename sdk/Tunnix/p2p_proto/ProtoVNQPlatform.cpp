#include "ProtoVNQPlatform.h"

#include <string.h>

#include "p2p_log.h"

ProtoVNQPlatform::ProtoVNQPlatform(const P2pInitParam_S& param, P2pIdentity_S* identity,
                                   const std::string& identityPath, const char* localIp, uint32_t addressId,
                                   void* clientObject)
    : m_param(param),
      m_identity(identity),
      m_identityPath(identityPath),
      m_localIp(localIp ? localIp : ""),
      m_addressId(addressId),
      m_clientObject(clientObject) {
    memset(&m_deviceInfo, 0, sizeof(m_deviceInfo));
}

ProtoVNQPlatform::~ProtoVNQPlatform() = default;

int ProtoVNQPlatform::init(uint32_t, uint32_t) { return 0; }

int ProtoVNQPlatform::uninit() {
    m_registered = false;
    return 0;
}

int ProtoVNQPlatform::Register(uint32_t, uint32_t) {
    p2p_log(P2P_LOG_ERROR, "platform registration is not available\n");
    return P2P_ERR_INVALID_STATE;
}

int ProtoVNQPlatform::clear_register() {
    m_registered = false;
    return 0;
}

int ProtoVNQPlatform::get_org_list(uint32_t* count, void** array) {
    if (count) *count = 0;
    if (array) *array = nullptr;
    return 0;
}

int ProtoVNQPlatform::get_device_list(uint32_t, uint32_t, uint32_t* count, void** array) {
    if (count) *count = 0;
    if (array) *array = nullptr;
    return P2P_ERR_INVALID_STATE;
}

int ProtoVNQPlatform::get_obj_list(uint32_t, uint32_t* count, void** array) {
    if (count) *count = 0;
    if (array) *array = nullptr;
    return P2P_ERR_INVALID_STATE;
}

int ProtoVNQPlatform::set_event_callback(P2pStatusCallback cb, void* user) {
    m_eventCb = cb;
    m_eventUser = user;
    return 0;
}

int ProtoVNQPlatform::input_device_info(const PlatformDevice* device) {
    if (device) m_deviceInfo = *device;
    return 0;
}

int ProtoVNQPlatform::activate_devices(uint32_t, const PlatformActivateRec*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::create_new_user(const char*, const char*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::create_sub_user(const void*) { return P2P_ERR_INVALID_STATE; }

int ProtoVNQPlatform::get_role_id(uint32_t* roleId) {
    if (roleId) *roleId = m_roleId;
    return 0;
}

int ProtoVNQPlatform::query_device_version(uint32_t, const char*, char*) {
    p2p_log(P2P_LOG_ERROR, "query dev version failed!!not register yet!!\n");
    return P2P_ERR_INVALID_STATE;
}

int ProtoVNQPlatform::get_upgrade_addr(uint32_t, char*, uint16_t*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::QueryAssistSvrAddr(const char*, uint32_t, char*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::GetDeviceLicense(const char*, char*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::get_log_server_addr(char*, uint16_t*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::get_upms_server_addr(char*, uint16_t*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::image_detect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int ProtoVNQPlatform::ModifyUserPwd(const char*, const char*, const char*) { return P2P_ERR_INVALID_STATE; }
int ProtoVNQPlatform::QueryDeviceFeature(const char*, const char*, void*, uint32_t*, uint32_t) {
    return P2P_ERR_INVALID_STATE;
}
int ProtoVNQPlatform::add_feature(const char*, uint32_t, const char*) { return P2P_ERR_INVALID_STATE; }

int ProtoVNQPlatform::RaiseEvent(uint32_t event, uintptr_t a, uintptr_t b) {
    if (!m_eventCb) return -1;
    return m_eventCb(event, a, b, m_eventUser);
}
