// A recording process killed (SIGKILL) at random moments, then a repair:
// every frame written before the file's last sync is there byte for byte, in
// order, and the file plays to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "filelist.h"
#include "media_test_util.h"

namespace {

using namespace mediatest;

std::string Helper() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/media_crash_writer";
}

TEST(RecordCrash, KilledWhileRecordingThenRepairedKeepsEverySyncedFrame) {
  TempDir dir;
  std::mt19937 rng(20240611);
  const std::string helper = Helper();
  ASSERT_TRUE(Exists(helper)) << helper;
  for (int run = 0; run < 6; ++run) {
    const std::string folder = dir.path + "/run" + std::to_string(run);
    const int waitFor = 1 + static_cast<int>(rng() % 12);  // sync reports before the kill
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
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
    usleep(static_cast<useconds_t>(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(reports);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": the writer ended by itself";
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

}  // namespace
