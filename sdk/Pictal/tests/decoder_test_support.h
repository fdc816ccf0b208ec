// Helpers for the decoder object tests: test clips, temporary folders, and a
// fixture that installs the memory sound sink and cleans up the shared player.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AV_Interface.h"
#include "PictalSound.h"
#include "h264_testclip.h"
#include "velko_display.h"
#include "velko_sound.h"

namespace pictal_test {

// A folder of its own for each test, removed at the end.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("pictal-") + info->test_suite_name() + "-" + info->name() + "-XXXXXX";
    for (char& c : name)
      if (c == '/') c = '_';
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Installs the memory sound sink for the test; leaves the shared player
// closed and without users.
class PictalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<velko::sound::MemoryBackend>();
    velko::sound::SetBackend(sink_);
    sound_ = CSound::Instance();
    ASSERT_NE(sound_, nullptr);
    ASSERT_EQ(sound_->users(), 0);
    sound_->ForgetFailure();
    // What the decoder hands the device goes to the sink at once; the lead
    // the device gathers before it plays is the sound tests' own subject.
    SoundOutSetLeadMs(0);
  }
  void TearDown() override {
    while (sound_->users() > 0) SoundOutClose();
    if (sound_->device().state() != WaveOutDevice::kClosed) {
      AudioParam p{102, 1, 16, 8000};
      SoundOutOpen(&p);
      SoundOutClose();
    }
    velko::sound::SetBackend(nullptr);
    SoundOutSetLeadMs(WaveOutDevice::kDefaultLeadMs);
    for (auto handle : surfaces_) velko::display::UnregisterMemorySurface(handle);
  }

  // A memory "window" of the given size; its handle goes to AV_CreateDecoder.
  uintptr_t Window(int width, int height) {
    uintptr_t handle = 0x7e000000u + surfaces_.size() + 1;
    velko::display::RegisterMemorySurface(handle, width, height);
    surfaces_.push_back(handle);
    return handle;
  }

  std::shared_ptr<velko::sound::MemoryBackend> sink_;
  CSound* sound_ = nullptr;
  std::vector<uintptr_t> surfaces_;
};

inline const AudioParam kNoAudio{0, 1, 16, 8000};

inline bool FirstOfPicture(const velko::testclip::Clip& clip, size_t i) {
  return i > 0 && clip.nals[i].frame != clip.nals[i - 1].frame;
}

// The NAL unit that ends its picture.
inline bool LastOfPicture(const velko::testclip::Clip& clip, size_t i) {
  return i + 1 == clip.nals.size() || clip.nals[i].frame != clip.nals[i + 1].frame;
}

inline void ExpectPictureMatches(const DecodedPicture& pic, const velko::testclip::Clip& clip, int index) {
  ASSERT_NE(pic.Y, nullptr);
  ASSERT_EQ(pic.width, clip.width);
  ASSERT_EQ(pic.height, clip.height);
  ASSERT_EQ(pic.yStride, pic.width);
  ASSERT_EQ(pic.uvStride, (pic.width + 1) / 2);
  EXPECT_GT(velko::testclip::LumaPsnr(pic.Y, pic.yStride, clip.pictures[index], clip.width, clip.height), 38.0)
      << "picture " << index;
  EXPECT_GT(velko::testclip::ChromaPsnr(pic.U, pic.V, pic.uvStride, clip.pictures[index], clip.width, clip.height),
            38.0)
      << "picture " << index;
}

}  // namespace pictal_test
