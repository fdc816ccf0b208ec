// A recording downloaded from the camera simulator over a real P2P session,
// in blocks of random sizes, becomes an MP4 file that ffprobe reads and
// ffmpeg decodes without a complaint.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CFileDownload.h"
#include "camsim_session.h"
#include "media_test_util.h"
#include "stream_file_util.h"

namespace {

std::string Shell(const std::string& cmd, int* status) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  *status = pclose(p);
  return text;
}

struct Ended {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  static int Callback(uint32_t, uint32_t, int code, CFileDownload*, void* user) {
    auto* self = static_cast<Ended*>(user);
    if (code == kDownloadEnded) {
      std::lock_guard<std::mutex> lock(self->m);
      self->ended = true;
      self->cv.notify_all();
    }
    return 0;
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return ended; });
  }
};

TEST(DownloadFromCamsim, RandomBlocksBecomeACleanMp4) {
  rectest::CamsimSession cam({"--records", "1", "--seconds", "4", "--fps", "10", "--download-blocks", "1-9000",
                              "--seed", "42", "--export"});
  ASSERT_TRUE(cam.ok());
  const auto recordings = cam.Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  const std::string name = RecordEntryName(recordings[0]);
  uint32_t size = 0;
  std::memcpy(&size, recordings[0].data() + 64, 4);

  mediatest::TempDir dir;
  const std::string target = dir.path + "/camera.mp4";
  Ended ended;
  CFileDownload download;
  download.SetFileSize(size);
  download.SetCallback(&Ended::Callback, &ended);
  ASSERT_EQ(download.startDownload(cam.id().c_str(), rectest::CamsimSession::kPassword, name.c_str(),
                                   target.c_str()),
            0);
  ASSERT_TRUE(ended.Wait());
  download.stopDownload();
  EXPECT_EQ(download.Received(), size);
  EXPECT_EQ(rectest::FolderNames(dir.path), std::set<std::string>{"camera.mp4"});

  int status = -1;
  const std::string probe = Shell("ffprobe -v error -count_frames -select_streams v -show_entries "
                                  "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + target + "'",
                                  &status);
  EXPECT_EQ(status, 0) << probe;
  EXPECT_EQ(probe, "h264,320,240,40\n");
  const std::string sound = Shell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                                  "-of csv=p=0 '" + target + "'",
                                  &status);
  EXPECT_EQ(status, 0) << sound;
  EXPECT_EQ(sound, "aac,8000,1\n");
  const std::string decode = Shell("ffmpeg -nostdin -v error -i '" + target + "' -f null -", &status);
  EXPECT_EQ(status, 0) << decode;
  EXPECT_EQ(decode, "") << "ffmpeg decodes every frame without a message";
}

}  // namespace
