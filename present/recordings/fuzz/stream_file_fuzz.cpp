// Fuzz target: the camera's stream file of a download (512-byte header,
// "00dc"/"01dc"/"01wb" chunks with their heads and padding) as the download
// reads it, chunk by chunk, and converts it into an MP4 file.
//
// Checked: reading always ends; chunks come in file order, each inside the
// frame area, its payload exactly the file's bytes behind its head (no byte
// lost, none read twice) and within the size limit; the counts the result
// gives are the chunks handed out, the stretches passed over lie inside the
// frame area; the conversion (chunk by chunk into the writer, and as a
// download converts the whole file) leaves a complete MP4 file under its
// name or none, never a ".part", and its report adds up.
//
// Input: the stream file.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstring>
#include <string>

#include "Mp4Writer.h"
#include "StreamConvert.h"
#include "StreamFile.h"
#include "fuzz_support.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void PutLe32(velko_fuzz::Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void AddChunk(velko_fuzz::Bytes& file, const char* tag, const velko_fuzz::Bytes& payload, uint64_t pts) {
  const bool video = tag[3] == 'c';
  const size_t head = video ? kStreamVideoHeadSize : kStreamAudioHeadSize;
  const size_t at = file.size();
  file.insert(file.end(), tag, tag + 4);
  file.resize(file.size() + head, 0);
  PutLe32(file, at + 4, static_cast<uint32_t>(payload.size()));
  const size_t ptsAt = at + 4 + (video ? 12 : 4);
  PutLe32(file, ptsAt, static_cast<uint32_t>(pts));
  PutLe32(file, ptsAt + 4, static_cast<uint32_t>(pts >> 32));
  file.insert(file.end(), payload.begin(), payload.end());
  file.resize(file.size() + (8 - payload.size() % 8) % 8, 0);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  const velko_fuzz::Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x07, 0xEC, 0x04, 0x40, 0x00, 0x00,
                                 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0xA8,
                                 0, 0, 0, 1, 0x68, 0xCE, 0x0F, 0x2C, 0x80,
                                 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6};
  const velko_fuzz::Bytes p = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04, 0x0B, 0xFF};
  const velko_fuzz::Bytes alaw(160, 0xD5);
  velko_fuzz::Bytes file(kStreamHeaderSize, 0);
  PutLe32(file, 64, 8000);
  file[93] = 25;
  file[94] = 6;
  uint64_t pts = 1000000;
  AddChunk(file, "00dc", sps, pts);
  for (int i = 0; i < 8; ++i) {
    AddChunk(file, "01wb", alaw, pts);
    pts += 40000;
    AddChunk(file, "01dc", p, pts);
  }
  velko_fuzz::Bytes ended = file;
  PutLe32(ended, 68, static_cast<uint32_t>(file.size()));
  ended.resize(ended.size() + 64, 0);  // bytes past the frame area
  seeds.Add(file);
  seeds.Add(ended);
  seeds.Add(velko_fuzz::Bytes(file.begin(), file.end() - 5));  // cut short
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    static int argc = 1;
    static char name[] = "stream_file_fuzz";
    static char* argv[] = {name, nullptr};
    ::setenv("VELKO_HOME", velko_fuzz::TempDir().c_str(), 1);
    new QCoreApplication(argc, argv);  // lives as long as the process
    return true;
  }();
  (void)ready;
  const std::string stream = velko_fuzz::TempDir() + "/download.mp4.tmp";
  const std::string target = velko_fuzz::TempDir() + "/download.mp4";
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(stream, data, size));
  ::unlink(target.c_str());

  StreamFileReader reader;
  if (!reader.Open(stream)) {
    VELKO_FUZZ_CHECK(size < kStreamHeaderSize && reader.result().end == StreamEnd::kReadError);
    return 0;
  }
  const StreamReadResult& first = reader.result();
  VELKO_FUZZ_CHECK(first.fileLength == size && first.areaEnd <= size);
  uint32_t width = 0, height = 0;
  StreamResolution(reader.header().resolution, &width, &height);
  Mp4Writer writer;
  VELKO_FUZZ_CHECK(writer.Create(target.c_str(), width, height, reader.header().frameRate,
                                 reader.header().sampleRate) == 0);
  uint64_t last = 0;
  uint32_t chunks = 0;
  StreamChunk chunk;
  while (reader.Next(&chunk)) {
    VELKO_FUZZ_CHECK(++chunks <= size / 16);
    VELKO_FUZZ_CHECK(chunk.offset >= kStreamHeaderSize && (chunks == 1 || chunk.offset > last));
    last = chunk.offset;
    VELKO_FUZZ_CHECK(chunk.type == 1 || chunk.type == 2);
    VELKO_FUZZ_CHECK(chunk.data.size() <= kStreamChunkMax);
    const size_t head = 4 + (chunk.type == 1 ? kStreamVideoHeadSize : kStreamAudioHeadSize);
    const size_t at = chunk.offset + head;
    VELKO_FUZZ_CHECK(at + chunk.data.size() <= reader.result().areaEnd);
    VELKO_FUZZ_CHECK(chunk.data.empty() || std::memcmp(chunk.data.data(), data + at, chunk.data.size()) == 0);
    if (!chunk.data.empty()) {
      VELKO_FUZZ_CHECK(writer.WriteFrame(chunk.type, chunk.data.data(), static_cast<uint32_t>(chunk.data.size()),
                                         chunk.pts) == 0);
    }
  }
  const StreamReadResult& r = reader.result();
  VELKO_FUZZ_CHECK(r.end != StreamEnd::kReadError);
  VELKO_FUZZ_CHECKF(r.chunks == chunks, "result %u, handed out %u", r.chunks, chunks);
  VELKO_FUZZ_CHECK(!reader.Next(&chunk));  // an ended reader stays ended
  VELKO_FUZZ_CHECK(r.unknownBytes <= r.areaEnd - kStreamHeaderSize);
  VELKO_FUZZ_CHECK(r.unknownStretches <= r.unknownBytes);
  const int closed = writer.Close();
  VELKO_FUZZ_CHECK(!Exists(target + ".part"));
  VELKO_FUZZ_CHECK(closed == 0 ? Exists(target) : !Exists(target));

  // As a download converts it.
  ::unlink(target.c_str());
  ConvertReport report;
  const ConvertOutcome outcome = ConvertStreamFile(stream, target, &report);
  VELKO_FUZZ_CHECK(!Exists(target + ".part"));
  VELKO_FUZZ_CHECK((outcome != ConvertOutcome::kFailed) == Exists(target));
  VELKO_FUZZ_CHECK(outcome != ConvertOutcome::kConverted || !report.Lost());
  VELKO_FUZZ_CHECK(report.read.chunks == r.chunks && report.read.unknownStretches == r.unknownStretches);
  VELKO_FUZZ_CHECK(report.writer.picturesWritten + report.writer.picturesBeforeKeyFrame <= report.writer.pictures);
  VELKO_FUZZ_CHECK(report.PicturesLost() <= report.PicturesIn() && report.SoundLost() <= report.SoundIn());
  return 0;
}
