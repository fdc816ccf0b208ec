/*
 * Binds each CameraCalls member to the P2P client SDK or device manager call of the same purpose,
 * passing arguments and results through unchanged.
 */
#include "cameracalls.h"

#include "norvik.h"
#include "p2p_client_sdk.h"

CameraCalls CameraCalls::Real() {
  CameraCalls c;
  // The global handle is read each time the call runs, not when Real() runs, so a handle made
  // later is still seen.
  c.handle = [] { return g_p2pHandle.load(); };
  c.getDeviceLicense = [](P2pClientHandle h, const char* id, char* out) {
    return P2P_Client_SDK_Get_Device_License(h, id, out);
  };
  c.getSessionStatus = [](P2pClientHandle h, const char* peer, uint32_t* status) {
    return P2P_Client_SDK_Get_Session_Status(h, peer, status);
  };
  c.connectPeer = [](P2pClientHandle h, const char* peer) { return P2P_Client_SDK_Connect_Peer(h, peer); };
  c.deliverMsg = [](P2pClientHandle h, const char* peer, uint32_t type, const void* body, uint32_t length) {
    return P2P_Client_SDK_Deliver_Msg(h, peer, type, body, length);
  };
  c.getDevConfig = [](const char* addr, DevConfig_s* config) { return SDK_NORVIK_GetDevConfig(addr, config); };
  return c;
}
