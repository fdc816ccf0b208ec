// The camera's stream file: a recording as a camera's download delivers it.
//
// Little-endian. A 512-byte header (audio sample rate at 64, the end of the
// frame area at 68, channel at 92, frame rate at 93, resolution index at 94),
// then chunks from offset 512 to the end of the frame area: a 4-byte tag
// ("00dc" or "01dc" video, "01wb" audio), the chunk header (video 44 bytes:
// payload size at 0, time stamp in microseconds at 12; audio 12 bytes: size
// at 0, time stamp at 4) and the payload, padded to a multiple of 8 bytes.
// An end offset of 0, or one not below the file's length, means the chunks
// run to the end of the file; bytes from the end offset on are not chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t kStreamHeaderSize = 512;
constexpr uint32_t kStreamVideoHeadSize = 44;
constexpr uint32_t kStreamAudioHeadSize = 12;
// The largest payload converted: the largest picture the program takes
// anywhere (what a live recording stores and the RTSP library delivers),
// far above a 4K camera's key frame (about 1 MB). A larger chunk cannot be
// held for conversion: it is passed over, counted and reported as lost,
// and the chunks after it are converted.
constexpr uint32_t kStreamChunkMax = 8u << 20;

struct StreamFileHeader {
  uint32_t sampleRate = 0;  // Hz
  uint32_t areaEnd = 0;     // as the header says it
  uint8_t channel = 0;
  uint8_t frameRate = 0;
  uint8_t resolution = 0;   // index, see StreamResolution
};

// The picture size of a resolution index (640 x 360 for an unknown one).
void StreamResolution(int index, uint32_t* width, uint32_t* height);

// How reading the chunks ended.
enum class StreamEnd {
  kComplete,    // the frame area was read to its end
  kTruncated,   // the last chunk runs past the end of the data (a download cut short): it is left out
  kReadError,   // the file could not be opened or read, or its header is short
};

struct StreamReadResult {
  StreamEnd end = StreamEnd::kReadError;
  uint64_t fileLength = 0;
  uint64_t areaEnd = 0;        // where the chunks end, as used
  uint64_t stopOffset = 0;     // offset of the chunk that ended the reading (kTruncated, kReadError)
  uint32_t chunks = 0;         // chunks handed on
  uint32_t tooLarge = 0;       // chunks passed over as larger than kStreamChunkMax (lost)
  uint32_t tooLargeVideo = 0;  // of them, pictures
  uint64_t tooLargeAudioBytes = 0;  // sound in them (A-law: one byte a sample)
  // Stretches of the frame area that are no chunk (an unknown tag, an
  // impossible size, a size that runs past the chunk after it): passed over
  // up to the next chunk that reads whole, and their bytes.
  uint32_t unknownStretches = 0;
  uint64_t unknownBytes = 0;
  int cutType = 0;             // kTruncated: the cut chunk's type (1 video, 2 audio, 0 not told)
  uint64_t cutBytes = 0;       // kTruncated: bytes of it in the file, and its whole size
  uint64_t cutSize = 0;
  int error = 0;               // errno of kReadError
};

// One chunk: type 1 video, 2 audio; the payload's own bytes (not the
// padding); the time stamp in microseconds.
struct StreamChunk {
  int type = 0;
  uint64_t pts = 0;
  uint64_t offset = 0;        // of its tag in the file
  uint32_t size = 0;          // of its payload
  std::vector<uint8_t> data;  // payload, its own size (empty when not asked for)
};

// Reads a stream file chunk by chunk, one chunk in memory at a time. Logs
// what it passes over or what ends the reading early (with the file and the
// offset), unless it is quiet.
class StreamFileReader {
 public:
  explicit StreamFileReader(bool quiet = false) : quiet_(quiet) {}
  ~StreamFileReader();
  StreamFileReader(const StreamFileReader&) = delete;
  StreamFileReader& operator=(const StreamFileReader&) = delete;

  // Opens the file and reads its header. False (result() kReadError) when
  // the file cannot be opened or its header is short.
  bool Open(const std::string& path);
  const StreamFileHeader& header() const { return header_; }
  // The next chunk of the frame area, with its payload when withData; false
  // at the end (result() says how).
  bool Next(StreamChunk* chunk, bool withData = true);
  const StreamReadResult& result() const { return result_; }

 private:
  bool ReadAt(uint64_t offset, void* out, size_t size);
  bool RestIsZero(uint64_t from);
  // A whole chunk at `at`: a known tag, a possible size, its payload inside
  // the frame area. *whole gets its length with the padding.
  bool ChunkAt(uint64_t at, uint64_t* whole);
  bool TagAt(uint64_t at);
  // The first offset after `from` where a chunk reads whole and is followed
  // by another one or by the end of the frame area; 0 when there is none.
  uint64_t NextChunkAfter(uint64_t from);
  void PassOver(uint64_t at, uint64_t next, const char* why);
  void End(StreamEnd how, uint64_t at);

  std::string path_;
  FILE* file_ = nullptr;
  StreamFileHeader header_;
  StreamReadResult result_;
  uint64_t pos_ = 0;
  bool ended_ = false;
  bool quiet_ = false;
};

// Reads every chunk of the file at path into sink (tests and tools).
StreamReadResult ReadStreamFile(const std::string& path, StreamFileHeader* header,
                                const std::function<void(const StreamChunk&)>& sink);
