// The relay server's questions to a camera before it opens a stream, asked
// of the ONVIF test device: device information, the first profile, and a
// unicast stream address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestDevice.h"
#include "RelayServer.h"
#include "stdsoap2.h"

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

// What the real calls give for what a camera does, and whether the server
// takes it as the camera being down (paused for everyone) or as the answer
// to one request: a fault for the channel's stream address is the request's,
// whatever its code; a Receiver fault to the questions every request asks
// alike, no connection and no answer in time say the camera is down.
TEST(RelayCamera, TheResultsSayWhetherTheCameraIsDownOrAnsweredTheRequest) {
  const std::string sender_fault =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code>"
      "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>ter:InvalidArgVal"
      "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">"
      "No such channel</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The same fault in another prefix: the SOAP stack reads its code as a
  // fault of no known kind (SOAP_FAULT), still the camera's answer.
  std::string other_prefix = sender_fault;
  for (size_t at; (at = other_prefix.find("SOAP-ENV")) != std::string::npos;) other_prefix.replace(at, 8, "s");
  struct Row {
    const char* what;
    std::function<void(onvif_test::OnvifTestDevice&)> make;
    int rc;
    relay::CameraStep step;
    bool down;
  };
  const Row rows[] = {
      {"a Sender fault for the channel's stream address",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetStreamUri", sender_fault, 400); }, SOAP_CLI_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Sender fault for the channel in another prefix",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetStreamUri", other_prefix, 400); }, SOAP_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Sender fault to the device information",
       [&](onvif_test::OnvifTestDevice& d) { d.SetRawAnswer("GetDeviceInformation", sender_fault, 400); },
       SOAP_CLI_FAULT, relay::CameraStep::kDevice, false},
      {"a Receiver fault for the channel's stream address",
       [](onvif_test::OnvifTestDevice& d) { d.SetFaults({"GetStreamUri"}); }, SOAP_SVR_FAULT,
       relay::CameraStep::kChannel, false},
      {"a Receiver fault to the profiles", [](onvif_test::OnvifTestDevice& d) { d.SetFaults({"GetProfiles"}); },
       SOAP_SVR_FAULT, relay::CameraStep::kDevice, true},
      {"no answer in time", [](onvif_test::OnvifTestDevice& d) { d.Hold("GetDeviceInformation"); },
       ONVIF_ERR_DEADLINE, relay::CameraStep::kDevice, true},
      {"no connection", [](onvif_test::OnvifTestDevice& d) { d.Stop(); }, SOAP_TCP_ERROR,
       relay::CameraStep::kDevice, true},
  };
  const relay::CameraOps ops = relay::OnvifCameraOps(std::chrono::milliseconds(1500));
  std::atomic<bool> stop{false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    onvif_test::OnvifTestDevice device;
    ASSERT_TRUE(device.Start());
    const std::string url = device.deviceUrl();
    row.make(device);
    relay::CameraStream cam;
    const int rc = ops.describe(url, 7, stop, &cam);
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(cam.failed_at, row.step);
    EXPECT_EQ(relay::SaysCameraDown(cam.failed_at, rc), row.down);
    device.ReleaseHeld();
    device.Stop();
  }
  // The RTSP library's own: a server that cannot be reached or gives no
  // description is down; a stream without video, or one it cannot set up,
  // is the request's.
  EXPECT_TRUE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_CONNECT));
  EXPECT_TRUE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_DESCRIBE));
  EXPECT_FALSE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_NO_VIDEO));
  EXPECT_FALSE(relay::SaysCameraDown(relay::CameraStep::kRtsp, RTSP_ERR_NO_TRACK));
}

}  // namespace
