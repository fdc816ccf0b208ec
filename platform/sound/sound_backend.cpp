#include <cstdlib>
#include <mutex>

#include "velko_sound.h"

namespace velko {
namespace sound {

namespace {

std::mutex g_settingsMutex;  // guards the two below
std::shared_ptr<Backend> g_backend;
std::string* g_deviceName = nullptr;  // made on first use; lives as long as the process

std::string& DeviceNameLocked() {
  if (!g_deviceName) {
    const char* env = std::getenv("VELKO_SOUND_DEVICE");
    g_deviceName = new std::string(env && *env ? env : "default");
  }
  return *g_deviceName;
}

}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
  std::string device;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_backend) return g_backend;
    device = DeviceNameLocked();
  }
  return MakeAlsaBackend(device);
}

void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_backend = std::move(backend);
}

std::string AlsaDeviceName() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return DeviceNameLocked();
}

namespace {
std::mutex g_listenerMutex;  // guards g_listener and every call of it
StateListener* g_listener = nullptr;  // lives as long as the process once set
}  // namespace

void SetStateListener(StateListener listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  if (!g_listener) g_listener = new StateListener();
  *g_listener = std::move(listener);
}

void ReportState(bool available, int result) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  if (g_listener && *g_listener) (*g_listener)(available, result);
}

void SetAlsaDeviceName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  DeviceNameLocked() = name.empty() ? "default" : name;
}

}  // namespace sound
}  // namespace velko
