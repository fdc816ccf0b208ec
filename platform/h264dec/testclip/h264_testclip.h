// Test streams made at run time: synthetic pictures encoded with libx264
// through libavcodec and split into NAL units the way cameras send them
// (each with a 4-byte start code). Used by the decoder tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velko {
namespace testclip {

struct ClipOptions {
  int width = 320;
  int height = 240;
  int frames = 6;
  int gop = 3;          // an IDR every gop frames
  int slices = 1;       // slices per picture
  int qp = 18;          // constant quantiser: low values keep pictures close to the source
  int bitrate = 0;      // when > 0: average bit rate in bit/s instead of a constant quantiser
  int fps = 25;
  std::string preset = "ultrafast";  // "veryfast" and slower use CABAC
};

struct Nal {
  std::vector<uint8_t> bytes;  // 00 00 00 01, header, payload
  int frame = 0;               // index of the picture it belongs to
  int type() const { return bytes.size() > 4 ? (bytes[4] & 0x1f) : -1; }
};

struct Clip {
  int width = 0;
  int height = 0;
  std::vector<Nal> nals;
  // Source pictures, packed I420 (Y, then U, then V; chroma rows (width+1)/2).
  std::vector<std::vector<uint8_t>> pictures;
  // The whole stream as one byte string.
  std::vector<uint8_t> Bytes() const;
};

// Throws std::runtime_error when libx264 is missing or encoding fails.
Clip MakeClip(const ClipOptions& options);

// Deterministic moving pattern for picture number index.
void FillPicture(std::vector<uint8_t>* i420, int width, int height, int index);

// PSNR in dB of the luma plane of (y, stride) against a packed source
// picture; 99 for identical planes.
double LumaPsnr(const uint8_t* y, int stride, const std::vector<uint8_t>& source, int width, int height);
// The same over both chroma planes.
double ChromaPsnr(const uint8_t* u, const uint8_t* v, int stride, const std::vector<uint8_t>& source, int width,
                  int height);

}  // namespace testclip
}  // namespace velko
