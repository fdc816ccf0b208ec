// Snapshots of decoded pictures as 24-bit BMP files.
//
// The decoder object keeps the last picture it presented (its planes are
// reference-counted, so the H.264 decoder never rewrites them while they are
// held) and converts it here when a snapshot is asked for.
#pragma once

#include <cstdint>

// Snapshot results (the decode library's result codes).
enum PictalSnapshotResult {
  PICTAL_SNAPSHOT_OK = 0,
  PICTAL_SNAPSHOT_NO_PICTURE = -260,  // nothing presented yet (the library's parameter error)
  PICTAL_SNAPSHOT_NO_MEMORY = -257,
  PICTAL_SNAPSHOT_WRITE_FAILED = -1045,
};

// BT.601 limited-range YUV 4:2:0 to full-range 24-bit BGR, bottom row first
// (the BMP row order), 3 x width x height bytes without row padding, in
// integer arithmetic scaled by 65536. Strides of 0 mean packed planes
// (`width` and (width + 1) / 2). Any positive size is accepted; odd widths and
// heights share the last chroma column / row.
void Yuv420ToBgr24(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, std::uint8_t* out, int width,
                   int height, int yStride = 0, int uvStride = 0);

// Size of the BMP file that WriteBmpFile writes for a picture: 54 header
// bytes and rows of 3 x width bytes padded to a multiple of 4.
std::uint64_t BmpFileSize(int width, int height);

// Writes `pixels` (3 x width x height bytes as Yuv420ToBgr24 makes them) as a
// 24-bit BMP at `path`. Returns 1 when the whole file is written, 0 when not;
// a failed write leaves no file (and leaves an earlier file of that name as
// it was): the file is written under a temporary name and renamed.
int WriteBmpFile(int height, int width, const std::uint8_t* pixels, const char* path);

// A picture as the H.264 decoder delivers it: three planes with strides.
struct PictalPlanes {
  const std::uint8_t* Y = nullptr;
  const std::uint8_t* U = nullptr;
  const std::uint8_t* V = nullptr;
  int width = 0;
  int height = 0;
  int yStride = 0;   // 0: width
  int uvStride = 0;  // 0: (width + 1) / 2
};

// Converts and writes one picture whose planes stay unchanged during the
// call: PICTAL_SNAPSHOT_OK, _NO_PICTURE (no Y plane or no size), _NO_MEMORY
// or _WRITE_FAILED.
int CapturePlanesToBmp(const PictalPlanes& picture, const char* bmpPath);
