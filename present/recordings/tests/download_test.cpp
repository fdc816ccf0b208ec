// The camera recording download over the fake P2P library: the bytes come in
// blocks of random sizes on the test's thread (as the library's thread hands
// them over), the silence time-outs run on a clock the test steps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CFileDownload.h"
#include "FakeP2p.h"
#include "RecordingsP2p.h"
#include "media_test_util.h"
#include "camera_recording.h"
#include "mp4_probe.h"
#include "qtdemux_probe.h"
#include "recordings_test_util.h"
#include "stream_file_util.h"
#include "test_log.h"

namespace {

constexpr const char* kPeer = "VNQ-000042-DLOAD";
constexpr const char* kRecording = "251214 10.20.30.264";

// What the download told, in order.
class Notices {
 public:
  static int Callback(uint32_t, uint32_t, int code, CFileDownload* d, void* user) {
    auto* self = static_cast<Notices*>(user);
    std::lock_guard<std::mutex> lock(self->m_);
    self->codes_.push_back(code);
    if (code == kDownloadKept) self->kept_ = d->KeptFile();
    self->cv_.notify_all();
    return 0;
  }
  bool WaitFor(int code, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); });
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(m_);
    return codes_;
  }
  std::vector<int> Ends() {  // the codes other than progress and the start of the conversion
    std::vector<int> out;
    for (int c : Codes())
      if (c != kDownloadProgress && c != kDownloadConverting) out.push_back(c);
    return out;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_);
    codes_.clear();
    kept_.clear();
  }
  std::string Kept() {
    std::lock_guard<std::mutex> lock(m_);
    return kept_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> codes_;
  std::string kept_;
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    FakeP2p::Camera cam;
    cam.peer = kPeer;
    p2p_.AddCamera(cam);
    SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
    velko::testclip::ClipOptions o;
    o.frames = 20;
    o.gop = 5;
    file_ = rectest::ClipStreamFile(velko::testclip::MakeClip(o), 25).bytes();
    target_ = dir_.path + "/rec.mp4";
  }
  ~DownloadTest() override {
    if (download_) download_->stopDownload();
    download_.reset();
    SetRecordingsP2pHandle(nullptr);
  }

  int Start(uint32_t total) {
    download_ = std::make_unique<CFileDownload>([this] { return now_.load(); });
    download_->SetFileSize(total);
    download_->SetCallback(&Notices::Callback, &notices_);
    return download_->startDownload(kPeer, "secret", kRecording, target_.c_str());
  }

  // Hands over bytes [from, to) of the file in blocks of 1 to 3000 bytes.
  void Push(size_t from, size_t to, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(1, 3000);
    for (size_t at = from; at < to;) {
      const size_t n = std::min(size(random), to - at);
      ASSERT_TRUE(p2p_.PushRecordData(kPeer, kRecording, 1, file_.data() + at, static_cast<uint32_t>(n), 0));
      at += n;
    }
  }
  void PushEnd() { ASSERT_TRUE(p2p_.PushRecordData(kPeer, kRecording, 3, nullptr, 0, 0)); }

  // Moves the clock on in 1 s steps until the download has ended.
  bool RunClockUntilEnded() {
    return rectest::WaitUntil([&] {
      now_ += 1000;
      const std::vector<int> codes = notices_.Codes();
      return std::find(codes.begin(), codes.end(), kDownloadEnded) != codes.end();
    }, std::chrono::seconds(60));
  }
  bool Ended() { return notices_.WaitFor(kDownloadEnded); }

  FakeP2p p2p_;
  mediatest::TempDir dir_;
  std::vector<uint8_t> file_;
  std::string target_;
  std::atomic<int64_t> now_{50000};
  Notices notices_;
  std::unique_ptr<CFileDownload> download_;
};

TEST_F(DownloadTest, WholeRecordingBecomesAnMp4AndTheTemporaryFileGoes) {
  // Ended by the recording's size, then by the camera's end block: no
  // waiting for silence either way (the clock never moves).
  for (bool endBlock : {false, true}) {
    SCOPED_TRACE(endBlock ? "end block" : "whole size");
    ASSERT_EQ(Start(endBlock ? 0 : static_cast<uint32_t>(file_.size())), 0);
    Push(0, file_.size());
    if (endBlock) PushEnd();
    ASSERT_TRUE(Ended());
    download_->stopDownload();
    EXPECT_EQ(notices_.Ends(), std::vector<int>{kDownloadEnded});
    EXPECT_EQ(rectest::FolderNames(dir_.path), std::set<std::string>{"rec.mp4"});
    EXPECT_EQ(download_->Result().end, DownloadEnd::kWhole);
    EXPECT_EQ(download_->Result().mp4, target_);
    const ProbedFile f = ProbeMp4(target_);
    EXPECT_EQ(f.video.decodedFrames, 20);
    EXPECT_EQ(f.video.decodeErrors, 0);
    EXPECT_TRUE(f.audio.present);
    ASSERT_EQ(std::remove(target_.c_str()), 0);
    notices_.Reset();
  }
}

// A 1080p camera at 8 Mbit/s: key frames of hundreds of KB arrive in many
// blocks; every picture and every key frame reaches the MP4 file (qtdemux
// reads them all) and only the MP4 file stays.
TEST_F(DownloadTest, FullHdKeyFramesAllReachTheFile) {
  rectest::CameraOptions o;
  o.width = 1920;
  o.height = 1080;
  o.seconds = 2;
  o.gop = 25;
  o.bitrate = 8000000;
  o.detail = 30;
  const rectest::CameraRecording rec = rectest::MakeCameraRecording(o);
  ASSERT_GE(rec.maxKeyBytes, 200000u);
  file_ = rec.file.bytes();
  ASSERT_EQ(Start(static_cast<uint32_t>(file_.size())), 0);
  Push(0, file_.size());
  ASSERT_TRUE(Ended());
  download_->stopDownload();
  const DownloadResult r = download_->Result();
  EXPECT_EQ(r.end, DownloadEnd::kWhole);
  EXPECT_EQ(r.outcome, ConvertOutcome::kConverted) << r.report.Summary();
  EXPECT_EQ(r.mp4, target_);
  EXPECT_EQ(r.report.writer.picturesWritten, rec.pictures.size());
  EXPECT_EQ(rectest::FolderNames(dir_.path), std::set<std::string>{"rec.mp4"});
  const rectest::QtProbe q = rectest::ProbeWithQtdemux(target_);
  ASSERT_TRUE(q.ok) << q.text;
  EXPECT_EQ(q.video.samples, static_cast<int>(rec.pictures.size())) << q.text;
  EXPECT_EQ(q.video.keys, rec.keys) << q.text;
  EXPECT_EQ(q.video.decoded, static_cast<int>(rec.pictures.size())) << q.text;
  EXPECT_EQ(q.video.errors, 0) << q.text;
}

// Silence before any data ends with nothing on disk; silence in the middle
// converts what came and leaves only the MP4 file.
TEST_F(DownloadTest, StalledDownloadTimesOutWithoutStrayFiles) {
  const struct {
    const char* what;
    double part;  // share of the file sent before the silence
    std::set<std::string> files;
  } cases[] = {
      {"nothing sent", 0.0, {}},
      {"half sent", 0.5, {"rec.partial.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testlog::Clear();
    ASSERT_EQ(Start(static_cast<uint32_t>(file_.size())), 0);
    Push(0, static_cast<size_t>(file_.size() * c.part));
    ASSERT_TRUE(RunClockUntilEnded());
    download_->stopDownload();
    EXPECT_TRUE(testlog::Contains("Download file(" + target_ + ") timeout!!!"));
    EXPECT_EQ(rectest::FolderNames(dir_.path), c.files);
    EXPECT_EQ(notices_.Ends(), std::vector<int>{kDownloadEnded});
    const DownloadResult r = download_->Result();
    EXPECT_EQ(r.end, c.files.empty() ? DownloadEnd::kNothing : DownloadEnd::kSilent);
    if (!c.files.empty()) {
      EXPECT_EQ(r.mp4, dir_.path + "/rec.partial.mp4");
      EXPECT_EQ(r.outcome, ConvertOutcome::kConverted) << "what came is all in the file";
      const ProbedFile f = ProbeMp4(r.mp4);
      EXPECT_GT(f.video.decodedFrames, 3);
      EXPECT_LT(f.video.decodedFrames, 20);
      EXPECT_EQ(f.video.decodeErrors, 0);
      std::remove(r.mp4.c_str());
    }
    notices_.Reset();
  }
}

TEST_F(DownloadTest, StoppedDownloadLeavesAPlayablePartialMp4) {
  ASSERT_EQ(Start(static_cast<uint32_t>(file_.size())), 0);
  Push(0, file_.size() * 6 / 10);
  download_->stopDownload();  // what arrived is written and converted
  EXPECT_EQ(p2p_.CallsNamed("Stop_Download").size(), 1u);
  EXPECT_FALSE(p2p_.PushRecordData(kPeer, kRecording, 1, file_.data(), 10, 0)) << "the camera was told to stop";
  EXPECT_EQ(notices_.Ends(), std::vector<int>{kDownloadEnded});
  // Named as what it is: a part of the recording.
  EXPECT_EQ(rectest::FolderNames(dir_.path), std::set<std::string>{"rec.partial.mp4"});
  const DownloadResult r = download_->Result();
  EXPECT_EQ(r.end, DownloadEnd::kStopped);
  EXPECT_EQ(r.outcome, ConvertOutcome::kConverted);
  EXPECT_EQ(r.mp4, dir_.path + "/rec.partial.mp4");
  EXPECT_TRUE(r.kept.empty());
  const ProbedFile f = ProbeMp4(r.mp4);
  EXPECT_GE(f.video.decodedFrames, 10);
  EXPECT_LT(f.video.decodedFrames, 20);
  EXPECT_EQ(f.video.decodeErrors, 0);
  EXPECT_GT(f.video.durationSeconds, 0.3);
}

TEST_F(DownloadTest, FailedConversionKeepsTheDownloadedDataAndSaysSo) {
  // The MP4 file cannot be made: a folder holds its temporary name.
  ASSERT_EQ(mkdir((target_ + ".part").c_str(), 0755), 0);
  // An earlier kept file is not overwritten.
  ASSERT_TRUE(rectest::StreamFileBuilder().Write(dir_.path + "/rec.stream"));
  testlog::Clear();
  ASSERT_EQ(Start(0), 0);
  Push(0, file_.size());
  PushEnd();
  ASSERT_TRUE(Ended());
  download_->stopDownload();
  EXPECT_EQ(notices_.Ends(), (std::vector<int>{kDownloadKept, kDownloadEnded}));
  EXPECT_EQ(notices_.Kept(), dir_.path + "/rec-1.stream");
  EXPECT_EQ(rectest::ReadWhole(notices_.Kept()), file_) << "every byte the camera sent";
  EXPECT_EQ(rectest::FolderNames(dir_.path), (std::set<std::string>{"rec.mp4.part", "rec.stream", "rec-1.stream"}));
  EXPECT_TRUE(testlog::Contains("could not be converted; the downloaded data is kept in " + notices_.Kept()));
  // The kept file converts once the way is clear.
  ASSERT_EQ(rmdir((target_ + ".part").c_str()), 0);
  EXPECT_EQ(CFileDownload::ConvertStreamFile(notices_.Kept(), target_), ConvertOutcome::kConverted);
}

TEST_F(DownloadTest, TemporaryFileThatCannotBeMade) {
  target_ = dir_.path + "/missing/rec.mp4";
  ASSERT_EQ(Start(0), 0);
  Push(0, 100);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(notices_.Codes(), (std::vector<int>{kDownloadFileFailed, kDownloadEnded}));
  EXPECT_TRUE(rectest::FolderNames(dir_.path).empty());
}

TEST_F(DownloadTest, StartFailsWithoutACameraSession) {
  p2p_.SetReachable(kPeer, false);
  EXPECT_EQ(Start(0), -1);
  EXPECT_EQ(p2p_.CallsNamed("Connect_Peer").size(), 1u);
  EXPECT_TRUE(p2p_.CallsNamed("Start_Download").empty());
  EXPECT_TRUE(testlog::Contains("Connect device failed, ret(-1)!!!"));
  download_.reset();  // nothing runs: nothing to stop
}

}  // namespace
