// Small helpers shared by camsim's in-process tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace camsim_test
