// camsim: a camera simulator. It runs Tunnix in its device role under an
// identifier and answers like a camera: password checks, password change,
// alarm-log and recording queries, playback and download of its generated
// recordings, and the camera's notices.
//
//   camsim --id ID --dir FOLDER [--password PW] [--records N] [--seconds S]
//          [--fps F] [--synthetic] [--list-form 11|155] [--pace-us-per-s U]
//
// The connection layer's init string comes from VELKO_PEERLINK_INIT (the
// directory service). camsim prints "camsim ready ID" once it listens and
// runs until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim.h"
#include "camsim_tunnix.h"

namespace {
volatile sig_atomic_t g_quit = 0;
void on_signal(int) { g_quit = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: camsim --id ID --dir FOLDER [--password PW] [--records N] [--seconds S] [--fps F]\n"
                 "              [--synthetic] [--list-form 11|155] [--pace-us-per-s U] [--verbose]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    CamSimTunnixConfig tcfg;
    CamSimConfig cfg;
    CamCatalogSpec spec;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--synthetic") {
            spec.real_h264 = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if ((v = next()) == nullptr) {
            return usage();
        } else if (a == "--id") {
            tcfg.id = v;
        } else if (a == "--dir") {
            tcfg.log_dir = v;
        } else if (a == "--password") {
            cfg.password = v;
        } else if (a == "--records") {
            spec.count = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--seconds") {
            spec.seconds = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--fps") {
            spec.fps = std::atoi(v);
        } else if (a == "--list-form") {
            cfg.list_form = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--pace-us-per-s") {
            cfg.pace_us_per_s = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else {
            return usage();
        }
    }
    if (tcfg.id.empty() || tcfg.log_dir.empty() || spec.fps < 1 || spec.seconds < 1 ||
        (cfg.list_form != P2P_APP_MSG_RECORD_LIST && cfg.list_form != P2P_APP_MSG_RECORD_LIST_MORE)) {
        return usage();
    }
    if (verbose) cfg.on_event = [](const std::string& what) { std::fprintf(stderr, "camsim: %s\n", what.c_str()); };

    std::string err;
    auto clip = camsim_make_clip(spec, &err);
    if (!clip) {
        std::fprintf(stderr, "camsim: cannot make the clip: %s\n", err.c_str());
        return 1;
    }
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    spec.first_start = now - spec.count * spec.spacing_s;
    auto records = camsim_make_catalog(spec, clip);
    auto alarms = camsim_make_alarms(now - 3600 * 24, 48, 1800);

    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);

    CamSimTunnix transport;
    CamSim sim(cfg, records, alarms, &transport);
    transport.Attach(&sim);
    int r = transport.Start(tcfg);
    if (r != 0) {
        std::fprintf(stderr, "camsim: device start failed: %d\n", r);
        return 1;
    }
    std::fprintf(stdout, "camsim ready %s\n", tcfg.id.c_str());
    std::fflush(stdout);
    while (!g_quit) usleep(50 * 1000);
    transport.Stop();
    return 0;
}
