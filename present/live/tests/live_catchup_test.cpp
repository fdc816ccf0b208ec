// How a live cell catches up with its stream: every picture drawn has its
// whole reference chain decoded, whatever the queue held when the cell fell
// behind, and a cell whose decoder keeps up freezes no longer than its
// stalls and its bound. Checked over streams shaped like a P2P camera's (an
// I-frame, then key P-frames every 5th frame that refer to the I-frame alone,
// the frame before each referred to by nothing) and like an ordinary
// encoder's (each P-frame refers to the frames before it), GOPs of 1 to 4 s,
// played against a decode thread with stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CLiveStream.h"

namespace {

using Clock = LiveFrameQueue::Clock;
using std::chrono::milliseconds;

// H.264 bits as an encoder writes them (Exp-Golomb codes, then the RBSP
// stop bit).
class BitWriter {
 public:
  void Bit(uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Ue(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
  }
  // A unit: start code, header byte, the bits with the stop bit, emulation
  // prevention, and payload bytes that cannot form a start code.
  std::vector<uint8_t> Unit(uint8_t header, size_t payload) {
    Bit(1);
    for (size_t i = 0; i < payload; ++i) Bits(0xA5, 8);
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

enum class Shape { kCamera, kEncoder };

struct Frame {
  std::vector<uint8_t> bytes;
  std::vector<int> refs;  // the frames it refers to directly
};

// A stream of frames (each one whole picture, as the P2P library hands
// them): the parameter sets with every I-frame; picture order counts of
// type 0 (camera) or 2 (encoder, 3 references).
std::vector<Frame> MakeStream(Shape shape, int frames, int gop) {
  const bool camera = shape == Shape::kCamera;
  BitWriter sps;
  sps.Bits(camera ? 77 : 100, 8);  // main, high (with its chroma fields)
  sps.Bits(0, 8);
  sps.Bits(40, 8);
  sps.Ue(0);
  if (!camera) {
    sps.Ue(1);   // 4:2:0
    sps.Ue(0);   // 8 bits
    sps.Ue(0);
    sps.Bit(0);
    sps.Bit(1);  // scaling matrices
    for (int i = 0; i < 8; ++i) {
      sps.Bit(i == 1);
      if (i == 1)
        for (int j = 0; j < 16; ++j) sps.Ue(j == 0 ? 4 : 0);  // delta 2, then 0s
    }
  }
  sps.Ue(4);  // frame_num: 8 bits
  sps.Ue(camera ? 0 : 2);
  if (camera) sps.Ue(2);  // POC lsb: 6 bits
  sps.Ue(camera ? 2 : 3);
  sps.Bit(0);
  sps.Ue(79);
  sps.Ue(44);
  sps.Bit(1);  // frames only
  sps.Bit(1);  // direct 8x8
  sps.Bit(0);
  sps.Bit(0);
  BitWriter pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.Bit(0);
  pps.Bit(0);
  pps.Ue(0);
  pps.Ue(camera ? 0 : 2);  // default references
  pps.Ue(0);
  pps.Bit(0);
  pps.Bits(0, 2);
  pps.Ue(0);  // qp: se(0)
  pps.Ue(0);
  pps.Ue(0);
  pps.Bit(1);
  pps.Bit(0);
  pps.Bit(0);
  const std::vector<uint8_t> sets = [&] {
    std::vector<uint8_t> v = sps.Unit(0x67, 0);
    const std::vector<uint8_t> p = pps.Unit(0x68, 0);
    v.insert(v.end(), p.begin(), p.end());
    return v;
  }();

  std::vector<Frame> out;
  uint32_t frameNum = 0;
  int lastI = 0;
  for (int n = 0; n < frames; ++n) {
    const int k = n % gop;
    Frame f;
    BitWriter w;
    w.Ue(0);  // first macroblock
    uint8_t header;
    if (k == 0) {
      lastI = n;
      frameNum = 0;
      w.Ue(7);  // I
      w.Ue(0);
      w.Bits(0, 8);
      w.Ue(uint32_t(n / gop) & 0xFFFF);
      if (camera) w.Bits(0, 6);
      w.Bit(0);
      w.Bit(camera ? 1 : 0);  // the camera keeps its I-frame as long-term reference
      header = 0x65;
    } else {
      const bool keyP = camera && k % 5 == 0;
      const bool unreferenced = camera && k % 5 == 4;
      w.Ue(5);  // P
      w.Ue(0);
      w.Bits(frameNum & 0xFF, 8);
      if (camera) w.Bits(uint32_t(2 * k) & 0x3F, 6);
      if (keyP) {
        w.Bit(1);  // one reference ...
        w.Ue(0);
        w.Bit(1);  // ... the long-term I-frame
        w.Ue(2);
        w.Ue(0);
        w.Ue(3);
        f.refs = {lastI};
      } else {
        w.Bit(0);
        w.Bit(0);
        // The frame before, and for an encoder the two before that in its GOP.
        for (int r = n - 1; r >= lastI && r >= n - (camera ? 1 : 3); --r) f.refs.push_back(r);
      }
      if (!unreferenced) w.Bit(0);  // sliding window
      header = unreferenced ? 0x01 : 0x61;
    }
    w.Ue(0);  // qp delta
    f.bytes = k == 0 ? sets : std::vector<uint8_t>();
    const std::vector<uint8_t> slice = w.Unit(header, 40);
    f.bytes.insert(f.bytes.end(), slice.begin(), slice.end());
    out.push_back(std::move(f));
    if (header != 0x01) ++frameNum;
  }
  return out;
}

TEST(LiveCatchUp, KeyPSlicesAreToldFromTheirHeaders) {
  for (Shape shape : {Shape::kCamera, Shape::kEncoder}) {
    const std::vector<Frame> stream = MakeStream(shape, 60, 50);
    std::vector<LiveFrameQueue::Sps> sps(32);
    std::vector<LiveFrameQueue::Pps> pps(256);
    int keys = 0;
    for (size_t n = 0; n < stream.size(); ++n) {
      const std::vector<uint8_t>& b = stream[n].bytes;
      for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) continue;
        const uint8_t* nal = b.data() + i + 3;
        const uint32_t left = uint32_t(b.size() - i - 3);
        int id = -1;
        if ((nal[0] & 0x1F) == 7) {
          ASSERT_TRUE(LiveFrameQueue::ParseSps(nal, left, &id, &sps[0]));
        } else if ((nal[0] & 0x1F) == 8) {
          ASSERT_TRUE(LiveFrameQueue::ParsePps(nal, left, &id, &pps[0]));
        } else {
          const bool key = LiveFrameQueue::IsKeyPSlice(nal, left, sps, pps);
          EXPECT_EQ(key, shape == Shape::kCamera && n % 50 != 0 && n % 5 == 0) << n;
          keys += key;
        }
        i += 2;
      }
    }
    EXPECT_EQ(keys, shape == Shape::kCamera ? 10 : 0);
  }
  // Cut short or made up: never a key P-slice, never a read past the end.
  std::mt19937 rng(3);
  std::vector<LiveFrameQueue::Sps> sps(32);
  std::vector<LiveFrameQueue::Pps> pps(256);
  sps[0].valid = pps[0].valid = true;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> nal(1 + rng() % 12);
    for (auto& b : nal) b = uint8_t(rng());
    nal[0] = 0x61;
    int id;
    LiveFrameQueue::Sps s;
    LiveFrameQueue::Pps p;
    LiveFrameQueue::ParseSps(nal.data(), uint32_t(nal.size()), &id, &s);
    LiveFrameQueue::ParsePps(nal.data(), uint32_t(nal.size()), &id, &p);
    LiveFrameQueue::IsKeyPSlice(nal.data(), uint32_t(nal.size()), sps, pps);
  }
}

// The decode thread played in simulated time: it takes a frame when it is
// free, spends decodeMs on each (drawMs more on one it draws), and now and
// then gets no time at all for a stall. Frames arrive every 40 ms, audio
// every 20 ms.
struct PlayResult {
  uint64_t drawn = 0, undrawn = 0, dropped = 0, audioIn = 0, audioOut = 0, audioSkipped = 0;
  int64_t longestFreezeMs = 0;   // between two pictures drawn, without the stalls in it
  std::vector<std::string> faults;
};

PlayResult Play(const std::vector<Frame>& stream, uint32_t seed, int decodeMs, int drawMs) {
  LiveFrameQueue q(500, 64u << 20, milliseconds(400));
  std::mt19937 rng(seed);
  PlayResult run;
  const Clock::time_point t0{};
  std::set<int> decoded;       // frames decoded since the last I-frame decoded
  std::vector<bool> everDecoded(stream.size());
  int64_t busyUntil = 0;       // the decode thread is busy (or stalled) until then
  int64_t lastDrawn = -1, stalledSinceDraw = 0;
  int64_t lastDrawnArrival = -1;  // the stream time of the picture on the cell
  int64_t nextStall = 1000 + rng() % 3000;
  const int64_t endMs = int64_t(stream.size()) * 40 + 4000;
  size_t nextFrame = 0;
  for (int64_t now = 0; now < endMs; ++now) {
    if (now % 20 == 0 && now < int64_t(stream.size()) * 40) {
      const uint8_t pcm[160] = {0xd5};
      q.Push(NewLiveFrame(pcm, sizeof pcm, 1, 0, 0), t0 + milliseconds(now));
      ++run.audioIn;
    }
    if (now % 40 == 0 && nextFrame < stream.size()) {
      const Frame& f = stream[nextFrame];
      q.Push(NewLiveFrame(f.bytes.data(), uint32_t(f.bytes.size()), 0, 0, uint32_t(nextFrame)),
             t0 + milliseconds(now));
      ++nextFrame;
    }
    if (now == nextStall) {
      const int64_t stall = 100 + rng() % 1100;
      busyUntil = std::max(busyUntil, now) + stall;
      stalledSinceDraw += stall;
      nextStall = now + stall + 1000 + rng() % 4000;
    }
    if (now < busyUntil) continue;
    bool draw = true;
    Clock::time_point arrived;
    LiveFrame_S* f = q.Pop(&arrived, &draw);
    if (f == nullptr) continue;
    if (f->media == 1) {
      // The sound handed out to be played goes with the picture on the
      // cell: it arrived after that picture, and not a picture time later;
      // the sound of pictures skipped is skipped with them.
      const int64_t at = std::chrono::duration_cast<milliseconds>(arrived - t0).count();
      if (draw) {
        ++run.audioOut;
        if (lastDrawnArrival >= 0 && (at < lastDrawnArrival || at > lastDrawnArrival + 40)) {
          run.faults.push_back("sound of " + std::to_string(at) + " ms played with the picture of " +
                               std::to_string(lastDrawnArrival) + " ms");
        }
      } else {
        ++run.audioSkipped;
      }
      busyUntil = now + 1;
      std::free(f);
      continue;
    }
    const int n = int(f->timeStamp);
    std::free(f);
    if (draw) lastDrawnArrival = std::chrono::duration_cast<milliseconds>(arrived - t0).count();
    if (stream[n].refs.empty()) decoded.clear();
    // Every picture drawn has its whole chain decoded: its references, and
    // theirs, back to its I-frame.
    if (draw) {
      std::vector<int> todo = stream[n].refs;
      std::set<int> seen;
      while (!todo.empty()) {
        const int r = todo.back();
        todo.pop_back();
        if (!seen.insert(r).second) continue;
        if (decoded.count(r) == 0) {
          run.faults.push_back("frame " + std::to_string(n) + " drawn without frame " + std::to_string(r));
          break;
        }
        todo.insert(todo.end(), stream[r].refs.begin(), stream[r].refs.end());
      }
    }
    decoded.insert(n);
    everDecoded[n] = true;
    busyUntil = now + decodeMs + (draw ? drawMs : 0);
    if (draw) {
      ++run.drawn;
      if (lastDrawn >= 0) run.longestFreezeMs = std::max(run.longestFreezeMs, busyUntil - lastDrawn - stalledSinceDraw);
      lastDrawn = busyUntil;
      stalledSinceDraw = 0;
    } else {
      ++run.undrawn;
    }
  }
  run.dropped = q.droppedPictures();
  if (run.drawn + run.undrawn + run.dropped + q.queuedPictures() != stream.size())
    run.faults.push_back("pictures unaccounted for");
  return run;
}

TEST(LiveCatchUp, EveryPictureDrawnIsWholeAndNoCellFreezesBeyondItsStallsAndBound) {
  struct Case {
    const char* what;
    Shape shape;
    int gopS;
    int decodeMs, drawMs;
    int64_t freezeMs;  // the longest freeze allowed besides the stalls
  };
  // A decoder that keeps up: a camera's stream catches up at its next key
  // P-frame, an encoder's by decoding the frames queued during a stall
  // (up to 1.2 s of them, 30 frames at decodeMs each) without drawing them.
  const Case cases[] = {
      {"camera, 1-s GOP", Shape::kCamera, 1, 15, 10, 400},
      {"camera, 4-s GOP", Shape::kCamera, 4, 15, 10, 400},
      {"camera, 4-s GOP, slow decoder", Shape::kCamera, 4, 30, 8, 400},
      {"encoder, 1-s GOP", Shape::kEncoder, 1, 15, 10, 400 + 30 * 15},
      {"encoder, 2-s GOP", Shape::kEncoder, 2, 15, 10, 400 + 30 * 15},
      {"encoder, 4-s GOP", Shape::kEncoder, 4, 15, 10, 400 + 30 * 15},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      const std::vector<Frame> stream = MakeStream(c.shape, 25 * 40, 25 * c.gopS);
      const PlayResult run = Play(stream, seed, c.decodeMs, c.drawMs);
      EXPECT_TRUE(run.faults.empty()) << run.faults.front();
      EXPECT_LE(run.longestFreezeMs, c.freezeMs);
      EXPECT_EQ(run.audioOut + run.audioSkipped, run.audioIn) << "every audio frame is handed out";
      EXPECT_GT(run.audioOut, run.audioIn / 2) << "the sound plays on";
      EXPECT_GT(run.drawn, stream.size() / 2);
    }
  }
}

// A queue that held frames which cannot be decoded (the bounds broke the
// stream off) waits for an I-frame: a key P-frame after the break does not
// end the wait, as its I-frame is gone.
TEST(LiveCatchUp, AfterABreakOnlyAnIFrameStartsAgain) {
  const std::vector<Frame> stream = MakeStream(Shape::kCamera, 60, 50);
  LiveFrameQueue q(8, 64u << 20, milliseconds(400));
  const Clock::time_point t0{};
  for (int n = 0; n < 13; ++n)  // 9 frames break the bound of 8
    q.Push(NewLiveFrame(stream[n].bytes.data(), uint32_t(stream[n].bytes.size()), 0, 0, uint32_t(n)),
           t0 + milliseconds(40 * n));
  EXPECT_TRUE(q.waitingForKey());
  for (int n = 13; n < 50; ++n)  // key P-frames at 15, 20 ...
    q.Push(NewLiveFrame(stream[n].bytes.data(), uint32_t(stream[n].bytes.size()), 0, 0, uint32_t(n)),
           t0 + milliseconds(40 * n));
  EXPECT_TRUE(q.empty());
  q.Push(NewLiveFrame(stream[50].bytes.data(), uint32_t(stream[50].bytes.size()), 0, 0, 50), t0 + milliseconds(2000));
  EXPECT_FALSE(q.waitingForKey());
  LiveFrame_S* f = q.Pop();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->timeStamp, 50u);
  std::free(f);
}

}  // namespace
