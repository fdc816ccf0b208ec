// Camera recordings as real cameras make them (key frames of hundreds of KB
// at 1080p, a 1 MB 4K key frame, B-frames stamped either way, an audio
// converter 0.1 % fast or slow, a camera clock that jumps 120 s or steps
// back as an NTP correction does, sound or pictures that begin 12 s late, a
// download that begins between key frames 12 s apart or between the intra
// pictures of an open GOP, a stamp near 2^63)
// converted into MP4 files and read back by GStreamer's qtdemux, which
// reads the boxes its own way: every picture from the first key frame on
// and every key frame is there, each track begins where it began, the
// sound is mono AAC, and at each marker the beep starts where the white
// picture is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CFileDownload.h"
#include "camera_recording.h"
#include "media_test_util.h"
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
  RecordingCase bd{"BFramesDecodeStamps", Camera(320, 240, 4, 25, 0, 60, {1.0, 2.52}), 0, 2000};
  bd.camera.bframes = 2;
  bd.camera.stampsInDecodeOrder = true;
  c.push_back(bd);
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
  const double forward = o.jumpAt >= 0 && o.jumpBy > 0 ? o.jumpBy : 0;  // kept as a gap; a step back is taken up
  auto shownAt = [&](double cameraTime) { return cameraTime - start + (cameraTime >= o.jumpAt ? forward : 0); };

  ConvertReport report;
  EXPECT_EQ(CFileDownload::ConvertStreamFile(stream, mp4, &report), ConvertOutcome::kConverted) << report.Summary();
  EXPECT_FALSE(report.Lost()) << report.Summary();
  EXPECT_EQ(report.writer.pictures, rec.pictures.size());
  EXPECT_EQ(report.writer.picturesWritten, static_cast<uint32_t>(pictures));
  EXPECT_EQ(report.writer.picturesBeforeKeyFrame, leftOut);
  EXPECT_EQ(report.writer.reordered, o.bframes > 0);
  EXPECT_EQ(report.writer.clockJumps, o.jumpBy < 0 ? 1u : 0u)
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
  EXPECT_NEAR(q.video.firstUs / 1e6, shownAt(videoFrom), 0.001);
  EXPECT_NEAR(q.video.endUs / 1e6, shownAt(o.seconds), 0.001);

  EXPECT_EQ(q.audio.codec, "aac");
  EXPECT_EQ(q.audio.rate, 8000);
  EXPECT_EQ(q.audio.channels, 1) << "the sample entry says mono, as the sound is";
  EXPECT_EQ(q.audio.errors, 0);
  // The sound track begins with the file (silence before sound that
  // begins late), the picture track where its first key frame is shown.
  EXPECT_EQ(q.audio.firstUs, 0);
  // qtdemux leaves out the last AAC frame of any file whose sound begins
  // with an edit (the encoder's delay): the sound ends within two frames
  // (256 ms at 8 kHz) of the pictures.
  EXPECT_NEAR(q.audio.endUs / 1e6, shownAt(o.seconds), 0.256);

  // Markers: each white picture where the camera showed it, and its beep
  // with it.
  ASSERT_EQ(q.flashes.size(), o.markers.size());
  ASSERT_EQ(q.beeps.size(), o.markers.size());
  for (size_t i = 0; i < o.markers.size(); ++i) {
    const double m = o.markers[i];
    EXPECT_NEAR(q.flashes[i] / 1e6, shownAt(m), 0.0005) << "marker " << m;
    EXPECT_NEAR(static_cast<double>(q.beeps[i] - q.flashes[i]), 0.0, static_cast<double>(c.avToleranceUs))
        << "sound against pictures at marker " << m;
  }

  const std::vector<uint8_t> bytes = rectest::ReadWhole(mp4);
  EXPECT_EQ(MovieTimeScale(bytes), 90000u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraRecordings, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
