// The ONVIF_EVENT_SDK_* calls. The library's state is the local address it
// was started with.
#include "alertis.h"

#include <arpa/inet.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_mu;  // guards the two below
bool g_started = false;
std::string g_local_ip;

}  // namespace

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Startup(const char* localIp) {
  std::string ip = localIp != nullptr && *localIp != '\0' ? localIp : "0.0.0.0";
  in_addr addr;
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return ALERTIS_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_started) return ip == g_local_ip ? ALERTIS_OK : ALERTIS_ERR_STATE;
  g_started = true;
  g_local_ip = ip;
  return ALERTIS_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Cleanup(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_started = false;
  g_local_ip.clear();
  return ALERTIS_OK;
}
