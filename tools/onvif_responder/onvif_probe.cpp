// onvif_probe: runs discovery rounds through the ONVIF_DISCOVERY_SDK_* calls
// and prints every camera found, one line each.
//
//   onvif_probe [--local ADDR] [--target IP:PORT[,IP:PORT...]] [--window MS] [--rounds N]
//
// Without --target the probe goes to the multicast group 239.255.255.250:3702.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "scoutel.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_round_done = false;
int g_found = 0;

int STDCALL Print(const DiscoveryInfo_s* records, int count, int last, void*) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (int i = 0; i < count; ++i) {
    std::printf("found endpoint=%s ip=%s addr=%s types=\"%s\"\n", records[i].szEndpoint, records[i].szIp,
                records[i].szAddr, records[i].szText);
  }
  g_found += count;
  if (last == 1) {
    std::printf("round done: %d camera(s)\n", g_found);
    g_round_done = true;
    g_cv.notify_all();
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* local = "0.0.0.0";
  const char* target = nullptr;
  int window = 3000;
  int rounds = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--local") == 0) {
      local = argv[i + 1];
    } else if (std::strcmp(argv[i], "--target") == 0) {
      target = argv[i + 1];
    } else if (std::strcmp(argv[i], "--window") == 0) {
      window = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    } else {
      break;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: onvif_probe [--local ADDR] [--target IP:PORT[,IP:PORT...]] [--window MS] [--rounds N]\n");
    return 2;
  }
  if (ONVIF_DISCOVERY_SDK_SetProbeWindow(window) != SCOUTEL_OK ||
      (target != nullptr && ONVIF_DISCOVERY_SDK_SetProbeTarget(target) != SCOUTEL_OK)) {
    std::fprintf(stderr, "onvif_probe: bad --window or --target\n");
    return 2;
  }
  ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(&Print, nullptr);
  int rc = ONVIF_DISCOVERY_SDK_Startup(local);
  if (rc != SCOUTEL_OK) {
    std::fprintf(stderr, "onvif_probe: start-up on %s failed (%d)\n", local, rc);
    return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_round_done = false;
      g_found = 0;
    }
    ONVIF_DISCOVERY_SDK_Probe();
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [] { return g_round_done; });
  }
  ONVIF_DISCOVERY_SDK_Cleanup();
  return 0;
}
