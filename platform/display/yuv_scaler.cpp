#include "yuv_scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace velko {
namespace display {

namespace {

AVPixelFormat ToAv(PackedFormat format) {
  switch (format) {
    case PackedFormat::kBgrx:
      return AV_PIX_FMT_BGR0;
    case PackedFormat::kBgra:
      return AV_PIX_FMT_BGRA;
    case PackedFormat::kX2Rgb10:
      return AV_PIX_FMT_X2RGB10LE;
    case PackedFormat::kXrgb:
      return AV_PIX_FMT_0RGB;
    case PackedFormat::kBgr24:
      return AV_PIX_FMT_BGR24;
    case PackedFormat::kRgb565:
      return AV_PIX_FMT_RGB565LE;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

int BytesPerPixel(PackedFormat format) {
  switch (format) {
    case PackedFormat::kBgrx:
    case PackedFormat::kBgra:
    case PackedFormat::kXrgb:
    case PackedFormat::kX2Rgb10:
      return 4;
    case PackedFormat::kBgr24:
      return 3;
    case PackedFormat::kRgb565:
      return 2;
  }
  return 4;
}

std::string CheckPicture(const YuvPicture& p) {
  if (!p.y || !p.u || !p.v) return "picture without planes";
  if (p.width <= 0 || p.height <= 0) return "picture of size " + std::to_string(p.width) + "x" + std::to_string(p.height);
  const int yStride = p.yStride ? p.yStride : p.width;
  const int uvStride = p.uvStride ? p.uvStride : (p.width + 1) / 2;
  if (yStride < p.width || uvStride < (p.width + 1) / 2) return "plane stride shorter than a row";
  return std::string();
}

YuvScaler::~YuvScaler() {
  sws_freeContext(context_);
}

bool YuvScaler::Convert(const YuvPicture& p, PackedFormat format, std::uint8_t* dst, int dstStride,
                        int dstWidth, int dstHeight, std::string* error) {
  std::string bad = CheckPicture(p);
  if (!bad.empty()) {
    if (error) *error = bad;
    return false;
  }
  if (!dst || dstWidth <= 0 || dstHeight <= 0) {
    if (error) *error = "no target image";
    return false;
  }
  // Our own cache: sws_getCachedContext never matches for the padded RGB
  // formats (the context records them as their alpha variants) and would
  // build a new context for every picture.
  const Key key{p.width, p.height, dstWidth, dstHeight, static_cast<int>(format)};
  if (!context_ || !(key == key_)) {
    sws_freeContext(context_);
    // Fast bilinear scaling: a display path, not an archive; it keeps a 1080p
    // picture well within a frame time on one core.
    context_ = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, dstWidth, dstHeight, ToAv(format),
                              SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!context_) {
      if (error) *error = "sws_getContext failed";
      return false;
    }
    key_ = key;
  }
  const std::uint8_t* src[4] = {p.y, p.u, p.v, nullptr};
  const int srcStride[4] = {p.yStride ? p.yStride : p.width, p.uvStride ? p.uvStride : (p.width + 1) / 2,
                            p.uvStride ? p.uvStride : (p.width + 1) / 2, 0};
  std::uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
  const int dstStrides[4] = {dstStride, 0, 0, 0};
  const int rows = sws_scale(context_, src, srcStride, 0, p.height, dstPlanes, dstStrides);
  if (rows != dstHeight) {
    if (error) *error = "sws_scale wrote " + std::to_string(rows) + " of " + std::to_string(dstHeight) + " rows";
    return false;
  }
  return true;
}

}  // namespace display
}  // namespace velko
