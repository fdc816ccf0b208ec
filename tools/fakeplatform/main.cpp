// fakeplatform: runs the fake P2P platform server until SIGTERM or SIGINT.
//
//   fakeplatform [--config FILE] [--bind ADDR] [--advertise ADDR]
//                [--locator-port N] [--device-locator-port N] [--platform-port N]
//                [--log-port N] [--feature-port N] [--script FILE] [--verbose]
//
// Ports: 0 picks a free one, -1 leaves that service out. Once every socket is
// bound it prints one line on standard output:
//   fakeplatform ready locator=ADDR:PORT device-locator=ADDR:PORT platform=ADDR:PORT
//                      log=ADDR:PORT feature=ADDR:PORT
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fakeplatform.h"

namespace {
volatile sig_atomic_t g_quit = 0;
void OnSignal(int) { g_quit = 1; }

int Usage() {
    fprintf(stderr,
            "usage: fakeplatform [--config FILE] [--bind ADDR] [--advertise ADDR] [--locator-port N]\n"
            "                    [--device-locator-port N] [--platform-port N] [--log-port N] [--feature-port N]\n"
            "                    [--script FILE] [--verbose]\n");
    return 2;
}

bool Port(const char* text, int* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v < -1 || v > 65535) return false;
    *out = int(v);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    fakeplatform::Config config;
    std::vector<fakeplatform::Rule> rules;
    bool verbose = false;
    // The configuration file first, so that options given on the command
    // line win over it whatever their order.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--config") {
            std::string error;
            if (fakeplatform::LoadConfig(argv[i + 1], &config, &error) != 0) {
                fprintf(stderr, "fakeplatform: %s\n", error.c_str());
                return 2;
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        std::string error;
        if (a == "--config") {
        } else if (a == "--bind") {
            config.bind = v;
        } else if (a == "--advertise") {
            config.advertise = v;
        } else if (a == "--locator-port") {
            if (!Port(v, &config.locatorPort)) return Usage();
        } else if (a == "--device-locator-port") {
            if (!Port(v, &config.deviceLocatorPort)) return Usage();
        } else if (a == "--platform-port") {
            if (!Port(v, &config.platformPort) || config.platformPort < 0) return Usage();
        } else if (a == "--log-port") {
            if (!Port(v, &config.logPort)) return Usage();
        } else if (a == "--feature-port") {
            if (!Port(v, &config.featurePort)) return Usage();
        } else if (a == "--script") {
            if (fakeplatform::LoadScript(v, &rules, &error) != 0) {
                fprintf(stderr, "fakeplatform: %s\n", error.c_str());
                return 2;
            }
        } else {
            return Usage();
        }
    }

    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    fakeplatform::Server server;
    server.SetVerbose(verbose);
    for (const auto& r : rules) server.AddRule(r);
    std::string error;
    if (server.Start(config, &error) != 0) {
        fprintf(stderr, "fakeplatform: %s\n", error.c_str());
        return 1;
    }
    const std::string host = config.bind;
    auto show = [&](uint16_t port, bool on) { return on ? host + ":" + std::to_string(port) : std::string("off"); };
    printf("fakeplatform ready locator=%s device-locator=%s platform=%s log=%s feature=%s\n",
           show(server.LocatorPort(), config.locatorPort >= 0).c_str(),
           show(server.DeviceLocatorPort(), config.deviceLocatorPort >= 0).c_str(),
           show(server.PlatformPort(), true).c_str(), show(server.LogPort(), config.logPort >= 0).c_str(),
           show(server.FeaturePort(), config.featurePort >= 0).c_str());
    fflush(stdout);
    while (!g_quit) pause();
    server.Stop();
    return 0;
}
