// Converts a camera stream file (a download's temporary or kept ".stream"
// file) into an MP4 file as a download does, and says what reached it:
//   build/bin/velko_convert_stream_file IN.stream OUT.mp4
// Exit status 0 when every picture and all sound reached the file, 1 when
// something was lost (the report says what), 2 when no file was made.
#include <cstdio>

#include "CFileDownload.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.stream OUT.mp4\n", argv[0]);
    return 2;
  }
  ConvertReport report;
  const ConvertOutcome outcome = CFileDownload::ConvertStreamFile(argv[1], argv[2], &report);
  std::printf("%s\n", report.Summary().c_str());
  switch (outcome) {
    case ConvertOutcome::kConverted:
      return 0;
    case ConvertOutcome::kPartial:
      return 1;
    case ConvertOutcome::kFailed:
      break;
  }
  return 2;
}
