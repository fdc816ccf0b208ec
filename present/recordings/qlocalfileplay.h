// The local player: plays a record file of the local record store. Its thread
// reads the frames, decodes and draws them with a decoder of the decode
// library and paces the pictures.
//
// The position is counted in pictures: parameter sets, SEI and access unit
// delimiters that the record file keeps as frames of their own neither move
// the position nor take a frame time. The player seeks by time, and counts
// the pictures of the file from its length (the time from its first frame to
// its last), else from the share of pictures among the records read so far.
#pragma once

#include "media.h"
#include "qmediaplay.h"

class qlocalfileplay : public qmediaplay {
 public:
  qlocalfileplay() = default;
  ~qlocalfileplay() override;

  // 0; -1 for a bad argument or a failed decoder or thread; any other value
  // is the record store's result of opening the file.
  int StartPlay(const char* file, int videoType, const AudioParam* audio, int frameRate,
                std::uintptr_t window) override;
  // Repositions the file at the key frame group at or before the second.
  void Seek(int seconds) override;
  void MyPlayThread() override;

  // The number of pictures in the file.
  uint32_t TotalPictures() const;

 private:
  void Idle();
  // Paused: reads on to the next picture and shows it (the picture at a
  // position the user chose while paused), and reports the position.
  void ShowOnePicture(MEDIA_HANDLE handle, uint32_t rate);
  // Record-store units per picture, as read so far (1 before any picture).
  double UnitsPerPicture() const;

  char file[256] = {0};
  std::atomic<MEDIA_HANDLE> mediaHandle{0};
  uint32_t totalFrames = 0;                 // the store's video records in the file
  uint32_t listedPictures_ = 0;             // from the file's length; 0 unknown
  std::atomic<uint64_t> unitsRead_{0};      // video records read (player thread writes)
  std::atomic<uint64_t> picturesRead_{0};   // pictures among them
  bool endReported_ = false;  // the end of the file was reported and no frame came since; player thread only
  std::atomic<bool> seekedWhilePaused_{false};  // set by Seek; the paused thread shows the picture there
};
