// The record folder removed by the user while a camera records into it: the
// file that lost its folder is reported as a failed write (not as stored),
// the storage manager makes the folder again for the next file and logs it,
// and the disk does not count as full.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "record_testing.h"
#include "test_log.h"

namespace {

using namespace record_testing;

// One disk, a folder of the test, whose space statvfs tells as for the
// machine's disks: asking a folder that is gone fails.
struct RealSpaceDisk : IDiskProvider {
  std::string root;
  explicit RealSpaceDisk(std::string r) : root(std::move(r)) {}
  std::vector<Disk> ListDisks() override { return {Disk{root, false}}; }
  bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return false;
    *freeBytes = uint64_t(st.f_bavail) * st.f_frsize;
    *totalBytes = uint64_t(st.f_blocks) * st.f_frsize;
    return true;
  }
};

TEST(RecordFolder, RemovedWhileRecordingIsReportedAndMadeAgainForTheNextFile) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString() + "/disk/";
  QDir().mkpath(QString::fromStdString(root));
  QDir().mkpath(dir.path() + "/app");
  CStorage storage(dir.path() + "/app", std::make_shared<RealSpaceDisk>(root));
  StorSettings s;
  std::strcpy(s.config.recordDir, "Velko/Record");
  s.config.cover = 0;
  s.config.diskCount = 1;
  DiskQuota q{};
  std::strncpy(q.root, CStorage::DiskKey(root).c_str(), sizeof q.root - 1);
  q.enabled = 1;
  q.percent = 100;
  s.quotas.append(q);
  ASSERT_TRUE(storage.SaveStorageConfig(dir.path() + "/shots", s));
  const std::string folder = root + "Velko/Record";

  auto clock = std::make_shared<TestClock>();
  velko::media::SetClock(clock);
  testlog::Clear();
  Reports reports;
  {
    qmediarealrecord recorder(clock, StorageManagerRecordStorage(&storage));
    recorder.SetRecordCallback(&Reports::Callback, &reports);
    ASSERT_EQ(recorder.startRecord(Description("CAM7", 25, 104), nullptr), 0);
    int64_t ms = 0;
    const auto feed = [&](uint32_t type, const Bytes& data) {
      clock->ms += 40;
      ms += 40;
      const uint64_t before = recorder.FramesTaken();
      recorder.InputFrame(type, data.data(), uint32_t(data.size()), uint32_t(ms), 0);
      ASSERT_TRUE(WaitUntil([&] { return recorder.FramesTaken() > before; }));
    };
    const Bytes sps = Nal(7, 6, 0x42), pps = Nal(8, 3, 0xce), idr = Nal(5, 60, 0x88), p = Nal(1, 30, 1);
    const auto group = [&] {
      feed(MEDIA_FRAME_SPS, sps);
      feed(MEDIA_FRAME_PPS, pps);
      feed(MEDIA_FRAME_IDR, idr);
      for (int i = 0; i < 30; ++i) feed(MEDIA_FRAME_NON_IDR, p);  // 1.2 s: a sync falls in it
    };
    group();
    ASSERT_EQ(Listed(folder).size(), 1u);
    // The user removes the whole record folder, then the camera goes on.
    ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
    group();
    ASSERT_TRUE(WaitUntil([&] { return reports.Count(RECORD_STATUS_WRITE_FAILED) == 1; }))
        << "frames written into a file without a name are not stored";
    group();  // the next key frame starts a new file
    ASSERT_TRUE(WaitUntil([&] { return reports.Count(RECORD_STATUS_FILE_CREATED) == 2; }));
    for (int i = 0; i < 10; ++i) feed(MEDIA_FRAME_NON_IDR, p);
    recorder.stopRecord();
  }
  velko::media::SetClock(nullptr);

  EXPECT_EQ(reports.Count(RECORD_STATUS_NO_FOLDER), 0u) << "a missing folder is no full disk";
  EXPECT_TRUE(testlog::Contains("Record dir(" + folder + ") was missing, made again!!!"));
  // Only the new file is listed, and it holds its frames.
  const std::vector<MEDIA_FILE_S> files = Listed(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(PathOf(folder, files[0]))));
  EXPECT_GE(ReadBack(PathOf(folder, files[0])).size(), 13u);
}

}  // namespace
