// Pixel layouts other than the usual 24-bit one: a private Xvfb of depth 16
// and one of depth 30, and an ARGB (depth-32) window, each started and
// stopped by this test.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool, ...) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_pictures.h"
#include "velko_display.h"

namespace velko {
namespace display {
namespace {

using testing::QuadPicture;
using testing::Rgb;

// An Xvfb of the given depth on a display number it picks itself
// (-displayfd); stopped by its process id.
class PrivateXvfb {
 public:
  explicit PrivateXvfb(int depth) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = "320x240x" + std::to_string(depth);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Hang guard only: Xvfb writes its number as soon as it listens.
    while (pid_ > 0 && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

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
