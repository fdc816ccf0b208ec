#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "test_pictures.h"
#include "velko_display.h"
#include "x_test_window.h"

namespace velko {
namespace display {
namespace {

using testing::QuadPicture;
using testing::XTestWindow;

class X11SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XTestWindow::OpenDisplay();
    if (!display_) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }
  // The four quadrant centres of a window of the given size show the quad picture.
  void ExpectQuadrants(XTestWindow& window, int width, int height) {
    const int xs[2] = {width / 4, 3 * width / 4};
    const int ys[2] = {height / 4, 3 * height / 4};
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        testing::Rgb want = ToRgb(QuadPicture::At(qx, qy));
        testing::Rgb got = window.PixelAt(xs[qx], ys[qy]);
        EXPECT_TRUE(Near(got, want)) << "quadrant " << qx << "," << qy << ": got " << got.r << "," << got.g << ","
                                     << got.b << " want " << want.r << "," << want.g << "," << want.b;
      }
    }
  }
  Display* display_ = nullptr;
};

struct PathCase {
  const char* name;
  bool shm;
  int slot;
};

class X11SurfacePathTest : public X11SurfaceTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(X11SurfacePathTest, DrawsKnownPictureAndRedrawsAtNewSize) {
  XTestWindow window(display_, GetParam().slot, 320, 240);
  OpenOptions options;
  options.allowXVideo = false;  // Xvfb has no adaptor; the converting path is the one under test
  options.allowShm = GetParam().shm;
  std::string error;
  auto surface = OpenSurface(window.id(), &error, options);
  ASSERT_TRUE(surface) << error;
  EXPECT_EQ(surface->Kind(), GetParam().shm ? "x11-shm" : "x11");
  EXPECT_FALSE(surface->HardwareYuv());

  QuadPicture quad(176, 144, 16);  // padded rows: the padding must not show
  ASSERT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn) << surface->LastError();
  ASSERT_TRUE(surface->Sync()) << surface->LastError();
  ExpectQuadrants(window, 320, 240);
  EXPECT_TRUE(Near(window.PixelAt(319, 10), ToRgb(testing::kGreen)));

  window.Resize(200, 100);
  ASSERT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn) << surface->LastError();
  ASSERT_TRUE(surface->Sync());
  ExpectQuadrants(window, 200, 100);
  EXPECT_TRUE(Near(window.PixelAt(199, 99), ToRgb(testing::kWhite)));

  // A picture of another size goes to the same window.
  QuadPicture big(704, 576);
  ASSERT_EQ(surface->Draw(big.Picture()), DrawStatus::kDrawn) << surface->LastError();
  ASSERT_TRUE(surface->Sync());
  ExpectQuadrants(window, 200, 100);
}

INSTANTIATE_TEST_SUITE_P(Paths, X11SurfacePathTest,
                         ::testing::Values(PathCase{"SharedMemory", true, 0}, PathCase{"PlainPut", false, 1}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(X11SurfaceTest, UnmappedWindowDrawsNothing) {
  XTestWindow window(display_, 2, 160, 120);
  std::string error;
  auto surface = OpenSurface(window.id(), &error);
  ASSERT_TRUE(surface) << error;
  window.Unmap();
  QuadPicture quad(64, 64);
  EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kNotVisible);
  // Mapped again, the window shows its black background: nothing was drawn
  // while it was away.
  window.Map();
  EXPECT_TRUE(Near(window.PixelAt(40, 30), {0, 0, 0}, 0));
  ASSERT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn);
  ASSERT_TRUE(surface->Sync());
  EXPECT_TRUE(Near(window.PixelAt(40, 30), ToRgb(testing::kRed)));
}

TEST_F(X11SurfaceTest, DestroyedWindowFailsAndDoesNotRestore) {
  XTestWindow window(display_, 3, 160, 120);
  std::string error;
  auto surface = OpenSurface(window.id(), &error);
  ASSERT_TRUE(surface) << error;
  NativeWindow id = window.id();
  window.Destroy();
  QuadPicture quad(64, 64);
  EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kFailed);
  EXPECT_NE(surface->LastError().find("gone"), std::string::npos) << surface->LastError();
  EXPECT_FALSE(surface->Restore());
  surface.reset();
  // Opening a surface for a window that does not exist fails cleanly.
  EXPECT_FALSE(OpenSurface(id, &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

TEST_F(X11SurfaceTest, EachThreadDrawsIntoItsOwnWindowWithItsOwnSurface) {
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<XTestWindow>> windows;
  for (int i = 0; i < kThreads; ++i) windows.push_back(std::make_unique<XTestWindow>(display_, 4 + i, 160, 120));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    const NativeWindow id = windows[i]->id();
    threads.emplace_back([id, i, &failures] {
      std::string error;
      auto surface = OpenSurface(id, &error);
      if (!surface) {
        failures[i] = -1;
        return;
      }
      QuadPicture quad(352, 288);
      for (int frame = 0; frame < 20; ++frame) {
        if (surface->Draw(quad.Picture()) != DrawStatus::kDrawn) ++failures[i];
      }
      if (!surface->Sync()) ++failures[i];
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[i], 0) << "thread " << i;
    ExpectQuadrants(*windows[i], 160, 120);
  }
}

}  // namespace
}  // namespace display
}  // namespace velko
