// Damaged record files: cut anywhere, bytes flipped, and a fuzzed corpus.
// Open, reading, seeking and repair must never crash (the suite also runs
// under AddressSanitizer), never hand out a frame that was not written, and
// a repair keeps every whole record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>

#include "filelist.h"
#include "media_test_util.h"
#include "record_format.h"

namespace {

using namespace mediatest;

// A small clean file of 60 frames and the frames in it.
struct Sample {
  std::string bytes;
  std::vector<Frame> frames;
  std::vector<uint64_t> recordEnds;  // file offset after each frame's record
};

Sample MakeSample(const std::string& folder) {
  Sample s;
  const MEDIA_FILE_S desc = Description("DMG");
  MEDIA_HANDLE h = 0;
  EXPECT_EQ(Record_local_MediaFileCreat(&desc, folder.c_str(), &h, nullptr), MEDIA_OK);
  uint64_t offset = velko::media::kHeaderSize;
  for (uint32_t j = 0; j < 60; ++j) {
    s.frames.push_back(StreamFrame(j, 300));
    EXPECT_EQ(WriteFrame(h, s.frames.back()), MEDIA_OK);
    offset += sizeof(velko::media::RecordHead) + s.frames.back().data.size();
    s.recordEnds.push_back(offset);
  }
  EXPECT_EQ(Record_local_MediaFileClose(h), MEDIA_OK);
  std::vector<MEDIA_FILE_S> list;
  velko::filelist::Read(folder, &list);
  s.bytes = ReadBytes(folder + "/" + velko::filelist::EntryName(list.at(0)));
  return s;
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
      EXPECT_TRUE(list.empty()) << what << ": a file without its header is not listed";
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

// A damaged length field of one record in a finished file: reading goes on
// at the next whole record, so only that record's frame is missing (a
// length far past the end, or one that stays inside the file and fails the
// checksum, must not end the file or skip the records it seems to cover).
TEST(RecordDamage, ADamagedLengthCostsOnlyItsOwnRecord) {
  TempDir dir;
  const Sample s = MakeSample(dir.path + "/src");
  const std::string folder = dir.path + "/len";
  ::mkdir(folder.c_str(), 0755);
  const size_t k = 10;  // the damaged record
  const uint64_t head = s.recordEnds[k - 1];
  const struct {
    const char* what;
    uint32_t length;
  } cases[] = {
      {"past the end of the file", 1u << 20},
      {"inside the file, over the next records", static_cast<uint32_t>(s.recordEnds[k + 20] - head - 24)},
      {"one byte short", static_cast<uint32_t>(s.recordEnds[k] - head - 24 - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = s.bytes;
    std::memcpy(&bytes[head + offsetof(velko::media::RecordHead, length)], &c.length, sizeof c.length);
    const std::string path = folder + "/DMG_len.vrec";
    WriteBytes(path, bytes);
    MEDIA_HANDLE h = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, nullptr, nullptr), MEDIA_OK);
    int last = 0;
    const std::vector<Frame> got = ReadRest(h, &last);
    Record_local_MediaFileClose(h);
    std::vector<Frame> want = s.frames;
    want.erase(want.begin() + static_cast<long>(k));
    EXPECT_EQ(last, MEDIA_ERR_END);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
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
      EXPECT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
      ReadChecked(path, s, "repaired variant " + std::to_string(variant), &rng);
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
    MEDIA_HANDLE h = 0;
    ASSERT_EQ(Record_local_MediaFileOpen((folder + "/" + velko::filelist::EntryName(e)).c_str(), &h, 0, 0, 0),
              MEDIA_OK);
    int last = 0;
    ReadRest(h, &last, 1000);
    EXPECT_TRUE(last == MEDIA_ERR_END || last == MEDIA_ERR_DAMAGED) << e.szFile;
    Record_local_MediaFileClose(h);
  }
}

}  // namespace
