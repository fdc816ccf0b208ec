// Video through the decoder object: the three call forms fed one NAL unit per
// call, presentation into a window, snapshots, damaged input.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "PictalSnapshot.h"
#include "decoder_test_support.h"

namespace {

using pictal_test::ExpectPictureMatches;
using pictal_test::FirstOfPicture;
using pictal_test::LastOfPicture;
using pictal_test::kNoAudio;
using pictal_test::TempDir;
using velko::testclip::Clip;
using velko::testclip::ClipOptions;

struct ClipCase {
  const char* name;
  ClipOptions options;
};

class DecoderVideo : public pictal_test::PictalFixture, public ::testing::WithParamInterface<ClipCase> {
 protected:
  CPictal* Create(uintptr_t window = 0) {
    CPictal* dec = nullptr;
    EXPECT_EQ(AV_CreateDecoder(window ? window : Window(64, 64), AV_VIDEO_H264, &kNoAudio, &dec), 1);
    return dec;
  }
};

// The stream form as the live pipeline drives it: a unit; after a picture (or
// an error) the same unit again and empty calls until "more data" or "no
// picture". Result codes per unit, every picture once, unchanged, at the
// visible size (1080 rows for the full-HD stream).
TEST_P(DecoderVideo, StreamFormAsTheLivePipelineCallsIt) {
  Clip clip = velko::testclip::MakeClip(GetParam().options);
  CPictal* dec = Create();
  int shown = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    DecodedPicture pic{};
    int r = AV_FrameDecoderStream(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio, 0, &pic);
    ASSERT_EQ(r, FirstOfPicture(clip, i) ? AV_DEC_PICTURE : AV_DEC_NEED_MORE) << "unit " << i;
    if (r == AV_DEC_NEED_MORE || r == AV_DEC_NO_PICTURE) continue;
    for (int turns = 0; turns < 100; ++turns) {
      if (r == AV_DEC_PICTURE) ExpectPictureMatches(pic, clip, shown++);
      AV_FrameDecoderStream(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio, 0, &pic);
      r = AV_FrameDecoderStream(dec, nullptr, 0, AV_TYPE_VIDEO, &kNoAudio, 0, &pic);
      if (r == AV_DEC_NEED_MORE || r == AV_DEC_NO_PICTURE) break;
    }
  }
  DecodedPicture last{};
  ASSERT_EQ(AV_FrameDecoderStream(dec, nullptr, 0, AV_TYPE_VIDEO, &kNoAudio, AV_STREAM_FLAG_END, &last), 0);
  ExpectPictureMatches(last, clip, shown++);
  EXPECT_EQ(shown, static_cast<int>(clip.pictures.size()));
  EXPECT_EQ(AV_CloseDecoderStream(dec), 0);
}

// The access-unit form decodes each frame at once: "no picture" for the
// units before a picture's last one, and that unit's call delivers its
// picture, so the last picture of the stream comes out too.
TEST_P(DecoderVideo, AccessUnitFormDeliversEachPictureWithItsLastUnit) {
  Clip clip = velko::testclip::MakeClip(GetParam().options);
  CPictal* dec = Create();
  int shown = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    DecodedPicture pic{};
    int r = AV_FrameDecoderAU(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio, &pic);
    ASSERT_EQ(r, LastOfPicture(clip, i) ? AV_DEC_PICTURE : AV_DEC_NO_PICTURE) << "unit " << i;
    if (r == 0) ExpectPictureMatches(pic, clip, shown++);
  }
  EXPECT_EQ(shown, static_cast<int>(clip.pictures.size()));
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderVideo,
                         ::testing::Values(ClipCase{"Cif", {320, 240, 6, 3, 1}},
                                           ClipCase{"FourSlices", {352, 288, 6, 3, 4, 18, 0, 25, "veryfast"}},
                                           ClipCase{"FullHd", {1920, 1080, 3, 3, 1}}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

class DecoderShow : public pictal_test::PictalFixture {};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The players' form: every picture is drawn into the window as its frame is
// handed in, the last one of the recording too; it can be drawn again (after
// a pause or a seek) and saved as a BMP of the picture's size. An empty frame
// between pictures (the record store's gap) is no picture and costs the
// pictures after it nothing.
TEST_F(DecoderShow, PresentsRedrawsAndCaptures) {
  Clip clip = velko::testclip::MakeClip({320, 240, 5, 5, 1});
  uintptr_t window = Window(160, 120);
  auto surface = velko::display::FindMemorySurface(window);
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(window, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  int pictures = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    int r = AV_FrameDecoder(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio);
    ASSERT_EQ(r, LastOfPicture(clip, i) ? 0 : AV_DEC_NO_PICTURE) << "unit " << i;
    if (r != 0) continue;
    EXPECT_GT(velko::testclip::LumaPsnr(surface->LastPicture().y.data(), 320, clip.pictures[pictures], 320, 240),
              38.0)
        << "picture " << pictures;
    ++pictures;
    EXPECT_EQ(AV_FrameDecoder(dec, b.data(), 0, AV_TYPE_VIDEO, &kNoAudio), AV_DEC_NO_PICTURE);
  }
  ASSERT_EQ(pictures, 5);
  EXPECT_EQ(surface->DrawCount(), 5u);
  auto shown = surface->LastPicture();
  ASSERT_EQ(shown.width, 320);
  ASSERT_EQ(shown.height, 240);

  EXPECT_EQ(AV_ShowLastFrame(dec), 0);
  EXPECT_EQ(surface->DrawCount(), 6u);
  EXPECT_GT(velko::testclip::LumaPsnr(surface->LastPicture().y.data(), 320, clip.pictures[4], 320, 240), 38.0)
      << "the redraw shows the last picture";

  TempDir dir;
  std::string path = dir.File("snap.bmp");
  ASSERT_EQ(AV_CapPicture(dec, path.c_str()), 0);
  auto bmp = ReadFile(path);
  ASSERT_EQ(bmp.size(), BmpFileSize(320, 240));
  EXPECT_EQ(Le32(bmp, 18), 320u);
  EXPECT_EQ(Le32(bmp, 22), 240u);
  EXPECT_EQ(AV_CapPicture(dec, dir.File("no/such/folder.bmp").c_str()), AV_ERR_WRITE);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

// A window that cannot be drawn into: the display is set up once, every
// decoded picture then reports 1, and snapshots still work.
TEST_F(DecoderShow, FailedDisplayReportsOneAndSnapshotsStillWork) {
  Clip clip = velko::testclip::MakeClip({160, 128, 4, 4, 1});
  const uintptr_t noSuchWindow = 0x1ffffe;  // neither a memory surface nor a window on the display
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(noSuchWindow, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  int failed = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    int r = AV_FrameDecoder(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio);
    ASSERT_EQ(r, LastOfPicture(clip, i) ? 1 : AV_DEC_NO_PICTURE) << "unit " << i;
    failed += (r == 1);
  }
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(AV_ShowLastFrame(dec), -1);
  TempDir dir;
  EXPECT_EQ(AV_CapPicture(dec, dir.File("snap.bmp").c_str()), 0);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

// A decoder made without a window (the live window pipeline's) decodes in
// every form, keeps the last picture for redraws and snapshots and draws
// nothing: no display is set up and "presenting" succeeds.
TEST_F(DecoderShow, WithoutAWindowDecodesAndCapturesWithoutDrawing) {
  Clip clip = velko::testclip::MakeClip({160, 128, 4, 4, 1});
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(0, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  ASSERT_NE(dec, nullptr);
  TempDir dir;
  EXPECT_EQ(AV_CapPicture(dec, dir.File("before.bmp").c_str()), AV_ERR_PARAM);
  int pictures = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    int r = AV_FrameDecoder(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio);
    ASSERT_EQ(r, LastOfPicture(clip, i) ? 0 : AV_DEC_NO_PICTURE) << "unit " << i;
    pictures += (r == 0);
  }
  EXPECT_EQ(pictures, 4);
  EXPECT_EQ(AV_ShowLastFrame(dec), 0);
  const std::string path = dir.File("snap.bmp");
  ASSERT_EQ(AV_CapPicture(dec, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path).size(), BmpFileSize(160, 128));
  EXPECT_EQ(AV_CloseDecoder(dec), 0);

  // The stream form, as the live pipeline drives its windowless decoder.
  ASSERT_EQ(AV_CreateDecoder(0, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  int shown = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    DecodedPicture pic{};
    if (AV_FrameDecoderStream(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio, 0, &pic) == 0)
      pictal_test::ExpectPictureMatches(pic, clip, shown++);
  }
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(AV_CloseDecoderStream(dec), 0);
}

// A damaged P slice: an error code (the picture is lost), decoding goes on,
// and the pictures from the next IDR on are clean again.
TEST_F(DecoderShow, DamagedUnitGivesErrorAndNextIdrRecovers) {
  Clip clip = velko::testclip::MakeClip({320, 240, 9, 3, 1});
  for (auto& nal : clip.nals)
    if (nal.frame == 4 && nal.type() == 1) {
      std::mt19937 rng(11);
      for (size_t k = 8; k < nal.bytes.size(); ++k) nal.bytes[k] = static_cast<uint8_t>(rng());
    }
  uintptr_t window = Window(320, 240);
  auto surface = velko::display::FindMemorySurface(window);
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(window, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  int errors = 0;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    const auto& b = clip.nals[i].bytes;
    int r = AV_FrameDecoder(dec, b.data(), static_cast<int>(b.size()), AV_TYPE_VIDEO, &kNoAudio);
    EXPECT_TRUE(r == 0 || r == AV_DEC_NO_PICTURE || r == AV_DEC_ERROR) << r;
    errors += (r == AV_DEC_ERROR);
    if (r == 0 && clip.nals[i].frame >= 6) {
      int index = clip.nals[i].frame;
      EXPECT_GT(velko::testclip::LumaPsnr(surface->LastPicture().y.data(), 320, clip.pictures[index], 320, 240), 38.0)
          << "picture " << index;
    }
  }
  EXPECT_GE(errors, 1);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

// Snapshots from another thread while the owner thread decodes and presents
// (run under ThreadSanitizer too): every snapshot is either "no picture yet"
// or a whole file.
TEST_F(DecoderShow, CaptureFromAnotherThreadWhileDecoding) {
  Clip clip = velko::testclip::MakeClip({160, 128, 12, 4, 1});
  uintptr_t window = Window(160, 128);
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(window, AV_VIDEO_H264, &kNoAudio, &dec), 1);
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> written{0}, bad{0};
  std::thread snapper([&] {
    int n = 0;
    while (!done.load()) {
      std::string path = dir.File("s" + std::to_string(n++ % 4) + ".bmp");
      int r = AV_CapPicture(dec, path.c_str());
      if (r == 0) {
        ++written;
        if (ReadFile(path).size() != BmpFileSize(160, 128)) ++bad;
      } else if (r != AV_ERR_PARAM) {
        ++bad;
      }
    }
  });
  for (int round = 0; round < 3; ++round)
    for (const auto& nal : clip.nals)
      AV_FrameDecoder(dec, nal.bytes.data(), static_cast<int>(nal.bytes.size()), AV_TYPE_VIDEO, &kNoAudio);
  done = true;
  snapper.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(AV_CapPicture(dec, dir.File("final.bmp").c_str()), 0);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

}  // namespace
