#include "PictalDisplay.h"

#include <cstdio>
#include <string>

#include "PictalDebug.h"
#include "velko_display.h"

namespace {

// The decode library writes its messages to the debugger output (PictalDebug.h).
void DebugOut(const char* text) { pictal::DebugWrite(text); }

void DebugOut(const std::string& text) {
  DebugOut(text.c_str());
}

}  // namespace

DDrawContext::DDrawContext() = default;
DDrawContext::~DDrawContext() = default;

int InitDDraw(DDrawContext* ctx, std::uintptr_t hwnd, int width, int height) {
  if (!ctx) return 1;
  ctx->yuvUnsupported = true;
  ctx->hwnd = hwnd;
  ctx->ready = false;
  ctx->surface.reset();
  std::string error;
  if (width <= 0 || height <= 0) {
    DebugOut("AV - Error Create Off Surface.\n");
  } else {
    ctx->surface = velko::display::OpenSurface(hwnd, &error);
    if (!ctx->surface) {
      // No X server to talk to, or no such window on it.
      DebugOut(error.compare(0, 6, "window") == 0 ? "AV - SetCooperativeLevel failed.\n"
                                                  : "AV - DirectDrawCreateEx failed.\n");
      DebugOut("AV - " + error + "\n");
    }
  }
  if (!ctx->surface) {
    DebugOut("AV - display card not support YUV...\n");
    return 1;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->yuvUnsupported = !ctx->surface->HardwareYuv();
  ctx->ready = true;
  DebugOut(ctx->yuvUnsupported ? "AV - display card not support YUV...\n" : "AV - display card support YUV...\n");
  return 0;
}

int PlayYuv420(const std::uint8_t* Y, DDrawContext* ctx, const std::uint8_t* U, const std::uint8_t* V, int width,
               int height, int yStride, int uvStride) {
  if (!Y || !ctx || !ctx->ready || !ctx->surface) return 1;
  velko::display::YuvPicture picture;
  picture.y = Y;
  picture.u = U;
  picture.v = V;
  picture.width = width;
  picture.height = height;
  picture.yStride = yStride;
  picture.uvStride = uvStride;
  if (ctx->surface->Draw(picture) != velko::display::DrawStatus::kFailed) return 0;
  DebugOut("AV - lpDDSPrimary->Blt failed\n");
  DebugOut("AV - " + ctx->surface->LastError() + "\n");
  if (!U || !V || width <= 0 || height <= 0) return 1;  // a broken picture, not a broken window
  if (!ctx->surface->Restore()) {
    DebugOut("AV - Blt Restore failed\n");
    return 1;
  }
  // The window is still there. A failure that passes (a put the server
  // refused once) lets the same picture through now; one that stays (a
  // visual the surface cannot draw into, an image it cannot make) fails
  // again and is reported, so the caller learns that nothing is shown.
  if (ctx->surface->Draw(picture) != velko::display::DrawStatus::kFailed) return 0;
  DebugOut("AV - drawing keeps failing: " + ctx->surface->LastError() + "\n");
  return 1;
}

void ReleaseDDraw(DDrawContext* ctx) {
  if (!ctx) return;
  ctx->surface.reset();
  ctx->ready = false;
}
