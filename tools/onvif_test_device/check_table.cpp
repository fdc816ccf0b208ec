// onvif_check_table: the camera check of the program (the device manager's
// configuration query over Kestrin and Ambrel, as the add-device dialog and
// the online probe make it) against the ONVIF test device in each of its
// modes of other makers' cameras. Each check runs in a process of its own,
// so that its memory peak is its own; prints a Markdown table: mode, the
// check's result, the libraries' last result code, time taken, memory peak.
// Two rows make one Kestrin call alone (GetDeviceInformation, whose own
// deadline is 15 s) against a dripping and a huge answer.
//
//   onvif_check_table
//
// (The program runs itself with --child MODE URL for each check.)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifCall.h"
#include "OnvifTestDevice.h"
#include "norvik.h"
#include "norvik_onvif.h"

extern char** environ;

namespace {

struct Mode {
    const char* name;
    bool separate;
    onvif_test::Quirks quirks;
    bool silent;
    bool infoAlone = false;  // GetDeviceInformation alone instead of the check
};

std::vector<Mode> Modes()
{
    std::vector<Mode> m;
    auto add = [&](const char* name, bool separate, bool silent, auto set) {
        onvif_test::Quirks q;
        set(q);
        m.push_back({name, separate, q, silent});
    };
    add("plain (one address)", false, false, [](onvif_test::Quirks&) {});
    add("media at its own address", true, false, [](onvif_test::Quirks&) {});
    add("WS-Addressing mustUnderstand headers", false, false, [](onvif_test::Quirks& q) { q.wsaHeaders = true; });
    add("media elsewhere, faults with mustUnderstand headers", true, false,
        [](onvif_test::Quirks& q) { q.wsaHeaders = true; });
    add("empty <...Response/> at the device address", false, false,
        [](onvif_test::Quirks& q) { q.emptyAnswers = true; });
    add("login demanded (NotAuthorized)", false, false, [](onvif_test::Quirks& q) { q.demandLogin = true; });
    add("answer dripped, 1 byte / 200 ms", false, false, [](onvif_test::Quirks& q) { q.dripMs = 200; });
    add("huge answer, 300 MB", false, false, [](onvif_test::Quirks& q) { q.hugeBytes = size_t{300} << 20; });
    add("silent (answer held)", false, true, [](onvif_test::Quirks&) {});
    add("broken XML, the whole answer came", false, false, [](onvif_test::Quirks& q) { q.brokenXml = true; });
    add("broken XML, the whole answer came in chunks", false, false, [](onvif_test::Quirks& q) {
        q.brokenXml = true;
        q.framing = onvif_test::Quirks::Framing::kChunked;
    });
    add("nesting 100,000 deep that never closes", false, false,
        [](onvif_test::Quirks& q) { q.deepNesting = 100000; });
    add("WS-Addressing 2004/03 mustUnderstand headers", false, false, [](onvif_test::Quirks& q) {
        q.wsaHeaders = true;
        q.wsaNamespace = "http://schemas.xmlsoap.org/ws/2004/03/addressing";
    });
    add("ReferenceParameters marked mustUnderstand", false, false, [](onvif_test::Quirks& q) {
        q.wsaHeaders = true;
        q.wsaReferenceParameters = true;
    });
    add("GetDeviceInformation alone, dripped 1 byte / 200 ms", false, false,
        [](onvif_test::Quirks& q) { q.dripMs = 200; });
    m.back().infoAlone = true;
    add("GetDeviceInformation alone, 300 MB answer", false, false,
        [](onvif_test::Quirks& q) { q.hugeBytes = size_t{300} << 20; });
    m.back().infoAlone = true;
    // Last: the device (in this process) grows by the answer it builds, and
    // a child's peak includes this process's size when it starts.
    add("99,999 minimal profiles in 2.5 MB", false, false, [](onvif_test::Quirks& q) { q.minimalProfiles = 99999; });
    return m;
}

const char* NorvikName(int rc)
{
    switch (rc) {
    case NORVIK_OK: return "added (0)";
    case NORVIK_ERR_PARAM: return "bad address (-1)";
    case NORVIK_ERR_UNREACHABLE: return "did not answer in time (-5)";
    case NORVIK_ERR_ANSWER: return "answer unusable (-6)";
    case NORVIK_ERR_LOGIN: return "demands a login (-7)";
    case NORVIK_ERR_REFUSED: return "refused (-8)";
    default: return "other";
    }
}

int g_lastOnvifError = 0;

void Sink(const char* text)
{
    const char* e = std::strstr(text, " error[");
    if (e != nullptr) {
        g_lastOnvifError = std::atoi(e + 7);
    }
}

int Child(const char* url, int fd, bool infoAlone)
{
    onvif::SetDebugSink(&Sink);
    velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    DevConfig_s cfg{};
    OnvifDevInfo info{};
    const auto start = std::chrono::steady_clock::now();
    const int rc = infoAlone ? ONVIF_CONFIG_SDK_GetDeviceInformation(url, &info) : SDK_NORVIK_GetDevConfig(url, &cfg);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%d %d %lld\n", rc, g_lastOnvifError, static_cast<long long>(ms));
    return write(fd, line, static_cast<size_t>(n)) == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "info") == 0);
    }
    onvif::SetDebugSink([](const char*) {});
    std::printf("| mode | check result | last library code | time | memory peak |\n|---|---|---|---|---|\n");
    for (const Mode& m : Modes()) {
        onvif_test::OnvifTestDevice device;
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = m.separate;
        opt.quirks = m.quirks;
        if (!device.Start(opt)) {
            std::fprintf(stderr, "onvif_check_table: the test device did not start\n");
            return 1;
        }
        if (m.silent) {
            device.Hold("GetProfiles");
        }
        int pipeFd[2];
        if (pipe(pipeFd) != 0) {
            return 1;
        }
        const std::string url = device.deviceUrl();
        const std::string fdText = std::to_string(pipeFd[1]);
        char* args[] = {argv[0], const_cast<char*>("--child"), const_cast<char*>(url.c_str()),
                        const_cast<char*>(fdText.c_str()), const_cast<char*>(m.infoAlone ? "info" : "check"),
                        nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) {
            return 1;
        }
        close(pipeFd[1]);
        char buf[128] = {};
        const ssize_t got = read(pipeFd[0], buf, sizeof buf - 1);
        close(pipeFd[0]);
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        device.ReleaseHeld();
        device.Stop();
        int rc = 0, onvifRc = 0;
        long long ms = 0;
        if (got <= 0 || std::sscanf(buf, "%d %d %lld", &rc, &onvifRc, &ms) != 3) {
            std::printf("| %s | (no result) | | | |\n", m.name);
            continue;
        }
        std::printf("| %s | %s | %d | %lld ms | %.1f MiB |\n", m.name, m.infoAlone ? "(one call)" : NorvikName(rc),
                    m.infoAlone ? rc : onvifRc, ms, static_cast<double>(ru.ru_maxrss) / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
