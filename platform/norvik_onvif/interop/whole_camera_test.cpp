// The ONVIF road from discovery to pictures against our own tools: the RTSP
// test server streams, the ONVIF test device stands for the camera around it
// (device and media services handing out that stream's URI, discovery
// answered by the responder), Scoutel finds it, the device manager's ONVIF
// backend asks it for its configuration and stream URI, and Streva plays the
// stream until the first H.264 unit arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "OnvifResponder.h"
#include "OnvifTestDevice.h"
#include "RTSP_Stream_SDK.h"
#include "RtspTestServer.h"
#include "norvik.h"
#include "norvik_onvif.h"
#include "scoutel.h"

namespace {

struct Found {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string addr;
};

int STDCALL OnDiscovered(const DiscoveryInfo_s* records, int count, int last, void* user)
{
    auto* f = static_cast<Found*>(user);
    std::lock_guard<std::mutex> lock(f->mutex);
    if (count > 0 && f->addr.empty()) {
        f->addr = records[0].szAddr;
    }
    if (last != 0) {
        f->done = true;
        f->cv.notify_all();
    }
    return 0;
}

struct Frames {
    std::mutex mutex;
    std::condition_variable cv;
    int video = 0;
};

int STDCALL OnFrame(int, const LiveStreamId*, const StreamFrameInfo*, int media, const uint8_t*, int len, void* user)
{
    auto* f = static_cast<Frames*>(user);
    if (media == RTSP_MEDIA_VIDEO && len > 0) {
        std::lock_guard<std::mutex> lock(f->mutex);
        ++f->video;
        f->cv.notify_all();
    }
    return 0;
}

TEST(WholeOnvifCamera, DiscoveredConfiguredAndPlayed)
{
    RtspTestServer rtsp;
    RtspTestServer::Options ro;
    ro.audio = false;
    ASSERT_TRUE(rtsp.Start(ro)) << rtsp.error();

    onvif_test::OnvifTestDevice device;
    onvif_test::OnvifTestDevice::Options dopt;
    dopt.streamUri = rtsp.url();
    dopt.separateMedia = true;  // a camera of another maker
    ASSERT_TRUE(device.Start(dopt));

    onvif_responder::Options opt;
    onvif_responder::Camera camera;
    camera.xaddrs = {device.deviceUrl()};
    opt.cameras.push_back(camera);
    std::string error;
    auto responder = onvif_responder::Responder::Start(opt, &error);
    ASSERT_TRUE(responder) << error;

    // Discovery.
    Found found;
    const std::string target = "127.0.0.1:" + std::to_string(responder->port());
    ASSERT_EQ(0, ONVIF_DISCOVERY_SDK_SetProbeTarget(target.c_str()));
    ASSERT_EQ(0, ONVIF_DISCOVERY_SDK_SetProbeWindow(300));
    ASSERT_EQ(0, ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(&OnDiscovered, &found));
    ASSERT_EQ(0, ONVIF_DISCOVERY_SDK_Startup("127.0.0.1"));
    ASSERT_EQ(0, ONVIF_DISCOVERY_SDK_Probe());
    {
        std::unique_lock<std::mutex> lock(found.mutex);
        ASSERT_TRUE(found.cv.wait_for(lock, std::chrono::seconds(30), [&] { return found.done; }));
    }
    ONVIF_DISCOVERY_SDK_Cleanup();
    ASSERT_EQ(device.deviceUrl(), found.addr);

    // Configuration and stream URI through the device manager.
    auto previous = velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    DevConfig_s cfg{};
    ASSERT_EQ(NORVIK_OK, SDK_NORVIK_GetDevConfig(found.addr.c_str(), &cfg));
    StreamUriParam_s param{};
    std::strcpy(param.szAddr, found.addr.c_str());
    std::strcpy(param.szBrand, cfg.szCfgText3);
    std::strcpy(param.szProfileToken, cfg.szCfgText1);
    param.nMode = 1;
    StreamUriInfo_s info{};
    char url[NORVIK_URL_SIZE] = "";
    ASSERT_EQ(NORVIK_OK, SDK_NORVIK_GetStreamUri(param, &info, url));
    velko::norvik::SetCameraBackend(previous);
    ASSERT_EQ(rtsp.url(), url);

    // Pictures.
    RTSP_Stream_SDKInit();
    LiveStreamId id{};
    std::strcpy(id.szDevId, "onvif-camera");
    ASSERT_LT(std::strlen(url), sizeof id.url);
    std::snprintf(id.url, sizeof id.url, "%s", url);
    Frames frames;
    int handle = 0;
    ASSERT_EQ(0, RTSP_OpenLiveSteam(&id, &OnFrame, &frames, &handle));
    ASSERT_EQ(0, RTSP_StartLiveSteam(handle));
    bool got;
    {
        std::unique_lock<std::mutex> lock(frames.mutex);
        got = frames.cv.wait_for(lock, std::chrono::seconds(30), [&] { return frames.video > 0; });
    }
    RTSP_StopLiveSteam(handle);
    RTSP_CloseLiveSteam(handle, &OnFrame);
    EXPECT_TRUE(got) << "no H.264 unit from " << url;
}

}  // namespace
