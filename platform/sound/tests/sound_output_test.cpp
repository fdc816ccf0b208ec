#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

template <typename Cond>
bool WaitFor(Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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

// The real-time sink plays each buffer for as long as it lasts at the
// sample rate, in order, one right after the other; a listener hears each as
// it starts. Like a sound card, it takes each buffer into its own at once
// (reported done before Write returns) and says what it holds by its clock.
// Reset cuts the playing one short; after Close nothing is reported.
TEST(RealTimeSink, PlaysAtTheSampleRateInOrderAndStopsOnReset) {
  using Clock = RealTimeBackend::Clock;
  RealTimeBackend sink;
  std::mutex heardLock;
  std::vector<std::pair<std::uint8_t, Clock::time_point>> heard;
  sink.SetListener([&](const std::uint8_t* pcm, std::size_t size, const PcmFormat& format, Clock::time_point start) {
    ASSERT_GT(size, 0u);
    EXPECT_EQ(format.samplesPerSec, 8000);
    std::lock_guard<std::mutex> lock(heardLock);
    heard.push_back({pcm[0], start});
  });
  Recorder recorder;
  std::unique_ptr<Output> output;
  ASSERT_EQ(sink.Open({1, 16, 8000}, Recorder::Callback, &recorder, &output), kOk);
  std::vector<std::vector<std::uint8_t>> pcm;
  for (int i = 0; i < 5; ++i) pcm.emplace_back(320, static_cast<std::uint8_t>(i));  // 20 ms each
  int tokens[5];
  const auto begin = Clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(output->Write(pcm[i].data(), pcm[i].size(), &tokens[i]), kOk);
  const long held = output->DeviceDelayFrames();
  const auto frames = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count() * 8 / 1000;
  EXPECT_LE(held, 800);
  EXPECT_GE(held, 800 - frames - 1) << "it holds the 100 ms written, less what it has played since";
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.done.size(), 5u) << "each taken into the device as it was written";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(recorder.done[i], &tokens[i]);
  }
  ASSERT_TRUE(WaitFor([&] { return sink.PlayedBytes() == 1600u; }));
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(100)) << "five buffers of 20 ms take 100 ms at least";
  EXPECT_EQ(output->DeviceDelayFrames(), 0);
  {
    std::lock_guard<std::mutex> lock(heardLock);
    ASSERT_EQ(heard.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(heard[i].first, i);
    for (int i = 1; i < 5; ++i) {
      EXPECT_EQ(heard[i].second - heard[i - 1].second, std::chrono::milliseconds(20)) << "one right after the other";
    }
  }
  EXPECT_EQ(sink.PlayedBytes(), 1600u);

  // A long buffer and one behind it: Reset cuts the first short and
  // discards the second, both reported done.
  std::vector<std::uint8_t> longPcm(16000, 7);  // one second
  ASSERT_EQ(output->Write(longPcm.data(), longPcm.size(), &tokens[0]), kOk);
  ASSERT_EQ(output->Write(pcm[1].data(), pcm[1].size(), &tokens[1]), kOk);
  const auto cutAt = Clock::now();
  EXPECT_EQ(output->Reset(), kOk);
  EXPECT_LT(Clock::now() - cutAt, std::chrono::milliseconds(900)) << "not played out";
  ASSERT_TRUE(recorder.WaitDone(7));
  EXPECT_EQ(sink.PlayedBytes(), 1600u);
  EXPECT_EQ(sink.DiscardedBytes(), 16320u);
  EXPECT_EQ(output->Close(), kOk);
  EXPECT_EQ(recorder.closes, 1);
  EXPECT_EQ(output->Write(pcm[0].data(), pcm[0].size(), nullptr), kInvalid);
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(recorder.done.size(), 7u);
}

// What the sink holds and when it is heard go by its clock alone: its
// thread held up (here by the listener, as a starved machine holds it)
// neither keeps played sound counted as held nor delays what comes next.
TEST(RealTimeSink, WhatItHoldsGoesByItsClockNotByWhenItsThreadRuns) {
  using Clock = RealTimeBackend::Clock;
  RealTimeBackend sink;
  std::atomic<bool> release{false};
  std::mutex heardLock;
  std::vector<Clock::time_point> heard;
  sink.SetListener([&](const std::uint8_t*, std::size_t, const PcmFormat&, Clock::time_point start) {
    {
      std::lock_guard<std::mutex> lock(heardLock);
      heard.push_back(start);
    }
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Recorder recorder;
  std::unique_ptr<Output> output;
  ASSERT_EQ(sink.Open({1, 16, 8000}, Recorder::Callback, &recorder, &output), kOk);
  std::vector<std::uint8_t> pcm(320, 1);  // 20 ms
  int tokens[6];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(output->Write(pcm.data(), pcm.size(), &tokens[i]), kOk);
  std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(110));
  EXPECT_EQ(output->DeviceDelayFrames(), 0) << "played out by its clock while its thread was held";
  const auto again = Clock::now();
  ASSERT_EQ(output->Write(pcm.data(), pcm.size(), &tokens[5]), kOk);
  const auto written = Clock::now();
  EXPECT_GT(output->DeviceDelayFrames(), 0);
  EXPECT_LE(output->DeviceDelayFrames(), 160) << "run dry: the next buffer is heard as it is written";
  release = true;
  ASSERT_TRUE(WaitFor([&] { return sink.PlayedBytes() == 6u * 320; }));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.done.size(), 6u);
  }
  std::lock_guard<std::mutex> lock(heardLock);
  ASSERT_EQ(heard.size(), 6u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(heard[i] - heard[i - 1], std::chrono::milliseconds(20));
  EXPECT_GE(heard[5], again);
  EXPECT_LE(heard[5], written) << "heard when written, not when the thread woke";
  EXPECT_EQ(sink.Underruns(), 1u);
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
