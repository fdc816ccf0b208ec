// media_crash_writer FOLDER: records the test stream (StreamFrame 0, 1, 2,
// ...) into a new file in FOLDER as fast as it can and prints the index of
// each frame after whose write the file was synced, one per line. The crash
// test kills it with SIGKILL at a moment of its choosing.
#include <cstdio>
#include <cstring>

#include "media_test_util.h"

int main(int argc, char** argv) {
  // An option ("--help") is no folder: the usage, and nothing written.
  if (argc != 2 || argv[1][0] == '-') {
    const bool asked = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fprintf(asked ? stdout : stderr, "usage: media_crash_writer FOLDER\n");
    return asked ? 0 : 2;
  }
  const MEDIA_FILE_S desc = mediatest::Description("CRASH");
  MEDIA_HANDLE h = 0;
  if (Record_local_MediaFileCreat(&desc, argv[1], &h, nullptr) != MEDIA_OK) return 1;
  uint64_t syncs = velko::media::GetSyncStats().syncs;
  for (uint32_t j = 0; j < 200000; ++j) {
    if (mediatest::WriteFrame(h, mediatest::StreamFrame(j, 120000)) != MEDIA_OK) return 1;
    const uint64_t now = velko::media::GetSyncStats().syncs;
    if (now != syncs) {
      syncs = now;
      std::printf("%u\n", j);
      std::fflush(stdout);
    }
  }
  return 0;
}
