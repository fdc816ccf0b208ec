// H.264 decoder used by the decode library: an access-unit assembler in front
// of libavcodec's H.264 decoder, tuned for live camera streams (no frame
// reordering delay, slice threads only).
//
// Two call forms:
//  - DecodeAU: the caller hands in whole access units or single NAL units;
//    each goes to the decoder at once, so a whole access unit gives its
//    picture in the same call, and a picture handed in NAL unit by NAL unit
//    comes out with the unit that ends it. Results: kOk (a picture: the
//    newest one, when the piece held several access units), kNoPicture (no
//    picture was completed; also for an empty piece, which changes
//    nothing), kError (the access unit could not be decoded, or is larger
//    than the largest one taken). A call with null data drains: the decoder
//    is emptied; it never gives kError.
//  - DecodeStream: the caller hands in any piece of Annex B byte stream,
//    typically one NAL unit with its start code. Results: kOk (a picture),
//    kNeedMore (no access unit was completed by this piece), kNoPicture (an
//    access unit was decoded but gave no picture), kError. A call without data
//    hands out pictures that are still waiting; with kEndOfStream in the flags
//    it also decodes the unit being assembled. It never gives kError. Pieces
//    that grow an access unit past the largest one taken are dropped (kError).
//
// Mixing the two forms on one decoder is allowed; a DecodeAU call drops the
// pictures the stream form still had waiting.
//
// Pictures are planar YUV 4:2:0, 8 bits. Their planes stay valid as long as a
// copy of the Picture exists (the planes are reference-counted), so a caller
// may keep the last picture for redraws and snapshots while decoding goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velko {
namespace h264dec {

constexpr int kOk = 0;
constexpr int kNeedMore = -1;
constexpr int kNoPicture = -2;
constexpr int kError = -3;

// Flags of DecodeStream.
constexpr int kEndOfStream = 1;

struct Config {
  // Largest accepted picture, in macroblocks (16 pixels). A stream whose
  // pictures are larger is refused with kError instead of being decoded.
  int maxWidthMb = 120;
  int maxHeightMb = 80;
  // Slice threads of the decoder; 0 picks one per core, at most 4.
  int threads = 0;
  // Largest access unit taken, in bytes; 0 derives it from the largest
  // picture (512 bytes a macroblock, plus 64 KiB).
  size_t maxAccessUnitBytes = 0;
};

// One decoded picture. width and height are the visible size (cropping
// already applied). yStride and uvStride are the distances between rows;
// the decoder hands out packed planes, so they equal width and
// (width + 1) / 2.
struct Picture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int yStride = 0;
  int uvStride = 0;
  // Keeps the planes alive; shared by every copy of this picture.
  std::shared_ptr<const void> keep;

  bool empty() const { return y == nullptr; }
};

class Decoder {
 public:
  // Returns null when libavcodec has no H.264 decoder or cannot open it.
  static std::unique_ptr<Decoder> Create(const Config& config);
  virtual ~Decoder() = default;

  virtual int DecodeAU(const uint8_t* data, size_t len, Picture* out) = 0;
  virtual int DecodeStream(const uint8_t* data, size_t len, int flags, Picture* out) = 0;

  // Forgets every buffered piece and waiting picture (for example after a
  // seek); the next picture needs a new IDR.
  virtual void Reset() = 0;

  // A short text about the last kError, for the caller's log.
  virtual std::string LastError() const = 0;
};

}  // namespace h264dec
}  // namespace velko
