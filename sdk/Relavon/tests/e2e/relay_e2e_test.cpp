// The whole relay road in one process over loopback: GStreamer's RTSP test
// server as the camera's stream, the ONVIF test device as its device and
// media services, the discovery responder announcing it, the relay server
// with the real discovery, ONVIF and RTSP libraries, and two relay clients.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OnvifResponder.h"
#include "OnvifTestDevice.h"
#include "RelayClient.h"
#include "RelayServer.h"
#include "RtspTestServer.h"
#include "h264dec.h"
#include "relay_test_util.h"
#include "scoutel.h"

namespace {

using namespace relay_test;
using velko::h264dec::Decoder;

// What one relay client saw: its device lists, and its video decoded as it
// came (from the first parameter set on, as a player starts).
struct Host {
  std::mutex mu;
  std::map<std::string, tag_DevListInfo_s> devices;  // latest record per endpoint
  int lists = 0;
  std::unique_ptr<Decoder> decoder = Decoder::Create(velko::h264dec::Config());
  bool started = false;
  int pictures = 0;
  int errors = 0;
  int width = 0, height = 0;
  int audio = 0;
  std::string keys;  // every other key seen

  static int STDCALL OnFrame(const tag_StreamRespInfo_S* f, int, const void*, void* user) {
    auto* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mu);
    if (std::string(f->key) != "cam-main") h->keys += f->key;
    if (f->media == 1) {
      ++h->audio;
      return 0;
    }
    if (!h->started && f->nalType != 7) return 0;
    h->started = true;
    velko::h264dec::Picture p;
    int rc = h->decoder->DecodeStream(reinterpret_cast<const uint8_t*>(f + 1), f->len, 0, &p);
    if (rc == velko::h264dec::kOk) {
      ++h->pictures;
      h->width = p.width;
      h->height = p.height;
    } else if (rc == velko::h264dec::kError) {
      ++h->errors;
    }
    return 0;
  }
  static int STDCALL OnList(int count, const tag_DevListInfo_s* records, void* user) {
    auto* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mu);
    ++h->lists;
    for (int i = 0; i < count; ++i) h->devices[records[i].szEndpoint] = records[i];
    return 0;
  }
  int Online(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = devices.find(endpoint);
    return it == devices.end() ? -1 : it->second.online;
  }
  int Pictures() {
    std::lock_guard<std::mutex> lock(mu);
    return pictures;
  }
};

TEST(RelayEndToEnd, DeviceListAndOneCameraStreamSharedByTwoClients) {
  RtspTestServer rtsp;
  RtspTestServer::Options ro;
  ro.width = 320;
  ro.height = 240;
  ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();

  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options dopt;
  dopt.streamUri = rtsp.url();
  ASSERT_TRUE(device.Start(dopt));

  onvif_responder::Options aopt;
  aopt.cameras.push_back({});
  aopt.cameras[0].endpoint = "urn:uuid:relay-e2e-camera";
  aopt.cameras[0].xaddrs = {device.deviceUrl()};
  std::string error;
  auto responder = onvif_responder::Responder::Start(aopt, &error);
  ASSERT_TRUE(responder) << error;
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(("127.0.0.1:" + std::to_string(responder->port())).c_str()), 0);
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeWindow(200), 0);

  relay::ServerOptions so;
  so.bind_ip = "127.0.0.1";
  so.port = 0;
  so.probe_interval = std::chrono::milliseconds(300);
  auto server = std::make_unique<relay::CServer>(so);
  ASSERT_EQ(server->Start(), 0);

  Host one, two;
  relay::CClient first, second;
  first.SetStreamCallBack(&Host::OnFrame, &one);
  first.SetDevlistCallBack(&Host::OnList, &one);
  second.SetStreamCallBack(&Host::OnFrame, &two);
  ASSERT_EQ(first.Init("127.0.0.1", server->port()), 0);
  ASSERT_EQ(second.Init("127.0.0.1", server->port()), 0);

  // The device list: the camera that discovery found, online.
  EXPECT_EQ(first.DevlistRequest(20000), 0);
  ASSERT_TRUE(WaitFor([&] { return one.Online("urn:uuid:relay-e2e-camera") == 1; }));
  {
    std::lock_guard<std::mutex> lock(one.mu);
    const tag_DevListInfo_s& d = one.devices["urn:uuid:relay-e2e-camera"];
    EXPECT_STREQ(d.szIp, "127.0.0.1");
    EXPECT_EQ(std::string(d.szAddr), device.deviceUrl());
  }

  // One camera stream for both clients.
  tag_StreamReqInfo_S r = Request(1, "cam-main", "127.0.0.1", device.deviceUrl(), 0, 1);
  tag_StreamSigRespInfo_S reply{};
  ASSERT_EQ(first.StreamRequest(&r, 30000, &reply), 0);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.width, 1280) << "from the camera's first profile";
  EXPECT_EQ(reply.height, 720);
  EXPECT_EQ(reply.frameRate, 25);
  tag_StreamSigRespInfo_S reply2{};
  ASSERT_EQ(second.StreamRequest(&r, 30000, &reply2), 0);
  ASSERT_EQ(reply2.result, 0);
  EXPECT_EQ(reply2.width, 1280);
  ASSERT_TRUE(WaitFor([&] { return server->GetStats().subscriptions == 2; }));
  EXPECT_EQ(server->GetStats().open_streams, 1u);

  ASSERT_TRUE(WaitFor([&] { return one.Pictures() >= 30 && two.Pictures() >= 30; }))
      << one.Pictures() << " and " << two.Pictures() << " pictures";
  for (Host* h : {&one, &two}) {
    std::lock_guard<std::mutex> lock(h->mu);
    EXPECT_EQ(h->errors, 0);
    EXPECT_EQ(h->width, 320);
    EXPECT_EQ(h->height, 240);
    EXPECT_GT(h->audio, 0);
    EXPECT_EQ(h->keys, "");
  }

  // The camera stops answering discovery: the list tells of it.
  responder->Stop();
  ASSERT_TRUE(WaitFor([&] { return one.Online("urn:uuid:relay-e2e-camera") == 0; }));

  // Everything ends at once, every thread joined.
  auto ended = std::async(std::launch::async, [&] {
    second.UnInit();
    first.UnInit();
    return server->Stop();
  });
  ASSERT_EQ(ended.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(ended.get(), 0);
  ONVIF_DISCOVERY_SDK_SetProbeTarget(nullptr);
}

}  // namespace
