// Writes a camera stream file as a camera's download delivers it (the tests'
// camera recordings), for converting and checking downloads by hand:
//   build/bin/velko_make_camera_recording OUT.bin [--size WxH] [--fps N]
//       [--seconds S] [--gop N] [--bitrate BIT/S] [--qp N] [--bframes N]
//       [--decode-order-stamps] [--detail N] [--marker S]... [--no-audio]
//       [--rate HZ] [--audio-clock R] [--jump AT:BY] [--resolution INDEX]
// It prints what the file holds: pictures, key frames and their sizes,
// audio chunks and the markers (a white picture and a beep at one instant).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_recording.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.bin [options]\n", argv[0]);
    return 2;
  }
  rectest::CameraOptions o;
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
    } else if (a == "--resolution") {
      o.resolutionIndex = static_cast<uint8_t>(std::atoi(value()));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const rectest::CameraRecording rec = rectest::MakeCameraRecording(o);
  if (!rec.file.Write(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("file %s bytes %zu\n", out.c_str(), rec.file.size());
  std::printf("pictures %zu keys %d key-bytes %zu-%zu\n", rec.pictures.size(), rec.keys, rec.minKeyBytes,
              rec.maxKeyBytes);
  std::printf("audio-chunks %zu samples %llu\n", rec.audioChunks, static_cast<unsigned long long>(rec.audioSamples));
  for (double m : o.markers) std::printf("marker %.3f\n", m);
  return 0;
}
