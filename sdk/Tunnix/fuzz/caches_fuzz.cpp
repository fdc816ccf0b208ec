// Fuzz target: the frame cache of a stream task. Received RTP packets go
// into the rings of their tracks and come out as whole frames; a device's
// native frames go through a frame array.
//
// Ring mode: packets (any bytes) are stored and frames read with buffers of
// any capacity; a frame never exceeds its buffer, a video frame starts with a
// start code, and every read stays inside the ring (AddressSanitizer).
// Frame array mode: frames handed in come out in order and unchanged, or not
// at all when newer ones pushed them out; never one twice.
//
// Input: mode byte, then operations (an operation byte and its fields).
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "cache_handler.h"
#include "fuzz_support.h"
#include "p2p_msg_head.h"

using velko_fuzz::Bytes;

namespace {

constexpr uint32_t kVideoTrack = 3;
constexpr uint32_t kAudioTrack = 24;
constexpr uint32_t kFull = 524288;

void Rings(velko_fuzz::Reader& in) {
  CacheHandler cache(kCacheSourceRtp);
  CacheStreamParams p;
  std::strcpy(p.devid, "CAM-0001");
  p.trackid = kVideoTrack;
  p.audio_en = 1;
  p.aud_track = kAudioTrack;
  VELKO_FUZZ_CHECK(cache.Init(p, 2) == 0);
  // The stream task's own frame buffer size; one block for the process
  // (a fresh half megabyte per read would cost more than the read).
  static uint8_t* const full = new uint8_t[kFull];
  int ops = 0;
  while (!in.done() && ops++ < 4096) {
    const uint8_t op = in.Byte();
    const uint32_t track = (op & 0x10) ? kAudioTrack : kVideoTrack;
    switch (op % 4) {
      case 0:
      case 1: {
        Bytes pkt = in.Piece();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pkt.size() + 1]);
        if (!pkt.empty()) std::memcpy(exact.get(), pkt.data(), pkt.size());
        cache.SetRtpData(1, track, static_cast<uint32_t>(pkt.size()), exact.get());
        break;
      }
      case 2: {
        // A buffer of the capacity the reader names (heap block of that size).
        const uint32_t capacity = (op & 0x20) ? in.U16() : kFull;
        std::unique_ptr<uint8_t[]> own(capacity == kFull ? nullptr : new uint8_t[capacity ? capacity : 1]);
        uint8_t* buf = own ? own.get() : full;
        FrameInfo info{};
        const int32_t r = cache.GetFrame(track, buf, capacity, &info);
        VELKO_FUZZ_CHECK(r <= static_cast<int32_t>(capacity));
        if (r > 0 && track == kVideoTrack) {
          VELKO_FUZZ_CHECK(r >= 4 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 1);
        }
        break;
      }
      default: {
        if (op & 0x40) {
          cache.PopNotice();
          break;
        }
        const uint32_t capacity = in.U16();
        std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity ? capacity : 1]);
        FrameSlot head{};
        uint32_t length = 0;
        const int32_t r = cache.ReadStored(2, track, &head, &length, buf.get(), capacity);
        VELKO_FUZZ_CHECK(r <= static_cast<int32_t>(capacity));
        break;
      }
    }
  }
  cache.Uninit();
}

void Frames(velko_fuzz::Reader& in) {
  FrameArray fa;
  const uint32_t slots = 2 + in.Byte() % 40;
  const uint32_t size = 1 + in.U16();
  if (fa.Create(slots, size) != 0) return;
  std::vector<Bytes> sent;  // by sequence number
  int64_t last_read = -1;
  int ops = 0;
  while (!in.done() && ops++ < 4096) {
    const uint8_t op = in.Byte();
    if (op & 1) {
      Bytes data = in.Piece();
      NativeFrame f{};
      f.seq = static_cast<uint32_t>(sent.size());
      f.length = static_cast<uint32_t>(data.size());
      f.timestamp = 1000u * f.seq;
      f.data = data.data();
      if (fa.Input(f) >= 0) {
        sent.push_back(data);
      }
      continue;
    }
    const uint32_t capacity = (op & 2) ? in.U16() : 65536;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity ? capacity : 1]);
    FrameSlot slot{};
    uint32_t length = 0;
    const int32_t r = fa.Read(&slot, &length, buf.get(), capacity);
    if (r == -4 || r == -2) continue;  // nothing unread; or too large for the buffer, dropped
    VELKO_FUZZ_CHECK(slot.seq < sent.size());
    VELKO_FUZZ_CHECK(static_cast<int64_t>(slot.seq) > last_read);
    last_read = slot.seq;
    VELKO_FUZZ_CHECK(r >= 0 && static_cast<uint32_t>(r) == length && length <= capacity);
    VELKO_FUZZ_CHECK(Bytes(buf.get(), buf.get() + length) == sent[slot.seq]);
  }
  VELKO_FUZZ_CHECK(fa.FramesWritten() == sent.size());
}

// An RTP packet as a camera sends it to peers: header, the 24-byte
// extension, then the payload.
Bytes Packet(uint16_t seq, uint32_t ts, bool marker, uint16_t type, const Bytes& payload) {
  Bytes h(40, 0);
  h[0] = 0x90;
  h[1] = static_cast<uint8_t>(96 | (marker ? 0x80 : 0));
  p2p_put_be16(h.data() + 2, seq);
  p2p_put_be32(h.data() + 4, ts);
  h[13] = 1;
  h[15] = 24;
  RtpExtension e;
  e.data_type = type;
  e.frame_number = seq;
  e.Write(h.data() + 16);
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  velko_fuzz::Writer w;
  w.Byte(0);
  uint16_t seq = 100;
  for (uint32_t frame = 0; frame < 4; ++frame) {
    // An IDR NAL unit in three FU-A pieces, one audio packet, then reads.
    Bytes nal(300);
    for (size_t i = 0; i < nal.size(); ++i) nal[i] = static_cast<uint8_t>(i * 3 + frame);
    for (int piece = 0; piece < 3; ++piece) {
      Bytes fu = {0x7C, static_cast<uint8_t>(0x05 | (piece == 0 ? 0x80 : 0) | (piece == 2 ? 0x40 : 0))};
      fu.insert(fu.end(), nal.begin() + piece * 100, nal.begin() + piece * 100 + 100);
      w.Byte(0).Piece(Packet(seq++, 3600 * frame, piece == 2, 1, fu));
    }
    w.Byte(0x10).Piece(Packet(static_cast<uint16_t>(seq + 500), 3600 * frame, true, 2, Bytes(160, 0xD5)));
    w.Byte(2).Byte(0x12).Byte(0x43);
  }
  w.Byte(0x22).U16(100).Byte(3).U16(2000);
  seeds.Add(w);

  velko_fuzz::Writer f;
  f.Byte(1).Byte(8).U16(4096);
  for (int i = 0; i < 12; ++i) {
    f.Byte(1).Piece(Bytes(100 + 50 * i, static_cast<uint8_t>(i)));
    if (i % 3 == 2) f.Byte(0).Byte(2).U16(200);
  }
  seeds.Add(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  if (in.Byte() & 1) {
    Frames(in);
  } else {
    Rings(in);
  }
  return 0;
}
