// An MP4 file as GStreamer's qtdemux reads it: runs velko_mp4_qtdemux_probe
// (tools/mp4_qtdemux_probe.cpp) on the file and reads its report.
#pragma once

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace rectest {

struct QtTrack {
  bool present = false;
  std::string codec;
  int width = 0, height = 0;      // video
  int rate = 0, channels = 0;     // audio
  int samples = 0;
  int keys = 0;                   // video
  int64_t firstUs = 0, lastUs = 0, endUs = 0;
  int decoded = 0;                // pictures
  int64_t decodedSamples = 0;     // sound
  int errors = 0;
};

struct QtProbe {
  bool ok = false;
  std::string text;               // the whole report
  QtTrack video, audio;
  std::vector<int64_t> flashes;   // presentation times of white pictures (us)
  std::vector<int64_t> beeps;     // starts of loud tones (us)
  std::vector<int64_t> pictures;  // presentation time of each picture, in decode order (us)
};

inline QtProbe ProbeWithQtdemux(const std::string& path) {
  QtProbe p;
  const std::string cmd = std::string(QTDEMUX_PROBE_BIN) + " '" + path + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return p;
  char buf[512];
  std::string all;
  while (fgets(buf, sizeof buf, f)) {
    all += buf;
    if (std::strncmp(buf, "picture ", 8) != 0) p.text += buf;  // the report without one line a picture
  }
  p.ok = pclose(f) == 0;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind, word;
    in >> kind;
    long long v = 0;
    if (kind == "video") {
      QtTrack& t = p.video;
      t.present = true;
      std::string size;
      in >> t.codec >> size;
      std::sscanf(size.c_str(), "%dx%d", &t.width, &t.height);
      long long first = 0, last = 0, end = 0;
      in >> word >> t.samples >> word >> t.keys >> word >> first >> word >> last >> word >> end >> word >> t.decoded >>
          word >> t.errors;
      t.firstUs = first;
      t.lastUs = last;
      t.endUs = end;
    } else if (kind == "audio") {
      QtTrack& t = p.audio;
      t.present = true;
      long long first = 0, end = 0, decoded = 0;
      in >> t.codec >> t.rate >> t.channels >> word >> t.samples >> word >> first >> word >> end >> word >> decoded >>
          word >> t.errors;
      t.firstUs = first;
      t.endUs = end;
      t.decodedSamples = decoded;
    } else if (kind == "flash" && (in >> v)) {
      p.flashes.push_back(v);
    } else if (kind == "beep" && (in >> v)) {
      p.beeps.push_back(v);
    } else if (kind == "picture" && (in >> v)) {
      p.pictures.push_back(v);
    }
  }
  return p;
}

}  // namespace rectest
