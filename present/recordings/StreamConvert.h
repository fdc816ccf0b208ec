// Converting a camera stream file (a download's temporary file, or the
// data a download kept) into an MP4 file, and what reached the file.
//
// The conversion first looks through the stream file for the kinds of
// media it holds (the chunk heads only, and the video until its first key
// picture), so that a track that begins late still gets its place in the
// MP4 file; then it hands every chunk to the MP4 writer. The report tells,
// per kind, what the stream file held and what did not reach the MP4 file:
// pictures, sound, stretches that are no chunk, a last chunk cut short.
#pragma once

#include <cstdint>
#include <string>

#include "Mp4Writer.h"
#include "StreamFile.h"

// How a conversion went.
enum class ConvertOutcome {
  kConverted,  // the MP4 file holds every picture and all the sound of the stream file
  kPartial,    // the MP4 file was made, but something of the stream file is not in it
  kFailed,     // no MP4 file could be made
};

// What a conversion read and what reached the MP4 file.
struct ConvertReport {
  StreamReadResult read;          // how reading the stream file ended
  uint32_t pictureChunks = 0;
  uint32_t audioChunks = 0;
  uint32_t sampleRate = 0;        // of the sound, as the stream file's header says
  Mp4WriterStats writer;
  bool made = false;              // the MP4 file was made
  bool writeFailed = false;       // the writer refused a chunk
  // The stream file is a download that was cut short (stopped, silent,
  // killed): its last chunk cut short is no loss, the rest never came.
  bool cutTailExpected = false;

  // Pictures in the stream file (those too large to convert among them),
  // and of them those that are neither in the MP4 file nor before its first
  // key picture (which no player could show); all of them when the MP4 file
  // has none.
  uint32_t PicturesIn() const;
  uint32_t PicturesLost() const;
  // Sound in the stream file and the part of it that is not in the MP4
  // file, in samples.
  uint64_t SoundIn() const;
  uint64_t SoundLost() const;
  // The last chunk is cut short and that is not how the download ended.
  bool TailLost() const;
  // Something of the stream file did not reach the MP4 file: a picture, sound,
  // a stretch that is no chunk, a last chunk cut short (unless expected), a
  // read or write failure. Pictures before the first key picture and sound
  // that overlapped sound already placed are told, not counted.
  bool Lost() const;
  std::string Summary() const;  // one line for the log and the tools
};

// Converts the stream file into the MP4 file `target` (written as
// target + ".part" and renamed once complete).
ConvertOutcome ConvertStreamFile(const std::string& streamFile, const std::string& target,
                                 ConvertReport* report = nullptr, bool cutTailExpected = false);

// Every NAL unit of a video chunk behind a 4-byte start code (encoders write
// 3-byte ones before all but the first units of a picture). Returns whether
// anything changed; out is then the widened data.
bool WidenStartCodes(const std::vector<uint8_t>& in, std::vector<uint8_t>* out);

// The tracks a stream file holds (see Mp4TrackPlan).
Mp4TrackPlan PlanTracks(const std::string& streamFile);
