// Writes a camera stream file as a camera's download delivers it (the tests'
// camera recordings), for converting and checking downloads by hand:
//   build/bin/velko_make_camera_recording OUT.bin [--size WxH] [--fps N]
//       [--seconds S] [--gop N] [--bitrate BIT/S] [--qp N] [--bframes N]
//       [--open-gop] [--decode-order-stamps] [--detail N] [--marker S]... [--no-audio]
//       [--rate HZ] [--audio-clock R] [--jump AT:BY] [--resolution INDEX]
//       [--audio-from S] [--video-from S] [--join-at S] [--wild-stamp AT:STAMP]
//       [--cut-last BYTES] [--step AT:BY]... [--ntp EVERY:AMPLITUDE:SEED]
//       [--jitter US] [--sound-jitter US] [--jitter-seed N]
// --jump AT:BY steps the camera clock by BY seconds at AT (BY < 0: back, as
// an NTP correction does); --step adds more such steps; --ntp sets the clock
// every EVERY seconds to a time off by up to +-AMPLITUDE seconds (a seeded
// draw); --audio-from and --video-from begin the sound or
// the pictures late; --join-at leaves out what the camera wrote before (a
// download that begins between key frames); --wild-stamp gives the picture
// shown at AT the stamp STAMP (microseconds, such as 9223372036854775000);
// --jitter puts each picture's stamp off its time by a uniform draw in
// +-US microseconds, --sound-jitter each sound chunk's;
// --cut-last cuts BYTES off the end of the file (inside its last chunk).
// It prints what the file holds: pictures, key frames and their sizes,
// audio chunks and the markers (a white picture and a beep at one instant).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <inttypes.h>

#include "camera_recording.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.bin [options]\n", argv[0]);
    return 2;
  }
  rectest::CameraOptions o;
  size_t cutLast = 0;
  bool ntp = false;
  double ntpEvery = 0, ntpAmplitude = 0;
  unsigned ntpSeed = 0;
  const std::string out = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--size") {
      if (std::sscanf(value(), "%dx%d", &o.width, &o.height) != 2) return 2;
    } else if (a == "--fps") {
      o.fps = std::atoi(value());
    } else if (a == "--seconds") {
      o.seconds = std::atof(value());
    } else if (a == "--gop") {
      o.gop = std::atoi(value());
    } else if (a == "--bitrate") {
      o.bitrate = std::atoi(value());
    } else if (a == "--qp") {
      o.qp = std::atoi(value());
    } else if (a == "--bframes") {
      o.bframes = std::atoi(value());
    } else if (a == "--open-gop") {
      o.openGop = true;
    } else if (a == "--decode-order-stamps") {
      o.stampsInDecodeOrder = true;
    } else if (a == "--detail") {
      o.detail = std::atoi(value());
    } else if (a == "--marker") {
      o.markers.push_back(std::atof(value()));
    } else if (a == "--no-audio") {
      o.audio = false;
    } else if (a == "--rate") {
      o.sampleRate = static_cast<uint32_t>(std::atoi(value()));
    } else if (a == "--audio-clock") {
      o.audioClock = std::atof(value());
    } else if (a == "--jump") {
      if (std::sscanf(value(), "%lf:%lf", &o.jumpAt, &o.jumpBy) != 2) return 2;
    } else if (a == "--step") {
      double at = 0, by = 0;
      if (std::sscanf(value(), "%lf:%lf", &at, &by) != 2) return 2;
      o.steps.emplace_back(at, by);
    } else if (a == "--ntp") {
      double every = 0, amplitude = 0;
      unsigned seed = 0;
      if (std::sscanf(value(), "%lf:%lf:%u", &every, &amplitude, &seed) != 3) return 2;
      ntp = true;
      ntpEvery = every;
      ntpAmplitude = amplitude;
      ntpSeed = seed;
    } else if (a == "--audio-from") {
      o.audioFrom = std::atof(value());
    } else if (a == "--video-from") {
      o.videoFrom = std::atof(value());
    } else if (a == "--join-at") {
      o.joinAt = std::atof(value());
    } else if (a == "--wild-stamp") {
      if (std::sscanf(value(), "%lf:%" SCNu64, &o.wildAt, &o.wildStamp) != 2) return 2;
    } else if (a == "--cut-last") {
      cutLast = static_cast<size_t>(std::atoll(value()));
    } else if (a == "--jitter") {
      o.pictureJitterUs = std::atoll(value());
    } else if (a == "--sound-jitter") {
      o.soundJitterUs = std::atoll(value());
    } else if (a == "--jitter-share") {
      o.jitterShare = std::atof(value());
    } else if (a == "--jitter-alternates") {
      o.jitterAlternates = true;
    } else if (a == "--jitter-from") {
      o.jitterFrom = std::atof(value());
    } else if (a == "--bursts") {  // EVERY:FOR:BY_US
      const std::string v = value();
      std::sscanf(v.c_str(), "%lf:%lf:%ld", &o.burstEvery, &o.burstFor, &o.burstByUs);
    } else if (a == "--wander") {  // US:PERIOD
      const std::string v = value();
      std::sscanf(v.c_str(), "%ld:%lf", &o.wanderUs, &o.wanderPeriod);
    } else if (a == "--jitter-seed") {
      o.jitterSeed = static_cast<uint32_t>(std::atoi(value()));
    } else if (a == "--resolution") {
      o.resolutionIndex = static_cast<uint8_t>(std::atoi(value()));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (ntp) {
    const auto steps = rectest::NtpSteps(o.seconds, ntpEvery, ntpAmplitude, ntpSeed);
    o.steps.insert(o.steps.end(), steps.begin(), steps.end());
  }
  rectest::CameraRecording rec = rectest::MakeCameraRecording(o);
  if (cutLast > 0) rec.file.Cut(rec.file.size() > cutLast + 512 ? rec.file.size() - cutLast : 512);
  if (!rec.file.Write(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("file %s bytes %zu\n", out.c_str(), rec.file.size());
  size_t firstKey = rec.pictures.size();
  for (size_t i = 0; i < rec.pictures.size() && firstKey == rec.pictures.size(); ++i)
    if (rec.pictures[i].key) firstKey = i;
  int idr = 0;
  for (const rectest::CameraPicture& p : rec.pictures) idr += p.idr ? 1 : 0;
  std::printf("idr-pictures %d\n", idr);
  std::printf("pictures %zu keys %d key-bytes %zu-%zu\n", rec.pictures.size(), rec.keys, rec.minKeyBytes,
              rec.maxKeyBytes);
  if (!rec.pictures.empty())
    std::printf("first-picture %.3f s first-key-picture %zu (%.3f s)\n", double(rec.pictures[0].display) / o.fps,
                firstKey, firstKey < rec.pictures.size() ? double(rec.pictures[firstKey].display) / o.fps : -1.0);
  std::printf("audio-chunks %zu samples %llu first-audio %.3f s\n", rec.audioChunks,
              static_cast<unsigned long long>(rec.audioSamples), rec.firstAudioSec);
  for (double m : o.markers) std::printf("marker %.3f\n", m);
  for (const auto& st : o.steps) std::printf("step %.3f %+.3f\n", st.first, st.second);
  return 0;
}
