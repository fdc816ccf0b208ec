#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PictalSound.h"
#include "velko_sound.h"

namespace {

constexpr AudioParam kG711{102, 1, 16, 8000};
constexpr AudioParam kPcm16k{103, 1, 16, 16000};
constexpr int kPcmCodec = 103;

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
    // Periods go to the output as they fill; the lead has a test of its own.
    SoundOutSetLeadMs(0);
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
    SoundOutSetLeadMs(WaveOutDevice::kDefaultLeadMs);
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

// Live sound is heard with its picture: a period (20 ms) goes to the
// device as soon as it is there, not when a whole buffer (200 ms) is full.
TEST_F(SoundTest, APeriodGoesToTheDeviceAtOnce) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  EXPECT_EQ(sink_->LastFormat().samplesPerSec, 8000);
  EXPECT_EQ(sink_->LastFormat().bitsPerSample, 16);
  EXPECT_EQ(sink_->LastFormat().channels, 1);
  ASSERT_EQ(Write(160, 1), 0);
  EXPECT_EQ(sink_->Played().size(), 0u) << "half a period waits for the rest";
  EXPECT_EQ(sound_->device().CurrentFill(), 160);
  ASSERT_EQ(Write(160, 2), 0);
  ASSERT_EQ(Write(320, 3), 0);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 2u);
  std::vector<std::uint8_t> first = Piece(160, 1);
  first.insert(first.end(), 160, 2);
  EXPECT_EQ(played[0], first);
  EXPECT_EQ(played[1], Piece(320, 3));
  EXPECT_EQ(sound_->device().CurrentFill(), 0);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 8u);
  EXPECT_EQ(sound_->device().QueuedMs(), 40);
  EXPECT_EQ(SoundOutQueuedMs(&kG711), 40);
  EXPECT_EQ(SoundOutQueuedMs(&kPcm16k), -1) << "not open for these";
}

// The device gathers its lead before it plays, after the open and again
// each time it has run dry, so that a writer held up for that long is not
// heard; a lead that does not fill within its own time plays as it is. Its
// bound still drops what would wait longer than 200 ms.
TEST_F(SoundTest, TheDeviceGathersItsLeadBeforePlayingAndAgainAfterRunningDry) {
  SoundOutSetLeadMs(60);
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  EXPECT_TRUE(sound_->device().priming());
  EXPECT_EQ(SoundOutHeardInMs(&kG711), 60) << "sound written now is heard after the lead";
  ASSERT_EQ(Write(320, 1), 0);
  ASSERT_EQ(Write(320, 2), 0);
  EXPECT_EQ(sink_->Played().size(), 0u) << "40 ms of a 60 ms lead: nothing plays yet";
  EXPECT_EQ(SoundOutQueuedMs(&kG711), 40);
  EXPECT_EQ(SoundOutHeardInMs(&kG711), 60);
  ASSERT_EQ(Write(320, 3), 0);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 3u) << "the lead is there: it plays, in order";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(played[size_t(i)], Piece(320, std::uint8_t(i + 1)));
  EXPECT_FALSE(sound_->device().priming());
  ASSERT_EQ(Write(320, 4), 0);
  EXPECT_EQ(sink_->Played().size(), 4u) << "playing, each period goes on at once";
  EXPECT_EQ(SoundOutHeardInMs(&kG711), 80);

  ASSERT_EQ(sink_->Complete(4), 4u);  // all of it heard: the device has run dry
  EXPECT_EQ(SoundOutHeardInMs(&kG711), 60);
  ASSERT_EQ(Write(320, 5), 0);
  EXPECT_EQ(sink_->Played().size(), 4u) << "after running dry the lead is gathered again";
  Pass(59);
  EXPECT_EQ(SoundOutHeardInMs(&kG711), 60);
  EXPECT_EQ(sink_->Played().size(), 4u);
  Pass(1);
  SoundOutHeardInMs(&kG711);
  ASSERT_EQ(sink_->Played().size(), 5u) << "nothing more came within the lead: what there is plays";
  EXPECT_EQ(sink_->Played()[4], Piece(320, 5));

  // The bound: 200 ms counting what the output holds, the lead included.
  const SoundStats before = SoundOutStats();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write(320, 6), 0);
  EXPECT_EQ(SoundOutStats().droppedBytes - before.droppedBytes, 320u) << "one frame beyond 200 ms is dropped";
  EXPECT_EQ(SoundOutQueuedMs(&kG711), WaveOutDevice::kMaxQueuedMs);
}

TEST_F(SoundTest, APieceLongerThanABufferGoesInBufferSizedParts) {
  const AudioParam stereo48k{kPcmCodec, 2, 16, 48000};  // a period is more than a buffer
  ASSERT_EQ(SoundOutOpen(&stereo48k), 0);
  ASSERT_EQ(Write(3200, 7, stereo48k), 0);
  ASSERT_EQ(sink_->Played().size(), 1u) << "a whole buffer goes at once";
  ASSERT_EQ(Write(5000, 9, stereo48k), 0);
  ASSERT_EQ(sink_->Played().size(), 2u);
  EXPECT_EQ(sink_->Played()[1], Piece(3200, 9));
  EXPECT_EQ(sound_->device().CurrentFill(), 1800);
  ASSERT_EQ(Write(1401, 8, stereo48k), 0);
  ASSERT_EQ(sink_->Played().size(), 3u) << "a piece that does not fit hands the buffer over as it is";
  EXPECT_EQ(sink_->Played()[2].size(), 1800u);
  EXPECT_EQ(sound_->device().CurrentFill(), 1401);
}

// Sound that would wait more than 200 ms to be heard is dropped and counted,
// and so is sound for which no buffer is free; what was dropped is not
// played later.
TEST_F(SoundTest, SoundBeyondTheQueueBoundIsDroppedAndCounted) {
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  const SoundStats before = SoundOutStats();
  SoundOutTakeTally();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write(320, 1), 0);
  EXPECT_EQ(sink_->Played().size(), 10u);
  EXPECT_EQ(sound_->device().QueuedMs(), WaveOutDevice::kMaxQueuedMs);
  SoundTally tally = SoundOutTakeTally();
  EXPECT_EQ(tally.queuedBytes, 3200u);
  EXPECT_EQ(tally.droppedBytes, 0u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Write(320, 2), 0) << "dropped, still accepted";
  tally = SoundOutTakeTally();
  EXPECT_EQ(tally.queuedBytes, 0u);
  EXPECT_EQ(tally.droppedBytes, 1600u);
  EXPECT_EQ(SoundOutStats().droppedBytes - before.droppedBytes, 1600u);
  EXPECT_EQ(sound_->device().CurrentFill(), 0);

  ASSERT_EQ(sink_->Complete(1), 1u);  // the device plays one buffer
  EXPECT_EQ(SoundOutStats().playedBytes - before.playedBytes, 320u);
  EXPECT_EQ(sound_->device().QueuedMs(), WaveOutDevice::kMaxQueuedMs - 20);
  ASSERT_EQ(Write(320, 3), 0);
  ASSERT_EQ(Write(320, 4), 0);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 11u);
  EXPECT_EQ(played[10], Piece(320, 3)) << "nothing of the dropped PCM was kept";
  EXPECT_EQ(SoundOutStats().droppedBytes - before.droppedBytes, 1920u);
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
  ASSERT_EQ(Write(160, 1), 0);
  sink_->FailNextWrite(velko::sound::kError);
  const SoundStats before = SoundOutStats();
  EXPECT_EQ(Write(160, 2), velko::sound::kError);
  EXPECT_EQ(SoundOutStats().droppedBytes - before.droppedBytes, 320u) << "the buffer that failed is not played";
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
  const SoundStats before = SoundOutStats();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(320, 1), 0);
  EXPECT_EQ(sink_->Queued(), 3u);
  ASSERT_EQ(SoundOutClose(), 0);
  EXPECT_EQ(sink_->Discarded(), 3u) << "closing discards what is queued";
  EXPECT_EQ(SoundOutStats().discardedBytes - before.discardedBytes, 960u);
  EXPECT_EQ(SoundOutStats().playedBytes - before.playedBytes, 0u) << "discarded is not played";
  EXPECT_EQ(sound_->device().state(), WaveOutDevice::kClosed);
  EXPECT_EQ(Write(320, 1), -1);
}

// A device that reports a buffer late (after the player closed it and opened
// it again) or twice must not put a buffer back into use that is being
// filled or played: the writes after that would run past its end.
TEST_F(SoundTest, LateAndRepeatedReportsOfABufferAreIgnored) {
  using velko::sound::MemoryBackend;
  ASSERT_EQ(SoundOutOpen(&kG711), 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Write(320, 1), 0);  // two buffers handed over
  auto firstOpen = sink_->Withhold(2);
  ASSERT_EQ(firstOpen.size(), 2u);
  MemoryBackend::Deliver({firstOpen[0]});
  ASSERT_EQ(sound_->device().FreeBufferCount(), 9u) << "a report in time frees its buffer";
  MemoryBackend::Deliver({firstOpen[0]});
  ASSERT_EQ(sound_->device().FreeBufferCount(), 9u) << "the same report again is ignored";

  ASSERT_EQ(SoundOutReopen(&kPcm16k), 0);  // close and open: all ten buffers free
  ASSERT_EQ(sound_->device().FreeBufferCount(), 10u);
  MemoryBackend::Deliver(firstOpen);  // the closed output's reports come now
  ASSERT_EQ(sound_->device().FreeBufferCount(), 10u) << "reports of the closed output are ignored";

  // The new open hands over every buffer once, each whole, and a report of
  // the old open that names a buffer queued again now changes nothing.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Write(640, static_cast<std::uint8_t>(i), kPcm16k), 0);
  MemoryBackend::Deliver(firstOpen);
  EXPECT_EQ(sound_->device().FreeBufferCount(), 0u);
  auto played = sink_->Played();
  ASSERT_EQ(played.size(), 12u);
  for (std::size_t i = 2; i < played.size(); ++i) {
    EXPECT_EQ(played[i], Piece(640, static_cast<std::uint8_t>(i - 2))) << "buffer handed over " << i;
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
