// Voice decoder of the decode library, on libavcodec: turns one camera audio
// frame into 16-bit PCM.
//
// A frame is a 4-byte voice header followed by the payload:
//   byte 0: 0x00, byte 1: 0x01,
//   byte 2: payload length in 16-bit words, low 8 bits,
//   byte 3: 0x00.
// Codecs:
//  - G.711 A-law: one byte per sample.
//  - G.726 at 16, 24, 32 or 40 kbit/s (2 to 5 bits per sample), packed with
//    the first sample in the most significant bits, the packing of media
//    files; the state carries over from frame to frame.
//  - IMA ADPCM in DVI4 form: a 4-byte block header (predicted value as
//    16-bit big-endian, step index, a reserved byte), then 4-bit samples,
//    the first in the high nibble; every frame is one block. A predicted
//    value written little-endian is recognised from the second block on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velko {
namespace voice {

enum class Codec { kAdpcmDvi4, kG726, kG711ALaw };

constexpr int kOk = 0;
constexpr int kErrHeader = -20;    // the voice header is missing or does not match the frame
constexpr int kErrDecode = -21;    // the payload could not be decoded
constexpr int kErrCapacity = -22;  // the output buffer is too small for the frame
constexpr int kErrTooLarge = -23;  // payload larger than kMaxPayload

constexpr size_t kHeaderSize = 4;
// Largest payload accepted; far above what a camera sends in one frame.
constexpr size_t kMaxPayload = 64 * 1024;

class Decoder {
 public:
  // g726Bits is the G.726 code size (2 to 5 bits per sample, 16 to 40
  // kbit/s); any other value means 2. Returns null when libavcodec lacks
  // the codec.
  static std::unique_ptr<Decoder> Create(Codec codec, int g726Bits = 2);
  virtual ~Decoder() = default;

  virtual Codec codec() const = 0;
  virtual int g726Bits() const = 0;

  // Starts over: forgets the state carried between frames.
  virtual int Reset() = 0;

  // Samples a frame of frameLen bytes (header included) gives at most.
  virtual size_t MaxSamples(size_t frameLen) const = 0;

  // Decodes one frame (header and payload) into pcm, which has room for
  // capacity samples; sets *samples. Returns kOk or one of the kErr codes.
  virtual int DecodeFrame(const uint8_t* frame, size_t len, int16_t* pcm, size_t capacity, size_t* samples) = 0;

  virtual std::string LastError() const = 0;
};

// G.726 code size for a bit count given by a caller: 2 to 5 stay, anything
// else is 2 (16 kbit/s).
int G726BitsFor(int bitCount);

// Puts the voice header in front of a payload.
std::vector<uint8_t> AddHeader(const uint8_t* payload, size_t len);

}  // namespace voice
}  // namespace velko
