// rtsp_test_server: a small RTSP server for tests and manual checks.
//
// Serves a moving test pattern as H.264 (x264) and, unless switched off, a
// sine tone as G.711 A-law, over RTSP/1.0 with RTP over UDP. It listens on a
// loopback address by default and on port 0 unless told otherwise, and prints
// one line with the port it got and the stream URL, so a test can start it as
// a child process and read where to connect:
//
//   RTSP_TEST_SERVER port=41234 url=rtsp://127.0.0.1:41234/live/1-1
//
// SIGTERM or SIGINT end it cleanly.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;
    std::string mount = "/live/1-1";
    int width = 640;
    int height = 360;
    int fps = 25;
    std::string packetization = "fu-a";  // fu-a | stap-a
    int mtu = 1400;
    bool audio = true;
    int sessionTimeout = 60;  // seconds
    int keyInterval = 0;      // frames between IDR pictures; 0 = one per second
    bool frameRateAttr = true;
    std::string pattern = "ball";  // videotestsrc's picture
    int bitrate = 2048;            // kbit/s the encoder aims at
};

void Usage(const char* prog, FILE* to = stderr)
{
    std::fprintf(to,
                 "usage: %s [options]\n"
                 "  --bind ADDR             listen address (default 127.0.0.1)\n"
                 "  --port N                listen port (default 0: any free port)\n"
                 "  --mount PATH            stream path (default /live/1-1)\n"
                 "  --size WxH              picture size (default 640x360)\n"
                 "  --fps N                 frame rate (default 25)\n"
                 "  --packetization MODE    fu-a (single units and fragments) or\n"
                 "                          stap-a (parameter sets aggregated) (default fu-a)\n"
                 "  --mtu N                 largest RTP packet (default 1400)\n"
                 "  --no-audio              video only\n"
                 "  --session-timeout S     RTSP session time-out in seconds (default 60)\n"
                 "  --key-interval N        frames between key frames (default: one a second)\n"
                 "  --no-framerate-attr     leave a=framerate out of the SDP\n"
                 "  --pattern NAME          the test picture (default ball; snow is noise,\n"
                 "                          which takes the whole bit rate)\n"
                 "  --bitrate KBIT          the encoder's bit rate (default 2048)\n",
                 prog);
}

bool ParseInt(const char* text, int lo, int hi, int* out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool ParseArgs(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--bind" && value(&v)) {
            o->bind = v;
        } else if (a == "--port" && value(&v)) {
            if (!ParseInt(v, 0, 65535, &o->port)) return false;
        } else if (a == "--mount" && value(&v)) {
            o->mount = v;
            if (o->mount.empty() || o->mount[0] != '/') return false;
        } else if (a == "--size" && value(&v)) {
            if (std::sscanf(v, "%dx%d", &o->width, &o->height) != 2 || o->width < 16 ||
                o->height < 16 || o->width > 4096 || o->height > 4096 || (o->width | o->height) & 1) {
                return false;
            }
        } else if (a == "--fps" && value(&v)) {
            if (!ParseInt(v, 1, 120, &o->fps)) return false;
        } else if (a == "--packetization" && value(&v)) {
            o->packetization = v;
            if (o->packetization != "fu-a" && o->packetization != "stap-a") return false;
        } else if (a == "--mtu" && value(&v)) {
            if (!ParseInt(v, 100, 1500, &o->mtu)) return false;
        } else if (a == "--no-audio") {
            o->audio = false;
        } else if (a == "--session-timeout" && value(&v)) {
            if (!ParseInt(v, 1, 3600, &o->sessionTimeout)) return false;
        } else if (a == "--key-interval" && value(&v)) {
            if (!ParseInt(v, 1, 10000, &o->keyInterval)) return false;
        } else if (a == "--no-framerate-attr") {
            o->frameRateAttr = false;
        } else if (a == "--pattern" && value(&v)) {
            o->pattern = v;
            if (o->pattern.empty() || o->pattern.find_first_not_of("abcdefghijklmnopqrstuvwxyz-0123456789") !=
                                          std::string::npos) {
                return false;
            }
        } else if (a == "--bitrate" && value(&v)) {
            if (!ParseInt(v, 16, 100000, &o->bitrate)) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string BuildLaunch(const Options& o)
{
    const int keyInt = o.keyInterval > 0 ? o.keyInterval : o.fps;
    // stap-a: SPS and PPS travel in one aggregation packet in front of each
    // key frame; fu-a: every unit on its own, large ones fragmented.
    const char* aggregate = o.packetization == "stap-a" ? "zero-latency" : "none";
    char video[1024];
    std::snprintf(video, sizeof video,
                  "videotestsrc is-live=true pattern=%s "
                  "! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 "
                  "! x264enc tune=zerolatency speed-preset=ultrafast threads=1 bframes=0 key-int-max=%d bitrate=%d "
                  "! video/x-h264,profile=constrained-baseline,stream-format=byte-stream "
                  "! rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=%s mtu=%d",
                  o.pattern.c_str(), o.width, o.height, o.fps, keyInt, o.bitrate, aggregate, o.mtu);
    std::string launch = std::string("( ") + video;
    if (o.audio) {
        launch +=
            " audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160 "
            "! audio/x-raw,format=S16LE,rate=8000,channels=1 "
            "! alawenc ! rtppcmapay name=pay1 pt=8";
    }
    launch += " )";
    return launch;
}

// Adds "a=framerate:N" to the video media of the SDP. The payloader does not
// put the frame rate into its caps, so it is set on the stream's caps here.
struct FrameRateHook {
    int fps;
};

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data)
{
    auto* hook = static_cast<FrameRateHook*>(data);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* pay = gst_bin_get_by_name(GST_BIN(bin), "pay0");
    if (pay != nullptr) {
        GstPad* src = gst_element_get_static_pad(pay, "src");
        if (src != nullptr) {
            // A probe on caps events adds the attribute field before the caps
            // reach the stream that builds the SDP from them.
            gst_pad_add_probe(
                src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad*, GstPadProbeInfo* info, gpointer d) -> GstPadProbeReturn {
                    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
                    if (GST_EVENT_TYPE(ev) != GST_EVENT_CAPS) {
                        return GST_PAD_PROBE_OK;
                    }
                    GstCaps* caps = nullptr;
                    gst_event_parse_caps(ev, &caps);
                    GstCaps* copy = gst_caps_copy(caps);
                    char rate[16];
                    std::snprintf(rate, sizeof rate, "%d", GPOINTER_TO_INT(d));
                    gst_caps_set_simple(copy, "a-framerate", G_TYPE_STRING, rate, nullptr);
                    GstEvent* replaced = gst_event_new_caps(copy);
                    gst_caps_unref(copy);
                    gst_event_unref(ev);
                    GST_PAD_PROBE_INFO_DATA(info) = replaced;
                    return GST_PAD_PROBE_OK;
                },
                GINT_TO_POINTER(hook->fps), nullptr);
            gst_object_unref(src);
        }
        gst_object_unref(pay);
    }
    gst_object_unref(bin);
}

gboolean OnSignal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Grace that GStreamer adds to a session's time-out, in ms (-1: not known
// yet). Measured on a client's thread, read by the main loop's sweep.
std::atomic<gint> g_graceMs{-1};

GstRTSPFilterResult ExpireSession(GstRTSPSessionPool*, GstRTSPSession* session, gpointer)
{
    // next_timeout_usec answers in milliseconds despite its name.
    const gint left = gst_rtsp_session_next_timeout_usec(session, g_get_monotonic_time());
    if (left - std::max(0, g_graceMs.load()) <= 0) {
        std::fprintf(stderr, "rtsp_test_server: session %s timed out\n",
                     gst_rtsp_session_get_sessionid(session));
        return GST_RTSP_FILTER_REMOVE;
    }
    return GST_RTSP_FILTER_KEEP;
}

// Ends sessions whose time-out has passed: exactly the time-out, without
// GStreamer's grace, so tests need not wait for it.
gboolean CleanupSessions(gpointer server)
{
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(GST_RTSP_SERVER(server));
    GList* removed = gst_rtsp_session_pool_filter(pool, ExpireSession, nullptr);
    g_list_free_full(removed, g_object_unref);
    g_object_unref(pool);
    return G_SOURCE_CONTINUE;
}

void OnNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer data)
{
    gst_rtsp_session_set_timeout(session, static_cast<guint>(GPOINTER_TO_INT(data)));
    // GStreamer only names the time-out in the Session header when it is
    // not the default 60 s; always naming it tells the client what to keep.
    g_object_set(session, "timeout-always-visible", TRUE, nullptr);
    // GStreamer grants a few seconds of grace beyond the time-out; measure
    // them once so the sweep below can take them off again.
    // The session is touched first, so that the time it was last heard of
    // is now: a handler that a busy machine runs late would otherwise find
    // less time left and take the grace for shorter than it is (and end
    // sessions early).
    if (g_graceMs.load() < 0) {
        gst_rtsp_session_touch(session);
        const gint left = gst_rtsp_session_next_timeout_usec(session, g_get_monotonic_time());
        g_graceMs.store(std::max(0, left - GPOINTER_TO_INT(data) * 1000));
        std::fprintf(stderr, "rtsp_test_server: GStreamer's grace beyond a session's time-out: %d ms\n",
                     g_graceMs.load());
    }
}

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    g_signal_connect(client, "new-session", G_CALLBACK(OnNewSession), data);
}

}  // namespace

int main(int argc, char** argv)
{
    // Asked for its options, it lists them and serves nothing.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(argv[0], stdout);
            return 0;
        }
    }
    gst_init(&argc, &argv);
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        Usage(argv[0]);
        return 2;
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, o.bind.c_str());
    gst_rtsp_server_set_service(server, std::to_string(o.port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    const std::string launch = BuildLaunch(o);
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    // The streams' RTP and RTCP sockets bind the listen address too (without
    // a pool GStreamer binds them to every address); pairs from a range of
    // ports, the next pair when one is taken.
    GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
    if (!gst_rtsp_address_pool_add_range(pool, o.bind.c_str(), o.bind.c_str(), 36000, 39999, 0)) {
        std::fprintf(stderr, "rtsp_test_server: cannot use %s for the streams\n", o.bind.c_str());
        return 1;
    }
    gst_rtsp_media_factory_set_address_pool(factory, pool);
    g_object_unref(pool);
    FrameRateHook hook{o.fps};
    if (o.frameRateAttr) {
        g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), &hook);
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, o.mount.c_str(), factory);
    g_object_unref(mounts);

    g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected),
                     GINT_TO_POINTER(o.sessionTimeout));

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "rtsp_test_server: cannot listen on %s:%d\n", o.bind.c_str(), o.port);
        return 1;
    }
    // Sessions only expire when the pool is swept; sweep often so a short
    // time-out takes effect promptly.
    g_timeout_add(100, CleanupSessions, server);
    g_unix_signal_add(SIGTERM, OnSignal, loop);
    g_unix_signal_add(SIGINT, OnSignal, loop);

    const int port = gst_rtsp_server_get_bound_port(server);
    std::printf("RTSP_TEST_SERVER port=%d url=rtsp://%s:%d%s\n", port, o.bind.c_str(), port,
                o.mount.c_str());
    std::fflush(stdout);

    g_main_loop_run(loop);

    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
