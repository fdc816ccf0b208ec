// Fuzz target: a record folder as the record store finds it on disk: a
// record file (header, records, end record with its key index) and the
// folder's `filelist`, read by a player (open, read every frame, seek by
// frame and by time) and brought in line by the repair at start.
//
// Checked: reading always ends and yields each record at most once (never
// more frames than the file has room for), every frame within the size
// limit; a seek only ever yields frames the file holds; repair keeps exactly
// the frames a reader got before it (readers and repair step over damage by
// one rule), and a second repair changes no byte; a file that cannot be read
// is kept aside byte for byte; the list then holds exactly the folder's
// record files (or the aside file), under plain names, in whole records.
//
// Input: a control byte (seek mode and position), the filelist as a piece,
// then the record file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "filelist.h"
#include "fuzz_support.h"
#include "media.h"
#include "record_format.h"

using velko_fuzz::Bytes;

namespace {

constexpr char kName[] = "CAM1-20260101-000000.vrec";

struct Frame {
  uint32_t type;
  Bytes data;
  bool operator==(const Frame& o) const { return type == o.type && data == o.data; }
  bool operator<(const Frame& o) const { return type != o.type ? type < o.type : data < o.data; }
};

// Reads the file from its start (after an optional seek); the frames, and
// whether reading stopped at a damaged record.
std::vector<Frame> ReadAll(const std::string& path, uint64_t fileSize, int seekMode, uint32_t position,
                           bool* opened) {
  std::vector<Frame> out;
  MEDIA_HANDLE h = 0;
  uint32_t length = 0, count = 0, rate = 0;
  *opened = Record_local_MediaFileOpen(path.c_str(), &h, &length, &count, &rate) == MEDIA_OK;
  if (!*opened) return out;
  VELKO_FUZZ_CHECK(length == count && rate <= 1000);
  uint32_t duration = 0;
  VELKO_FUZZ_CHECK(Record_local_MediaFileGetDuration(h, &duration) == MEDIA_OK);
  if (seekMode) VELKO_FUZZ_CHECK(Record_local_MediaFileSeek(h, position, seekMode) == MEDIA_OK);
  const uint64_t most = fileSize / sizeof(velko::media::RecordHead) + 1;
  for (;;) {
    uint32_t type = 0, len = 0;
    uint8_t* data = nullptr;
    const int r = Record_local_MediaFileGetNextFrame(h, &type, &data, &len);
    if (r != MEDIA_OK) {
      VELKO_FUZZ_CHECKF(r == MEDIA_ERR_END || r == MEDIA_ERR_DAMAGED, "r=%d", r);
      break;
    }
    VELKO_FUZZ_CHECK(len <= velko::media::kMaxFrameSize && type <= velko::media::kMaxFrameType);
    out.push_back({type, Bytes(data, data + len)});
    VELKO_FUZZ_CHECKF(out.size() <= most, "frames=%zu size=%llu", out.size(), static_cast<unsigned long long>(fileSize));
  }
  VELKO_FUZZ_CHECK(Record_local_MediaFileClose(h) == MEDIA_OK);
  return out;
}

uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A record file of the given frames, written by the store itself.
Bytes MakeFile(const std::string& folder, const std::vector<Frame>& frames, bool close, std::string* name) {
  MEDIA_FILE_S d{};
  std::strcpy(d.szDevId, "CAM1");
  d.nFrameRate = 25;
  d.nVersion = 2;
  d.nVideoCode = 2;
  d.nAudioCode = 104;
  d.nWidth = 320;
  d.nHeight = 240;
  MEDIA_HANDLE h = 0;
  uint32_t word = 1;
  if (Record_local_MediaFileCreat(&d, folder.c_str(), &h, &word) != MEDIA_OK) return {};
  for (const Frame& f : frames) Record_local_MediaFileWrite(h, static_cast<int32_t>(f.type), f.data.data(), static_cast<uint32_t>(f.data.size()));
  if (close) Record_local_MediaFileClose(h);
  std::vector<MEDIA_FILE_S> entries;
  velko::filelist::Read(folder, &entries);
  *name = entries.empty() ? "" : velko::filelist::EntryName(entries.back());
  Bytes b;
  velko_fuzz::ReadFile(folder + "/" + *name, &b);
  if (!close) Record_local_MediaFileClose(h);
  return b;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  const std::string folder = velko_fuzz::TempDir() + "/seeds";
  ::mkdir(folder.c_str(), 0700);
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9};
  const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
  const Bytes p = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
  const Bytes audio(64, 0x11);
  std::vector<Frame> frames;
  for (int g = 0; g < 3; ++g) {
    frames.push_back({MEDIA_FRAME_SPS, sps});
    frames.push_back({MEDIA_FRAME_PPS, pps});
    frames.push_back({MEDIA_FRAME_IDR, idr});
    for (int i = 0; i < 3; ++i) {
      frames.push_back({MEDIA_FRAME_NON_IDR, p});
      frames.push_back({MEDIA_FRAME_AUDIO, audio});
    }
  }
  for (bool close : {true, false}) {
    std::string name;
    const Bytes file = MakeFile(folder, frames, close, &name);
    Bytes list;
    velko_fuzz::ReadFile(folder + "/filelist", &list);
    for (uint8_t control : {0, 0x15, 0x2A}) {
      velko_fuzz::Writer w;
      w.Byte(control).Piece(list).Raw(file);
      seeds.Add(w);
    }
    // A torn tail, as a crash leaves it.
    velko_fuzz::Writer torn;
    torn.Byte(0).Piece(list).Raw(file.data(), file.size() - 7);
    seeds.Add(torn);
    velko_fuzz::ClearDir(folder);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const uint8_t control = in.Byte();
  const Bytes list = in.Piece();
  const Bytes file = in.Rest();
  const int seekMode = control & 3;  // 0 none, 1 by frame, 2 by time, 3 a bad mode
  const uint32_t position = (control >> 2) * ((control & 3) == 2 ? 40u : 1u);

  const std::string folder = velko_fuzz::TempDir() + "/rec";
  ::mkdir(folder.c_str(), 0700);
  velko_fuzz::ClearDir(folder);
  const std::string path = folder + "/" + kName;
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, file) && velko_fuzz::WriteFile(folder + "/filelist", list));

  bool opened = false;
  const std::vector<Frame> before = ReadAll(path, file.size(), 0, 0, &opened);
  if (seekMode == 3) {
    MEDIA_HANDLE h = 0;
    uint32_t a, b, c;
    if (Record_local_MediaFileOpen(path.c_str(), &h, &a, &b, &c) == MEDIA_OK) {
      VELKO_FUZZ_CHECK(Record_local_MediaFileSeek(h, position, 3) == MEDIA_ERR_PARAM);
      Record_local_MediaFileClose(h);
    }
  } else if (seekMode && opened) {
    bool again = false;
    const std::vector<Frame> sought = ReadAll(path, file.size(), seekMode, position, &again);
    // A seek starts at a record of the file: whatever it reads is among the
    // frames the file holds (a lying key index cannot make up frames).
    const std::set<Frame> known(before.begin(), before.end());
    for (const Frame& f : sought) VELKO_FUZZ_CHECK(known.count(f) == 1);
  }

  VELKO_FUZZ_CHECK(Record_local_MediaFileRepair(folder.c_str()) == MEDIA_OK);
  // A file that cannot be read is kept aside, byte for byte.
  const std::string aside = std::string(kName) + velko::media::kAsideSuffix;
  const std::string kept = opened ? path : folder + "/" + aside;
  Bytes repaired;
  VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(kept, &repaired));
  if (!opened) VELKO_FUZZ_CHECK(repaired == file && ::access(path.c_str(), F_OK) != 0);
  bool reopened = false;
  const std::vector<Frame> after = ReadAll(path, repaired.size(), 0, 0, &reopened);
  VELKO_FUZZ_CHECK(reopened == opened);
  // Exactly the frames a reader got before.
  VELKO_FUZZ_CHECKF(after == before, "before=%zu after=%zu", before.size(), after.size());

  // A second repair changes nothing.
  VELKO_FUZZ_CHECK(Record_local_MediaFileRepair(folder.c_str()) == MEDIA_OK);
  Bytes twice;
  velko_fuzz::ReadFile(kept, &twice);
  VELKO_FUZZ_CHECK(twice == repaired);

  // The list names exactly the record files of the folder, each once.
  std::vector<MEDIA_FILE_S> entries;
  VELKO_FUZZ_CHECK(velko::filelist::Read(folder, &entries) == velko::filelist::kOk);
  VELKO_FUZZ_CHECK(SizeOf(folder + "/filelist") == entries.size() * sizeof(MEDIA_FILE_S));
  std::set<std::string> listed;
  for (const MEDIA_FILE_S& e : entries) {
    const std::string name = velko::filelist::EntryName(e);
    VELKO_FUZZ_CHECK(!name.empty() && listed.insert(name).second);
  }
  VELKO_FUZZ_CHECK(listed == std::set<std::string>{opened ? kName : aside});
  return 0;
}
