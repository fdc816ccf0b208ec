// Shared helpers of the ONVIF library tests: a captured debugger output,
// golden request files and a started test device.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OnvifCall.h"
#include "OnvifTestDevice.h"

namespace onvif_tests {

// Collects every line the libraries write to the debugger output (and,
// separately, to the print output) while it lives.
class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        Printed().clear();
        onvif::SetDebugSink(&LogCapture::Debug);
        onvif::SetPrintSink(&LogCapture::Print);
    }
    ~LogCapture()
    {
        onvif::SetDebugSink(nullptr);
        onvif::SetPrintSink(nullptr);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }
    std::string printed()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Printed();
    }
    bool Has(const std::string& line)
    {
        for (const auto& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    bool Contains(const std::string& part)
    {
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
        Printed().clear();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::string& Printed()
    {
        static std::string s;
        return s;
    }
    static void Debug(const char* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().emplace_back(text);
    }
    static void Print(const char* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Printed() += text;
    }
};

inline std::string Lower(std::string s)
{
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares a request body with a golden file; ONVIF_UPDATE_GOLDEN=1 writes
// the file instead (then read it before committing).
inline void ExpectGolden(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + "/" + name + ".xml";
    const char* update = std::getenv("ONVIF_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << body;
        return;
    }
    const std::string want = ReadFile(path);
    ASSERT_FALSE(want.empty()) << "missing golden file " << path;
    EXPECT_EQ(want, body) << "request differs from " << path;
}

// A device started for one test.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.Start());
        url = device.deviceUrl();
    }
    void TearDown() override { device.Stop(); }

    onvif_test::OnvifTestDevice device;
    std::string url;
    LogCapture log;
};

// Fills a record with a pattern, to see that a call left it untouched
// (in place, so that padding keeps the pattern too).
template <class T>
void Poison(T& t)
{
    std::memset(static_cast<void*>(&t), 0xAB, sizeof t);
}

template <class T>
bool IsPoisoned(const T& t)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&t);
    for (size_t i = 0; i < sizeof t; ++i) {
        if (p[i] != 0xAB) {
            return false;
        }
    }
    return true;
}

}  // namespace onvif_tests
