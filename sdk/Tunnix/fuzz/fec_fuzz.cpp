// Fuzz target: the repair decoder of live video.
//
// Round-trip inputs: groups of data packets made with the encoder (symbol
// size, counts and window from the input), some packets lost or repeated as
// the input says; every data packet the decoder hands out must be the one
// that was sent, none twice, and its counts must add up to the data packets
// of the groups it saw. Raw inputs: packets as they come off the wire; the
// decoder must refuse or take them without reading past them, hand out whole
// symbols only, and keep its memory within a bound set by what it accepts.
//
// Input: mode byte; round trip: gf, L, m, k, w, groups, per packet a fate
// byte, then data; raw: pieces, each one packet.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "fec_codec.h"
#include "fuzz_support.h"

using velko_fuzz::Bytes;

namespace {

struct Out {
  std::map<uint64_t, Bytes> data;  // by offset
  uint32_t L = 0;
  bool twice = false;
  bool bad_length = false;
};

void OnData(void* ctx, uint64_t offset, const uint8_t* data, uint32_t length, const uint8_t* packet) {
  Out* o = static_cast<Out*>(ctx);
  if (o->L == 0) o->L = length;  // raw inputs: the first symbol sets the size
  if (length != o->L || offset % length != 0) o->bad_length = true;
  Bytes b(data, data + length);  // reads every byte handed out
  if (packet) {
    // A received packet is handed out with its head.
    Bytes head(packet, packet + kFecHeadSize);
    (void)head;
  }
  if (!o->data.emplace(offset, std::move(b)).second) o->twice = true;
}

struct Sink {
  std::vector<Bytes> packets;
  static void Emit(const uint8_t* b, uint32_t len, uint32_t count, void* ctx) {
    static_cast<Sink*>(ctx)->packets.emplace_back(b, b + size_t(len) * count);
  }
};

void RoundTrip(velko_fuzz::Reader& in) {
  static const uint32_t kGf[] = {1, 2, 4, 8};
  const uint32_t gf = kGf[in.Byte() % 4];
  const uint32_t L = 4 * gf * (1 + in.Byte() % 8);
  const uint32_t m = 1 + in.Byte() % 48;
  const uint32_t k = 1 + in.Byte() % 40;
  const uint32_t w = in.Byte() % 41;
  const uint32_t groups = 1 + in.Byte() % 3;

  Sink sink;
  FecEncoder* enc = fec_encoder_create(&sink, &Sink::Emit, nullptr, L, m, k, w, gf);
  VELKO_FUZZ_CHECK(enc != nullptr);
  std::vector<Bytes> sent;
  for (uint32_t i = 0; i < groups * m; ++i) {
    Bytes d = in.Take(L);
    d.resize(L, static_cast<uint8_t>(i));
    std::memset(fec_encoder_head(enc), static_cast<int>(i), kFecHeadUserBytes);
    fec_encode(d.data(), enc);
    sent.push_back(d);
  }
  fec_encoder_free(enc);
  VELKO_FUZZ_CHECK(sink.packets.size() == size_t(groups) * (m + k));

  Out out;
  out.L = L;
  FecDecoder* dec = fec_decoder_create(&out, &OnData);
  int64_t last_group = -1;
  for (size_t i = 0; i < sink.packets.size(); ++i) {
    const uint8_t fate = in.Byte();
    if (fate & 1) continue;  // lost
    const Bytes& p = sink.packets[i];
    Bytes copy(p);
    int r = fec_decode_packet(copy.data(), static_cast<uint32_t>(copy.size()), 1, dec);
    VELKO_FUZZ_CHECK(r == FEC_PACKET_USED);
    last_group = static_cast<int64_t>(i / (m + k));
    if (fate & 2) {
      Bytes again(p);
      VELKO_FUZZ_CHECK(fec_decode_packet(again.data(), static_cast<uint32_t>(again.size()), 1, dec) ==
                       FEC_PACKET_DUPLICATE);
    }
  }
  fec_decode_finish(dec);
  VELKO_FUZZ_CHECK(!out.twice && !out.bad_length);
  for (const auto& e : out.data) {
    VELKO_FUZZ_CHECK(e.first % L == 0);
    const uint64_t index = e.first / L;
    VELKO_FUZZ_CHECK(index < sent.size());
    VELKO_FUZZ_CHECK(e.second == sent[index]);
  }
  VELKO_FUZZ_CHECK(out.data.size() == size_t(dec->received) + dec->recovered);
  // Every data packet of the groups the decoder saw is received, recovered
  // or counted as lost, exactly once.
  const uint64_t seen = last_group < 0 ? 0 : uint64_t(last_group + 1) * m;
  VELKO_FUZZ_CHECK(uint64_t(dec->received) + dec->recovered + dec->lost == seen);
  fec_decoder_free(dec);
}

void Raw(velko_fuzz::Reader& in) {
  Out out;
  FecDecoder* dec = fec_decoder_create(&out, &OnData);
  size_t largest = 0;
  while (!in.done()) {
    Bytes p = in.Piece();
    largest = std::max(largest, p.size());
    int r = fec_decode_packet(p.empty() ? nullptr : p.data(), static_cast<uint32_t>(p.size()), 1, dec);
    VELKO_FUZZ_CHECK(r == FEC_PACKET_REFUSED || r == FEC_PACKET_USED || r == FEC_PACKET_DUPLICATE);
    VELKO_FUZZ_CHECK(r != FEC_PACKET_REFUSED || dec->error != nullptr);
    // The group state is bounded by the largest accepted packet: k rows of
    // one symbol and one index per packet of the group.
    VELKO_FUZZ_CHECK(dec->group_bytes <= uint64_t(kFecDecodeMaxK) * largest +
                                             uint64_t(kFecDecodeMaxK + kFecDecodeMaxM) * sizeof(uint64_t));
  }
  fec_decode_finish(dec);
  VELKO_FUZZ_CHECK(!out.twice && !out.bad_length);
  fec_decoder_free(dec);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  // Round trips with the parameters the live streams use and a few others.
  const uint8_t params[][6] = {{2, 7, 5, 2, 40, 0}, {1, 3, 20, 7, 10, 1}, {3, 0, 1, 1, 0, 2}, {0, 1, 47, 39, 40, 0}};
  for (const auto& p : params) {
    velko_fuzz::Writer w;
    w.Byte(0).Raw(p, sizeof p);
    const uint32_t gf = (1u << (p[0] % 4)), L = 4 * gf * (1 + p[1] % 8), m = 1 + p[2] % 48;
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t b = 0; b < L; ++b) w.Byte(static_cast<uint8_t>(i * 31 + b));
    for (int i = 0; i < 100; ++i) w.Byte(i % 5 == 1 ? 1 : 0);
    seeds.Add(w);
  }
  // Raw: the packets of a frame as the encoder sends them.
  Sink sink;
  FecEncoder* enc = fec_encoder_create(&sink, &Sink::Emit, nullptr, 1088, 3, 2, 40, 4);
  Bytes d(1088);
  for (int i = 0; i < 3; ++i) {
    for (size_t b = 0; b < d.size(); ++b) d[b] = static_cast<uint8_t>(b * (i + 1));
    fec_encode(d.data(), enc);
  }
  fec_encoder_free(enc);
  velko_fuzz::Writer w;
  w.Byte(1);
  for (size_t i = 0; i < sink.packets.size(); ++i)
    if (i != 1) w.Piece(sink.packets[i]);
  seeds.Add(w);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  if (in.Byte() & 1) {
    Raw(in);
  } else {
    RoundTrip(in);
  }
  return 0;
}
