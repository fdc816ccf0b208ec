// Colour conversion and scaling of YUV 4:2:0 pictures into packed RGB images
// with libswscale. One scaler per drawing thread; it keeps its context and
// re-creates it only when a size or format changes.
#pragma once

#include <cstdint>
#include <string>

#include "velko_display.h"

struct SwsContext;

namespace velko {
namespace display {

// Packed pixel layouts a target can ask for (memory order).
enum class PackedFormat {
  kBgrx,    // 4 bytes: blue, green, red, unused (32-bit TrueColor, LSB first)
  kBgra,    // 4 bytes: blue, green, red, opaque alpha (depth-32 visuals)
  kXrgb,    // 4 bytes: unused, red, green, blue (32-bit TrueColor, MSB first)
  kBgr24,   // 3 bytes: blue, green, red
  kRgb565,  // 2 bytes, little-endian 5-6-5
  kX2Rgb10, // 4 bytes, little-endian 2-10-10-10 (depth-30 visuals)
};

int BytesPerPixel(PackedFormat format);

// Checks a picture's fields: planes present, sizes positive, strides not
// shorter than a row. Returns an empty string when the picture is usable.
std::string CheckPicture(const YuvPicture& picture);

class YuvScaler {
 public:
  YuvScaler() = default;
  ~YuvScaler();
  YuvScaler(const YuvScaler&) = delete;
  YuvScaler& operator=(const YuvScaler&) = delete;

  // Converts `picture` into `dst` (dstWidth x dstHeight pixels of `format`,
  // rows dstStride bytes apart). False with *error set on failure.
  bool Convert(const YuvPicture& picture, PackedFormat format, std::uint8_t* dst, int dstStride,
               int dstWidth, int dstHeight, std::string* error);

 private:
  struct Key {
    int srcWidth, srcHeight, dstWidth, dstHeight, format;
    bool operator==(const Key& o) const {
      return srcWidth == o.srcWidth && srcHeight == o.srcHeight && dstWidth == o.dstWidth &&
             dstHeight == o.dstHeight && format == o.format;
    }
  };
  SwsContext* context_ = nullptr;
  Key key_{};  // what context_ was made for
};

}  // namespace display
}  // namespace velko
