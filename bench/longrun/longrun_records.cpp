// Reads record files of the local record store back after a run and tells
// for each whether it plays to its end and where its video has gaps:
//
//   longrun_records [--gap-ms N] [--h264 FOLDER] FILE.vrec...
//
// --h264 also writes each file's video frames, in file order, as an Annex B
// stream FOLDER/<file name>.h264 (fillers left out), for other tools (a
// muxer, ffprobe) to read.
//
// Per file: whether it ends with a clean end record, whether every record is
// whole up to the file's end, the video frames (slices and parameter sets,
// and the one-byte filler frames the recorder writes for frames that did not
// come), the time it covers, the gaps between consecutive video records
// longer than --gap-ms (default 1000), and the decoding of every frame in
// file order through the record store's reader and our H.264 decoder: the
// pictures decoded, the frames the decoder refused, and whether the last
// picture came from the file's last key frame group (the file plays to its
// end). One line a file ("file ... playable=yes|no ..."), then a total line;
// the exit status is 0 when every file plays to its end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "h264dec.h"
#include "media.h"
#include "record_format.h"

namespace {

using namespace velko::media;

struct Walk {
  bool headerOk = false;
  bool clean = false;
  bool wholeToEnd = false;   // every byte after the header belongs to a whole record
  uint32_t video = 0;        // video records, fillers included
  uint32_t fillers = 0;      // one-byte filler frames
  uint32_t audio = 0;
  uint32_t firstMs = 0, lastMs = 0;
  uint32_t gaps = 0;
  uint32_t longestGapMs = 0;
  uint64_t gapMs = 0;        // sum of the gaps' lengths
  // Frame times a player shows: fillers, and pictures (slices at a time of
  // their own); from the first picture's time to the last's.
  uint32_t frameTimes = 0;
  uint32_t firstPictureMs = 0, lastPictureMs = 0;
};

// Follows the records by their heads and checks each one's checksum.
Walk WalkFile(const char* path, uint32_t gapLimitMs) {
  Walk w;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return w;
  FileScan scan;
  w.headerOk = ReadHeaderAndEnd(fd, &scan);
  w.clean = scan.clean;
  const off_t size = lseek(fd, 0, SEEK_END);
  uint64_t offset = kHeaderSize;
  bool haveVideo = false;
  uint32_t prevMs = 0;
  std::vector<uint8_t> data;
  while (w.headerOk && offset + sizeof(RecordHead) <= static_cast<uint64_t>(size)) {
    RecordHead head{};
    if (!ReadAt(fd, &head, sizeof head, offset) || !SaneHead(head)) break;
    if (offset + sizeof head + head.length > static_cast<uint64_t>(size)) break;
    data.resize(head.length);
    if (head.length > 0 && !ReadAt(fd, data.data(), head.length, offset + sizeof head)) break;
    if (!CheckRecord(head, data.data())) break;
    offset += sizeof head + head.length;
    if (head.type == kTypeEnd) {
      if (offset == static_cast<uint64_t>(size)) w.wholeToEnd = true;
      break;
    }
    if (head.type == MEDIA_FRAME_AUDIO) {
      ++w.audio;
      continue;
    }
    if (!IsVideoType(head.type)) continue;
    ++w.video;
    const bool filler = head.type == MEDIA_FRAME_NON_IDR && head.length == 1;
    if (filler) ++w.fillers;
    if (filler) {
      ++w.frameTimes;
    } else if (head.type == MEDIA_FRAME_IDR || head.type == MEDIA_FRAME_NON_IDR) {
      // A picture begins with a slice whose first macroblock is 0 (coded as
      // the single bit 1); the records' times are when they were written,
      // several in one millisecond, so they cannot tell pictures apart.
      const uint8_t* d = data.data();
      for (uint32_t i = 0; i + 4 < head.length; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
          const int type = d[i + 3] & 0x1F;
          if ((type == 1 || type == 5) && (d[i + 4] & 0x80) != 0) ++w.frameTimes;
          i += 2;
        }
      }
      if (w.firstPictureMs == 0) w.firstPictureMs = head.timeMs;
      w.lastPictureMs = head.timeMs;
    }
    if (!haveVideo) {
      w.firstMs = head.timeMs;
      haveVideo = true;
    } else if (head.timeMs > prevMs && head.timeMs - prevMs > gapLimitMs) {
      ++w.gaps;
      w.gapMs += head.timeMs - prevMs;
      if (head.timeMs - prevMs > w.longestGapMs) w.longestGapMs = head.timeMs - prevMs;
    }
    prevMs = head.timeMs;
    w.lastMs = head.timeMs;
  }
  if (offset == static_cast<uint64_t>(size)) w.wholeToEnd = true;
  close(fd);
  return w;
}

struct Play {
  bool opened = false;
  uint32_t frames = 0;        // frames the reader handed out
  uint32_t pictures = 0;
  uint32_t refused = 0;       // frames the decoder refused
  uint32_t lastKey = 0;       // index (among the frames read) of the last SPS or IDR
  uint32_t lastPicture = 0;   // index of the frame that gave the last picture
  int width = 0, height = 0;
  uint32_t rate = 0;          // frames a second, from the file's header
};

// Every frame in file order through the store's reader and the decoder;
// out, when open, takes the video frames as an Annex B stream.
Play PlayFile(const char* path, FILE* out) {
  Play p;
  MEDIA_HANDLE handle = 0;
  uint32_t length = 0, count = 0, rate = 0;
  if (Record_local_MediaFileOpen(path, &handle, &length, &count, &rate) != 0) return p;
  p.opened = true;
  p.rate = rate;
  velko::h264dec::Config config;
  config.threads = 1;
  auto decoder = velko::h264dec::Decoder::Create(config);
  uint32_t type = 0, size = 0;
  uint8_t* data = nullptr;
  uint32_t index = 0;
  while (decoder && Record_local_MediaFileGetNextFrame(handle, &type, &data, &size) == 0) {
    ++p.frames;
    ++index;
    if (!IsVideoType(type) || size <= 1) continue;  // audio, filler
    if (out) {
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      const bool coded = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
      if (!coded) std::fwrite(kStart, 1, 4, out);
      std::fwrite(data, 1, size, out);
    }
    if (type == MEDIA_FRAME_SPS || type == MEDIA_FRAME_IDR) p.lastKey = index;
    velko::h264dec::Picture picture;
    const int r = decoder->DecodeStream(data, size, 0, &picture);
    if (r == velko::h264dec::kError) ++p.refused;
    if (r == velko::h264dec::kOk) {
      ++p.pictures;
      p.lastPicture = index;
      p.width = picture.width;
      p.height = picture.height;
    }
  }
  velko::h264dec::Picture picture;
  while (decoder && decoder->DecodeStream(nullptr, 0, velko::h264dec::kEndOfStream, &picture) == velko::h264dec::kOk) {
    ++p.pictures;
    p.lastPicture = index;
  }
  Record_local_MediaFileClose(handle);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t gapLimitMs = 1000;
  bool lengthsOnly = false;  // --lengths-only: no decoding (its files are not checked for playing)
  std::string h264Dir;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gap-ms") == 0 && i + 1 < argc) {
      gapLimitMs = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--lengths-only") == 0) {
      lengthsOnly = true;
    } else if (std::strcmp(argv[i], "--h264") == 0 && i + 1 < argc) {
      h264Dir = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: longrun_records [--gap-ms N] [--lengths-only] [--h264 FOLDER] FILE.vrec...\n");
    return 2;
  }
  Record_local_InitSdk();
  int bad = 0;
  uint64_t totalGaps = 0, totalGapMs = 0, totalFillers = 0, totalVideo = 0;
  double totalPlay = 0, totalCovered = 0;
  for (const char* f : files) {
    const Walk w = WalkFile(f, gapLimitMs);
    Play p;
    if (lengthsOnly) {
      MEDIA_HANDLE handle = 0;
      uint32_t length = 0, count = 0;
      p.opened = Record_local_MediaFileOpen(f, &handle, &length, &count, &p.rate) == 0;
      if (p.opened) Record_local_MediaFileClose(handle);
      p.pictures = 1;
    } else {
      FILE* out = nullptr;
      if (!h264Dir.empty()) {
        const char* slash = std::strrchr(f, '/');
        const std::string name = h264Dir + "/" + (slash ? slash + 1 : f) + ".h264";
        out = std::fopen(name.c_str(), "wb");
        if (!out) std::fprintf(stderr, "longrun_records: cannot write %s\n", name.c_str());
      }
      p = PlayFile(f, out);
      if (out) std::fclose(out);
    }
    // Plays to its end: whole to its last byte, opened by the reader, and the
    // decoder gave a picture at or after the start of the last key group.
    const bool playable = w.headerOk && w.wholeToEnd && p.opened && p.pictures > 0 && p.lastPicture >= p.lastKey;
    if (!playable) ++bad;
    totalGaps += w.gaps;
    totalGapMs += w.gapMs;
    totalFillers += w.fillers;
    totalVideo += w.video;
    // How long it plays (one frame time per picture or filler) against the
    // time it covers (first picture to last, and the last one's frame time).
    const double play = p.rate > 0 ? double(w.frameTimes) / p.rate : 0;
    const double covered = p.rate > 0 && w.frameTimes > 0 ? (w.lastPictureMs - w.firstPictureMs) / 1000.0 + 1.0 / p.rate : 0;
    totalPlay += play;
    totalCovered += covered;
    std::printf(
        "file %s playable=%s clean=%s whole=%s seconds=%.1f video=%u fillers=%u audio=%u gaps=%u gap_ms=%llu "
        "longest_gap_ms=%u pictures=%u refused=%u size=%dx%d plays_s=%.2f covers_s=%.2f off_pct=%.3f\n",
        f, lengthsOnly ? "unchecked" : playable ? "yes" : "no", w.clean ? "yes" : "no", w.wholeToEnd ? "yes" : "no",
        (w.lastMs - w.firstMs) / 1000.0, w.video, w.fillers, w.audio, w.gaps,
        static_cast<unsigned long long>(w.gapMs), w.longestGapMs, p.pictures, p.refused, p.width, p.height, play,
        covered, covered > 0 ? 100.0 * (play - covered) / covered : 0.0);
  }
  std::printf("length plays_s=%.2f covers_s=%.2f off_pct=%.3f\n", totalPlay, totalCovered,
              totalCovered > 0 ? 100.0 * (totalPlay - totalCovered) / totalCovered : 0.0);
  std::printf("records files=%zu unplayable=%d gaps=%llu gap_ms=%llu fillers=%llu video=%llu\n", files.size(), bad,
              static_cast<unsigned long long>(totalGaps), static_cast<unsigned long long>(totalGapMs),
              static_cast<unsigned long long>(totalFillers), static_cast<unsigned long long>(totalVideo));
  Record_local_UnInitSdk();
  return bad == 0 ? 0 : 1;
}
