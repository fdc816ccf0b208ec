// Camera recordings as real cameras make them (key frames of hundreds of KB
// at 1080p, a 1 MB 4K key frame, B-frames stamped either way, an audio
// converter 0.1 % fast or slow, a camera clock that jumps 120 s or steps
// back as an NTP correction does, steps forward of 30 to 100 ms, a clock an
// NTP client sets every 10 s to within +-50 ms for ten minutes, B-frames
// with a step back just after a key picture, sound or pictures that begin
// 12 s late, a
// download that begins between key frames 12 s apart or between the intra
// pictures of an open GOP, a stamp near 2^63)
// converted into MP4 files and read back by GStreamer's qtdemux, which
// reads the boxes its own way: every picture from the first key frame on
// and every key frame is there, each track begins where it began, the
// sound is mono AAC, at each marker the beep starts where the white
// picture is shown, every picture is shown in the order it was taken, and
// ffprobe, mediainfo and mp4box.js (those of them on the machine) see the
// same pictures at the same times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "CFileDownload.h"
#include "camera_recording.h"
#include "media_test_util.h"
#include "mp4_readers.h"
#include "qtdemux_probe.h"
#include "stream_file_util.h"

namespace {

using rectest::CameraOptions;

struct RecordingCase {
  const char* name;
  CameraOptions camera;
  size_t keyBytes;  // the fixture must make a key frame at least this large
  int64_t avToleranceUs;
};

CameraOptions Camera(int w, int h, double seconds, int gop, int bitrate, int detail, std::vector<double> markers) {
  CameraOptions o;
  o.width = w;
  o.height = h;
  o.seconds = seconds;
  o.gop = gop;
  o.bitrate = bitrate;
  o.detail = detail;
  o.markers = std::move(markers);
  return o;
}

std::vector<RecordingCase> Cases() {
  std::vector<RecordingCase> c;
  c.push_back({"Hd720", Camera(1280, 720, 2, 25, 4000000, 40, {1.08}), 150000, 2000});
  c.push_back({"FullHd8Mbit", Camera(1920, 1080, 2, 25, 8000000, 30, {0.52}), 200000, 2000});
  c.push_back({"FullHd16Mbit", Camera(1920, 1080, 2, 25, 16000000, 60, {1.24}), 500000, 2000});
  c.push_back({"Uhd4kKeyFrame", Camera(3840, 2160, 0.4, 10, 16000000, 40, {}), 1000000, 2000});
  RecordingCase b{"BFramesCaptureStamps", Camera(320, 240, 4, 25, 0, 60, {1.0, 2.52}), 0, 2000};
  b.camera.bframes = 2;
  c.push_back(b);
  // Stamped as they leave the encoder, late by what it holds back: each
  // picture is shown when it was taken, with its beep.
  for (const int b : {1, 2, 3}) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("BFramesDecodeStamps" + std::to_string(b));
    RecordingCase bd{names.back().c_str(), Camera(320, 240, 4, 25, 0, 60, {1.0, 2.52}), 0, 2000};
    bd.camera.bframes = b;
    bd.camera.stampsInDecodeOrder = true;
    c.push_back(bd);
  }
  // 60 s at 0.1 %: 60 ms of drift that the sound must not keep.
  RecordingCase fast{"AudioClockFast", Camera(160, 96, 60, 50, 0, 20, {1.0, 59.0}), 0, 6000};
  fast.camera.audioClock = 1.001;
  c.push_back(fast);
  RecordingCase slow{"AudioClockSlow", Camera(160, 96, 60, 50, 0, 20, {1.0, 59.0}), 0, 6000};
  slow.camera.audioClock = 0.999;
  c.push_back(slow);
  RecordingCase jump{"ClockJumps120s", Camera(160, 96, 8, 25, 0, 20, {1.0, 6.0}), 0, 2000};
  jump.camera.jumpAt = 3.0;
  jump.camera.jumpBy = 120.0;
  c.push_back(jump);
  // Steps back of an NTP correction, at a picture and between sound chunks.
  const struct {
    const char* name;
    double at, by;
  } steps[] = {{"StepBack80ms", 3.0, -0.08}, {"StepBack150ms", 3.02, -0.15}, {"StepBack250ms", 3.0, -0.25},
               {"StepBack290ms", 3.0, -0.29}};
  for (const auto& st : steps) {
    RecordingCase back{st.name, Camera(160, 96, 8, 25, 0, 20, {1.0, 6.0}), 0, 2000};
    back.camera.jumpAt = st.at;
    back.camera.jumpBy = st.by;
    c.push_back(back);
  }
  // Small steps forward, which the sound must take as a gap at once, as
  // the pictures do.
  for (const int ms : {30, 50, 80, 100}) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("StepForward" + std::to_string(ms) + "ms");
    RecordingCase fwd{names.back().c_str(), Camera(160, 96, 20, 25, 0, 20, {1.0, 5.0, 10.0, 19.0}), 0, 20000};
    fwd.camera.jumpAt = 3.0;
    fwd.camera.jumpBy = ms / 1000.0;
    c.push_back(fwd);
  }
  // A clock that an NTP client sets every 10 s to within +-50 ms, for ten
  // minutes; a marker every 2 s.
  RecordingCase ntp{"NtpJitter10min", Camera(160, 96, 600, 50, 0, 20, {}), 0, 20000};
  for (double m = 1.0; m < 600; m += 2.0) ntp.camera.markers.push_back(m);
  ntp.camera.steps = rectest::NtpSteps(600, 10, 0.05, 2026);
  c.push_back(ntp);
  // B-frames and a step back just after a key picture: the pictures show
  // the step first (the next picture in order is three picture times on),
  // both tracks take it.
  for (const int ms : {130, 155, 160}) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("BFramesStepBack" + std::to_string(ms) + "msAfterKey");
    RecordingCase back{names.back().c_str(), Camera(320, 240, 16, 25, 0, 60, {2.0, 6.0, 10.0, 14.0}), 0, 20000};
    back.camera.bframes = 2;
    back.camera.jumpAt = 4.01;
    back.camera.jumpBy = -ms / 1000.0;
    c.push_back(back);
  }
  RecordingCase soundLate{"SoundFrom12s", Camera(160, 96, 16, 25, 0, 20, {13.0, 15.0}), 0, 2000};
  soundLate.camera.audioFrom = 12.0;
  c.push_back(soundLate);
  RecordingCase picturesLate{"PicturesFrom12s", Camera(160, 96, 16, 25, 0, 20, {13.0, 15.0}), 0, 2000};
  picturesLate.camera.videoFrom = 12.0;
  c.push_back(picturesLate);
  RecordingCase joined{"KeyEvery12sJoinedLate", Camera(160, 96, 26, 300, 0, 20, {13.0, 20.0}), 0, 2000};
  joined.camera.joinAt = 2.0;
  c.push_back(joined);
  // A camera whose key frames after the first are intra pictures but no
  // IDR (an open GOP), joined between them: the video begins at such a
  // picture, without the B-frame shown before it that refers to the group
  // before it.
  RecordingCase open{"OpenGopJoinedLate", Camera(160, 96, 8, 50, 0, 20, {3.04, 7.04}), 0, 2000};
  open.camera.bframes = 2;
  open.camera.openGop = true;
  open.camera.joinAt = 1.0;
  c.push_back(open);
  // The last picture is a key picture (a download cut right after one):
  // it is held as every other, so its group before it is shown in order
  // at its times, and it lasts one picture time like every other (every
  // reader counts it, at an even frame rate).
  for (const int b : {0, 1, 2, 3}) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("EndsOnKeyPicture" + std::to_string(b) + "BFrames");
    RecordingCase end{names.back().c_str(), Camera(160, 96, 2.04, 25, 0, 20, {0.52, 1.6}), 0, 1000};
    end.camera.bframes = b;
    c.push_back(end);
  }
  // Stamps that jitter on every picture and every sound chunk (uniform,
  // seeded), with 0, 1 and 2 B-frames: the jitter is followed smoothly, no
  // step is found, no silence filled in and no sound left out.
  const struct {
    int pictureMs, soundMs, bframes;
    uint32_t seed;
  } jitters[] = {{5, 5, 0, 1}, {10, 10, 1, 2}, {10, 10, 2, 3}, {15, 15, 0, 4}, {15, 15, 2, 5},
                 {20, 20, 0, 6}, {20, 20, 1, 7}, {20, 20, 2, 8}, {0, 15, 0, 9}, {20, 0, 0, 10}};
  for (const auto& j : jitters) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("Jitter" + std::to_string(j.pictureMs) + "ms" + std::to_string(j.soundMs) + "msSound" +
                    std::to_string(j.bframes) + "BFramesSeed" + std::to_string(j.seed));
    RecordingCase jit{names.back().c_str(), Camera(160, 96, 16, 25, 0, 20, {}), 0, 20000};
    for (double m = 1.0; m < 16; m += 1.0) jit.camera.markers.push_back(m);
    jit.camera.bframes = j.bframes;
    jit.camera.pictureJitterUs = j.pictureMs * 1000;
    jit.camera.soundJitterUs = j.soundMs * 1000;
    jit.camera.jitterSeed = j.seed;
    c.push_back(jit);
  }
  // Steps of the clock of 30 ms and more, back and forward, at seeded
  // random times (pictures and sound chunks alike): each step back is found.
  for (uint32_t seed : {11u, 12u, 13u}) {
    static std::deque<std::string> names;  // the cases keep pointers to them
    names.push_back("RandomStepsSeed" + std::to_string(seed));
    RecordingCase steps{names.back().c_str(), Camera(160, 96, 16, 25, 0, 20, {}), 0, 2000};
    for (double m = 1.0; m < 16; m += 1.0) steps.camera.markers.push_back(m);
    steps.camera.bframes = static_cast<int>(seed % 3);
    uint32_t state = seed;
    auto draw = [&state](uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    for (double at = 2.0 + draw(1000) / 1000.0; at < 15.0; at += 2.5 + draw(1000) / 1000.0) {
      const double by = (30 + draw(271)) / 1000.0;
      steps.camera.steps.emplace_back(at, draw(2) ? by : -by);
    }
    c.push_back(steps);
  }
  RecordingCase wild{"StampNear2To63", Camera(160, 96, 8, 25, 0, 20, {1.0, 6.0}), 0, 2000};
  wild.camera.wildAt = 4.0;
  wild.camera.wildStamp = (1ull << 63) - 1000;
  c.push_back(wild);
  return c;
}

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

uint32_t MovieTimeScale(const std::vector<uint8_t>& file) {
  for (size_t i = 4; i + 24 < file.size(); ++i) {
    if (std::memcmp(file.data() + i, "mvhd", 4) == 0 && file[i + 4] == 0) {
      const uint8_t* p = file.data() + i + 16;
      return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
  }
  return 0;
}

class CameraRecordings : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(CameraRecordings, EveryPictureAndSoundInStepReachTheMp4) {
  const RecordingCase& c = GetParam();
  const rectest::CameraRecording rec = rectest::MakeCameraRecording(c.camera);
  ASSERT_GE(rec.maxKeyBytes, c.keyBytes) << "the fixture makes key frames as large as cameras do";
  mediatest::TempDir dir;
  const std::string stream = dir.path + "/rec.stream";
  const std::string mp4 = dir.path + "/rec.mp4";
  ASSERT_TRUE(rec.file.Write(stream));

  // The pictures from the first key frame on reach the file, but for those
  // shown before it (they refer to pictures before it); it and the IDR
  // pictures after it are key frames. The file begins with the earlier of
  // the tracks.
  const CameraOptions& o = c.camera;
  size_t firstKey = 0;
  while (firstKey < rec.pictures.size() && !rec.pictures[firstKey].key) ++firstKey;
  ASSERT_LT(firstKey, rec.pictures.size());
  const int startDisplay = rec.pictures[firstKey].display;
  size_t leftOut = firstKey;
  int keys = 0;
  double videoFrom = 1e9;
  for (size_t i = firstKey; i < rec.pictures.size(); ++i) {
    if (rec.pictures[i].display < startDisplay) {
      ++leftOut;
      continue;
    }
    keys += i == firstKey || rec.pictures[i].idr ? 1 : 0;
    videoFrom = std::min(videoFrom, double(rec.pictures[i].display) / o.fps);
  }
  const int pictures = static_cast<int>(rec.pictures.size() - leftOut);
  ASSERT_GE(rec.firstAudioSec, 0);
  const double start = std::min(videoFrom, rec.firstAudioSec);
  // A step forward is kept as a gap; a step back of more than 20 ms is
  // taken up (both tracks go on where they were); a smaller one is as the
  // stamps say.
  std::vector<std::pair<double, double>> steps = o.steps;
  if (o.jumpAt >= 0) steps.emplace_back(o.jumpAt, o.jumpBy);
  uint32_t stepsBack = 0;
  for (const auto& st : steps) stepsBack += st.second < -0.020 ? 1 : 0;
  auto shownAt = [&](double cameraTime) {
    double t = cameraTime - start;
    for (const auto& st : steps)
      if (cameraTime >= st.first - 1e-9 && st.second >= -0.020) t += st.second;
    return t;
  };

  // Stamps that jitter put a picture off its time by up to the jitter (and
  // the file's start, the first stamp, off by up to either track's).
  const double jitterSec = static_cast<double>(std::max(o.pictureJitterUs, o.soundJitterUs)) / 1e6;

  ConvertReport report;
  EXPECT_EQ(CFileDownload::ConvertStreamFile(stream, mp4, &report), ConvertOutcome::kConverted) << report.Summary();
  if (o.pictureJitterUs > 0 || o.soundJitterUs > 0) {
    EXPECT_EQ(report.writer.silenceSamples, report.writer.leadSamples) << "no silence for jitter: " << report.Summary();
    EXPECT_EQ(report.writer.overlapSamples, 0u) << "no sound cut for jitter: " << report.Summary();
  }
  EXPECT_FALSE(report.Lost()) << report.Summary();
  EXPECT_EQ(report.writer.pictures, rec.pictures.size());
  EXPECT_EQ(report.writer.picturesWritten, static_cast<uint32_t>(pictures));
  EXPECT_EQ(report.writer.picturesBeforeKeyFrame, leftOut);
  EXPECT_EQ(report.writer.reordered, o.bframes > 0);
  EXPECT_EQ(report.writer.clockJumps, stepsBack)
      << "a jump of 120 s is kept as a gap, not cut out; a stamp out of line is no step";

  const rectest::QtProbe q = rectest::ProbeWithQtdemux(mp4);
  ASSERT_TRUE(q.ok) << q.text;
  SCOPED_TRACE(q.text);
  EXPECT_EQ(q.video.codec, "h264");
  EXPECT_EQ(q.video.width, o.width);
  EXPECT_EQ(q.video.height, o.height);
  EXPECT_EQ(q.video.samples, pictures);
  EXPECT_EQ(q.video.keys, keys);
  EXPECT_EQ(q.video.decoded, pictures);
  EXPECT_EQ(q.video.errors, 0);
  // (The file begins at the first stamp, itself off by up to the jitter.)
  EXPECT_NEAR(q.video.firstUs / 1e6, shownAt(videoFrom), 0.001 + 2 * jitterSec);
  EXPECT_NEAR(q.video.endUs / 1e6, shownAt(o.seconds), 0.001 + (jitterSec > 0 ? jitterSec + 0.001 * o.seconds : 0));

  EXPECT_EQ(q.audio.codec, "aac");
  EXPECT_EQ(q.audio.rate, 8000);
  EXPECT_EQ(q.audio.channels, 1) << "the sample entry says mono, as the sound is";
  EXPECT_EQ(q.audio.errors, 0);
  // The sound track begins with the file (silence before sound that
  // begins late), the picture track where its first key frame is shown.
  // (Where a jittered first picture's stamp came before the first sound's,
  // the sound begins that much, at most the jitter, after the file, and
  // qtdemux then shows the encoder's priming frame, 128 ms, before it.)
  if (jitterSec > 0) {
    EXPECT_GE(q.audio.firstUs, -128000);
    EXPECT_LE(q.audio.firstUs, 0);
  } else {
    EXPECT_EQ(q.audio.firstUs, 0);
  }
  // qtdemux leaves out the last AAC frame of any file whose sound begins
  // with an edit (the encoder's delay): the sound ends within two frames
  // (256 ms at 8 kHz) of the pictures.
  EXPECT_NEAR(q.audio.endUs / 1e6, shownAt(o.seconds), 0.256);

  // Markers: each white picture where the camera showed it, and its beep
  // with it.
  ASSERT_EQ(q.flashes.size(), o.markers.size());
  ASSERT_EQ(q.beeps.size(), o.markers.size());
  int64_t worst = 0;
  int over20 = 0;
  double sumAbs = 0;
  for (size_t i = 0; i < o.markers.size(); ++i) {
    const double m = o.markers[i];
    EXPECT_NEAR(q.flashes[i] / 1e6, shownAt(m), 0.0005 + 2 * jitterSec) << "marker " << m;
    EXPECT_NEAR(static_cast<double>(q.beeps[i] - q.flashes[i]), 0.0, static_cast<double>(c.avToleranceUs))
        << "sound against pictures at marker " << m;
    const int64_t d = q.beeps[i] - q.flashes[i];
    if (std::llabs(d) > std::llabs(worst)) worst = d;
    over20 += std::llabs(d) > 20000 ? 1 : 0;
    sumAbs += std::fabs(static_cast<double>(d));
  }
  std::printf("[ markers  ] %s: %zu markers, sound against pictures at worst %+.1f ms, on average %.1f ms, %d over 20 ms\n",
              c.name, o.markers.size(), worst / 1000.0, o.markers.empty() ? 0.0 : sumAbs / o.markers.size() / 1000.0,
              over20);

  // Every picture is shown in the order the camera took them.
  ASSERT_EQ(q.pictures.size(), static_cast<size_t>(pictures));
  std::vector<std::pair<int, int64_t>> shown;  // (taken, shown at), in decode order
  for (size_t i = firstKey, j = 0; i < rec.pictures.size(); ++i) {
    if (rec.pictures[i].display < startDisplay) continue;
    shown.emplace_back(rec.pictures[i].display, q.pictures[j++]);
  }
  const std::vector<std::pair<int, int64_t>> decodeOrder = shown;
  std::sort(shown.begin(), shown.end());
  int outOfOrder = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    if (shown[i].second <= shown[i - 1].second) {
      if (outOfOrder++ < 5)
        ADD_FAILURE() << "picture " << shown[i].first << " shown at " << shown[i].second << " us, not after picture "
                      << shown[i - 1].first << " at " << shown[i - 1].second << " us";
    }
  }
  EXPECT_EQ(outOfOrder, 0);

  // The other readers see the same pictures at the same times (against
  // each one's first picture shown).
  auto relative = [](const std::vector<int64_t>& pts) {
    std::vector<int64_t> r = pts;
    const int64_t first = r.empty() ? 0 : *std::min_element(r.begin(), r.end());
    for (int64_t& v : r) v -= first;
    return r;
  };
  const std::vector<int64_t> qt = relative(q.pictures);
  for (const rectest::ReaderPictures& reader :
       {rectest::FfprobePictures(mp4), rectest::MediainfoPictures(mp4), rectest::Mp4boxPictures(mp4)}) {
    if (!reader.available) continue;
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.count, pictures);
    if (reader.pts.empty()) continue;
    const std::vector<int64_t> other = relative(reader.pts);
    ASSERT_EQ(other.size(), qt.size());
    int differ = 0;
    for (size_t i = 0; i < qt.size(); ++i) {
      if (std::llabs(other[i] - qt[i]) > 1000 && differ++ < 5)
        ADD_FAILURE() << "picture " << decodeOrder[i].first << ": " << other[i] << " us against qtdemux's " << qt[i];
    }
    EXPECT_EQ(differ, 0);
  }

  // A file that ends on a key picture: its last picture lasts one picture
  // time, so mediainfo counts every picture itself (not only the sample
  // table's count) at an even frame rate. Pictures stamped as they leave
  // the encoder: no empty edit before them, which mediainfo would count.
  const std::string name = c.name;
  if ((name.rfind("EndsOnKeyPicture", 0) == 0 || name.rfind("BFramesDecodeStamps", 0) == 0) &&
      rectest::OnPath("mediainfo")) {
    int status = 0;
    const std::string said = rectest::RunCommand(
        "mediainfo --Inform='Video;%FrameCount%|%FrameRate%|%FrameRate_Mode%' '" + mp4 + "' 2>/dev/null", &status);
    EXPECT_EQ(said.substr(0, said.find_last_not_of("\r\n") + 1),
              std::to_string(pictures) + "|" + std::to_string(o.fps) + ".000|CFR");
  }

  const std::vector<uint8_t> bytes = rectest::ReadWhole(mp4);
  EXPECT_EQ(MovieTimeScale(bytes), 90000u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraRecordings, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
