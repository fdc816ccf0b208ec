// The live window pipeline: frame counting, the bounded queue, voice
// framing, decoding and drawing into memory surfaces, snapshots, failures and
// teardown while frames arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CDDrawDisplay.h"
#include "CLiveStream.h"
#include "h264_testclip.h"
#include "tipwidget.h"
#include "test_log.h"
#include "velko_display.h"

namespace {

using velko::display::FindMemorySurface;
using velko::display::MemorySurface;
using velko::display::RegisterMemorySurface;
using velko::display::UnregisterMemorySurface;
using velko::testclip::Clip;
using velko::testclip::ClipOptions;
using velko::testclip::MakeClip;

// Polls cond every few milliseconds; the limit only guards against a hang.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

AudioParam G711Audio() {
  AudioParam a{};
  a.codec = AUDIO_TYPE_G711A;
  a.channels = 1;
  a.bitsPerSample = 16;
  a.samplesPerSec = 8000;
  return a;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// The clip's pictures as whole frames (SPS, PPS and slices together).
std::vector<std::vector<uint8_t>> WholeFrames(const Clip& clip) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& nal : clip.nals) {
    if (frames.size() <= static_cast<size_t>(nal.frame)) frames.resize(nal.frame + 1);
    frames[nal.frame].insert(frames[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  return frames;
}

// A memory surface under a handle of its own for one test.
class Cell {
 public:
  explicit Cell(std::uintptr_t handle, int w = 320, int h = 240)
      : handle_(handle), surface_(RegisterMemorySurface(handle, w, h)) {}
  ~Cell() { UnregisterMemorySurface(handle_); }
  std::uintptr_t handle() const { return handle_; }
  MemorySurface& surface() { return *surface_; }

 private:
  std::uintptr_t handle_;
  std::shared_ptr<MemorySurface> surface_;
};

// Status reports of a pipeline, as the live page's callback receives them.
struct StatusLog {
  std::mutex lock;
  std::vector<int32_t> statuses;
  static int32_t STDCALL Callback(int32_t status, CLiveStream*, void* user) {
    auto* self = static_cast<StatusLog*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->statuses.push_back(status);
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return statuses.size();
  }
};

// --- pure rules --------------------------------------------------------------

TEST(LiveFrameCount, StartsAtTheFirstIdrWhereverItSitsAndNeverReturnsToZero) {
  struct Case {
    const char* what;
    uint32_t before;
    std::vector<uint8_t> frame;
    uint32_t after;
  };
  const Case cases[] = {
      {"P slice before any IDR", 0, Bytes({0, 0, 0, 1, 0x41, 0x9a}), 0},
      {"SPS alone", 0, Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0x1e}), 0},
      {"IDR behind SPS and PPS in one frame", 0,
       Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}), 1},
      {"IDR alone", 0, Bytes({0, 0, 0, 1, 0x65, 0x88}), 1},
      {"IDR behind a 3-byte start code", 0, Bytes({0, 0, 1, 0x65, 0x88}), 1},
      {"frame shorter than a start code", 0, Bytes({0, 0, 1}), 0},
      {"one byte", 0, Bytes({0x65}), 0},
      {"start code with nothing behind it", 0, Bytes({0, 0, 0, 1}), 0},
      {"P slice after the key frame", 5, Bytes({0, 0, 0, 1, 0x41, 0x9a}), 6},
      {"any bytes after the key frame", 5, Bytes({7}), 6},
      {"wraps to 1, not 0", 0x7FFFFFFF, Bytes({0, 0, 0, 1, 0x41, 0x9a}), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLiveStream::NextVideoFrameCount(c.before, c.frame.data(), static_cast<uint32_t>(c.frame.size())),
              c.after)
        << c.what;
  }
}

TEST(LiveFrameQueue, OverflowDropsTheQueueAndWaitsForTheNextKeyFrame) {
  const auto p = Bytes({0, 0, 0, 1, 0x41, 1});
  const auto sps = Bytes({0, 0, 0, 1, 0x67, 0x42});
  const auto idr = Bytes({0, 0, 0, 1, 0x65, 0x88});
  const auto audio = Bytes({0xd5, 0xd5});
  auto frame = [](const std::vector<uint8_t>& b, uint32_t media) {
    return NewLiveFrame(b.data(), static_cast<uint32_t>(b.size()), media, 0, 0);
  };
  LiveFrameQueue q(4, 1000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.Push(frame(p, 0)), 0u);
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q.Push(frame(p, 0)), 5u);  // four queued and this one
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.waitingForKey());
  EXPECT_EQ(q.Push(frame(audio, 1)), 0u);  // the sound plays on while the video waits
  EXPECT_EQ(q.Push(frame(p, 0)), 1u);
  EXPECT_EQ(q.Push(frame(sps, 0)), 0u);    // an SPS starts again
  EXPECT_FALSE(q.waitingForKey());
  EXPECT_EQ(q.Push(frame(idr, 0)), 0u);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.bytes(), audio.size() + sps.size() + idr.size());
  for (int want : {0xd5, 0x67}) {
    LiveFrame_S* next = q.Pop();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->data[next->media == 1 ? 0 : 4], want);
    std::free(next);
  }

  // The byte bound works the same way, and an IDR itself is taken at once.
  LiveFrameQueue small(100, 10);
  EXPECT_EQ(small.Push(frame(p, 0)), 0u);
  EXPECT_EQ(small.Push(frame(idr, 0)), 1u);  // 12 bytes would pass 10: the queued P is dropped
  EXPECT_FALSE(small.waitingForKey());
  EXPECT_EQ(small.size(), 1u);

  // A camera that hands in each slice of a picture alone: a later slice of
  // an IDR (first_mb_in_slice not 0) ends no wait, the picture's first does.
  const auto idr_later_slice = Bytes({0, 0, 0, 1, 0x65, 0x40});
  LiveFrameQueue slices(2, 1000);
  slices.Push(frame(p, 0));
  slices.Push(frame(p, 0));
  slices.Push(frame(p, 0));
  EXPECT_TRUE(slices.waitingForKey());
  EXPECT_EQ(slices.Push(frame(idr_later_slice, 0)), 1u);
  EXPECT_TRUE(slices.waitingForKey());
  EXPECT_EQ(slices.Push(frame(idr, 0)), 0u);
  EXPECT_FALSE(slices.waitingForKey());
}

// A live queue whose video to draw spans more than its bound of the stream
// skips to its newest key frame; without one (or with too much behind that
// one too) it decodes without drawing up to its newest picture. The sound of
// the pictures skipped stays queued, marked not to be played. The stream's time is the frames' arrival, given here.
TEST(LiveFrameQueue, BehindItsBoundCatchesUp) {
  using Clock = LiveFrameQueue::Clock;
  using std::chrono::milliseconds;
  // Whole frames (P2P) and the units of one picture one by one (RTSP).
  const auto key = Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88});
  const auto p = Bytes({0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x41, 0x9a});
  const auto sps = Bytes({0, 0, 0, 1, 0x67, 0x42});
  const auto pps = Bytes({0, 0, 0, 1, 0x68, 0xce});
  const auto idr1 = Bytes({0, 0, 0, 1, 0x65, 0x88});  // first slice of its picture
  const auto idr2 = Bytes({0, 0, 0, 1, 0x65, 0x20});  // a later slice
  const auto audio = Bytes({0xd5, 0xd5});
  struct Item {
    const std::vector<uint8_t>* bytes;
    int atMs;
  };
  struct Case {
    const char* what;
    std::vector<Item> pushed;
    size_t left;                    // frames queued afterwards
    const std::vector<uint8_t>* first;  // the frame taken next (null: none)
    uint64_t droppedPictures;
    uint64_t undrawn;               // pictures to be decoded without being drawn
    bool waiting;
  };
  const std::vector<Case> cases = {
      {"within the bound nothing goes", {{&key, 0}, {&p, 40}, {&p, 600}}, 3, &key, 0, 0, false},
      {"skips to the newest key frame; the audio stays, marked not to be played",
       {{&key, 0}, {&p, 40}, {&audio, 50}, {&key, 560}, {&p, 600}, {&p, 640}}, 4, &audio, 2, 0, false},
      {"no newer key frame: decodes without drawing up to the newest picture, the oldest drawn",
       {{&key, 0}, {&p, 40}, {&p, 400}, {&p, 640}}, 4, &key, 0, 2, false},
      {"the newest key frame is too far back as well: from it on",
       {{&key, 0}, {&key, 40}, {&p, 80}, {&p, 700}}, 3, &key, 1, 1, false},
      {"a catch-up under way is not made longer",
       {{&key, 0}, {&p, 40}, {&p, 400}, {&p, 640}, {&audio, 700}, {&p, 1100}, {&p, 1300}}, 7, &key, 0, 2, false},
      {"units: a key picture begins at its SPS",
       {{&sps, 0}, {&pps, 0}, {&idr1, 0}, {&idr2, 0}, {&p, 40}, {&sps, 600}, {&pps, 600}, {&idr1, 600},
        {&idr2, 600}, {&p, 640}},
       5, &sps, 2, 0, false},
      {"units: a key picture without an SPS begins at its PPS",
       {{&sps, 0}, {&pps, 0}, {&idr1, 0}, {&p, 40}, {&pps, 600}, {&idr1, 600}, {&idr2, 600}, {&p, 640}}, 4, &pps, 2,
       0, false},
  };
  const Clock::time_point t0 = Clock::now();
  for (const Case& c : cases) {
    LiveFrameQueue q(500, 1u << 20, milliseconds(600));
    for (const Item& item : c.pushed) {
      const uint32_t media = item.bytes == &audio ? 1 : 0;
      q.Push(NewLiveFrame(item.bytes->data(), static_cast<uint32_t>(item.bytes->size()), media, 0, 0),
             t0 + milliseconds(item.atMs));
    }
    EXPECT_EQ(q.size(), c.left) << c.what;
    EXPECT_EQ(q.droppedPictures(), c.droppedPictures) << c.what;
    EXPECT_EQ(q.undrawnPictures(), c.undrawn) << c.what;
    EXPECT_EQ(q.droppedAudio(), 0u) << c.what;
    EXPECT_EQ(q.waitingForKey(), c.waiting) << c.what;
    Clock::time_point arrived;
    bool play = true;
    LiveFrame_S* f = q.Pop(&arrived, &play);
    if (c.first == &audio) {
      EXPECT_FALSE(play) << c.what << ": its pictures were skipped, and so is the sound";
    }
    if (c.first == nullptr) {
      EXPECT_EQ(f, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + f->size), *c.first) << c.what;
    std::free(f);
  }

  // A decode thread that takes nothing at all: a camera's 25 frames a
  // second, a key frame every second, never pile up beyond the bound and
  // the frames since the last key frame.
  LiveFrameQueue q(500, 64u << 20, milliseconds(600));
  size_t most = 0;
  for (int i = 0; i < 25 * 60; ++i) {
    const auto& f = i % 25 == 0 ? key : p;
    q.Push(NewLiveFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0), t0 + milliseconds(40 * i));
    most = std::max(most, q.size());
  }
  EXPECT_LE(most, 41u);  // a second and 600 ms of the stream
  EXPECT_EQ(q.droppedPictures() + q.queuedPictures(), 25u * 60);
}

// Pictures are counted by the slice that begins them, whichever way the
// frames are cut; parameter sets, delimiters and later slices count none.
TEST(LiveFrameQueue, PicturesAreCountedOncePerPicture) {
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t pictures;
  } cases[] = {
      {Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}), 1},
      {Bytes({0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x41, 0x9a}), 1},
      {Bytes({0, 0, 0, 1, 0x41, 0x9a, 0, 0, 0, 1, 0x41, 0x20}), 1},  // two slices of one picture
      {Bytes({0, 0, 0, 1, 0x65, 0x20}), 0},
      {Bytes({0, 0, 0, 1, 0x67, 0x42}), 0},
      {Bytes({0, 0, 0, 1, 0x41}), 0},  // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiveFrameQueue::PicturesIn(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.pictures);
  }
}

TEST(LiveVoiceFrames, HeaderAndSplitting) {
  std::vector<uint8_t> a320(320, 0x55), a1000(1000, 0xd5), a600(600, 0x11);
  struct Case {
    const char* what;
    int32_t codec;
    const std::vector<uint8_t>* data;
    std::vector<size_t> sizes;
    std::vector<uint8_t> head;  // of the first frame
  };
  const Case cases[] = {
      {"G.711 320 bytes", AUDIO_TYPE_G711A, &a320, {324}, Bytes({0x00, 0x01, 0xA0, 0x00})},
      {"G.711 1000 bytes in two", AUDIO_TYPE_G711A, &a1000, {512, 496}, Bytes({0x00, 0x01, 0xFE, 0x00})},
      {"ADPCM longer than a voice frame", AUDIO_TYPE_ADPCM, &a600, {}, {}},
      {"PCM without header", AUDIO_TYPE_PCM, &a320, {320}, Bytes({0x55, 0x55, 0x55, 0x55})},
  };
  for (const Case& c : cases) {
    const auto frames = CLiveStream::VoiceFrames(c.codec, c.data->data(), static_cast<uint32_t>(c.data->size()));
    std::vector<size_t> sizes;
    for (const auto& f : frames) sizes.push_back(f.size());
    EXPECT_EQ(sizes, c.sizes) << c.what;
    if (!frames.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(frames[0].begin(), frames[0].begin() + 4), c.head) << c.what;
    }
  }
}

// --- decoding and drawing ------------------------------------------------------

struct FeedCase {
  const char* name;
  bool wholeFrames;  // P2P frames; otherwise NAL units one by one (RTSP)
  int slices;
  int expectedDraws;  // of 12 pictures
  // P2P frames of one NAL unit each, with their picture's time stamp (the
  // P2P library hands a camera's pictures of several slices on so).
  bool unitFrames = false;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class LiveDecode : public ::testing::TestWithParam<FeedCase> {};

// Whole frames are shown as soon as they are taken; NAL units one by one
// show a picture once the next one begins, so the last stays in the decoder.
TEST_P(LiveDecode, EveryPictureReachesTheCellIntact) {
  const FeedCase& c = GetParam();
  ClipOptions o;
  o.frames = 12;
  o.gop = 6;
  o.slices = c.slices;
  const Clip clip = MakeClip(o);
  Cell cell(0x11ce0001);
  const AudioParam audio = G711Audio();
  std::atomic<int> shown{0};
  {
    CLiveStream stream(cell.handle(), AV_VIDEO_H264, &audio);
    stream.SetWholeFrames(c.wholeFrames);
    stream.SetShownObserver([&](uint32_t) { ++shown; });
    if (c.unitFrames) {
      for (const auto& nal : clip.nals) {
        stream.SetCurrentFrame(nal.bytes.data(), static_cast<uint32_t>(nal.bytes.size()), 0, 0,
                               static_cast<uint32_t>(40 * (nal.frame + 1)));
      }
    } else if (c.wholeFrames) {
      for (const auto& f : WholeFrames(clip)) stream.SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0);
    } else {
      for (const auto& nal : clip.nals) {
        stream.SetCurrentFrame(nal.bytes.data(), static_cast<uint32_t>(nal.bytes.size()), 0, nal.type(), 0);
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= static_cast<uint64_t>(c.expectedDraws); }));
    // Counted from the first unit that holds an IDR slice on.
    int fromIdr = 0;
    for (const auto& nal : clip.nals) fromIdr += (fromIdr > 0 || nal.type() == 5) ? 1 : 0;
    EXPECT_EQ(stream.GetVideoFrameCount(), c.wholeFrames && !c.unitFrames ? 12 : fromIdr);
    EXPECT_EQ(stream.DroppedFrames(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return stream.ShownPictures() == static_cast<uint64_t>(c.expectedDraws); }));
  }
  EXPECT_EQ(cell.surface().DrawCount(), static_cast<uint64_t>(c.expectedDraws));
  EXPECT_EQ(shown.load(), c.expectedDraws);
  const velko::display::ShownPicture last = cell.surface().LastPicture();
  ASSERT_EQ(last.width, 320);
  EXPECT_GT(velko::testclip::LumaPsnr(last.y.data(), 320, clip.pictures[c.expectedDraws - 1], 320, 240), 35.0);
}

INSTANTIATE_TEST_SUITE_P(Feeds, LiveDecode,
                         ::testing::Values(FeedCase{"WholeFrames", true, 1, 12},
                                           FeedCase{"WholeFramesTwoSlices", true, 2, 12},
                                           FeedCase{"NalUnits", false, 1, 11},
                                           FeedCase{"NalUnitsTwoSlices", false, 2, 11},
                                           FeedCase{"P2pUnitFramesOneSlice", true, 1, 12, true},
                                           FeedCase{"P2pUnitFramesFourSlices", true, 4, 12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frozen cell draws its picture again only when its window was exposed or
// resized, not on every idle turn (before: every 40 ms, +0.03 cores a cell).
TEST(LiveDecode, AQuietCellRedrawsOnlyWhenItsWindowChanges) {
  ClipOptions o;
  o.frames = 3;
  o.gop = 3;
  const Clip clip = MakeClip(o);
  Cell cell(0x11ce0002);
  const AudioParam audio = G711Audio();
  CLiveStream stream(cell.handle(), AV_VIDEO_H264, &audio);
  stream.SetWholeFrames(true);
  for (const auto& f : WholeFrames(clip)) stream.SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= 3; }));
  stream.SetRedrawIdle(true);
  // Idle turns come every 40 ms: a quarter second of them draws nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(cell.surface().DrawCount(), 3u);
  EXPECT_EQ(stream.Redraws(), 0u);
  for (uint64_t n = 1; n <= 2; ++n) {
    surface_changes::Note(cell.handle());  // exposed, or resized
    ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= 3 + n; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(cell.surface().DrawCount(), 3 + n) << "drawn again without a change";
  }
  EXPECT_EQ(stream.Redraws(), 2u);
  EXPECT_EQ(stream.ShownPictures(), 3u);  // redraws are not new pictures
  EXPECT_GT(velko::testclip::LumaPsnr(cell.surface().LastPicture().y.data(), 320, clip.pictures[2], 320, 240), 35.0);
  surface_changes::Forget(cell.handle());
}

// Garbage, truncated units and audio with sound off or paused neither stop
// the pipeline nor reach the picture: the next key frame is shown intact.
TEST(LiveDecode, BadInputIsSurvived) {
  ClipOptions o;
  o.frames = 4;
  o.gop = 2;
  const Clip clip = MakeClip(o);
  const auto frames = WholeFrames(clip);
  Cell cell(0x11ce0003);
  const AudioParam audio = G711Audio();
  CLiveStream stream(cell.handle(), AV_VIDEO_H264, &audio);
  stream.SetWholeFrames(true);
  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  const auto cut = std::vector<uint8_t>(frames[0].begin(), frames[0].begin() + frames[0].size() / 3);
  const std::vector<uint8_t> alaw(320, 0xd5);
  stream.SetCurrentFrame(junk.data(), static_cast<uint32_t>(junk.size()), 0, 0, 0);
  stream.SetCurrentFrame(cut.data(), static_cast<uint32_t>(cut.size()), 0, 0, 0);
  stream.SetCurrentFrame(nullptr, 10, 0, 0, 0);
  stream.SetCurrentFrame(junk.data(), 0, 0, 0, 0);
  stream.SetCurrentFrame(alaw.data(), 320, 1, 0, 0);  // sound is off
  stream.SetSound(true);
  stream.SetPause(true);
  stream.SetCurrentFrame(alaw.data(), 320, 1, 0, 0);  // paused
  stream.SetPause(false);
  stream.SetCurrentFrame(alaw.data(), 320, 1, 0, 0);
  stream.SetCurrentFrame(junk.data(), 2000, 1, 0, 0);  // split into voice frames
  for (size_t i = 2; i < frames.size(); ++i) {
    stream.SetCurrentFrame(frames[i].data(), static_cast<uint32_t>(frames[i].size()), 0, 0, 0);
  }
  ASSERT_TRUE(WaitUntil([&] {
    return cell.surface().HasPicture() &&
           velko::testclip::LumaPsnr(cell.surface().LastPicture().y.data(), 320, clip.pictures[3], 320, 240) > 35.0;
  }));
  EXPECT_FALSE(stream.DecodeEnded());
}

// --- snapshots -------------------------------------------------------------------

struct Notice {
  QString title, text, picture;
  int count = 0;
};

class LiveSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    CLiveStream::SetNoticeFunction([this](const QString& t, const QString& x, const QString& p) {
      notice_.title = t;
      notice_.text = x;
      notice_.picture = p;
      ++notice_.count;
    });
  }
  void TearDown() override { CLiveStream::SetNoticeFunction(nullptr); }

  // A pipeline that has shown the clip's last picture.
  std::unique_ptr<CLiveStream> ShowClip(Cell& cell, const Clip& clip) {
    auto stream = std::make_unique<CLiveStream>(cell.handle(), AV_VIDEO_H264, &audio_);
    stream->SetWholeFrames(true);
    const auto frames = WholeFrames(clip);
    for (const auto& f : frames) stream->SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= frames.size(); }));
    return stream;
  }

  AudioParam audio_ = G711Audio();
  Notice notice_;
  QTemporaryDir dir_;
};

// The file is named from the camera ID reduced to a safe name, always inside
// the folder; it is a BMP that an independent reader shows as the picture.
TEST_F(LiveSnapshot, FileNamedFromASafeIdHoldsThePicture) {
  ClipOptions o;
  o.width = 326;  // rows of 978 bytes: padded to 980 in the file
  o.height = 240;
  o.frames = 2;
  o.gop = 2;
  const Clip clip = MakeClip(o);
  Cell cell(0x11ce0010, 326, 240);
  auto stream = ShowClip(cell, clip);
  struct Case {
    QString id;
    QString prefix;
  };
  const Case cases[] = {
      {QStringLiteral("urn:uuid:ABC"), QStringLiteral("ABC-7-")},
      {QStringLiteral("urn:XYZ"), QStringLiteral("XYZ-7-")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral("_._.._etc_passwd-7-")},
      {QStringLiteral("a b\\c:d"), QStringLiteral("a_b_c_d-7-")},
      {QStringLiteral(""), QStringLiteral("camera-7-")},
  };
  for (const Case& c : cases) {
    const QString folder = dir_.filePath(QStringLiteral("snaps/sub"));  // made when missing
    notice_ = Notice();
    ASSERT_EQ(stream->CapturePicture(folder, c.id, 7), 0) << c.id.toStdString();
    const QFileInfo file(notice_.picture);
    EXPECT_EQ(file.absolutePath(), QDir(folder).absolutePath()) << c.id.toStdString();
    EXPECT_TRUE(file.fileName().startsWith(c.prefix)) << file.fileName().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("-7-\\d{8}-\\d{6}\\.bmp$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    EXPECT_EQ(file.size(), 54 + 980 * 240);
    EXPECT_EQ(notice_.title, QStringLiteral("Capture"));
    EXPECT_EQ(notice_.text, QStringLiteral("Snapshot OK.It is saved to:") + notice_.picture);
    const QImage image(notice_.picture);
    ASSERT_EQ(image.size(), QSize(326, 240));
    // The picture's luma, as the reader sees it, against the source picture.
    double error = 0;
    const auto& src = clip.pictures[1];
    for (int y = 0; y < 240; y += 8) {
      for (int x = 0; x < 326; x += 8) {
        const double luma = (qGray(image.pixel(x, y)) * 219.0 / 255.0) + 16.0;
        error += std::abs(luma - src[static_cast<size_t>(y) * 326 + x]);
      }
    }
    EXPECT_LT(error / ((240 / 8) * (326 / 8 + 1)), 6.0);
  }
}

TEST_F(LiveSnapshot, FailuresSayWhy) {
  Cell cell(0x11ce0011);
  CLiveStream stream(cell.handle(), AV_VIDEO_H264, &audio_);
  EXPECT_EQ(stream.CapturePicture(QString(), QStringLiteral("CAM"), 1), -1);
  EXPECT_EQ(notice_.count, 0);  // an empty folder: no file, no notice
  EXPECT_TRUE(testlog::Contains("file name is empty!!!"));
  // No picture yet: after the wait, the failure notice.
  EXPECT_EQ(stream.CapturePicture(dir_.path(), QStringLiteral("CAM"), 1), -1);
  EXPECT_EQ(notice_.count, 1);
  EXPECT_EQ(notice_.text, QStringLiteral("Failed to save image!"));
  EXPECT_TRUE(notice_.picture.isEmpty());
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

// The notice's texts follow the program's language.
TEST_F(LiveSnapshot, NoticeInGerman) {
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en2gm.qm")));
  QCoreApplication::installTranslator(&german);
  ClipOptions o;
  o.frames = 1;
  o.gop = 1;
  Cell cell(0x11ce0012);
  auto stream = ShowClip(cell, MakeClip(o));
  ASSERT_EQ(stream->CapturePicture(dir_.path(), QStringLiteral("CAM"), 1), 0);
  EXPECT_EQ(notice_.title, QStringLiteral("Aufnahme"));
  EXPECT_TRUE(notice_.text.startsWith(QStringLiteral("Schnappschuss gespeichert unter:")));
  QCoreApplication::removeTranslator(&german);
}

// Without a test's function the notice is the program's sliding notice,
// owned by the pipeline: one at a time, gone with the pipeline.
TEST_F(LiveSnapshot, NoticeIsTheProgramsSlidingNotice) {
  CLiveStream::SetNoticeFunction(nullptr);
  auto tips = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QTipWidget*>(w) != nullptr;
    return n;
  };
  ClipOptions o;
  o.frames = 1;
  o.gop = 1;
  Cell cell(0x11ce0013);
  auto stream = ShowClip(cell, MakeClip(o));
  ASSERT_EQ(stream->CapturePicture(dir_.path(), QStringLiteral("CAM"), 1), 0);
  ASSERT_EQ(stream->CapturePicture(dir_.path(), QStringLiteral("CAM"), 2), 0);
  EXPECT_EQ(tips(), 1);
  stream.reset();
  EXPECT_EQ(tips(), 0);
}

// --- failures --------------------------------------------------------------------

// A decoder that cannot be made reports once and the queue stops growing.
TEST(LiveFailures, DecoderThatCannotBeMadeReportsAndQueuesNothing) {
  Cell cell(0x11ce0004);
  const AudioParam audio = G711Audio();
  StatusLog log;
  CLiveStream stream(cell.handle(), 99 /* no such video type */, &audio);
  stream.SetPlayStatusCallback(StatusLog::Callback, &log);
  ASSERT_TRUE(WaitUntil([&] { return stream.DecodeEnded(); }));
  const auto idr = Bytes({0, 0, 0, 1, 0x65, 0x88, 0x84});
  const uint64_t before = stream.DroppedFrames();
  for (int i = 0; i < 1000; ++i) stream.SetCurrentFrame(idr.data(), static_cast<uint32_t>(idr.size()), 0, 0, 0);
  EXPECT_EQ(stream.DroppedFrames(), before + 1000);
  EXPECT_EQ(stream.GetVideoFrameCount(), 1000);  // the stream itself is alive
  EXPECT_TRUE(testlog::Contains("CLiveStream::StreamDecodeThread"));
  EXPECT_TRUE(testlog::Contains("Create decoder failed!!!"));
  // The report may come just before or after the callback was set; the
  // ended decoder shows up through DecodeEnded in either case.
}

// A window that cannot be drawn into: every picture reports -1539.
TEST(LiveFailures, WindowThatCannotBeDrawnIntoReportsEveryPicture) {
  ClipOptions o;
  o.frames = 4;
  o.gop = 4;
  const Clip clip = MakeClip(o);
  const AudioParam audio = G711Audio();
  StatusLog log;
  {
    CLiveStream stream(0x3ffff0u /* neither a memory surface nor a window */, AV_VIDEO_H264, &audio);
    stream.SetPlayStatusCallback(StatusLog::Callback, &log);
    stream.SetWholeFrames(true);
    for (const auto& f : WholeFrames(clip)) stream.SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 4; }));
    EXPECT_EQ(stream.ShownPictures(), 0u);
  }
  std::lock_guard<std::mutex> guard(log.lock);
  for (int32_t s : log.statuses) EXPECT_EQ(s, kLivePictureFailed);
  EXPECT_TRUE(testlog::Contains("Init DDraw failed!!!"));
}

// --- teardown -------------------------------------------------------------------

// A producer pours frames in (and clears them now and then) while the
// pipeline decodes; the producer stops and the pipeline is destroyed at once,
// with frames still queued. Clean under ThreadSanitizer and AddressSanitizer.
TEST(LiveTeardown, DestroyWhileFramesArrive) {
  ClipOptions o;
  o.frames = 10;
  o.gop = 5;
  const Clip clip = MakeClip(o);
  const auto frames = WholeFrames(clip);
  const AudioParam audio = G711Audio();
  const std::vector<uint8_t> alaw(320, 0xd5);
  for (int round = 0; round < 8; ++round) {
    Cell cell(0x11ce0100 + round);
    auto stream = std::make_unique<CLiveStream>(cell.handle(), AV_VIDEO_H264, &audio);
    stream->SetWholeFrames(true);
    stream->SetSound(round % 2 == 0);
    std::atomic<bool> run{true};
    std::thread producer([&] {
      for (size_t i = 0; run.load(); ++i) {
        const auto& f = frames[i % frames.size()];
        stream->SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, static_cast<uint32_t>(i));
        stream->SetCurrentFrame(alaw.data(), 320, 1, 0, static_cast<uint32_t>(i));
        if (i % 97 == 96) stream->ClearFrames();
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= static_cast<uint64_t>(1 + round); }));
    stream->SetRedrawIdle(round % 3 == 0);
    run = false;
    producer.join();
    stream.reset();
  }
}

}  // namespace
