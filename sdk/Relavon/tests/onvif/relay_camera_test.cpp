// The relay server's questions to a camera before it opens a stream, asked
// of the ONVIF test device: device information, the first profile, and a
// unicast stream address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestDevice.h"
#include "RelayServer.h"

namespace {

TEST(RelayCamera, AsksForTheFirstProfilesUnicastStreamAndStopsAtTheFirstFailure) {
  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options o;
  o.streamUri = "rtsp://127.0.0.1:8554/live/1-1";
  ASSERT_TRUE(device.Start(o));
  device.Edit([](onvif_test::DeviceState& s) {
    ASSERT_FALSE(s.profiles.empty());
    s.profiles[0].token = "FirstProfile";
    s.profiles[0].videoEncoder->width = 704;
    s.profiles[0].videoEncoder->height = 576;
    s.profiles[0].videoEncoder->frameRateLimit = 12;
  });
  const relay::CameraOps ops = relay::OnvifCameraOps();
  std::atomic<bool> stop{false};

  relay::CameraStream cam;
  ASSERT_EQ(ops.describe(device.deviceUrl(), 1, stop, &cam), 0);
  EXPECT_EQ(cam.width, 704);
  EXPECT_EQ(cam.height, 576);
  EXPECT_EQ(cam.frame_rate, 12);
  EXPECT_EQ(cam.uri, o.streamUri);
  onvif_test::Request uri = device.LastRequest();
  ASSERT_EQ(uri.op, "GetStreamUri");
  EXPECT_NE(uri.body.find("RTP-Unicast"), std::string::npos) << "never multicast, whatever the track:\n" << uri.body;
  EXPECT_NE(uri.body.find("FirstProfile"), std::string::npos) << uri.body;

  // Each step's failure is returned and nothing after it is asked.
  const std::vector<std::string> steps = {"GetDeviceInformation", "GetProfiles", "GetProfile", "GetStreamUri"};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    device.SetFaults({steps[i]});
    device.ClearRequests();
    relay::CameraStream none;
    EXPECT_NE(ops.describe(device.deviceUrl(), 0, stop, &none), 0);
    std::set<std::string> asked;
    for (const onvif_test::Request& r : device.Requests()) asked.insert(r.op);
    for (size_t j = 0; j < steps.size(); ++j) EXPECT_EQ(asked.count(steps[j]), j <= i ? 1u : 0u) << steps[j];
  }

  // Once the server stops, nothing more is asked.
  device.SetFaults({});
  device.ClearRequests();
  stop = true;
  relay::CameraStream none;
  EXPECT_NE(ops.describe(device.deviceUrl(), 0, stop, &none), 0);
  EXPECT_TRUE(device.Requests().empty());
  device.Stop();
}

// A camera that drips its answers byte by byte keeps the relay's camera
// thread (and so Stop) no longer than the budget of the four questions.
TEST(RelayCamera, TheQuestionsEndWithinTheirBudgetWhateverTheCameraDoes) {
  onvif_test::OnvifTestDevice device;
  onvif_test::OnvifTestDevice::Options o;
  o.quirks.dripMs = 20;  // a few KiB of answers: minutes
  ASSERT_TRUE(device.Start(o));
  const relay::CameraOps ops = relay::OnvifCameraOps(std::chrono::milliseconds(1000));
  std::atomic<bool> stop{false};
  relay::CameraStream cam;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ops.describe(device.deviceUrl(), 0, stop, &cam), ONVIF_ERR_DEADLINE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "a hang guard only";
  device.Stop();
}

}  // namespace
