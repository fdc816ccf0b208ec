#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PictalDisplay.h"
#include "private_xvfb.h"
#include "velko_display.h"

namespace {

constexpr std::uintptr_t kCell = 0x7e5700a1;

// A flat picture of one colour, rows padded with bright garbage.
struct FlatPicture {
  FlatPicture(int w, int h, std::uint8_t yv, std::uint8_t uv, std::uint8_t vv, int pad = 0)
      : width(w), height(h), yStride(w + pad), uvStride(w / 2 + pad) {
    y.assign(static_cast<size_t>(yStride) * h, 255);
    u.assign(static_cast<size_t>(uvStride) * (h / 2), 0);
    v.assign(static_cast<size_t>(uvStride) * (h / 2), 0);
    for (int r = 0; r < h; ++r) std::fill(y.begin() + r * yStride, y.begin() + r * yStride + w, yv);
    for (int r = 0; r < h / 2; ++r) {
      std::fill(u.begin() + r * uvStride, u.begin() + r * uvStride + w / 2, uv);
      std::fill(v.begin() + r * uvStride, v.begin() + r * uvStride + w / 2, vv);
    }
  }
  int Play(DDrawContext* ctx) const {
    return PlayYuv420(y.data(), ctx, u.data(), v.data(), width, height, yStride, uvStride);
  }
  int width, height, yStride, uvStride;
  std::vector<std::uint8_t> y, u, v;
};

// Null when there is no display. A server whose last client has just left
// (another test process) resets and drops new connections for a moment.
Display* OpenTestDisplay() {
  if (!std::getenv("DISPLAY")) return nullptr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
  }
  return nullptr;
}

class PictalDisplayTest : public ::testing::Test {
 protected:
  void TearDown() override { velko::display::UnregisterMemorySurface(kCell); }
};

TEST_F(PictalDisplayTest, DrawsEveryPictureSizeIntoTheCellUsingTheDecodersStrides) {
  auto cell = velko::display::RegisterMemorySurface(kCell, 320, 180);
  DDrawContext ctx;
  FlatPicture red(704, 576, 81, 90, 240, 64);
  EXPECT_EQ(red.Play(&ctx), 1) << "not set up yet";
  ASSERT_EQ(InitDDraw(&ctx, kCell, 704, 576), 0);
  EXPECT_TRUE(ctx.ready);
  EXPECT_TRUE(ctx.yuvUnsupported);
  ASSERT_EQ(red.Play(&ctx), 0);
  velko::display::ShownPicture shown = cell->LastPicture();
  ASSERT_EQ(shown.width, 704);
  ASSERT_EQ(shown.y.size(), 704u * 576u);
  EXPECT_EQ(shown.y.back(), 81) << "stride padding was copied";
  EXPECT_EQ(shown.v.back(), 240);
  const std::uint8_t* corner = &shown.bgrx[(shown.bgrx.size() / 4 - 1) * 4];
  EXPECT_GT(corner[2], 240);  // red to the last pixel
  EXPECT_LT(corner[1], 15);

  // The stream switches to 1280x720: drawn whole, at the cell's size.
  FlatPicture white(1280, 720, 235, 128, 128);
  ASSERT_EQ(white.Play(&ctx), 0);
  shown = cell->LastPicture();
  EXPECT_EQ(shown.width, 1280);
  EXPECT_EQ(shown.height, 720);
  EXPECT_EQ(shown.targetWidth, 320);
  EXPECT_EQ(cell->DrawCount(), 2u);

  ReleaseDDraw(&ctx);
  EXPECT_FALSE(ctx.ready);
  EXPECT_EQ(white.Play(&ctx), 1);
}

TEST_F(PictalDisplayTest, HiddenOrZeroSizedWindowDrawsNothingAndReturnsZero) {
  auto cell = velko::display::RegisterMemorySurface(kCell, 320, 180);
  DDrawContext ctx;
  ASSERT_EQ(InitDDraw(&ctx, kCell, 64, 64), 0);
  FlatPicture picture(64, 64, 81, 90, 240);
  cell->SetVisible(false);
  EXPECT_EQ(picture.Play(&ctx), 0);
  cell->SetVisible(true);
  cell->SetSize(0, 0);
  EXPECT_EQ(picture.Play(&ctx), 0);
  EXPECT_EQ(cell->DrawCount(), 0u);
}

TEST_F(PictalDisplayTest, MissingPlanesAndFailedSetUpReturnOne) {
  velko::display::RegisterMemorySurface(kCell, 32, 32);
  DDrawContext ctx;
  ASSERT_EQ(InitDDraw(&ctx, kCell, 16, 16), 0);
  FlatPicture picture(16, 16, 16, 128, 128);
  EXPECT_EQ(PlayYuv420(nullptr, &ctx, picture.u.data(), picture.v.data(), 16, 16), 1);
  EXPECT_EQ(PlayYuv420(picture.y.data(), &ctx, nullptr, picture.v.data(), 16, 16), 1);
  EXPECT_EQ(PlayYuv420(picture.y.data(), nullptr, picture.u.data(), picture.v.data(), 16, 16), 1);
  EXPECT_EQ(InitDDraw(nullptr, kCell, 16, 16), 1);

  // No surface under that handle and no such X window (or no X at all): the
  // set-up fails once and for all.
  DDrawContext failed;
  EXPECT_EQ(InitDDraw(&failed, 0x7e5700ff, 16, 16), 1);
  EXPECT_FALSE(failed.ready);
  EXPECT_EQ(picture.Play(&failed), 1);
  EXPECT_EQ(InitDDraw(&failed, kCell, 0, 16), 1);
  ReleaseDDraw(&failed);
  ReleaseDDraw(nullptr);
}

// A window on an 8-bit screen (a colour map, no true-colour visual): the
// window is there, but no picture can ever be drawn into it. That is
// reported, not passed off as a skipped picture, so the caller's failure
// report fires.
TEST_F(PictalDisplayTest, AWindowThatCanNeverBeDrawnIntoReportsOne) {
  velko::display::testing::PrivateXvfb server(8);
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display) << server.name();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 160, 120, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  const char* shared = std::getenv("DISPLAY");
  const std::string sharedDisplay = shared ? shared : "";
  setenv("DISPLAY", server.name().c_str(), 1);  // the surface opens $DISPLAY
  DDrawContext ctx;
  const int setUp = InitDDraw(&ctx, window, 64, 48);
  FlatPicture picture(64, 48, 81, 90, 240);
  const int first = picture.Play(&ctx);
  const int second = picture.Play(&ctx);
  ReleaseDDraw(&ctx);
  if (sharedDisplay.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", sharedDisplay.c_str(), 1);
  }
  EXPECT_EQ(setUp, 0) << "the window exists";
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

TEST_F(PictalDisplayTest, DrawsIntoARealWindow) {
  Display* display = OpenTestDisplay();
  if (!display) GTEST_SKIP() << "no X display";
  // Slot 8 of the shared test grid (see the drawing layer's tests).
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 512, 256, 144, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XSelectInput(display, window, StructureNotifyMask);
  XMapRaised(display, window);
  XEvent event;
  do XWindowEvent(display, window, StructureNotifyMask, &event);
  while (event.type != MapNotify);

  DDrawContext ctx;
  ASSERT_EQ(InitDDraw(&ctx, window, 1280, 720), 0);
  FlatPicture red(1280, 720, 81, 90, 240, 32);
  ASSERT_EQ(red.Play(&ctx), 0);
  ASSERT_TRUE(ctx.surface->Sync());
  XImage* image = XGetImage(display, window, 0, 0, 256, 144, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return static_cast<int>(((pixel >> shift) & mask) * 255 / mask);
  };
  for (auto [x, y] : {std::pair<int, int>{0, 0}, {128, 72}, {255, 143}}) {
    const unsigned long pixel = XGetPixel(image, x, y);
    EXPECT_GT(channel(pixel, visual->red_mask), 240) << x << "," << y;
    EXPECT_LT(channel(pixel, visual->green_mask), 15) << x << "," << y;
    EXPECT_LT(channel(pixel, visual->blue_mask), 15) << x << "," << y;
  }
  XDestroyImage(image);
  ReleaseDDraw(&ctx);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
