// Pixel layouts other than the usual 24-bit one: a private Xvfb of depth 16
// and one of depth 30, and an ARGB (depth-32) window, each started and
// stopped by this test.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool, ...) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "private_xvfb.h"
#include "test_pictures.h"
#include "velko_display.h"

namespace velko {
namespace display {
namespace {

using testing::PrivateXvfb;
using testing::QuadPicture;
using testing::Rgb;

int Channel(unsigned long pixel, unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return mask ? static_cast<int>(((pixel >> shift) & mask) * 255 / mask) : 0;
}

// Creates a window of `visual`, draws the quad picture into it through a
// surface on `displayName` and checks the quadrants; returns the pixel at
// the top-left quadrant's centre.
unsigned long DrawAndCheck(Display* display, const std::string& displayName, const XVisualInfo& visual) {
  XSetWindowAttributes a{};
  a.colormap = XCreateColormap(display, DefaultRootWindow(display), visual.visual, AllocNone);
  a.border_pixel = 0;
  a.background_pixel = 0;
  a.override_redirect = True;
  Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 160, 120, 0, visual.depth, InputOutput,
                                visual.visual, CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &a);
  XMapRaised(display, window);
  XSync(display, False);
  OpenOptions options;
  options.displayName = displayName;
  std::string error;
  auto surface = OpenSurface(window, &error, options);
  EXPECT_TRUE(surface) << error;
  unsigned long topLeft = 0;
  if (surface) {
    QuadPicture quad(64, 48);
    EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn) << surface->LastError();
    EXPECT_TRUE(surface->Sync()) << surface->LastError();
    XImage* image = XGetImage(display, window, 0, 0, 160, 120, AllPlanes, ZPixmap);
    EXPECT_TRUE(image);
    if (image) {
      for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
          const unsigned long pixel = XGetPixel(image, 40 + 80 * qx, 30 + 60 * qy);
          Rgb got{Channel(pixel, visual.red_mask), Channel(pixel, visual.green_mask), Channel(pixel, visual.blue_mask)};
          Rgb want = ToRgb(QuadPicture::At(qx, qy));
          EXPECT_TRUE(Near(got, want, 12)) << "depth " << visual.depth << " quadrant " << qx << "," << qy << ": "
                                           << got.r << "," << got.g << "," << got.b;
          if (qx == 0 && qy == 0) topLeft = pixel;
        }
      }
      XDestroyImage(image);
    }
  }
  surface.reset();
  XDestroyWindow(display, window);
  XFreeColormap(display, a.colormap);
  XSync(display, False);
  return topLeft;
}

class X11VisualsTest : public ::testing::TestWithParam<int> {};

TEST_P(X11VisualsTest, DrawsIntoScreensOfThisDepth) {
  PrivateXvfb server(GetParam());
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display) << server.name();
  XVisualInfo visual;
  ASSERT_TRUE(XMatchVisualInfo(display, DefaultScreen(display), GetParam(), TrueColor, &visual));
  DrawAndCheck(display, server.name(), visual);
  XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Depths, X11VisualsTest, ::testing::Values(16, 30),
                         [](const ::testing::TestParamInfo<int>& info) { return "Depth" + std::to_string(info.param); });

TEST(X11Visuals, ArgbWindowGetsOpaquePixels) {
  PrivateXvfb server(24);
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display) << server.name();
  XVisualInfo visual;
  if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &visual)) {
    XCloseDisplay(display);
    GTEST_SKIP() << "no ARGB visual";
  }
  const unsigned long pixel = DrawAndCheck(display, server.name(), visual);
  EXPECT_EQ(pixel >> 24, 0xffu) << "alpha must be opaque";
  XCloseDisplay(display);
}

}  // namespace
}  // namespace display
}  // namespace velko
