#include "qdevicefileplay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "H264Units.h"
#include "P2pCalls.h"
#include "RecordingsP2p.h"
#include "log.h"

namespace {

constexpr int64_t kEmptyWaitMs = 10;

// The library's kinds (1 video, 2 audio, 3 end) as queue media.
constexpr uint32_t kMediaVideo = 0;
constexpr uint32_t kMediaAudio = 1;
constexpr uint32_t kMediaOther = 2;

}  // namespace

qdevicefileplay::qdevicefileplay(const PlaybackPeer_S& peer) : peer_(peer) {
  peer_.szLicense[sizeof peer_.szLicense - 1] = '\0';
  peer_.szPasswd[sizeof peer_.szPasswd - 1] = '\0';
}

qdevicefileplay::~qdevicefileplay() {
  // The library stops calling back first; then the decode thread ends.
  {
    std::lock_guard<std::mutex> lock(cameraLock_);
    if (peer_.bValid && cameraPlays_) StopCameraPlayback();
  }
  StopThread();
  ClearFrames();
}

// Both with cameraLock_ held.
void qdevicefileplay::StartCameraPlayback() {
  cameraPlays_ = true;
  endSeen_ = false;
  ++requests_;
  P2p().Start_Playback(RecordingsP2pHandle(), peer_.szLicense, file_, &qdevicefileplay::PlaybackCallback, this,
                       position, peer_.szPasswd);
}

void qdevicefileplay::StopCameraPlayback() {
  cameraPlays_ = false;
  P2p().Stop_Playback(RecordingsP2pHandle(), peer_.szLicense, file_);
}

int qdevicefileplay::StartPlay(const char* fileRecord, int videoType, const AudioParam* audioParam, int rate,
                               std::uintptr_t surface) {
  if (surface == 0) {
    Log(LOG_ERROR, "%s(%d):Handle is error!!!", "qdevicefileplay::StartPlay", __LINE__);
    return -1;
  }
  if (fileRecord == nullptr || thread.joinable()) {
    Log(LOG_ERROR, "%s(%d):param is error!!!", "qdevicefileplay::StartPlay", __LINE__);
    return -1;
  }
  window = surface;
  std::memset(file_, 0, sizeof file_);
  std::memcpy(file_, fileRecord, strnlen(fileRecord, sizeof file_ - 1));
  audio = audioParam ? *audioParam : AudioParam{};
  // A frame rate of 0 would leave the pacing without a measure.
  frameRate = rate > 0 ? static_cast<uint32_t>(rate) : kDefaultFrameRate;

  if (!peer_.bValid) {
    Log(LOG_ERROR, "%s(%d):PlayBackByFile Failed, ret(%d)!!!", "qdevicefileplay::StartPlay", __LINE__, -1);
    return -1;
  }
  position = 0;
  std::unique_lock<std::mutex> cameraLock(cameraLock_);
  const int32_t r = P2p().Start_Playback(RecordingsP2pHandle(), peer_.szLicense, file_,
                                         &qdevicefileplay::PlaybackCallback, this, 0, peer_.szPasswd);
  cameraPlays_ = true;
  cameraLock.unlock();
  if (r < 0) {
    Log(LOG_ERROR, "%s(%d):Playback file(%s) failed, ret(%d)!!!", "qdevicefileplay::StartPlay", __LINE__, file_, r);
    return r;
  }
  CPictal* made = nullptr;
  if (AV_CreateDecoder(window, videoType, &audio, &made) == 0 || made == nullptr) {
    Log(LOG_ERROR, "%s(%d):Create decoder failed!!!", "qdevicefileplay::StartPlay", __LINE__);
    return -1;
  }
  decoder = made;
  if (!StartThread()) {
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "qdevicefileplay::StartPlay", __LINE__);
    CloseDecoder();
    return kPlayNoDecoder;
  }
  return 0;
}

void qdevicefileplay::StopRule() {
  if (!peer_.bValid) return;
  std::lock_guard<std::mutex> lock(cameraLock_);
  resuming_ = true;
  peek_ = false;
  peekPlays_ = false;
  StopCameraPlayback();
}

void qdevicefileplay::ResumeRule() {
  if (!peer_.bValid) return;
  std::lock_guard<std::mutex> lock(cameraLock_);
  peek_ = false;
  if (peekPlays_) {  // the camera still plays for a seek made while paused
    peekPlays_ = false;
    StopCameraPlayback();
  }
  ClearFrames();
  StartCameraPlayback();
}

void qdevicefileplay::Pause(bool pause) {
  if (pause == paused) return;
  paused = pause;
  if (pause) {
    StopRule();
  } else {
    ResumeRule();
  }
}

void qdevicefileplay::Hold(bool hold) {
  if (paused || stop) return;
  held = hold;
  if (hold) {
    StopRule();
  } else {
    ResumeRule();
  }
}

void qdevicefileplay::Stop(bool wait) {
  if (peer_.bValid) {
    std::lock_guard<std::mutex> lock(cameraLock_);
    peekPlays_ = false;
    StopCameraPlayback();
  }
  qmediaplay::Stop(wait);
}

void qdevicefileplay::Seek(int seconds) {
  if (!peer_.bValid || seconds < 0) return;
  if (static_cast<uint32_t>(seconds) == position) return;
  position = static_cast<uint32_t>(seconds);
}

void qdevicefileplay::SetPosition(int reported) {
  if ((paused && !peek_) || seeking) return;
  if (resuming_) {
    // Frames from before the point at which the playback was stopped are
    // still on their way: they do not move the position.
    if (reported >= static_cast<int32_t>(position.load())) resuming_ = false;
    return;
  }
  position = static_cast<uint32_t>(reported);
}

int qdevicefileplay::GetCurrentFrame() { return static_cast<int>(videoCount_.load()); }

void qdevicefileplay::SetSeeking(bool value) {
  seeking = value;
  std::lock_guard<std::mutex> lock(cameraLock_);
  if (value) {
    peek_ = false;
    peekPlays_ = false;
    StopCameraPlayback();
  } else {
    ClearFrames();
    if (paused) {
      // Paused: the camera plays from the chosen position until the picture
      // there is shown, then stops again (frames from before it are dropped).
      resuming_ = true;
      peekPlays_ = true;
      ++peekSeek_;
      peek_ = true;
    }
    StartCameraPlayback();
  }
}

int32_t STDCALL qdevicefileplay::PlaybackCallback(uint32_t kind, const uint8_t* data, uint32_t length,
                                                  uint32_t reported, void* user) {
  auto* self = static_cast<qdevicefileplay*>(user);
  if (self == nullptr) return 0;
  if (kind == 3) self->endSeen_ = true;
  self->SetPosition(static_cast<int>(reported));
  self->PushFrame(kind, data, length);
  return 0;
}

uint32_t qdevicefileplay::NextVideoCount(uint32_t count, const uint8_t* data, uint32_t size) {
  // The count starts with the first frame that holds an SPS (behind an
  // access unit delimiter too).
  if (count == 0 && !ScanH264(data, size).sps) return 0;
  ++count;
  return count >= 0x80000000u ? 1 : count;
}

void qdevicefileplay::PushFrame(uint32_t kind, const uint8_t* data, uint32_t length) {
  if (stop || data == nullptr || length == 0 || kind == 0) return;
  const uint32_t media = kind == 1 ? kMediaVideo : (kind == 2 ? kMediaAudio : kMediaOther);
  LiveFrame_S* frame = NewLiveFrame(data, length, media, 0, 0);
  if (frame == nullptr) {
    Log(LOG_ERROR, "[PLAYBACK]new FrameInfo_S failed!!!");
    return;
  }
  size_t dropped;
  {
    // Whether the frame is wanted is judged under the queue's lock, as the
    // decode thread judges whether to empty the queue: a frame pushed after
    // a resume never meets a clear decided before it.
    std::lock_guard<std::mutex> lock(framesLock_);
    if (Discarding()) {
      std::free(frame);
      return;
    }
    dropped = frames_.Push(frame);
  }
  if (dropped > 1) Log(LOG_WARNING, "[PLAYBACK]Play queue of %s full, %zu frames dropped!!!", peer_.szLicense, dropped);
  if (media == kMediaVideo) videoCount_ = NextVideoCount(videoCount_.load(), data, length);
}

void qdevicefileplay::ClearFrames() {
  std::lock_guard<std::mutex> lock(framesLock_);
  frames_.Clear();
}

size_t qdevicefileplay::QueuedFrames() {
  std::lock_guard<std::mutex> lock(framesLock_);
  return frames_.size();
}

void qdevicefileplay::MyPlayThread() {
  Log(LOG_INFO, "[PLAYBACK]Start decode thread!!!");
  int64_t lastReported = -1;
  uint64_t endRequest = requests_;
  const uint32_t rate = frameRate;
  while (!stop) {
    if (seeking) Report(static_cast<int32_t>(length.load()), static_cast<int32_t>(position.load()), kPlayProgress);
    LiveFrame_S* frame = nullptr;
    uint64_t peek = 0;  // the seek made while paused that this frame answers (0: none)
    {
      std::lock_guard<std::mutex> lock(framesLock_);
      if (Discarding() || held) {
        frames_.Clear();
      } else {
        frame = frames_.Pop();
        if (paused && peek_) peek = peekSeek_;
      }
    }
    if (frame == nullptr) {
      // Everything up to the camera's end of the recording is shown: said
      // once per request for playback.
      const uint64_t request = requests_;
      if (request != endRequest) {
        endRequest = request;
        endReported_ = false;
      }
      if (endSeen_ && !endReported_ && !paused && !held && !seeking && !resuming_) {
        endReported_ = true;
        const int32_t total = static_cast<int32_t>(length.load());
        Report(total, std::max(total, static_cast<int32_t>(position.load())), kPlayEnded);
      }
      if (showLastFrame) AV_ShowLastFrame(decoder);
      clock_->SleepMs(kEmptyWaitMs);
      continue;
    }
    const int64_t t0 = clock_->NowMs();
    const uint32_t now = position;
    if (static_cast<int64_t>(now) != lastReported) {
      Report(static_cast<int32_t>(length.load()), static_cast<int32_t>(now), kPlayProgress);
      lastReported = now;
    }
    bool picture = false;
    auto decode = [&](const uint8_t* bytes, uint32_t size, int type) {
      const int r = AV_FrameDecoder(decoder, bytes, static_cast<int>(size), type, &audio);
      if (r != 0 && r != AV_DEC_NO_PICTURE)
        Report(static_cast<int32_t>(length.load()), static_cast<int32_t>(position.load()), kPlayDecodeFailed);
    };
    if (frame->media == kMediaAudio) {
      if (audio.codec == AUDIO_TYPE_PCM) {
        decode(frame->data, frame->size, AV_TYPE_AUDIO);
      } else {
        for (const auto& piece : CLiveStream::VoiceFrames(audio.codec, frame->data, frame->size))
          decode(piece.data(), static_cast<uint32_t>(piece.size()), AV_TYPE_AUDIO);
      }
    } else {
      // Video, and an end block that carries H.264; anything else the end
      // block carries is no frame.
      const H264Content content = ScanH264(frame->data, frame->size);
      if (frame->media == kMediaVideo || content.annexB) {
        decode(frame->data, frame->size, AV_TYPE_VIDEO);
        picture = frame->media == kMediaVideo;
      }
    }
    std::free(frame);
    if (picture && peek != 0) {
      // The picture of a seek made while paused is shown: the camera stops.
      // A picture taken from the queue before that seek (still decoding
      // when the seek came) is not its picture.
      std::lock_guard<std::mutex> lock(cameraLock_);
      if (paused && peekPlays_ && peek == peekSeek_) {
        peek_ = false;
        peekPlays_ = false;
        resuming_ = true;
        StopCameraPlayback();
      }
      continue;
    }
    if (!picture) continue;
    const int64_t rest = t0 + FrameInterval(rate, speed) - clock_->NowMs();
    if (rest > 0) clock_->SleepMs(rest);
  }
  CloseDecoder();
  Log(LOG_INFO, "[PLAYBACK]Stop decode thread!!!");
}
