#include "StreamConvert.h"

#include <algorithm>
#include <cstdio>

#include "H264Units.h"
#include "log.h"

bool WidenStartCodes(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  bool changed = false;
  out->clear();
  out->reserve(in.size() + 16);
  for (size_t i = 0; i < in.size(); ++i) {
    if (i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && (i == 0 || in[i - 1] != 0)) {
      out->push_back(0);
      changed = true;
    }
    out->push_back(in[i]);
  }
  return changed;
}

namespace {

bool IntraSlice(const NalUnit& nal) {
  const int type = H264SliceType(nal.data, nal.size);
  return type >= 0 && (type % 5 == 2 || type % 5 == 4);
}

}  // namespace

Mp4TrackPlan PlanTracks(const std::string& streamFile) {
  Mp4TrackPlan plan;
  StreamFileReader reader(/*quiet=*/true);
  if (!reader.Open(streamFile)) return plan;
  bool videoKnown = false;  // the first SPS, PPS and key picture were found
  StreamChunk chunk;
  std::vector<uint8_t> wide;
  // The chunks' heads only, once the video is known; the video the way the
  // writer takes it: the first SPS (4 bytes at least), the first PPS after
  // it, the first slice of an IDR or intra picture after both.
  while (reader.Next(&chunk, /*withData=*/!videoKnown)) {
    if (chunk.type == 2) {
      plan.audio = true;
    } else if (!videoKnown) {
      const std::vector<uint8_t>& data = WidenStartCodes(chunk.data, &wide) ? wide : chunk.data;
      const uint32_t len = static_cast<uint32_t>(data.size());
      NalUnit nal;
      for (uint32_t pos = 0, used = 0; pos < len && (used = FindNalUnit(data.data(), len, pos, &nal)) != 0;
           pos += used) {
        if (nal.size == 0) continue;
        if (nal.type == 7 && plan.sps.empty() && nal.size >= 4) {
          plan.sps.assign(nal.data, nal.data + nal.size);
        } else if (nal.type == 8 && !plan.sps.empty() && plan.pps.empty()) {
          plan.pps.assign(nal.data, nal.data + nal.size);
        } else if ((nal.type == 5 || nal.type == 1) && !plan.pps.empty() && nal.size >= 2 &&
                   (nal.type == 5 || IntraSlice(nal))) {
          plan.keySlice.assign(nal.data, nal.data + nal.size);
          videoKnown = true;
          break;
        }
      }
    }
    if (videoKnown && plan.audio) break;
  }
  plan.video = videoKnown;
  return plan;
}

uint32_t ConvertReport::PicturesIn() const { return writer.pictures + read.tooLargeVideo; }

uint32_t ConvertReport::PicturesLost() const {
  // Pictures of which none could be shown (no key frame, no parameter
  // sets) are lost whole: the stream file has them, the MP4 file nothing.
  if (writer.picturesWritten == 0) return PicturesIn();
  const uint64_t kept = uint64_t(writer.picturesWritten) + writer.picturesBeforeKeyFrame;
  return PicturesIn() > kept ? static_cast<uint32_t>(PicturesIn() - kept) : 0;
}

uint64_t ConvertReport::SoundIn() const { return writer.audioSamples + read.tooLargeAudioBytes; }

uint64_t ConvertReport::SoundLost() const {
  return std::min(SoundIn(), writer.audioSamplesLost + read.tooLargeAudioBytes);
}

bool ConvertReport::TailLost() const { return read.end == StreamEnd::kTruncated && !cutTailExpected; }

bool ConvertReport::Lost() const {
  return PicturesLost() > 0 || SoundLost() > 0 || read.unknownStretches > 0 || read.end == StreamEnd::kReadError ||
         writeFailed || TailLost();
}

std::string ConvertReport::Summary() const {
  const Mp4WriterStats& w = writer;
  char end[160];
  if (read.end == StreamEnd::kTruncated) {
    const char* kind = read.cutType == 1 ? "picture" : read.cutType == 2 ? "sound" : "chunk";
    if (read.cutSize > 0) {
      std::snprintf(end, sizeof end, "last %s cut short at %llu (%llu of %llu bytes)%s", kind,
                    static_cast<unsigned long long>(read.stopOffset), static_cast<unsigned long long>(read.cutBytes),
                    static_cast<unsigned long long>(read.cutSize), cutTailExpected ? ", as the download ended" : "");
    } else {
      std::snprintf(end, sizeof end, "last %s cut short at %llu (%llu bytes)%s", kind,
                    static_cast<unsigned long long>(read.stopOffset), static_cast<unsigned long long>(read.cutBytes),
                    cutTailExpected ? ", as the download ended" : "");
    }
  } else if (read.end == StreamEnd::kReadError) {
    std::snprintf(end, sizeof end, "read error %d at %llu", read.error, static_cast<unsigned long long>(read.stopOffset));
  } else {
    std::snprintf(end, sizeof end, "complete");
  }
  const double rate = sampleRate > 0 ? sampleRate : 8000.0;
  char text[1024];
  std::snprintf(text, sizeof text,
                "pictures %u of %u written (key frames %u of %u), %u before the first key frame, %u lost%s; "
                "sound %llu samples (%.3f s), %llu lost (%llu written: silence %llu, of it %llu before the sound began, "
                "left out %llu, clock %+lld); "
                "not understood %u stretches (%llu bytes); end %s; chunks %u (%u pictures, %u sound), %u too large; "
                "clock steps %u%s",
                w.picturesWritten, PicturesIn(), w.keyPicturesWritten, w.keyPictures, w.picturesBeforeKeyFrame,
                PicturesLost(), w.reordered ? ", B-frames" : "", static_cast<unsigned long long>(SoundIn()),
                static_cast<double>(SoundIn()) / rate, static_cast<unsigned long long>(SoundLost()),
                static_cast<unsigned long long>(w.audioSamplesWritten), static_cast<unsigned long long>(w.silenceSamples),
                static_cast<unsigned long long>(w.leadSamples), static_cast<unsigned long long>(w.overlapSamples), static_cast<long long>(w.driftSamples),
                read.unknownStretches, static_cast<unsigned long long>(read.unknownBytes), end, read.chunks,
                pictureChunks, audioChunks, read.tooLarge, w.clockJumps, Lost() ? "; SOMETHING WAS LOST" : "");
  return text;
}

ConvertOutcome ConvertStreamFile(const std::string& streamFile, const std::string& target, ConvertReport* reportOut,
                                 bool cutTailExpected) {
  ConvertReport scratch;
  ConvertReport& report = reportOut != nullptr ? *reportOut : scratch;
  report = ConvertReport();
  report.cutTailExpected = cutTailExpected;
  Log(LOG_INFO, "[DOWNLOAD]Start covert file(%s)!!!", streamFile.c_str());
  StreamFileReader reader;
  if (!reader.Open(streamFile)) {
    report.read = reader.result();
    return ConvertOutcome::kFailed;
  }
  const StreamFileHeader& h = reader.header();
  report.sampleRate = h.sampleRate;
  uint32_t width = 0, height = 0;
  StreamResolution(h.resolution, &width, &height);
  Log(LOG_INFO, "[DOWNLOAD]FileLen[%llu],width[%u],height[%u],frameRate[%d],chnl[%d]",
      static_cast<unsigned long long>(reader.result().fileLength), width, height, h.frameRate, h.channel);

  Mp4Writer writer;
  const int created = writer.Create(target.c_str(), width, height, h.frameRate, h.sampleRate);
  if (created < 0) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CFileDownload::saveMp4", __LINE__, target.c_str(),
        created);
    writer.Release();
    report.read = reader.result();
    return ConvertOutcome::kFailed;
  }
  writer.Plan(PlanTracks(streamFile));
  bool writeFailed = false;
  StreamChunk chunk;
  std::vector<uint8_t> wide;
  while (reader.Next(&chunk)) {
    if (chunk.type == 1) {
      ++report.pictureChunks;
    } else {
      ++report.audioChunks;
    }
    // The payload's own bytes: the padding is not media.
    const std::vector<uint8_t>& data = chunk.type == 1 && WidenStartCodes(chunk.data, &wide) ? wide : chunk.data;
    const int r = writer.WriteFrame(chunk.type, data.data(), static_cast<uint32_t>(data.size()), chunk.pts);
    if (r < 0) {
      Log(LOG_WARNING, "%s(%d):Write file(%s) failed, ret(%d)!!!", "CFileDownload::saveMp4", __LINE__, target.c_str(),
          r);
      writeFailed = true;
      break;
    }
  }
  const bool closed = writer.Close() == 0;
  writer.Release();
  report.read = reader.result();
  report.writer = writer.stats;
  report.made = closed;
  report.writeFailed = writeFailed;
  Log(LOG_INFO, "[DOWNLOAD]Start covert file(%s) finished!!!", target.c_str());
  Log(report.Lost() ? LOG_ERROR : LOG_INFO, "[DOWNLOAD]File(%s): %s", target.c_str(), report.Summary().c_str());
  if (!closed) return ConvertOutcome::kFailed;
  if (report.Lost()) return ConvertOutcome::kPartial;
  return ConvertOutcome::kConverted;
}
