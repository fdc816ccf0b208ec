// A real X window for drawing tests, on $DISPLAY (scripts/test.sh starts a
// private Xvfb). Tests skip when no display can be opened.
//
// Test processes run in parallel on the same server and windows without
// backing store lose what another window covers, so each test places its
// window in its own slot of a 4 x 4 grid of 320 x 256 cells: the drawing-layer
// tests use slots 0 to 7, the decode library's tests 8 to 15 (the live
// pipeline's test slot 13).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "test_pictures.h"

namespace velko {
namespace display {
namespace testing {

class XTestWindow {
 public:
  // Null when there is no display. A server whose last client has just left
  // (another test process) resets and drops new connections for a moment,
  // hence the few tries.
  static Display* OpenDisplay() {
    if (!std::getenv("DISPLAY")) return nullptr;
    // Surfaces draw from threads of their own: Xlib wants its thread
    // support switched on before the first connection of the process.
    XInitThreads();
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (Display* display = XOpenDisplay(nullptr)) return display;
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
    }
    return nullptr;
  }

  XTestWindow(Display* display, int slot, int width, int height) : display_(display) {
    const int x = (slot % 4) * 320, y = (slot / 4) * 256;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager moves it
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    window_ = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display, window_, StructureNotifyMask);
    Map();
  }
  ~XTestWindow() {
    if (window_) Destroy();
  }

  void Map() {
    XMapRaised(display_, window_);
    WaitFor(MapNotify);
  }
  void Unmap() {
    XUnmapWindow(display_, window_);
    WaitFor(UnmapNotify);
  }
  void Resize(int width, int height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
  }
  void Destroy() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
  }

  NativeWindow id() const { return window_; }

  // The colour at (x, y) as the server has it.
  Rgb PixelAt(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    Rgb rgb{Channel(pixel, visual->red_mask), Channel(pixel, visual->green_mask), Channel(pixel, visual->blue_mask)};
    XDestroyImage(image);
    return rgb;
  }

 private:
  static int Channel(unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    const unsigned long value = (pixel >> shift) & mask;
    return mask ? static_cast<int>(value * 255 / mask) : 0;
  }
  void WaitFor(int type) {
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != type);
  }

  Display* display_;
  Window window_ = 0;
};

}  // namespace testing
}  // namespace display
}  // namespace velko
