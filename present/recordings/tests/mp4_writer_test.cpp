// The MP4 writer fed the way the download's conversion feeds it (H.264 with
// 4-byte start codes, A-law audio, microsecond time stamps), its files read
// back and decoded with libavformat/libavcodec.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "H264Units.h"
#include "Mp4Writer.h"
#include "h264_testclip.h"
#include "mp4_probe.h"
#include "test_log.h"

namespace {

using velko::testclip::Clip;
using velko::testclip::ClipOptions;
using velko::testclip::MakeClip;

constexpr uint64_t kStartUs = 1700000000000000ull;  // cameras stamp with wall-clock microseconds

struct Chunk {
  int type;  // 1 video, 2 audio
  uint64_t pts;
  std::vector<uint8_t> bytes;
};

// One chunk per picture, as the camera's stream file holds them.
std::vector<Chunk> VideoChunks(const Clip& clip, int fps, int firstFrame = 0) {
  std::vector<Chunk> out;
  for (const auto& nal : clip.nals) {
    if (nal.frame < firstFrame) continue;
    const uint64_t pts = kStartUs + static_cast<uint64_t>(nal.frame) * 1000000ull / fps;
    if (out.empty() || out.back().pts != pts) out.push_back(Chunk{1, pts, {}});
    out.back().bytes.insert(out.back().bytes.end(), nal.bytes.begin(), nal.bytes.end());
  }
  return out;
}

// A 440 Hz tone as A-law, encoded by libavcodec's pcm_alaw encoder.
std::vector<uint8_t> AlawTone(double seconds, int rate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  const int n = static_cast<int>(seconds * rate);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_S16;
  frame->nb_samples = n;
  av_channel_layout_default(&frame->ch_layout, 1);
  av_frame_get_buffer(frame, 0);
  int16_t* s = reinterpret_cast<int16_t*>(frame->data[0]);
  for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
  std::vector<uint8_t> out;
  AVPacket* pkt = av_packet_alloc();
  avcodec_send_frame(ctx, frame);
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    out.insert(out.end(), pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<Chunk> AudioChunks(const std::vector<uint8_t>& alaw, size_t chunkBytes, int rate,
                               uint64_t startUs = kStartUs) {
  std::vector<Chunk> out;
  for (size_t off = 0; off < alaw.size(); off += chunkBytes) {
    const size_t n = std::min(chunkBytes, alaw.size() - off);
    out.push_back(Chunk{2, startUs + off * 1000000ull / rate,
                        std::vector<uint8_t>(alaw.begin() + off, alaw.begin() + off + n)});
  }
  return out;
}

// Video and audio in time order, video first at equal times.
std::vector<Chunk> Interleave(std::vector<Chunk> a, const std::vector<Chunk>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const Chunk& x, const Chunk& y) { return x.pts < y.pts; });
  return a;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mp4writer-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int Feed(Mp4Writer* w, const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) {
    const int r = w->WriteFrame(c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.pts);
    if (r != 0) return r;
  }
  return 0;
}

// Sample sizes the file must hold: per picture, its slices with 4-byte
// lengths in place of the start codes (SPS, PPS and SEI live elsewhere).
std::vector<int> SliceBytesPerPicture(const Clip& clip, int firstFrame) {
  std::vector<int> sizes;
  int frame = -1;
  for (const auto& nal : clip.nals) {
    if (nal.frame < firstFrame || (nal.type() != 1 && nal.type() != 5)) continue;
    if (nal.frame != frame) {
      if (sizes.empty() && nal.type() != 5) continue;  // slices before the first IDR are dropped
      sizes.push_back(0);
      frame = nal.frame;
    }
    sizes.back() += static_cast<int>(nal.bytes.size());
  }
  return sizes;
}

std::vector<int> SampleSizes(const ProbedTrack& t) {
  std::vector<int> sizes;
  for (const ProbedPacket& p : t.packets) sizes.push_back(p.size);
  return sizes;
}

std::vector<int> KeyIndices(const ProbedTrack& t) {
  std::vector<int> keys;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    if (t.packets[i].key) keys.push_back(static_cast<int>(i));
  }
  return keys;
}

// --- helpers: sample rate index, FIFO, NAL units -----------------------------

TEST(Mp4Helpers, SampleRateIndexAndAudioConfig) {
  struct Case {
    uint32_t rate;
    int index;
    uint8_t asc0, asc1;
  };
  const Case cases[] = {
      {96000, 0, 0x10, 0x08}, {92017, 0, 0x10, 0x08}, {92016, 1, 0x10, 0x88}, {48000, 3, 0x11, 0x88},
      {44100, 4, 0x12, 0x08}, {16000, 8, 0x14, 0x08}, {11025, 10, 0x15, 0x08}, {8000, 11, 0x15, 0x88},
      {1, 11, 0x15, 0x88},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AacSampleRateIndex(c.rate), c.index) << c.rate;
    uint8_t asc[2];
    AacAudioSpecificConfig(c.rate, asc);
    EXPECT_EQ(asc[0], c.asc0) << c.rate;
    EXPECT_EQ(asc[1], c.asc1) << c.rate;
  }
}

TEST(Mp4Helpers, ByteFifoWrapsAndReportsWhatItTook) {
  ByteFifo f;
  ASSERT_EQ(ByteFifo::Init(&f, 8), 0);
  const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ByteFifo::Write(&f, in, 6), 6u);
  uint8_t out[10];
  std::fill(out, out + 10, 0xEE);
  EXPECT_EQ(ByteFifo::Read(&f, out, 4), 4u);  // 1..4
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(ByteFifo::Write(&f, in, 10), 6u);  // room for 6 more: wraps at the end
  EXPECT_EQ(ByteFifo::Used(&f), 8u);
  std::fill(out, out + 10, 0xEE);
  EXPECT_EQ(ByteFifo::Read(&f, out, 10), 8u);
  const uint8_t expected[8] = {5, 6, 1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(std::equal(expected, expected + 8, out));
  EXPECT_EQ(out[8], 0xEE);  // the rest of out is left alone
  EXPECT_EQ(ByteFifo::Read(&f, out, 1), 0u);
  ByteFifo::Free(&f);
  EXPECT_EQ(f.buf, nullptr);
}

TEST(Mp4Helpers, FindNalUnitSplitsOnFourByteStartCodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> units;  // every unit found, without start code
  };
  const Case cases[] = {
      {"two units", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"extra zeros before a start code", {0, 0, 0, 0, 0, 1, 0x65, 9, 0, 0, 0, 0, 1, 0x41, 8},
       {{0x65, 9}, {0x41, 8}}},
      {"3-byte start code is not a boundary", {0, 0, 0, 1, 0x65, 7, 0, 0, 1, 0x41}, {{0x65, 7, 0, 0, 1, 0x41}}},
      {"padding zeros at the end left out", {0, 0, 0, 1, 0x41, 5, 6, 0x80, 0, 0, 0, 0}, {{0x41, 5, 6, 0x80}}},
      {"leading junk passed over", {9, 9, 0, 0, 0, 1, 0x06, 1}, {{0x06, 1}}},
      {"no start code", {0, 0, 1, 0x65, 1}, {}},
      {"start code at the very end", {0x41, 0, 0, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> found;
    uint32_t pos = 0;
    NalUnit nal;
    const uint32_t len = static_cast<uint32_t>(c.data.size());
    while (uint32_t used = FindNalUnit(c.data.data(), len, pos, &nal)) {
      if (nal.size > 0) {
        EXPECT_EQ(nal.type, nal.data[0] & 0x1F) << c.what;
        found.emplace_back(nal.data, nal.data + nal.size);
      }
      pos += used;
      ASSERT_LE(pos, len) << c.what;
    }
    EXPECT_EQ(found, c.units) << c.what;
  }
}

// The camera's time line: both tracks' stamps in file order (track, stamp
// in ms, whether the picture comes in order) and where each lands (ms from
// the first stamp). Steps of the clock of any size move both tracks alike,
// whichever track shows the step first; a late chunk from before a step
// keeps its place; B-frames tell nothing about the clock.
TEST(Mp4TimeLine, ClockStepsMoveBothTracksAlike) {
  struct Stamp {
    int track;
    int64_t ms;
    int64_t at;  // expected time on the line
    bool inOrder = true;
  };
  struct Case {
    const char* what;
    std::vector<Stamp> stamps;
    uint32_t jumps;
  };
  const int64_t H = 3600000;  // an hour in ms
  const Case cases[] = {
      {"tracks a little out of step, sound first",
       {{1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {1, 80, 80}, {0, 80, 80}, {0, 120, 120}, {1, 120, 120}}, 0},
      {"sound starts 3 s before the pictures", {{1, 0, 0}, {1, 40, 40}, {0, 3000, 3000}, {1, 3000, 3000}}, 0},
      {"sound that begins 12 s after the pictures joins at its time", {{0, 0, 0}, {0, 40, 40}, {1, 12000, 12000}, {0, 12000, 12000}}, 0},
      {"a step forward of 120 s is a gap in both tracks",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {0, 120080, 120080}, {1, 40, 40}, {1, 120080, 120080}, {0, 120120, 120120}},
       0},
      {"a step forward of a day: both tracks go on where they ended",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {0, 24 * H, 80}, {1, 24 * H, 80}, {0, 24 * H + 40, 120}},
       1},
      {"a step back of 60 s goes on where the track ended, a late chunk keeps its place",
       {{0, 0, 0}, {1, 0, 0}, {0, 60000, 60000}, {0, 60040, 60040}, {0, 40, 60080}, {1, 60000, 60000},
        {1, 80, 60120}, {0, 80, 60120}},
       1},
      {"a step back of 1 s",
       {{0, 5000, 0}, {1, 5000, 0}, {0, 5040, 40}, {0, 4080, 80}, {1, 4080, 80}, {0, 4120, 120}}, 1},
      // Steps an NTP correction makes: the pictures show them first.
      {"a step back of 80 ms, pictures first",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {0, 80, 80}, {1, 80, 80}, {0, 40, 120}, {1, 40, 120},
        {0, 80, 160}, {1, 80, 160}},
       1},
      {"a step back of 290 ms, sound first, a late picture from before it",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {1, 80, 80}, {1, -170, 120}, {0, 80, 80}, {0, -170, 120},
        {1, -130, 160}, {0, -130, 160}},
       1},
      {"a step back of 30 ms, less than a picture time, sound first",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {1, 50, 80}, {0, 50, 80}, {1, 90, 120}, {0, 90, 120}}, 1},
      {"a step back of 10 ms is within what stamps wander: each track keeps its stamps",
       {{0, 0, 0}, {1, 0, 0}, {0, 40, 40}, {1, 40, 40}, {1, 70, 70}, {0, 70, 70}, {0, 110, 110}}, 0},
      {"B-frames stamped with capture times are no step",
       {{0, 0, 0}, {1, 0, 0}, {0, 120, 120}, {0, 40, 40, false}, {1, 40, 40}, {0, 80, 80, false}, {1, 80, 80},
        {0, 240, 240}, {1, 120, 120}, {0, 160, 160, false}, {0, 200, 200, false}, {0, 360, 360}},
       0},
      // The step hides in the B-frames' unevenness: the sound shows it, the
      // next picture in order follows, as the one before it came early.
      {"B-frames and a step back of 80 ms",
       {{0, 0, 0}, {1, 0, 0}, {0, 120, 120}, {0, 40, 40, false}, {0, 80, 80, false}, {0, 160, 160}, {1, 40, 40},
        {1, 80, 80}, {1, 120, 120}, {1, 80, 160}, {0, 80, 80, false}, {0, 120, 120, false}, {0, 280, 360},
        {1, 120, 200}},
       1},
      {"gaps of more than an hour in all are not kept",
       {{0, 0, 0}, {0, 9 * 60000, 9 * 60000}, {0, 18 * 60000, 18 * 60000}, {0, 27 * 60000, 27 * 60000},
        {0, 36 * 60000, 36 * 60000}, {0, 45 * 60000, 45 * 60000}, {0, 54 * 60000, 54 * 60000},
        {0, 63 * 60000, 54 * 60000 + 40}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraTimeLine line;
    const uint64_t base = 1700000000000000ull;
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      const Stamp& st = c.stamps[i];
      const int64_t t = line.Map(st.track, base + static_cast<uint64_t>(st.ms * 1000), 40000, st.inOrder);
      EXPECT_EQ(t / 1000, st.at) << "stamp " << i;
    }
    EXPECT_EQ(line.Jumps(), c.jumps);
  }
}

// Stamps anywhere in 64 bits (a stamp near 2^63, the largest, zero, the
// first stamp itself near 2^64): every unit keeps its place in the
// sequence and no sum overflows (the sanitizers' build checks the last).
TEST(Mp4TimeLine, StampsOfAnySizeKeepTheSequence) {
  const uint64_t base = 1700000000000000ull;
  const struct {
    const char* what;
    std::vector<uint64_t> stamps;  // pictures, 40 ms each
  } cases[] = {
      {"one stamp near 2^63", {base, base + 40000, (1ull << 63) - 1, base + 120000, base + 160000}},
      {"stamps at 2^63, 2^64 - 1 and 0", {base, base + 40000, 1ull << 63, ~0ull, 0, base + 200000}},
      {"a camera whose clock runs near 2^64", {~0ull - 200000, ~0ull - 160000, ~0ull - 120000, 5, ~0ull - 40000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CameraTimeLine line;
    int64_t expected = 0;
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      EXPECT_EQ(line.Map(0, c.stamps[i], 40000) / 1000, expected / 1000) << "stamp " << i;
      expected += 40000;
    }
  }
}

// Picture order counts from hand-made parameter sets and slice headers of
// all three kinds, in decode order.
class Bits {
 public:
  Bits& U(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  Bits& Ue(uint32_t v) {
    const uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    U(0, n);
    return U(x, n + 1);
  }
  Bits& Se(int32_t v) { return Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // The unit: header byte, then the bits with a stop bit, emulation prevention added.
  std::vector<uint8_t> Nal(uint8_t header) const {
    std::vector<int> b = bits_;
    b.push_back(1);
    while (b.size() % 8) b.push_back(0);
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < b.size(); i += 8) {
      uint8_t v = 0;
      for (int k = 0; k < 8; ++k) v = static_cast<uint8_t>(v << 1 | b[i + k]);
      raw.push_back(v);
    }
    std::vector<uint8_t> out = {header};
    int zeros = 0;
    for (uint8_t v : raw) {
      if (zeros >= 2 && v <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(v);
      zeros = v == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

TEST(Mp4Helpers, PictureOrderCountsOfAllThreeKinds) {
  struct Slice {
    int nalType;  // 5 IDR, 1 other
    int refIdc;
    int frameNum;
    int pocLsb;    // kind 0
    int deltaPoc;  // kind 1
    int64_t poc;   // expected
  };
  struct Case {
    const char* what;
    int pocType;
    std::vector<Slice> slices;
  };
  // I0 P2 B1 (kind 0: order counts 0, 4, 2 in steps of two), the lsb
  // wrapping at 16; kind 1 with a cycle of one reference frame of +4 and
  // non-reference pictures at -2; kind 2 follows decode order.
  const Case cases[] = {
      {"kind 0, B-frames, lsb wraps", 0,
       {{5, 3, 0, 0, 0, 0}, {1, 2, 1, 8, 0, 8}, {1, 0, 2, 4, 0, 4}, {1, 2, 2, 0, 0, 16}, {1, 0, 3, 12, 0, 12},
        {1, 2, 3, 8, 0, 24}}},
      {"kind 1, B-frames by offsets", 1,
       {{5, 3, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 4}, {1, 0, 2, 0, 0, 2}, {1, 2, 2, 0, 0, 8}, {1, 0, 3, 0, 0, 6}}},
      {"kind 2, decode order", 2, {{5, 3, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 2}, {1, 0, 2, 0, 0, 3}, {1, 2, 2, 0, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bits sps;
    sps.U(77, 8).U(0, 8).U(30, 8).Ue(0).Ue(0).Ue(c.pocType);  // Main, id 0, 16 frame numbers
    if (c.pocType == 0) sps.Ue(0);                               // 16 order count lsb values
    if (c.pocType == 1) sps.U(0, 1).Se(-2).Se(0).Ue(1).Se(4);
    sps.Ue(2).U(0, 1).Ue(19).Ue(14).U(1, 1);  // refs, gaps, 320x240, frames only
    const std::vector<uint8_t> spsNal = sps.Nal(0x67);
    H264Sps parsedSps;
    ASSERT_TRUE(ParseH264Sps(spsNal.data(), static_cast<uint32_t>(spsNal.size()), &parsedSps));
    EXPECT_EQ(parsedSps.pocType, c.pocType);
    const std::vector<uint8_t> ppsNal = Bits().Ue(0).Ue(0).U(1, 1).U(0, 1).Nal(0x68);
    H264Pps parsedPps;
    ASSERT_TRUE(ParseH264Pps(ppsNal.data(), static_cast<uint32_t>(ppsNal.size()), &parsedPps));
    std::vector<H264Sps> spsById(32);
    std::vector<bool> haveSps(32, false);
    std::vector<H264Pps> ppsById(256);
    std::vector<bool> havePps(256, false);
    spsById[0] = parsedSps;
    haveSps[0] = true;
    ppsById[0] = parsedPps;
    havePps[0] = true;
    H264PocCounter counter;
    for (size_t i = 0; i < c.slices.size(); ++i) {
      const Slice& sl = c.slices[i];
      Bits b;
      b.Ue(0).Ue(sl.nalType == 5 ? 7 : 5).Ue(0).U(sl.frameNum, 4);
      if (sl.nalType == 5) b.Ue(0);
      if (c.pocType == 0) b.U(sl.pocLsb, 4);
      if (c.pocType == 1) b.Se(sl.deltaPoc);
      const std::vector<uint8_t> nal = b.Nal(static_cast<uint8_t>(sl.refIdc << 5 | sl.nalType));
      H264SliceHeader h;
      ASSERT_TRUE(ParseH264SliceHeader(nal.data(), static_cast<uint32_t>(nal.size()), ppsById, havePps, spsById,
                                       haveSps, &h))
          << i;
      EXPECT_EQ(h.frameNum, sl.frameNum) << i;
      EXPECT_EQ(counter.Next(parsedSps, h), sl.poc) << "slice " << i;
    }
    // Cut short or of an unknown PPS: not read.
    H264SliceHeader h;
    const uint8_t cut[] = {0x65, 0x88};
    EXPECT_FALSE(ParseH264SliceHeader(cut, 1, ppsById, havePps, spsById, haveSps, &h));
    const std::vector<uint8_t> otherPps = Bits().Ue(0).Ue(5).Ue(5).U(0, 4).Nal(0x41);
    EXPECT_FALSE(ParseH264SliceHeader(otherPps.data(), static_cast<uint32_t>(otherPps.size()), ppsById, havePps,
                                      spsById, haveSps, &h));
  }
}

// --- whole files ---------------------------------------------------------------

struct FileCase {
  const char* name;
  int slices = 1;
  uint32_t createFps = 25;
  uint32_t createWidth = 320, createHeight = 240;
  bool video = true;
  bool audio = true;
  int firstFrame = 0;       // the feed starts at this picture (slices before an SPS)
  bool padChunks = false;   // chunks padded with zeros to a multiple of 8
  int samples = 50;         // video samples expected
  std::vector<int> keys = {0, 25};
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class Mp4WriterFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(Mp4WriterFiles, FileReadsBackAndDecodesCleanly) {
  const FileCase& c = GetParam();
  ClipOptions o;
  o.width = 320;
  o.height = 240;
  o.frames = 50;
  o.gop = 25;
  o.slices = c.slices;
  const Clip clip = MakeClip(o);
  const std::vector<uint8_t> alaw = AlawTone(2.0, 8000);

  std::vector<Chunk> chunks;
  if (c.video) chunks = VideoChunks(clip, 25, c.firstFrame);
  if (c.audio) chunks = Interleave(chunks, AudioChunks(alaw, 320, 8000));
  if (c.padChunks) {
    for (Chunk& ch : chunks) {
      if (ch.type == 1) ch.bytes.resize((ch.bytes.size() + 7) & ~size_t{7}, 0);
    }
  }

  TempDir dir;
  const std::string path = dir.File("out.mp4");
  Mp4Writer w;
  ASSERT_EQ(w.Create(path.c_str(), c.createWidth, c.createHeight, c.createFps, 8000), 0);
  ASSERT_EQ(Feed(&w, chunks), 0);
  ASSERT_EQ(w.Close(), 0);
  w.Release();

  const ProbedFile f = ProbeMp4(path);
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.video.present, c.video);
  EXPECT_EQ(f.audio.present, c.audio);
  if (c.video) {
    EXPECT_EQ(f.video.codec, "h264");
    EXPECT_EQ(f.video.width, 320);
    EXPECT_EQ(f.video.height, 240);
    EXPECT_EQ(static_cast<int>(f.video.packets.size()), c.samples);  // one sample per picture
    EXPECT_EQ(SampleSizes(f.video), SliceBytesPerPicture(clip, c.firstFrame));
    EXPECT_EQ(f.video.decodedFrames, c.samples);
    EXPECT_EQ(f.video.decodeErrors, 0);
    EXPECT_EQ(KeyIndices(f.video), c.keys);
    // avcC from the stream's first SPS: version 1, profile, compatibility, level.
    const auto sps = std::find_if(clip.nals.begin(), clip.nals.end(), [](const auto& n) { return n.type() == 7; });
    ASSERT_GE(f.video.extradata.size(), 7u);
    EXPECT_EQ(f.video.extradata[0], 1);
    EXPECT_EQ(f.video.extradata[1], sps->bytes[5]);
    EXPECT_EQ(f.video.extradata[2], sps->bytes[6]);
    EXPECT_EQ(f.video.extradata[3], sps->bytes[7]);
    EXPECT_NEAR(f.video.durationSeconds, c.samples / 25.0, 0.001);
  }
  if (c.audio) {
    EXPECT_EQ(f.audio.codec, "aac");
    EXPECT_EQ(f.audio.sampleRate, 8000);
    EXPECT_EQ(f.audio.channels, 1);
    EXPECT_EQ(f.audio.profile, FF_PROFILE_AAC_LOW);
    ASSERT_GE(f.audio.extradata.size(), 2u);
    EXPECT_EQ(f.audio.extradata[0], 0x15);
    EXPECT_EQ(f.audio.extradata[1], 0x88);
    EXPECT_EQ(f.audio.decodeErrors, 0);
    // The whole A-law input, to within one AAC frame.
    EXPECT_NEAR(f.audio.durationSeconds, alaw.size() / 8000.0, 1024 / 8000.0);
    EXPECT_NEAR(static_cast<double>(f.audio.decodedSamples), static_cast<double>(alaw.size()), 2048);
  }
  EXPECT_FALSE(Exists(path + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Mp4WriterFiles,
    ::testing::Values(
        FileCase{"VideoAndAudio"},
        FileCase{"VideoOnly", 1, 25, 320, 240, true, false},
        FileCase{"AudioOnly", 1, 25, 320, 240, false, true, 0, false, 0, {}},
        FileCase{"TwoSlicesPerPicture", 2},
        FileCase{"FrameRateZero", 1, 0},
        FileCase{"PaddedChunks", 1, 25, 320, 240, true, true, 0, true},
        // The feed starts mid-GOP: slices before the SPS are dropped and the
        // first sample is the next IDR picture.
        FileCase{"SlicesBeforeSps", 1, 25, 320, 240, true, true, 10, false, 25, {0}},
        // The size given by the caller is wrong: the stream's SPS wins.
        FileCase{"SizeFromSps", 1, 25, 1280, 720}),
    [](const auto& info) { return std::string(info.param.name); });

// Sample times: each picture at its own time stamp in 90 kHz, strictly
// increasing, never two samples at 0.
TEST(Mp4WriterTiming, VideoTimesFollowTimeStampsAndAlwaysIncrease) {
  ClipOptions o;
  o.frames = 8;
  o.gop = 8;
  const Clip clip = MakeClip(o);
  std::vector<Chunk> chunks = VideoChunks(clip, 25);
  // Picture 5 repeats picture 4's time stamp; picture 6 goes back in time.
  chunks[5].pts = chunks[4].pts;
  chunks[6].pts = chunks[3].pts;

  TempDir dir;
  const std::string path = dir.File("t.mp4");
  Mp4Writer w;
  ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
  Feed(&w, chunks);
  ASSERT_EQ(w.Close(), 0);
  const ProbedFile f = ProbeMp4(path);
  ASSERT_EQ(f.video.packets.size(), 8u);
  ASSERT_EQ(f.video.timeBaseDen, 90000);
  // 5 and 6 are placed one frame time after their predecessor; 7 is at its own time again.
  const int64_t expected[8] = {0, 3600, 7200, 10800, 14400, 18000, 21600, 25200};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f.video.packets[i].dts, expected[i]) << i;
    EXPECT_EQ(f.video.packets[i].pts, f.video.packets[i].dts) << i;
  }
  EXPECT_EQ(f.video.decodeErrors, 0);
  // Told in the log: the two stamps out of line.
  EXPECT_TRUE(testlog::Contains("stamp out of line"));
}

// Audio in frames larger than the FIFO and with a hole in its time stamps:
// nothing is dropped and the hole is kept as silence.
TEST(Mp4WriterAudio, LargeFramesAndHolesKeepEverySample) {
  struct Case {
    const char* what;
    size_t chunk;
    uint64_t holeAfterUs;  // 0: no hole
    uint64_t holeUs;
    double expectSeconds;
  };
  const Case cases[] = {
      {"frames of 20000 bytes", 20000, 0, 0, 6.0},
      {"frames of 1500 bytes", 1500, 0, 0, 6.0},
      {"1 s hole after 2 s", 320, 2000000, 1000000, 7.0},
  };
  const std::vector<uint8_t> alaw = AlawTone(6.0, 8000);
  for (const Case& c : cases) {
    std::vector<Chunk> chunks = AudioChunks(alaw, c.chunk, 8000);
    for (Chunk& ch : chunks) {
      if (c.holeAfterUs && ch.pts >= kStartUs + c.holeAfterUs) ch.pts += c.holeUs;
    }
    TempDir dir;
    const std::string path = dir.File("a.mp4");
    Mp4Writer w;
    ASSERT_EQ(w.Create(path.c_str(), 0, 0, 25, 8000), 0);
    Feed(&w, chunks);
    ASSERT_EQ(w.Close(), 0) << c.what;
    const ProbedFile f = ProbeMp4(path);
    ASSERT_TRUE(f.audio.present) << c.what;
    EXPECT_NEAR(f.audio.durationSeconds, c.expectSeconds, 1024 / 8000.0) << c.what;
    EXPECT_NEAR(static_cast<double>(f.audio.decodedSamples), c.expectSeconds * 8000, 2048) << c.what;
    EXPECT_EQ(f.audio.decodeErrors, 0) << c.what;
    for (size_t i = 1; i < f.audio.packets.size(); ++i) {
      ASSERT_EQ(f.audio.packets[i].dts - f.audio.packets[i - 1].dts, 1024) << c.what << " packet " << i;
    }
  }
}

// Audio that starts later than the video keeps its place on the time line.
TEST(Mp4WriterAudio, LateAudioStartsAtItsTime) {
  ClipOptions o;
  o.frames = 50;
  o.gop = 25;
  const Clip clip = MakeClip(o);
  const std::vector<uint8_t> alaw = AlawTone(1.0, 8000);
  const auto chunks = Interleave(VideoChunks(clip, 25), AudioChunks(alaw, 320, 8000, kStartUs + 1000000));
  TempDir dir;
  const std::string path = dir.File("late.mp4");
  Mp4Writer w;
  ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
  Feed(&w, chunks);
  ASSERT_EQ(w.Close(), 0);
  const ProbedFile f = ProbeMp4(path);
  ASSERT_TRUE(f.audio.present);
  ASSERT_FALSE(f.audio.packets.empty());
  // The sound track begins with the file: 1 s of silence, then the tone
  // (the encoder's priming frame before it all).
  EXPECT_EQ(w.stats.silenceSamples, 8000u);
  EXPECT_EQ(f.audio.packets.front().pts + 1024, 0);
  EXPECT_NEAR(f.audio.decodedSamples / 8000.0, 2.0 + 1024 / 8000.0, 0.2);
}

TEST(Mp4WriterLifecycle, TemporaryNameUntilComplete) {
  ClipOptions o;
  o.frames = 4;
  o.gop = 4;
  const Clip clip = MakeClip(o);
  TempDir dir;
  const std::string path = dir.File("rec.mp4");
  Mp4Writer w;
  ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
  Feed(&w, VideoChunks(clip, 25));
  EXPECT_TRUE(Exists(path + ".part"));
  EXPECT_FALSE(Exists(path));
  ASSERT_EQ(w.Close(), 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_TRUE(testlog::Contains("[level:0][MP4]Writed mp4 file finished!!!"));
}

// Release without Close finishes the file with what it holds, as closing
// the file handle did.
TEST(Mp4WriterLifecycle, ReleaseFinishesAnOpenFile) {
  ClipOptions o;
  o.frames = 4;
  o.gop = 4;
  const Clip clip = MakeClip(o);
  TempDir dir;
  const std::string path = dir.File("rel.mp4");
  {
    Mp4Writer w;
    ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
    Feed(&w, VideoChunks(clip, 25));
  }  // destroyed without Close
  const ProbedFile f = ProbeMp4(path);
  EXPECT_EQ(f.video.packets.size(), 4u);
  EXPECT_FALSE(Exists(path + ".part"));
}

TEST(Mp4WriterLifecycle, RefusalsAndFailures) {
  TempDir dir;
  const uint8_t byte = 0;
  {
    Mp4Writer w;
    testlog::Clear();
    EXPECT_EQ(w.Create(nullptr, 320, 240, 25, 8000), -1);
    EXPECT_TRUE(testlog::Contains("[level:2][MP4]File name is NULL!!!"));
    EXPECT_EQ(w.WriteFrame(1, &byte, 1, 1), -1);  // no file
    EXPECT_TRUE(testlog::Contains("[level:2][MP4]Param is error!!!"));
    w.Release();
  }
  {
    Mp4Writer w;
    testlog::Clear();
    EXPECT_EQ(w.Create((dir.path() + "/no/such/folder/x.mp4").c_str(), 320, 240, 25, 8000), -1);
    EXPECT_TRUE(testlog::Contains("[level:2][MP4]Open file fialed!!!"));
    w.Release();
  }
  {
    Mp4Writer w;
    const std::string path = dir.File("empty.mp4");
    ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
    EXPECT_EQ(w.WriteFrame(1, nullptr, 10, 1), -1);
    EXPECT_EQ(w.WriteFrame(7, &byte, 1, 1), 0);  // unknown type: logged, ignored
    EXPECT_TRUE(testlog::Contains("[level:3][MP4]Unknow frame type(7), size(1)!!!"));
    // Nothing to write: no file is made, and Close says so.
    EXPECT_EQ(w.Close(), -1);
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".part"));
  }
}

// An audio encoder that cannot be opened (sample rate 0) leaves a file with
// its video.
TEST(Mp4WriterLifecycle, NoAudioEncoderKeepsTheVideo) {
  ClipOptions o;
  o.frames = 10;
  o.gop = 10;
  const Clip clip = MakeClip(o);
  const auto chunks = Interleave(VideoChunks(clip, 25), AudioChunks(AlawTone(0.4, 8000), 320, 8000));
  TempDir dir;
  const std::string path = dir.File("noaudio.mp4");
  Mp4Writer w;
  testlog::Clear();
  ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 0), 0);
  Feed(&w, chunks);
  ASSERT_EQ(w.Close(), 0);
  const ProbedFile f = ProbeMp4(path);
  EXPECT_EQ(f.video.packets.size(), 10u);
  EXPECT_FALSE(f.audio.present);
  EXPECT_TRUE(testlog::Contains("[level:2][MP4]Add audio track error!!!"));
}

// ffprobe itself, as a person would check a downloaded file.
TEST(Mp4WriterLifecycle, FfprobeCountsEveryFrame) {
  ClipOptions o;
  o.frames = 30;
  o.gop = 15;
  const Clip clip = MakeClip(o);
  const auto chunks = Interleave(VideoChunks(clip, 25), AudioChunks(AlawTone(1.2, 8000), 320, 8000));
  TempDir dir;
  const std::string path = dir.File("probe.mp4");
  Mp4Writer w;
  ASSERT_EQ(w.Create(path.c_str(), 320, 240, 25, 8000), 0);
  Feed(&w, chunks);
  ASSERT_EQ(w.Close(), 0);
  const std::string cmd = "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                          "-of csv=p=0 '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  EXPECT_EQ(pclose(p), 0) << text;
  EXPECT_NE(text.find("h264,320,240,30"), std::string::npos) << text;
  EXPECT_NE(text.find("aac,"), std::string::npos) << text;
}

}  // namespace
