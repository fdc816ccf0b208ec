#include "CPictal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "PictalDebug.h"
#include "PictalSnapshot.h"
#include "PictalSound.h"

namespace {

// The library's messages go to the debugger output (PictalDebug.h).
void DebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugOut(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  pictal::DebugWrite(text);
}

// Pieces handed to the sound device at once: a device buffer takes 3200 bytes.
constexpr size_t kMaxSoundWrite = 2000;

// Every codec's output is 16-bit PCM, so the sound device is opened and fed
// with 16 bits whatever bit count the caller gave (for G.726 it is the code
// size, for the others often the camera's coded bit count).
AudioParam SoundParam(const AudioParam& audio) {
  AudioParam p = audio;
  p.bitsPerSample = 16;
  return p;
}

}  // namespace

CPictal::CPictal() = default;

CPictal::~CPictal() {
  // Close or CloseStream ran before delete in normal use; this only frees
  // what a failed Init left.
  ReleaseAll(false);
}

int CPictal::Init(std::uintptr_t hwnd, int videoType, const AudioParam* audio) {
  displayReady_ = false;
  hwnd_ = hwnd;
  videoType_ = videoType;
  current_ = Picture();
  previous_ = Picture();
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastShown_ = Picture();
  }
  if (videoType != AV_VIDEO_H264) {
    DebugOut("Unknow video type.\n");
    return 0;
  }
  attr_ = velko::h264dec::Config();  // 120 x 80 macroblocks at most, slice threads
  hDecoder_ = velko::h264dec::Decoder::Create(attr_);
  if (!hDecoder_) return 0;

  switch (audio->codec) {
    case AUDIO_TYPE_ADPCM:
      if (!VoiceFor(audio)) DebugOut("HI_VOICE_DecReset AUDIO_TYPE_ADPCM failed.\n");
      break;
    case AUDIO_TYPE_G726:
      if (!VoiceFor(audio)) DebugOut("HI_VOICE_DecReset AUDIO_TYPE_G726 failed.\n");
      break;
    case AUDIO_TYPE_G711A:
      if (!VoiceFor(audio)) DebugOut("HI_VOICE_DecReset AUDIO_TYPE_G711A failed.\n");
      break;
    default:
      break;
  }
  if (audio->codec != AUDIO_TYPE_NONE) {
    AudioParam sp = SoundParam(*audio);
    soundRegistered_ = true;  // counted as a user whatever the result
    // No device (or one waiting for its next try) is said by the sound
    // output itself, at a pace of its own.
    const int r = SoundOutOpen(&sp);
    if (r != 0 && r != kSoundNoDevice && r != kSoundRetryLater) DebugOut("SoundOutOpen fail\n");
  }
  return 1;
}

velko::voice::Decoder* CPictal::VoiceFor(const AudioParam* audio) {
  using velko::voice::Codec;
  using velko::voice::Decoder;
  switch (audio->codec) {
    case AUDIO_TYPE_ADPCM:
      if (!adpcm_) adpcm_ = Decoder::Create(Codec::kAdpcmDvi4);
      return adpcm_.get();
    case AUDIO_TYPE_G726: {
      // The bit count chooses the rate; a new rate is a new stream.
      int bits = velko::voice::G726BitsFor(audio->bitsPerSample);
      if (!g726_ || g726_->g726Bits() != bits) g726_ = Decoder::Create(Codec::kG726, bits);
      return g726_.get();
    }
    case AUDIO_TYPE_G711A:
      if (!g711_) g711_ = Decoder::Create(Codec::kG711ALaw);
      return g711_.get();
    default:
      return nullptr;
  }
}

void CPictal::TakePicture(Picture&& picture) {
  previous_ = std::move(current_);
  current_ = std::move(picture);
}

void CPictal::StoreLastShown() {
  std::lock_guard<std::mutex> guard(lock_);
  lastShown_ = current_;
}

void CPictal::FillPicture(const Picture& p, DecodedPicture* out) {
  out->Y = const_cast<uint8_t*>(p.y);
  out->U = const_cast<uint8_t*>(p.u);
  out->V = const_cast<uint8_t*>(p.v);
  out->width = p.width;
  out->height = p.height;
  out->yStride = p.yStride;
  out->uvStride = p.uvStride;
}

int CPictal::Present() {
  if (!hwnd_) return 0;  // a decoder without a window decodes only
  if (!displayReady_) {
    if (InitDDraw(&display_, hwnd_, current_.width, current_.height) != 0) DebugOut("AV - InitDDraw failed.\n");
    displayReady_ = true;
  }
  return PlayYuv420(current_.y, &display_, current_.u, current_.v, current_.width, current_.height,
                    current_.yStride, current_.uvStride);
}

int CPictal::DecodeAndShow(const uint8_t* data, int len, int type, const AudioParam* audio) {
  if (type == AV_TYPE_AUDIO) return DecodeAudio(data, len, audio, false);
  if (type != AV_TYPE_VIDEO) return -1;
  if (!hDecoder_) return AV_DEC_ERROR;
  Picture pic;
  int r = hDecoder_->DecodeAU(data, static_cast<size_t>(len), &pic);
  if (r == AV_DEC_NO_PICTURE) return r;
  if (r != AV_DEC_PICTURE) {
    DebugOut("AV - Hi264DecAU failed\n");
    DebugOut("AV - %s\n", hDecoder_->LastError().c_str());
    return r;
  }
  TakePicture(std::move(pic));
  if (current_.empty()) return 0;
  StoreLastShown();
  int shown = Present();
  if (shown != 0) DebugOut("AV - PlayYuv420 failed.\n");
  return shown;
}

int CPictal::DecodeAU(const uint8_t* data, int len, int type, const AudioParam* audio, DecodedPicture* picture) {
  if (type == AV_TYPE_AUDIO) return DecodeAudio(data, len, audio, false);
  if (type != AV_TYPE_VIDEO) return -1;
  if (!hDecoder_) return AV_DEC_ERROR;
  Picture pic;
  int r = hDecoder_->DecodeAU(data, static_cast<size_t>(len), &pic);
  if (r != AV_DEC_PICTURE) {
    if (r != AV_DEC_NO_PICTURE) DebugOut("AV - Hi264DecAU failed %d: %s\n", r, hDecoder_->LastError().c_str());
    return r;
  }
  TakePicture(std::move(pic));
  FillPicture(current_, picture);
  return 0;
}

int CPictal::DecodeStream(const uint8_t* data, int len, int type, const AudioParam* audio, int flags,
                          DecodedPicture* picture) {
  if (type == AV_TYPE_AUDIO) return DecodeAudio(data, len, audio, true);
  if (type != AV_TYPE_VIDEO) return -1;
  if (!hDecoder_) return AV_DEC_ERROR;
  Picture pic;
  int r = hDecoder_->DecodeStream(data, data ? static_cast<size_t>(len) : 0, flags, &pic);
  if (r == AV_DEC_ERROR) {
    DebugOut("AV - Hi264DecFrame failed error = %d\n", r);
    DebugOut("AV - %s\n", hDecoder_->LastError().c_str());
  }
  if (r != AV_DEC_PICTURE) return r;
  // The picture's height is already the visible one: the decoder applies the
  // stream's cropping (1088 coded rows give 1080).
  TakePicture(std::move(pic));
  FillPicture(current_, picture);
  return 0;
}

int CPictal::DecodeAudio(const uint8_t* data, int len, const AudioParam* audio, bool streamForm) {
  size_t samples = 0;
  switch (audio->codec) {
    case AUDIO_TYPE_ADPCM:
    case AUDIO_TYPE_G726:
    case AUDIO_TYPE_G711A: {
      velko::voice::Decoder* voice = VoiceFor(audio);
      if (!voice) {
        DebugOut("AV - HI_VOICE_DecodeFrame failed.\n");
        return AV_VOICE_ERR_DECODE;
      }
      size_t need = std::min(voice->MaxSamples(static_cast<size_t>(len)),
                             velko::voice::kMaxPayload * 8 / 2);  // 2-bit G.726 expands most
      if (pcm_.size() < need) pcm_.resize(need);
      int r = voice->DecodeFrame(data, static_cast<size_t>(len), pcm_.data(), pcm_.size(), &samples);
      if (r != velko::voice::kOk) {
        if (streamForm && audio->codec == AUDIO_TYPE_G711A) {
          std::printf("AV - HI_VOICE_DecodeFrame failed.result:0x%x\n", static_cast<unsigned>(r));
          std::fflush(stdout);
        } else {
          DebugOut("AV - HI_VOICE_DecodeFrame failed.\n");
        }
        DebugOut("AV - %s\n", voice->LastError().c_str());
        return r;
      }
      break;
    }
    case AUDIO_TYPE_PCM:
      PlayPcm(data, static_cast<size_t>(len) / 2 * 2, audio);  // whole 16-bit samples
      return 0;
    default:
      DebugOut("AV - unknow audio type\n");
      return -1;
  }
  PlayPcm(reinterpret_cast<const uint8_t*>(pcm_.data()), samples * 2, audio);
  return 0;
}

// Hands PCM to the shared sound device in pieces that fit its buffers. When
// the device is not open for these parameters (another decoder took it, or
// it never opened), it is reopened once and the piece written again. A
// decoder that was created without audio registers as a user here, so that
// its close releases exactly what it took.
void CPictal::PlayPcm(const uint8_t* bytes, size_t size, const AudioParam* audio) {
  if (size == 0) return;
  AudioParam sp = SoundParam(*audio);
  if (!soundRegistered_) {
    soundRegistered_ = true;
    SoundOutOpen(&sp);
  }
  // The pieces of one frame are taken or dropped together.
  SoundFrame frame;
  size_t left = size;
  while (left > 0) {
    int n = static_cast<int>(std::min(left, kMaxSoundWrite));
    if (SoundOutWrite(bytes, n, &sp) != 0) {
      const int r = SoundOutReopen(&sp);
      if (r != 0) {
        // The sound is dropped; the pictures go on. A missing device is
        // said by the sound output, not once per frame here.
        if (r != kSoundNoDevice && r != kSoundRetryLater) DebugOut("SoundOutReopen fail\n");
        return;
      }
      DebugOut("SoundOutReopen seccess !!!\n");
      SoundOutWrite(bytes, n, &sp);
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
}

int CPictal::Capture(const char* bmpPath) {
  Picture shown;
  {
    std::lock_guard<std::mutex> guard(lock_);
    shown = lastShown_;  // shares the planes; they cannot change or go away while held
  }
  if (shown.empty()) return AV_ERR_PARAM;
  PictalPlanes planes;
  planes.Y = shown.y;
  planes.U = shown.u;
  planes.V = shown.v;
  planes.width = shown.width;
  planes.height = shown.height;
  planes.yStride = shown.yStride;
  planes.uvStride = shown.uvStride;
  return CapturePlanesToBmp(planes, bmpPath);
}

int CPictal::ShowLast() {
  if (current_.empty()) return -1;
  StoreLastShown();
  if (Present() != 0) {
    DebugOut("AV - PlayYuv420 failed.\n");
    return -1;
  }
  return 0;
}

void CPictal::ReleaseAll(bool flush) {
  if (hDecoder_) {
    if (flush) hDecoder_->DecodeAU(nullptr, 0, nullptr);
    hDecoder_.reset();
  }
  ReleaseDDraw(&display_);
  if (soundRegistered_) {
    soundRegistered_ = false;
    SoundOutClose();
  }
  displayReady_ = false;
}

int CPictal::Close() {
  ReleaseAll(true);
  DebugOut("AV - Close end.\n");
  return 0;
}

int CPictal::CloseStream() {
  ReleaseAll(false);
  DebugOut("AV - Close end.\n");
  return 0;
}
