/*
 * Exercises the record store end to end: the CRC-32C helpers, key-group detection by KeyTracker,
 * and the Record_local_* calls that create, write, reopen, read, seek, sync, repair and query
 * record files. Most tests make files in a TempDir. A ClockScope clock is advanced between writes
 * so that frame times, durations and file times have known values. A file just written is found by
 * listing its ".vrec" names. Its frames are then read back with ReadRest and compared with those
 * written. Handles from Record_local_MediaFileCreat are writers and those from
 * Record_local_MediaFileOpen are readers, and each kind refuses the other kind's calls with
 * MEDIA_ERR_HANDLE.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "crc32c.h"
#include "filelist.h"
#include "media_test_util.h"
#include "record_format.h"

namespace {

using namespace mediatest;
using velko::media::GetSyncStats;

// Names in the folder that end in ".vrec", sorted so that index 0 is the same on every run. The
// size check skips a name that is only ".vrec", and a renamed "x.vrec.damaged" is not listed.
std::vector<std::string> RecordFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 5 && n.substr(n.size() - 5) == ".vrec") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The store's own list of the folder. A read error is reported as a test failure, but the entries
// read so far are still returned.
std::vector<MEDIA_FILE_S> List(const std::string& folder) {
  std::vector<MEDIA_FILE_S> entries;
  EXPECT_EQ(velko::filelist::Read(folder, &entries), velko::filelist::kOk);
  return entries;
}

// 0xE3069283 is the published CRC-32C check value of "123456789". Both functions must give it, and
// a CRC passed in as the seed must continue the sum over the next part.
TEST(Crc32c, CheckValueAndBothPathsAgree) {
  EXPECT_EQ(velko::media::Crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(velko::media::Crc32cPortable(0, "123456789", 9), 0xE3069283u);
  const std::vector<uint8_t> data = Pattern(7, 1000);
  // Split 0 makes the first part empty and 999 leaves one byte for the second part, so both ends
  // of the chaining are covered.
  for (size_t split : {0, 1, 7, 8, 9, 500, 999}) {
    const uint32_t whole = velko::media::Crc32c(0, data.data(), data.size());
    const uint32_t parts =
        velko::media::Crc32c(velko::media::Crc32c(0, data.data(), split), data.data() + split, data.size() - split);
    EXPECT_EQ(parts, whole) << split;
    EXPECT_EQ(velko::media::Crc32cPortable(0, data.data(), data.size()), whole);
  }
}

// Types as this file uses them: 101 IDR, 102 P frame, 103 SEI, 104 SPS, 105 PPS, 1 audio. Expected
// values are video-frame indexes of the record that opens each key group. Example: in {102, 103,
// 104, 105, 101, 102} the group opens at the SEI (index 1), not at the IDR. Consecutive IDR units
// form one group, while an IDR after a P frame opens a new one (indexes 0 and 4).
TEST(KeyTracker, KeyGroupsStartWhereASeekMayBegin) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    std::vector<uint32_t> keyVideoIndexes;
  } cases[] = {
      {"SPS PPS IDR groups", {104, 105, 101, 102, 102, 104, 105, 101, 102}, {0, 5}},
      {"SEI before the parameter sets", {102, 103, 104, 105, 101, 102}, {1}},
      {"parameter-set unit written as IDR, then the IDR", {102, 101, 101, 102}, {1}},
      {"IDR of several slices", {101, 101, 101, 102, 101, 101}, {0, 4}},
      {"whole frames starting with their SPS", {104, 102, 102, 104, 102}, {0, 3}},
      {"SEI and PPS alone make no key", {103, 105, 102, 102}, {}},
      {"audio between group records", {104, 1, 105, 1, 101, 102}, {0}},
  };
  for (const Case& c : cases) {
    velko::media::KeyTracker tracker;
    std::vector<velko::media::Key> keys;
    uint32_t video = 0;
    for (size_t i = 0; i < c.types.size(); ++i) {
      // Audio is skipped and does not advance the video counter, so in the last case the key is
      // video index 0 although the SPS is record 0 and the IDR is record 4.
      if (!velko::media::IsVideoType(c.types[i])) continue;
      tracker.OnVideo(c.types[i], 1000 + i, video++, &keys);
    }
    std::vector<uint32_t> got;
    for (const auto& k : keys) got.push_back(k.videoIndex);
    EXPECT_EQ(got, c.keyVideoIndexes) << c.what;
  }
}

// The folder does not exist yet, so the first Create must make the whole path. The frames include
// unnamed types (100, 0xFFFF), a one-byte frame and an 8 MiB frame, and each must come back
// unchanged.
TEST(RecordStore, FramesOfEveryTypeRoundTrip) {
  ClockScope clock;
  TempDir dir;
  const std::string folder = dir.path + "/D/Velko/Record";  // made on the first file
  std::vector<Frame> frames = {
      {MEDIA_FRAME_SPS, Pattern(1, 21)},      {MEDIA_FRAME_PPS, Pattern(2, 4)},
      {MEDIA_FRAME_SEI, Pattern(3, 9)},       {MEDIA_FRAME_IDR, Pattern(4, 50000)},
      {MEDIA_FRAME_NON_IDR, {0x00}},          {MEDIA_FRAME_NON_IDR, Pattern(5, 700)},
      {MEDIA_FRAME_AUDIO, Pattern(6, 320)},   {MEDIA_FRAME_OTHER, Pattern(7, 3)},
      {100, Pattern(8, 5)},                   {0xFFFF, Pattern(9, 1)},
      {MEDIA_FRAME_IDR, Pattern(10, 8u << 20)},  // the largest frame taken
  };
  // The quote, slashes and dots of this ID must not reach the file name; the description keeps the
  // ID unchanged.
  MEDIA_FILE_S desc = Description("urn-cam\"1/../x");
  desc.nAlarmType = 0;
  MEDIA_HANDLE h = 0;
  // Preset to a nonzero value to show that Create writes 0 into it.
  uint32_t word = 77;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, folder.c_str(), &h, &word), MEDIA_OK);
  EXPECT_EQ(word, 0u);
  for (const Frame& f : frames) {
    // Eleven frames 40 ms apart give the 440 ms duration checked below.
    clock.clock->Advance(40);
    ASSERT_EQ(WriteFrame(h, f), MEDIA_OK) << f.type;
  }
  // One byte over the 8 MiB that was accepted above is refused. The refused frame leaves the file
  // intact: the read-back still equals the frames.
  const std::vector<uint8_t> tooBig(8u * 1024 * 1024 + 1);
  EXPECT_EQ(Record_local_MediaFileWrite(h, MEDIA_FRAME_IDR, tooBig.data(), tooBig.size()), MEDIA_ERR_TOO_BIG);
  // The alarm type set while writing, not the 0 in the description, is what the file list reports.
  EXPECT_EQ(Record_local_setMediaFileAlarmType(h, 3), MEDIA_OK);
  ASSERT_EQ(Record_local_MediaFileClose(h), MEDIA_OK);

  // The name: camera ID reduced to safe characters, local start time.
  const std::vector<std::string> files = RecordFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  // rfind at position 0 is a starts-with test. Each of the five unsafe characters became '_', and
  // the start time follows the ID.
  EXPECT_EQ(files[0].rfind("urn-cam_1____x_2023111", 0), 0u) << files[0];

  const std::vector<MEDIA_FILE_S> list = List(folder);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(velko::filelist::EntryName(list[0]), files[0]);
  EXPECT_EQ(list[0].nFileSize, ReadBytes(folder + "/" + files[0]).size());
  EXPECT_EQ(list[0].nAlarmType, 3);
  EXPECT_EQ(list[0].nVideoFrames, 9u);  // every frame but audio and type 0
  // Times have second resolution, so start and end fall in the same second although 440 ms pass.
  EXPECT_EQ(list[0].nStartTime, 1700000000u);
  EXPECT_EQ(list[0].nEndTime, 1700000000u);  // 440 ms later
  EXPECT_EQ(list[0].nDurationMs, 440u);
  EXPECT_EQ(list[0].nFrameRate, 25);
  EXPECT_STREQ(list[0].szDevId, "urn-cam\"1/../x");

  MEDIA_HANDLE r = 0;
  uint32_t length = 0, count = 0, fps = 0;
  ASSERT_EQ(Record_local_MediaFileOpen((folder + "/" + files[0]).c_str(), &r, &length, &count, &fps), MEDIA_OK);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(fps, 25u);
  int last = 0;
  EXPECT_EQ(ReadRest(r, &last), frames);
  EXPECT_EQ(last, MEDIA_ERR_END);
  EXPECT_EQ(Record_local_MediaFileClose(r), MEDIA_OK);
}

// The Case array is brace-initialised, so its calls run in order, top to bottom, before any check.
// The later cases rely on this: "close it again" and "write after close" follow "close the
// writer", and the reads after close follow "close the reader".
TEST(RecordStore, ResultsPerCase) {
  TempDir dir;
  const MEDIA_FILE_S desc = Description("CAM");
  MEDIA_HANDLE w = 0, r = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  const uint8_t byte = 1;
  ASSERT_EQ(Record_local_MediaFileWrite(w, MEDIA_FRAME_SPS, &byte, 1), MEDIA_OK);
  // The writer has written one frame, so its file exists and the reader is opened on a file still
  // being written.
  const std::string path = dir.path + "/" + RecordFiles(dir.path)[0];
  ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &r, nullptr, nullptr, nullptr), MEDIA_OK);
  // A file named like a record but holding text: Open gives MEDIA_ERR_FORMAT, and the repair below
  // renames it.
  WriteBytes(dir.path + "/not-a-record.vrec", "plain text, not a record file at all.....");
  // A plain file, so creating the folder "file/sub" under it must fail with MEDIA_ERR_FOLDER.
  WriteBytes(dir.path + "/file", "x");
  uint32_t type = 0, len = 0;
  uint8_t* data = nullptr;
  MEDIA_HANDLE h = 0;
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  const Case cases[] = {
      {"create without description", Record_local_MediaFileCreat(nullptr, dir.path.c_str(), &h, nullptr),
       MEDIA_ERR_PARAM},
      {"create without folder", Record_local_MediaFileCreat(&desc, "", &h, nullptr), MEDIA_ERR_PARAM},
      {"create under a file", Record_local_MediaFileCreat(&desc, (dir.path + "/file/sub").c_str(), &h, nullptr),
       MEDIA_ERR_FOLDER},
      {"write a negative type", Record_local_MediaFileWrite(w, -1, &byte, 1), MEDIA_ERR_PARAM},
      {"write an internal type", Record_local_MediaFileWrite(w, 0x10000, &byte, 1), MEDIA_ERR_PARAM},
      {"write nothing", Record_local_MediaFileWrite(w, MEDIA_FRAME_SPS, &byte, 0), MEDIA_ERR_PARAM},
      {"write without data", Record_local_MediaFileWrite(w, MEDIA_FRAME_SPS, nullptr, 1), MEDIA_ERR_PARAM},
      {"write to a reader", Record_local_MediaFileWrite(r, MEDIA_FRAME_SPS, &byte, 1), MEDIA_ERR_HANDLE},
      {"read from a writer", Record_local_MediaFileGetNextFrame(w, &type, &data, &len), MEDIA_ERR_HANDLE},
      {"read without outputs", Record_local_MediaFileGetNextFrame(r, nullptr, &data, &len), MEDIA_ERR_PARAM},
      {"seek in mode 3", Record_local_MediaFileSeek(r, 0, 3), MEDIA_ERR_PARAM},
      {"duration of a writer", Record_local_MediaFileGetDuration(w, &len), MEDIA_ERR_HANDLE},
      {"duration without output", Record_local_MediaFileGetDuration(r, nullptr), MEDIA_ERR_PARAM},
      {"seek a writer", Record_local_MediaFileSeek(w, 0, 1), MEDIA_ERR_HANDLE},
      {"alarm type on a reader", Record_local_setMediaFileAlarmType(r, 1), MEDIA_ERR_HANDLE},
      {"open a missing file", Record_local_MediaFileOpen((dir.path + "/none.vrec").c_str(), &h, 0, 0, 0),
       MEDIA_ERR_IO},
      {"open a text file", Record_local_MediaFileOpen((dir.path + "/not-a-record.vrec").c_str(), &h, 0, 0, 0),
       MEDIA_ERR_FORMAT},
      {"open a folder", Record_local_MediaFileOpen(dir.path.c_str(), &h, 0, 0, 0), MEDIA_ERR_FORMAT},
      {"repair a missing folder", Record_local_MediaFileRepair((dir.path + "/none").c_str()), MEDIA_ERR_FOLDER},
      {"close the writer", Record_local_MediaFileClose(w), MEDIA_OK},
      {"close it again", Record_local_MediaFileClose(w), MEDIA_ERR_HANDLE},
      {"write after close", Record_local_MediaFileWrite(w, MEDIA_FRAME_SPS, &byte, 1), MEDIA_ERR_HANDLE},
      {"close the reader", Record_local_MediaFileClose(r), MEDIA_OK},
      {"read after close", Record_local_MediaFileGetNextFrame(r, &type, &data, &len), MEDIA_ERR_HANDLE},
      {"handle 0", Record_local_MediaFileClose(0), MEDIA_ERR_HANDLE},
      {"query without result", Record_local_MediaFileQuery(MEDIA_QUERY_S{}, nullptr), MEDIA_ERR_PARAM},
  };
  // The calls have already run; this loop only compares each result with its expected value.
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // A repair sets the foreign file aside byte for byte and lists it under
  // its new name (recycling reclaims it in its turn); no search finds it.
  EXPECT_EQ(Record_local_MediaFileRepair(dir.path.c_str()), MEDIA_OK);
  // Two entries: the CAM record and the renamed text file, listed second.
  const std::vector<MEDIA_FILE_S> list = List(dir.path);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(velko::filelist::EntryName(list[1]), "not-a-record.vrec.damaged");
  EXPECT_FALSE(Exists(dir.path + "/not-a-record.vrec"));
  EXPECT_EQ(ReadBytes(dir.path + "/not-a-record.vrec.damaged"), "plain text, not a record file at all.....");
  MEDIA_QUERY_S query{};
  // The query is zero-filled and strncpy copies at most size - 1 bytes, so the folder stays
  // terminated.
  std::strncpy(query.szFolder, dir.path.c_str(), sizeof query.szFolder - 1);
  MEDIA_QUERY_RESULT_S found{};
  ASSERT_EQ(Record_local_MediaFileQuery(query, &found), MEDIA_OK);
  EXPECT_EQ(found.count, 1);
}

// A reader of an open file stops at MEDIA_ERR_END. Later it continues from that point and finds
// the frames appended after the end.
TEST(RecordStore, AFileBeingWrittenReadsUpToItsEnd) {
  TempDir dir;
  const MEDIA_FILE_S desc = Description("LIVE");
  MEDIA_HANDLE w = 0, r = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  std::vector<Frame> written;
  for (uint32_t j = 0; j < 25; ++j) {
    written.push_back(StreamFrame(j));
    ASSERT_EQ(WriteFrame(w, written.back()), MEDIA_OK);
  }
  const std::string path = dir.path + "/" + RecordFiles(dir.path)[0];
  uint32_t count = 0;
  ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &r, nullptr, &count, nullptr), MEDIA_OK);
  EXPECT_EQ(count, 23u);  // 25 frames, two of them audio
  int last = 0;
  std::vector<Frame> got = ReadRest(r, &last);
  EXPECT_EQ(last, MEDIA_ERR_END);
  EXPECT_EQ(got, written);
  for (uint32_t j = 25; j < 40; ++j) {
    written.push_back(StreamFrame(j));
    ASSERT_EQ(WriteFrame(w, written.back()), MEDIA_OK);
  }
  ASSERT_EQ(Record_local_MediaFileClose(w), MEDIA_OK);
  // The same reader handle is reused: after an END it returns only the 15 frames written since,
  // and the two reads together equal all 40 frames.
  for (const Frame& f : ReadRest(r, &last)) got.push_back(f);
  EXPECT_EQ(last, MEDIA_ERR_END);
  EXPECT_EQ(got, written);
  Record_local_MediaFileClose(r);
}

// Mode 1 seeks to a video-frame index. With 9 video frames per 10-frame group, group g starts at
// video frame 9g. Position 8 stays in group 0, position 9 starts at frame 10, and position 40
// lands in group 4 (video 36, frame 40).
TEST(RecordStore, SeekStartsAtTheKeyGroupAtOrBeforeTheFrame) {
  TempDir dir;
  const MEDIA_FILE_S desc = Description("SEEK");
  MEDIA_HANDLE w = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  for (uint32_t j = 0; j < 100; ++j) ASSERT_EQ(WriteFrame(w, StreamFrame(j)), MEDIA_OK);
  const std::string path = dir.path + "/" + RecordFiles(dir.path)[0];
  // Video frame v of this stream: 9 per group of 10 (frame 5 is audio).
  const auto firstFrameAfterSeek = [&](MEDIA_HANDLE r, uint32_t position) {
    EXPECT_EQ(Record_local_MediaFileSeek(r, position, 1), MEDIA_OK);
    uint32_t type = 0, len = 0;
    uint8_t* data = nullptr;
    EXPECT_EQ(Record_local_MediaFileGetNextFrame(r, &type, &data, &len), MEDIA_OK);
    for (uint32_t j = 0; j < 200; ++j)
      if (StreamFrame(j) == Frame{type, std::vector<uint8_t>(data, data + len)}) return static_cast<int>(j);
    return -1;
  };
  // The first pass reads while the writer is still open, the second a fresh reader after the
  // close. By the second pass the file holds 130 frames, so the last group starts at frame 120.
  for (bool closed : {false, true}) {
    if (closed) {
      ASSERT_EQ(Record_local_MediaFileClose(w), MEDIA_OK);
    }
    MEDIA_HANDLE r = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &r, nullptr, nullptr, nullptr), MEDIA_OK);
    EXPECT_EQ(firstFrameAfterSeek(r, 0), 0);
    EXPECT_EQ(firstFrameAfterSeek(r, 8), 0);    // still the first group
    EXPECT_EQ(firstFrameAfterSeek(r, 9), 10);   // group 2 starts at video frame 9
    EXPECT_EQ(firstFrameAfterSeek(r, 40), 40);  // group 5 at video frame 36
    // A position past the end starts the last group: frame 90 of 100 frames, and frame 120 after
    // frames 100 to 129 are appended.
    EXPECT_EQ(firstFrameAfterSeek(r, 5000), closed ? 120 : 90);
    if (!closed) {
      // Frames appended after the open are found by a later seek.
      for (uint32_t j = 100; j < 130; ++j) ASSERT_EQ(WriteFrame(w, StreamFrame(j)), MEDIA_OK);
      EXPECT_EQ(firstFrameAfterSeek(r, 5000), 120);
    }
    Record_local_MediaFileClose(r);
  }
}

// Mode 2 seeks by milliseconds from the file's first frame. Example: 1999 ms falls before frame 20
// (2000 ms), so reading starts at frame 10 (1000 ms). 99999 ms starts the last group, at frame 90.
TEST(RecordStore, SeekByTimeStartsAtTheKeyGroupBegunAtOrBeforeIt) {
  TempDir dir;
  ClockScope clock;
  const MEDIA_FILE_S desc = Description("SEEKT");
  MEDIA_HANDLE w = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  // Frame j at j * 100 ms: key group g begins at g * 1000 ms.
  for (uint32_t j = 0; j < 100; ++j) {
    if (j) clock.clock->Advance(100);
    ASSERT_EQ(WriteFrame(w, StreamFrame(j)), MEDIA_OK);
  }
  ASSERT_EQ(Record_local_MediaFileClose(w), MEDIA_OK);
  MEDIA_HANDLE r = 0;
  ASSERT_EQ(Record_local_MediaFileOpen((dir.path + "/" + RecordFiles(dir.path)[0]).c_str(), &r, 0, 0, 0), MEDIA_OK);
  uint32_t duration = 0;
  EXPECT_EQ(Record_local_MediaFileGetDuration(r, &duration), MEDIA_OK);
  // Measured from the first frame to the last: 99 steps of 100 ms.
  EXPECT_EQ(duration, 9900u);
  const struct {
    uint32_t ms;
    uint32_t frame;
  } cases[] = {{0, 0}, {999, 0}, {1000, 10}, {2500, 20}, {1999, 10}, {99999, 90}};
  for (const auto& c : cases) {
    EXPECT_EQ(Record_local_MediaFileSeek(r, c.ms, 2), MEDIA_OK);
    uint32_t type = 0, len = 0;
    uint8_t* data = nullptr;
    ASSERT_EQ(Record_local_MediaFileGetNextFrame(r, &type, &data, &len), MEDIA_OK);
    EXPECT_TRUE(StreamFrame(c.frame) == (Frame{type, std::vector<uint8_t>(data, data + len)})) << c.ms << " ms";
  }
  Record_local_MediaFileClose(r);
}

// A second thread seeks without pause while this one reads. Every frame returned must still be a
// whole frame of the stream.
TEST(RecordStore, SeekFromAnotherThreadWhileReading) {
  TempDir dir;
  const MEDIA_FILE_S desc = Description("SEEK2");
  MEDIA_HANDLE w = 0, r = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  for (uint32_t j = 0; j < 300; ++j) ASSERT_EQ(WriteFrame(w, StreamFrame(j, 200)), MEDIA_OK);
  ASSERT_EQ(Record_local_MediaFileClose(w), MEDIA_OK);
  ASSERT_EQ(Record_local_MediaFileOpen((dir.path + "/" + RecordFiles(dir.path)[0]).c_str(), &r, 0, 0, 0), MEDIA_OK);
  std::atomic<bool> stop{false};
  std::thread gui([&] {
    // Steps of 37 modulo 300 cycle through positions in a scattered order, including some past the
    // last video frame.
    for (uint32_t i = 0; !stop; i = (i + 37) % 300) Record_local_MediaFileSeek(r, i, 1);
  });
  // Every frame read is one of the stream's frames, whole.
  uint32_t type = 0, len = 0;
  uint8_t* data = nullptr;
  for (int reads = 0; reads < 3000; ++reads) {
    const int res = Record_local_MediaFileGetNextFrame(r, &type, &data, &len);
    // An END between seeks is allowed; only a frame that is returned must be valid.
    if (res == MEDIA_ERR_END) continue;
    ASSERT_EQ(res, MEDIA_OK);
    const Frame f{type, std::vector<uint8_t>(data, data + len)};
    bool known = false;
    for (uint32_t j = 0; j < 300 && !known; ++j) known = StreamFrame(j, 200) == f;
    ASSERT_TRUE(known) << reads;
  }
  stop = true;
  gui.join();
  Record_local_MediaFileClose(r);
}

// A sync comes when a key group is whole, on the first P frame after the IDR. One also comes when
// 1000 ms have passed since the last sync. Example: the sync at the P frame is followed by +40 and
// +919 (959 ms, no sync) and then +41 (1000 ms, sync).
TEST(RecordStore, SyncedWhenAKeyGroupIsWholeAndAtLeastOncePerInterval) {
  ClockScope clock;
  TempDir dir;
  const MEDIA_FILE_S desc = Description("SYNC");
  MEDIA_HANDLE w = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir.path.c_str(), &w, nullptr), MEDIA_OK);
  // Advances the clock, writes one 10-byte frame, and returns how many syncs that write caused.
  const auto syncsAfter = [&](uint32_t type, int64_t advanceMs) {
    clock.clock->Advance(advanceMs);
    const uint64_t before = GetSyncStats().syncs;
    const std::vector<uint8_t> d = Pattern(type, 10);
    EXPECT_EQ(Record_local_MediaFileWrite(w, type, d.data(), 10), MEDIA_OK);
    return GetSyncStats().syncs - before;
  };
  struct Step {
    const char* what;
    uint32_t type;
    int64_t advanceMs;
    uint64_t syncs;
  } steps[] = {
      {"P frame", 102, 40, 0},
      {"SPS opens a key group", 104, 40, 0},
      {"PPS", 105, 0, 0},
      {"audio inside the group", 1, 0, 0},
      {"IDR", 101, 0, 0},
      {"the first P frame after it: the group is whole", 102, 40, 1},
      {"P frame", 102, 40, 0},
      {"audio 959 ms after the sync", 1, 919, 0},
      {"audio 1000 ms after it", 1, 41, 1},
      {"audio", 1, 40, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(syncsAfter(s.type, s.advanceMs), s.syncs) << s.what;
  // No frame for a second: the idle sync takes what is unsynced, once.
  clock.clock->Advance(959);  // 999 ms after the last sync
  uint64_t before = GetSyncStats().syncs;
  velko::media::SyncIdleWriters();
  // The last sync was 999 ms ago (40 + 959), one ms short of the interval.
  EXPECT_EQ(GetSyncStats().syncs - before, 0u);
  clock.clock->Advance(1);
  velko::media::SyncIdleWriters();
  // The second call finds nothing unsynced, so the count rises by one in all.
  velko::media::SyncIdleWriters();
  EXPECT_EQ(GetSyncStats().syncs - before, 1u);
  // The idle-sync thread starts once and stops with a last idle sync.
  EXPECT_EQ(Record_local_InitSdk(), MEDIA_OK);
  // A second Init is accepted and does not start a second thread.
  EXPECT_EQ(Record_local_InitSdk(), MEDIA_OK);
  EXPECT_EQ(syncsAfter(102, 40), 0u);
  before = GetSyncStats().syncs;
  clock.clock->Advance(1000);  // the thread or the stop syncs it, once
  EXPECT_EQ(Record_local_UnInitSdk(), MEDIA_OK);
  // Exactly one sync: either the thread synced the frame in time or UnInit did. Two would mean
  // both synced it.
  EXPECT_EQ(GetSyncStats().syncs - before, 1u);
  EXPECT_EQ(Record_local_UnInitSdk(), MEDIA_OK);
  ASSERT_EQ(Record_local_MediaFileClose(w), MEDIA_OK);
}

// Local time fields of a moment, as the search panel fills them.
MEDIA_TIME_S LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  // struct tm counts years from 1900 and months from 0, so both are shifted to calendar values.
  return MEDIA_TIME_S{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                      static_cast<uint8_t>(tm.tm_mday), static_cast<uint16_t>(tm.tm_hour),
                      static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec)};
}

// Each record call spans 100 s: create and one frame, then 60 s, an optional close, then 40 s. A
// covers t0..t0+60 and B t0+100..t0+160 in d1, and A t0+200..t0+260 in d2. After the extra 100 s,
// an open A starts at t0+400 and GONE covers t0+500..t0+560, leaving "now" at t0+600.
TEST(RecordStore, QueryByCameraAndTimeRangeOverTwoFolders) {
  ClockScope clock;
  TempDir dir;
  const std::string d1 = dir.path + "/C/Velko/Record", d2 = dir.path + "/D/Velko/Record";
  // The test clock's wall time is in milliseconds; the query ranges use seconds.
  const int64_t t0 = clock.clock->wall / 1000;
  // Files of 60 s: A at t0 in d1, B at t0+100 in d1, A at t0+200 in d2; and
  // one of A from t0+400 still being recorded in d2.
  const auto record = [&](const std::string& folder, const char* cam, bool close) {
    const MEDIA_FILE_S desc = Description(cam);
    MEDIA_HANDLE h = 0;
    EXPECT_EQ(Record_local_MediaFileCreat(&desc, folder.c_str(), &h, nullptr), MEDIA_OK);
    EXPECT_EQ(WriteFrame(h, StreamFrame(0)), MEDIA_OK);
    clock.clock->Advance(60000);
    if (close) {
      EXPECT_EQ(Record_local_MediaFileClose(h), MEDIA_OK);
    }
    clock.clock->Advance(40000);
    return h;
  };
  record(d1, "CAM-A", true);
  record(d1, "CAM'B", true);
  record(d2, "CAM-A", true);
  clock.clock->Advance(100000);
  const MEDIA_HANDLE open = record(d2, "CAM-A", false);
  // A listed file that is gone is not reported.
  record(d2, "GONE", true);
  std::vector<MEDIA_FILE_S> l2 = List(d2);
  ASSERT_EQ(l2.size(), 3u);
  // GONE is the third listed entry of d2, and its file is deleted while it stays listed.
  std::remove((d2 + "/" + velko::filelist::EntryName(l2[2])).c_str());

  struct Case {
    const char* what;
    const std::string* folder;
    int flag;
    const char* cam;
    int64_t from, to;
    std::vector<std::string> cameras;
  } cases[] = {
      {"every camera, whole day", &d1, 0, "", t0 - 3600, t0 + 3600, {"CAM-A", "CAM'B"}},
      {"camera with a quote", &d1, 1, "CAM'B", t0 - 3600, t0 + 3600, {"CAM'B"}},
      {"range touching A's end only", &d1, 0, "", t0 + 60, t0 + 99, {"CAM-A"}},
      {"range between the files", &d1, 0, "", t0 + 61, t0 + 99, {}},
      {"unknown camera", &d1, 1, "CAM-C", t0 - 3600, t0 + 3600, {}},
      {"other folder", &d2, 1, "CAM-A", t0 + 200, t0 + 260, {"CAM-A"}},
      {"a file being recorded lasts until now", &d2, 1, "CAM-A", t0 + 550, t0 + 5000, {"CAM-A"}},
      {"but not beyond", &d2, 1, "CAM-A", t0 + 601, t0 + 5000, {}},
  };
  for (const Case& c : cases) {
    MEDIA_QUERY_S q{};
    q.nDevFlag = c.flag;
    std::strncpy(q.szFolder, c.folder->c_str(), sizeof q.szFolder - 1);
    std::strncpy(q.szDevId, c.cam, sizeof q.szDevId - 1);
    q.stStart = LocalTime(c.from);
    q.stEnd = LocalTime(c.to);
    MEDIA_QUERY_RESULT_S res{-1, nullptr};
    ASSERT_EQ(Record_local_MediaFileQuery(q, &res), MEDIA_OK) << c.what;
    std::vector<std::string> cams;
    for (int i = 0; i < res.count; ++i) {
      cams.emplace_back(res.files[i].szDevId);
      // Each reported file must still exist in the folder it was searched in.
      EXPECT_TRUE(Exists(*c.folder + "/" + velko::filelist::EntryName(res.files[i]))) << c.what;
    }
    EXPECT_EQ(cams, c.cameras) << c.what;
  }
  // Closes the writer left open for the "being recorded" cases; its result is not checked.
  Record_local_MediaFileClose(open);
}

}  // namespace
