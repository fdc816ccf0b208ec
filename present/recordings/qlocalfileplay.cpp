#include "qlocalfileplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CLiveStream.h"
#include "H264Units.h"
#include "log.h"

namespace {

constexpr int64_t kIdleMs = 15;

}  // namespace

qlocalfileplay::~qlocalfileplay() { StopThread(); }

int qlocalfileplay::StartPlay(const char* fileRecord, int videoType, const AudioParam* audioParam, int rate,
                              std::uintptr_t surface) {
  if (surface == 0 || fileRecord == nullptr || fileRecord[0] == '\0' || thread.joinable()) {
    Log(LOG_ERROR, "%s(%d):param is error!!!", "qlocalfileplay::StartPlay", __LINE__);
    return -1;
  }
  window = surface;
  std::memcpy(file, fileRecord, strnlen(fileRecord, sizeof file - 1));
  file[sizeof file - 1] = '\0';
  audio = audioParam ? *audioParam : AudioParam{};

  MEDIA_HANDLE handle = 0;
  uint32_t fileLength = 0, frames = 0, fileRate = 0;
  const int r = Record_local_MediaFileOpen(file, &handle, &fileLength, &frames, &fileRate);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "qlocalfileplay::StartPlay", __LINE__, file, r);
    return r;
  }
  length = fileLength;
  totalFrames = frames;
  // The file's frame rate, else the caller's, else the usual one: a rate of 0
  // would divide by zero in every report.
  uint32_t useRate = fileRate ? fileRate : (rate > 0 ? static_cast<uint32_t>(rate) : 0);
  if (useRate == 0) {
    Log(LOG_WARNING, "%s(%d):No frame rate for file(%s), playing at %u!!!", "qlocalfileplay::StartPlay",
        __LINE__, file, kDefaultFrameRate);
    useRate = kDefaultFrameRate;
  }
  frameRate = useRate;
  // Pictures stamped 0, 1/rate, ... up to the length: one more than the
  // length holds frame times.
  uint32_t durationMs = 0;
  Record_local_MediaFileGetDuration(handle, &durationMs);
  listedPictures_ = durationMs ? static_cast<uint32_t>(static_cast<uint64_t>(durationMs) * useRate / 1000 + 1) : 0;
  Log(LOG_INFO, "[PLAYBACK]Prepare to play file(%s)!!!", file);

  CPictal* made = nullptr;
  if (AV_CreateDecoder(window, videoType, &audio, &made) == 0 || made == nullptr) {
    Log(LOG_ERROR, "%s(%d):Create decoder failed, ret(%d)!!!", "qlocalfileplay::StartPlay", __LINE__, 0);
    Record_local_MediaFileClose(handle);
    return -1;
  }
  decoder = made;
  mediaHandle = handle;
  if (!StartThread()) {
    Log(LOG_ERROR, "%s(%d):Create play thread failed!!!", "qlocalfileplay::StartPlay", __LINE__);
    CloseDecoder();
    mediaHandle = 0;
    Record_local_MediaFileClose(handle);
    return -1;
  }
  return 0;
}

double qlocalfileplay::UnitsPerPicture() const {
  const uint64_t pictures = picturesRead_.load();
  const uint64_t units = unitsRead_.load();
  if (pictures == 0 || units < pictures) return 1.0;
  return static_cast<double>(units) / static_cast<double>(pictures);
}

uint32_t qlocalfileplay::TotalPictures() const {
  if (listedPictures_) return listedPictures_;
  return static_cast<uint32_t>(std::floor(static_cast<double>(totalFrames) / UnitsPerPicture()));
}

void qlocalfileplay::Seek(int seconds) {
  if (mediaHandle.load() == 0) return;
  if (seconds < 0) seconds = 0;
  const uint32_t target = frameRate * static_cast<uint32_t>(seconds);
  position = target;
  // By time: the store's own unit counts parameter sets and SEI as well, so
  // a position in pictures would land a key group early.
  Record_local_MediaFileSeek(mediaHandle.load(), static_cast<uint32_t>(seconds) * 1000u, 2);
  seekedWhilePaused_ = true;  // only a paused thread looks at it
}

void qlocalfileplay::ShowOnePicture(MEDIA_HANDLE handle, uint32_t rate) {
  // A key frame group at most: the seek landed on its key frame.
  constexpr int kMaxRecords = 1000;
  for (int i = 0; i < kMaxRecords && !stop; ++i) {
    uint32_t type = 0, len = 0;
    uint8_t* data = nullptr;
    if (Record_local_MediaFileGetNextFrame(handle, &type, &data, &len) != 0) break;
    if (type == MEDIA_FRAME_AUDIO) continue;  // no sound while paused
    const H264Content content = ScanH264(data, len);
    if (content.annexB && len > 1) AV_FrameDecoder(decoder, data, static_cast<int>(len), AV_TYPE_VIDEO, &audio);
    if (type != MEDIA_FRAME_OTHER) unitsRead_.fetch_add(1);
    if (content.picture || (type != MEDIA_FRAME_OTHER && len == 1)) {
      picturesRead_.fetch_add(1);
      break;
    }
  }
  Report(static_cast<int32_t>(TotalPictures() / rate), static_cast<int32_t>(position / rate), kPlayProgress);
}

void qlocalfileplay::Idle() {
  if (showLastFrame) AV_ShowLastFrame(decoder);
  clock_->SleepMs(kIdleMs);
}

void qlocalfileplay::MyPlayThread() {
  Log(LOG_INFO, "[PLAYBACK]Start play thread!!!");
  const MEDIA_HANDLE handle = mediaHandle.load();
  const uint32_t rate = frameRate;
  int64_t t0 = -1;  // when the picture being read began; the frames before it count in
  while (!stop) {
    if (paused || held) {
      if (paused && seekedWhilePaused_.exchange(false)) ShowOnePicture(handle, rate);
      Idle();
      t0 = -1;
      continue;
    }
    seekedWhilePaused_ = false;
    if (t0 < 0) t0 = clock_->NowMs();
    const int64_t interval = FrameInterval(rate, speed);
    uint32_t type = 0, len = 0;
    uint8_t* data = nullptr;
    if (Record_local_MediaFileGetNextFrame(handle, &type, &data, &len) != 0) {
      // The end of the file (or of what is written of it so far): the
      // player stays and shows the last picture, and says once that the
      // recording has played to its end, at its full length.
      if (!endReported_ && !seeking) {
        endReported_ = true;
        const int32_t total = static_cast<int32_t>(TotalPictures() / rate);
        Report(total, std::max(total, static_cast<int32_t>(position / rate)), kPlayEnded);
      }
      Idle();
      t0 = -1;
      continue;
    }
    endReported_ = false;
    const uint32_t now = position;
    if (now % rate == 0) Report(static_cast<int32_t>(TotalPictures() / rate), static_cast<int32_t>(now / rate),
                                kPlayProgress);

    bool picture = false;
    if (type == MEDIA_FRAME_AUDIO) {
      if (audio.codec == AUDIO_TYPE_PCM) {
        if (len > 1) {
          const int r = AV_FrameDecoder(decoder, data, static_cast<int>(len), AV_TYPE_AUDIO, &audio);
          if (r != 0 && r != AV_DEC_NO_PICTURE) Report(static_cast<int32_t>(TotalPictures() / rate),
                                                       static_cast<int32_t>(position / rate), kPlayDecodeFailed);
        }
      } else {
        // The voice decoder's frames hold a 4-byte header and at most 508
        // bytes; a longer frame is cut into several.
        for (const auto& piece : CLiveStream::VoiceFrames(audio.codec, data, len)) {
          const int r = AV_FrameDecoder(decoder, piece.data(), static_cast<int>(piece.size()), AV_TYPE_AUDIO, &audio);
          if (r != 0 && r != AV_DEC_NO_PICTURE) Report(static_cast<int32_t>(TotalPictures() / rate),
                                                       static_cast<int32_t>(position / rate), kPlayDecodeFailed);
        }
      }
    } else {
      const bool storeUnit = type != MEDIA_FRAME_OTHER;
      const H264Content content = ScanH264(data, len);
      // A one-byte video frame fills one frame time of a gap in the video.
      const bool filler = storeUnit && len == 1;
      picture = filler || content.picture;
      if (content.annexB && len > 1) {
        // H.264 goes to the decoder whatever its type code says (an access
        // unit that begins with a delimiter is recorded as "other").
        const int r = AV_FrameDecoder(decoder, data, static_cast<int>(len), AV_TYPE_VIDEO, &audio);
        if (r != 0 && r != AV_DEC_NO_PICTURE) Report(static_cast<int32_t>(TotalPictures() / rate),
                                                     static_cast<int32_t>(position / rate), kPlayDecodeFailed);
      }
      if (storeUnit) unitsRead_.fetch_add(1);
      if (picture) picturesRead_.fetch_add(1);
    }
    if (!picture) continue;  // only pictures take a frame time
    if (!seeking) position.fetch_add(1);
    const int64_t rest = t0 + interval - clock_->NowMs();
    if (rest > 0) clock_->SleepMs(rest);
    t0 = -1;
  }
  Record_local_MediaFileClose(handle);
  mediaHandle = 0;
  CloseDecoder();
  Log(LOG_INFO, "[PLAYBACK]Stop play thread!!!");
}
