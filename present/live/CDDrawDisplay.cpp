/*
 * Draws YUV 4:2:0 pictures into a window through a display surface opened for that window, and
 * keeps a mutex-guarded count per window in surface_changes. InitDDraw opens the surface and
 * records whether it draws YUV in hardware; PlayYuv420 checks its input, opens the surface again
 * whenever the picture size differs from the recorded one, and draws. A surface that cannot draw
 * is restored and that picture dropped. Methods return 0 on success and 1 on failure.
 */
#include "CDDrawDisplay.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "log.h"
#include "velko_display.h"

using velko::display::DrawStatus;
using velko::display::OpenOptions;
using velko::display::OpenSurface;
using velko::display::YuvPicture;

namespace surface_changes {
namespace {
std::mutex g_lock;  // guards g_counts
std::unordered_map<std::uintptr_t, uint32_t> g_counts;
}  // namespace

// operator[] starts an unseen window at zero before the increment.
void Note(std::uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_counts[window];
}

// A window that was never noted, or was forgotten, counts 0.
uint32_t Count(std::uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_counts.find(window);
  return it == g_counts.end() ? 0 : it->second;
}

void Forget(std::uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_counts.erase(window);
}
}  // namespace surface_changes

CDDrawDisplay::CDDrawDisplay() = default;

CDDrawDisplay::~CDDrawDisplay() { ReleaseDDraw(); }

int CDDrawDisplay::InitDDraw(std::uintptr_t window, int32_t width, int32_t height) {
  // Marked unsupported first, so a failed open leaves it that way.
  yuvUnsupported_ = 1;
  window_ = window;
  width_ = width;
  height_ = height;
  hidden_ = false;
  // The old surface is released before the new one opens for the same window.
  surface_.reset();
  std::string error;
  surface_ = OpenSurface(window, &error, OpenOptions::FromEnvironment());
  if (!surface_) {
    Log(LOG_ERROR, "%s(%d):Open surface of win(%lu) failed: %s!!!", "CDDrawDisplay::InitDDraw", __LINE__,
        static_cast<unsigned long>(window), error.c_str());
    return 1;
  }
  if (surface_->HardwareYuv()) yuvUnsupported_ = 0;
  if (yuvUnsupported_) {
    LogFileOnly(LOG_WARNING, "AV - display card not support YUV!!!");
  } else {
    Log(LOG_WARNING, "AV - display card support YUV!!!");
  }
  return 0;
}

int CDDrawDisplay::PlayYuv420(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int32_t width, int32_t height,
                              int32_t yStride, int32_t uvStride) {
  if (Y == nullptr || U == nullptr || V == nullptr) {
    Log(LOG_ERROR, "%s(%d):lum is NULL!!!", "CDDrawDisplay::PlayYuv420", __LINE__);
    return 1;
  }
  if (width <= 0 || height <= 0) {
    Log(LOG_ERROR, "%s(%d):Param(%d,%d) is error!!!", "CDDrawDisplay::PlayYuv420", __LINE__, width, height);
    return 1;
  }
  // A size change reopens the surface: a stream going from 1280x720 to 1920x1080 logs, releases
  // and opens again at the new size. If that fails, 1 is returned and the next picture tries
  // again, since surface_ stays empty.
  if (!surface_ || width != width_ || height != height_) {
    if (surface_) {
      Log(LOG_ERROR, "%s(%d):Param(%d,%d) is error, need to reinit!!!", "CDDrawDisplay::PlayYuv420", __LINE__,
          width, height);
    }
    ReleaseDDraw();
    if (InitDDraw(window_, width, height) != 0) return 1;
  }
  YuvPicture pic;
  pic.y = Y;
  pic.u = U;
  pic.v = V;
  pic.width = width;
  pic.height = height;
  pic.yStride = yStride;
  pic.uvStride = uvStride;
  switch (surface_->Draw(pic)) {
    case DrawStatus::kDrawn:
      hidden_ = false;
      return 0;
    case DrawStatus::kNotVisible:
      // A hidden window is logged once per stretch; hidden_ is cleared by the next drawn picture
      // or by InitDDraw.
      if (!hidden_) {
        LogFileOnly(LOG_ERROR, "%s(%d):GetWindowRect failed!!!", "CDDrawDisplay::PlayYuv420", __LINE__);
        hidden_ = true;
      }
      return 0;
    case DrawStatus::kFailed:
      break;
  }
  Log(LOG_ERROR, "%s(%d):Blt failed, ret(%s)", "CDDrawDisplay::PlayYuv420", __LINE__,
      surface_->LastError().c_str());
  // After a failed draw the surface is restored; if that works the picture is skipped with 0,
  // otherwise 1.
  if (!surface_->Restore()) {
    Log(LOG_ERROR, "%s(%d):Restore failed, ret(%s)!!!", "CDDrawDisplay::PlayYuv420", __LINE__,
        surface_->LastError().c_str());
    return 1;
  }
  return 0;  // this picture is skipped
}

int CDDrawDisplay::ReleaseDDraw() {
  surface_.reset();
  return 0;
}

// Empty when no surface is open.
std::string CDDrawDisplay::Kind() const { return surface_ ? surface_->Kind() : std::string(); }
