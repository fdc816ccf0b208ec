#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "PictalSnapshot.h"

namespace {

// A fresh folder per test, removed with its files afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pictal_snapshot_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    for (const std::string& f : Files()) std::remove((path_ + "/" + f).c_str());
    rmdir(path_.c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(dir);
    }
    return names;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A picture decoded by an independent reader (FFmpeg's BMP demuxer and
// decoder): rows top first, blue-green-red pixels, no padding.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
};

bool DecodeWithFfmpeg(const std::string& path, Decoded* out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = false;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVCodecContext* codec = nullptr;
  if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
    const AVCodec* decoder = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
    codec = avcodec_alloc_context3(decoder);
    if (decoder && decoder->id == AV_CODEC_ID_BMP &&
        avcodec_parameters_to_context(codec, format->streams[0]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0 && av_read_frame(format, packet) >= 0 &&
        avcodec_send_packet(codec, packet) >= 0 && avcodec_receive_frame(codec, frame) >= 0 &&
        frame->format == AV_PIX_FMT_BGR24) {
      out->width = frame->width;
      out->height = frame->height;
      out->bgr.resize(static_cast<size_t>(frame->width) * frame->height * 3);
      for (int r = 0; r < frame->height; ++r) {
        std::copy(frame->data[0] + static_cast<size_t>(r) * frame->linesize[0],
                  frame->data[0] + static_cast<size_t>(r) * frame->linesize[0] + frame->width * 3,
                  out->bgr.begin() + static_cast<size_t>(r) * frame->width * 3);
      }
      ok = true;
    }
  }
  avcodec_free_context(&codec);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return ok;
}

// A picture with luma and chroma that vary over it.
struct TestPicture {
  TestPicture(int w, int h, int pad = 0) : width(w), height(h), yStride(w + pad), uvStride((w + 1) / 2 + pad) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    y.assign(static_cast<size_t>(yStride) * h, 0xEE);
    u.assign(static_cast<size_t>(uvStride) * ch, 0xEE);
    v.assign(static_cast<size_t>(uvStride) * ch, 0xEE);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[r * yStride + c] = static_cast<std::uint8_t>(16 + (r * 7 + c * 3) % 220);
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        u[r * uvStride + c] = static_cast<std::uint8_t>(30 + (r * 5 + c * 11) % 200);
        v[r * uvStride + c] = static_cast<std::uint8_t>(40 + (r * 13 + c * 2) % 190);
      }
  }
  PictalPlanes Planes() const {
    PictalPlanes p;
    p.Y = y.data();
    p.U = u.data();
    p.V = v.data();
    p.width = width;
    p.height = height;
    p.yStride = yStride;
    p.uvStride = uvStride;
    return p;
  }
  int width, height, yStride, uvStride;
  std::vector<std::uint8_t> y, u, v;
};

TEST(Yuv420ToBgr24, IntegerConversionOfKnownColours) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},        // black
      {235, 128, 128, 254, 254, 254},  // 76309 x 219 is just below 255 x 65536
      {81, 90, 240, 254, 0, 0},        // pure red
      {0, 0, 0, 0, 135, 0},            // below range: clipped, green from negative chroma
      {255, 255, 255, 255, 125, 255},  // above range: clipped
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> y(4 * 2, c.y), u(2, c.u), v(2, c.v), out(4 * 2 * 3, 0x55);
    Yuv420ToBgr24(y.data(), u.data(), v.data(), out.data(), 4, 2);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(out[i * 3 + 0], c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << i;
      EXPECT_EQ(out[i * 3 + 1], c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << i;
      EXPECT_EQ(out[i * 3 + 2], c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << i;
    }
  }
}

TEST(Yuv420ToBgr24, BottomRowFirstAndStridesRespectedForAnySize) {
  // Sizes that are and are not multiples of 4 and 2; rows padded with 0xEE.
  for (auto size : {std::pair<int, int>{8, 4}, {6, 4}, {5, 3}, {1, 1}, {7, 2}}) {
    TestPicture padded(size.first, size.second, 9);
    TestPicture packed(size.first, size.second, 0);
    const size_t n = static_cast<size_t>(size.first) * size.second * 3;
    std::vector<std::uint8_t> a(n), b(n);
    Yuv420ToBgr24(padded.y.data(), padded.u.data(), padded.v.data(), a.data(), padded.width, padded.height,
                  padded.yStride, padded.uvStride);
    Yuv420ToBgr24(packed.y.data(), packed.u.data(), packed.v.data(), b.data(), packed.width, packed.height);
    EXPECT_EQ(a, b) << size.first << "x" << size.second;
  }
  // Top half white, bottom half black: the output starts with the bottom.
  std::vector<std::uint8_t> y(8 * 4, 16), u(4 * 2, 128), v(4 * 2, 128), out(8 * 4 * 3);
  std::fill(y.begin(), y.begin() + 16, 235);
  Yuv420ToBgr24(y.data(), u.data(), v.data(), out.data(), 8, 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[out.size() - 1], 254);
}

TEST(WriteBmpFile, HeaderSizesAndPaddedRowsReadBackByAnIndependentReader) {
  TempDir dir;
  struct Case {
    int width, height;
    std::uint64_t fileSize;
  } cases[] = {
      {1280, 720, 2764854},   // 3 x 1280 x 720 + 54
      {352, 288, 304182},
      {6, 4, 54 + 20 * 4},    // 18-byte rows padded to 20
      {5, 3, 54 + 16 * 3},    // 15-byte rows padded to 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TestPicture picture(c.width, c.height);
    const std::string path = dir.File("shot-" + std::to_string(c.width) + ".bmp");
    ASSERT_EQ(CapturePlanesToBmp(picture.Planes(), path.c_str()), PICTAL_SNAPSHOT_OK);
    std::vector<std::uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(BmpFileSize(c.width, c.height), c.fileSize);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), c.fileSize);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(Le32(file, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(file[26] | (file[27] << 8), 1);
    EXPECT_EQ(file[28] | (file[29] << 8), 24);
    EXPECT_EQ(Le32(file, 30), 0u);

    // FFmpeg reads the same pixels that the converter made (its rows top first).
    std::vector<std::uint8_t> bgr(static_cast<size_t>(c.width) * c.height * 3);
    Yuv420ToBgr24(picture.y.data(), picture.u.data(), picture.v.data(), bgr.data(), c.width, c.height);
    Decoded decoded;
    ASSERT_TRUE(DecodeWithFfmpeg(path, &decoded));
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    const size_t row = static_cast<size_t>(c.width) * 3;
    for (int r = 0; r < c.height; ++r) {
      ASSERT_TRUE(std::equal(decoded.bgr.begin() + r * row, decoded.bgr.begin() + (r + 1) * row,
                             bgr.begin() + (c.height - 1 - r) * row))
          << "row " << r;
    }
  }
  // Only the snapshots are left: no temporary files.
  EXPECT_EQ(dir.Files().size(), 4u);
}

TEST(WriteBmpFile, UnwritablePathsFailAndLeaveNoFile) {
  TempDir dir;
  TestPicture picture(16, 8);
  const std::string missingFolder = dir.File("no/such/folder/shot.bmp");
  const std::string isFolder = dir.path();
  for (const std::string& path : {missingFolder, isFolder, std::string()}) {
    EXPECT_EQ(CapturePlanesToBmp(picture.Planes(), path.c_str()), PICTAL_SNAPSHOT_WRITE_FAILED) << path;
  }
  EXPECT_TRUE(dir.Files().empty());
  std::vector<std::uint8_t> pixels(16 * 8 * 3);
  EXPECT_EQ(WriteBmpFile(8, 16, nullptr, dir.File("a.bmp").c_str()), 0);
  EXPECT_EQ(WriteBmpFile(0, 16, pixels.data(), dir.File("a.bmp").c_str()), 0);
  EXPECT_EQ(WriteBmpFile(8, 16, pixels.data(), nullptr), 0);
  // A picture without planes is no picture.
  EXPECT_EQ(CapturePlanesToBmp(PictalPlanes{}, dir.File("x.bmp").c_str()), PICTAL_SNAPSHOT_NO_PICTURE);
  EXPECT_TRUE(dir.Files().empty());
}

}  // namespace
