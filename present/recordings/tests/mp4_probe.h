// Reads an MP4 file back with libavformat and decodes every sample with
// libavcodec, so the tests see the file as a player would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbedPacket {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  bool key = false;
  int size = 0;
};

struct ProbedTrack {
  bool present = false;
  std::string codec;          // libavcodec's name: "h264", "aac"
  int width = 0, height = 0;  // video
  int sampleRate = 0, channels = 0, profile = -1;  // audio
  std::vector<uint8_t> extradata;
  int timeBaseDen = 0;
  double durationSeconds = 0;  // the stream's duration as a player reads it
  std::vector<ProbedPacket> packets;
  int decodedFrames = 0;       // pictures, or audio frames
  int64_t decodedSamples = 0;  // audio samples
  int decodeErrors = 0;        // refused packets and decoder error messages
};

struct ProbedFile {
  bool opened = false;
  ProbedTrack video;
  ProbedTrack audio;
};

ProbedFile ProbeMp4(const std::string& path);
