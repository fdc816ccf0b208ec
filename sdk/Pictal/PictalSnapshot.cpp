#include "PictalSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Integer BT.601 tables, scaled by 65536. Built once: they never change.
struct ConversionTables {
  std::int32_t rv[256];
  std::int32_t bu[256];
  std::int32_t gu[256];
  std::int32_t gv[256];
  std::int32_t yc[256];
  std::uint8_t clipStore[1024];  // values -384 .. 639
  const std::uint8_t* clip;      // clip[x] for x in -384 .. 639

  ConversionTables() {
    for (int i = 0; i < 256; ++i) {
      rv[i] = 104597 * (i - 128);
      bu[i] = 132201 * (i - 128);
      gu[i] = 25675 * (i - 128);
      gv[i] = 53279 * (i - 128);
      yc[i] = 76309 * (i - 16);
    }
    for (int x = -384; x < 640; ++x) clipStore[x + 384] = static_cast<std::uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
    clip = clipStore + 384;
  }
};

const ConversionTables& Tables() {
  static const ConversionTables tables;
  return tables;
}

// One pixel of luma `y` with the chroma terms of its block, as blue, green, red.
inline void PutPixel(const ConversionTables& t, std::uint8_t* out, int y, std::int32_t r, std::int32_t g,
                     std::int32_t b) {
  const std::int32_t l = t.yc[y];
  // Right shifts of negative values are arithmetic with this compiler, as
  // the conversion expects (toward minus infinity).
  out[0] = t.clip[(l + b) >> 16];
  out[1] = t.clip[(l - g) >> 16];
  out[2] = t.clip[(l + r) >> 16];
}

bool WriteAll(int fd, const std::uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

void Yuv420ToBgr24(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, std::uint8_t* out, int width,
                   int height, int yStride, int uvStride) {
  if (!Y || !U || !V || !out || width <= 0 || height <= 0) return;
  const ConversionTables& t = Tables();
  if (yStride <= 0) yStride = width;
  if (uvStride <= 0) uvStride = (width + 1) / 2;
  const size_t outRow = static_cast<size_t>(width) * 3;
  // Two picture rows share a chroma row; picture row r goes to output row
  // height - 1 - r.
  for (int r = 0; r < height; r += 2) {
    const std::uint8_t* y0 = Y + static_cast<size_t>(r) * yStride;
    const std::uint8_t* y1 = r + 1 < height ? y0 + yStride : nullptr;
    const std::uint8_t* u = U + static_cast<size_t>(r / 2) * uvStride;
    const std::uint8_t* v = V + static_cast<size_t>(r / 2) * uvStride;
    std::uint8_t* o0 = out + static_cast<size_t>(height - 1 - r) * outRow;
    std::uint8_t* o1 = y1 ? o0 - outRow : nullptr;
    int c = 0;
    // Four pixels (two chroma samples) per step on both rows.
    for (; c + 4 <= width; c += 4) {
      for (int k = 0; k < 2; ++k) {
        const int cu = u[c / 2 + k], cv = v[c / 2 + k];
        const std::int32_t rr = t.rv[cv], gg = t.gv[cv] + t.gu[cu], bb = t.bu[cu];
        const int x = c + 2 * k;
        PutPixel(t, o0 + 3 * x, y0[x], rr, gg, bb);
        PutPixel(t, o0 + 3 * (x + 1), y0[x + 1], rr, gg, bb);
        if (y1) {
          PutPixel(t, o1 + 3 * x, y1[x], rr, gg, bb);
          PutPixel(t, o1 + 3 * (x + 1), y1[x + 1], rr, gg, bb);
        }
      }
    }
    for (; c < width; ++c) {  // widths that are not a multiple of 4
      const int cu = u[c / 2], cv = v[c / 2];
      const std::int32_t rr = t.rv[cv], gg = t.gv[cv] + t.gu[cu], bb = t.bu[cu];
      PutPixel(t, o0 + 3 * c, y0[c], rr, gg, bb);
      if (y1) PutPixel(t, o1 + 3 * c, y1[c], rr, gg, bb);
    }
  }
}

std::uint64_t BmpFileSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) & ~static_cast<std::uint64_t>(3);
  return 54 + row * static_cast<std::uint64_t>(height);
}

int WriteBmpFile(int height, int width, const std::uint8_t* pixels, const char* path) {
  if (!pixels || !path || !*path || width <= 0 || height <= 0) return 0;
  const std::uint64_t fileSize = BmpFileSize(width, height);
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) return 0;

  std::uint8_t header[54] = {0};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<std::uint32_t>(fileSize));
  Put32(header + 10, 54);  // pixel data offset
  Put32(header + 14, 40);  // information header size
  Put32(header + 18, static_cast<std::uint32_t>(width));
  Put32(header + 22, static_cast<std::uint32_t>(height));  // positive: bottom row first
  Put16(header + 26, 1);                                   // planes
  Put16(header + 28, 24);                                  // bits per pixel
  // compression, image size, resolutions and colour counts stay 0

  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return 0;
  ::fchmod(fd, 0644);
  bool ok = WriteAll(fd, header, sizeof header);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t padded = static_cast<size_t>((rowBytes + 3) & ~static_cast<size_t>(3));
  if (ok && padded == rowBytes) {
    ok = WriteAll(fd, pixels, rowBytes * static_cast<size_t>(height));
  } else if (ok) {
    // BMP rows are padded to a multiple of 4 bytes; write them in batches.
    const int batch = 64;
    std::vector<std::uint8_t> buffer(padded * batch, 0);
    for (int row = 0; ok && row < height; row += batch) {
      const int n = height - row < batch ? height - row : batch;
      for (int k = 0; k < n; ++k) {
        std::memcpy(buffer.data() + padded * k, pixels + rowBytes * static_cast<size_t>(row + k), rowBytes);
      }
      ok = WriteAll(fd, buffer.data(), padded * n);
    }
  }
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return 0;
  }
  return 1;
}

int CapturePlanesToBmp(const PictalPlanes& p, const char* bmpPath) {
  if (!p.Y || !p.U || !p.V || p.width <= 0 || p.height <= 0) return PICTAL_SNAPSHOT_NO_PICTURE;
  const size_t size = static_cast<size_t>(p.width) * p.height * 3;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) return PICTAL_SNAPSHOT_NO_MEMORY;
  Yuv420ToBgr24(p.Y, p.U, p.V, buffer.get(), p.width, p.height, p.yStride, p.uvStride);
  return WriteBmpFile(p.height, p.width, buffer.get(), bmpPath) ? PICTAL_SNAPSHOT_OK : PICTAL_SNAPSHOT_WRITE_FAILED;
}
