// The pictures of an MP4 file as readers that share no code with our writer
// nor with each other see them: ffprobe (libavformat), mediainfo
// (MediaInfoLib) and mp4box.js (GPAC's JavaScript reader, from npm, found
// through the MP4BOX_JS environment variable). GStreamer's qtdemux is
// qtdemux_probe.h. A reader that is not on the machine says so.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace rectest {

struct ReaderPictures {
  bool available = false;       // the reader is on the machine
  bool ok = false;              // it read the file
  int count = -1;               // pictures it counts
  std::vector<int64_t> pts;     // presentation times in decode order (us), where the reader tells them
};

inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  *status = pclose(f);
  return out;
}

inline bool OnPath(const char* tool) {
  int status = 0;
  RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Every video packet's presentation time, in decode order.
inline ReaderPictures FfprobePictures(const std::string& path) {
  ReaderPictures r;
  r.available = OnPath("ffprobe");
  if (!r.available) return r;
  int status = 0;
  const std::string out = RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                         path + "' 2>/dev/null",
                                     &status);
  r.ok = status == 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    r.pts.push_back(static_cast<int64_t>(std::llround(std::atof(line.c_str()) * 1e6)));
  }
  r.count = static_cast<int>(r.pts.size());
  return r;
}

// mediainfo tells how many pictures the video track holds: its own count
// of the samples where the track begins after the file does (the frame
// count then counts the time before it as pictures too).
inline ReaderPictures MediainfoPictures(const std::string& path) {
  ReaderPictures r;
  r.available = OnPath("mediainfo");
  if (!r.available) return r;
  int status = 0;
  const std::string out =
      RunCommand("mediainfo --Inform='Video;%Source_FrameCount%|%FrameCount%' '" + path + "' 2>/dev/null", &status);
  const size_t bar = out.find('|');
  std::string count = bar == std::string::npos ? std::string() : out.substr(0, bar);
  if (count.empty() && bar != std::string::npos) count = out.substr(bar + 1);
  r.ok = status == 0 && !count.empty() && count[0] >= '0' && count[0] <= '9';
  if (r.ok) r.count = std::atoi(count.c_str());
  return r;
}

inline ReaderPictures Mp4boxPictures(const std::string& path) {
  ReaderPictures r;
  const char* lib = std::getenv("MP4BOX_JS");
  r.available = lib != nullptr && lib[0] != '\0' && OnPath("node");
  if (!r.available) return r;
  int status = 0;
  const std::string out =
      RunCommand(std::string("node '") + MP4BOX_PROBE_SCRIPT + "' '" + path + "' --pictures 2>/dev/null", &status);
  r.ok = status == 0;
  std::istringstream in(out);
  std::string kind;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long long v = 0;
    if ((words >> kind) && kind == "picture" && (words >> v)) r.pts.push_back(v);
  }
  r.count = static_cast<int>(r.pts.size());
  return r;
}

}  // namespace rectest
