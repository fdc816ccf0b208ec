// Audio through the decoder object: each codec's frames decode to the
// expected samples and reach the shared sound device; registration with the
// device follows what the decoder actually uses.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "PictalDebug.h"
#include "decoder_test_support.h"
#include "voice.h"

namespace {

using pictal_test::kNoAudio;

class DecoderAudio : public pictal_test::PictalFixture {
 protected:
  // Everything the device got so far: buffers handed over plus the one being filled.
  size_t BytesAtDevice() {
    size_t n = static_cast<size_t>(sound_->device().CurrentFill());
    for (const auto& b : sink_->Played()) n += b.size();
    return n;
  }
  std::vector<uint8_t> PlayedBytes() {
    std::vector<uint8_t> all;
    for (const auto& b : sink_->Played()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

struct AudioCase {
  const char* name;
  AudioParam param;
  size_t payload;         // bytes per frame
  size_t samplesPerFrame;  // expected
};

// Frames of random payload (every byte pattern is valid for these codecs;
// DVI4 blocks get a valid step index).
std::vector<std::vector<uint8_t>> Payloads(const AudioCase& c, int count) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> p(c.payload);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    if (c.param.codec == AUDIO_TYPE_ADPCM) p[2] = static_cast<uint8_t>(rng() % 89), p[3] = 0;
    out.push_back(p);
  }
  return out;
}

TEST_F(DecoderAudio, EveryCodecReachesTheSoundDevice) {
  const AudioCase cases[] = {
      {"G.711 A-law", {AUDIO_TYPE_G711A, 1, 16, 8000}, 160, 160},
      {"G.711 A-law, caller's bit count 8", {AUDIO_TYPE_G711A, 1, 8, 8000}, 320, 320},
      {"G.726 16 kbit/s", {AUDIO_TYPE_G726, 1, 2, 8000}, 40, 160},
      {"G.726 24 kbit/s", {AUDIO_TYPE_G726, 1, 3, 8000}, 60, 160},
      {"G.726 32 kbit/s", {AUDIO_TYPE_G726, 1, 4, 8000}, 80, 160},
      {"G.726 40 kbit/s", {AUDIO_TYPE_G726, 1, 5, 8000}, 100, 160},
      {"G.726 largest frame", {AUDIO_TYPE_G726, 1, 2, 8000}, 510, 2040},
      {"ADPCM DVI4", {AUDIO_TYPE_ADPCM, 1, 16, 8000}, 84, 160},
      {"PCM 16 kHz", {AUDIO_TYPE_PCM, 1, 16, 16000}, 320, 160},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPictal* dec = nullptr;
    ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &c.param, &dec), 1);
    EXPECT_EQ(sound_->users(), 1);
    EXPECT_EQ(sink_->LastFormat().bitsPerSample, 16) << "the device plays the decoded 16-bit PCM";
    EXPECT_EQ(sink_->LastFormat().samplesPerSec, c.param.samplesPerSec);

    // What the frames decode to, from a voice decoder of our own.
    std::unique_ptr<velko::voice::Decoder> reference;
    if (c.param.codec == AUDIO_TYPE_G711A) reference = velko::voice::Decoder::Create(velko::voice::Codec::kG711ALaw);
    if (c.param.codec == AUDIO_TYPE_G726)
      reference = velko::voice::Decoder::Create(velko::voice::Codec::kG726, c.param.bitsPerSample);
    if (c.param.codec == AUDIO_TYPE_ADPCM) reference = velko::voice::Decoder::Create(velko::voice::Codec::kAdpcmDvi4);

    std::vector<uint8_t> expected;
    const int frames = 12;
    for (const auto& payload : Payloads(c, frames)) {
      std::vector<uint8_t> frame = payload;
      if (c.param.codec != AUDIO_TYPE_PCM) {
        frame = velko::voice::AddHeader(payload.data(), payload.size());
        std::vector<int16_t> pcm(4096);
        size_t n = 0;
        ASSERT_EQ(reference->DecodeFrame(frame.data(), frame.size(), pcm.data(), pcm.size(), &n), 0);
        ASSERT_EQ(n, c.samplesPerFrame);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        expected.insert(expected.end(), bytes, bytes + n * 2);
      } else {
        expected.insert(expected.end(), payload.begin(), payload.end());
      }
      DecodedPicture pic{};
      ASSERT_EQ(AV_FrameDecoderStream(dec, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &c.param,
                                      0, &pic),
                0);
      sink_->Complete(sink_->Queued());  // the device plays what it was given
    }
    EXPECT_EQ(BytesAtDevice(), c.samplesPerFrame * 2 * frames);
    auto played = PlayedBytes();
    ASSERT_FALSE(played.empty());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin())) << "the PCM arrives unchanged, in order";
    EXPECT_EQ(AV_CloseDecoderStream(dec), 0);
    EXPECT_EQ(sound_->users(), 0);
    EXPECT_FALSE(sound_->isOpen());
    TearDown();
    SetUp();
  }
}

TEST_F(DecoderAudio, UnknownCodecAndBadFramesAreRefused) {
  AudioParam alaw{AUDIO_TYPE_G711A, 1, 16, 8000};
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &alaw, &dec), 1);
  std::vector<uint8_t> pcm(320, 0x55);
  AudioParam unknown{104, 1, 16, 8000};
  DecodedPicture pic{};
  EXPECT_EQ(AV_FrameDecoder(dec, pcm.data(), 320, AV_TYPE_AUDIO, &unknown), -1);
  EXPECT_EQ(AV_FrameDecoderAU(dec, pcm.data(), 320, AV_TYPE_AUDIO, &unknown, &pic), -1);
  EXPECT_EQ(AV_FrameDecoderStream(dec, pcm.data(), 320, AV_TYPE_AUDIO, &unknown, 0, &pic), -1);
  // A frame without its voice header gives the voice decoder's own code,
  // which callers that stop on -3 do not mistake for a fatal error.
  int r = AV_FrameDecoderStream(dec, pcm.data(), 320, AV_TYPE_AUDIO, &alaw, 0, &pic);
  EXPECT_EQ(r, AV_VOICE_ERR_HEADER);
  EXPECT_EQ(BytesAtDevice(), 0u);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
}

// A decoder made without audio does not open the device; its first audio
// frame does (and counts it as a user), and its close gives the device back.
TEST_F(DecoderAudio, DecoderWithoutAudioOpensOnFirstFrameAndReleasesOnClose) {
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &kNoAudio, &dec), 1);
  EXPECT_EQ(sink_->OpenCount(), 0);
  EXPECT_EQ(sound_->users(), 0);
  AudioParam pcmParam{AUDIO_TYPE_PCM, 1, 16, 8000};
  std::vector<uint8_t> pcm(320, 0x21);
  EXPECT_EQ(AV_FrameDecoder(dec, pcm.data(), 320, AV_TYPE_AUDIO, &pcmParam), 0);
  EXPECT_TRUE(sound_->isOpen());
  EXPECT_EQ(sound_->users(), 1);
  EXPECT_EQ(BytesAtDevice(), 320u);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
  EXPECT_EQ(sound_->users(), 0);
  EXPECT_FALSE(sound_->isOpen());
}

// Closing a decoder that never used sound leaves another decoder's sound alone.
TEST_F(DecoderAudio, SilentDecoderClosingKeepsAnotherDecodersSound) {
  AudioParam alaw{AUDIO_TYPE_G711A, 1, 16, 8000};
  CPictal* playing = nullptr;
  CPictal* silent = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &alaw, &playing), 1);
  ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &kNoAudio, &silent), 1);
  EXPECT_EQ(sound_->users(), 1);
  EXPECT_EQ(AV_CloseDecoderStream(silent), 0);
  EXPECT_EQ(sound_->users(), 1);
  EXPECT_TRUE(sound_->isOpen());
  auto frame = velko::voice::AddHeader(std::vector<uint8_t>(160, 0xd5).data(), 160);
  DecodedPicture pic{};
  EXPECT_EQ(AV_FrameDecoderStream(playing, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &alaw, 0, &pic),
            0);
  EXPECT_EQ(sink_->OpenCount(), 1) << "no reopen was needed";
  EXPECT_EQ(BytesAtDevice(), 320u);
  EXPECT_EQ(AV_CloseDecoderStream(playing), 0);
  EXPECT_FALSE(sound_->isOpen());
}

}  // namespace

// ---- a machine without a sound device ---------------------------------------

// The clock the sound output paces its retries by, moved by the test.
std::atomic<int64_t> g_soundNowMs{1000000};
int64_t SoundNow() { return g_soundNowMs.load(); }

// The memory sink, counting how often the player looks for a device.
class CountingBackend : public velko::sound::Backend {
 public:
  explicit CountingBackend(std::shared_ptr<velko::sound::MemoryBackend> sink) : sink_(std::move(sink)) {}
  bool HasDevice() override {
    ++looks;
    return sink_->HasDevice();
  }
  int Open(const velko::sound::PcmFormat& f, velko::sound::Callback cb, void* instance,
           std::unique_ptr<velko::sound::Output>* out) override {
    return sink_->Open(f, cb, instance, out);
  }
  std::string Name() const override { return "counting"; }
  std::atomic<int> looks{0};

 private:
  std::shared_ptr<velko::sound::MemoryBackend> sink_;
};

// Five minutes of a camera with sound on a machine without a sound device:
// every picture is drawn; the device is looked for every ten seconds, not for
// every audio frame; "Has no waveout device" is written once and nothing else
// about sound is; the program is told once that sound is off. When a device
// turns up, the next try opens it, the program is told once that sound is
// back, and the sound plays; a device lost again is not written about again
// (the program is told). (It wrote two lines per audio frame, 40 a second,
// and told the program nothing; later once a minute.)
TEST_F(DecoderAudio, WithoutADeviceThePicturesPlayAndTheLossIsSaidOnce) {
  auto counting = std::make_shared<CountingBackend>(sink_);
  velko::sound::SetBackend(counting);
  CSound::SetClock(&SoundNow);
  sound_->ForgetFailure();
  std::vector<std::pair<bool, int>> told;
  std::mutex toldLock;
  velko::sound::SetStateListener([&](bool available, int result) {
    std::lock_guard<std::mutex> lock(toldLock);
    told.emplace_back(available, result);
  });
  sink_->SetHasDevice(false);

  const velko::testclip::Clip clip = velko::testclip::MakeClip({160, 128, 25, 25, 1});
  const uintptr_t window = Window(160, 128);
  auto surface = velko::display::FindMemorySurface(window);
  const AudioParam alaw{AUDIO_TYPE_G711A, 1, 16, 8000};
  std::vector<uint8_t> payload(160, 0x55);
  const std::vector<uint8_t> frame = velko::voice::AddHeader(payload.data(), payload.size());

  testing::internal::CaptureStderr();
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(window, AV_VIDEO_H264, &alaw, &dec), 1);
  // 25 pictures and 50 audio frames of 20 ms a second, for 300 seconds.
  const int seconds = 300;
  size_t drawn = 0;
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(AV_FrameDecoder(dec, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &alaw), 0);
      if (i % 2 == 0) {
        for (const auto& nal : clip.nals)
          if (nal.frame == (i / 2) % 25) AV_FrameDecoder(dec, nal.bytes.data(), static_cast<int>(nal.bytes.size()),
                                                         AV_TYPE_VIDEO, &alaw);
        ++drawn;
      }
      g_soundNowMs += 20;
    }
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(surface->DrawCount(), drawn) << "every picture is drawn";
  EXPECT_EQ(sink_->OpenCount(), 0);
  EXPECT_GE(counting->looks.load(), seconds * 1000 / CSound::kRetryMs);
  EXPECT_LE(counting->looks.load(), seconds * 1000 / CSound::kRetryMs + 1) << "looked for with every frame";
  size_t notices = 0;
  for (size_t at = said.find("Has no waveout device"); at != std::string::npos;
       at = said.find("Has no waveout device", at + 1))
    ++notices;
  EXPECT_EQ(notices, 1u) << said.substr(0, 2000);
  EXPECT_EQ(said.find("SoundOutReopen"), std::string::npos) << said.substr(0, 2000);
  EXPECT_EQ(said.find("SoundOutOpen fail"), std::string::npos) << said.substr(0, 2000);
  {
    std::lock_guard<std::mutex> lock(toldLock);
    ASSERT_EQ(told.size(), 1u) << "the program is told once";
    EXPECT_FALSE(told[0].first);
    EXPECT_EQ(told[0].second, kSoundNoDevice);
  }

  // A device turns up: within one retry period the sound plays.
  sink_->SetHasDevice(true);
  for (int i = 0; i < 50 * CSound::kRetryMs / 1000 + 50; ++i) {
    AV_FrameDecoder(dec, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &alaw);
    g_soundNowMs += 20;
  }
  EXPECT_EQ(sink_->OpenCount(), 1);
  EXPECT_GT(BytesAtDevice(), 0u);
  {
    std::lock_guard<std::mutex> lock(toldLock);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].first);
  }

  // Lost again (a closed stream lets the device go; the next one finds none).
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
  sink_->SetHasDevice(false);
  testing::internal::CaptureStderr();
  ASSERT_EQ(AV_CreateDecoder(window, AV_VIDEO_H264, &alaw, &dec), 1);
  for (int i = 0; i < 50 * 120; ++i) {
    AV_FrameDecoder(dec, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &alaw);
    g_soundNowMs += 20;
  }
  const std::string again = testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.find("Has no waveout device"), std::string::npos) << again.substr(0, 2000);
  {
    std::lock_guard<std::mutex> lock(toldLock);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_FALSE(told[2].first);
  }
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
  velko::sound::SetStateListener(nullptr);
  CSound::SetClock(nullptr);
  sound_->ForgetFailure();
}

// A program that gives the library a sink of its own (VelkoPC: its log file)
// gets the library's debugger output there, and the console none of it.
static std::vector<std::string> g_sunk;
static void Sink(const char* text) { g_sunk.emplace_back(text); }

TEST_F(DecoderAudio, TheDebuggerOutputGoesToTheProgramsSink) {
  CSound::SetClock(&SoundNow);
  sound_->ForgetFailure();
  sink_->SetHasDevice(false);
  g_sunk.clear();
  pictal::SetDebugSink(&Sink);
  testing::internal::CaptureStderr();
  const AudioParam alaw{AUDIO_TYPE_G711A, 1, 16, 8000};
  CPictal* dec = nullptr;
  ASSERT_EQ(AV_CreateDecoder(Window(32, 32), AV_VIDEO_H264, &alaw, &dec), 1);
  const std::vector<uint8_t> frame = velko::voice::AddHeader(std::vector<uint8_t>(160, 0x55).data(), 160);
  AV_FrameDecoder(dec, frame.data(), static_cast<int>(frame.size()), AV_TYPE_AUDIO, &alaw);
  EXPECT_EQ(AV_CloseDecoder(dec), 0);
  const std::string console = testing::internal::GetCapturedStderr();
  pictal::SetDebugSink(nullptr);
  EXPECT_EQ(console.find("Has no waveout device"), std::string::npos) << console;
  EXPECT_NE(std::find(g_sunk.begin(), g_sunk.end(), std::string("Has no waveout device!!!\n")), g_sunk.end());
  sink_->SetHasDevice(true);
  CSound::SetClock(nullptr);
  sound_->ForgetFailure();
}
