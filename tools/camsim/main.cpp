// camsim: a camera simulator. It runs Tunnix in its device role under an
// identifier and answers like a camera: password checks, password change,
// alarm-log and recording queries, playback and download of its generated
// recordings, and the camera's notices.
//
//   camsim --id ID --dir FOLDER [--password PW] [--digest-tag TAG] [--records N] [--seconds S]
//          [--fps F] [--synthetic] [--list-form 11|155] [--pace-us-per-s U]
//          [--download-blocks MIN-MAX] [--seed N] [--export] [--verbose]
//          [--live] [--live-clip FILE] [--live-size WxH] [--live-fps F]
//          [--live-kbps K] [--descr-kbps K] [--live-channels 1|2] [--camera-id ID] [--usual-repair]
//          [--key-requests]
//          [--no-echo] [--viewer-faults VIEWER:PLAN]... [--live-encoder camera|ipcam]
//          [--live-gop N] [--live-input nal|au]
//
// --no-echo answers password checks and password changes as many cameras do:
// without the request's digest and sequence number (zero bytes in their place).
//
// --download-blocks sends each download in blocks of sizes drawn between MIN
// and MAX bytes (seeded by --seed), as a camera whose blocks vary does.
// --export writes each recording's stream file to FOLDER/rec-<n>.bin (oldest
// first), so that a test can compare a download with its source.
// The camera offers its main stream (channel 0, track 3) and sub stream
// (channel 1, track 4). With --live it streams into them as a camera does:
// H.264 at the frame rate (clips made at start with a camera's frame
// structure, about --live-kbps each: the main stream's key P-frames every
// 5th frame, the sub stream's every 4th; or the access units of --live-clip
// for both, round and round) and A-law audio; --live-encoder ipcam makes the
// clips as most IP cameras' encoders do instead (libx264 at a constant rate,
// an IDR every --live-gop frames, default 4 s, with SPS and PPS, no key
// P-frames; 2 GOPs long); --live-input au hands each access unit in as one
// frame (the parameter sets in the IDR's buffer) where the default hands in
// each NAL unit by itself; it then prints
// "camsim live ID start_us=N fps=F kbps=K[,K2]", N being the moment the first
// frame went in on the host's monotonic clock and K the rate the main (and
// sub) stream's description announces: the rate its clip really has, unless
// --descr-kbps names another (the send path paces by it).
// --key-requests answers a viewer's key-picture request with an IDR: the
// clips are made beforehand, so the stream goes on at the clip's next IDR
// ("camsim key ID source=S picture=N clip=I" on standard output; without
// it the requests are only logged and picture n stays clip picture n).
// --live-channels 1 feeds the main stream only. --usual-repair makes the send
// path protect frames with the repair shares every camera of the line sends
// and no more. --camera-id is the camera ID
// the stream descriptions carry, as a camera names itself there (default: the
// P2P identifier --id). Each --viewer-faults VIEWER:PLAN gives the viewer
// that names itself VIEWER (the name= of its VELKO_PEERLINK_INIT, the name
// its connection's hello carries) a link of its own from its first byte on:
// the connection layer's fault plan for its sessions, in PEERLINK_FAULTS
// form ("-": the process's own), e.g. one viewer losing 5 % beside a clean
// one. Viewers are told apart by the name they give, never by the order
// they come in.
// --dir is made (with the folders above it) when it is missing; camsim says
// why when it cannot be made or written in.
// The connection layer's init string comes from VELKO_PEERLINK_INIT (the
// directory service). camsim prints "camsim ready ID" once it listens and
// runs until SIGTERM or SIGINT. SIGUSR2 ends every link's faults (sessions
// open and to come lose nothing from then on). SIGUSR1 is an alarm the camera sees now (a
// motion detect alarm, type 2): it joins the camera's alarm log, and camsim
// prints "camsim alarm ID type=2 time=T" (T in seconds since 1970, UTC).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "camsim.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_tunnix.h"
#include "p2p_stream_send.h"

namespace {
volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_alarms = 0;  // SIGUSR1s not yet taken
void on_signal(int) { g_quit = 1; }
void on_alarm(int) { g_alarms = g_alarms + 1; }
volatile sig_atomic_t g_heal = 0;  // SIGUSR2: the links stop losing
void on_heal(int) { g_heal = 1; }
constexpr uint32_t kRaisedAlarmType = 2;  // motion detect

int usage() {
    std::fprintf(stderr,
                 "usage: camsim --id ID --dir FOLDER [--password PW] [--digest-tag TAG] [--records N] [--seconds S]\n"
                 "              [--fps F] [--synthetic] [--list-form 11|155] [--pace-us-per-s U]\n"
                 "              [--download-blocks MIN-MAX] [--seed N] [--export]\n"
                 "              [--verbose]"
                 " [--live] [--live-clip FILE] [--live-size WxH] [--live-fps F] [--live-kbps K]\n"
                 "              [--descr-kbps K] [--live-channels 1|2] [--camera-id ID] [--usual-repair]\n"
                 "              [--key-requests]\n"
                 "              [--no-echo] [--viewer-faults VIEWER:PLAN]... [--live-encoder camera|ipcam]\n"
                 "              [--live-gop N] [--live-input nal|au]\n");
    return 2;
}
// Makes the folder and the folders above it that are missing; true when it
// is then a folder camsim can write in, else why not in *why.
bool make_folder(const std::string& path, std::string* why) {
    std::string sofar;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        sofar = path.substr(0, slash);
        from = slash + 1;
        if (sofar.empty() || sofar == "." || sofar == "..") continue;
        if (mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "cannot be made: " + sofar + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = std::string("cannot be made: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "is not a folder";
        return false;
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        *why = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    // The simulator serves this computer only: its platform socket (ports
    // 30008 on) binds loopback unless TUNNIX_LOCAL_ADDRESS names another
    // address; its sessions listen on the address that reaches the directory.
    setenv("TUNNIX_LOCAL_ADDRESS", "127.0.0.1", 0);
    CamSimTunnixConfig tcfg;
    CamSimConfig cfg;
    CamCatalogSpec spec;
    bool verbose = false;
    bool export_files = false;
    bool live = false;
    bool key_requests = false;
    std::string live_clip;
    int live_w = 320, live_h = 240, live_fps = 25, live_kbps = 300, descr_kbps = 0, live_channels = 2;
    std::string camera_id;
    std::string live_encoder = "camera", live_input = "nal";
    int live_gop = 0;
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
        } else if (a == "--live") {
            live = true;
        } else if (a == "--no-echo") {
            cfg.echo_requests = false;
        } else if (a == "--usual-repair") {
            stream_send_set_extra_repair(false);
        } else if (a == "--key-requests") {
            key_requests = true;
        } else if ((v = next()) == nullptr) {
            return usage();
        } else if (a == "--id") {
            tcfg.id = v;
        } else if (a == "--dir") {
            tcfg.log_dir = v;
        } else if (a == "--password") {
            cfg.password = v;
        } else if (a == "--digest-tag") {
            cfg.digest_tag = v;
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
        } else if (a == "--download-blocks") {
            unsigned lo = 0, hi = 0;
            if (std::sscanf(v, "%u-%u", &lo, &hi) != 2 || lo < 1 || hi < lo) return usage();
            cfg.download_block_min = lo;
            cfg.download_block_max = hi;
        } else if (a == "--seed") {
            cfg.download_seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--live-clip") {
            live_clip = v;
            live = true;
        } else if (a == "--live-size") {
            if (std::sscanf(v, "%dx%d", &live_w, &live_h) != 2) return usage();
        } else if (a == "--live-fps") {
            live_fps = std::atoi(v);
        } else if (a == "--live-kbps") {
            live_kbps = std::atoi(v);
        } else if (a == "--descr-kbps") {
            descr_kbps = std::atoi(v);
        } else if (a == "--live-channels") {
            live_channels = std::atoi(v);
        } else if (a == "--live-encoder") {
            live_encoder = v;
        } else if (a == "--live-gop") {
            live_gop = std::atoi(v);
        } else if (a == "--live-input") {
            live_input = v;
        } else if (a == "--camera-id") {
            camera_id = v;
        } else if (a == "--viewer-faults") {
            const char* colon = std::strrchr(v, ':');
            if (!colon || colon == v) {
                std::fprintf(stderr, "camsim: --viewer-faults wants VIEWER:PLAN, not \"%s\"\n", v);
                return usage();
            }
            const std::string plan = colon + 1;
            tcfg.viewer_faults.push_back({std::string(v, colon), plan == "-" ? "" : plan});
        } else {
            return usage();
        }
    }
    if (tcfg.id.empty() || tcfg.log_dir.empty() || cfg.digest_tag.empty() || spec.fps < 1 || spec.seconds < 1 ||
        (cfg.list_form != P2P_APP_MSG_RECORD_LIST && cfg.list_form != P2P_APP_MSG_RECORD_LIST_MORE) ||
        live_w < 16 || live_h < 16 || live_w > 4096 || live_h > 4096 || live_fps < 1 || live_fps > 120 ||
        live_kbps < 1 || descr_kbps < 0 || live_channels < 1 || live_channels > 2 ||
        (live_encoder != "camera" && live_encoder != "ipcam") || (live_input != "nal" && live_input != "au") ||
        live_gop < 0 || live_gop > 1000) {
        return usage();
    }
    if (verbose) cfg.on_event = [](const std::string& what) { std::fprintf(stderr, "camsim: %s\n", what.c_str()); };
    std::string why;
    if (!make_folder(tcfg.log_dir, &why)) {
        std::fprintf(stderr, "camsim: the folder of --dir (%s) %s\n", tcfg.log_dir.c_str(), why.c_str());
        return 1;
    }

    std::string err;
    auto clip = camsim_make_clip(spec, &err);
    if (!clip) {
        std::fprintf(stderr, "camsim: cannot make the clip: %s\n", err.c_str());
        return 1;
    }
    // The live clips: from a file, or made now (two seconds, a key frame
    // each second, the main stream's structure and, when it is fed too, the
    // sub stream's).
    auto live_units = std::make_shared<std::vector<std::vector<uint8_t>>>();
    std::shared_ptr<std::vector<std::vector<uint8_t>>> sub_units;
    if (!live_clip.empty()) {
        if (!camsim_read_clip(live_clip, live_units.get(), &err)) {
            std::fprintf(stderr, "camsim: %s\n", err.c_str());
            return 1;
        }
    } else if (live && live_encoder == "ipcam") {
        const int gop = live_gop ? live_gop : 4 * live_fps;
        if (!camsim_encode_ipcam_h264(live_w, live_h, live_fps, 2 * gop, gop, live_kbps * 1000, live_units.get(),
                                      &err)) {
            std::fprintf(stderr, "camsim: cannot make the live clip: %s\n", err.c_str());
            return 1;
        }
    } else if (live) {
        if (!camsim_encode_camera_h264(live_w, live_h, live_fps, 2 * live_fps, live_fps, 5, live_units.get(), &err,
                                       live_kbps * 1000, true)) {
            std::fprintf(stderr, "camsim: cannot make the live clip: %s\n", err.c_str());
            return 1;
        }
        if (live_channels == 2) {
            sub_units = std::make_shared<std::vector<std::vector<uint8_t>>>();
            if (!camsim_encode_camera_h264(live_w, live_h, live_fps, 2 * live_fps, live_fps, 4, sub_units.get(), &err,
                                           live_kbps * 1000, true)) {
                std::fprintf(stderr, "camsim: cannot make the live clip: %s\n", err.c_str());
                return 1;
            }
        }
    }
    // What the descriptions announce: what the clips really carry.
    auto clip_kbps = [&](const std::shared_ptr<std::vector<std::vector<uint8_t>>>& units) {
        uint64_t bytes = 0;
        for (const auto& au : *units) bytes += au.size();
        return units->empty() ? live_kbps : int((bytes * 8 * uint64_t(live_fps) / units->size() + 999) / 1000);
    };
    const int main_kbps = descr_kbps ? descr_kbps : clip_kbps(live_units);
    const int sub_kbps = descr_kbps ? descr_kbps : sub_units ? clip_kbps(sub_units) : main_kbps;
    // The descriptions carry the parameter sets of the live clip, else of the
    // recordings' clip.
    std::vector<uint8_t> key_unit;
    if (!live_units->empty()) {
        key_unit = live_units->front();
    } else {
        for (const auto& f : clip->frames) {
            if (f.kind == 1) {
                key_unit = f.data;
                break;
            }
        }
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
    signal(SIGUSR1, on_alarm);
    signal(SIGUSR2, on_heal);

    CamSimTunnix transport;
    CamSimLiveFeeder feeder;
    feeder.SetId(tcfg.id);
    // Channel n is the feeder's source n.
    if (key_requests) cfg.on_key_request = [&feeder](uint32_t channel) { feeder.RequestKey(channel); };
    CamSim sim(cfg, records, alarms, &transport);
    transport.Attach(&sim);
    // The streams are offered before the camera listens: a client never
    // finds it with half of them.
    int r = transport.Start(tcfg, false);
    if (r != 0) {
        std::fprintf(stderr, "camsim: device start failed: %d\n", r);
        return 1;
    }
    std::vector<P2pStreamDescr_S> offered;
    const int offer = transport.OfferLive(key_unit, camera_id.empty() ? tcfg.id : camera_id, uint32_t(live_fps),
                                          uint32_t(main_kbps) * 1000, &offered, uint32_t(sub_kbps) * 1000);
    if (offer != 0 && verbose) std::fprintf(stderr, "camsim: live streams not offered: %d\n", offer);
    r = transport.Listen();
    if (r != 0) {
        std::fprintf(stderr, "camsim: device listen failed: %d\n", r);
        return 1;
    }
    std::fprintf(stdout, "camsim ready %s\n", tcfg.id.c_str());
    if (live && offer == 0) {
        std::vector<CamLiveSource> sources;
        for (int ch = 0; ch < live_channels && ch < int(offered.size()); ++ch)
            sources.push_back({offered[size_t(ch)].streamHandle, true, ch == 1 ? sub_units : nullptr});
        feeder.Start(transport.handle(), sources, live_units, live_fps, live_input == "au");
        std::fprintf(stdout, "camsim live %s start_us=%llu fps=%d kbps=%d", tcfg.id.c_str(),
                     static_cast<unsigned long long>(feeder.start_us()), live_fps, main_kbps);
        if (live_channels == 2) std::fprintf(stdout, ",%d", sub_kbps);
        std::fprintf(stdout, "\n");
    }
    std::fflush(stdout);
    int alarms_taken = 0;
    while (!g_quit) {
        usleep(50 * 1000);
        if (g_heal) {
            g_heal = 0;
            camsim_heal_links();
            std::fprintf(stdout, "camsim links healed %s\n", tcfg.id.c_str());
            std::fflush(stdout);
        }
        for (const int raised = g_alarms; alarms_taken < raised; ++alarms_taken) {
            const uint32_t at = static_cast<uint32_t>(time(nullptr));
            sim.RaiseAlarm(kRaisedAlarmType, at, "motion");
            std::fprintf(stdout, "camsim alarm %s type=%u time=%u\n", tcfg.id.c_str(), kRaisedAlarmType, at);
            std::fflush(stdout);
        }
    }
    feeder.Stop();
    if (live && verbose)
        std::fprintf(stderr, "camsim: %llu frames in, %llu late\n", static_cast<unsigned long long>(feeder.frames()),
                     static_cast<unsigned long long>(feeder.late_frames()));
    transport.Stop();
    return 0;
}
