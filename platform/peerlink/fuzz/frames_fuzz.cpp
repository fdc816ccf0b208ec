// Fuzz target: the connection layer's frames and its handshake (the Hello a
// device reads from a client and the Welcome a client reads back).
//
// Frames: the bytes go through the frame parser in the pieces a socket's
// reads would give; the frames it takes, written again, must be exactly the
// bytes it consumed (none lost, none read twice), and it stops for good at
// garbage. Hello and Welcome: what decodes must encode to the same payload.
//
// Input: mode byte; frames: cut count, cuts (16-bit), the bytes;
// handshake: the payload.
#include <vector>

#include "fuzz_support.h"
#include "pl_frame.h"

using velko_fuzz::Bytes;
using namespace peerlink;

namespace {

void Frames(velko_fuzz::Reader& in) {
  std::vector<size_t> cuts(in.Byte() % 16);
  for (size_t& c : cuts) c = 1 + in.U16();
  const Bytes stream = in.Rest();
  FrameParser parser;
  Bytes again;
  size_t at = 0, cut = 0;
  bool garbage = false;
  while (at < stream.size() && !garbage) {
    size_t n = cut < cuts.size() ? cuts[cut++] : stream.size() - at;
    if (n > stream.size() - at) n = stream.size() - at;
    parser.feed(stream.data() + at, n);
    at += n;
    for (;;) {
      uint8_t type = 0;
      Bytes payload;
      FrameParser::Result r = parser.next(&type, &payload);
      if (r == FrameParser::kNeedMore) break;
      if (r == FrameParser::kGarbage) {
        garbage = true;
        break;
      }
      VELKO_FUZZ_CHECK(type >= kHello && type <= kPong);
      VELKO_FUZZ_CHECK((type != kPing && type != kPong) || payload.size() == kPingPayload);
      VELKO_FUZZ_CHECK(payload.size() <= kMaxDataPayload);
      append_frame(&again, type, payload.data(), payload.size());
    }
  }
  // Frames taken are a prefix of the stream, byte for byte.
  VELKO_FUZZ_CHECK(again.size() <= stream.size());
  VELKO_FUZZ_CHECK(Bytes(stream.begin(), stream.begin() + static_cast<long>(again.size())) == again);
  if (!garbage) VELKO_FUZZ_CHECK(again.size() + parser.buffered() == stream.size());
}

void Handshake(uint8_t mode, const Bytes& payload) {
  if (mode & 2) {
    Welcome w{};
    if (!decode_welcome(payload, &w)) return;
    VELKO_FUZZ_CHECK(encode_welcome(w) == payload);
  } else {
    Hello h{};
    if (!decode_hello(payload, &h)) return;
    VELKO_FUZZ_CHECK(encode_hello(h) == payload);
  }
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  Hello h{};
  h.wanted_id = "VELKO-CAM-0001";
  h.client_name = "client-7";
  for (size_t i = 0; i < kNonceSize; ++i) h.nonce[i] = static_cast<uint8_t>(i * 17);
  Welcome w{};
  w.status = kWelcomeOk;
  w.device_id = "VELKO-CAM-0001";
  for (size_t i = 0; i < kNonceSize; ++i) w.nonce[i] = static_cast<uint8_t>(i * 5);

  Bytes stream;
  append_frame(&stream, kHello, encode_hello(h).data(), encode_hello(h).size());
  append_frame(&stream, kWelcome, encode_welcome(w).data(), encode_welcome(w).size());
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  append_frame(&stream, kData, data.data(), data.size());
  append_frame(&stream, kPacket, data.data(), 1400);
  append_frame(&stream, kData, data.data(), 10);
  velko_fuzz::Writer f;
  f.Byte(0).Byte(3).U16(5).U16(100).U16(2000).Raw(stream);
  seeds.Add(f);
  seeds.Add(velko_fuzz::Writer().Byte(1).Raw(encode_hello(h)).data());
  seeds.Add(velko_fuzz::Writer().Byte(3).Raw(encode_welcome(w)).data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  if (mode & 1) {
    Handshake(mode, in.Rest());
  } else {
    Frames(in);
  }
  return 0;
}
