// Damaged record files: a table of damage kinds, cut anywhere, bytes
// flipped, files that cannot be read, and a fuzzed corpus. Open, reading,
// seeking and repair must never crash (the suite also runs under
// AddressSanitizer), never hand out a frame that was not written; a reader
// loses only the damaged records, and a repair keeps every frame a reader
// could read before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "filelist.h"
#include "media_test_util.h"
#include "record_format.h"

namespace {

using namespace mediatest;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A small clean file (60 frames unless asked), the frames in it and where they lie.
struct Sample {
  std::string bytes;
  std::string name;
  MEDIA_FILE_S entry{};  // its filelist entry
  std::vector<Frame> frames;
  std::vector<uint64_t> recordStarts;  // file offset of each frame's record
  std::vector<uint64_t> recordEnds;    // file offset after each frame's record
  uint64_t endRecord = 0;              // offset of the end record
};

Sample MakeSample(const std::string& folder, uint32_t frames = 60) {
  Sample s;
  const MEDIA_FILE_S desc = Description("DMG");
  MEDIA_HANDLE h = 0;
  EXPECT_EQ(Record_local_MediaFileCreat(&desc, folder.c_str(), &h, nullptr), MEDIA_OK);
  // The header, then its copy as the first record.
  uint64_t offset = velko::media::kHeaderSize + sizeof(velko::media::RecordHead) + velko::media::kHeaderSize;
  for (uint32_t j = 0; j < frames; ++j) {
    s.frames.push_back(StreamFrame(j, 300));
    EXPECT_EQ(WriteFrame(h, s.frames.back()), MEDIA_OK);
    s.recordStarts.push_back(offset);
    offset += sizeof(velko::media::RecordHead) + s.frames.back().data.size();
    s.recordEnds.push_back(offset);
  }
  s.endRecord = offset;
  EXPECT_EQ(Record_local_MediaFileClose(h), MEDIA_OK);
  std::vector<MEDIA_FILE_S> list;
  velko::filelist::Read(folder, &list);
  s.entry = list.at(0);
  s.name = velko::filelist::EntryName(s.entry);
  s.bytes = ReadBytes(folder + "/" + s.name);
  return s;
}

// Every frame of a file from its start; *result: the open's result.
std::vector<Frame> ReadWhole(const std::string& path, int* result = nullptr, uint32_t* count = nullptr) {
  MEDIA_HANDLE h = 0;
  const int r = Record_local_MediaFileOpen(path.c_str(), &h, nullptr, count, nullptr);
  if (result) *result = r;
  if (r != MEDIA_OK) return {};
  const std::vector<Frame> got = ReadRest(h);
  Record_local_MediaFileClose(h);
  return got;
}

uint32_t VideoFrames(const std::vector<Frame>& frames) {
  uint32_t n = 0;
  for (const Frame& f : frames) n += velko::media::IsVideoType(f.type);
  return n;
}

// Reads what a file gives (with a few seeks thrown in); every frame must be
// one of the sample's, in increasing order.
void ReadChecked(const std::string& path, const Sample& s, const std::string& what, std::mt19937* rng) {
  MEDIA_HANDLE h = 0;
  uint32_t length = 0, count = 0, fps = 0;
  if (Record_local_MediaFileOpen(path.c_str(), &h, &length, &count, &fps) != MEDIA_OK) return;
  int next = 0;  // the frames may skip forward, never back (except after a seek)
  uint32_t type = 0, len = 0;
  uint8_t* data = nullptr;
  for (int i = 0; i < 200; ++i) {
    if ((*rng)() % 16 == 0) {
      Record_local_MediaFileSeek(h, (*rng)() % 80, 1);
      next = 0;
    }
    const int r = Record_local_MediaFileGetNextFrame(h, &type, &data, &len);
    if (r != MEDIA_OK) break;
    const Frame f{type, std::vector<uint8_t>(data, data + len)};
    int j = next;
    while (j < static_cast<int>(s.frames.size()) && !(s.frames[j] == f)) ++j;
    ASSERT_LT(j, static_cast<int>(s.frames.size())) << what << ": a frame that was never written, read " << i;
    next = j + 1;
  }
  Record_local_MediaFileClose(h);
}

TEST(RecordDamage, ACutFileRepairsToItsWholeRecords) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  const std::string folder = dir.path + "/cut";
  ::mkdir(folder.c_str(), 0755);
  std::mt19937 rng(1);
  // Every cut inside the last three records and the end record, and a
  // spread of cuts before them.
  std::vector<uint64_t> cuts;
  for (uint64_t c = s.recordEnds[56]; c <= s.bytes.size(); ++c) cuts.push_back(c);
  for (uint64_t c = 0; c < s.recordEnds[56]; c += 97) cuts.push_back(c);
  int repaired = 0;
  for (uint64_t cut : cuts) {
    const std::string path = folder + "/DMG_cut.vrec";
    WriteBytes(path, s.bytes.substr(0, cut));
    const std::string what = "cut at " + std::to_string(cut);
    ReadChecked(path, s, what, &rng);
    // Repair the cuts at and around each record boundary of the tail (a cut
    // head, a cut body, one byte short, exactly whole) and a few before it;
    // each repair syncs, which costs time.
    bool boundary = false;
    for (size_t k = 55; k < s.recordEnds.size(); ++k)
      for (uint64_t d : {0, 1, 12, 23, 24, 25})
        boundary = boundary || cut == s.recordEnds[k] + d || cut + 1 == s.recordEnds[k];
    if (!(boundary || cut == s.bytes.size() || (cut < s.recordEnds[56] && cut % 2900 == 0))) continue;
    ++repaired;
    std::remove((folder + "/filelist").c_str());
    ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK) << what;
    size_t whole = 0;
    while (whole < s.recordEnds.size() && s.recordEnds[whole] <= cut) ++whole;
    std::vector<MEDIA_FILE_S> list;
    velko::filelist::Read(folder, &list);
    if (cut < velko::media::kHeaderSize) {
      // Nothing to read: kept aside (AFileRepairCannotReadIsKeptAsideAndListed).
      ASSERT_EQ(list.size(), 1u) << what;
      EXPECT_EQ(velko::filelist::EntryName(list[0]), "DMG_cut.vrec.damaged") << what;
      std::remove((folder + "/DMG_cut.vrec.damaged").c_str());
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << what;
    MEDIA_HANDLE h = 0;
    uint32_t count = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, &count, nullptr), MEDIA_OK) << what;
    int last = 0;
    const std::vector<Frame> got = ReadRest(h, &last);
    Record_local_MediaFileClose(h);
    EXPECT_EQ(last, MEDIA_ERR_END) << what;
    const bool cleanOriginal = cut == s.bytes.size();
    ASSERT_EQ(got.size(), cleanOriginal ? s.frames.size() : whole) << what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.frames.begin())) << what;
    uint32_t video = 0;
    for (const Frame& f : got) video += velko::media::IsVideoType(f.type);
    EXPECT_EQ(count, video) << what;
    EXPECT_EQ(list[0].nVideoFrames, video) << what;
    EXPECT_EQ(list[0].nFileSize, ReadBytes(path).size()) << what;
  }
  EXPECT_GT(repaired, 20);
}

// One damage kind a row: what it does to the file, and which frames' records
// it touches. Each runs over a clean file and over the same file without its
// end record (as a crash leaves it): the reader gives every frame whose
// record is whole, the repair keeps exactly those and closes the file
// cleanly, and a second repair changes nothing.
TEST(RecordDamage, RepairKeepsEveryFrameTheReaderReads) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  std::mt19937 rng(4);
  using velko::media::RecordHead;
  // Frames whose records overlap [from, from + n).
  const auto overlapping = [&](uint64_t from, uint64_t n) {
    std::set<size_t> lost;
    for (size_t j = 0; j < s.frames.size(); ++j)
      if (s.recordStarts[j] < from + n && s.recordEnds[j] > from) lost.insert(j);
    return lost;
  };
  const auto setLength = [&](std::string& b, size_t j, uint32_t length) {
    std::memcpy(&b[s.recordStarts[j] + offsetof(RecordHead, length)], &length, sizeof length);
  };
  const auto length = [&](size_t j) { return static_cast<uint32_t>(s.recordEnds[j] - s.recordStarts[j] - sizeof(RecordHead)); };
  const auto fill = [&](std::string& b, uint64_t from, uint64_t n, bool zeros) {
    for (uint64_t i = from; i < from + n && i < b.size(); ++i) b[i] = zeros ? '\0' : static_cast<char>(rng());
  };
  using Damage = std::function<std::set<size_t>(std::string& bytes, bool clean)>;
  struct Row {
    const char* what;
    Damage damage;
    bool listed = true;  // the file has its filelist entry
  };
  const std::vector<Row> rows = {
      {"a bit in the header", [&](std::string& b, bool) { b[100] ^= 0x08; return std::set<size_t>{}; }},
      {"header and its copy",
       [&](std::string& b, bool) {
         fill(b, 0, velko::media::kHeaderSize, true);
         b[velko::media::kHeaderSize + sizeof(RecordHead) + 70] ^= 0x10;
         return std::set<size_t>{};
       }},
      {"header and its copy, the file not listed",
       [&](std::string& b, bool) {
         b[3] ^= 0x01;
         b[velko::media::kHeaderSize + 5] ^= 0x01;
         return std::set<size_t>{};
       },
       false},
      {"a bit in a record's length", [&](std::string& b, bool) { b[s.recordStarts[10] + 8] ^= 0x04; return std::set<size_t>{10}; }},
      {"a length past the file's end", [&](std::string& b, bool) { setLength(b, 10, 1u << 20); return std::set<size_t>{10}; }},
      {"a length over the next records",
       [&](std::string& b, bool) {
         setLength(b, 10, static_cast<uint32_t>(s.recordEnds[30] - s.recordStarts[10] - sizeof(RecordHead)));
         return std::set<size_t>{10};
       }},
      {"a length one byte short", [&](std::string& b, bool) { setLength(b, 10, length(10) - 1); return std::set<size_t>{10}; }},
      {"a bit in a record's payload",
       [&](std::string& b, bool) {
         b[s.recordStarts[22] + sizeof(RecordHead) + 150] ^= 0x40;
         return std::set<size_t>{22};
       }},
      {"a bit in the last record's payload",
       [&](std::string& b, bool) {
         b[s.recordEnds[59] - 3] ^= 0x02;
         return std::set<size_t>{59};
       }},
      {"a bit in the end record",
       [&](std::string& b, bool clean) {
         if (clean) b[s.endRecord + sizeof(RecordHead) + 4] ^= 0x01;
         return std::set<size_t>{};
       }},
      {"a torn tail",
       [&](std::string& b, bool clean) {
         b.resize(clean ? s.endRecord + 30 : s.recordStarts[59] + sizeof(RecordHead) + 2);
         return clean ? std::set<size_t>{} : std::set<size_t>{59};
       }},
      {"zeros over records",
       [&](std::string& b, bool) {
         fill(b, s.recordStarts[30] + 10, 1500, true);
         return overlapping(s.recordStarts[30] + 10, 1500);
       }},
      {"zeros behind the last record", [&](std::string& b, bool) { b.append(8192, '\0'); return std::set<size_t>{}; }},
      {"garbage over records",
       [&](std::string& b, bool) {
         fill(b, s.recordStarts[40] + 5, 2000, false);
         return overlapping(s.recordStarts[40] + 5, 2000);
       }},
      {"garbage between records",
       [&](std::string& b, bool) {
         std::string junk(777, '\0');
         for (char& c : junk) c = static_cast<char>(rng());
         b.insert(s.recordStarts[45], junk);
         return std::set<size_t>{};
       }},
      {"a stray end record over records (a block written twice)",
       [&](std::string& b, bool) {
         const std::string end = s.bytes.substr(s.endRecord);
         b.replace(s.recordStarts[20] + 5, end.size(), end);
         return overlapping(s.recordStarts[20] + 5, end.size());
       }},
      {"a stray end record between records",
       [&](std::string& b, bool) {
         b.insert(s.recordStarts[45], s.bytes.substr(s.endRecord));
         return std::set<size_t>{};
       }},
      {"several at once",
       [&](std::string& b, bool) {
         b[200] ^= 0x20;
         setLength(b, 10, 1u << 20);
         b[s.recordStarts[22] + sizeof(RecordHead) + 7] ^= 0x80;
         fill(b, s.recordStarts[50] + 3, 600, true);
         std::set<size_t> lost = overlapping(s.recordStarts[50] + 3, 600);
         lost.insert({10, 22});
         return lost;
       }},
  };
  int n = 0;
  for (const bool clean : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (clean ? ", clean file" : ", file without its end"));
      const std::string folder = dir.path + "/case" + std::to_string(n++);
      ::mkdir(folder.c_str(), 0755);
      std::string bytes = clean ? s.bytes : s.bytes.substr(0, s.endRecord);
      const std::set<size_t> lost = row.damage(bytes, clean);
      const std::string path = folder + "/" + s.name;
      WriteBytes(path, bytes);
      if (row.listed) {
        ASSERT_EQ(velko::filelist::Append(folder, s.entry), velko::filelist::kOk);
      }
      std::vector<Frame> want;
      for (size_t j = 0; j < s.frames.size(); ++j)
        if (!lost.count(j)) want.push_back(s.frames[j]);

      int opened = 0;
      const std::vector<Frame> before = ReadWhole(path, &opened);
      ASSERT_EQ(opened, MEDIA_OK);
      EXPECT_TRUE(before == want) << "read " << before.size() << " frames, want " << want.size();
      bool endedCleanly = false;
      {
        const int fd = ::open(path.c_str(), O_RDONLY);
        velko::media::FileScan scan;
        velko::media::ReadHeaderAndEnd(fd, &scan);
        endedCleanly = scan.clean;
        ::close(fd);
      }

      testing::internal::CaptureStderr();
      ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
      const std::string log = testing::internal::GetCapturedStderr();
      const std::string repaired = ReadBytes(path);
      uint32_t count = 0;
      const std::vector<Frame> after = ReadWhole(path, &opened, &count);
      ASSERT_EQ(opened, MEDIA_OK);
      EXPECT_TRUE(after == before) << "after repair " << after.size() << " frames, before " << before.size();

      const std::vector<MEDIA_FILE_S> list = [&] {
        std::vector<MEDIA_FILE_S> l;
        velko::filelist::Read(folder, &l);
        return l;
      }();
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(velko::filelist::EntryName(list[0]), s.name);
      EXPECT_STREQ(list[0].szDevId, "DMG");
      EXPECT_EQ(list[0].nFileSize, repaired.size());
      if (row.listed) {
        EXPECT_EQ(list[0].nFrameRate, 25);
      }
      // The file and its entry count what can be read, a clean file's
      // damaged records left out too; a file that had no clean end is
      // ended behind its last whole record, and the log tells.
      EXPECT_EQ(count, VideoFrames(after));
      EXPECT_EQ(list[0].nVideoFrames, VideoFrames(after));
      if (!endedCleanly) {
        EXPECT_NE(log.find("ended after " + std::to_string(after.size()) + " frames"), std::string::npos) << log;
      }
      const int fd = ::open(path.c_str(), O_RDONLY);
      velko::media::FileScan scan;
      EXPECT_TRUE(velko::media::ReadHeaderAndEnd(fd, &scan));
      ::close(fd);
      EXPECT_TRUE(scan.clean);
      EXPECT_TRUE(scan.headerState == velko::media::HeaderState::kGood);

      ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
      EXPECT_EQ(ReadBytes(path), repaired) << "a second repair changed the file";
    }
  }
}

// True when every frame of want appears in got, in order, and got holds
// nothing that was never written.
::testing::AssertionResult ReadsAll(const std::vector<Frame>& got, const std::vector<Frame>& want,
                                    const std::vector<Frame>& written) {
  for (size_t i = 0; i < got.size(); ++i)
    if (std::find(written.begin(), written.end(), got[i]) == written.end())
      return ::testing::AssertionFailure() << "frame " << i << " read was never written";
  size_t w = 0;
  for (size_t i = 0; i < got.size() && w < want.size(); ++i) w += got[i] == want[w];
  if (w < want.size())
    return ::testing::AssertionFailure() << "read " << got.size() << " frames; the frame " << w
                                         << " of the whole ones (" << want.size() << ") is missing";
  return ::testing::AssertionSuccess();
}

// The frames whose records lie outside [from, from + n).
std::vector<Frame> Outside(const Sample& s, uint64_t from, uint64_t n) {
  std::vector<Frame> out;
  for (size_t j = 0; j < s.frames.size(); ++j)
    if (s.recordEnds[j] <= from || s.recordStarts[j] >= from + n) out.push_back(s.frames[j]);
  return out;
}

// A clean 300-frame file whose last 4 KiB block (its end record and the
// frames before it) was written a second time in its middle, over the
// records there or between them (the file grew by the block). The copy ends
// nothing: every frame outside the block reads before the repair and after,
// and the file and its entry count what reads.
TEST(RecordDamage, AStrayEndRecordEndsNothing) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src", 300);
  constexpr uint64_t kBlock = 4096, kAt = 10 * kBlock;
  ASSERT_GT(s.endRecord, kAt + 3 * kBlock);
  const std::string tail = s.bytes.substr(s.bytes.size() - kBlock);
  for (const bool inserted : {false, true}) {
    SCOPED_TRACE(inserted ? "the block inserted" : "the block written over records");
    const std::string folder = dir.path + (inserted ? "/inserted" : "/over");
    ::mkdir(folder.c_str(), 0755);
    std::string bytes = s.bytes;
    if (inserted) bytes.insert(kAt, tail);
    else bytes.replace(kAt, kBlock, tail);
    const std::string path = folder + "/" + s.name;
    WriteBytes(path, bytes);
    ASSERT_EQ(velko::filelist::Append(folder, s.entry), velko::filelist::kOk);
    const std::vector<Frame> whole = Outside(s, kAt, inserted ? 1 : kBlock);

    const std::vector<Frame> before = ReadWhole(path);
    EXPECT_TRUE(ReadsAll(before, whole, s.frames));
    testing::internal::CaptureStderr();
    ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    uint32_t count = 0;
    const std::vector<Frame> after = ReadWhole(path, nullptr, &count);
    std::printf("[ measured ] a clean %zu-frame file, its end block written again %s: %zu frames read before the "
                "repair, %zu after (the %zu outside the block among them)\n", s.frames.size(),
                inserted ? "inside it" : "over records", before.size(), after.size(), whole.size());
    EXPECT_TRUE(after == before) << "after the repair " << after.size() << " frames, before " << before.size()
                                 << "\n" << log;
    EXPECT_EQ(count, VideoFrames(after));
    std::vector<MEDIA_FILE_S> list;
    velko::filelist::Read(folder, &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nVideoFrames, VideoFrames(after));
    if (inserted) {
      // Only the old end record, no longer where it says it lies, is cut.
      EXPECT_NE(log.find("bytes cut from the tail"), std::string::npos) << log;
      const std::string repaired = ReadBytes(path);
      velko::media::EndTail endTail{};
      std::memcpy(&endTail, repaired.data() + repaired.size() - sizeof endTail, sizeof endTail);
      EXPECT_EQ(endTail.endOffset, bytes.size() - (s.bytes.size() - s.endRecord)) << log;
    }
  }
}

// 70 MiB of zeros from inside one record of a file without a clean end (a
// damaged stretch longer than any frame; the file is made sparse): the
// frames before the hole and behind it read, and the repair keeps them all.
TEST(RecordDamage, ReadingAndRepairCrossAHoleOfAnyLength) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  const std::string folder = dir.path + "/hole";
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + s.name;
  constexpr uint64_t kHole = 70ull << 20;
  const uint64_t at = s.recordStarts[30] + 10;
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string tail = s.bytes.substr(at, s.endRecord - at);
    ASSERT_EQ(::pwrite(fd, s.bytes.data(), at, 0), static_cast<ssize_t>(at));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at + kHole)), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  ASSERT_EQ(velko::filelist::Append(folder, s.entry), velko::filelist::kOk);
  std::vector<Frame> want = s.frames;
  want.erase(want.begin() + 30);

  int last = 0;
  MEDIA_HANDLE h = 0;
  ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, nullptr, nullptr), MEDIA_OK);
  const std::vector<Frame> before = ReadRest(h, &last);
  Record_local_MediaFileClose(h);
  EXPECT_EQ(last, MEDIA_ERR_END);
  EXPECT_TRUE(before == want) << "read " << before.size() << " frames of " << want.size();
  testing::internal::CaptureStderr();
  ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ended after 59 frames"), std::string::npos) << log;
  uint32_t count = 0;
  const std::vector<Frame> after = ReadWhole(path, nullptr, &count);
  std::printf("[ measured ] %llu MiB of zeros inside a %zu-frame file without a clean end: %zu frames read before "
              "the repair, %zu after (of %zu whole ones)\n", static_cast<unsigned long long>(kHole >> 20),
              s.frames.size(), before.size(), after.size(), want.size());
  EXPECT_TRUE(after == want) << "after the repair " << after.size() << " frames of " << want.size();
  EXPECT_EQ(count, VideoFrames(want));
}

// Damage that is nothing but record heads, each claiming a long record
// whose checksum is wrong: a walk across it (and a repair) reads each byte
// of the file a bounded number of times, however many heads it holds, and
// finds every frame behind it.
TEST(RecordDamage, CrossingDamageCostsABoundedAmountPerByte) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  constexpr uint64_t kStretch = 1u << 20;
  std::string junk(kStretch, '\0');
  for (uint64_t p = 0; p + sizeof(velko::media::RecordHead) <= kStretch; p += 12) {
    const uint32_t fields[3] = {velko::media::kRecordMagic, MEDIA_FRAME_NON_IDR,
                                static_cast<uint32_t>(kStretch + 100 - p - sizeof(velko::media::RecordHead))};
    std::memcpy(&junk[p], fields, sizeof fields);
  }
  std::string bytes = s.bytes;
  bytes.insert(s.recordStarts[30], junk);
  const std::string folder = dir.path + "/heads";
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + s.name;
  WriteBytes(path, bytes);

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  velko::media::RecordWalk walk(fd);
  std::vector<uint8_t> data;
  size_t frames = 0;
  for (uint64_t at = velko::media::kHeaderSize;;) {
    const velko::media::Step step = walk.Next(at, bytes.size(), true, &data);
    if (step.kind == velko::media::StepKind::kEnd) break;
    frames += step.kind == velko::media::StepKind::kRecord && step.head.type <= velko::media::kMaxFrameType;
    at = step.next;
  }
  ::close(fd);
  EXPECT_EQ(frames, s.frames.size());
  EXPECT_LT(walk.bytesRead(), 4 * bytes.size());
  EXPECT_TRUE(ReadWhole(path) == s.frames);
  ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
  EXPECT_TRUE(ReadWhole(path) == s.frames);
}

// A file the repair cannot read at all is kept aside byte for byte, listed
// under its new name so that recycling reclaims it, named in the log, and
// found by no search.
TEST(RecordDamage, AFileRepairCannotReadIsKeptAsideAndListed) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  std::mt19937 rng(5);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  const struct {
    const char* what;
    std::string bytes;
    bool listed;
  } cases[] = {
      {"cut inside the header", s.bytes.substr(0, 300), true},
      {"zeros", std::string(4096, '\0'), false},
      {"garbage", garbage, true},
      {"an empty file", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.path + "/aside" + std::to_string(n++);
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + s.name;
    WriteBytes(path, c.bytes);
    if (c.listed) {
      ASSERT_EQ(velko::filelist::Append(folder, s.entry), velko::filelist::kOk);
    }
    int opened = 0;
    ReadWhole(path, &opened);
    EXPECT_EQ(opened, MEDIA_ERR_FORMAT);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string aside = s.name + ".damaged";
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadBytes(folder + "/" + aside), c.bytes);
    EXPECT_NE(log.find("kept aside as " + folder + "/" + aside), std::string::npos) << log;
    for (int pass = 0; pass < 2; ++pass) {  // and a later repair keeps it so
      std::vector<MEDIA_FILE_S> list;
      velko::filelist::Read(folder, &list);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(velko::filelist::EntryName(list[0]), aside);
      EXPECT_STREQ(list[0].szDevId, "DMG");
      EXPECT_EQ(list[0].nFileSize, c.bytes.size());
      EXPECT_NE(list[0].nEndTime, 0u) << "not a file being recorded";
      MEDIA_QUERY_S query{};
      std::strncpy(query.szFolder, folder.c_str(), sizeof query.szFolder - 1);
      MEDIA_QUERY_RESULT_S found{};
      ASSERT_EQ(Record_local_MediaFileQuery(query, &found), MEDIA_OK);
      EXPECT_EQ(found.count, 0);
      ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
    }
    EXPECT_EQ(ReadBytes(folder + "/" + aside), c.bytes);
  }
}

TEST(RecordDamage, FlippedBytesNeverGiveAFalseFrame) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  const std::string folder = dir.path + "/flip";
  std::mt19937 rng(2);
  for (int variant = 0; variant < 400; ++variant) {
    std::string bytes = s.bytes;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
    const std::string path = folder + "/DMG_flip.vrec";
    ::mkdir(folder.c_str(), 0755);
    WriteBytes(path, bytes);
    ReadChecked(path, s, "variant " + std::to_string(variant), &rng);
    if (variant % 20 == 0) {
      const std::vector<Frame> before = ReadWhole(path);
      EXPECT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
      ReadChecked(path, s, "repaired variant " + std::to_string(variant), &rng);
      EXPECT_TRUE(ReadWhole(path) == before) << "variant " << variant << ": the repair changed what reads";
    }
  }
}

TEST(RecordDamage, FuzzedCorpusNeverCrashes) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  const std::string folder = dir.path + "/fuzz";
  ::mkdir(folder.c_str(), 0755);
  std::mt19937 rng(3);
  std::vector<std::string> corpus;
  corpus.push_back("");
  corpus.push_back(s.bytes.substr(0, 8));
  // Garbage behind a valid header.
  for (int i = 0; i < 20; ++i) {
    std::string b = s.bytes.substr(0, velko::media::kHeaderSize);
    for (int k = 0, n = static_cast<int>(rng() % 3000); k < n; ++k) b += static_cast<char>(rng());
    corpus.push_back(b);
  }
  // Records with wild lengths and types, their checksums right.
  for (int i = 0; i < 20; ++i) {
    std::string b = s.bytes.substr(0, velko::media::kHeaderSize);
    for (int k = 0; k < 5; ++k) {
      const uint32_t type = rng() % 4 == 0 ? velko::media::kTypeEnd : rng() % 4 == 0 ? velko::media::kTypeAlarm
                                                                                      : rng() % 0x20000;
      std::string data(rng() % 64, 'x');
      const velko::media::RecordHead head =
          velko::media::MakeHead(type, data.data(), static_cast<uint32_t>(data.size()), rng(), k);
      b.append(reinterpret_cast<const char*>(&head), sizeof head);
      if (rng() % 3) b += data;
    }
    corpus.push_back(b);
  }
  // End tails that point anywhere, and an end record with wild key entries.
  for (int i = 0; i < 30; ++i) {
    std::string b = s.bytes;
    velko::media::EndTail tail{};
    std::memcpy(&tail, b.data() + b.size() - sizeof tail, sizeof tail);
    if (i % 2) tail.endOffset = rng() % (b.size() + 100);
    else tail.endOffset ^= 1ull << (rng() % 64);
    std::memcpy(&b[b.size() - sizeof tail], &tail, sizeof tail);
    corpus.push_back(b);
  }
  for (int i = 0; i < 20; ++i) {
    velko::media::EndSummary summary{};
    summary.videoFrames = rng() % 100;
    std::vector<velko::media::Key> keys;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) keys.push_back({static_cast<uint32_t>(rng() % 120), rng() % 20000});
    std::string b = s.bytes.substr(0, s.recordEnds[20]);
    b += velko::media::MakeEndRecord(summary, keys, b.size(), 0, 21);
    corpus.push_back(b);
  }
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string path = folder + "/fuzz" + std::to_string(i) + ".vrec";
    WriteBytes(path, corpus[i]);
    MEDIA_HANDLE h = 0;
    uint32_t length = 0, count = 0, fps = 0;
    if (Record_local_MediaFileOpen(path.c_str(), &h, &length, &count, &fps) == MEDIA_OK) {
      for (int k = 0; k < 30; ++k) {
        if (k % 7 == 3) Record_local_MediaFileSeek(h, rng() % 200, 1);
        uint32_t type = 0, len = 0;
        uint8_t* data = nullptr;
        if (Record_local_MediaFileGetNextFrame(h, &type, &data, &len) == MEDIA_OK && len) {
          volatile uint8_t touch = data[len - 1];  // the whole frame is readable
          (void)touch;
        }
      }
      Record_local_MediaFileClose(h);
    }
  }
  EXPECT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
  // Whatever the repair listed opens and reads to its end.
  std::vector<MEDIA_FILE_S> list;
  velko::filelist::Read(folder, &list);
  for (const MEDIA_FILE_S& e : list) {
    if (!EndsWith(velko::filelist::EntryName(e), ".vrec")) continue;  // set aside
    MEDIA_HANDLE h = 0;
    ASSERT_EQ(Record_local_MediaFileOpen((folder + "/" + velko::filelist::EntryName(e)).c_str(), &h, 0, 0, 0),
              MEDIA_OK);
    int last = 0;
    ReadRest(h, &last, 1000);
    EXPECT_EQ(last, MEDIA_ERR_END) << e.szFile;
    Record_local_MediaFileClose(h);
  }
}

}  // namespace
