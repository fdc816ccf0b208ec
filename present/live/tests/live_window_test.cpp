// The live pipeline end to end on real peers: the RTSP test server's stream
// through Streva into a pipeline that draws into a real X window under the
// test command's Xvfb; what the window shows is read back and compared with
// the pipeline's own snapshot of the same picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "CLiveStream.h"
#include "RTSP_Stream_SDK.h"
#include "RtspTestServer.h"
// Xlib last: its macros (Bool, Status, None) clash with Qt's headers.
#include "x_test_window.h"

namespace {

using velko::display::testing::XTestWindow;

// The window's slot in the shared grid (x_test_window.h): the live tests use 13.
constexpr int kSlot = 13;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Feed {
  CLiveStream* stream = nullptr;
  std::atomic<bool> open{true};
  std::atomic<int> video{0};
  std::atomic<int> audio{0};
};

int STDCALL OnFrame(int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data, int len,
                    void* user) {
  auto* feed = static_cast<Feed*>(user);
  if (!feed->open.load()) return 0;
  feed->stream->SetCurrentFrame(data, static_cast<uint32_t>(len), media == RTSP_MEDIA_VIDEO ? 0 : 1,
                                static_cast<uint32_t>(info->nalType), info->timestamp);
  (media == RTSP_MEDIA_VIDEO ? feed->video : feed->audio)++;
  return 0;
}

// The window's pixels as the server has them.
QImage GrabWindow(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  QImage out(kWidth, kHeight, QImage::Format_RGB32);
  if (image == nullptr) return QImage();
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return mask ? static_cast<int>(((pixel >> shift) & mask) * 255 / mask) : 0;
  };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.setPixel(x, y, qRgb(channel(p, visual->red_mask), channel(p, visual->green_mask),
                              channel(p, visual->blue_mask)));
    }
  }
  XDestroyImage(image);
  return out;
}

// Pixels of a that differ from b by more than the tolerance in a channel,
// and pixels of a that are bright (the test pattern's ball).
struct Comparison {
  int differing = 0;
  int bright = 0;
};

Comparison Compare(const QImage& a, const QImage& b, int tolerance) {
  Comparison c;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance) {
        ++c.differing;
      }
      if (qGray(p) > 128) ++c.bright;
    }
  }
  return c;
}

TEST(LiveWindow, RtspStreamIsDrawnIntoARealWindow) {
  Display* display = XTestWindow::OpenDisplay();
  if (display == nullptr) GTEST_SKIP() << "no X display";
  std::unique_ptr<Display, int (*)(Display*)> closeDisplay(display, XCloseDisplay);
  XTestWindow window(display, kSlot, kWidth, kHeight);

  RtspTestServer server;
  RtspTestServer::Options options;
  options.width = kWidth;
  options.height = kHeight;
  ASSERT_TRUE(server.Start(options)) << server.error();
  RTSP_Stream_SDKInit();

  AudioParam audio{AUDIO_TYPE_G711A, 1, 16, 8000};
  CLiveStream::SetNoticeFunction([](const QString&, const QString&, const QString&) {});
  CLiveStream stream(window.id(), AV_VIDEO_H264, &audio);
  std::atomic<int> shown{0};
  stream.SetShownObserver([&](uint32_t) { ++shown; });
  stream.SetSound(true);

  Feed feed;
  feed.stream = &stream;
  LiveStreamId id;
  std::memset(&id, 0, sizeof id);
  std::strncpy(id.szDevId, "live-window-test", sizeof id.szDevId - 1);
  std::strncpy(id.url, server.url().c_str(), sizeof id.url - 1);
  int handle = 0;
  ASSERT_EQ(RTSP_OpenLiveSteam(&id, OnFrame, &feed, &handle), 0);
  ASSERT_EQ(RTSP_StartLiveSteam(handle), 0);

  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shown.load() < 20 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  feed.open = false;
  RTSP_StopLiveSteam(handle);
  RTSP_CloseLiveSteam(handle, OnFrame);  // returns once the data thread has ended
  ASSERT_GE(shown.load(), 20) << "video units " << feed.video.load();
  EXPECT_GT(feed.audio.load(), 0);
  EXPECT_GT(stream.GetVideoFrameCount(), 20);

  // The last picture decoded is the one on the screen: its snapshot and the
  // window agree (the decode thread may still finish a picture, so look a
  // few times).
  QTemporaryDir dir;
  Comparison best;
  best.differing = kWidth * kHeight;
  for (int attempt = 0; attempt < 50 && best.differing > kWidth * kHeight / 100; ++attempt) {
    ASSERT_EQ(stream.CapturePicture(dir.path(), QStringLiteral("urn:uuid:live-window"), 1), 0);
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Time);
    ASSERT_FALSE(files.isEmpty());
    const QImage snapshot(dir.filePath(files.first()));
    ASSERT_EQ(snapshot.size(), QSize(kWidth, kHeight));
    XSync(display, False);
    const QImage onScreen = GrabWindow(display, static_cast<Window>(window.id()));
    ASSERT_FALSE(onScreen.isNull());
    const Comparison c = Compare(onScreen, snapshot.convertToFormat(QImage::Format_RGB32), 24);
    if (c.differing < best.differing) best = c;
    if (best.differing > kWidth * kHeight / 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(best.differing, kWidth * kHeight / 100) << "window and snapshot differ";
  EXPECT_GT(best.bright, 100) << "the test pattern's ball is on the screen";
  CLiveStream::SetNoticeFunction(nullptr);
}

}  // namespace
