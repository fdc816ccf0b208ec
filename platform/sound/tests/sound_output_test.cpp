#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "velko_sound.h"

namespace velko {
namespace sound {
namespace {

// Collects callbacks; waits for them with a generous hang guard only.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<void*> done;
  int closes = 0;

  static void Callback(Message message, void* instance, void* token) {
    auto* self = static_cast<Recorder*>(instance);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (message == Message::kDone) self->done.push_back(token);
    if (message == Message::kClose) ++self->closes;
    self->changed.notify_all();
  }
  bool WaitDone(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done.size() >= count; });
  }
};

TEST(AlsaOutput, PlaysOnNullDeviceAndReportsEveryBufferInOrder) {
  auto backend = MakeAlsaBackend("null");
  ASSERT_TRUE(backend->HasDevice());
  Recorder recorder;
  std::unique_ptr<Output> output;
  ASSERT_EQ(backend->Open({1, 16, 8000}, Recorder::Callback, &recorder, &output), kOk);
  std::vector<std::uint8_t> pcm(3200, 0x11);
  int tokens[5];
  for (int& t : tokens) ASSERT_EQ(output->Write(pcm.data(), pcm.size(), &t), kOk);
  ASSERT_TRUE(recorder.WaitDone(5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(recorder.done[i], &tokens[i]);
  EXPECT_EQ(output->Reset(), kOk);
  EXPECT_EQ(output->Close(), kOk);
  EXPECT_EQ(recorder.closes, 1);
  EXPECT_EQ(output->Write(pcm.data(), pcm.size(), nullptr), kInvalid);
  EXPECT_EQ(output->Close(), kInvalid);
}

TEST(AlsaOutput, MissingDeviceAndBadFormatsFailToOpen) {
  Recorder recorder;
  std::unique_ptr<Output> output;
  auto missing = MakeAlsaBackend("velko_no_such_device");
  EXPECT_FALSE(missing->HasDevice());
  EXPECT_NE(missing->Open({1, 16, 8000}, Recorder::Callback, &recorder, &output), kOk);
  EXPECT_FALSE(output);
  auto null = MakeAlsaBackend("null");
  struct {
    PcmFormat format;
  } bad[] = {{{1, 12, 8000}}, {{0, 16, 8000}}, {{1, 16, 0}}};
  for (const auto& c : bad) {
    EXPECT_EQ(null->Open(c.format, Recorder::Callback, &recorder, &output), kBadFormat)
        << c.format.channels << "/" << c.format.bitsPerSample << "/" << c.format.samplesPerSec;
  }
  EXPECT_EQ(recorder.closes, 0);
}

TEST(SoundSettings, DeviceNameAndBackendAreProcessSettings) {
  SetAlsaDeviceName("null");
  EXPECT_EQ(AlsaDeviceName(), "null");
  EXPECT_EQ(CurrentBackend()->Name(), "alsa:null");
  auto memory = std::make_shared<MemoryBackend>();
  SetBackend(memory);
  EXPECT_EQ(CurrentBackend(), memory);
  SetBackend(nullptr);
  EXPECT_EQ(CurrentBackend()->Name(), "alsa:null");
  SetAlsaDeviceName("");
  EXPECT_EQ(AlsaDeviceName(), "default");
}

TEST(MemoryBackend, ResetAndCloseDiscardQueuedBuffers) {
  MemoryBackend backend;
  Recorder recorder;
  std::unique_ptr<Output> output;
  ASSERT_EQ(backend.Open({2, 16, 44100}, Recorder::Callback, &recorder, &output), kOk);
  std::uint8_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int a, b, c;
  output->Write(pcm, 8, &a);
  output->Write(pcm, 4, &b);
  EXPECT_EQ(backend.Queued(), 2u);
  EXPECT_EQ(backend.Complete(1), 1u);
  EXPECT_EQ(recorder.done, std::vector<void*>{&a});
  output->Reset();
  EXPECT_EQ(recorder.done, (std::vector<void*>{&a, &b}));
  EXPECT_EQ(backend.Discarded(), 1u);
  output->Write(pcm, 2, &c);
  output->Close();
  EXPECT_EQ(recorder.done.back(), &c);
  EXPECT_EQ(recorder.closes, 1);
  EXPECT_FALSE(backend.IsOpen());
  ASSERT_EQ(backend.Played().size(), 3u);
  EXPECT_EQ(backend.Played()[1], (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace sound
}  // namespace velko
