// The ONVIF_DISCOVERY_SDK_* calls: they check their arguments and forward to
// the one Discovery of the process.
#include <arpa/inet.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "discovery.h"
#include "scoutel.h"
#include "scoutel_log.h"

namespace scoutel {

namespace {

// Guards everything below. Not held while a Discovery stops (its thread may
// be inside the callback, which may call these functions).
std::mutex g_mu;
std::unique_ptr<Discovery> g_discovery;
DiscoveryCallback g_callback = nullptr;
void* g_user = nullptr;
// Settings made by the setters; they outlive a Cleanup.
bool g_targets_set = false;
std::vector<sockaddr_in> g_targets;
bool g_window_set = false;
std::chrono::milliseconds g_window{SCOUTEL_DEFAULT_WINDOW_MS};
// Test seams.
std::shared_ptr<Clock> g_test_clock;
int g_test_repeats = -1;
std::function<std::vector<in_addr>()> g_test_interfaces;

bool WindowFromText(const char* text, std::chrono::milliseconds* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 60000) return false;
  *out = std::chrono::milliseconds(v);
  return true;
}

}  // namespace

void SetStartupClockForTesting(std::shared_ptr<Clock> clock, int repeats) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_test_clock = std::move(clock);
  g_test_repeats = repeats;
}

void SetStartupInterfacesForTesting(std::function<std::vector<in_addr>()> interfaces) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_test_interfaces = std::move(interfaces);
}

Stats GlobalStatsForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_discovery ? g_discovery->GetStats() : Stats();
}

}  // namespace scoutel

using namespace scoutel;

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Startup(const char* localIp) {
  std::string ip = localIp != nullptr && *localIp != '\0' ? localIp : "0.0.0.0";
  in_addr probe;
  if (inet_pton(AF_INET, ip.c_str(), &probe) != 1) return SCOUTEL_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_discovery) return g_discovery->local_ip() == ip ? SCOUTEL_OK : SCOUTEL_ERR_STATE;

  Options o;
  o.local_ip = ip;
  o.targets = g_targets;
  o.window = g_window;
  if (!g_targets_set) {
    if (const char* env = std::getenv("VELKO_DISCOVERY_TARGET")) {
      if (!ParseTargets(env, &o.targets)) {
        Log("VELKO_DISCOVERY_TARGET \"%s\" does not read; probing the multicast group", env);
        o.targets.clear();
      }
    }
  }
  if (!g_window_set) {
    if (const char* env = std::getenv("VELKO_DISCOVERY_WINDOW_MS")) {
      if (!WindowFromText(env, &o.window)) Log("VELKO_DISCOVERY_WINDOW_MS \"%s\" ignored", env);
    }
  }
  o.clock = g_test_clock;
  o.interfaces = g_test_interfaces;
  if (g_test_repeats >= 0) o.repeats = g_test_repeats;
  std::unique_ptr<Discovery> d;
  int rc = Discovery::Create(o, &d);
  if (rc != SCOUTEL_OK) return rc;
  d->SetCallback(g_callback, g_user);
  g_discovery = std::move(d);
  return SCOUTEL_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(DiscoveryCallback callback,
                                                                        void* user) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_callback = callback;
  g_user = user;
  if (g_discovery) g_discovery->SetCallback(callback, user);
  return SCOUTEL_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Probe(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_discovery) return SCOUTEL_ERR_NOT_STARTED;
  return g_discovery->Probe();
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Cleanup(void) {
  std::unique_ptr<Discovery> d;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_discovery) return SCOUTEL_OK;
    if (g_discovery->OnLibraryThread()) return SCOUTEL_ERR_STATE;
    d = std::move(g_discovery);
  }
  d->Stop();
  return SCOUTEL_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetProbeTarget(const char* targets) {
  std::vector<sockaddr_in> parsed;
  if (!ParseTargets(targets, &parsed)) return SCOUTEL_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_mu);
  g_targets = parsed;
  g_targets_set = true;
  if (g_discovery) g_discovery->SetTargets(parsed);
  return SCOUTEL_OK;
}

extern "C" VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetProbeWindow(int windowMs) {
  if (windowMs < 1 || windowMs > 60000) return SCOUTEL_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_mu);
  g_window = std::chrono::milliseconds(windowMs);
  g_window_set = true;
  if (g_discovery) g_discovery->SetWindow(g_window);
  return SCOUTEL_OK;
}
