// H.264 decoder: call forms and their results, picture fidelity, slices,
// damaged input and recovery. Streams are encoded with libx264 at test time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>

#include "h264_testclip.h"
#include "h264dec.h"

namespace velko {
namespace h264dec {
namespace {

using testclip::Clip;
using testclip::ClipOptions;

std::unique_ptr<Decoder> NewDecoder(Config cfg = Config()) {
  auto dec = Decoder::Create(cfg);
  EXPECT_NE(dec, nullptr);
  return dec;
}

void ExpectMatches(const Picture& pic, const Clip& clip, int index) {
  ASSERT_FALSE(pic.empty());
  ASSERT_EQ(pic.width, clip.width);
  ASSERT_EQ(pic.height, clip.height);
  EXPECT_EQ(pic.yStride, clip.width);
  EXPECT_EQ(pic.uvStride, (clip.width + 1) / 2);
  EXPECT_GT(testclip::LumaPsnr(pic.y, pic.yStride, clip.pictures[index], clip.width, clip.height), 38.0)
      << "picture " << index;
  EXPECT_GT(testclip::ChromaPsnr(pic.u, pic.v, pic.uvStride, clip.pictures[index], clip.width, clip.height), 38.0)
      << "picture " << index;
}

// Index of the first NAL unit of each picture.
std::vector<bool> FirstOfPicture(const Clip& clip) {
  std::vector<bool> first(clip.nals.size(), false);
  for (size_t i = 0; i < clip.nals.size(); ++i) first[i] = (i == 0 || clip.nals[i].frame != clip.nals[i - 1].frame);
  return first;
}

// Index of the last NAL unit of each picture.
std::vector<bool> LastOfPicture(const Clip& clip) {
  std::vector<bool> last(clip.nals.size(), false);
  for (size_t i = 0; i < clip.nals.size(); ++i)
    last[i] = (i + 1 == clip.nals.size() || clip.nals[i].frame != clip.nals[i + 1].frame);
  return last;
}

struct ClipCase {
  const char* name;
  ClipOptions options;
};

class CallForms : public ::testing::TestWithParam<ClipCase> {};

// One NAL unit per call. A picture comes out exactly when the first unit of
// the next picture completes the previous access unit; the stream form says
// "more data" before that, the access-unit form "no picture".
TEST_P(CallForms, StreamFormResultsAndPictures) {
  Clip clip = testclip::MakeClip(GetParam().options);
  auto dec = NewDecoder();
  auto first = FirstOfPicture(clip);
  int next = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    Picture pic;
    int r = dec->DecodeStream(clip.nals[i].bytes.data(), clip.nals[i].bytes.size(), 0, &pic);
    if (first[i] && i > 0) {
      ASSERT_EQ(r, kOk) << "unit " << i;
      ExpectMatches(pic, clip, next++);
    } else {
      ASSERT_EQ(r, kNeedMore) << "unit " << i;
      EXPECT_TRUE(pic.empty());
    }
  }
  Picture pic;
  EXPECT_EQ(dec->DecodeStream(nullptr, 0, 0, &pic), kNeedMore);  // plain drain keeps the unit being assembled
  EXPECT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &pic), kOk);
  ExpectMatches(pic, clip, next++);
  EXPECT_EQ(next, static_cast<int>(clip.pictures.size()));
  EXPECT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &pic), kNeedMore);
}

// The access-unit form decodes each piece at once. Handed whole access
// units, every call gives the picture of the unit just handed in; handed one
// NAL unit at a time, a picture comes with the unit that ends it. Nothing is
// left behind for a drain, and an empty piece between pictures is no
// picture and costs no reference picture.
TEST_P(CallForms, AccessUnitFormGivesThePictureOfTheUnitHandedIn) {
  Clip clip = testclip::MakeClip(GetParam().options);
  auto last = LastOfPicture(clip);
  for (bool wholeUnits : {false, true}) {
    SCOPED_TRACE(wholeUnits ? "whole access units" : "one NAL unit a call");
    auto dec = NewDecoder();
    int next = 0;
    std::vector<uint8_t> unit;
    const uint8_t nothing = 0;
    for (size_t i = 0; i < clip.nals.size(); ++i) {
      const auto& b = clip.nals[i].bytes;
      Picture pic;
      int r;
      if (wholeUnits) {
        unit.insert(unit.end(), b.begin(), b.end());
        if (!last[i]) continue;
        r = dec->DecodeAU(unit.data(), unit.size(), &pic);
        unit.clear();
      } else {
        r = dec->DecodeAU(b.data(), b.size(), &pic);
      }
      ASSERT_EQ(r, last[i] ? kOk : kNoPicture) << "unit " << i;
      if (r != kOk) continue;
      ExpectMatches(pic, clip, next++);
      EXPECT_EQ(dec->DecodeAU(&nothing, 0, &pic), kNoPicture);
    }
    EXPECT_EQ(next, static_cast<int>(clip.pictures.size()));
    Picture pic;
    EXPECT_EQ(dec->DecodeAU(nullptr, 0, &pic), kNoPicture) << "nothing was left behind";
    // The decoder takes a new stream after draining.
    EXPECT_EQ(dec->DecodeAU(clip.nals[0].bytes.data(), clip.nals[0].bytes.size(), &pic), kNoPicture);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, CallForms,
    ::testing::Values(
        ClipCase{"Cif", {320, 240, 6, 3, 1}},
        // Four slices per picture, CABAC, and a width whose chroma rows the
        // decoder pads (352 / 2 = 176), so the packed copy path runs.
        ClipCase{"FourSlicesCabac", {352, 288, 6, 3, 4, 18, 0, 25, "veryfast"}},
        // Cropped on the right and at the bottom (coded 352x288).
        ClipCase{"Cropped350x286", {350, 286, 4, 4, 1}},
        // 1088 coded rows, 1080 shown.
        ClipCase{"FullHd", {1920, 1080, 3, 3, 1}}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// The live pipeline hands a unit in a second time after a call that gave a
// picture or an error, then drains with empty calls. Every picture must come
// out once and unchanged.
TEST(H264Dec, RepeatedUnitAfterPictureIsNotDecodedTwice) {
  Clip clip = testclip::MakeClip({320, 240, 8, 4, 1});
  auto dec = NewDecoder();
  std::vector<Picture> shown;
  for (const auto& nal : clip.nals) {
    Picture pic;
    int r = dec->DecodeStream(nal.bytes.data(), nal.bytes.size(), 0, &pic);
    if (r == kNeedMore || r == kNoPicture) continue;
    for (;;) {
      if (r == kOk) shown.push_back(pic);
      EXPECT_EQ(dec->DecodeStream(nal.bytes.data(), nal.bytes.size(), 0, &pic), kNeedMore);
      r = dec->DecodeStream(nullptr, 0, 0, &pic);
      if (r == kNeedMore || r == kNoPicture) break;
    }
  }
  Picture last;
  ASSERT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &last), kOk);
  shown.push_back(last);
  ASSERT_EQ(shown.size(), clip.pictures.size());
  // Pictures stay valid while held, even after many further calls.
  for (size_t i = 0; i < shown.size(); ++i) ExpectMatches(shown[i], clip, static_cast<int>(i));
}

// A P picture damaged in the middle of its data, or missing one of its
// slices (a lost packet): decoding goes on, and the next IDR gives clean
// pictures in both forms. Damaged data is reported as an error; a missing
// slice is filled in by the decoder's concealment.
struct DamageCase {
  const char* name;
  int slices;
  bool dropSecondSlice;  // else the slice's bytes are garbled
  bool errorReported;
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, GivesAnErrorAndTheNextIdrRecovers) {
  Clip clip = testclip::MakeClip({320, 240, 9, 3, GetParam().slices});
  // Damage picture 4 (a P picture of the second group).
  std::vector<size_t> slices;
  for (size_t i = 0; i < clip.nals.size(); ++i)
    if (clip.nals[i].frame == 4 && clip.nals[i].type() == 1) slices.push_back(i);
  ASSERT_EQ(slices.size(), static_cast<size_t>(GetParam().slices));
  if (GetParam().dropSecondSlice) {
    clip.nals.erase(clip.nals.begin() + static_cast<long>(slices[1]));
  } else {
    auto& bytes = clip.nals[slices[0]].bytes;
    std::mt19937 rng(7);
    for (size_t k = 8; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(rng());
  }

  auto first = FirstOfPicture(clip);
  auto last = LastOfPicture(clip);
  for (bool streamForm : {true, false}) {
    SCOPED_TRACE(streamForm ? "stream form" : "access-unit form");
    auto dec = NewDecoder();
    int errors = 0;
    std::vector<std::pair<int, Picture>> out;  // picture index, picture
    for (size_t i = 0; i < clip.nals.size(); ++i) {
      Picture pic;
      const auto& b = clip.nals[i].bytes;
      int r = streamForm ? dec->DecodeStream(b.data(), b.size(), 0, &pic) : dec->DecodeAU(b.data(), b.size(), &pic);
      if (r == kError) {
        ++errors;
        EXPECT_FALSE(dec->LastError().empty());
      }
      // The stream form finishes a picture with the first unit of the next,
      // the access-unit form with its own last unit.
      if (r == kOk && streamForm && first[i] && i > 0) out.emplace_back(clip.nals[i - 1].frame, pic);
      if (r == kOk && !streamForm && last[i]) out.emplace_back(clip.nals[i].frame, pic);
    }
    if (streamForm) {
      Picture pic;
      ASSERT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &pic), kOk);
      out.emplace_back(clip.nals.back().frame, pic);
    }
    if (GetParam().errorReported) {
        EXPECT_GE(errors, 1);
    }
    // The pictures of the third group (6, 7, 8) are all there and clean.
    int clean = 0;
    for (auto& [idx, p] : out)
      if (idx >= 6) {
        ExpectMatches(p, clip, idx);
        ++clean;
      }
    EXPECT_EQ(clean, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damage,
                         ::testing::Values(DamageCase{"GarbledSlice", 1, false, true},
                                           DamageCase{"LostSliceOfFour", 4, true, false}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Filler units fed again and again never complete an access unit. What is
// held for the unit being assembled stays below the largest access unit: a
// piece that passes it is dropped with an error, memory stays bounded, and
// the stream that follows decodes.
TEST(H264Dec, PiecesThatNeverCompleteAUnitAreDroppedPastTheLargestUnit) {
  std::vector<uint8_t> filler(64 * 1024, 0xff);
  filler[0] = 0, filler[1] = 0, filler[2] = 0, filler[3] = 1, filler[4] = 0x0c;  // NAL unit type 12
  Clip clip = testclip::MakeClip({160, 128, 3, 3, 1});
  Config cfg;
  cfg.maxAccessUnitBytes = 256 * 1024;
  for (bool streamForm : {true, false}) {
    SCOPED_TRACE(streamForm ? "stream form" : "access-unit form");
    auto dec = NewDecoder(cfg);
    Picture pic;
    int errors = 0;
    for (int n = 0; n < 40; ++n) {
      int r = streamForm ? dec->DecodeStream(filler.data(), filler.size(), 0, &pic)
                         : dec->DecodeAU(filler.data(), filler.size(), &pic);
      EXPECT_NE(r, kOk);
      errors += (r == kError);
    }
    if (streamForm) {
        EXPECT_GE(errors, 1) << "the unit that grew past 256 KiB is dropped";
    }
    // One piece larger than the largest unit is refused whole.
    std::vector<uint8_t> big(cfg.maxAccessUnitBytes + 1, 0xff);
    std::copy(filler.begin(), filler.begin() + 5, big.begin());
    EXPECT_EQ(streamForm ? dec->DecodeStream(big.data(), big.size(), 0, &pic) : dec->DecodeAU(big.data(), big.size(), &pic),
              kError);
    int pictures = 0;
    for (const auto& nal : clip.nals) {
      int r = streamForm ? dec->DecodeStream(nal.bytes.data(), nal.bytes.size(), 0, &pic)
                         : dec->DecodeAU(nal.bytes.data(), nal.bytes.size(), &pic);
      pictures += (r == kOk);
    }
    if (streamForm) pictures += dec->DecodeStream(nullptr, 0, kEndOfStream, &pic) == kOk;
    EXPECT_EQ(pictures, 3);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// With the default limit: 256 MiB of filler units grow the process by far
// less than what was fed.
TEST(H264Dec, FillerUnitsDoNotGrowMemory) {
  std::vector<uint8_t> filler(64 * 1024, 0xff);
  filler[0] = 0, filler[1] = 0, filler[2] = 0, filler[3] = 1, filler[4] = 0x0c;
  auto dec = NewDecoder();
  Picture pic;
  dec->DecodeStream(filler.data(), filler.size(), 0, &pic);
  const long before = ResidentKiB();
  for (int n = 0; n < 4096; ++n) dec->DecodeStream(filler.data(), filler.size(), 0, &pic);
  EXPECT_LT(ResidentKiB() - before, 64 * 1024) << "KiB grown while 256 MiB were fed";
}
#endif

// Garbage before the stream, and a stream that starts without its parameter
// sets, never crash and never hand out a picture; the first IDR with its
// parameter sets then decodes.
TEST(H264Dec, GarbageAndMissingHeadersThenRecovery) {
  Clip clip = testclip::MakeClip({320, 240, 6, 3, 1});
  auto dec = NewDecoder();
  std::mt19937 rng(3);
  for (int n = 0; n < 20; ++n) {
    std::vector<uint8_t> junk(1 + rng() % 600);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (n % 2) junk.insert(junk.begin(), {0, 0, 0, 1, 0x41});  // looks like a P slice
    Picture pic;
    int r = dec->DecodeStream(junk.data(), junk.size(), 0, &pic);
    EXPECT_TRUE(r == kNeedMore || r == kNoPicture || r == kError) << r;
    EXPECT_TRUE(pic.empty());
  }
  // The P pictures of the first group without their IDR, then the second group.
  int pictures = 0;
  for (const auto& nal : clip.nals) {
    if (nal.frame < 3 && nal.type() != 1) continue;
    Picture pic;
    if (dec->DecodeStream(nal.bytes.data(), nal.bytes.size(), 0, &pic) == kOk) {
      ASSERT_GE(nal.frame, 4);
      ExpectMatches(pic, clip, nal.frame - 1);
      ++pictures;
    }
  }
  Picture pic;
  ASSERT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &pic), kOk);
  ExpectMatches(pic, clip, 5);
  EXPECT_EQ(pictures, 2);
}

// A camera that changes its picture size (new parameter sets and an IDR):
// the pictures before and after come out at their own sizes.
TEST(H264Dec, PictureSizeChangeInTheStream) {
  Clip first = testclip::MakeClip({320, 240, 3, 3, 1});
  Clip second = testclip::MakeClip({352, 288, 3, 3, 1});  // padded chroma rows: the copied form
  auto dec = NewDecoder();
  std::vector<Picture> out;
  for (const Clip* clip : {&first, &second})
    for (const auto& nal : clip->nals) {
      Picture pic;
      if (dec->DecodeAU(nal.bytes.data(), nal.bytes.size(), &pic) == kOk) out.push_back(pic);
    }
  ASSERT_EQ(out.size(), 6u);
  for (int i = 0; i < 3; ++i) ExpectMatches(out[i], first, i);
  for (int i = 0; i < 3; ++i) ExpectMatches(out[3 + i], second, i);
}

TEST(H264Dec, PictureLargerThanAllowedIsRefused) {
  Clip clip = testclip::MakeClip({320, 240, 3, 3, 1});
  Config cfg;
  cfg.maxWidthMb = 10;  // 160 pixels
  auto dec = NewDecoder(cfg);
  int errors = 0;
  for (const auto& nal : clip.nals) {
    Picture pic;
    int r = dec->DecodeAU(nal.bytes.data(), nal.bytes.size(), &pic);
    EXPECT_NE(r, kOk);
    errors += (r == kError);
  }
  Picture pic;
  EXPECT_EQ(dec->DecodeAU(nullptr, 0, &pic), kNoPicture);
  EXPECT_GE(errors, 1);
}

TEST(H264Dec, WholeStreamInOneCallQueuesPictures) {
  Clip clip = testclip::MakeClip({160, 128, 5, 5, 1});
  auto dec = NewDecoder();
  auto bytes = clip.Bytes();
  Picture pic;
  int r = dec->DecodeStream(bytes.data(), bytes.size(), 0, &pic);
  ASSERT_EQ(r, kOk);
  int index = 0;
  ExpectMatches(pic, clip, index++);
  while (dec->DecodeStream(nullptr, 0, 0, &pic) == kOk) ExpectMatches(pic, clip, index++);
  ASSERT_EQ(dec->DecodeStream(nullptr, 0, kEndOfStream, &pic), kOk);
  ExpectMatches(pic, clip, index++);
  EXPECT_EQ(index, 5);
}

}  // namespace
}  // namespace h264dec
}  // namespace velko
