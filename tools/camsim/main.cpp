// camsim: a camera simulator. It runs Tunnix in its device role under an
// identifier and answers like a camera: password checks, password change,
// alarm-log and recording queries, playback and download of its generated
// recordings, and the camera's notices.
//
//   camsim --id ID --dir FOLDER [--password PW] [--records N] [--seconds S]
//          [--fps F] [--synthetic] [--list-form 11|155] [--pace-us-per-s U]
//          [--export] [--verbose]
//
// --export writes each recording's stream file to FOLDER/rec-<n>.bin (oldest
// first), so that a test can compare a download with its source.
// The connection layer's init string comes from VELKO_PEERLINK_INIT (the
// directory service). camsim prints "camsim ready ID" once it listens and
// runs until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "camsim.h"
#include "camsim_tunnix.h"

namespace {
volatile sig_atomic_t g_quit = 0;
void on_signal(int) { g_quit = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: camsim --id ID --dir FOLDER [--password PW] [--records N] [--seconds S] [--fps F]\n"
                 "              [--synthetic] [--list-form 11|155] [--pace-us-per-s U] [--export] [--verbose]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    CamSimTunnixConfig tcfg;
    CamSimConfig cfg;
    CamCatalogSpec spec;
    bool verbose = false;
    bool export_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--synthetic") {
            spec.real_h264 = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--export") {
            export_files = true;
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
    if (export_files) {
        for (size_t i = 0; i < records.size(); ++i) {
            std::string path = tcfg.log_dir + "/rec-" + std::to_string(i) + ".bin";
            FILE* f = std::fopen(path.c_str(), "wb");
            bool ok = f && std::fwrite(records[i].file.data(), 1, records[i].file.size(), f) == records[i].file.size();
            if (f) ok = std::fclose(f) == 0 && ok;
            if (!ok) {
                std::fprintf(stderr, "camsim: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }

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
    r = transport.OfferStreams(*clip, tcfg.id);
    if (r != 0 && verbose) std::fprintf(stderr, "camsim: live streams not offered: %d\n", r);
    std::fprintf(stdout, "camsim ready %s\n", tcfg.id.c_str());
    std::fflush(stdout);
    while (!g_quit) usleep(50 * 1000);
    transport.Stop();
    return 0;
}
