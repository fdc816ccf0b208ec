// The decoder object behind the AV_* interface: one per video window.
//
// Threads: the owner thread creates the object, makes every frame call,
// presents and closes it. Capture may run on any other thread; it reads only
// lastShown_, under lock_.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AV_Interface.h"
#include "PictalDisplay.h"
#include "h264dec.h"
#include "voice.h"

class CPictal {
 public:
  CPictal();
  virtual ~CPictal();
  CPictal(const CPictal&) = delete;
  CPictal& operator=(const CPictal&) = delete;

  // Returns 1 when the object is ready, 0 when it is not (unknown video type,
  // no H.264 decoder).
  virtual int Init(std::uintptr_t hwnd, int videoType, const AudioParam* audio);
  virtual int Close();
  virtual int CloseStream();
  virtual int DecodeAndShow(const uint8_t* data, int len, int type, const AudioParam* audio);
  virtual int DecodeAU(const uint8_t* data, int len, int type, const AudioParam* audio, DecodedPicture* picture);
  virtual int DecodeStream(const uint8_t* data, int len, int type, const AudioParam* audio, int flags,
                           DecodedPicture* picture);
  virtual int Capture(const char* bmpPath);
  virtual int ShowLast();

  // Decoders whose sound is counted as a user of the shared sound device.
  bool soundRegistered() const { return soundRegistered_; }

 private:
  using Picture = velko::h264dec::Picture;

  // A new picture from the H.264 decoder becomes current_; the one before
  // stays alive as previous_, so a caller that still draws or converts the
  // planes it was handed last time is safe until the next picture after this.
  void TakePicture(Picture&& picture);
  void StoreLastShown();
  int Present();  // 0 drawn or nothing to draw, 1 failed
  int DecodeAudio(const uint8_t* data, int len, const AudioParam* audio, bool streamForm);
  void PlayPcm(const uint8_t* bytes, size_t size, const AudioParam* audio);
  velko::voice::Decoder* VoiceFor(const AudioParam* audio);
  void ReleaseAll(bool flush);
  static void FillPicture(const Picture& picture, DecodedPicture* out);

  DDrawContext display_;
  bool displayReady_ = false;  // display set-up has been tried (once per object)
  std::uintptr_t hwnd_ = 0;     // 0: decode without drawing
  velko::h264dec::Config attr_;
  std::unique_ptr<velko::h264dec::Decoder> hDecoder_;
  // Voice decoder state, one per codec; the creation codec's is made (reset)
  // at creation, the others on first use.
  std::unique_ptr<velko::voice::Decoder> adpcm_, g726_, g711_;
  Picture current_;
  Picture previous_;
  std::mutex lock_;    // guards lastShown_
  Picture lastShown_;  // the picture last presented; the snapshot reads it
  int videoType_ = 0;
  bool soundRegistered_ = false;  // this object counts as a user of the sound device
  std::vector<int16_t> pcm_;      // decoded audio; grows to the largest frame seen
};
