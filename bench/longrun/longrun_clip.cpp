// The long run's clips: a clip of camsim's clip set written once for the
// cameras to play, and the recordings of it judged picture by picture.
//
//   longrun_clip --write NAME --cache FOLDER --out FILE
//   longrun_clip --judge FILE.clip [--key-log CAMSIM.log]... STREAM.h264...
//
// --write takes the clip NAME of camsim's set from FOLDER (encoding it there
// first when it is not there yet, as the tests and the loss bench do), writes
// it to FILE for camsim --live-clip, and prints one line
// "clip NAME WxH fps=F frames=N gop=G kbit_s=K largest_kb=L units=U".
//
// --judge decodes every picture of each Annex B stream (longrun_records
// --h264 writes one per record file: the video frames in file order) in
// order, as a player does, and compares each picture's luma with the clip's
// own decode (CamClipJudge): a picture is identical when it is a picture of
// the clip, broken when it decodes to anything else, and "no picture" when
// the decoder gives none for it (it waits for a key frame). Between two
// identical pictures the clip pictures that are in neither are missing:
// missing_before_idr when the later one is an IDR (a camera answering a key
// request goes on at the clip's next IDR, leaving clip pictures out but no
// time: the "camsim key" lines of --key-log count those jumps over the whole
// run; a recorder waiting for a key frame after a loss leaves the same
// trace), missing otherwise (pictures lost on the way). One line a stream:
//   judge FILE pictures=P identical=I broken=B no_picture=U repeated=R
//         missing=M missing_before_idr=K jumps=J longest_bad=L
//         longest_bad_s=S first_clip=F bad_at=N[b|n],...
// where repeated counts identical pictures that were the previous one again,
// jumps the places where the next identical picture was not the one after
// the previous, and longest_bad the longest run of pictures in a row that
// were not identical (broken, no picture), with its length in seconds at the
// clip's rate, and bad_at the places in the file (1 the first picture) of the
// first eight that were not identical (b broken, n no picture). Then "keys requests=K skipped=S" from the logs, and a total
// line. Exit status 0 when every picture of every stream was identical.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camsim_clips.h"
#include "camsim_live.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: longrun_clip --write NAME --cache FOLDER --out FILE\n"
               "       longrun_clip --judge FILE.clip [--key-log CAMSIM.log]... STREAM.h264...\n");
  return 2;
}

int Write(const std::string& name, const std::string& cache, const std::string& out) {
  const CamClipSpec* spec = camsim_clip_spec(name);
  if (!spec) {
    std::fprintf(stderr, "longrun_clip: no clip %s in camsim's set; the set:", name.c_str());
    for (const auto& s : camsim_clip_set()) std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> clip;
  std::string err;
  if (!camsim_cached_clip(*spec, cache, &clip, &err) || !camsim_write_clip(out, clip, &err)) {
    std::fprintf(stderr, "longrun_clip: %s: %s\n", name.c_str(), err.c_str());
    return 1;
  }
  uint64_t bytes = 0;
  size_t largest = 0;
  for (const auto& au : clip) {
    bytes += au.size();
    if (au.size() > largest) largest = au.size();
  }
  std::printf("clip %s %dx%d fps=%d frames=%zu gop=%d kbit_s=%.0f largest_kb=%.0f\n", spec->name, spec->width,
              spec->height, spec->fps, clip.size(), spec->gop,
              double(bytes) * 8 / (double(clip.size()) / spec->fps) / 1000, double(largest) / 1000);
  return 0;
}

// The NAL units of an Annex B stream, each with a 4-byte start code.
std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // the next start code's leading zero
    if (end <= starts[k]) continue;
    std::vector<uint8_t> u = {0, 0, 0, 1};
    u.insert(u.end(), s.begin() + long(starts[k]), s.begin() + long(end));
    units.push_back(std::move(u));
  }
  return units;
}

// The pictures of a stream: units ahead of a slice (AUD, SEI, SPS, PPS) open
// a picture, and so does a slice whose first macroblock is 0; other slices
// join the picture before them.
std::vector<std::vector<std::vector<uint8_t>>> Pictures(std::vector<std::vector<uint8_t>> units) {
  std::vector<std::vector<std::vector<uint8_t>>> pictures;
  std::vector<std::vector<uint8_t>> ahead;
  for (auto& u : units) {
    const int type = u.size() > 4 ? u[4] & 0x1F : -1;
    const bool slice = type >= 1 && type <= 5;
    if (!slice) {
      ahead.push_back(std::move(u));
      continue;
    }
    const bool first_mb0 = u.size() > 5 && (u[5] & 0x80) != 0;
    if (!ahead.empty() || first_mb0 || pictures.empty()) {
      pictures.push_back(std::move(ahead));
      ahead.clear();
    }
    pictures.back().push_back(std::move(u));
  }
  return pictures;
}

struct KeyJumps {
  uint64_t requests = 0;
  uint64_t skipped = 0;  // clip pictures the cameras left out for them
};

// The "camsim key ID source=S picture=N clip=C" lines: camera picture N went
// on at clip picture C instead of the one due, (N + skip so far) mod frames.
KeyJumps ReadKeyLog(const std::string& path, size_t frames, KeyJumps total) {
  std::ifstream in(path);
  std::string line;
  uint64_t skip = 0;
  while (std::getline(in, line)) {
    unsigned long long n = 0;
    size_t source = 0, clip = 0;
    const size_t at = line.find("camsim key ");
    if (at == std::string::npos) continue;
    const char* rest = std::strstr(line.c_str() + at, " source=");
    if (!rest || std::sscanf(rest, " source=%zu picture=%llu clip=%zu", &source, &n, &clip) != 3 || source != 0)
      continue;
    const size_t due = size_t((n + skip) % frames);
    const size_t step = (clip + frames - due) % frames;
    skip += step;
    ++total.requests;
    total.skipped += step;
  }
  return total;
}

int Judge(const std::string& clip_file, const std::vector<std::string>& key_logs,
          const std::vector<std::string>& streams) {
  std::vector<std::vector<uint8_t>> clip;
  std::string err;
  if (!camsim_read_clip(clip_file, &clip, &err) || clip.empty()) {
    std::fprintf(stderr, "longrun_clip: %s: %s\n", clip_file.c_str(), err.c_str());
    return 2;
  }
  const CamClipSpec* spec = nullptr;
  for (const auto& s : camsim_clip_set())
    if (clip_file.find(s.name) != std::string::npos) spec = &s;
  const int fps = spec ? spec->fps : 25;
  const size_t frames = clip.size();
  std::vector<bool> idr(frames, false);
  for (size_t i = 0; i < frames; ++i)
    for (size_t k = 0; k + 3 < clip[i].size() && !idr[i]; ++k)
      if (clip[i][k] == 0 && clip[i][k + 1] == 0 && clip[i][k + 2] == 1 && (clip[i][k + 3] & 0x1F) == 5) idr[i] = true;
  uint64_t all = 0, all_identical = 0, all_broken = 0, all_none = 0, all_missing = 0;
  bool bad = false;
  for (const auto& path : streams) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CamClipJudge judge;
    if (!judge.Load(clip, &err)) {
      std::fprintf(stderr, "longrun_clip: the clip does not decode: %s\n", err.c_str());
      return 2;
    }
    const auto pictures = Pictures(SplitUnits(bytes));
    int last = -1;               // the last identical picture's clip index
    uint64_t bad_since = 0;      // pictures not identical since it
    uint64_t repeated = 0, missing = 0, missing_to_idr = 0, jumps = 0, run = 0, longest = 0;
    int first = -1;
    std::string where;  // the first few pictures (their place in the file) that were not identical
    size_t place = 0, told = 0;
    for (const auto& p : pictures) {
      const int at = judge.Picture(p);
      ++place;
      if (at < 0 && told < 8) {
        where += (told++ ? "," : "") + std::to_string(place) + (at == -1 ? "b" : "n");
      }
      if (at < 0) {
        ++bad_since;
        if (++run > longest) longest = run;
        continue;
      }
      run = 0;
      if (first < 0) first = at;
      if (last >= 0) {
        if (at == last) {
          ++repeated;
        } else {
          const uint64_t step = uint64_t((size_t(at) + frames - size_t(last)) % frames);  // 1 when in order
          if (step != 1) ++jumps;
          if (step - 1 > bad_since) (idr[size_t(at)] ? missing_to_idr : missing) += step - 1 - bad_since;
        }
      }
      last = at;
      bad_since = 0;
    }
    std::printf("judge %s pictures=%zu identical=%llu broken=%llu no_picture=%llu repeated=%llu missing=%llu "
                "missing_before_idr=%llu jumps=%llu longest_bad=%llu longest_bad_s=%.2f first_clip=%d bad_at=%s\n",
                path.c_str(), pictures.size(), static_cast<unsigned long long>(judge.whole()),
                static_cast<unsigned long long>(judge.broken()), static_cast<unsigned long long>(judge.lost()),
                static_cast<unsigned long long>(repeated), static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(missing_to_idr), static_cast<unsigned long long>(jumps), static_cast<unsigned long long>(longest),
                double(longest) / fps, first, where.empty() ? "-" : where.c_str());
    all += pictures.size();
    all_identical += judge.whole();
    all_broken += judge.broken();
    all_none += judge.lost();
    all_missing += missing;
    if (judge.whole() != pictures.size() || pictures.empty()) bad = true;
  }
  KeyJumps keys;
  for (const auto& log : key_logs) keys = ReadKeyLog(log, frames, keys);
  std::printf("keys requests=%llu skipped=%llu\n", static_cast<unsigned long long>(keys.requests),
              static_cast<unsigned long long>(keys.skipped));
  std::printf("judged streams=%zu pictures=%llu identical=%llu broken=%llu no_picture=%llu missing=%llu\n",
              streams.size(), static_cast<unsigned long long>(all), static_cast<unsigned long long>(all_identical),
              static_cast<unsigned long long>(all_broken), static_cast<unsigned long long>(all_none),
              static_cast<unsigned long long>(all_missing));
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write, cache, out, judge;
  std::vector<std::string> key_logs, streams;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--write" && more) write = argv[++i];
    else if (a == "--cache" && more) cache = argv[++i];
    else if (a == "--out" && more) out = argv[++i];
    else if (a == "--judge" && more) judge = argv[++i];
    else if (a == "--key-log" && more) key_logs.push_back(argv[++i]);
    else if (a.rfind("--", 0) == 0) return Usage();
    else streams.push_back(a);
  }
  if (!write.empty() && !cache.empty() && !out.empty() && judge.empty() && streams.empty())
    return Write(write, cache, out);
  if (!judge.empty() && write.empty()) return Judge(judge, key_logs, streams);
  return Usage();
}
