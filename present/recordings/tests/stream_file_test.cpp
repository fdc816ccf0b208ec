// The camera's stream file read chunk by chunk (one table of the cases that
// matter: where the frame area ends, sizes 0 and too large, unknown tags, a
// last chunk cut short) and converted into MP4 files read back with
// libavformat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "CFileDownload.h"
#include "StreamFile.h"
#include "media_test_util.h"
#include "mp4_probe.h"
#include "stream_file_util.h"
#include "test_log.h"

namespace {

using rectest::StreamFileBuilder;

// One chunk as the reader handed it on. Equality covers all three fields, so comparing two vectors
// checks both the order and the values of the chunks.
struct Seen {
  int type;
  uint32_t size;
  uint64_t pts;
  bool operator==(const Seen& o) const { return type == o.type && size == o.size && pts == o.pts; }
};

// Lets gtest print each element of a vector of Seen when a comparison fails, as {type, size, pts}.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.type << ", " << s.size << ", " << s.pts << "}";
}

// The default fill 0x11 is what the reader test looks for in every payload byte. Header bytes,
// zero padding and the 0x5A or 0x7A filler therefore fail that check if they leak into a chunk.
std::vector<uint8_t> Bytes(size_t n, uint8_t v = 0x11) { return std::vector<uint8_t>(n, v); }

// One row of the reader table. build makes a new builder each time it is called, and chunks lists
// the expected chunks in the order they are read.
struct ParseCase {
  const char* what;
  std::function<StreamFileBuilder()> build;
  StreamEnd end;
  std::vector<Seen> chunks;
  uint32_t tooLarge;
  const char* logLine;  // a line the reader must write, or null
  uint32_t unknown = 0;  // stretches that are no chunk, passed over
};

// Tag "00dc" and the "01dc" tag in the first row are expected as type 1, and "01wb" as type 2. The
// builder gives video tags a 48-byte head and "01wb" a 16-byte head, each counting tag and size,
// after the 512-byte header.
const ParseCase kParseCases[] = {
    {"end offset 0: the chunks run to the end of the file",
     [] { return StreamFileBuilder().Video(Bytes(16), 100).Audio(Bytes(320), 200).Chunk("01dc", Bytes(8), 300); },
     StreamEnd::kComplete, {{1, 16, 100}, {2, 320, 200}, {1, 8, 300}}, 0, nullptr},
    {"end offset 1000 in a 5000-byte file: only the chunks between 512 and 1000",
     [] {
       StreamFileBuilder b;
       // The header is 512 bytes. The video chunk takes 48+200=248 bytes, reaching 760. Audio 100
       // is padded to 104, so 16+104=120, reaching 880. Audio 104 takes 120, reaching 1000.
       b.Video(Bytes(200), 1).Audio(Bytes(100), 2).Audio(Bytes(104), 3);  // ends at exactly 1000
       while (b.size() < 4900) b.Audio(Bytes(64), 9);
       // The filler adds 80-byte audio chunks until the size reaches 4920. The 80 raw bytes then
       // bring the file to 5000. Because the end offset is 1000, none of the pts-9 chunks may
       // appear.
       return b.Raw(Bytes(5000 - b.size(), 0x7A)).AreaEnd(1000);
     },
     StreamEnd::kComplete, {{1, 200, 1}, {2, 100, 2}, {2, 104, 3}}, 0, nullptr},
    {"end offset at the file's length or beyond: to the end",
     [] {
       StreamFileBuilder b;
       b.Video(Bytes(24), 5);
       // The file is 512+48+24=584 bytes, and the end offset is set to 684.
       return b.AreaEnd(static_cast<uint32_t>(b.size() + 100));
     },
     StreamEnd::kComplete, {{1, 24, 5}}, 0, nullptr},
    {"payload size 5 occupies 8 bytes; its own 5 bytes are handed on",
     [] { return StreamFileBuilder().Audio(Bytes(5), 1).Video(Bytes(3), 2); },
     StreamEnd::kComplete, {{2, 5, 1}, {1, 3, 2}}, 0, nullptr},
    {"a chunk of size 0 is passed over, the chunks after it are read",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Chunk("00dc", {}, 2).Video(Bytes(8), 3); },
     StreamEnd::kComplete, {{1, 8, 1}, {1, 8, 3}}, 0, "Size(0) error!!!", 1},
    {"a size that cannot be (near 4 GiB) is passed over",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Chunk("00dc", Bytes(8), 2, 0xFFFFFFF9).Video(Bytes(8), 3); },
     StreamEnd::kComplete, {{1, 8, 1}, {1, 8, 3}}, 0, "Size(4294967289) error!!!", 1},
    {"a size field of 0x7fffffff is passed over and logged as it stands",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Chunk("00dc", Bytes(8), 2, 0x7FFFFFFF).Video(Bytes(8), 3); },
     StreamEnd::kComplete, {{1, 8, 1}, {1, 8, 3}}, 0, "Size(2147483647) error!!!", 1},
    {"a size that runs past the chunks after it is passed over",
     [] {
       // The size field claims 100000 bytes, but only 8 follow. The next two real chunks lie
       // inside that claimed span and are still expected.
       return StreamFileBuilder().Video(Bytes(8), 1).Chunk("00dc", Bytes(8), 2, 100000).Video(Bytes(8), 3).Audio(
           Bytes(16), 4);
     },
     StreamEnd::kComplete, {{1, 8, 1}, {1, 8, 3}, {2, 16, 4}}, 0, "bytes up to the next chunk", 1},
    {"bytes that are no chunk between two chunks, a tag among them that heads no whole chunk",
     [] {
       // The 40 filler bytes are expected to count as a single unknown stretch. The later "Unknow
       // frame type" log and the kTruncated end come from the 3 trailing 0x33 bytes.
       std::vector<uint8_t> junk = Bytes(40, 0x5A);
       // A "00dc" tag and a size field are placed at offset 8 of the filler, so the reader meets a
       // tag with no whole chunk behind it.
       const uint8_t fake[8] = {'0', '0', 'd', 'c', 0xF0, 0xFF, 0xFF, 0x0F};
       std::copy(fake, fake + 8, junk.begin() + 8);
       return StreamFileBuilder().Video(Bytes(8), 1).Raw(junk).Video(Bytes(8), 3).Raw(Bytes(3, 0x33));
     },
     StreamEnd::kTruncated, {{1, 8, 1}, {1, 8, 3}}, 0, "Unknow frame type", 1},
    {"key frames of 700 KB (1080p) and 1 MB (4K) are read whole",
     [] { return StreamFileBuilder().Video(Bytes(700 * 1024), 1).Audio(Bytes(320), 2).Video(Bytes(1 << 20), 3); },
     StreamEnd::kComplete, {{1, 700 * 1024, 1}, {2, 320, 2}, {1, 1 << 20, 3}}, 0, nullptr},
    {"a chunk of exactly the limit is read",
     [] { return StreamFileBuilder().Video(Bytes(kStreamChunkMax), 1); },
     StreamEnd::kComplete, {{1, kStreamChunkMax, 1}}, 0, nullptr},
    {"a chunk over the limit is counted as lost, the next ones are read",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Video(Bytes(kStreamChunkMax + 1), 2).Audio(Bytes(16), 3); },
     StreamEnd::kComplete, {{1, 8, 1}, {2, 16, 3}}, 1, "is lost!!!"},
    {"an unknown tag is passed over, the chunks after it are read",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Chunk("02xx", Bytes(8), 2).Video(Bytes(8), 3); },
     StreamEnd::kComplete, {{1, 8, 1}, {1, 8, 3}}, 0, "Unknow frame type", 1},
    {"the last chunk's payload cut short is left out",
     [] {
       StreamFileBuilder b;
       b.Video(Bytes(8), 1).Video(Bytes(100), 2);
       // The second chunk's payload occupies bytes 616 to 716. Cutting 60 bytes leaves 660, which
       // is inside that payload.
       return b.Cut(b.size() - 60);
     },
     StreamEnd::kTruncated, {{1, 8, 1}}, 0, "ends inside a chunk"},
    {"the last chunk's header cut short is left out",
     [] {
       StreamFileBuilder b;
       b.Video(Bytes(8), 1).Video(Bytes(100), 2);
       // The first chunk ends at 512+56=568. The cut keeps the next tag and 20 of its 44 head
       // bytes.
       return b.Cut(512 + 4 + 44 + 8 + 4 + 20);
     },
     StreamEnd::kTruncated, {{1, 8, 1}}, 0, "ends inside a chunk"},
    {"two bytes of a tag at the end are a cut chunk",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Raw({'0', '0'}); },
     StreamEnd::kTruncated, {{1, 8, 1}}, 0, "ends inside a chunk"},
    {"zero bytes after the last chunk are padding",
     [] { return StreamFileBuilder().Video(Bytes(8), 1).Raw(Bytes(37, 0)); },
     StreamEnd::kComplete, {{1, 8, 1}}, 0, nullptr},
    {"the last chunk's padding may be missing",
     [] {
       StreamFileBuilder b;
       b.Video(Bytes(8), 1).Audio(Bytes(5), 2);
       // The 5-byte audio payload carries 3 padding bytes. This cut removes only those, so the
       // file still counts as complete.
       return b.Cut(b.size() - 3);
     },
     StreamEnd::kComplete, {{1, 8, 1}, {2, 5, 2}}, 0, nullptr},
    {"a chunk across the end offset is not read",
     [] {
       StreamFileBuilder b;
       b.Video(Bytes(8), 1).Video(Bytes(64), 2);
       // The file is 680 bytes, and the second chunk's payload spans 616 to 680. An end offset of
       // 672 falls inside that payload.
       return b.AreaEnd(static_cast<uint32_t>(b.size() - 8));
     },
     StreamEnd::kTruncated, {{1, 8, 1}}, 0, nullptr},
    {"a header without chunks",
     [] { return StreamFileBuilder(); },
     StreamEnd::kComplete, {}, 0, nullptr},
    {"a header shorter than 512 bytes",
     [] { return StreamFileBuilder().Cut(511); },
     StreamEnd::kReadError, {}, 0, "Read file("},
};

// Every row uses the same path, rewritten for each case.
TEST(StreamFileReader, ChunksAsTheFileHoldsThem) {
  mediatest::TempDir dir;
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path + "/case.bin";
    ASSERT_TRUE(c.build().Write(path));
    const std::vector<uint8_t> before = rectest::ReadWhole(path);
    // Clearing the log first means the later check only sees lines written for this case.
    testlog::Clear();
    std::vector<Seen> seen;
    // The header pointer is null here because only the chunks are checked.
    const StreamReadResult r = ReadStreamFile(path, nullptr, [&](const StreamChunk& ch) {
      seen.push_back({ch.type, static_cast<uint32_t>(ch.data.size()), ch.pts});
      // A failed ASSERT returns from the lambda only. The reader keeps running, and the test
      // records the failure.
      for (uint8_t b : ch.data) ASSERT_EQ(b, 0x11);  // payload bytes, never padding or header
    });
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(seen, c.chunks);
    EXPECT_EQ(r.tooLarge, c.tooLarge);
    EXPECT_EQ(r.unknownStretches, c.unknown);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(testlog::Contains(c.logLine)) << c.logLine;
    }
    // The bytes saved before the read must match the file afterwards.
    EXPECT_EQ(rectest::ReadWhole(path), before) << "the file is only read";
  }
}

TEST(StreamFileReader, HeaderFieldsAndResolutions) {
  mediatest::TempDir dir;
  const std::string path = dir.path + "/h.bin";
  // The builder writes the sample rate at offset 64, the end offset at 68, and frame rate and
  // resolution at 93 and 94. Byte 92, which the builder always sets to 1, is expected back as the
  // channel.
  ASSERT_TRUE(StreamFileBuilder(16000, 12, 4).AreaEnd(777).Write(path));
  StreamFileHeader h;
  ReadStreamFile(path, &h, [](const StreamChunk&) {});
  EXPECT_EQ(h.sampleRate, 16000u);
  EXPECT_EQ(h.areaEnd, 777u);
  EXPECT_EQ(h.frameRate, 12);
  EXPECT_EQ(h.resolution, 4);
  EXPECT_EQ(h.channel, 1);

  const struct {
    int index;
    uint32_t w, h;
  } kSizes[] = {{0, 704, 576}, {1, 640, 360}, {2, 352, 288}, {3, 640, 360}, {4, 1920, 1080}, {5, 1280, 720},
                {6, 640, 360}, {7, 640, 360}, {8, 1280, 960}, {9, 640, 360}, {255, 640, 360}, {-1, 640, 360}};
  for (const auto& s : kSizes) {
    // The sizes start at 0, so a call that leaves them unset fails.
    uint32_t w = 0, hh = 0;
    CFileDownload::GetResolution(s.index, &w, &hh);
    EXPECT_EQ(w, s.w) << s.index;
    EXPECT_EQ(hh, s.h) << s.index;
  }
}

velko::testclip::Clip TestClip(int frames, int gop) {
  velko::testclip::ClipOptions o;
  o.frames = frames;
  o.gop = gop;
  return velko::testclip::MakeClip(o);
}

// A stream that begins with slices: they are dropped, the file starts at
// the first key frame after the parameter sets and decodes cleanly.
TEST(StreamFileConversion, SpsAfterSlices) {
  // The clip has 20 pictures with a gop of 10. The first picture's SPS and PPS are dropped, making
  // the stream begin with slices.
  mediatest::TempDir dir;
  const auto clip = TestClip(20, 10);
  const std::string stream = dir.path + "/rec.bin";
  ASSERT_TRUE(rectest::ClipStreamFile(clip, 25, /*dropFirstParameterSets=*/true).Write(stream));
  const std::string mp4 = dir.path + "/rec.mp4";
  EXPECT_EQ(CFileDownload::ConvertStreamFile(stream, mp4), ConvertOutcome::kConverted);
  const ProbedFile f = ProbeMp4(mp4);
  ASSERT_TRUE(f.opened);
  // Only 10 of the 20 pictures are expected, and the first of them must be a key frame.
  ASSERT_EQ(f.video.packets.size(), 10u);
  EXPECT_TRUE(f.video.packets.front().key);
  EXPECT_EQ(f.video.width, 320);
  EXPECT_EQ(f.video.decodedFrames, 10);
  EXPECT_EQ(f.video.decodeErrors, 0);
  EXPECT_TRUE(f.audio.present);
  EXPECT_EQ(f.audio.decodeErrors, 0);
  // Only the stream and the MP4 may be left in the folder; no temporary file may remain.
  EXPECT_EQ(rectest::FolderNames(dir.path), (std::set<std::string>{"rec.bin", "rec.mp4"}));
}

TEST(StreamFileConversion, OutcomeTellsWhatReachedTheFile) {
  mediatest::TempDir dir;
  const auto clip = TestClip(10, 5);
  const StreamFileBuilder whole = rectest::ClipStreamFile(clip, 25);
  StreamFileBuilder broken = rectest::ClipStreamFile(clip, 25);
  // The unknown "xxxx" chunk is followed by a whole second stream file, header included. Both
  // halves' pictures are expected, 20 in all, with the outcome kPartial.
  broken.Chunk("xxxx", Bytes(8), 0);
  broken.Raw(whole.bytes());  // the chunks after a bad chunk (and another header) reach the file too
  StreamFileBuilder cut = rectest::ClipStreamFile(clip, 25);
  cut.Cut(cut.size() - 20);  // inside the last picture

  struct {
    const char* what;
    StreamFileBuilder file;
    bool blockTarget;  // a folder in the place of the MP4 file's temporary name
    bool cutTailExpected;  // a download that was cut short
    ConvertOutcome outcome;
    size_t pictures;  // in the MP4 file; 0: no file
  } cases[] = {
      {"every chunk", whole, false, false, ConvertOutcome::kConverted, 10},
      {"3-byte start codes inside pictures", rectest::ClipStreamFile(clip, 25, false, true), false, false,
       ConvertOutcome::kConverted, 10},
      {"a bad chunk in the middle", broken, false, false, ConvertOutcome::kPartial, 20},
      {"the last picture cut short", cut, false, false, ConvertOutcome::kPartial, 9},
      {"the last picture cut short by the end of the download", cut, false, true, ConvertOutcome::kConverted, 9},
      {"the MP4 file cannot be made", whole, true, false, ConvertOutcome::kFailed, 0},
      {"nothing to convert", StreamFileBuilder(), false, false, ConvertOutcome::kFailed, 0},
      {"no whole header", StreamFileBuilder().Cut(100), false, false, ConvertOutcome::kFailed, 0},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter advances on the next line, so both names share one index. Each case therefore
    // gets its own pair of files.
    const std::string stream = dir.path + "/s" + std::to_string(n) + ".bin";
    const std::string mp4 = dir.path + "/s" + std::to_string(n++) + ".mp4";
    ASSERT_TRUE(c.file.Write(stream));
    if (c.blockTarget) {
      // A folder at the ".part" name blocks the MP4 file's temporary name. The expected result is
      // kFailed with no MP4.
      ASSERT_EQ(mkdir((mp4 + ".part").c_str(), 0755), 0);
    }
    ConvertReport report;
    // The report's summary is printed only when the outcome differs from the expected one.
    EXPECT_EQ(CFileDownload::ConvertStreamFile(stream, mp4, &report, c.cutTailExpected), c.outcome)
        << report.Summary();
    struct stat st;
    // The MP4 file must exist exactly when pictures are expected. Each produced file must then
    // decode every picture without errors.
    EXPECT_EQ(stat(mp4.c_str(), &st) == 0, c.pictures > 0);
    if (c.pictures > 0) {
      const ProbedFile f = ProbeMp4(mp4);
      EXPECT_EQ(f.video.packets.size(), c.pictures);
      EXPECT_EQ(f.video.decodedFrames, static_cast<int>(c.pictures));
      EXPECT_EQ(f.video.decodeErrors, 0);
    }
  }
}

}  // namespace
