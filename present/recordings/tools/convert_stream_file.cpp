// Converts a camera stream file (a download's temporary or kept ".stream"
// file) into an MP4 file as a download does, and says what reached it:
//   build/bin/velko_convert_stream_file IN.stream OUT.mp4
// It prints the conversion's report (per kind: pictures, sound, stretches
// that are no chunk, a last chunk cut short) and what the download dialog
// would show for a whole download of that file. Exit status 0 when every
// picture and all sound reached the file, 1 when something was lost (the
// report says what; the MP4 file is then OUT.partial.mp4, as a download
// names it), 2 when no file was made.
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QFile>

#include "CFileDownload.h"
#include "QDownload.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.stream OUT.mp4\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  DownloadResult result;
  result.end = DownloadEnd::kWhole;
  result.outcome = CFileDownload::ConvertStreamFile(argv[1], argv[2], &result.report);
  std::printf("%s\n", result.report.Summary().c_str());
  if (result.outcome != ConvertOutcome::kFailed) result.mp4 = argv[2];
  if (result.outcome == ConvertOutcome::kPartial) {
    // As a download leaves it: the MP4 file says it is partial, the data is kept.
    const std::string partial = CFileDownload::FreeName(CFileDownload::PartialName(argv[2]));
    if (CFileDownload::RenameNoReplace(argv[2], partial)) result.mp4 = partial;
  }
  if (result.outcome != ConvertOutcome::kConverted) result.kept = argv[1];
  const QDownload::EndText text = QDownload::DescribeEnd(QFile::decodeName(argv[1]), result, false);
  std::printf("dialog: %s | %s\n", text.cell.toUtf8().constData(), text.line.toUtf8().constData());
  switch (result.outcome) {
    case ConvertOutcome::kConverted:
      return 0;
    case ConvertOutcome::kPartial:
      return 1;
    case ConvertOutcome::kFailed:
      break;
  }
  return 2;
}
