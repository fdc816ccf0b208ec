// The live recorder: what it writes into record files (read back through the
// record store's reader), where files start and end (with a clock the test
// moves), its failures, and recording real streams from camsim over P2P and
// from the RTSP test server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "G711.h"
#include "RTSP_Stream_SDK.h"
#include "RtspTestServer.h"
#include "camsim_h264_check.h"
#include "filelist.h"
#include "media.h"
#include "media_testing.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"
#include "qmediarealrecord.h"
#include "record_testing.h"
#include "storage.h"
#include "test_log.h"

namespace {

using namespace record_testing;

// --- frame types of the feeds ------------------------------------------------

TEST(RecordFrameTypes, FirstRecordedUnitNamesTheFrame) {
  struct Case {
    const char* what;
    Bytes frame;
    uint32_t type;
    uint32_t offset;
  };
  const Bytes sps = Nal(7, 3, 0x42), pps = Nal(8, 2, 0xce), idr = Nal(5, 4, 0x88);
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const Case cases[] = {
      {"SPS", sps, MEDIA_FRAME_SPS, 0},
      {"PPS", pps, MEDIA_FRAME_PPS, 0},
      {"IDR", idr, MEDIA_FRAME_IDR, 0},
      {"non-IDR slice", Nal(1, 4, 0x9a), MEDIA_FRAME_NON_IDR, 0},
      {"SEI", Nal(6, 4, 0x05), MEDIA_FRAME_SEI, 0},
      {"a whole key picture is named by its SPS", join({sps, pps, idr}), MEDIA_FRAME_SPS, 0},
      {"access unit delimiter alone", Nal(9, 1, 0xf0), MEDIA_FRAME_OTHER, 0},
      {"delimiter, then the IDR: the IDR from its start code", join({Nal(9, 1, 0xf0), idr}), MEDIA_FRAME_IDR, 6},
      {"3-byte start code", B({0, 0, 1, 0x65, 0x88}), MEDIA_FRAME_IDR, 0},
      {"filler data unit", Nal(12, 4, 0xff), MEDIA_FRAME_OTHER, 0},
      {"no start code", B({0x65, 0x88, 0x80}), MEDIA_FRAME_OTHER, 0},
      {"start code with nothing behind it", B({0, 0, 0, 1}), MEDIA_FRAME_OTHER, 0},
      {"empty", Bytes{}, MEDIA_FRAME_OTHER, 0},
  };
  for (const Case& c : cases) {
    uint32_t offset = 99;
    EXPECT_EQ(qmediarealrecord::VideoFrameType(c.frame.data(), uint32_t(c.frame.size()), &offset), c.type) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
  }
}

TEST(RecordFrameTypes, RtpStampsBecomeMillisecondsOnOneTimeLine) {
  struct Case {
    const char* what;
    std::vector<uint32_t> stamps;
    std::vector<uint64_t> ms;
  };
  const Case cases[] = {
      {"90 kHz: one second is 90000 ticks", {1000, 91000, 94600}, {11, 1011, 1051}},
      {"a wrap of the 32-bit stamp counts on", {0xFFFFF000u, 0x00000F00u}, {47721813, 47721901}},
      {"a step back moves back, not forward by a wrap", {900000, 810000}, {10000, 9000}},
  };
  for (const Case& c : cases) {
    RtspRecordFeed feed;
    for (size_t i = 0; i < c.stamps.size(); ++i) EXPECT_EQ(feed.VideoMs(c.stamps[i]), c.ms[i]) << c.what << " #" << i;
  }
}

// --- the recorder with a scripted stream --------------------------------------

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString() + "/Record";
    velko::media::SetClock(clock_);
    velko::media::SetSyncIntervalMs(int64_t(1) << 40);  // syncs are not what these tests look at
    testlog::Clear();
  }
  void TearDown() override {
    recorder_.reset();
    velko::media::SetClock(nullptr);
    velko::media::SetSyncIntervalMs(1000);
  }

  void Start(const MEDIA_FILE_S& d, const ParamSets_S* ps = nullptr, std::string folder = "-") {
    recorder_ = std::make_unique<qmediarealrecord>(clock_,
                                                   std::make_shared<OneFolder>(folder == "-" ? folder_ : folder));
    recorder_->SetRecordCallback(&Reports::Callback, &reports_);
    ASSERT_EQ(recorder_->startRecord(d, ps), 0);
  }
  // Hands in a frame at the clock's time ms and waits until the thread has
  // taken it, so that the next step of the clock comes after it.
  void Feed(uint32_t type, const Bytes& data, int64_t ms, bool moveClock = true) {
    if (moveClock) clock_->ms = base_ + ms;
    const uint64_t before = recorder_->FramesTaken();
    recorder_->InputFrame(type, data.data(), uint32_t(data.size()), uint32_t(ms), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder_->FramesTaken() > before; })) << "frame at " << ms;
  }
  void Stop() { recorder_->stopRecord(); }

  QTemporaryDir dir_;
  std::string folder_;
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  const int64_t base_ = clock_->ms;
  Reports reports_;
  std::unique_ptr<qmediarealrecord> recorder_;
};

TEST_F(RecorderTest, FileStartsAtTheFirstSpsAndHoldsFramesFillersAndPcm) {
  // 25 fps: one frame time is 40 ms.
  Start(Description("CAM1", 25, 104));
  const Bytes p1 = Nal(1, 30, 1), sps = Nal(7, 6, 0x42), pps = Nal(8, 3, 0xce), idr = Nal(5, 60, 0x88),
              p2 = Nal(1, 20, 2), p3 = Nal(1, 20, 3), alaw(160, 0xd5), aud = Nal(9, 1, 0xf0);
  Feed(MEDIA_FRAME_NON_IDR, p1, 0);      // before the first SPS: dropped
  Feed(MEDIA_FRAME_AUDIO, alaw, 0);      // the same
  Feed(MEDIA_FRAME_IDR, idr, 0);         // no parameter sets given: an IDR does not start a file
  Feed(MEDIA_FRAME_SPS, sps, 1000);
  Feed(MEDIA_FRAME_PPS, pps, 1000);
  Feed(MEDIA_FRAME_IDR, idr, 1000);
  Feed(MEDIA_FRAME_AUDIO, alaw, 1010);
  Feed(MEDIA_FRAME_NON_IDR, p2, 1040);   // one frame time later: no filler
  Feed(MEDIA_FRAME_OTHER, aud, 1060);    // a unit of no recorded type: left out
  Feed(MEDIA_FRAME_NON_IDR, p3, 1240);   // 200 ms later: 5 frame times, so 4 fillers
  Feed(MEDIA_FRAME_NON_IDR, p2, 900, false);    // a step back in time: no fillers
  Feed(MEDIA_FRAME_NON_IDR, p3, 60000, false);  // a jump of a minute (a camera restart): no fillers
  Stop();

  const std::vector<MEDIA_FILE_S> files = Listed(folder_);
  ASSERT_EQ(files.size(), 1u);
  const FileFrame filler{MEDIA_FRAME_NON_IDR, {0}};
  const std::vector<FileFrame> want = {
      {MEDIA_FRAME_SPS, sps}, {MEDIA_FRAME_PPS, pps}, {MEDIA_FRAME_IDR, idr}, {MEDIA_FRAME_AUDIO, Pcm(alaw, false)},
      {MEDIA_FRAME_NON_IDR, p2}, filler, filler, filler, filler, {MEDIA_FRAME_NON_IDR, p3}, {MEDIA_FRAME_NON_IDR, p2},
      {MEDIA_FRAME_NON_IDR, p3}};
  EXPECT_EQ(ReadBack(PathOf(folder_, files[0])), want);
  // The audio is stored as PCM, and the file says so.
  EXPECT_EQ(files[0].nAudioCode, 107);
  EXPECT_EQ(files[0].nBitsPerSample, 16);

  const auto reports = reports_.Copy();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, RECORD_STATUS_FILE_CREATED);
  EXPECT_EQ(reports[0].fileCount, 1);
  EXPECT_EQ(reports[0].folder, folder_);
  EXPECT_TRUE(testlog::Contains("[RECORD]Finded CAM1 sps!!!"));
  EXPECT_TRUE(testlog::Contains("[RECORD]Start record(" + folder_ + "/CAM1)!!!"));
  EXPECT_TRUE(testlog::Contains("[RECORD]Stop CAM1 record thread!!!"));
  // Every video frame given is accounted for: written, or passed over before
  // the file's first SPS; the fillers stand only for the 4 frames missing.
  const qmediarealrecord::Counters c = recorder_->GetCounters();
  EXPECT_EQ(c.videoArrived, 9u);
  EXPECT_EQ(c.videoWritten, 7u);
  EXPECT_EQ(c.videoBeforeKey, 2u);
  EXPECT_EQ(c.videoDropped, 0u);
  EXPECT_EQ(c.fillers, 4u);
}

// Where a recording's seconds went: a pause in the frames' arrival is
// counted as such, fillers cover the frames the camera's time says are
// missing, and the thread's last line gives the whole account.
TEST_F(RecorderTest, AccountOfFramesAndArrivalPausesIsLogged) {
  Start(Description("CAM1", 25, 104));
  const Bytes sps = Nal(7, 6, 0x42), idr = Nal(5, 60, 0x88), p = Nal(1, 20, 2);
  Feed(MEDIA_FRAME_SPS, sps, 0);
  Feed(MEDIA_FRAME_IDR, idr, 0);
  Feed(MEDIA_FRAME_NON_IDR, p, 40);
  Feed(MEDIA_FRAME_NON_IDR, p, 2520);  // 2.48 s later: 62 frame times, so 61 fillers
  Feed(MEDIA_FRAME_NON_IDR, p, 2560);
  Stop();
  const qmediarealrecord::Counters c = recorder_->GetCounters();
  EXPECT_EQ(c.videoArrived, 5u);
  EXPECT_EQ(c.videoWritten, 5u);
  EXPECT_EQ(c.videoDropped, 0u);
  EXPECT_EQ(c.fillers, 61u);
  EXPECT_EQ(c.arrivalGaps, 1u);
  EXPECT_EQ(c.arrivalGapMs, 2480u);
  EXPECT_TRUE(testlog::Contains("[RECORD]Record CAM1 video frames arrived(5) written(5) before_key(0) dropped(0) fillers(61) "
                                "arrival pauses over 1000 ms(1, 2480 ms, longest 2480 ms)"));
}

// A recording lasts as long as the time it covers: its pictures and
// fillers together make one frame time for each frame time of the camera's
// clock, whatever the frame rate and however the pictures are missing
// (single frames, holes of seconds, time stamps in whole milliseconds that
// do not divide evenly, jitter).
TEST_F(RecorderTest, PicturesAndFillersMakeTheTimeTheFileCovers) {
  struct Case {
    const char* what;
    int fps;
    int frames;          // frame times the stream covers
    int holeEvery;       // every holeEvery-th stretch ...
    int holeFrames;      // ... misses this many frames (0: none)
    int jitterMs;        // each stamp off its frame time by up to this much
  };
  const Case cases[] = {
      {"25 fps, every 7th frame missing", 25, 700, 7, 1, 0},
      {"25 fps, 4-s holes every 5 s", 25, 1125, 225, 100, 0},
      {"30 fps (33.3 ms in whole ms), 2 of every 9 missing, jitter", 30, 900, 9, 2, 6},
      {"15 fps, 1-s holes, jitter", 15, 600, 40, 15, 9},
      {"12 fps, nothing missing, jitter", 12, 300, 1, 0, 20},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlog::Clear();
    QTemporaryDir dir;
    folder_ = dir.path().toStdString() + "/Record";
    Start(Description("LEN", c.fps, 104));
    const Bytes sps = Nal(7, 4, 0x42), p = Nal(1, 8, 1);
    int64_t first = -1, last = 0;
    std::uniform_int_distribution<int> jitter(-c.jitterMs, c.jitterMs);
    for (int f = 0; f < c.frames; ++f) {
      if (c.holeFrames > 0 && f % c.holeEvery >= c.holeEvery - c.holeFrames && f + 1 < c.frames) continue;
      int64_t ms = int64_t(f) * 1000 / c.fps + 1000;
      if (f > 0 && f + 1 < c.frames) ms += jitter(rng);
      if (first < 0) first = ms;
      last = ms;
      Feed(first == ms ? MEDIA_FRAME_SPS : MEDIA_FRAME_NON_IDR, first == ms ? sps : p, ms);
    }
    Stop();
    const auto files = Listed(folder_);
    ASSERT_EQ(files.size(), 1u);
    // The last picture's frame time is the file's last: from the first
    // picture to it, frames - 1 frame times lie between.
    const auto frames = ReadBack(PathOf(folder_, files[0]));
    const double covered = double(last - first) * c.fps / 1000.0;
    EXPECT_NEAR(double(frames.size() - 1), covered, 1.0) << "pictures and fillers against frame times covered";
    recorder_.reset();
  }
}

// A stop writes what reached the recorder before it, instead of leaving
// the frames still queued out of the file.
TEST_F(RecorderTest, FramesQueuedWhenTheRecordingStopsAreWritten) {
  Start(Description("CAM1", 25, 104));
  const Bytes sps = Nal(7, 6, 0x42), p = Nal(1, 100, 2);
  Feed(MEDIA_FRAME_SPS, sps, 0);
  for (uint32_t i = 1; i <= 500; ++i) recorder_->InputFrame(MEDIA_FRAME_NON_IDR, p.data(), uint32_t(p.size()), 40 * i, 0);
  Stop();
  const qmediarealrecord::Counters c = recorder_->GetCounters();
  EXPECT_EQ(c.videoArrived, 501u);
  EXPECT_EQ(c.videoWritten, 501u);
  EXPECT_EQ(c.videoDropped, 0u);
  const std::vector<MEDIA_FILE_S> files = Listed(folder_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadBack(PathOf(folder_, files[0])).size(), 501u);
}

TEST_F(RecorderTest, AudioIsStoredByItsCode) {
  struct Case {
    const char* what;
    int code;
    int storedCode;
    int storedBits;
    std::function<Bytes(const Bytes&)> stored;
  };
  const Case cases[] = {
      {"A-law is expanded", 104, 107, 16, [](const Bytes& b) { return Pcm(b, false); }},
      {"mu-law is expanded", 103, 107, 16, [](const Bytes& b) { return Pcm(b, true); }},
      {"PCM is kept", 107, 107, 8, [](const Bytes& b) { return b; }},
      {"ADPCM is kept, not expanded as A-law", 106, 106, 8, [](const Bytes& b) { return b; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folder_ + "/" + std::to_string(c.code);
    Start(Description("CAM2", 25, c.code), nullptr, folder);
    Bytes audio(160);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 37);
    Feed(MEDIA_FRAME_SPS, Nal(7, 4, 0x42), 0);
    Feed(MEDIA_FRAME_AUDIO, audio, 10);
    Stop();
    const auto files = Listed(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].nAudioCode, c.storedCode);
    EXPECT_EQ(files[0].nBitsPerSample, c.storedBits);
    const auto frames = ReadBack(PathOf(folder, files[0]));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], (FileFrame{MEDIA_FRAME_AUDIO, c.stored(audio)}));
  }
}

TEST_F(RecorderTest, WithParameterSetsAFileStartsAtAnIdrBehindThemAsSpsAndPps) {
  ParamSets_S ps{};
  ps.spsLen = 4;
  ps.ppsLen = 2;
  std::memcpy(ps.sps, "\x67\x42\x00\x1e", 4);
  std::memcpy(ps.pps, "\x68\xce", 2);
  Start(Description("CAM3", 25, 104), &ps);
  const Bytes idr = Nal(5, 40, 0x88), p = Nal(1, 10, 7);
  Feed(MEDIA_FRAME_NON_IDR, p, 0);
  Feed(MEDIA_FRAME_IDR, idr, 40);
  Feed(MEDIA_FRAME_NON_IDR, p, 80);
  Stop();
  const auto files = Listed(folder_);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<FileFrame> want = {{MEDIA_FRAME_SPS, B({0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e})},
                                       {MEDIA_FRAME_PPS, B({0, 0, 0, 1, 0x68, 0xce})},
                                       {MEDIA_FRAME_IDR, idr},
                                       {MEDIA_FRAME_NON_IDR, p}};
  EXPECT_EQ(ReadBack(PathOf(folder_, files[0])), want);
  EXPECT_TRUE(testlog::Contains("[RECORD]Finded CAM3 key frame!!!"));
}

// A stream of 3 frames a second (one frame time: 1000 ms), one frame every
// 5 s of the clock, an SPS every minute.
TEST_F(RecorderTest, FilesRotateEvery30MinutesAndEndAfter10sWithoutFrames) {
  Start(Description("ROT", 3, 104));
  const Bytes sps = Nal(7, 4, 0x42), p = Nal(1, 8, 1);
  auto frameAt = [&](int64_t s) { Feed(s % 60 == 0 ? MEDIA_FRAME_SPS : MEDIA_FRAME_NON_IDR, s % 60 == 0 ? sps : p, s * 1000); };
  for (int64_t s = 0; s < 65 * 60; s += 5) frameAt(s);
  // 10 s without a frame end the third file; the next SPS starts a fourth.
  clock_->ms = base_ + 65 * 60 * 1000 + 5000;
  ASSERT_TRUE(WaitUntil([&] { return testlog::Contains("No stream come, write(" + folder_ + "/ROT) over!!!"); }))
      << "no idle close";
  EXPECT_EQ(Listed(folder_).size(), 3u);
  for (int64_t s = 3960; s < 3990; s += 5) frameAt(s);
  Stop();

  const auto files = Listed(folder_);
  ASSERT_EQ(files.size(), 4u);
  // Start of each file on the clock (s) and its frames: 360 per half hour,
  // 60 in the 300 s until the stream paused, 6 after it.
  const int64_t starts[] = {0, 1800, 3600, 3960};
  const size_t videoFrames[] = {360, 360, 60, 6};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(int64_t(files[i].nStartTime), (1700000000000 + base_) / 1000 + starts[i]);
    EXPECT_NE(files[i].nEndTime, 0u) << "closed";
    const auto frames = ReadBack(PathOf(folder_, files[i]));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], (FileFrame{MEDIA_FRAME_SPS, sps})) << "starts at an SPS";
    size_t video = 0, fillers = 0;
    for (const FileFrame& f : frames) (f.data.size() == 1 ? fillers : video) += 1;
    EXPECT_EQ(video, videoFrames[i]);
    EXPECT_EQ(fillers, 14 * (videoFrames[i] - 1)) << "14 fillers in each 5 s step of 15 frame times";
  }
  EXPECT_TRUE(testlog::Contains("[RECORD]Write record(" + folder_ + "/ROT) over!!!"));
  EXPECT_EQ(reports_.Count(RECORD_STATUS_FILE_CREATED), 4u);
}

TEST_F(RecorderTest, AlarmRecordingIsMarkedAndEndsAfter6000s) {
  Start(Description("ALM", 3, 104));
  // Marked before the first file: the file is created as an alarm recording.
  EXPECT_EQ(recorder_->SetAlarmType(3), 0);
  const Bytes sps = Nal(7, 4, 0x42), p = Nal(1, 8, 1);
  for (int64_t s = 0; s < 6000; s += 5) Feed(s % 60 == 0 ? MEDIA_FRAME_SPS : MEDIA_FRAME_NON_IDR, s % 60 == 0 ? sps : p, s * 1000);
  EXPECT_EQ(reports_.Count(RECORD_STATUS_ALARM_LIMIT), 0u);
  // At 6000 s the file is closed and the recorder ends (its owner stops it).
  clock_->ms = base_ + 6000 * 1000;
  recorder_->InputFrame(MEDIA_FRAME_NON_IDR, p.data(), uint32_t(p.size()), 6000 * 1000, 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Ended(); }));
  EXPECT_EQ(reports_.Count(RECORD_STATUS_ALARM_LIMIT), 1u);
  EXPECT_EQ(reports_.Count(RECORD_STATUS_FILE_CREATED), 4u) << "files of 0, 1800, 3600 and 5400 s";
  const auto files = Listed(folder_);
  ASSERT_EQ(files.size(), 4u);
  for (const MEDIA_FILE_S& f : files) EXPECT_EQ(f.nAlarmType, 3);
}

TEST_F(RecorderTest, ManualRecordingBecomesAnAlarmRecording) {
  Start(Description("MAN", 25, 104));
  Feed(MEDIA_FRAME_SPS, Nal(7, 4, 0x42), 0);
  EXPECT_EQ(recorder_->SetAlarmType(1), 0);
  Feed(MEDIA_FRAME_NON_IDR, Nal(1, 4, 1), 40);
  Stop();
  const auto files = Listed(folder_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].nAlarmType, 1);
}

TEST_F(RecorderTest, FailuresToStartAFileEndTheThreadWithTheirStatus) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<RecordStorage>()> storage;
    int32_t status;
    const char* line;
  };
  // A full disk: a real storage manager whose only disk has no room and may
  // not be overwritten.
  StorageOnDisk full(10u << 20);
  // A folder that cannot be made (a file stands in its way).
  const std::string blocked = dir_.path().toStdString() + "/blocked";
  ASSERT_TRUE(QFile(QString::fromStdString(blocked)).open(QIODevice::WriteOnly));
  const Case cases[] = {
      {"disk full", [&] { return StorageManagerRecordStorage(full.storage.get()); }, RECORD_STATUS_NO_FOLDER,
       "qmediarealrecord::MyRecordThread"},
      {"folder cannot be made", [&] { return std::make_shared<OneFolder>(blocked + "/Rec"); }, MEDIA_ERR_FOLDER,
       "Create file("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlog::Clear();
    Reports reports;
    qmediarealrecord recorder(clock_, c.storage());
    recorder.SetRecordCallback(&Reports::Callback, &reports);
    ASSERT_EQ(recorder.startRecord(Description("FULL", 25, 104), nullptr), 0);
    const Bytes sps = Nal(7, 4, 0x42);
    recorder.InputFrame(MEDIA_FRAME_SPS, sps.data(), uint32_t(sps.size()), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Ended(); }));
    const auto list = reports.Copy();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, c.status);
    EXPECT_EQ(list[0].fileCount, 1);
    EXPECT_TRUE(testlog::Contains(c.line));
    // An ended recorder takes no more frames.
    recorder.InputFrame(MEDIA_FRAME_SPS, sps.data(), uint32_t(sps.size()), 0, 0);
    EXPECT_EQ(reports.Copy().size(), 1u);
  }
  EXPECT_TRUE(Listed(full.Folder()).empty());
}

// --- real streams -------------------------------------------------------------

// Checks a recording of real frames: every frame read back is the frame fed
// (from the first SPS on; fillers aside), the audio expanded, and the video
// decodes.
void ExpectRecordingOf(const std::vector<FileFrame>& fed, const std::string& folder) {
  const auto files = Listed(folder);
  ASSERT_EQ(files.size(), 1u);
  std::vector<FileFrame> read = ReadBack(PathOf(folder, files[0]));
  std::vector<FileFrame> expected;
  bool started = false;
  for (const FileFrame& f : fed) {
    started = started || (f.type == MEDIA_FRAME_SPS);
    if (!started) continue;
    expected.push_back(f.type == MEDIA_FRAME_AUDIO ? FileFrame{f.type, Pcm(f.data, false)} : f);
  }
  std::vector<FileFrame> got;
  size_t fillers = 0;
  for (const FileFrame& f : read) {
    if (f.type == MEDIA_FRAME_NON_IDR && f.data.size() == 1) ++fillers;
    else got.push_back(f);
  }
  // The thread may stop before the last fed frames reach the file.
  ASSERT_GE(expected.size(), got.size());
  ASSERT_GT(got.size(), 50u);
  expected.resize(got.size());
  EXPECT_EQ(got, expected);
  std::vector<Bytes> video;
  size_t audio = 0;
  for (const FileFrame& f : got) {
    if (f.type == MEDIA_FRAME_AUDIO) ++audio;
    else video.push_back(f.data);
  }
  EXPECT_GT(audio, 5u);
  int errors = 0, pictures = 0;
  ASSERT_TRUE(camsim_test::decode_units(video, &errors, &pictures));
  EXPECT_EQ(errors, 0);
  EXPECT_GT(pictures, 20);
  EXPECT_EQ(files[0].nAudioCode, 107);
}

// The recorder behind a real storage manager, fed from a stream callback.
struct LiveRecording {
  StorageOnDisk disk{200ull << 30};
  qmediarealrecord recorder{nullptr, StorageManagerRecordStorage(disk.storage.get())};
  // Held across noting a frame and feeding it, so that fed keeps the order
  // the recorder sees (audio and video come on different threads).
  std::mutex lock;  // guards fed
  std::vector<FileFrame> fed;
  std::atomic<int> videoFed{0};
  void Note(uint32_t type, const uint8_t* data, uint32_t size) {
    fed.push_back({type, Bytes(data, data + size)});
    if (type != MEDIA_FRAME_AUDIO) ++videoFed;
  }
};

TEST(RecordLive, RecordsCamsimOverP2p) {
  peerlink::testkit::LocalDirectory dir;
  ASSERT_TRUE(dir.ok());
  setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);
  const std::string id = peerlink::testkit::unique_id("RECCAM");
  QTemporaryDir camDir, appDir;
  peerlink::testkit::ChildProcess camera;
  ASSERT_TRUE(camera.start({peerlink::testkit::helper_path("camsim"), "--id", id, "--dir", camDir.path().toStdString(),
                            "--password", "admin123", "--synthetic", "--live", "--live-channels", "1"},
                           {"VELKO_PEERLINK_INIT=" + dir.init_string()}));
  P2pInitParam_S param{};
  param.type = 19;
  std::strcpy(param.account, "tester");
  P2pClientHandle app = nullptr;
  ASSERT_EQ(P2P_Client_SDK_Init(&param, "127.0.0.1", appDir.path().toUtf8().constData(), &app), 0);
  ASSERT_TRUE(WaitUntil([&] { return P2P_Client_SDK_Connect_Peer(app, id.c_str()) == 0; }));
  uint32_t count = 0;
  P2pStreamDescr_S descr[2]{};
  ASSERT_EQ(P2P_Client_SDK_Get_StreamDescr(app, id.c_str(), &count, descr), 0);

  LiveRecording rec;
  // No parameter sets: the file starts at the first SPS of the stream.
  ASSERT_EQ(rec.recorder.startRecord(Description(id.c_str(), descr[0].vframeRate, 104), nullptr), 0);
  auto onFrame = [](uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind, const uint8_t* data,
                    uint32_t len, void* user) -> int32_t {
    auto* r = static_cast<LiveRecording*>(user);
    std::lock_guard<std::mutex> guard(r->lock);
    // What the recorder is fed is what the wall's feed makes of the frame.
    uint32_t offset = 0;
    const uint32_t type = kind == 2 ? uint32_t(MEDIA_FRAME_AUDIO) : qmediarealrecord::VideoFrameType(data, len, &offset);
    if (type != MEDIA_FRAME_OTHER) r->Note(type, data + offset, len - offset);
    qmediarealrecord::InputP2pFrame(&r->recorder, kind == 2, head->timestamp, data, len);
    return 0;
  };
  P2pStreamDescr_S req = descr[0];
  ASSERT_EQ(P2P_Client_SDK_Open_Stream(app, id.c_str(), &req, onFrame, &rec, nullptr, "admin123", 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return rec.videoFed > 150; }));
  P2P_Client_SDK_Close_Stream(app, id.c_str(), &req);
  rec.recorder.stopRecord();
  P2P_Client_SDK_UnInit(app);
  camera.stop();
  std::lock_guard<std::mutex> guard(rec.lock);
  ExpectRecordingOf(rec.fed, rec.disk.Folder());
}

TEST(RecordLive, RecordsTheRtspTestServer) {
  RtspTestServer server;
  RtspTestServer::Options opt;
  ASSERT_TRUE(server.Start(opt)) << server.error();
  RTSP_Stream_SDKInit();

  struct Rtsp : LiveRecording {
    RtspRecordFeed feed;
  } rec;
  ASSERT_EQ(rec.recorder.startRecord(Description("RTSPCAM", 25, 104), nullptr), 0);
  LiveStreamId sid{};
  std::strcpy(sid.szDevId, "RTSPCAM");
  sid.trackId = 3;
  std::strcpy(sid.ip, "127.0.0.1");
  sid.port = server.port();
  std::strncpy(sid.url, server.url().c_str(), sizeof sid.url - 1);
  auto onUnit = [](int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data, int len,
                   void* user) -> int {
    auto* r = static_cast<Rtsp*>(user);
    std::lock_guard<std::mutex> guard(r->lock);
    const uint32_t type = media == 1 ? uint32_t(MEDIA_FRAME_AUDIO) : qmediarealrecord::NalRecordType(info->nalType);
    if (type != MEDIA_FRAME_OTHER) r->Note(type, data, uint32_t(len));
    r->feed.Input(&r->recorder, media, info->nalType, info->timestamp, data, uint32_t(len));
    return 0;
  };
  int handle = 0;
  ASSERT_EQ(RTSP_OpenLiveSteam(&sid, onUnit, &rec, &handle), 0);
  ASSERT_EQ(RTSP_StartLiveSteam(handle), 0);
  ASSERT_TRUE(WaitUntil([&] { return rec.videoFed > 150; }));
  RTSP_StopLiveSteam(handle);
  RTSP_CloseLiveSteam(handle, onUnit);
  rec.recorder.stopRecord();
  std::lock_guard<std::mutex> guard(rec.lock);
  ExpectRecordingOf(rec.fed, rec.disk.Folder());
  // A steady 25 fps stream has no gaps to fill.
  size_t fillers = 0;
  for (const FileFrame& f : ReadBack(PathOf(rec.disk.Folder(), Listed(rec.disk.Folder())[0])))
    fillers += f.data.size() == 1;
  EXPECT_LT(fillers, 5u);
}

}  // namespace
