// Small helpers shared by camsim's in-process tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camsim.h"
#include "camsim_tunnix.h"

namespace camsim_test {

// A new private folder under /tmp whose name starts with prefix; "" on failure.
inline std::string temp_dir(const std::string& prefix) {
    std::string t = "/tmp/" + prefix + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    return d ? d : "";
}

// Polls until ready() holds; the limit only guards against a hang.
inline bool eventually(const std::function<bool()>& ready) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts a camera with no recordings and no alarms under id, logging to
// log_dir, on the transport cam; returns the camera (null on failure).
inline std::unique_ptr<CamSim> start_empty_camera(CamSimTunnix& cam, const std::string& id,
                                                  const std::string& log_dir, const char* password) {
    CamSimConfig cfg;
    cfg.password = password;
    auto sim = std::make_unique<CamSim>(cfg, std::vector<CamRecording>{}, std::vector<P2pAlarmLogItem_S>{}, &cam);
    cam.Attach(sim.get());
    CamSimTunnixConfig tc;
    tc.id = id;
    tc.log_dir = log_dir;
    if (cam.Start(tc) != 0) {
        cam.Attach(nullptr);
        return nullptr;
    }
    return sim;
}

}  // namespace camsim_test
