// Camera recordings made at test time, as a camera's download delivers them
// (the stream file: a 512-byte header, "00dc" picture chunks and "01wb"
// A-law chunks with microsecond time stamps), with what real cameras do:
// detailed scenes whose key frames weigh hundreds of KB, B-frames, an audio
// converter whose clock runs a little fast or slow against the camera's
// clock, and a camera clock that jumps. Markers tie sound to pictures: at
// each marker the picture turns white and a 1 kHz beep starts at the same
// instant, so a reader of the MP4 file can measure where sound sits against
// pictures.
//
// Pictures are encoded with libx264 through libavcodec.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream_file_util.h"

namespace rectest {

struct CameraOptions {
  int width = 320;
  int height = 240;
  int fps = 25;
  double seconds = 2.0;
  int gop = 25;          // a key frame every gop pictures
  int bitrate = 0;       // bit/s (average, as cameras set it); 0: constant quantiser qp
  int qp = 26;
  int bframes = 0;       // B-frames between reference pictures
  // Key frames after the first are intra pictures that are no IDR (an open
  // GOP: the B-frames decoded after such a picture and shown before it
  // refer to the group before it); x264 makes them only with B-frames.
  bool openGop = false;
  // The camera stamps each picture with the time it leaves the encoder
  // (rising in file order; as many picture times after it was taken as the
  // encoder holds pictures back) instead of its capture time (which is not
  // rising in file order once there are B-frames).
  bool stampsInDecodeOrder = false;
  int detail = 60;       // amplitude of the scene's fixed fine texture: key frames grow with it
  std::vector<double> markers;  // seconds (multiples of a picture time): a white picture and a beep
  bool audio = true;
  uint32_t sampleRate = 8000;
  // The audio converter's sample rate against the camera clock: 1.001 is a
  // converter 0.1 % fast (8008 samples in one camera second).
  double audioClock = 1.0;
  // The camera clock jumps forward by jumpBy seconds at jumpAt (camera
  // time before the jump); jumpAt < 0: no jump.
  double jumpAt = -1;
  double jumpBy = 0;
  // More steps of the camera clock: (at, by) in seconds, as jumpAt and
  // jumpBy; they add up (an NTP client that sets the clock now and then).
  std::vector<std::pair<double, double>> steps;
  // Tracks that begin late: the sound from audioFrom, the pictures from
  // videoFrom (the camera starts encoding then, with a key frame).
  double audioFrom = 0;
  double videoFrom = 0;
  // The download begins at this camera time: every chunk the camera wrote
  // before it is not in the file (the file may begin with pictures that
  // need a key frame before them).
  double joinAt = 0;
  // The picture shown at wildAt carries the stamp wildStamp (a stamp out of
  // any range, as a broken file holds it); wildAt < 0: none.
  double wildAt = -1;
  uint64_t wildStamp = 0;
  // Stamps that jitter: each picture's stamp is off its time by a uniform
  // draw in [-pictureJitterUs, +pictureJitterUs], each sound chunk's by one
  // in [-soundJitterUs, +soundJitterUs] (a camera that stamps a unit when
  // its busy processor gets to it); the draws are seeded by jitterSeed.
  int64_t pictureJitterUs = 0;
  int64_t soundJitterUs = 0;
  uint32_t jitterSeed = 1;
  // Shapes of the jitter: only this share of the units is off (the rest
  // exact); or each unit alternately off by -jitter and +jitter in file
  // order; the jitter only from jitterFrom (camera seconds) on.
  double jitterShare = 1.0;
  bool jitterAlternates = false;
  double jitterFrom = 0;
  // Every burstEvery seconds, the units stamped in the next burstFor
  // seconds are late by burstByUs (both tracks); 0: none.
  double burstEvery = 0, burstFor = 0;
  int64_t burstByUs = 0;
  // The camera clock wanders: a sine of wanderUs over wanderPeriod seconds
  // on every stamp (both tracks).
  int64_t wanderUs = 0;
  double wanderPeriod = 10;
  uint8_t resolutionIndex = 6;
  uint64_t startUs = 1700000000000000ull;  // cameras stamp with wall-clock microseconds
};

struct CameraPicture {
  uint64_t stampUs = 0;  // as the chunk says it
  int display = 0;       // index in capture order (display / fps: its camera time before any jump)
  bool key = false;       // a picture a decoder can begin at (IDR, or intra in an open GOP)
  bool idr = false;
  size_t bytes = 0;      // payload of the chunk
};

struct CameraRecording {
  StreamFileBuilder file;
  std::vector<CameraPicture> pictures;  // in file order
  int keys = 0;
  size_t minKeyBytes = 0;
  size_t maxKeyBytes = 0;
  size_t audioChunks = 0;
  uint64_t audioSamples = 0;
  double firstAudioSec = -1;  // camera time of the first sound in the file; -1: none
};

// The steps of a camera clock that an NTP client sets every `every`
// seconds to a time off by up to +-amplitude seconds (a fixed seeded draw;
// the first setting at `every`): each step is the new offset less the old.
std::vector<std::pair<double, double>> NtpSteps(double seconds, double every, double amplitude, uint32_t seed);

// Where the camera clock stands against true camera time t: the sum of the
// steps taken by then.
double ClockOffset(const CameraOptions& options, double t);

// Throws std::runtime_error when libx264 is missing or encoding fails.
CameraRecording MakeCameraRecording(const CameraOptions& options);

}  // namespace rectest
