#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PictalSound.h"
#include "velko_sound.h"

namespace {

constexpr AudioParam kG711{102, 1, 16, 8000};
constexpr AudioParam kPcm16k{103, 1, 16, 16000};

// The shared player lives as long as the process; every test starts with the
// memory sink installed and leaves the player closed with no users.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<velko::sound::MemoryBackend>();
    velko::sound::SetBackend(sink_);
    sound_ = CSound::Instance();
    ASSERT_TRUE(sound_);
    ASSERT_EQ(sound_->users(), 0);
    CSound::SetClock(&Now);
    sound_->ForgetFailure();
  }
  void TearDown() override {
    while (sound_->users() > 0) SoundOutClose();
    if (sound_->device().state() != WaveOutDevice::kClosed) {
      SoundOutOpen(&kG711);
      SoundOutClose();
    }
    velko::sound::SetBackend(nullptr);
    sound_->ForgetFailure();
    CSound::SetClock(nullptr);
  }
  // The clock the player paces its retries of a failed device by.
  static std::int64_t Now() { return nowMs_.load(); }
  static void Pass(std::int64_t ms) { nowMs_ += ms; }
  static inline std::atomic<std::int64_t> nowMs_{0};
  // A piece of `len` bytes, each byte `value`.
  static std::vector<std::uint8_t> Piece(int len, std::uint8_t value) { return std::vector<std::uint8_t>(len, value); }
  int Write(int len, std::uint8_t value, const AudioParam& p = kG711) {
    auto piece = Piece(len, value);
    return SoundOutWrite(piece.data(), len, &p);
  }

  std::shared_ptr<velko::sound::MemoryBackend> sink_;
  CSound* sound_ = nullptr;
};

TEST_F(SoundTest, PiecesOf320FillABufferAndTheEleventhHandsItOver) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  EXPECT_EQ(sink_->LastFormat().samplesPerSec, 8000);
  EXPECT_EQ(sink_->LastFormat().bitsPerSample, 16);
  EXPECT_EQ(sink_->LastFormat().channels, 1);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write(320, static_cast<std::uint8_t>(i)), 0);
  EXPECT_EQ(sink_->Played().size(), 0u) << "a full buffer waits for the piece that no longer fits";
  EXPECT_EQ(sound_->device().CurrentFill(), 3200);
  ASSERT_EQ(Write(320, 10), 0);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 1u);
  ASSERT_EQ(played[0].size(), 3200u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(played[0][i * 320], i) << "piece " << i;
  EXPECT_EQ(sound_->device().CurrentFill(), 320);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 8u);
}

TEST_F(SoundTest, AWholeBufferPieceFitsAndOneMoreByteHandsItOver) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  ASSERT_EQ(Write(3200, 7), 0);
  EXPECT_EQ(sink_->Played().size(), 0u);
  ASSERT_EQ(Write(1, 8), 0);
  ASSERT_EQ(sink_->Played().size(), 1u);
  EXPECT_EQ(sink_->Played()[0], Piece(3200, 7));
  EXPECT_EQ(sound_->device().CurrentFill(), 1);
  // A piece longer than a buffer goes in buffer-sized parts.
  ASSERT_EQ(Write(5000, 9), 0);
  ASSERT_EQ(sink_->Played().size(), 3u);
  EXPECT_EQ(sink_->Played()[1].size(), 1u);
  EXPECT_EQ(sink_->Played()[2], Piece(3200, 9));
  EXPECT_EQ(sound_->device().CurrentFill(), 1800);
}

TEST_F(SoundTest, WithAllTenBuffersQueuedFurtherPcmIsDroppedUntilOneComesBack) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  // 10 full buffers go out; the piece that hands the tenth over finds no
  // free buffer and is dropped.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(Write(320, 1), 0);
  EXPECT_EQ(sink_->Played().size(), 10u);
  EXPECT_EQ(sink_->Queued(), 10u);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 0u);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Write(320, 2), 0) << "dropped, still accepted";
  EXPECT_EQ(sound_->device().CurrentFill(), 0);

  ASSERT_EQ(sink_->Complete(1), 1u);  // the device plays one buffer
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Write(320, 3), 0);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 11u);
  EXPECT_EQ(played[10], Piece(3200, 3)) << "nothing of the dropped PCM was kept";
}

TEST_F(SoundTest, ChangedParametersAreRefusedUntilReopened) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  ASSERT_EQ(Write(320, 1), 0);
  EXPECT_EQ(Write(320, 1, kPcm16k), -1);
  AudioParam otherCodec = kG711;
  otherCodec.codec = 100;
  EXPECT_EQ(Write(320, 1, otherCodec), -1) << "the four fields are compared as a whole";

  ASSERT_EQ(SoundOutReopen(&kPcm16k), 0);
  EXPECT_EQ(sink_->OpenCount(), 2);
  EXPECT_EQ(sink_->CloseCount(), 1);
  EXPECT_EQ(sink_->LastFormat().samplesPerSec, 16000);
  EXPECT_EQ(sound_->users(), 1) << "reopen registers no user";
  EXPECT_EQ(Write(320, 1, kPcm16k), 0);
  EXPECT_EQ(Write(320, 1), -1);
  // Reopening with the parameters the device has is a no-op.
  ASSERT_EQ(SoundOutReopen(&kPcm16k), 0);
  EXPECT_EQ(sink_->OpenCount(), 2);
  EXPECT_EQ(sound_->device().CurrentFill(), 320);
}

TEST_F(SoundTest, TheLastRegisteredUserClosesTheDevice) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  EXPECT_EQ(sink_->OpenCount(), 1);
  EXPECT_EQ(sound_->users(), 2);
  ASSERT_EQ(SoundOutClose(), 0);
  EXPECT_TRUE(sink_->IsOpen());
  EXPECT_EQ(Write(320, 1), 0);
  ASSERT_EQ(SoundOutClose(), 0);
  EXPECT_FALSE(sink_->IsOpen());
  EXPECT_FALSE(sound_->isOpen());
  EXPECT_EQ(sound_->param().samplesPerSec, 0);
  EXPECT_EQ(Write(320, 1), -1);
  // The count never goes below 0.
  EXPECT_EQ(SoundOutClose(), 0);
  EXPECT_EQ(sound_->users(), 0);
  // Open again: a fresh device with all ten buffers.
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 10u);
}

TEST_F(SoundTest, NoDeviceNullParametersAndFailedOpens) {
  EXPECT_EQ(SoundOutOpen(nullptr), -1);
  EXPECT_EQ(SoundOutReopen(nullptr), -1);
  EXPECT_EQ(SoundOutWrite(nullptr, 0, nullptr), -1);
  EXPECT_EQ(sound_->users(), 0);

  sink_->SetHasDevice(false);
  EXPECT_EQ(SoundOutOpen(&kG711), 6);
  EXPECT_EQ(sound_->users(), 1) << "counted whatever the result";
  EXPECT_EQ(Write(320, 1), -1);
  // Until the retry is due nothing is tried (a decoder asks with every frame).
  sink_->SetHasDevice(true);
  Pass(CSound::kRetryMs - 1);
  EXPECT_EQ(SoundOutReopen(&kG711), kSoundRetryLater);
  EXPECT_EQ(sink_->OpenCount(), 0);
  Pass(1);
  EXPECT_EQ(SoundOutReopen(&kG711), 0);
  EXPECT_EQ(Write(320, 1), 0);
  ASSERT_EQ(SoundOutClose(), 0);

  sink_->FailNextOpen(velko::sound::kBadFormat);
  EXPECT_EQ(SoundOutOpen(&kG711), velko::sound::kBadFormat);
  EXPECT_EQ(sound_->device().state(), WaveOutDevice::kFailed);
  EXPECT_EQ(Write(320, 1), -1);
  EXPECT_EQ(SoundOutReopen(&kG711), kSoundRetryLater);
  Pass(CSound::kRetryMs);
  EXPECT_EQ(SoundOutReopen(&kG711), 0) << "a failed device opens again";
  EXPECT_EQ(Write(320, 1), 0);
}

TEST_F(SoundTest, AFailedHandOverIsReturnedAndTheOutputIsClosedBeforeTheNextOpen) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  ASSERT_EQ(Write(3200, 1), 0);
  sink_->FailNextWrite(velko::sound::kError);
  EXPECT_EQ(Write(320, 2), velko::sound::kError);
  EXPECT_EQ(sound_->device().state(), WaveOutDevice::kFailed);
  EXPECT_EQ(Write(320, 3), -1);
  ASSERT_EQ(SoundOutReopen(&kG711), 0);
  EXPECT_EQ(sink_->OpenCount(), 2);
  EXPECT_EQ(sink_->CloseCount(), 1) << "the failed output was closed, not leaked";
  EXPECT_EQ(sound_->device().FreeBufferCount(), 10u);
  EXPECT_EQ(Write(320, 4), 0);
}

TEST_F(SoundTest, BuffersReturnedWhileClosingAreNotReused) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(Write(320, 1), 0);
  EXPECT_EQ(sink_->Queued(), 3u);
  ASSERT_EQ(SoundOutClose(), 0);
  EXPECT_EQ(sink_->Discarded(), 3u) << "closing discards what is queued";
  EXPECT_EQ(sound_->device().state(), WaveOutDevice::kClosed);
  EXPECT_EQ(Write(320, 1), -1);
}

// A device that reports a buffer late (after the player closed it and opened
// it again) or twice must not put a buffer back into use that is being
// filled or played: the writes after that would run past its end.
TEST_F(SoundTest, LateAndRepeatedReportsOfABufferAreIgnored) {
  using velko::sound::MemoryBackend;
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  for (int i = 0; i < 21; ++i) ASSERT_EQ(Write(320, 1), 0);  // two buffers handed over
  auto firstOpen = sink_->Withhold(2);
  ASSERT_EQ(firstOpen.size(), 2u);
  MemoryBackend::Deliver({firstOpen[0]});
  ASSERT_EQ(sound_->device().FreeBufferCount(), 8u) << "a report in time frees its buffer";
  MemoryBackend::Deliver({firstOpen[0]});
  ASSERT_EQ(sound_->device().FreeBufferCount(), 8u) << "the same report again is ignored";

  ASSERT_EQ(SoundOutReopen(&kPcm16k), 0);  // close and open: all ten buffers free
  ASSERT_EQ(sound_->device().FreeBufferCount(), 10u);
  MemoryBackend::Deliver(firstOpen);  // the closed output's reports come now
  ASSERT_EQ(sound_->device().FreeBufferCount(), 10u) << "reports of the closed output are ignored";

  // The new open hands over every buffer once, each whole, and a report of
  // the old open that names a buffer queued again now changes nothing.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(Write(320, static_cast<std::uint8_t>(i / 10), kPcm16k), 0);
  MemoryBackend::Deliver(firstOpen);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 0u);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 12u);
  for (std::size_t i = 2; i < played.size(); ++i) {
    EXPECT_EQ(played[i], Piece(3200, static_cast<std::uint8_t>(i - 2))) << "buffer handed over " << i;
  }
}

TEST_F(SoundTest, DecoderThreadsShareThePlayerWhileTheDeviceReturnsBuffers) {
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop) {
      if (sink_->Complete(1) == 0) std::this_thread::yield();
    }
  });
  std::vector<std::thread> decoders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    decoders.emplace_back([&, t] {
      const AudioParam mine = t % 2 ? kG711 : kPcm16k;
      if (SoundOutOpen(&mine) != 0 && SoundOutReopen(&mine) != 0) ++failures;
      std::vector<std::uint8_t> pcm(640, static_cast<std::uint8_t>(t));
      for (int i = 0; i < 300; ++i) {
        if (SoundOutWrite(pcm.data(), 640, &mine) != 0 && SoundOutReopen(&mine) == 0) {
          SoundOutWrite(pcm.data(), 640, &mine);
        }
      }
      SoundOutClose();
    });
  }
  for (auto& d : decoders) d.join();
  stop = true;
  device.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(sound_->users(), 0);
  EXPECT_FALSE(sink_->IsOpen());
}

// The real output on ALSA's "null" device.
class AlsaSoundTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    velko::sound::SetBackend(nullptr);
  }
  void TearDown() override {
    SoundTest::TearDown();
    velko::sound::SetAlsaDeviceName("default");
  }
};

TEST_F(AlsaSoundTest, OpensWritesAndClosesOnTheNullDevice) {
  velko::sound::SetAlsaDeviceName("null");
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Write(320, static_cast<std::uint8_t>(i)), 0);
  ASSERT_EQ(SoundOutReopen(&kPcm16k), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Write(640, 1, kPcm16k), 0);
  EXPECT_EQ(SoundOutClose(), 0);
  EXPECT_EQ(sound_->device().state(), WaveOutDevice::kClosed);
}

TEST_F(AlsaSoundTest, NoSuchDeviceGivesNoDeviceResult) {
  velko::sound::SetAlsaDeviceName("velko_no_such_device");
  EXPECT_EQ(SoundOutOpen(&kG711), 6);
  EXPECT_EQ(Write(320, 1), -1);
  EXPECT_EQ(SoundOutClose(), 0);
}

}  // namespace
