// The camera player: plays a recording kept on a P2P camera's own storage.
// The P2P library plays it to us frame by frame (on a library thread); the
// frames are queued and decoded and drawn on the player's own thread.
// Pausing, holding and seeking stop the camera's playback and ask for it
// again from the last position the camera reported. A seek while paused asks
// the camera for the chosen position until one picture is shown.
//
// Threads: the P2P library's thread calls PlaybackCallback (SetPosition, then
// PushFrame); the decode thread; the GUI thread (the wall). framesLock_ is
// held only to append, take or empty the queue, never across a decoder or P2P
// call. Stop and the destructor stop the camera's playback before they wait
// for the decode thread: the library returns from Stop_Playback only when no
// callback of ours runs or will run.
#pragma once

#include <mutex>

#include "CLiveStream.h"
#include "qmediaplay.h"

#pragma pack(push, 1)
struct PlaybackPeer_S {
  uint8_t bValid;       // 1: a camera to play from
  char szLicense[32];   // the camera's P2P identifier, the peer of every call
  char szPasswd[64];    // the camera password
};
#pragma pack(pop)
static_assert(sizeof(PlaybackPeer_S) == 97, "PlaybackPeer_S is 97 bytes");

class qdevicefileplay : public qmediaplay {
 public:
  // The frames one playback may queue: a camera that sends faster than the
  // player shows loses the queue and the player starts again at the next key
  // frame, instead of the program's memory running out.
  static constexpr size_t kMaxQueuedFrames = 3000;
  static constexpr size_t kMaxQueuedBytes = 64u << 20;

  explicit qdevicefileplay(const PlaybackPeer_S& peer);
  ~qdevicefileplay() override;

  // 0; -1 for a missing window, an invalid camera or a failed decoder; the
  // P2P library's negative result; kPlayNoDecoder when the thread cannot
  // start.
  int StartPlay(const char* file, int videoType, const AudioParam* audio, int frameRate,
                std::uintptr_t window) override;
  void Pause(bool pause) override;
  void Hold(bool hold) override;
  void Stop(bool wait) override;
  // Sets the position (seconds); the playback is asked for again from there
  // when seeking ends.
  void Seek(int seconds) override;
  // The position the camera reports with its frames.
  void SetPosition(int position) override;
  // Video frames queued since the first SPS.
  int GetCurrentFrame() override;
  void SetSeeking(bool seeking) override;
  void MyPlayThread() override;

  // The P2P library's record data callback (user: the player).
  static int32_t STDCALL PlaybackCallback(uint32_t kind, const uint8_t* data, uint32_t length, uint32_t position,
                                          void* user);
  void PushFrame(uint32_t kind, const uint8_t* data, uint32_t length);
  void ClearFrames();

  bool IsResuming() const { return resuming_; }
  uint32_t Position() const { return position; }
  size_t QueuedFrames();
  // The next video frame count after a video frame (0 until the first SPS;
  // 1 again after 2^31 - 1).
  static uint32_t NextVideoCount(uint32_t count, const uint8_t* data, uint32_t size);

 private:
  void StopRule();
  void ResumeRule();
  void StartCameraPlayback();
  void StopCameraPlayback();
  // Frames are not wanted now (paused without a picture to show, or frames
  // from before a resume point still arriving). Judged under framesLock_.
  bool Discarding() const { return (paused && !peek_) || resuming_; }

  std::mutex framesLock_;  // guards frames_
  LiveFrameQueue frames_{kMaxQueuedFrames, kMaxQueuedBytes};
  PlaybackPeer_S peer_;                // texts terminated by the constructor
  char file_[256] = {0};               // set by StartPlay before the camera plays
  std::atomic<bool> resuming_{false};
  // Starting and stopping the camera's playback: the GUI thread, and the
  // decode thread when it has shown the one picture of a seek while paused.
  std::mutex cameraLock_;               // guards the two below and each start and stop
  bool cameraPlays_ = false;            // a playback was asked for and not stopped since
  bool peekPlays_ = false;              // it plays only for that one picture
  std::atomic<bool> peek_{false};       // paused: the next picture is shown all the same
  std::atomic<uint64_t> peekSeek_{0};   // counts seeks made while paused; written under cameraLock_
  std::atomic<uint32_t> videoCount_{0};  // written by the P2P library's thread
  // The camera sent the end of the recording (P2P library's thread); cleared
  // with every new request for playback.
  std::atomic<bool> endSeen_{false};
  bool endReported_ = false;  // decode thread only; the end was reported for this request
  std::atomic<uint64_t> requests_{0};  // counts requests for playback; the decode thread compares
};
