// The recording players: the local player over record files of every feed
// (pacing by pictures, progress, seek, pause and hold, the end of the file,
// failures) and the camera player over a fake P2P library (its restart rules)
// and over the camera simulator (play, pause, seek and stop on a real
// session).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeP2p.h"
#include "RecordingsP2p.h"
#include "qdevicefileplay.h"
#include "qlocalfileplay.h"
#include "recordings_test_util.h"
#include "test_log.h"

namespace {

using rectest::Cell;
using rectest::Feed;
using rectest::StepClock;
using rectest::WaitUntil;
using velko::testclip::Clip;
using velko::testclip::ClipOptions;
using velko::testclip::LumaPsnr;
using velko::testclip::MakeClip;

AudioParam PcmAudio() {
  AudioParam a{};
  a.codec = AUDIO_TYPE_PCM;
  a.channels = 1;
  a.bitsPerSample = 16;
  a.samplesPerSec = 8000;
  return a;
}

AudioParam G711Audio() {
  AudioParam a = PcmAudio();
  a.codec = AUDIO_TYPE_G711A;
  return a;
}

// The progress reports a player made: {total, current, code}.
struct Progress {
  std::mutex lock;
  std::vector<std::array<int32_t, 3>> reports;
  static int32_t Callback(int32_t total, int32_t current, int32_t code, qmediaplay*, void* user) {
    auto* self = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->reports.push_back({total, current, code});
    return 0;
  }
  std::vector<std::array<int32_t, 3>> Of(int32_t code) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::array<int32_t, 3>> out;
    for (const auto& r : reports)
      if (r[2] == code) out.push_back(r);
    return out;
  }
};

const Clip& ClipOf(int frames, int gop) {
  static std::map<std::pair<int, int>, Clip> clips;
  auto& c = clips[{frames, gop}];
  if (c.nals.empty()) {
    ClipOptions o;
    o.frames = frames;
    o.gop = gop;
    c = MakeClip(o);
  }
  return c;
}

// A local player on a record file, stepped by a StepClock.
class LocalPlayerTest : public ::testing::Test {
 protected:
  void TearDown() override { Finish(); }

  rectest::RecordFile Write(const Clip& clip, Feed feed, int fps) {
    return rectest::WriteRecordFile(dir_.path, clip, feed, fps, *clock_.clock);
  }

  int Start(const std::string& path, int callerFps = 25, AudioParam audio = PcmAudio()) {
    player_ = std::make_unique<qlocalfileplay>();
    step_ = std::make_unique<StepClock>();
    player_->SetClock(step_.get());
    // Before StartPlay, so that no report is missed.
    player_->SetCallback(&Progress::Callback, &progress_);
    const auto record = rectest::FileRecord(path);
    return player_->StartPlay(record.data(), AV_VIDEO_H264, &audio, callerFps, cell_.handle());
  }

  // Lets the player pace `pictures` more pictures and leaves it waiting in
  // the last one's sleep; the pacing sleeps, checked to come one per
  // picture.
  std::vector<int64_t> StepPictures(size_t pictures) {
    if (step_->HasPending()) step_->Release();
    std::vector<int64_t> paced;
    const int before = player_->GetCurrentFrame();
    while (paced.size() < pictures) {
      const int64_t s = step_->NextSleep();
      if (s < 0 || s == 15) break;  // a hang, or the end of the file
      paced.push_back(s);
      EXPECT_EQ(player_->GetCurrentFrame(), before + static_cast<int>(paced.size()));
      if (paced.size() < pictures) step_->Release();
    }
    return paced;
  }

  void Finish() {
    step_->FreeRun();
    player_.reset();
  }

  mediatest::TempDir dir_;
  mediatest::ClockScope clock_;
  std::unique_ptr<StepClock> step_ = std::make_unique<StepClock>();
  Cell cell_{0x7100};
  Progress progress_;
  std::unique_ptr<qlocalfileplay> player_;
};

class LocalPlayerFeeds : public LocalPlayerTest, public ::testing::WithParamInterface<Feed> {};

// Whatever way the recorder laid the stream into the file (NAL units with
// their parameter sets as records of their own, whole pictures, pictures
// behind access unit delimiters and typed "other"), every picture is drawn,
// paced at 1000 / (25 + 3) ms and counted once; parameter sets and audio
// take no frame time; the file's end leaves the player showing the last
// picture.
TEST_P(LocalPlayerFeeds, EveryPictureDrawnPacedAndCountedOnce) {
  const Clip& clip = ClipOf(50, 10);
  const auto file = Write(clip, GetParam(), 25);
  ASSERT_FALSE(file.path.empty());
  ASSERT_EQ(Start(file.path), 0);

  const auto paced = StepPictures(file.pictures);
  ASSERT_EQ(paced.size(), file.pictures);
  for (int64_t s : paced) EXPECT_EQ(s, 35);
  step_->Release();
  EXPECT_EQ(step_->NextSleep(), 15) << "the end of the file: the player idles";
  EXPECT_EQ(player_->GetCurrentFrame(), 50);
  EXPECT_EQ(cell_.surface().DrawCount(), 50u);
  const auto shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures.back(), clip.width, clip.height), 30.0);

  // Progress in seconds of pictures: 50 pictures at 25 fps last 2 s.
  const auto reports = progress_.Of(kPlayProgress);
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) {
    EXPECT_EQ(r[0], 2);
    EXPECT_TRUE(r[1] >= 0 && r[1] <= 2) << r[1];
  }
  EXPECT_EQ(reports.back()[1], 2) << "after the last picture: 2 s played";
  EXPECT_TRUE(progress_.Of(kPlayDecodeFailed).empty()) << "PCM audio and parameter sets decode without error";

  // At the end the last picture is presented again on every idle turn.
  player_->SetShowLastFrame(true);
  const uint64_t draws = cell_.surface().DrawCount();
  for (int i = 0; i < 3; ++i) {
    step_->Release();
    ASSERT_EQ(step_->NextSleep(), 15);
  }
  EXPECT_GE(cell_.surface().DrawCount(), draws + 2);
  EXPECT_EQ(player_->GetCurrentFrame(), 50);
}

INSTANTIATE_TEST_SUITE_P(Feeds, LocalPlayerFeeds,
                         ::testing::Values(Feed::kNalUnits, Feed::kAccessUnits, Feed::kDelimited));

// The frame rate: the file's, else the caller's, else 25 (never a division
// by zero); the interval is 1000 / (rate + 3).
TEST_F(LocalPlayerTest, FrameRateFromFileCallerOrDefault) {
  struct Row {
    int fileFps, callerFps;
    int64_t interval;
    int reportedTotal;  // 20 pictures in seconds
  } rows[] = {{25, 0, 35, 0}, {30, 12, 30, 0}, {0, 12, 66, 0}, {0, 0, 35, 0}, {10, 0, 76, 2}};
  const Clip& clip = ClipOf(20, 10);
  for (const Row& row : rows) {
    SCOPED_TRACE("file " + std::to_string(row.fileFps) + " caller " + std::to_string(row.callerFps));
    const auto file = Write(clip, Feed::kAccessUnits, row.fileFps);
    ASSERT_EQ(Start(file.path, row.callerFps), 0);
    const auto paced = StepPictures(3);
    ASSERT_EQ(paced.size(), 3u);
    EXPECT_EQ(paced[0], row.interval);
    const auto reports = progress_.Of(kPlayProgress);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front()[0], row.reportedTotal);
    Finish();
    progress_.reports.clear();
  }
}

// Pause and hold stop the pictures; hold is refused while paused; seeking
// moves the position to the second asked for and the picture to the key
// frame there, while the thread keeps drawing without counting until seeking
// ends.
TEST_F(LocalPlayerTest, PauseHoldSeekAndSeeking) {
  const Clip& clip = ClipOf(100, 25);
  const auto file = Write(clip, Feed::kNalUnits, 25);
  ASSERT_EQ(Start(file.path), 0);
  ASSERT_EQ(StepPictures(3).size(), 3u);

  player_->Pause(true);
  step_->Release();
  EXPECT_EQ(step_->NextSleep(), 15) << "paused: idle";
  player_->Hold(true);
  EXPECT_FALSE(player_->IsHeld()) << "hold is refused while paused";
  player_->Pause(false);
  EXPECT_EQ(step_->ReleaseUntil(35), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 4) << "after the pause the player plays";

  player_->Hold(true);
  EXPECT_TRUE(player_->IsHeld());
  EXPECT_EQ(step_->ReleaseUntil(15), 15);
  EXPECT_EQ(player_->GetCurrentFrame(), 4);
  player_->Hold(false);
  EXPECT_EQ(step_->ReleaseUntil(35), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 5);

  player_->SetSeeking(true);
  player_->Seek(2);
  EXPECT_EQ(player_->GetCurrentFrame(), 50);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 50) << "while seeking the position stays";
  auto shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures[50], clip.width, clip.height), 30.0)
      << "second 2 is picture 50, a key frame";
  player_->SetSeeking(false);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 51);
  shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures[51], clip.width, clip.height), 30.0);

  // Back to the start, then to the last key frame.
  player_->Seek(0);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 1);
  player_->Seek(3);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 76);
  shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures[75], clip.width, clip.height), 30.0);
}

// A seek while paused shows the picture at the chosen second and reports
// it (the time label follows), and the player stays paused there; playing
// goes on from that picture.
TEST_F(LocalPlayerTest, ASeekWhilePausedShowsThatPictureAndStaysPaused) {
  const Clip& clip = ClipOf(100, 25);
  const auto file = Write(clip, Feed::kNalUnits, 25);
  ASSERT_EQ(Start(file.path), 0);
  ASSERT_EQ(StepPictures(3).size(), 3u);
  player_->Pause(true);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 15) << "paused: idle";
  const uint64_t drawsBefore = cell_.surface().DrawCount();

  player_->SetSeeking(true);
  player_->Seek(2);
  player_->SetSeeking(false);
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 15) << "still paused";
  EXPECT_EQ(cell_.surface().DrawCount(), drawsBefore + 1);
  const auto shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures[50], clip.width, clip.height), 30.0)
      << "second 2 is picture 50";
  EXPECT_EQ(player_->GetCurrentFrame(), 50);
  const auto reports = progress_.Of(kPlayProgress);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back()[1], 2) << "the time of the picture shown";
  step_->Release();
  ASSERT_EQ(step_->NextSleep(), 15);
  EXPECT_EQ(cell_.surface().DrawCount(), drawsBefore + 1) << "one picture per seek";

  player_->Pause(false);
  EXPECT_EQ(step_->ReleaseUntil(35), 35);
  EXPECT_EQ(player_->GetCurrentFrame(), 51);
  const auto next = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(next.y.data(), next.width, clip.pictures[51], clip.width, clip.height), 30.0);
}

// Audio frames longer than the voice decoder takes are cut, not refused.
TEST_F(LocalPlayerTest, LongG711FramesAreCutForTheVoiceDecoder) {
  MEDIA_FILE_S desc = mediatest::Description("CAM1", 25);
  MEDIA_HANDLE h = 0;
  uint32_t word = 0;
  ASSERT_EQ(Record_local_MediaFileCreat(&desc, dir_.path.c_str(), &h, &word), 0);
  const auto units = rectest::AccessUnits(ClipOf(20, 10));
  const std::vector<uint8_t> alaw(1600, 0xD5);
  for (const auto& u : units) {
    Record_local_MediaFileWrite(h, MEDIA_FRAME_SPS, u.data(), static_cast<uint32_t>(u.size()));
    Record_local_MediaFileWrite(h, MEDIA_FRAME_AUDIO, alaw.data(), static_cast<uint32_t>(alaw.size()));
  }
  Record_local_MediaFileClose(h);
  std::vector<MEDIA_FILE_S> entries;
  velko::filelist::Read(dir_.path, &entries);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(Start(dir_.path + "/" + velko::filelist::EntryName(entries[0]), 25, G711Audio()), 0);
  EXPECT_EQ(StepPictures(20).size(), 20u);
  EXPECT_TRUE(progress_.Of(kPlayDecodeFailed).empty());
}

TEST_F(LocalPlayerTest, StartFailuresAndSnapshotsWithoutPicture) {
  const auto file = Write(ClipOf(20, 10), Feed::kAccessUnits, 25);
  struct Row {
    std::string path;
    std::uintptr_t window;
    int result;  // 1: the store's own error (neither 0 nor -1)
    const char* log;
  } rows[] = {
      {"", cell_.handle(), -1, "param is error!!!"},
      {file.path, 0, -1, "param is error!!!"},
      {dir_.path + "/missing.vrec", cell_.handle(), 1, "Open file("},
      {dir_.path + "/filelist", cell_.handle(), 1, "Open file("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    testlog::Clear();
    qlocalfileplay player;
    const auto record = rectest::FileRecord(row.path);
    AudioParam audio = PcmAudio();
    const int r = player.StartPlay(record.data(), AV_VIDEO_H264, &audio, 25, row.window);
    if (row.result == 1) {
      EXPECT_NE(r, 0);
      EXPECT_NE(r, -1);
    } else {
      EXPECT_EQ(r, row.result);
    }
    EXPECT_TRUE(testlog::Contains(row.log));
  }
  qlocalfileplay unstarted;
  EXPECT_EQ(unstarted.CapPicture(nullptr), kPlayNoPath);
  EXPECT_EQ(unstarted.CapPicture((dir_.path + "/x.bmp").c_str()), kPlayNoDecoder);
  unstarted.Stop(true);  // no thread: returns at once
}

// A snapshot of what the cell shows, while the player plays.
TEST_F(LocalPlayerTest, SnapshotOfTheShownPicture) {
  const auto file = Write(ClipOf(20, 10), Feed::kNalUnits, 25);
  ASSERT_EQ(Start(file.path), 0);
  ASSERT_EQ(StepPictures(5).size(), 5u);
  const std::string bmp = dir_.path + "/shot.bmp";
  EXPECT_EQ(player_->CapPicture(bmp.c_str()), 0);
  EXPECT_GT(mediatest::ReadBytes(bmp).size(), 320u * 240u * 3u);
}

// --- the camera player over a fake P2P library --------------------------------

constexpr char kPeer[] = "VNQ-000777-TESTA";
constexpr char kRecording[] = "251214 10.00.00.264";

PlaybackPeer_S Peer(uint8_t valid = 1) {
  PlaybackPeer_S p{};
  p.bValid = valid;
  std::strcpy(p.szLicense, kPeer);
  std::strcpy(p.szPasswd, "secret");
  return p;
}

class CameraPlayerTest : public ::testing::Test {
 protected:
  CameraPlayerTest() {
    FakeP2p::Camera cam;
    cam.peer = kPeer;
    p2p_.AddCamera(cam);
    SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
    step_.FreeRun();
  }
  ~CameraPlayerTest() override {
    player_.reset();
    SetRecordingsP2pHandle(nullptr);
  }

  int Start(const PlaybackPeer_S& peer = Peer()) {
    player_ = std::make_unique<qdevicefileplay>(peer);
    player_->SetClock(&step_);
    AudioParam audio = G711Audio();
    char record[256] = {0};
    std::strcpy(record, kRecording);
    const int r = player_->StartPlay(record, AV_VIDEO_H264, &audio, 25, cell_.handle());
    player_->SetCallback(&Progress::Callback, &progress_);
    return r;
  }

  // A frame from the camera, as the library hands it over.
  bool Push(const std::vector<uint8_t>& data, uint32_t position, uint32_t kind = 1) {
    return p2p_.PushRecordData(kPeer, kRecording, kind, data.data(), static_cast<uint32_t>(data.size()), position);
  }

  std::vector<FakeP2p::Call> Calls(const char* name) { return p2p_.CallsNamed(name); }

  FakeP2p p2p_;
  StepClock step_;
  Cell cell_{0x7200};
  Progress progress_;
  std::unique_ptr<qdevicefileplay> player_;
};

TEST(CameraPlayerRules, VideoCountStartsAtTheFirstSpsAndNeverReturnsToZero) {
  const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 1, 2}, p = {0, 0, 0, 1, 0x41, 9},
                             audSps = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1},
                             idr = {0, 0, 0, 1, 0x65, 7};
  struct Row {
    uint32_t count;
    const std::vector<uint8_t>* frame;
    uint32_t next;
  } rows[] = {{0, &p, 0}, {0, &idr, 0}, {0, &sps, 1}, {0, &audSps, 1}, {5, &p, 6}, {0x7FFFFFFF, &p, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(qdevicefileplay::NextVideoCount(r.count, r.frame->data(), static_cast<uint32_t>(r.frame->size())), r.next);
}

// The camera plays the recording from its start; every picture is decoded
// and drawn; the count starts at the first SPS.
TEST_F(CameraPlayerTest, PlaysTheCamerasFramesIntoTheCell) {
  ASSERT_EQ(Start(), 0);
  auto starts = Calls("Start_Playback");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, kRecording);
  EXPECT_EQ(starts[0].number, 0u);

  const Clip& clip = ClipOf(20, 10);
  const auto units = rectest::AccessUnits(clip);
  const std::vector<uint8_t> alaw(320, 0xD5);
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(Push(units[i], static_cast<uint32_t>(i / 10)));
    ASSERT_TRUE(Push(alaw, static_cast<uint32_t>(i / 10), 2));
  }
  ASSERT_TRUE(Push({}, 2, 3));  // the end, without data
  EXPECT_EQ(player_->GetCurrentFrame(), 20);
  ASSERT_TRUE(WaitUntil([&] { return cell_.surface().DrawCount() == 20; }));
  const auto shown = cell_.surface().LastPicture();
  EXPECT_GT(LumaPsnr(shown.y.data(), shown.width, clip.pictures.back(), clip.width, clip.height), 30.0);
  EXPECT_FALSE(progress_.Of(kPlayProgress).empty());
  EXPECT_TRUE(progress_.Of(kPlayDecodeFailed).empty());

  player_->Stop(true);
  EXPECT_EQ(Calls("Stop_Playback").size(), 1u);
  EXPECT_FALSE(Push(units[0], 2)) << "the receiver is gone";
}

// Pause and hold stop the camera and ask again from the last position it
// reported; frames from before that position are dropped; seeking stops the
// camera, ignores late positions and asks again from the position chosen.
TEST_F(CameraPlayerTest, RestartRules) {
  ASSERT_EQ(Start(), 0);
  const auto units = rectest::AccessUnits(ClipOf(20, 10));
  for (uint32_t pos = 0; pos < 4; ++pos) ASSERT_TRUE(Push(units[pos], pos));
  EXPECT_EQ(player_->Position(), 3u);
  EXPECT_EQ(player_->GetCurrentFrame(), 4);

  player_->Pause(true);
  player_->Pause(true);
  EXPECT_EQ(Calls("Stop_Playback").size(), 1u) << "one stop for two pauses";
  EXPECT_TRUE(player_->IsResuming());
  player_->Pause(false);
  auto starts = Calls("Start_Playback");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].number, 3u) << "from the last reported position";
  ASSERT_TRUE(Push(units[4], 2));
  EXPECT_EQ(player_->GetCurrentFrame(), 4) << "a frame from before the position is dropped";
  EXPECT_TRUE(player_->IsResuming());
  ASSERT_TRUE(Push(units[5], 3));
  EXPECT_FALSE(player_->IsResuming());
  EXPECT_EQ(player_->GetCurrentFrame(), 5);
  ASSERT_TRUE(Push(units[6], 4));
  EXPECT_EQ(player_->Position(), 4u);

  // A hold refused while paused; a release without a hold still restarts.
  player_->Pause(true);
  player_->Hold(true);
  EXPECT_FALSE(player_->IsHeld());
  player_->Pause(false);
  const size_t startsBefore = Calls("Start_Playback").size();
  player_->Hold(false);
  starts = Calls("Start_Playback");
  ASSERT_EQ(starts.size(), startsBefore + 1);
  EXPECT_EQ(starts.back().number, 4u);

  // Seeking: the camera stops; late frames do not move the position.
  const size_t stopsBefore = Calls("Stop_Playback").size();
  player_->SetSeeking(true);
  EXPECT_EQ(Calls("Stop_Playback").size(), stopsBefore + 1);
  qdevicefileplay::PlaybackCallback(1, units[7].data(), static_cast<uint32_t>(units[7].size()), 9, player_.get());
  EXPECT_EQ(player_->Position(), 4u);
  player_->Seek(4);
  EXPECT_EQ(player_->Position(), 4u) << "a seek to the position changes nothing";
  player_->Seek(7);
  EXPECT_EQ(player_->Position(), 7u);
  ASSERT_TRUE(WaitUntil([&] {
    const auto r = progress_.Of(kPlayProgress);
    return !r.empty() && r.back()[1] == 7;
  })) << "while seeking the thread reports the position the slider set";
  player_->SetSeeking(false);
  starts = Calls("Start_Playback");
  EXPECT_EQ(starts.back().number, 7u);
  ASSERT_TRUE(Push(units[10], 7));
  EXPECT_EQ(player_->Position(), 7u);
}

// A seek while paused asks the camera for the chosen second and shows its
// first picture there, then stops the camera again; playing resumes from
// there.
TEST_F(CameraPlayerTest, ASeekWhilePausedShowsOnePictureThere) {
  ASSERT_EQ(Start(), 0);
  const auto units = rectest::AccessUnits(ClipOf(20, 10));
  for (uint32_t pos = 0; pos < 3; ++pos) ASSERT_TRUE(Push(units[pos], pos));
  ASSERT_TRUE(WaitUntil([&] { return cell_.surface().DrawCount() == 3; }));
  player_->Pause(true);
  player_->SetSeeking(true);
  player_->Seek(7);
  player_->SetSeeking(false);
  auto starts = Calls("Start_Playback");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts.back().number, 7u);
  const size_t stops = Calls("Stop_Playback").size();
  ASSERT_TRUE(Push(units[10], 7));  // a key frame at second 7
  ASSERT_TRUE(WaitUntil([&] { return cell_.surface().DrawCount() == 4; })) << "the picture at the seek is shown";
  ASSERT_TRUE(WaitUntil([&] { return Calls("Stop_Playback").size() == stops + 1; })) << "then the camera stops";
  ASSERT_TRUE(WaitUntil([&] {
    const auto r = progress_.Of(kPlayProgress);
    return !r.empty() && r.back()[1] == 7;
  }));
  EXPECT_FALSE(Push(units[11], 7)) << "the camera's playback was stopped";
  EXPECT_EQ(cell_.surface().DrawCount(), 4u);
  EXPECT_EQ(player_->Position(), 7u);

  player_->Pause(false);
  starts = Calls("Start_Playback");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts.back().number, 7u);
}

TEST_F(CameraPlayerTest, StartFailures) {
  struct Row {
    uint8_t valid;
    std::uintptr_t window;
    P2pClientHandle handle;
    int result;
    const char* log;
  } rows[] = {
      {1, 0, reinterpret_cast<P2pClientHandle>(0x1), -1, "Handle is error!!!"},
      {0, 0x7200, reinterpret_cast<P2pClientHandle>(0x1), -1, "PlayBackByFile Failed, ret(-1)!!!"},
      {1, 0x7200, nullptr, -101, "Playback file(251214 10.00.00.264) failed, ret(-101)!!!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    testlog::Clear();
    SetRecordingsP2pHandle(row.handle);
    qdevicefileplay player(Peer(row.valid));
    AudioParam audio = G711Audio();
    EXPECT_EQ(player.StartPlay(kRecording, AV_VIDEO_H264, &audio, 25, row.window), row.result);
    EXPECT_TRUE(testlog::Contains(row.log));
  }
}

}  // namespace
