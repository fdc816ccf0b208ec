// The camera player on a real P2P session to the camera simulator, which
// plays its recordings at their own pace: the pictures reach the cell, pause
// and seek ask the camera again from the right second, and deleting the
// player while frames arrive is safe (run it under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>

#include "camsim_session.h"
#include "qdevicefileplay.h"
#include "recordings_test_util.h"

namespace {

using rectest::CamsimSession;
using rectest::Cell;
using rectest::WaitUntil;

TEST(CameraPlayerOnCamsim, PlaysPausesResumesSeeksAndStops) {
  CamsimSession cam({"--records", "2", "--seconds", "4", "--fps", "10", "--pace-us-per-s", "1000000"});
  ASSERT_TRUE(cam.ok());
  const auto recordings = cam.Recordings();
  ASSERT_EQ(recordings.size(), 2u);

  PlaybackPeer_S peer{};
  peer.bValid = 1;
  std::strncpy(peer.szLicense, cam.id().c_str(), sizeof peer.szLicense - 1);
  std::strcpy(peer.szPasswd, CamsimSession::kPassword);
  char record[256] = {0};
  std::memcpy(record, recordings[0].data(), recordings[0].size());
  AudioParam audio{};
  audio.codec = AUDIO_TYPE_G711A;
  audio.channels = 1;
  audio.bitsPerSample = 16;
  audio.samplesPerSec = 8000;

  Cell cell(0x7300);
  auto player = std::make_unique<qdevicefileplay>(peer);
  ASSERT_EQ(player->StartPlay(record, AV_VIDEO_H264, &audio, 10, cell.handle()), 0);
  ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() >= 5 && player->GetCurrentFrame() > 0; }));
  ASSERT_TRUE(cam.WaitMessage(14, 1)) << "the camera tells the recording's length";

  // Pause, then resume from the last second the camera reported.
  player->Pause(true);
  const uint32_t pausedAt = player->Position();
  const uint64_t drawsAtPause = cell.surface().DrawCount();
  player->Pause(false);
  ASSERT_TRUE(WaitUntil([&] { return !player->IsResuming() && cell.surface().DrawCount() > drawsAtPause + 3; }));
  EXPECT_GE(player->Position(), pausedAt);

  // Seek to second 3: the camera plays from there.
  player->SetSeeking(true);
  player->Seek(3);
  player->SetSeeking(false);
  const uint64_t drawsAtSeek = cell.surface().DrawCount();
  ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() > drawsAtSeek + 3; }));
  EXPECT_GE(player->Position(), 3u);

  // Seek back to the start and delete the player while frames arrive.
  player->SetSeeking(true);
  player->Seek(0);
  player->SetSeeking(false);
  const uint64_t drawsAtRestart = cell.surface().DrawCount();
  ASSERT_TRUE(WaitUntil([&] { return cell.surface().DrawCount() > drawsAtRestart; }));
  player.reset();
}

}  // namespace
