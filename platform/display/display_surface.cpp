#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "velko_display.h"
#include "x11_surface.h"
#include "yuv_scaler.h"

namespace velko {
namespace display {

namespace {
std::mutex g_defaultsMutex;  // guards g_defaults
OpenOptions g_defaults;

// "0" turns a path off, "1" on; anything else leaves it as it is.
void ApplySwitch(const char* name, bool* value) {
  const char* env = std::getenv(name);
  if (env && std::strcmp(env, "0") == 0) *value = false;
  if (env && std::strcmp(env, "1") == 0) *value = true;
}
}  // namespace

OpenOptions OpenOptions::FromEnvironment() {
  OpenOptions options;
  {
    std::lock_guard<std::mutex> lock(g_defaultsMutex);
    options = g_defaults;
  }
  ApplySwitch("VELKO_DISPLAY_XV", &options.allowXVideo);
  ApplySwitch("VELKO_DISPLAY_SHM", &options.allowShm);
  return options;
}

void OpenOptions::SetDefaults(bool allowXVideo, bool allowShm) {
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  g_defaults.allowXVideo = allowXVideo;
  g_defaults.allowShm = allowShm;
}

// ---------------------------------------------------------------------------
// Memory surfaces

struct MemorySurface::State {
  mutable std::mutex mutex;  // guards every field below; drawing and inspecting threads differ
  int width = 0;
  int height = 0;
  bool visible = true;
  bool hasPicture = false;
  std::uint64_t draws = 0;
  ShownPicture last;
  YuvScaler scaler;
};

MemorySurface::MemorySurface(int width, int height) : state_(std::make_shared<State>()) {
  state_->width = width;
  state_->height = height;
}

void MemorySurface::SetSize(int width, int height) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->width = width;
  state_->height = height;
}

void MemorySurface::SetVisible(bool visible) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->visible = visible;
}

bool MemorySurface::HasPicture() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->hasPicture;
}

ShownPicture MemorySurface::LastPicture() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->last;
}

std::uint64_t MemorySurface::DrawCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->draws;
}

namespace {

void CopyPlane(std::vector<std::uint8_t>* out, const std::uint8_t* src, int stride, int width, int height) {
  out->resize(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(out->data() + static_cast<size_t>(row) * width, src + static_cast<size_t>(row) * stride, width);
  }
}

}  // namespace

DrawStatus MemorySurface::Draw(const YuvPicture& p, std::string* error) {
  std::string bad = CheckPicture(p);
  if (!bad.empty()) {
    if (error) *error = bad;
    return DrawStatus::kFailed;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  if (!s.visible || s.width <= 0 || s.height <= 0) return DrawStatus::kNotVisible;
  const int cw = (p.width + 1) / 2;
  const int ch = (p.height + 1) / 2;
  const int yStride = p.yStride ? p.yStride : p.width;
  const int uvStride = p.uvStride ? p.uvStride : cw;
  s.last.width = p.width;
  s.last.height = p.height;
  CopyPlane(&s.last.y, p.y, yStride, p.width, p.height);
  CopyPlane(&s.last.u, p.u, uvStride, cw, ch);
  CopyPlane(&s.last.v, p.v, uvStride, cw, ch);
  s.last.targetWidth = s.width;
  s.last.targetHeight = s.height;
  s.last.bgrx.resize(static_cast<size_t>(s.width) * s.height * 4);
  if (!s.scaler.Convert(p, PackedFormat::kBgrx, s.last.bgrx.data(), s.width * 4, s.width, s.height, error)) {
    return DrawStatus::kFailed;
  }
  s.hasPicture = true;
  ++s.draws;
  return DrawStatus::kDrawn;
}

namespace {

std::mutex g_registryMutex;  // guards g_registry
std::map<NativeWindow, std::shared_ptr<MemorySurface>> g_registry;

class MemoryTarget : public Surface {
 public:
  explicit MemoryTarget(std::shared_ptr<MemorySurface> target) : target_(std::move(target)) {}
  DrawStatus Draw(const YuvPicture& picture) override { return target_->Draw(picture, &error_); }
  bool Restore() override { return true; }
  bool Sync() override { return true; }
  bool HardwareYuv() const override { return false; }
  std::string Kind() const override { return "memory"; }
  std::string LastError() const override { return error_; }

 private:
  std::shared_ptr<MemorySurface> target_;
  std::string error_;
};

}  // namespace

std::shared_ptr<MemorySurface> RegisterMemorySurface(NativeWindow handle, int width, int height) {
  auto surface = std::make_shared<MemorySurface>(width, height);
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry[handle] = surface;
  return surface;
}

void UnregisterMemorySurface(NativeWindow handle) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.erase(handle);
}

std::shared_ptr<MemorySurface> FindMemorySurface(NativeWindow handle) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second;
}

std::unique_ptr<Surface> OpenSurface(NativeWindow window, std::string* error, const OpenOptions& options) {
  if (auto memory = FindMemorySurface(window)) return std::make_unique<MemoryTarget>(std::move(memory));
  if (window == 0) {
    if (error) *error = "no window";
    return nullptr;
  }
  return OpenX11Surface(window, options, error);
}

}  // namespace display
}  // namespace velko
