// The live page against real peers: an ONVIF camera made of the ONVIF test
// device and GStreamer's RTSP test server, reached through the device
// manager's ONVIF backend and the RTSP library; its cell shows pictures, and
// a stream whose server goes away and comes back is opened again in its
// cell while the camera counts as online.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QTest>

#include "OnvifTestDevice.h"
#include "QVideoOnly.h"
#include "RtspTestServer.h"
#include "SilentRtspServer.h"
#include "norvik_backend.h"
#include "norvik_onvif.h"
#include "realvideo.h"
#include "velko_display.h"

namespace {

using velko::display::FindMemorySurface;
using velko::display::RegisterMemorySurface;
using velko::display::UnregisterMemorySurface;

class LiveOnvif : public testing::Test {
 protected:
  void SetUp() override {
    previous = velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    RtspTestServer::Options ro;
    ro.width = 160;
    ro.height = 96;
    ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();
    onvif_test::OnvifTestDevice::Options dopt;
    dopt.streamUri = rtsp.url();
    ASSERT_TRUE(device.Start(dopt));

    page = std::make_unique<realvideo>();
    page->SetTickSource([this] { return tick.load(); });
    page->resize(640, 480);
    page->show();
    for (int i = 0; i < QVideoOnly::kWinCount; ++i) {
      handles.push_back(page->Wall()->NativeWindow(i));
      RegisterMemorySurface(handles.back(), 160, 96);
    }
  }
  void TearDown() override {
    page.reset();
    for (std::uintptr_t h : handles) UnregisterMemorySurface(h);
    velko::norvik::SetCameraBackend(previous);
  }

  // The records the main window builds for an ONVIF camera (by default
  // the fixture's).
  void Request(DeviceInfo_s* dev, OnvifStreamInfo_s* info, onvif_test::OnvifTestDevice* camera = nullptr,
               const QByteArray& id = "ONVIF-CAM") {
    if (!camera) camera = &device;
    std::memset(dev, 0, sizeof *dev);
    std::memset(info, 0, sizeof *info);
    SetFieldText(dev->szDevId, id);
    SetFieldText(dev->szName, "Door");
    SetFieldText(dev->szAddr, QByteArray::fromStdString(camera->deviceUrl()));
    // The configuration texts the main window passes, as the device
    // manager's configuration query gives them.
    velko::norvik::CameraConfig config;
    ASSERT_EQ(velko::norvik::MakeOnvifCameraBackend()->QueryConfig(camera->deviceUrl(), &config), 0);
    SetFieldText(info->szCfgText1, QByteArray::fromStdString(config.profileToken));
    SetFieldText(info->szCfgText2, QByteArray::fromStdString(config.manufacturer));
    std::memcpy(info->szDevId, dev->szDevId, sizeof info->szDevId);
    std::memcpy(info->szAddr, dev->szAddr, sizeof info->szAddr);
    info->nPort = 554;
  }

  int32_t FrameCount() {
    PreviewStreamInfo_s r;
    return page->StreamRecord(QStringLiteral("ONVIF-CAM"), &r) && r.pStream ? r.pStream->GetVideoFrameCount() : -1;
  }
  int32_t State() {
    PreviewStreamInfo_s r;
    return page->StreamRecord(QStringLiteral("ONVIF-CAM"), &r) ? r.nState : -1;
  }

  std::shared_ptr<velko::norvik::ICameraBackend> previous;
  RtspTestServer rtsp;
  onvif_test::OnvifTestDevice device;
  std::atomic<uint32_t> tick{50000};
  std::unique_ptr<realvideo> page;
  std::vector<std::uintptr_t> handles;
};

TEST_F(LiveOnvif, CameraPlaysAndComesBackAfterItsServerRestarts) {
  DeviceInfo_s dev;
  OnvifStreamInfo_s info;
  ASSERT_NO_FATAL_FAILURE(Request(&dev, &info));
  ASSERT_EQ(page->StartStream(dev, info), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->StartsPending() == 0; }, 60000));
  ASSERT_TRUE(page->Playing().contains(QStringLiteral("ONVIF-CAM")));
  auto surface = FindMemorySurface(handles[0]);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(QTest::qWaitFor([&] { return surface->HasPicture(); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return State() == PREVIEW_PLAYING; }, 60000));

  // The server goes away: once the RTSP library reports the stream broken
  // (after its own 5 s without RTP), the page closes the stream and keeps
  // trying to open it again in the same cell; the server comes back on its
  // port and the pictures with it.
  const int port = rtsp.port();
  rtsp.Stop();
  tick += realvideo::kRtspSettleMs;
  ASSERT_TRUE(QTest::qWaitFor([&] { return State() == PREVIEW_RECONNECT; }, 60000));
  RtspTestServer::Options ro;
  ro.width = 160;
  ro.height = 96;
  ro.extraArgs = {"--port", std::to_string(port)};
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();
  const int32_t before = FrameCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return State() != PREVIEW_RECONNECT && FrameCount() > before; }, 60000));
  EXPECT_EQ(page->Wall()->WinInfo(0).strDevId, QStringLiteral("ONVIF-CAM"));
  EXPECT_EQ(page->Shown(), QSet<QString>{QStringLiteral("ONVIF-CAM")});

  page->CloseVideoWinFromVOnly(QStringLiteral("ONVIF-CAM"));
  EXPECT_TRUE(page->Shown().isEmpty());
}

// Five cameras whose RTSP servers take the connection and never answer,
// each start waiting for its description, when the page goes: the page
// does not wait for the opens to give up (before: it waited for every open's
// own time limit, 8 s); the opens, left to end on their own, end and touch
// nothing of it.
TEST_F(LiveOnvif, ClosingWhileFiveRtspOpensHangWaitsForNone) {
  std::vector<std::unique_ptr<SilentRtspServer>> servers;
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> cameras;
  for (int i = 0; i < 5; ++i) {
    servers.push_back(std::make_unique<SilentRtspServer>());
    ASSERT_TRUE(servers.back()->ok());
    onvif_test::OnvifTestDevice::Options o;
    o.streamUri = servers.back()->url();
    cameras.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start(o));
    DeviceInfo_s dev;
    OnvifStreamInfo_s info;
    ASSERT_NO_FATAL_FAILURE(Request(&dev, &info, cameras.back().get(), "SILENT-" + QByteArray::number(i)));
    ASSERT_EQ(page->StartStream(dev, info), 0);
  }
  // The RTSP library gives an open up 8 s after it asked (four tries of 2 s).
  for (auto& s : servers) ASSERT_TRUE(QTest::qWaitFor([&] { return s->requests() > 0; }, 60000));
  const auto lastAsked = std::chrono::steady_clock::now();
  EXPECT_EQ(page->StartsPending(), 5);
  page.reset();
  const auto gone = std::chrono::steady_clock::now();
  std::printf("[ measured ] the page went %lld ms after the last open asked\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone - lastAsked).count()));
  EXPECT_LT(gone, lastAsked + std::chrono::milliseconds(7500)) << "the page waited for the opens to give up";
  // The abandoned opens give up by themselves and hang up.
  for (auto& s : servers) EXPECT_TRUE(QTest::qWaitFor([&] { return s->hungUp() == s->requests(); }, 60000));
}

}  // namespace
