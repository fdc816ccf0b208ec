// The ONVIF_EVENT_SDK_* calls: each checks its arguments and forwards to the
// subscription table (subscriptions.h). The library's own state is the
// local address it was started with.
#include "alertis.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "subscriptions.h"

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
  // A repeated Startup with the same address returns OK. A different address returns
  // ALERTIS_ERR_STATE and keeps the first one.
  if (g_started) return ip == g_local_ip ? ALERTIS_OK : ALERTIS_ERR_STATE;
  g_started = true;
  g_local_ip = ip;
  return ALERTIS_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Cleanup(void) {
  // Runs without g_mu held, so a concurrent Startup does not wait while workers are joined and
  // cameras are asked. Calling it without Startup still returns OK.
  alertis::Subscriptions::Instance().UnsubscribeAll();
  std::lock_guard<std::mutex> lock(g_mu);
  g_started = false;
  g_local_ip.clear();
  return ALERTIS_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_SetAlarmCallback(AlertisAlarmCallback callback, void* user) {
  // A null callback is allowed: Deliver then hands nothing on.
  alertis::Subscriptions::Instance().SetCallback(callback, user);
  return ALERTIS_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Subscribe(const char* serviceAddr, const char* eventSourceId,
                                                              int32_t kind) {
  (void)kind;  // always 3: every event of the camera
  if (serviceAddr == nullptr || eventSourceId == nullptr) return ALERTIS_ERR_PARAM;
  return alertis::Subscriptions::Instance().Subscribe(serviceAddr, eventSourceId);
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Unsubscribe(const char* serviceAddr) {
  if (serviceAddr == nullptr) return ALERTIS_ERR_PARAM;
  return alertis::Subscriptions::Instance().Unsubscribe(serviceAddr);
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_UnsubscribeWithin(const char* serviceAddr, int32_t withinMs) {
  if (serviceAddr == nullptr) return ALERTIS_ERR_PARAM;
  // Negative values clamp to 0; for example, -5 gives a deadline of now. Unsubscribe further caps
  // the deadline at now + kEndLimit.
  const auto within = std::chrono::milliseconds(std::max<int32_t>(withinMs, 0));
  return alertis::Subscriptions::Instance().Unsubscribe(serviceAddr, alertis::Clock::now() + within);
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_SetTiming(int32_t pullMs, int32_t terminationMs) {
  // A value below 10 ms gives ALERTIS_ERR_PARAM. Values are copied into a subscription when
  // Subscribe enters it, so standing subscriptions keep theirs.
  return alertis::Subscriptions::Instance().SetTiming(pullMs, terminationMs);
}
