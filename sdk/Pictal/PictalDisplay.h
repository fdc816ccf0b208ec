// The display of one decoder object: planar YUV 4:2:0 pictures drawn scaled
// into the caller's window through the drawing layer (velko_display).
//
// A context is set up once (InitDDraw) with the window and the first
// picture's size, then draws every presented picture (PlayYuv420) and is
// released when the decoder closes (ReleaseDDraw). All three run on the
// thread that owns the decoder object: the context's surface holds its own
// X connection and must not be shared between threads.
#pragma once

#include <cstdint>
#include <memory>

namespace velko {
namespace display {
class Surface;
}
}  // namespace velko

struct DDrawContext {
  DDrawContext();
  ~DDrawContext();
  DDrawContext(const DDrawContext&) = delete;
  DDrawContext& operator=(const DDrawContext&) = delete;

  // The drawing surface (X11 window or registered memory surface); null
  // until set up and after release.
  std::unique_ptr<velko::display::Surface> surface;
  // The window to draw into: an X11 window id or a memory surface handle.
  std::uintptr_t hwnd = 0;
  // The picture size given to set-up. Later pictures may have another size:
  // each is drawn whole, scaled to the window.
  int width = 0;
  int height = 0;
  // True unless the server converts and scales YUV itself (XVideo); only
  // chooses the message at the end of set-up.
  bool yuvUnsupported = true;
  // Set-up succeeded; drawing does nothing until it is true.
  bool ready = false;
};

// Sets up `ctx` for `hwnd`: 0 set up, 1 failed (logged). A context whose
// set-up failed stays failed: every later PlayYuv420 returns 1.
int InitDDraw(DDrawContext* ctx, std::uintptr_t hwnd, int width, int height);

// Draws one picture scaled to the window: 0 drawn, or nothing to draw (the
// window is unmapped, hidden or of zero size); 1 when not set up, a plane is
// missing, the window is gone, or the draw fails again right after the
// surface was restored (a failure that does not go away). Strides of 0 mean
// packed planes (`width` and (width + 1) / 2); pass the decoder's strides
// where its rows are padded.
int PlayYuv420(const std::uint8_t* Y, DDrawContext* ctx, const std::uint8_t* U, const std::uint8_t* V, int width,
               int height, int yStride = 0, int uvStride = 0);

// Releases what set-up made and clears `ready`. Safe on a context never set up.
void ReleaseDDraw(DDrawContext* ctx);
