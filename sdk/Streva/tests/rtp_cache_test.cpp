// The RTP ring and the frame assembly on top of it, driven with packet
// sequences (arrival order, gaps, wrap) and compared unit by unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "FrameHandler.h"
#include "PageMemory.h"
#include "RtpCache.h"
#include "RtspClock.h"
#include "RtspLog.h"
#include "test_temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unit(const Bytes& nal) {
  Bytes u = {0, 0, 0, 1};
  u.insert(u.end(), nal.begin(), nal.end());
  return u;
}

// A single NAL unit of the given type whose body names its packet.
Bytes Nal(uint8_t type, uint16_t tag) { return {static_cast<uint8_t>(0x40 | type), uint8_t(tag >> 8), uint8_t(tag)}; }

struct Packet {
  uint16_t seq;
  Bytes payload;
};

// A stream's cache over a plain buffer, or (ownPages) over pages of its own
// as the RTSP client gives it.
class Cache {
 public:
  explicit Cache(int trackCount = 1, bool ownPages = false) {
    if (ownPages) {
      pages_.reset(new PageMemory(RTP_CACHE_BUFFER_SIZE));
    } else {
      buffer_.reset(new uint8_t[RTP_CACHE_BUFFER_SIZE]);
    }
    RtspTrack* list[RTSP_MAX_TRACKS];
    for (int i = 0; i < trackCount; ++i) {
      tracks_[i].id = i;
      list[i] = &tracks_[i];
    }
    EXPECT_EQ(0, cache_.Create(list, trackCount, Memory(), ownPages));
  }
  uint8_t* Memory() { return pages_ ? pages_->data() : buffer_.get(); }
  size_t ResidentBytes() { return PageMemory::ResidentBytes(Memory(), RTP_CACHE_BUFFER_SIZE); }
  int Put(const Packet& p, int trackId = 0, uint32_t timestamp = 0) {
    RtpPacket packet{};
    packet.seq = p.seq;
    packet.length = static_cast<uint16_t>(p.payload.size());
    packet.timestamp = timestamp ? timestamp : 1000u + p.seq;
    packet.headerLength = 12;
    std::memset(packet.data, 0xAA, 12);
    if (!p.payload.empty()) std::memcpy(packet.data + 12, p.payload.data(), std::min<size_t>(p.payload.size(), 65000));
    return cache_.Put(trackId, &packet);
  }
  CacheHandler& Handler() { return cache_; }
  RtspTrack* Track(int i) { return &tracks_[i]; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<PageMemory> pages_;
  RtspTrack tracks_[RTSP_MAX_TRACKS];
  CacheHandler cache_;
};

// The data thread's output buffer, made once (it is large).
uint8_t* OutBuffer() {
  static std::unique_ptr<uint8_t[]> out(new uint8_t[STREVA_FRAME_BUFFER_SIZE]);
  return out.get();
}

// Reads units until a call makes no progress.
std::vector<Bytes> Drain(IFrameHandler& handler, CacheHandler& cache, std::vector<uint32_t>* stamps = nullptr) {
  std::vector<Bytes> units;
  uint8_t* out = OutBuffer();
  for (int guard = 0; guard < 100000; ++guard) {
    const int index = handler.ReadIndex();
    const uint16_t seq = handler.ExpectedSeq();
    uint32_t ts = 0;
    int n = handler.GetFrame(out, &ts, nullptr, &cache);
    if (n > 0) {
      units.emplace_back(out, out + n);
      if (stamps) stamps->push_back(ts);
      continue;
    }
    if (handler.ReadIndex() == index && handler.ExpectedSeq() == seq) break;
  }
  return units;
}

std::vector<Packet> Singles(uint16_t from, int count) {
  std::vector<Packet> v;
  for (int i = 0; i < count; ++i) v.push_back({uint16_t(from + i), Nal(1, uint16_t(from + i))});
  return v;
}
std::vector<Bytes> SingleUnits(uint16_t from, int count) {
  std::vector<Bytes> v;
  for (int i = 0; i < count; ++i) v.push_back(Unit(Nal(1, uint16_t(from + i))));
  return v;
}
template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RtpSeq, LaterThanAcrossTheWrap) {
  struct Case { uint16_t a, s; bool later; } cases[] = {
      {11, 10, true}, {10, 11, false}, {10, 10, false}, {0, 65535, true}, {5, 60000, true},
      {65535, 65534, true}, {20000, 65535, true}, {60000, 65535, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.later, RtpSeqLater(c.a, c.s)) << c.a << " vs " << c.s;
}

TEST(RtpArray, CreatePutAndReadCodes) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[RTP_CACHE_BUFFER_SIZE]);
  RtpArray ring;
  EXPECT_EQ(-1, ring.Create(buf.get(), RTP_CACHE_SLOTS + 1));
  ASSERT_EQ(0, ring.Create(buf.get(), 8));
  EXPECT_EQ(-1, ring.Create(buf.get(), 8)) << "created once";

  RtpSlot slot;
  EXPECT_EQ(GETRTP_ERR_FAULT, ring.GetRtp(&slot, 8, 0));
  EXPECT_EQ(GETRTP_ERR_FAULT, ring.GetRtp(&slot, -2, 0));
  EXPECT_EQ(GETRTP_NOTHING_YET, ring.GetRtp(&slot, -1, 0));

  RtpPacket p{};
  p.headerLength = 12;
  p.seq = 7;
  p.length = 0;
  EXPECT_EQ(-1, ring.Put(&p)) << "empty payload";
  p.length = 8 * RTP_MAX_PAYLOAD;
  EXPECT_EQ(-1, ring.Put(&p)) << "a payload the ring cannot hold beside itself";
  p.length = 3;
  EXPECT_EQ(1, ring.Put(&p));
  EXPECT_EQ(0, ring.GetRtp(&slot, -1, 0));
  EXPECT_EQ(7, slot.seq);
  EXPECT_EQ(GETRTP_NOTHING_NEW, ring.GetRtp(&slot, 1, 8)) << "read position is the write position";
  EXPECT_EQ(GETRTP_NOT_YET, ring.GetRtp(&slot, 0, 8)) << "compared, not there yet";
  EXPECT_EQ(1, ring.NextIndex(1)) << "reading never passes the writer";
  EXPECT_EQ(1, ring.NextIndex(0));

  // A payload longer than a slot goes into the slots after it, published
  // with the last one; reading by its number gives all of it.
  p.seq = 8;
  p.length = RTP_MAX_PAYLOAD + 2;
  for (int i = 0; i < p.length; ++i) p.data[12 + i] = static_cast<uint8_t>(i);
  EXPECT_EQ(3, ring.Put(&p));
  ASSERT_EQ(1, ring.GetRtp(&slot, 1, 8));
  EXPECT_EQ(1, slot.more);
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ring.CopyPayload(1, slot, &payload));
  ASSERT_EQ(static_cast<size_t>(p.length), payload.size());
  for (int i = 0; i < p.length; ++i) ASSERT_EQ(static_cast<uint8_t>(i), payload[i]) << i;
  EXPECT_EQ(GETRTP_NOT_YET, ring.GetRtp(&slot, 2, 8)) << "a continuation slot is no packet";
}

TEST(RtpArray, WrapsInACircleAndLateReaderStartsHundredBehind) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[RTP_CACHE_BUFFER_SIZE]);
  RtpArray ring;
  ASSERT_EQ(0, ring.Create(buf.get(), 300));
  RtpPacket p{};
  p.headerLength = 12;
  p.length = 1;
  for (int i = 0; i < 350; ++i) {
    p.seq = static_cast<uint16_t>(i);
    ring.Put(&p);
  }
  EXPECT_EQ(50, ring.WritePos());
  EXPECT_EQ(250, ring.ReadStart());
  RtpSlot slot;
  EXPECT_EQ(250, ring.GetRtp(&slot, -1, 0));
  EXPECT_EQ(250, slot.seq);
  EXPECT_EQ(350u, ring.PacketsStored());
}

TEST(CacheHandler, SplitsTheBufferEvenlyAndChecksTracks) {
  for (int tracks : {1, 2, 3, 6}) {
    Cache c(tracks);
    EXPECT_EQ(RTP_CACHE_SLOTS / tracks, c.Handler().Ring(tracks - 1)->Size()) << tracks;
  }
  Cache c(2);
  EXPECT_EQ(5000, c.Handler().Ring(1)->Size());
  EXPECT_EQ(nullptr, c.Handler().Ring(3));
  EXPECT_EQ(-1, c.Put({1, {0x41}}, 3)) << "unknown track";
  RtpSlot slot;
  EXPECT_EQ(GETRTP_ERR_FAULT, c.Handler().GetRtp(3, &slot, -1, 0));
  EXPECT_EQ(GETRTP_ERR_FAULT, c.Handler().GetRtp(0, nullptr, -1, 0));
  CacheHandler notCreated;
  EXPECT_EQ(-1, notCreated.Put(0, nullptr));
  RtspTrack t;
  RtspTrack* list[] = {&t};
  uint8_t small[16];
  EXPECT_EQ(-1, notCreated.Create(list, 0, small));
  EXPECT_EQ(-1, notCreated.Create(list, 7, small));
}

struct AssemblyCase {
  std::string name;
  std::vector<Packet> packets;  // in arrival order
  std::vector<Bytes> units;     // expected, in order
  uint64_t lost;                // packets given up
  // After these packets (indices) the wait for a missing packet runs out
  // before the reader reads on; it always does after the last one.
  std::vector<size_t> waitsAfter = {};
};

std::vector<AssemblyCase> H264Cases() {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1F};
  const Bytes pps = {0x68, 0xCE};
  std::vector<AssemblyCase> cases;
  cases.push_back({"single NAL units", {{5, sps}, {6, pps}, {7, Nal(5, 7)}}, {Unit(sps), Unit(pps), Unit(Nal(5, 7))}, 0});
  cases.push_back({"reordered inside the window", {{10, Nal(1, 10)}, {12, Nal(1, 12)}, {11, Nal(1, 11)}},
                   SingleUnits(10, 3), 0});
  cases.push_back({"sequence wraps at 65535", Singles(65533, 5), SingleUnits(65533, 5), 0});
  cases.push_back({"reordered across the wrap", {{65535, Nal(1, 65535)}, {1, Nal(1, 1)}, {0, Nal(1, 0)}},
                   {Unit(Nal(1, 65535)), Unit(Nal(1, 0)), Unit(Nal(1, 1))}, 0});
  cases.push_back({"FU-A start, middle and end",
                   {{1, {0x7C, 0x85, 0xAA, 0xBB}}, {2, {0x7C, 0x05, 0xCC}}, {3, {0x7C, 0x45, 0xDD}}},
                   {{0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0xCC, 0xDD}}, 0});
  cases.push_back({"FU-A pieces reordered",
                   {{1, {0x7C, 0x85, 0xAA}}, {3, {0x7C, 0x45, 0xCC}}, {2, {0x7C, 0x05, 0xBB}}, {4, Nal(1, 4)}},
                   {{0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0xCC}, Unit(Nal(1, 4))}, 0});
  cases.push_back({"FU-A joined in the middle is skipped to the next start",
                   {{1, {0x7C, 0x05, 0xBB}}, {2, {0x7C, 0x45, 0xCC}}, {3, Nal(1, 3)}}, {Unit(Nal(1, 3))}, 0});
  cases.push_back({"packet lost beyond the window: its unit is dropped, the rest is read",
                   Join<Packet>({{0, Nal(1, 0)}, {1, {0x7C, 0x85, 0xAA}}, {3, {0x7C, 0x45, 0xCC}}}, Singles(4, 110)),
                   Join<Bytes>({Unit(Nal(1, 0))}, SingleUnits(4, 110)), 1});
  cases.push_back({"a lost FU-A piece drops only its unit",
                   Join<Packet>({{1, sps}, {2, {0x7C, 0x85, 0xAA}}, {4, {0x7C, 0x45, 0xCC}}}, Singles(5, 110)),
                   Join<Bytes>({Unit(sps)}, SingleUnits(5, 110)), 1});
  cases.push_back({"STAP-A carrying SPS and PPS gives each unit",
                   {{1, Join<uint8_t>(Join<uint8_t>({0x78, 0x00, 0x04}, sps), Join<uint8_t>({0x00, 0x02}, pps))},
                    {2, Nal(5, 2)}},
                   {Unit(sps), Unit(pps), Unit(Nal(5, 2))}, 0});
  cases.push_back({"STAP-A inside a fragmented unit ends that unit",
                   {{1, {0x7C, 0x85, 0xAA}}, {2, Join<uint8_t>({0x78, 0x00, 0x04}, sps)}, {3, {0x7C, 0x45, 0xCC}},
                    {4, Nal(1, 4)}},
                   {Unit(sps), Unit(Nal(1, 4))}, 0});
  cases.push_back({"STAP-A with a bad size keeps the units before it",
                   {{1, {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x09, 0x68}}, {2, Nal(1, 2)}},
                   {Unit({0x67, 0x42}), Unit(Nal(1, 2))}, 0});
  cases.push_back({"STAP-B and MTAP are skipped", {{1, {0x19, 0, 0, 0, 2, 0x67, 0x42}}, {2, {0x1A, 1, 2, 3, 4}}, {3, Nal(1, 3)}},
                   {Unit(Nal(1, 3))}, 0});
  cases.push_back({"an FU header missing is skipped", {{1, {0x7C}}, {2, Nal(1, 2)}}, {Unit(Nal(1, 2))}, 0});
  cases.push_back({"a single NAL unit inside a fragmented one ends it; the orphaned end is skipped",
                   {{1, {0x7C, 0x85, 0xAA}}, {2, Nal(1, 2)}, {3, {0x7C, 0x45, 0xCC}}},
                   {Unit(Nal(1, 2))}, 0});
  cases.push_back({"an FU-A start inside an unfinished unit begins a new unit",
                   {{1, {0x7C, 0x85, 0xAA}}, {2, {0x7C, 0x85, 0xBB}}, {3, {0x7C, 0x45, 0xCC}}},
                   {{0, 0, 0, 1, 0x65, 0xBB, 0xCC}}, 0});
  cases.push_back({"a camera that never sets the end bit: every unit is dropped, none is spliced",
                   {{1, {0x7C, 0x85, 0xAA}}, {2, {0x7C, 0x05, 0xBB}}, {3, {0x7C, 0x85, 0xCC}}, {4, {0x7C, 0x05, 0xDD}},
                    {5, Nal(1, 5)}},
                   {Unit(Nal(1, 5))}, 0});
  cases.push_back({"a missing packet is given up after a short wait, not after 102 more",
                   {{0, Nal(1, 0)}, {2, Nal(1, 2)}}, {Unit(Nal(1, 0)), Unit(Nal(1, 2))}, 1});
  cases.push_back({"a missing FU-A piece costs its unit once the wait runs out",
                   {{1, {0x7C, 0x85, 0xAA}}, {3, {0x7C, 0x45, 0xCC}}, {4, Nal(1, 4)}}, {Unit(Nal(1, 4))}, 1});
  cases.push_back({"a burst of losses is passed in one step",
                   {{0, Nal(1, 0)}, {6, Nal(1, 6)}, {7, Nal(1, 7)}}, {Unit(Nal(1, 0)), Unit(Nal(1, 6)), Unit(Nal(1, 7))},
                   5});
  cases.push_back({"a packet that comes after it was given up is passed over",
                   {{0, Nal(1, 0)}, {2, Nal(1, 2)}, {1, Nal(1, 1)}, {3, Nal(1, 3)}},
                   {Unit(Nal(1, 0)), Unit(Nal(1, 2)), Unit(Nal(1, 3))}, 1, {1}});
  cases.push_back({"the sender restarts its numbers lower", Join<Packet>(Singles(30000, 3), Singles(7, 3)),
                   Join<Bytes>(SingleUnits(30000, 3), SingleUnits(7, 3)), 0});
  cases.push_back({"the sender restarts its numbers far ahead", Join<Packet>(Singles(100, 2), Singles(40000, 2)),
                   Join<Bytes>(SingleUnits(100, 2), SingleUnits(40000, 2)), 0});
  cases.push_back({"start codes inside a single-NAL payload: each NAL unit on its own",
                   {{1, Join<uint8_t>(Join<uint8_t>({0, 0, 0, 1}, sps), Join<uint8_t>({0, 0, 1}, pps))},
                    {2, {0, 0, 0, 1, 0x65, 0x88, 0x00, 0x00, 0x01, 0x06, 0x05}}},
                   {Unit(sps), Unit(pps), Unit({0x65, 0x88}), Unit({0x06, 0x05})}, 0});
  Bytes large(17000, 0x5A);
  large[0] = 0x65;
  cases.push_back({"a single NAL unit of 17000 bytes in one datagram (packetization mode 0)",
                   {{1, sps}, {2, large}, {3, Nal(1, 3)}}, {Unit(sps), Unit(large), Unit(Nal(1, 3))}, 0});
  return cases;
}

TEST(H264FrameHandler, AssemblesUnits) {
  for (const AssemblyCase& c : H264Cases()) {
    SCOPED_TRACE(c.name);
    Cache cache;
    ManualStrevaClock clock;
    H264FrameHandler handler(cache.Track(0));
    handler.SetLossWait(&clock, STREVA_LOSS_WAIT_MS);
    // The reader keeps up with the writer, as the data thread does.
    std::vector<Bytes> units;
    for (size_t i = 0; i < c.packets.size(); ++i) {
      ASSERT_GE(cache.Put(c.packets[i]), 0);
      for (Bytes& u : Drain(handler, cache.Handler())) units.push_back(std::move(u));
      const bool wait = i + 1 == c.packets.size() ||
                        std::find(c.waitsAfter.begin(), c.waitsAfter.end(), i) != c.waitsAfter.end();
      if (!wait) continue;
      clock.AdvanceMs(STREVA_LOSS_WAIT_MS - 1);
      for (Bytes& u : Drain(handler, cache.Handler())) units.push_back(std::move(u));
      clock.AdvanceMs(1);
      for (Bytes& u : Drain(handler, cache.Handler())) units.push_back(std::move(u));
    }
    EXPECT_EQ(c.units, units);
    EXPECT_EQ(c.lost, cache.Handler().Ring(0)->PacketsLost());
  }
}

// The description's parameter sets (a camera that sends its SPS and PPS
// only in sprop-parameter-sets) come right before the first IDR, unless the
// stream brought an SPS of its own.
TEST(H264FrameHandler, DescriptionParameterSetsBeforeTheFirstIdr) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0xC0, 0x5A, 0x83, 0x03, 0x03, 0x52,
                     0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x47, 0x8B, 0x17, 0x50};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  const Bytes ownSps = {0x67, 0x4D, 0x00, 0x1F};
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> units;
  } cases[] = {
      {"single NAL IDR", {{1, Nal(1, 1)}, {2, Nal(5, 2)}, {3, Nal(1, 3)}, {4, Nal(5, 4)}},
       {Unit(Nal(1, 1)), Unit(sps), Unit(pps), Unit(Nal(5, 2)), Unit(Nal(1, 3)), Unit(Nal(5, 4))}},
      {"fragmented IDR", {{1, {0x7C, 0x85, 0xAA}}, {2, {0x7C, 0x45, 0xBB}}},
       {Unit(sps), Unit(pps), {0, 0, 0, 1, 0x65, 0xAA, 0xBB}}},
      {"the stream's own SPS first", {{1, ownSps}, {2, Nal(5, 2)}}, {Unit(ownSps), Unit(Nal(5, 2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache;
    std::snprintf(cache.Track(0)->fmtpParams, sizeof cache.Track(0)->fmtpParams, "%s",
                  "packetization-mode=1;sprop-parameter-sets=Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==,aM48gA==");
    H264FrameHandler handler(cache.Track(0));
    std::vector<Bytes> units;
    for (const Packet& p : c.packets) {
      cache.Put(p);
      for (Bytes& u : Drain(handler, cache.Handler())) units.push_back(std::move(u));
    }
    EXPECT_EQ(c.units, units);
  }
}

TEST(H264FrameHandler, UnitArrivingInPartsIsReadWhole) {
  // Every split point of an FU-A unit: the part stored so far yields nothing,
  // and the rest completes the same unit.
  const std::vector<Packet> packets = {{1, {0x7C, 0x85, 1}}, {2, {0x7C, 0x05, 2}}, {3, {0x7C, 0x05, 3}},
                                       {4, {0x7C, 0x45, 4}}, {5, Nal(1, 5)}};
  for (size_t split = 1; split < packets.size(); ++split) {
    Cache cache;
    H264FrameHandler handler(cache.Track(0));
    for (size_t i = 0; i < split; ++i) cache.Put(packets[i]);
    std::vector<Bytes> units = Drain(handler, cache.Handler());
    for (size_t i = split; i < packets.size(); ++i) cache.Put(packets[i]);
    std::vector<Bytes> rest = Drain(handler, cache.Handler());
    units.insert(units.end(), rest.begin(), rest.end());
    EXPECT_EQ((std::vector<Bytes>{{0, 0, 0, 1, 0x65, 1, 2, 3, 4}, Unit(Nal(1, 5))}), units) << "split " << split;
  }
}

TEST(H264FrameHandler, TimestampIsTheLastPacketsAndSyncsToLateStart) {
  Cache cache;
  cache.Put({1, {0x7C, 0x85, 1}}, 0, 9000);
  cache.Put({2, {0x7C, 0x45, 2}}, 0, 9001);
  H264FrameHandler handler(cache.Track(0));
  std::vector<uint32_t> stamps;
  Drain(handler, cache.Handler(), &stamps);
  EXPECT_EQ(std::vector<uint32_t>{9001}, stamps);
}

// A unit too large for the caller's buffer is dropped and logged once, also
// while the unit after it is still incomplete and the reader comes back for
// it again and again.
TEST(H264FrameHandler, AUnitTooLargeIsLoggedOnce) {
  testing_support::TempDir dir;
  RtspLogSetFolder(dir.path().c_str());
  {
    Cache cache;
    H264FrameHandler handler(cache.Track(0));
    handler.SetOutputCapacity(2000);
    Bytes big(1400, 0x11);
    big[0] = 0x7C;
    big[1] = 0x85;
    cache.Put({1, big});
    big[1] = 0x45;
    cache.Put({2, big});
    cache.Put({3, {0x7C, 0x81, 0x22}});  // a unit still coming
    for (int i = 0; i < 20; ++i) {
      uint32_t ts = 0;
      EXPECT_EQ(0, handler.GetFrame(OutBuffer(), &ts, nullptr, &cache.Handler()));
    }
  }
  RtspLogSetFolder("./log");
  const std::string log = dir.Read("rtsp_video.log");
  size_t lines = 0;
  for (size_t at = log.find("larger than the frame buffer"); at != std::string::npos;
       at = log.find("larger than the frame buffer", at + 1))
    ++lines;
  EXPECT_EQ(1u, lines) << log;
}

TEST(H264FrameHandler, UnitLargerThanTheBufferIsDroppedWithoutOverrun) {
  Cache cache;
  Bytes big(1400, 0x11);
  big[0] = 0x7C;
  big[1] = 0x85;
  cache.Put({1, big});
  big[1] = 0x05;
  cache.Put({2, big});
  big[1] = 0x45;
  cache.Put({3, big});
  cache.Put({4, Nal(1, 4)});
  H264FrameHandler handler(cache.Track(0));
  const size_t capacity = 2000;
  handler.SetOutputCapacity(capacity);
  std::vector<uint8_t> out(capacity + 64, 0xEE);
  uint32_t ts = 0;
  int n = 0;
  for (int i = 0; i < 10 && n <= 0; ++i) n = handler.GetFrame(out.data(), &ts, nullptr, &cache.Handler());
  ASSERT_EQ(static_cast<int>(Unit(Nal(1, 4)).size()), n);
  EXPECT_EQ(Unit(Nal(1, 4)), Bytes(out.begin(), out.begin() + n));
  for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(0xEE, out[i]) << "written past the buffer at " << i;
}

TEST(PCMAFrameHandler, GivesPayloadsInSequenceOrder) {
  Cache cache(2);
  const std::vector<Packet> audio = {{100, {1, 2, 3}}, {102, {7, 8}}, {101, {4, 5, 6}}};
  for (const Packet& p : audio) cache.Put(p, 1);
  cache.Put({1, Nal(1, 1)}, 0);  // another track's ring is not read
  PCMAFrameHandler handler(cache.Track(1));
  EXPECT_EQ((std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}, {7, 8}}), Drain(handler, cache.Handler()));

  // A missing payload is waited for a short time, then passed.
  Cache waited;
  ManualStrevaClock clock;
  PCMAFrameHandler h1(waited.Track(0));
  h1.SetLossWait(&clock, STREVA_LOSS_WAIT_MS);
  waited.Put({7, {7}});
  waited.Put({9, {9}});
  EXPECT_EQ(std::vector<Bytes>{{7}}, Drain(h1, waited.Handler()));
  clock.AdvanceMs(STREVA_LOSS_WAIT_MS);
  EXPECT_EQ(std::vector<Bytes>{{9}}, Drain(h1, waited.Handler()));

  // A gap beyond the window costs only the missing payload.
  Cache lossy;
  PCMAFrameHandler h2(lossy.Track(0));
  lossy.Put({1, {1}});
  std::vector<Bytes> got = Drain(h2, lossy.Handler());
  for (uint16_t s = 3; s < 120; ++s) lossy.Put({s, {uint8_t(s)}});
  for (Bytes& u : Drain(h2, lossy.Handler())) got.push_back(std::move(u));
  ASSERT_EQ(118u, got.size());
  EXPECT_EQ(Bytes{1}, got[0]);
  EXPECT_EQ(Bytes{3}, got[1]);
  EXPECT_EQ(1u, lossy.Handler().Ring(0)->PacketsLost());
}

TEST(ParseRtpPackage, RebuildsTheFragmentedUnitHeader) {
  uint8_t fu[] = {0x7C, 0x85, 0x00};
  bool start = false, end = false;
  int skip = -1;
  ASSERT_EQ(0, ParseRtpPackage(fu, 3, &start, &end, &skip));
  EXPECT_TRUE(start);
  EXPECT_FALSE(end);
  EXPECT_EQ(1, skip);
  EXPECT_EQ(0x65, fu[1]);
  uint8_t tail[] = {0x7C, 0x45};
  ASSERT_EQ(0, ParseRtpPackage(tail, 2, &start, &end, &skip));
  EXPECT_FALSE(start);
  EXPECT_TRUE(end);
  EXPECT_EQ(2, skip);
  EXPECT_EQ(-1, ParseRtpPackage(tail, 1, &start, &end, &skip));
  uint8_t stap[] = {0x18};
  ASSERT_EQ(0, ParseRtpPackage(stap, 1, &start, &end, &skip));
  EXPECT_FALSE(start || end);
  EXPECT_EQ(1, skip);
}

}  // namespace

namespace {

void ReaderOnItsOwnThread(bool ownPages);

// One writer thread and one reader thread on the same ring, as the receive
// and data threads run them; the writer stays within the ring's reach. The
// reader may join late (100 packets behind the writer) and then must see
// every following unit whole and in order.
TEST(H264FrameHandler, ReaderOnItsOwnThreadSeesEveryUnitWhole) {
  for (bool ownPages : {false, true}) {
    SCOPED_TRACE(ownPages ? "pages of its own: a circle of chunks that grows and shrinks" : "plain buffer");
    ReaderOnItsOwnThread(ownPages);
  }
}

void ReaderOnItsOwnThread(bool ownPages) {
  Cache cache(1, ownPages);
  H264FrameHandler handler(cache.Track(0));
  constexpr int kUnits = 12000;
  std::atomic<int> last{-1};  // tag of the last unit read
  std::atomic<bool> bad{false};
  std::thread reader([&] {
    std::vector<uint8_t> out(STREVA_FRAME_BUFFER_SIZE);
    while (last.load() < kUnits - 1 && !bad.load()) {
      uint32_t ts = 0;
      int n = handler.GetFrame(out.data(), &ts, nullptr, &cache.Handler());
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      const int unit = n == 10 ? (out[5] << 8 | out[6]) : -1;
      const Bytes want = {0, 0, 0, 1, 0x65, uint8_t(unit >> 8), uint8_t(unit), 0x01, 0x02, uint8_t(unit)};
      if (Bytes(out.begin(), out.begin() + n) != want || ts != static_cast<uint32_t>(unit + 1) ||
          (last.load() >= 0 && unit != last.load() + 1)) {
        ADD_FAILURE() << "after unit " << last.load() << ": length " << n << " tag " << unit << " ts " << ts;
        bad = true;
      }
      last.store(unit);
    }
  });
  uint16_t seq = 60000;  // wraps on the way
  for (int unit = 0; unit < kUnits && !bad.load(); ++unit) {
    // Never a lap ahead of the reader: the ring does not wait for it.
    while ((last.load() < 0 ? unit >= 30 : unit - last.load() > 1000) && !bad.load()) std::this_thread::yield();
    const uint32_t ts = static_cast<uint32_t>(unit + 1);
    cache.Put({seq++, {0x7C, 0x85, uint8_t(unit >> 8), uint8_t(unit)}}, 0, ts);
    cache.Put({seq++, {0x7C, 0x05, 0x01}}, 0, ts);
    cache.Put({seq++, {0x7C, 0x45, 0x02, uint8_t(unit)}}, 0, ts);
  }
  reader.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(kUnits - 1, last.load());
}

}  // namespace

namespace {

// A stream's cache over pages of its own takes memory only for what its
// reader needs: nothing before the first packet, a few chunks used again and
// again for a stream that is read as it comes, and for a unit that fills
// most of the cache the chunks it needs while it is in flight, given back
// once they have long not been needed. Nothing is lost on the way, and
// every unit comes out whole.
TEST(RtpCacheMemory, PagesOfItsOwnHoldOnlyWhatIsNotReadYet) {
  Cache cache(1, true);
  EXPECT_EQ(0u, cache.ResidentBytes()) << "nothing is touched before packets come";
  H264FrameHandler handler(cache.Track(0));
  constexpr size_t kLittle = 1u << 20;
  uint16_t seq = 0;
  int sent = 0;  // the tag of the next unit sent
  int next = 0;  // the tag of the next unit expected
  auto drain = [&] {
    for (const Bytes& u : Drain(handler, cache.Handler())) {
      ASSERT_EQ(1404u, u.size());
      ASSERT_EQ(next & 0xFFFF, u[5] << 8 | u[6]) << "units in order, none lost";
      ++next;
    }
  };
  auto small = [&](int count) {
    for (int i = 0; i < count; ++i, ++sent) {
      Bytes nal(1400, 0x5A);
      nal[0] = 0x41;
      nal[1] = static_cast<uint8_t>(sent >> 8);
      nal[2] = static_cast<uint8_t>(sent);
      if (i % 10 == 0) drain();
      cache.Put({seq++, nal});
    }
    drain();
  };
  // As many packets as three rounds of the whole cache, read as they come:
  // the same few chunks serve them all.
  small(3 * RTP_CACHE_SLOTS);
  ASSERT_EQ(3 * RTP_CACHE_SLOTS, next);
  EXPECT_LE(cache.ResidentBytes(), kLittle);
  EXPECT_EQ(RtpArray::kMinChunks * RtpArray::kChunk, cache.Handler().Ring(0)->RingSlots());

  // A unit of 7,000 fragments (about 9.8 MB) is in flight whole before the
  // reader can take it.
  constexpr int kFragments = 7000;
  for (int i = 0; i < kFragments; ++i) {
    Bytes fu(1400, static_cast<uint8_t>(i));
    fu[0] = 0x7C;
    fu[1] = i == 0 ? 0x85 : i == kFragments - 1 ? 0x45 : 0x05;
    cache.Put({seq++, fu});
  }
  EXPECT_GE(cache.ResidentBytes(), size_t(kFragments - 100) * RTP_SLOT_SIZE);
  EXPECT_GE(cache.Handler().Ring(0)->RingSlots(), kFragments);
  const std::vector<Bytes> big = Drain(handler, cache.Handler());
  ASSERT_EQ(1u, big.size());
  EXPECT_EQ(4u + 1399u + size_t(kFragments - 1) * 1398u, big[0].size());
  EXPECT_EQ(0x65, big[0][4]);
  EXPECT_EQ(static_cast<uint8_t>(kFragments - 1), big[0].back());
  EXPECT_EQ(0u, cache.Handler().Ring(0)->PacketsLost());

  // Once it has been read and the stream has gone on a while with small
  // units, its chunks go back.
  small(2 * RTP_CACHE_SLOTS);
  EXPECT_LE(cache.ResidentBytes(), kLittle);
  EXPECT_EQ(RtpArray::kMinChunks * RtpArray::kChunk, cache.Handler().Ring(0)->RingSlots());
}

}  // namespace
