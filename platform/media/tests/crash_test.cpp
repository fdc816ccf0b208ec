// A recording process killed (SIGKILL) at random moments, then a repair:
// every frame written before the file's last sync is there byte for byte, in
// order, and the file plays to its end; and the same with bits flipped in the
// killed file before the repair: only the damaged records are lost, and the
// repair keeps what the reader read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>

#include "filelist.h"
#include "media_test_util.h"
#include "record_format.h"

namespace {

using namespace mediatest;

std::string Helper() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/media_crash_writer";
}

// Starts media_crash_writer on folder, waits for waitFor sync reports and a
// random moment more, kills it with SIGKILL; the last frame reported synced.
long RecordAndKill(const std::string& folder, int waitFor, std::mt19937* rng) {
  const std::string helper = Helper();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(helper.c_str(), helper.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* reports = fdopen(fds[0], "r");
  long lastSynced = -1;
  for (int i = 0; i < waitFor; ++i) {
    long j = -1;
    if (std::fscanf(reports, "%ld", &j) != 1) break;
    lastSynced = j;
  }
  // A random moment after that report: inside a write, a sync or between
  // them (the result never depends on where it lands).
  usleep(static_cast<useconds_t>((*rng)() % 20000));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(reports);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
  return lastSynced;
}

TEST(RecordCrash, KilledWhileRecordingThenRepairedKeepsEverySyncedFrame) {
  TempDir dir;
  std::mt19937 rng(20240611);
  ASSERT_TRUE(Exists(Helper())) << Helper();
  for (int run = 0; run < 6; ++run) {
    const std::string folder = dir.path + "/run" + std::to_string(run);
    const int waitFor = 1 + static_cast<int>(rng() % 12);  // sync reports before the kill
    const long lastSynced = RecordAndKill(folder, waitFor, &rng);
    ASSERT_GE(lastSynced, 0) << "run " << run;

    ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
    std::vector<MEDIA_FILE_S> list;
    ASSERT_EQ(velko::filelist::Read(folder, &list), velko::filelist::kOk);
    ASSERT_EQ(list.size(), 1u) << "run " << run;
    const std::string path = folder + "/" + velko::filelist::EntryName(list[0]);
    MEDIA_HANDLE h = 0;
    uint32_t count = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, &count, nullptr), MEDIA_OK);
    int last = 0;
    const std::vector<Frame> got = ReadRest(h, &last);
    Record_local_MediaFileClose(h);
    EXPECT_EQ(last, MEDIA_ERR_END) << "run " << run;
    ASSERT_GE(static_cast<long>(got.size()), lastSynced + 1) << "run " << run;
    uint32_t video = 0;
    for (size_t j = 0; j < got.size(); ++j) {
      ASSERT_TRUE(got[j] == StreamFrame(static_cast<uint32_t>(j), 120000)) << "run " << run << " frame " << j;
      video += got[j].type != MEDIA_FRAME_AUDIO;
    }
    EXPECT_EQ(count, video) << "run " << run;
    EXPECT_EQ(list[0].nVideoFrames, video) << "run " << run;
    EXPECT_EQ(list[0].nFileSize, ReadBytes(path).size()) << "run " << run;
  }
}

// Killed, then damaged: a bit flipped in the header, in a record's length
// and in another record's payload, and a stretch of zeros over a few records,
// then repaired. The reader loses only the damaged records, before the repair
// as after it, and every frame up to the last sync is there otherwise.
TEST(RecordCrash, KilledThenDamagedThenRepairedKeepsWhatTheReaderReads) {
  TempDir dir;
  std::mt19937 rng(20250107);
  ASSERT_TRUE(Exists(Helper())) << Helper();
  using velko::media::RecordHead;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string folder = dir.path + "/run" + std::to_string(run);
    const long lastSynced = RecordAndKill(folder, 4 + static_cast<int>(rng() % 6), &rng);
    ASSERT_GE(lastSynced, 20);
    std::vector<MEDIA_FILE_S> list;
    ASSERT_EQ(velko::filelist::Read(folder, &list), velko::filelist::kOk);
    ASSERT_EQ(list.size(), 1u);
    const std::string path = folder + "/" + velko::filelist::EntryName(list[0]);

    // Where the whole records of the killed file lie.
    std::string bytes = ReadBytes(path);
    std::vector<uint64_t> starts;
    {
      const int fd = ::open(path.c_str(), O_RDONLY);
      std::vector<uint8_t> data;
      uint64_t at = velko::media::kHeaderSize;
      for (;;) {
        const velko::media::Step step = velko::media::WalkStep(fd, at, bytes.size(), true, &data);
        if (step.kind != velko::media::StepKind::kRecord) break;
        if (step.head.type <= velko::media::kMaxFrameType) starts.push_back(at);
        at = step.next;
      }
      ::close(fd);
    }
    ASSERT_GT(static_cast<long>(starts.size()), lastSynced);

    const size_t a = 3 + rng() % (starts.size() / 3);             // its length damaged
    const size_t b = starts.size() / 3 + rng() % (starts.size() / 3);  // a payload bit
    const size_t z = 2 * starts.size() / 3;                        // zeros from inside it
    std::set<size_t> lost = {a, b};
    bytes[40 + rng() % 400] ^= static_cast<char>(1u << (rng() % 8));
    bytes[starts[a] + offsetof(RecordHead, length) + 1] ^= 0x01;
    const uint64_t payload = starts[b + 1] - starts[b] - sizeof(RecordHead);
    bytes[starts[b] + sizeof(RecordHead) + rng() % payload] ^= 0x10;
    const uint64_t zeroFrom = starts[z] + 30, zeroTo = zeroFrom + 200000;
    for (uint64_t i = zeroFrom; i < zeroTo && i < bytes.size(); ++i) bytes[i] = '\0';
    for (size_t j = 0; j < starts.size(); ++j) {
      const uint64_t end = j + 1 < starts.size() ? starts[j + 1] : bytes.size();
      if (starts[j] < zeroTo && end > zeroFrom) lost.insert(j);
    }
    WriteBytes(path, bytes);

    MEDIA_HANDLE h = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, nullptr, nullptr), MEDIA_OK);
    const std::vector<Frame> before = ReadRest(h);
    Record_local_MediaFileClose(h);
    // Each frame is the one written at its index; the lost ones are missing.
    size_t k = 0;
    for (size_t j = 0; j < starts.size(); ++j) {
      if (lost.count(j)) continue;
      ASSERT_LT(k, before.size()) << "frame " << j << " missing";
      ASSERT_TRUE(before[k] == StreamFrame(static_cast<uint32_t>(j), 120000)) << "frame " << j;
      ++k;
    }
    EXPECT_EQ(k, before.size());

    ASSERT_EQ(Record_local_MediaFileRepair(folder.c_str()), MEDIA_OK);
    uint32_t count = 0;
    ASSERT_EQ(Record_local_MediaFileOpen(path.c_str(), &h, nullptr, &count, nullptr), MEDIA_OK);
    int last = 0;
    const std::vector<Frame> after = ReadRest(h, &last);
    Record_local_MediaFileClose(h);
    EXPECT_EQ(last, MEDIA_ERR_END);
    EXPECT_TRUE(after == before) << "after repair " << after.size() << " frames, before " << before.size();
    uint32_t video = 0;
    for (const Frame& f : after) video += f.type != MEDIA_FRAME_AUDIO;
    EXPECT_EQ(count, video);
    ASSERT_EQ(velko::filelist::Read(folder, &list), velko::filelist::kOk);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nVideoFrames, video);
    EXPECT_STREQ(list[0].szDevId, "CRASH");
    EXPECT_EQ(list[0].nFrameRate, 25);
  }
}

}  // namespace
