// Fuzz target: the reference chain of what the receiving stream task shows.
// The input is a loss pattern: which packets of a camera's stream the link
// loses (runs of kept and lost packets), over a stream with key P-frames or
// without. Every picture the application gets must have every frame it
// refers to shown before it, byte for byte as sent.
//
// Input: a byte (bit 0: key P-frames; the rest: the stream's seed), then
// pairs of bytes: packets kept, then packets lost (a lost count of 255 with
// the next byte's bit 7 loses the frames of that many classes whole: see
// below); the pattern repeats from the start when the stream is longer.
#include <vector>

#include "fuzz_support.h"
#include "stream_chain_model.h"

using velko_fuzz::Bytes;

namespace {

constexpr int kFrames = 150;

// Each packet's loss from the input's runs.
std::vector<bool> Pattern(const std::vector<streamchain::SentPacket>& packets, const Bytes& runs) {
  std::vector<bool> lost(packets.size(), false);
  if (runs.size() < 2) return lost;
  size_t at = 0, r = 0;
  while (at < packets.size()) {
    const uint8_t keep = runs[r % runs.size()], lose = runs[(r + 1) % runs.size()];
    r += 2;
    if (lose == 255) {
      // Whole frames of the classes in the next byte's low bits (1: I,
      // 2: key P, 4: P, 8: parameter sets), for `keep` frames.
      const uint8_t classes = runs[r % runs.size()];
      ++r;
      int frames = keep + 1, frame = -1;
      for (; at < packets.size() && frames > 0; ++at) {
        if (packets[at].frame != frame) {
          frame = packets[at].frame;
          --frames;
        }
        const uint32_t c = packets[at].frame_class;
        const int bit = c == 5 ? 1 : c == 6 ? 2 : c == 7 ? 4 : 8;
        lost[at] = (classes & bit) != 0;
      }
      continue;
    }
    at += keep;
    for (uint32_t i = 0; i < lose && at < packets.size(); ++i) lost[at++] = true;
    if (keep == 0 && lose == 0) ++at;
  }
  return lost;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  // Random-looking loss, an I-frame lost whole, a burst, with and without
  // key P-frames.
  for (uint8_t key : {0, 1}) {
    velko_fuzz::Writer w;
    w.Byte(uint8_t(key | 2)).Byte(9).Byte(1).Byte(30).Byte(2).Byte(4).Byte(1);
    seeds.Add(w);
    velko_fuzz::Writer i;
    i.Byte(uint8_t(key | 4)).Byte(40).Byte(255).Byte(1).Byte(200).Byte(0);
    seeds.Add(i);
    velko_fuzz::Writer b;
    b.Byte(uint8_t(key | 8)).Byte(120).Byte(60).Byte(3).Byte(255).Byte(5).Byte(250).Byte(1);
    seeds.Add(b);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const uint8_t head = in.Byte();
  std::vector<streamchain::Frame> frames = streamchain::MakeStream((head & 1) != 0, kFrames, 25, head >> 1);
  const std::vector<streamchain::SentPacket> packets = streamchain::Packetise(&frames);
  const std::vector<bool> lost = Pattern(packets, in.Rest());
  streamchain::Receiver rx;
  VELKO_FUZZ_CHECK(rx.ok());
  const streamchain::Outcome got = rx.Play(frames, packets, [&](size_t i) { return lost[i]; });
  if (!got.fault.empty()) {
    std::fprintf(stderr, "%s\n", got.fault.c_str());
    VELKO_FUZZ_CHECK(got.fault.empty());
  }
  return 0;
}
