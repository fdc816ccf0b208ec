// The AV_* exports: argument checks, creation and closing, and the results
// that callers rely on before any picture exists.
#include <sys/stat.h>

#include "decoder_test_support.h"

namespace {

using pictal_test::kNoAudio;
using pictal_test::TempDir;

class AvInterface : public pictal_test::PictalFixture {};

TEST_F(AvInterface, MissingDecoderOrArgumentGivesParamError) {
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(64, 64), AV_VIDEO_H264, &kNoAudio, &dec), 1);
  ASSERT_NE(dec, nullptr);
  const uint8_t byte = 0;
  DecodedPicture pic{};
  struct Case {
    const char* call;
    int result;
  };
  const Case cases[] = {
      {"CloseDecoder(null)", AV_CloseDecoder(nullptr)},
      {"CloseDecoderStream(null)", AV_CloseDecoderStream(nullptr)},
      {"FrameDecoder(null)", AV_FrameDecoder(nullptr, &byte, 1, AV_TYPE_VIDEO, &kNoAudio)},
      {"FrameDecoder(data null)", AV_FrameDecoder(dec, nullptr, 1, AV_TYPE_VIDEO, &kNoAudio)},
      {"FrameDecoder(audio null)", AV_FrameDecoder(dec, &byte, 1, AV_TYPE_VIDEO, nullptr)},
      {"FrameDecoder(len < 0)", AV_FrameDecoder(dec, &byte, -5, AV_TYPE_VIDEO, &kNoAudio)},
      {"FrameDecoderAU(null)", AV_FrameDecoderAU(nullptr, &byte, 1, AV_TYPE_VIDEO, &kNoAudio, &pic)},
      {"FrameDecoderAU(data null)", AV_FrameDecoderAU(dec, nullptr, 0, AV_TYPE_VIDEO, &kNoAudio, &pic)},
      {"FrameDecoderAU(picture null)", AV_FrameDecoderAU(dec, &byte, 1, AV_TYPE_VIDEO, &kNoAudio, nullptr)},
      {"FrameDecoderStream(null)", AV_FrameDecoderStream(nullptr, &byte, 1, AV_TYPE_VIDEO, &kNoAudio, 0, &pic)},
      {"FrameDecoderStream(picture null)", AV_FrameDecoderStream(dec, &byte, 1, AV_TYPE_VIDEO, &kNoAudio, 0, nullptr)},
      {"CapPicture(null)", AV_CapPicture(nullptr, "x.bmp")},
      {"CapPicture(path null)", AV_CapPicture(dec, nullptr)},
      {"ShowLastFrame(null)", AV_ShowLastFrame(nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, AV_ERR_PARAM) << c.call;
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

TEST_F(AvInterface, CreationFailures) {
  CPictal* const sentinel = reinterpret_cast<CPictal*>(0x1234);
  CPictal* dec = sentinel;
  EXPECT_EQ(AV_CreateDecoder(Window(64, 64), 2, &kNoAudio, &dec), 0);
  EXPECT_EQ(dec, nullptr) << "an unknown video type stores null";
  dec = sentinel;
  EXPECT_EQ(AV_CreateDecoder(Window(64, 64), AV_VIDEO_H264, nullptr, &dec), 0);
  EXPECT_EQ(dec, nullptr);
  EXPECT_EQ(AV_CreateDecoder(Window(64, 64), AV_VIDEO_H264, &kNoAudio, nullptr), 0);
  EXPECT_EQ(sound_->users(), 0);
}

// Before any picture: nothing to show, nothing to capture (and no file), an
// empty stream call asks for data, unknown frame kinds are refused.
TEST_F(AvInterface, BeforeThePicture) {
  TempDir dir;
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(64, 64), AV_VIDEO_H264, &kNoAudio, &dec), 1);
  EXPECT_EQ(AV_ShowLastFrame(dec), -1);
  std::string path = dir.File("none.bmp");
  EXPECT_EQ(AV_CapPicture(dec, path.c_str()), AV_ERR_PARAM);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "no file before a picture";
  DecodedPicture pic{};
  pic.width = 77;
  EXPECT_EQ(AV_FrameDecoderStream(dec, nullptr, 0, AV_TYPE_VIDEO, &kNoAudio, 0, &pic), AV_DEC_NEED_MORE);
  EXPECT_EQ(pic.width, 77) << "fields are written only with a picture";
  const uint8_t frame[8] = {0, 0, 0, 1, 0x67, 0, 0, 0};
  for (int type : {0, 3, -1}) {
    EXPECT_EQ(AV_FrameDecoder(dec, frame, 8, type, &kNoAudio), -1) << type;
    EXPECT_EQ(AV_FrameDecoderAU(dec, frame, 8, type, &kNoAudio, &pic), -1) << type;
    EXPECT_EQ(AV_FrameDecoderStream(dec, frame, 8, type, &kNoAudio, 0, &pic), -1) << type;
  }
  EXPECT_EQ(AV_CloseDecoderStream(dec), 0);
}

}  // namespace
