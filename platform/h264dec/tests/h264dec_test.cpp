// H.264 decoder: call forms and their results, picture fidelity, slices,
// damaged input and recovery. Streams are encoded with libx264 at test time.
#include <gtest/gtest.h>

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

TEST_P(CallForms, AccessUnitFormResultsAndPictures) {
  Clip clip = testclip::MakeClip(GetParam().options);
  auto dec = NewDecoder();
  auto first = FirstOfPicture(clip);
  int next = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    Picture pic;
    int r = dec->DecodeAU(clip.nals[i].bytes.data(), clip.nals[i].bytes.size(), &pic);
    ASSERT_EQ(r, (first[i] && i > 0) ? kOk : kNoPicture) << "unit " << i;
    if (r == kOk) ExpectMatches(pic, clip, next++);
  }
  Picture pic;
  EXPECT_EQ(dec->DecodeAU(nullptr, 0, &pic), kOk);  // drain decodes the last unit
  ExpectMatches(pic, clip, next++);
  EXPECT_EQ(next, static_cast<int>(clip.pictures.size()));
  EXPECT_EQ(dec->DecodeAU(nullptr, 0, &pic), kNoPicture);
  // The decoder takes a new stream after draining.
  EXPECT_EQ(dec->DecodeAU(clip.nals[0].bytes.data(), clip.nals[0].bytes.size(), &pic), kNoPicture);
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

// A P slice damaged in the middle of its data: the call that completes it
// reports an error, decoding goes on, and the next IDR gives clean pictures.
TEST(H264Dec, DamagedUnitGivesErrorAndNextIdrRecovers) {
  Clip clip = testclip::MakeClip({320, 240, 9, 3, 1});
  // Damage the slice of picture 4 (a P picture of the second group).
  size_t damaged = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i)
    if (clip.nals[i].frame == 4 && clip.nals[i].type() == 1) damaged = i;
  ASSERT_GT(damaged, 0u);
  auto& bytes = clip.nals[damaged].bytes;
  std::mt19937 rng(7);
  for (size_t k = 8; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(rng());

  for (bool streamForm : {true, false}) {
    SCOPED_TRACE(streamForm ? "stream form" : "access-unit form");
    auto dec = NewDecoder();
    int errors = 0;
    std::vector<std::pair<int, Picture>> out;  // picture index, picture
    int index = 0;
    for (size_t i = 0; i < clip.nals.size(); ++i) {
      Picture pic;
      const auto& b = clip.nals[i].bytes;
      int r = streamForm ? dec->DecodeStream(b.data(), b.size(), 0, &pic) : dec->DecodeAU(b.data(), b.size(), &pic);
      if (r == kError) {
        ++errors;
        EXPECT_FALSE(dec->LastError().empty());
      }
      if (i > 0 && clip.nals[i].frame != clip.nals[i - 1].frame) {
        int finished = clip.nals[i - 1].frame;
        if (r == kOk) out.emplace_back(finished, pic);
        index = finished + 1;
      }
    }
    Picture pic;
    int r = streamForm ? dec->DecodeStream(nullptr, 0, kEndOfStream, &pic) : dec->DecodeAU(nullptr, 0, &pic);
    ASSERT_EQ(r, kOk);
    out.emplace_back(index, pic);
    EXPECT_GE(errors, 1);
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
  Picture pic;
  ASSERT_EQ(dec->DecodeAU(nullptr, 0, &pic), kOk);
  out.push_back(pic);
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
