#include "Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "G711.h"
#include "log.h"

// ---------------------------------------------------------------------------
// ByteFifo

int ByteFifo::Init(ByteFifo* fifo, uint32_t size) {
  fifo->writePos = 0;
  fifo->readPos = 0;
  fifo->size = 0;
  fifo->free = 0;
  fifo->buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (fifo->buf == nullptr) {
    std::printf("my_malloc fifo->buf error ... \n");
    return -1;
  }
  fifo->size = size;
  fifo->free = size;
  return 0;
}

uint32_t ByteFifo::Used(const ByteFifo* fifo) { return fifo->size - fifo->free; }

uint32_t ByteFifo::Write(ByteFifo* fifo, const uint8_t* data, uint32_t n) {
  const uint32_t take = std::min(n, fifo->free);
  const uint32_t first = std::min(take, fifo->size - fifo->writePos);
  if (take == 0) return 0;
  std::memcpy(fifo->buf + fifo->writePos, data, first);
  std::memcpy(fifo->buf, data + first, take - first);
  fifo->writePos = (fifo->writePos + take) % fifo->size;
  fifo->free -= take;
  return take;
}

uint32_t ByteFifo::Read(ByteFifo* fifo, uint8_t* out, uint32_t n) {
  const uint32_t take = std::min(n, Used(fifo));
  const uint32_t first = std::min(take, fifo->size - fifo->readPos);
  if (take == 0) return 0;
  std::memcpy(out, fifo->buf + fifo->readPos, first);
  std::memcpy(out + first, fifo->buf, take - first);
  fifo->readPos = (fifo->readPos + take) % fifo->size;
  fifo->free += take;
  return take;
}

void ByteFifo::Free(ByteFifo* fifo) {
  std::free(fifo->buf);
  fifo->buf = nullptr;
  fifo->size = fifo->free = fifo->writePos = fifo->readPos = 0;
}

// ---------------------------------------------------------------------------
// NAL units and audio configuration

namespace {

// Position of the 01 of a 4-byte start code (at least three zero bytes before
// it) at or after pos, or len when there is none; *zeros gets where the zero
// run before it begins.
uint32_t NextStartCode(const uint8_t* buf, uint32_t len, uint32_t pos, uint32_t* zeros) {
  uint32_t run = 0;
  for (uint32_t i = pos; i < len; ++i) {
    if (buf[i] == 0) {
      ++run;
    } else {
      if (buf[i] == 1 && run >= 3) {
        *zeros = i - run;
        return i;
      }
      run = 0;
    }
  }
  *zeros = len;
  return len;
}

}  // namespace

uint32_t FindNalUnit(const uint8_t* buf, uint32_t len, uint32_t start, NalUnit* nal) {
  if (buf == nullptr || start >= len) return 0;
  uint32_t zeros = 0;
  const uint32_t one = NextStartCode(buf, len, start, &zeros);
  if (one >= len) return 0;
  const uint32_t begin = one + 1;
  uint32_t nextZeros = len;
  const uint32_t next = NextStartCode(buf, len, begin, &nextZeros);
  (void)nextZeros;
  // The unit ends where the next 4-byte start code begins: its last three
  // zero bytes; extra zero bytes before them belong to this unit's end.
  uint32_t end = next < len ? next - 3 : len;
  const uint32_t consumed = end - start;
  while (end > begin && buf[end - 1] == 0) --end;
  nal->data = buf + begin;
  nal->size = end - begin;
  nal->type = nal->size > 0 ? (buf[begin] & 0x1F) : 0;
  return consumed;
}

int AacSampleRateIndex(uint32_t rate) {
  static const uint32_t kLimits[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                     23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; ++i) {
    if (rate >= kLimits[i]) return i;
  }
  return 11;
}

void AacAudioSpecificConfig(uint32_t rate, uint8_t out[2]) {
  const int i = AacSampleRateIndex(rate);
  out[0] = static_cast<uint8_t>(0x10 | (i >> 1));            // object type 2 (LC), index high bits
  out[1] = static_cast<uint8_t>(((i & 1) << 7) | 0x08);      // index low bit, channel configuration 1
}

// ---------------------------------------------------------------------------
// The muxer side

namespace {

constexpr uint32_t kFifoSize = 10240;
constexpr uint32_t kAudioBlock = 1024;       // A-law bytes (= samples) per AAC frame
constexpr int kVideoTimeScale = 90000;
// How long the writer waits for the second kind of media before it writes
// the file's header with one track: libavformat needs every track before
// the first sample. Camera recordings interleave both from the start.
constexpr uint64_t kProbeSpanUs = 10000000;
constexpr size_t kProbeBytes = 16u << 20;
// A hole in the audio time stamps longer than this is filled with silence so
// that the audio stays in step with the video; longer holes are not filled.
constexpr uint64_t kAudioGapUs = 250000;
constexpr uint64_t kAudioGapMaxUs = 60000000;
constexpr uint8_t kAlawSilence = 0xD5;
constexpr int kMaxTimeWarnings = 5;

struct Picture {
  std::vector<uint8_t> data;  // length-prefixed NAL units
  std::vector<uint8_t> firstSlice;  // the first slice, for the size probe
  bool key = false;
  uint64_t ptsUs = 0;
};

std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof text);
  return text;
}

}  // namespace

struct Mp4Output {
  std::string finalPath;
  std::string tempPath;
  AVFormatContext* fmt = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  bool headerWritten = false;
  bool ioFailed = false;     // a write to the file failed: the file is not complete
  bool finished = false;

  // Video
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  Picture cur;               // the picture whose slices are being collected
  bool curOpen = false;
  std::deque<Picture> videoQueue;  // pictures before the header
  bool haveVideo = false;    // a picture was taken
  uint64_t firstVideoPtsUs = 0;
  int64_t lastVideoTicks = -1;
  int64_t lastVideoDelta = 0;
  bool videoLateLogged = false;
  int timeWarnings = 0;

  // Audio
  AVCodecContext* aac = nullptr;
  AVFrame* frame = nullptr;
  bool aacFailed = false;
  bool audioLateLogged = false;
  bool haveAudio = false;
  uint64_t firstAudioPtsUs = 0;
  int64_t samplesIn = 0;      // samples given to the encoder so far
  std::deque<AVPacket*> audioQueue;  // encoded packets before the header
  std::vector<uint8_t> block = std::vector<uint8_t>(kAudioBlock);
  std::vector<int16_t> pcm = std::vector<int16_t>(kAudioBlock);

  // Header decision
  uint64_t minPtsUs = UINT64_MAX;
  uint64_t maxPtsUs = 0;
  size_t bufferedBytes = 0;
  uint64_t baseUs = 0;
  int64_t audioOffsetSamples = 0;

  ~Mp4Output() {
    for (AVPacket* p : audioQueue) av_packet_free(&p);
    av_frame_free(&frame);
    avcodec_free_context(&aac);
    if (fmt != nullptr) {
      if (fmt->pb != nullptr) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }

  int64_t NominalVideoTicks(uint32_t frameRate) const {
    if (frameRate > 0) return std::max<int64_t>(1, kVideoTimeScale / frameRate);
    return lastVideoDelta > 0 ? lastVideoDelta : kVideoTimeScale / 25;
  }
};

namespace {

bool OpenAacEncoder(Mp4Output* out, uint32_t sampleRate) {
  if (sampleRate == 0) {
    std::printf("[MP4] AAC encoder not opened: sample rate 0\n");
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    std::printf("[MP4] no AAC encoder in libavcodec\n");
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return false;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->bit_rate = std::min<int64_t>(64000, static_cast<int64_t>(sampleRate) * 4);
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->time_base = AVRational{1, static_cast<int>(sampleRate)};
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "aac_tns", "1", 0);
  const int r = avcodec_open2(ctx, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    std::printf("[MP4] AAC encoder not opened for %u Hz: %s\n", sampleRate, AvError(r).c_str());
    avcodec_free_context(&ctx);
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    avcodec_free_context(&ctx);
    return false;
  }
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = ctx->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  frame->nb_samples = static_cast<int>(kAudioBlock);
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return false;
  }
  out->aac = ctx;
  out->frame = frame;
  return true;
}

// The avcC record from one SPS and one PPS (ISO/IEC 14496-15).
std::vector<uint8_t> MakeAvcC(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  std::vector<uint8_t> c;
  c.push_back(1);       // configurationVersion
  c.push_back(sps[1]);  // AVCProfileIndication
  c.push_back(sps[2]);  // profile_compatibility
  c.push_back(sps[3]);  // AVCLevelIndication
  c.push_back(0xFF);    // 4-byte NAL unit lengths
  c.push_back(0xE1);    // one SPS
  c.push_back(static_cast<uint8_t>(sps.size() >> 8));
  c.push_back(static_cast<uint8_t>(sps.size()));
  c.insert(c.end(), sps.begin(), sps.end());
  c.push_back(1);       // one PPS
  c.push_back(static_cast<uint8_t>(pps.size() >> 8));
  c.push_back(static_cast<uint8_t>(pps.size()));
  c.insert(c.end(), pps.begin(), pps.end());
  return c;
}

void AppendAnnexB(std::vector<uint8_t>* out, const std::vector<uint8_t>& nal) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), nal.begin(), nal.end());
}

// Picture size as the stream's own SPS says it (cropping applied), read by
// libavcodec's H.264 parser over SPS, PPS and the first slice.
bool ProbePictureSize(const Mp4Output& out, const Picture& first, int* width, int* height) {
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  bool ok = false;
  if (parser != nullptr && ctx != nullptr) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::vector<uint8_t> au;
    AppendAnnexB(&au, out.sps);
    AppendAnnexB(&au, out.pps);
    AppendAnnexB(&au, first.firstSlice);
    au.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* outData = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &outData, &outSize, au.data(),
                     static_cast<int>(au.size() - AV_INPUT_BUFFER_PADDING_SIZE), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width > 0 && parser->height > 0) {
      *width = parser->width;
      *height = parser->height;
      ok = true;
    }
  }
  avcodec_free_context(&ctx);
  if (parser != nullptr) av_parser_close(parser);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mp4Writer

Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer() { Release(); }

int Mp4Writer::Create(const char* path, uint32_t w, uint32_t h, uint32_t fps, uint32_t rate) {
  if (path == nullptr || path[0] == '\0') {
    Log(2, "[MP4]File name is NULL!!!");
    return -1;
  }
  if (mp4File) Release();
  auto out = std::make_unique<Mp4Output>();
  out->finalPath = path;
  out->tempPath = out->finalPath + ".part";
  if (avformat_alloc_output_context2(&out->fmt, nullptr, "mp4", out->tempPath.c_str()) < 0 ||
      out->fmt == nullptr) {
    Log(2, "[MP4]Open file fialed!!!");
    return -1;
  }
  const int r = avio_open(&out->fmt->pb, out->tempPath.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    Log(2, "[MP4]Open file fialed!!!");
    Log(2, "[MP4]File(%s): %s", out->tempPath.c_str(), AvError(r).c_str());
    return -1;
  }
  width = w;
  height = h;
  frameRate = fps;
  sampleRate = rate;
  spsAdded = ppsAdded = false;
  lastAudioPts = lastVideoPts = 0;
  audioTrack = videoTrack = 0;
  if (!OpenAacEncoder(out.get(), rate)) out->aacFailed = true;
  if (ByteFifo::Init(&fifo, kFifoSize) != 0) {
    std::remove(out->tempPath.c_str());
    return -1;
  }
  mp4File = std::move(out);
  Log(0, "[MP4]Create file(%s) success!!!", path);
  return 0;
}

int Mp4Writer::WriteFrame(int type, const uint8_t* data, uint32_t len, uint64_t pts) {
  if (!mp4File || mp4File->finished || data == nullptr) {
    Log(2, "[MP4]Param is error!!!");
    return -1;
  }
  Mp4Output& out = *mp4File;
  if (type == 1 || type == 2) {
    out.minPtsUs = std::min(out.minPtsUs, pts);
    out.maxPtsUs = std::max(out.maxPtsUs, pts);
  }
  if (type == 1) {
    WriteVideo(data, len, pts);
  } else if (type == 2) {
    WriteAudio(data, len, pts);
  } else {
    Log(3, "[MP4]Unknow frame type(%d), size(%d)!!!", type, static_cast<int>(len));
  }
  return 0;
}

namespace {

// Writes one video picture into the muxer with a strictly increasing time.
bool MuxPicture(Mp4Output& out, const Picture& pic, uint32_t frameRate) {
  if (out.videoStream == nullptr) return false;
  int64_t ticks = static_cast<int64_t>(std::llround(
      (static_cast<double>(pic.ptsUs) - static_cast<double>(out.baseUs)) * kVideoTimeScale / 1e6));
  if (out.lastVideoTicks >= 0) {
    if (ticks <= out.lastVideoTicks) {
      const int64_t moved = out.lastVideoTicks + out.NominalVideoTicks(frameRate);
      if (out.timeWarnings++ < kMaxTimeWarnings) {
        Log(3, "[MP4]Video time stamp %llu us does not increase, picture placed at %lld/90000 s!!!",
            static_cast<unsigned long long>(pic.ptsUs), static_cast<long long>(moved));
      }
      ticks = moved;
    } else {
      out.lastVideoDelta = ticks - out.lastVideoTicks;
    }
  } else if (ticks < 0) {
    ticks = 0;
  }
  out.lastVideoTicks = ticks;

  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr || av_new_packet(pkt, static_cast<int>(pic.data.size())) < 0) {
    av_packet_free(&pkt);
    Log(1, "[MP4]No memory for a video sample of %u bytes!!!", static_cast<unsigned>(pic.data.size()));
    return false;
  }
  std::memcpy(pkt->data, pic.data.data(), pic.data.size());
  pkt->pts = pkt->dts = ticks;
  pkt->duration = out.NominalVideoTicks(frameRate);
  if (pic.key) pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->stream_index = out.videoStream->index;
  av_packet_rescale_ts(pkt, AVRational{1, kVideoTimeScale}, out.videoStream->time_base);
  const int r = av_interleaved_write_frame(out.fmt, pkt);
  av_packet_free(&pkt);
  if (r < 0) {
    Log(2, "[MP4]Write video sample error, size(%d): %s!!!", static_cast<int>(pic.data.size()),
        AvError(r).c_str());
    out.ioFailed = true;
    return false;
  }
  return true;
}

bool MuxAudio(Mp4Output& out, AVPacket* pkt) {
  if (out.audioStream == nullptr) return false;
  const int size = pkt->size;
  pkt->pts += out.audioOffsetSamples;
  pkt->dts += out.audioOffsetSamples;
  pkt->stream_index = out.audioStream->index;
  av_packet_rescale_ts(pkt, out.aac->time_base, out.audioStream->time_base);
  const int r = av_interleaved_write_frame(out.fmt, pkt);
  if (r < 0) {
    Log(2, "[MP4]Write audio sample error, size(%d)!!!", size);
    out.ioFailed = true;
    return false;
  }
  return true;
}

}  // namespace

// Writes the file's header once every track is known (or once waiting for
// the missing kind of media has gone on long enough, or when forced at the
// end), then everything held back.
static bool MaybeWriteHeader(Mp4Writer& w, Mp4Output& out, bool force) {
  if (out.headerWritten) return true;
  const bool video = w.spsAdded && w.ppsAdded && !out.videoQueue.empty();
  const bool audio = out.haveAudio && out.aac != nullptr;
  if (!(video && audio)) {
    const bool waitedEnough = out.maxPtsUs >= out.minPtsUs && out.maxPtsUs - out.minPtsUs >= kProbeSpanUs;
    if (!force && !((video || audio) && (waitedEnough || out.bufferedBytes >= kProbeBytes))) return true;
  }
  if (!video && !audio) return false;

  if (video) {
    int pw = static_cast<int>(w.width), ph = static_cast<int>(w.height);
    int sw = 0, sh = 0;
    if (ProbePictureSize(out, out.videoQueue.front(), &sw, &sh)) {
      if (sw != pw || sh != ph) {
        Log(3, "[MP4]Picture size %dx%d from the stream, not %dx%d!!!", sw, sh, pw, ph);
      }
      pw = sw;
      ph = sh;
    }
    AVStream* st = avformat_new_stream(out.fmt, nullptr);
    if (st == nullptr) {
      Log(2, "[MP4]Add video track error!!!");
      return false;
    }
    st->time_base = AVRational{1, kVideoTimeScale};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = pw;
    par->height = ph;
    const std::vector<uint8_t> avcc = MakeAvcC(out.sps, out.pps);
    par->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return false;
    std::memcpy(par->extradata, avcc.data(), avcc.size());
    par->extradata_size = static_cast<int>(avcc.size());
    if (w.frameRate > 0) st->avg_frame_rate = AVRational{static_cast<int>(w.frameRate), 1};
    out.videoStream = st;
    w.videoTrack = static_cast<uint32_t>(st->index + 1);
  }
  if (audio) {
    AVStream* st = avformat_new_stream(out.fmt, nullptr);
    if (st == nullptr || avcodec_parameters_from_context(st->codecpar, out.aac) < 0) {
      Log(2, "[MP4]Add audio track error!!!");
      return false;
    }
    // The AudioSpecificConfig of AAC-LC mono, as the encoder is set up.
    uint8_t asc[2];
    AacAudioSpecificConfig(w.sampleRate, asc);
    av_freep(&st->codecpar->extradata);
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata == nullptr) return false;
    std::memcpy(st->codecpar->extradata, asc, 2);
    st->codecpar->extradata_size = 2;
    st->time_base = out.aac->time_base;
    out.audioStream = st;
    w.audioTrack = static_cast<uint32_t>(st->index + 1);
  }

  // Both tracks start from the earliest time stamp of the file.
  uint64_t base = UINT64_MAX;
  if (video) base = std::min(base, out.videoQueue.front().ptsUs);
  if (audio) base = std::min(base, out.firstAudioPtsUs);
  out.baseUs = base;
  if (audio) {
    out.audioOffsetSamples = static_cast<int64_t>(std::llround(
        static_cast<double>(out.firstAudioPtsUs - base) * w.sampleRate / 1e6));
  }

  const int r = avformat_write_header(out.fmt, nullptr);
  if (r < 0) {
    Log(2, "[MP4]Write file header error: %s!!!", AvError(r).c_str());
    out.ioFailed = true;
    return false;
  }
  out.headerWritten = true;
  for (const Picture& pic : out.videoQueue) MuxPicture(out, pic, w.frameRate);
  out.videoQueue.clear();
  if (audio) {
    for (AVPacket* p : out.audioQueue) {
      MuxAudio(out, p);
      av_packet_free(&p);
    }
  } else {
    for (AVPacket* p : out.audioQueue) av_packet_free(&p);
  }
  out.audioQueue.clear();
  out.bufferedBytes = 0;
  return true;
}

namespace {

// A finished picture goes to the muxer, or waits for the header.
void TakePicture(Mp4Writer& w, Mp4Output& out, Picture&& pic) {
  if (!out.haveVideo) {
    out.haveVideo = true;
    out.firstVideoPtsUs = pic.ptsUs;
  }
  w.lastVideoPts = pic.ptsUs;
  if (out.headerWritten) {
    if (out.videoStream != nullptr) {
      MuxPicture(out, pic, w.frameRate);
    } else if (!out.videoLateLogged) {
      out.videoLateLogged = true;
      Log(2, "[MP4]Add video track error!!!");
      Log(3, "[MP4]Video came after the file was laid out without it; video dropped!!!");
    }
    return;
  }
  out.bufferedBytes += pic.data.size();
  out.videoQueue.push_back(std::move(pic));
  MaybeWriteHeader(w, out, false);
}

}  // namespace

int Mp4Writer::WriteVideo(const uint8_t* data, uint32_t len, uint64_t pts) {
  Mp4Output& out = *mp4File;
  uint32_t pos = 0;
  NalUnit nal;
  while (pos < len) {
    const uint32_t used = FindNalUnit(data, len, pos, &nal);
    if (used == 0) break;
    pos += used;
    if (nal.size == 0) continue;
    if (nal.type == 7) {
      if (spsAdded) continue;  // later SPS units are dropped
      if (nal.size < 4) {
        Log(2, "[MP4]Add video track error!!!");
        Log(3, "[MP4]SPS of %u bytes is too short!!!", nal.size);
        continue;
      }
      out.sps.assign(nal.data, nal.data + nal.size);
      spsAdded = true;
      Log(0, "[MP4]Add video track(%d,%d,%d) success!!!", static_cast<int>(width), static_cast<int>(height),
          static_cast<int>(frameRate));
    } else if (nal.type == 8) {
      if (!spsAdded || ppsAdded) continue;
      out.pps.assign(nal.data, nal.data + nal.size);
      ppsAdded = true;
    } else if (nal.type == 5 || nal.type == 1) {
      if (!spsAdded || !ppsAdded) continue;
      if (nal.size < 2) {
        Log(3, "[MP4]Slice of %u bytes at %llu us dropped!!!", nal.size, static_cast<unsigned long long>(pts));
        continue;
      }
      // first_mb_in_slice is 0 exactly when the first bit after the header
      // is 1: such a slice begins a new picture, as does a new time stamp.
      const bool firstSlice = (nal.data[1] & 0x80) != 0;
      if (out.curOpen && (firstSlice || pts != out.cur.ptsUs)) {
        Picture done = std::move(out.cur);
        out.cur = Picture();
        out.curOpen = false;
        TakePicture(*this, out, std::move(done));
      }
      if (!out.curOpen) {
        out.curOpen = true;
        out.cur.ptsUs = pts;
        out.cur.firstSlice.assign(nal.data, nal.data + nal.size);
      }
      const uint8_t lengthField[4] = {static_cast<uint8_t>(nal.size >> 24), static_cast<uint8_t>(nal.size >> 16),
                                      static_cast<uint8_t>(nal.size >> 8), static_cast<uint8_t>(nal.size)};
      out.cur.data.insert(out.cur.data.end(), lengthField, lengthField + 4);
      out.cur.data.insert(out.cur.data.end(), nal.data, nal.data + nal.size);
      if (nal.type == 5) out.cur.key = true;
    }
  }
  return 0;
}

int Mp4Writer::WriteAudio(const uint8_t* data, uint32_t len, uint64_t pts) {
  Mp4Output& out = *mp4File;
  if (out.aac == nullptr) {
    if (!out.aacFailed) return -1;
    out.aacFailed = false;  // log once: no encoder, no audio in this file
    Log(2, "[MP4]Add audio track error!!!");
    return -1;
  }
  if (out.headerWritten && out.audioStream == nullptr) {
    if (!out.audioLateLogged) {
      out.audioLateLogged = true;
      Log(2, "[MP4]Add audio track error!!!");
      Log(3, "[MP4]Audio came after the file was laid out without it; audio dropped!!!");
    }
    return -1;
  }
  if (!out.haveAudio) {
    out.haveAudio = true;
    out.firstAudioPtsUs = pts;
  } else {
    // Where the next byte belongs by the samples taken so far; a hole in
    // the time stamps is filled with silence so the audio keeps its place.
    const uint64_t queued = static_cast<uint64_t>(out.samplesIn) + ByteFifo::Used(&fifo);
    const uint64_t expected = out.firstAudioPtsUs + queued * 1000000ull / sampleRate;
    if (pts > expected + kAudioGapUs) {
      const uint64_t gap = pts - expected;
      if (gap <= kAudioGapMaxUs) {
        uint64_t fill = gap * sampleRate / 1000000ull;
        const std::vector<uint8_t> quiet(256, kAlawSilence);
        while (fill > 0) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(fill, quiet.size()));
          uint32_t done = 0;
          while (done < n) {
            done += ByteFifo::Write(&fifo, quiet.data() + done, n - done);
            if (EncodeAudioBlocks(false) < 0) return -1;
          }
          fill -= n;
        }
      } else if (out.timeWarnings++ < kMaxTimeWarnings) {
        Log(3, "[MP4]Audio time stamp jumps by %llu us at %llu us, not filled!!!",
            static_cast<unsigned long long>(gap), static_cast<unsigned long long>(pts));
      }
    }
  }
  lastAudioPts = pts;
  // Every byte reaches the encoder: full blocks are encoded as the FIFO
  // fills, so nothing is ever dropped for lack of room.
  uint32_t done = 0;
  while (done < len) {
    done += ByteFifo::Write(&fifo, data + done, len - done);
    if (EncodeAudioBlocks(false) < 0) return -1;
  }
  return 0;
}

// Encodes every whole block in the FIFO (and with flushRest the part block
// left at the end) and hands the AAC packets on.
int Mp4Writer::EncodeAudioBlocks(bool flushRest) {
  Mp4Output& out = *mp4File;
  if (out.aac == nullptr) {
    // No encoder: the bytes cannot go anywhere.
    uint8_t sink[kAudioBlock];
    while (ByteFifo::Read(&fifo, sink, sizeof sink) > 0) {
    }
    return 0;
  }
  int result = 0;
  while (ByteFifo::Used(&fifo) >= kAudioBlock || (flushRest && ByteFifo::Used(&fifo) > 0)) {
    const uint32_t n = ByteFifo::Read(&fifo, out.block.data(), kAudioBlock);
    AlawToPcm(out.pcm.data(), out.block.data(), static_cast<int32_t>(n));
    if (av_frame_make_writable(out.frame) < 0) return -1;
    float* dst = reinterpret_cast<float*>(out.frame->data[0]);
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(out.pcm[i]) / 32768.0f;
    // The encoder takes a short frame only as the last one; pad a short
    // block with silence unless it ends the stream.
    const bool shortOk = (out.aac->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    uint32_t samples = n;
    if (n < kAudioBlock && !shortOk) {
      std::fill(dst + n, dst + kAudioBlock, 0.0f);
      samples = kAudioBlock;
    }
    out.frame->nb_samples = static_cast<int>(samples);
    out.frame->pts = out.samplesIn;
    out.samplesIn += samples;
    int r = avcodec_send_frame(out.aac, out.frame);
    if (r < 0) {
      std::printf("[MP4] AAC encoding failed: %s\n", AvError(r).c_str());
      result = -1;
      break;
    }
    out.frame->nb_samples = static_cast<int>(kAudioBlock);
    AVPacket* pkt = av_packet_alloc();
    while (pkt != nullptr && (r = avcodec_receive_packet(out.aac, pkt)) == 0) {
      if (out.headerWritten) {
        if (!MuxAudio(out, pkt)) result = -1;
        av_packet_unref(pkt);
      } else {
        out.bufferedBytes += static_cast<size_t>(pkt->size);
        out.audioQueue.push_back(pkt);
        pkt = av_packet_alloc();
      }
    }
    av_packet_free(&pkt);
    if (n < kAudioBlock) break;  // a short block is always the last one
  }
  if (!out.headerWritten) MaybeWriteHeader(*this, out, false);
  return result;
}

// Writes what is held back and finishes the file under its final name.
bool Mp4Writer::Finish(bool flushAudio) {
  Mp4Output& out = *mp4File;
  if (out.finished) return !out.ioFailed;
  out.finished = true;
  bool ok = true;
  if (out.aac != nullptr) {
    if (flushAudio && EncodeAudioBlocks(true) < 0) ok = false;
    // Drain the encoder's delay.
    avcodec_send_frame(out.aac, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (pkt != nullptr && avcodec_receive_packet(out.aac, pkt) == 0) {
      if (out.headerWritten) {
        if (!MuxAudio(out, pkt)) ok = false;
        av_packet_unref(pkt);
      } else {
        out.audioQueue.push_back(pkt);
        pkt = av_packet_alloc();
      }
    }
    av_packet_free(&pkt);
  }
  if (out.curOpen) {
    Picture last = std::move(out.cur);
    out.curOpen = false;
    out.finished = false;  // TakePicture may still lay out the file
    TakePicture(*this, out, std::move(last));
    out.finished = true;
  }
  if (!out.headerWritten && !MaybeWriteHeader(*this, out, true)) {
    Log(2, "[MP4]No picture and no sound to write, file(%s) not made!!!", out.finalPath.c_str());
    avio_closep(&out.fmt->pb);
    std::remove(out.tempPath.c_str());
    return false;
  }
  int r = av_write_trailer(out.fmt);
  if (r < 0) {
    Log(2, "[MP4]Write file trailer error: %s!!!", AvError(r).c_str());
    out.ioFailed = true;
  }
  r = avio_closep(&out.fmt->pb);
  if (r < 0) out.ioFailed = true;
  if (out.ioFailed) {
    Log(2, "[MP4]File(%s) could not be completed and is removed!!!", out.finalPath.c_str());
    std::remove(out.tempPath.c_str());
    return false;
  }
  if (std::rename(out.tempPath.c_str(), out.finalPath.c_str()) != 0) {
    Log(2, "[MP4]Rename file(%s) failed, ret(%d)!!!", out.finalPath.c_str(), errno);
    std::remove(out.tempPath.c_str());
    return false;
  }
  return ok;
}

int Mp4Writer::Close() {
  if (!mp4File) return -1;
  const bool ok = Finish(true);
  ByteFifo::Free(&fifo);
  if (ok) Log(0, "[MP4]Writed mp4 file finished!!!");
  return ok ? 0 : -1;
}

void Mp4Writer::Release() {
  if (!mp4File) return;
  if (!mp4File->finished) Finish(false);
  mp4File.reset();
  ByteFifo::Free(&fifo);
}
