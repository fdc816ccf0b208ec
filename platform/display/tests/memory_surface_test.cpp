#include <gtest/gtest.h>

#include "test_pictures.h"
#include "velko_display.h"

namespace velko {
namespace display {
namespace {

using testing::QuadPicture;
using testing::Rgb;

Rgb PixelAt(const ShownPicture& shown, int x, int y) {
  const std::uint8_t* p = shown.bgrx.data() + (static_cast<size_t>(y) * shown.targetWidth + x) * 4;
  return {p[2], p[1], p[0]};
}

class MemorySurfaceTest : public ::testing::Test {
 protected:
  static constexpr NativeWindow kHandle = 0x7e570001;
  void TearDown() override { UnregisterMemorySurface(kHandle); }
};

TEST_F(MemorySurfaceTest, KeepsLastPictureWithoutStridePaddingAndScalesToItsSize) {
  auto memory = RegisterMemorySurface(kHandle, 100, 60);
  std::string error;
  auto surface = OpenSurface(kHandle, &error);
  ASSERT_TRUE(surface) << error;
  EXPECT_EQ(surface->Kind(), "memory");

  QuadPicture quad(32, 16, 24);  // rows padded with bright garbage
  ASSERT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn) << surface->LastError();
  ShownPicture shown = memory->LastPicture();
  ASSERT_EQ(shown.width, 32);
  ASSERT_EQ(shown.height, 16);
  ASSERT_EQ(shown.y.size(), 32u * 16u);
  ASSERT_EQ(shown.u.size(), 16u * 8u);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 32; ++c) ASSERT_EQ(shown.y[r * 32 + c], quad.y[r * quad.yStride + c]);
  }
  ASSERT_EQ(shown.targetWidth, 100);
  ASSERT_EQ(shown.targetHeight, 60);
  EXPECT_TRUE(Near(PixelAt(shown, 25, 15), ToRgb(testing::kRed)));
  EXPECT_TRUE(Near(PixelAt(shown, 75, 15), ToRgb(testing::kGreen)));
  EXPECT_TRUE(Near(PixelAt(shown, 25, 45), ToRgb(testing::kBlue)));
  EXPECT_TRUE(Near(PixelAt(shown, 75, 45), ToRgb(testing::kWhite)));
  // The right edge shows the picture, not the padding.
  EXPECT_TRUE(Near(PixelAt(shown, 99, 5), ToRgb(testing::kGreen)));

  memory->SetSize(40, 20);
  ASSERT_EQ(surface->Draw(quad.Picture()), DrawStatus::kDrawn);
  shown = memory->LastPicture();
  EXPECT_EQ(shown.targetWidth, 40);
  EXPECT_EQ(shown.bgrx.size(), 40u * 20u * 4u);
  EXPECT_TRUE(Near(PixelAt(shown, 39, 19), ToRgb(testing::kWhite)));
  EXPECT_EQ(memory->DrawCount(), 2u);
}

TEST_F(MemorySurfaceTest, HiddenOrEmptySurfaceDrawsNothing) {
  auto memory = RegisterMemorySurface(kHandle, 64, 64);
  std::string error;
  auto surface = OpenSurface(kHandle, &error);
  ASSERT_TRUE(surface);
  QuadPicture quad(16, 16);
  memory->SetVisible(false);
  EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kNotVisible);
  memory->SetVisible(true);
  memory->SetSize(0, 64);
  EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kNotVisible);
  memory->SetSize(64, 0);
  EXPECT_EQ(surface->Draw(quad.Picture()), DrawStatus::kNotVisible);
  EXPECT_FALSE(memory->HasPicture());
  EXPECT_EQ(memory->DrawCount(), 0u);
}

TEST_F(MemorySurfaceTest, RejectsBrokenPictures) {
  RegisterMemorySurface(kHandle, 64, 64);
  std::string error;
  auto surface = OpenSurface(kHandle, &error);
  ASSERT_TRUE(surface);
  QuadPicture quad(16, 16);
  struct Case {
    const char* what;
    void (*spoil)(YuvPicture*);
  } cases[] = {
      {"no luma", [](YuvPicture* p) { p->y = nullptr; }},
      {"no chroma", [](YuvPicture* p) { p->v = nullptr; }},
      {"zero width", [](YuvPicture* p) { p->width = 0; }},
      {"negative height", [](YuvPicture* p) { p->height = -4; }},
      {"short luma stride", [](YuvPicture* p) { p->yStride = 8; }},
      {"short chroma stride", [](YuvPicture* p) { p->uvStride = 7; }},
  };
  for (const Case& c : cases) {
    YuvPicture p = quad.Picture();
    c.spoil(&p);
    EXPECT_EQ(surface->Draw(p), DrawStatus::kFailed) << c.what;
    EXPECT_FALSE(surface->LastError().empty()) << c.what;
  }
}

TEST(OpenSurface, UnknownTargetsFail) {
  std::string error;
  EXPECT_FALSE(OpenSurface(0, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace display
}  // namespace velko
