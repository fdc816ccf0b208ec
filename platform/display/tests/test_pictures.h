// Pictures and colour checks shared by the drawing-layer tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "velko_display.h"

namespace velko {
namespace display {
namespace testing {

struct Yuv {
  std::uint8_t y, u, v;
};

struct Rgb {
  int r, g, b;
};

// BT.601 limited range to full-range RGB, the conversion the drawing layer uses.
inline Rgb ToRgb(Yuv c) {
  const double y = 1.164 * (c.y - 16);
  auto clip = [](double x) { return static_cast<int>(std::lround(x < 0 ? 0 : (x > 255 ? 255 : x))); };
  return {clip(y + 1.596 * (c.v - 128)), clip(y - 0.392 * (c.u - 128) - 0.813 * (c.v - 128)),
          clip(y + 2.017 * (c.u - 128))};
}

inline bool Near(Rgb a, Rgb b, int tolerance = 10) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kWhite{235, 128, 128};

// A picture of four quadrants: red top left, green top right, blue bottom
// left, white bottom right. Rows are `pad` bytes longer than the picture and
// the padding holds a loud colour that must never show.
struct QuadPicture {
  QuadPicture(int width, int height, int pad = 0) : width(width), height(height) {
    yStride = width + pad;
    uvStride = (width + 1) / 2 + pad;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    y.assign(static_cast<size_t>(yStride) * height, 255);
    u.assign(static_cast<size_t>(uvStride) * ch, 0);
    v.assign(static_cast<size_t>(uvStride) * ch, 0);
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) y[static_cast<size_t>(r) * yStride + c] = At(2 * c / width, 2 * r / height).y;
    }
    for (int r = 0; r < ch; ++r) {
      for (int c = 0; c < cw; ++c) {
        Yuv q = At(2 * (2 * c) / width, 2 * (2 * r) / height);
        u[static_cast<size_t>(r) * uvStride + c] = q.u;
        v[static_cast<size_t>(r) * uvStride + c] = q.v;
      }
    }
  }
  static Yuv At(int qx, int qy) {
    if (qy == 0) return qx == 0 ? kRed : kGreen;
    return qx == 0 ? kBlue : kWhite;
  }
  YuvPicture Picture() const {
    YuvPicture p;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    p.width = width;
    p.height = height;
    p.yStride = yStride;
    p.uvStride = uvStride;
    return p;
  }
  int width, height, yStride, uvStride;
  std::vector<std::uint8_t> y, u, v;
};

}  // namespace testing
}  // namespace display
}  // namespace velko
