// Streva against a real RTSP server (GStreamer's, through tools/
// rtsp_test_server) on loopback: the RTSP_* calls end to end, what the
// callbacks deliver (decoded with libavcodec), keep-alive, broken streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "RTSP_Stream_SDK.h"
#include "RtspClock.h"
#include "RtspStreamTable.h"
#include "RtspTestServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kHang = 30s;  // hang guard only

struct Unit {
    int media;
    int nalType;
    uint32_t ts;
    std::vector<uint8_t> data;
    Clock::time_point at;
};

// Collects what one caller's callback receives.
struct Collector {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Unit> units;
    std::atomic<int> calls{0};
    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};

    size_t Count(int media)
    {
        std::lock_guard<std::mutex> l(mu);
        size_t n = 0;
        for (const auto& u : units) {
            n += u.media == media;
        }
        return n;
    }
    bool WaitFor(const std::function<bool(const std::vector<Unit>&)>& pred, std::chrono::milliseconds limit = kHang)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return pred(units); });
    }
    std::vector<Unit> Take()
    {
        std::lock_guard<std::mutex> l(mu);
        return units;
    }
};

template <int N>
int STDCALL OnUnit(int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data, int len,
                   void* user)
{
    auto* c = static_cast<Collector*>(user);
    c->calls++;
    if (c->closed) {
        c->callsAfterClose++;
    }
    std::lock_guard<std::mutex> l(c->mu);
    c->units.push_back({media, info->nalType, info->timestamp, std::vector<uint8_t>(data, data + len), Clock::now()});
    c->cv.notify_all();
    return 0;
}

LiveStreamId IdFor(const RtspTestServer& server, const char* dev = "cam-1", int track = 1)
{
    LiveStreamId id{};
    std::snprintf(id.szDevId, sizeof id.szDevId, "%s", dev);
    id.channel = 1;
    id.trackId = track;
    std::snprintf(id.ip, sizeof id.ip, "127.0.0.1");
    id.port = server.port();
    std::snprintf(id.url, sizeof id.url, "%s", server.url().c_str());
    return id;
}

int Status(int handle)
{
    int status = -1;
    const int r = RTSP_GetSteamStatus(handle, &status, 0);
    return r == 0 ? status : r * 100;
}

bool WaitStatusFor(int handle, int wanted, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    do {
        if (Status(handle) == wanted) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
    return false;
}

bool WaitStatus(int handle, int wanted, std::chrono::seconds limit = kHang)
{
    return WaitStatusFor(handle, wanted, limit);
}

class LiveInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RTSP_Stream_SDKInit(), 0);
        RtspStreamTable::Instance().SetClientFactory(nullptr);
        RtspStreamTable::Instance().SetClientTiming(RtspClientTiming{});
    }
    void TearDown() override
    {
        for (auto& [h, cb] : open_) {
            RTSP_CloseLiveSteam(h, cb);
        }
        RtspStreamTable::Instance().SetClientTiming(RtspClientTiming{});
    }
    // Opens and starts; remembers the handle so a failing test still closes.
    int OpenStarted(const LiveStreamId& id, RtspStreamCallBack cb, Collector* c)
    {
        int h = 0;
        EXPECT_EQ(RTSP_OpenLiveSteam(&id, cb, c, &h), 0);
        if (h > 0) {
            open_.emplace_back(h, cb);
            EXPECT_EQ(RTSP_StartLiveSteam(h), 0);
        }
        return h;
    }
    void Closed(int h, RtspStreamCallBack cb)
    {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->first == h && it->second == cb) {
                open_.erase(it);
                break;
            }
        }
    }
    // Collectors live as long as the fixture: the streams that feed them are
    // closed in TearDown, after the test body.
    Collector& NewCollector()
    {
        owned_.push_back(std::make_unique<Collector>());
        return *owned_.back();
    }
    std::vector<std::pair<int, RtspStreamCallBack>> open_;
    std::vector<std::unique_ptr<Collector>> owned_;
};

TEST_F(LiveInterop, OpenStartStatusStopClose)
{
    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.width = 352;
    opt.height = 288;
    ASSERT_TRUE(server.Start(opt)) << server.error();
    const LiveStreamId id = IdFor(server);

    Collector& c = NewCollector();
    int h = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &OnUnit<0>, &c, &h), 0);
    open_.emplace_back(h, &OnUnit<0>);
    EXPECT_GE(h, 1);
    EXPECT_EQ(Status(h), RTSP_STATUS_BROKEN) << "no RTP before the start";
    RtspStreamDescr d;
    EXPECT_EQ(RTSP_GetSteamDescr(h, &d), RTSP_ERR_NO_TRACK) << "no track chosen before the start";

    ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
    ASSERT_TRUE(WaitStatus(h, RTSP_STATUS_OK)) << "RTP never arrived";
    ASSERT_TRUE(c.WaitFor([](const std::vector<Unit>& u) { return u.size() > 10; }));

    ASSERT_EQ(RTSP_GetSteamDescr(h, &d), 0);
    EXPECT_EQ(d.videoCodec, 1);
    EXPECT_EQ(d.audioCodec, 5);
    EXPECT_EQ(d.frameRate, 25);
    EXPECT_EQ(d.width, 352) << "size from the stream's SPS";
    EXPECT_EQ(d.height, 288);
    EXPECT_EQ(d.sampleRate, 8000);
    EXPECT_STREQ(d.szDevId, "cam-1");

    EXPECT_EQ(RTSP_StopLiveSteam(h), 0);
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &OnUnit<0>), 0);
    c.closed = true;
    Closed(h, &OnUnit<0>);
    // Close returned after the data thread ended: nothing more arrives.
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(h));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.callsAfterClose, 0);
    EXPECT_EQ(Status(h), RTSP_ERR_NOT_OPEN * 100);
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &OnUnit<0>), RTSP_ERR_NOT_OPEN);
}

TEST_F(LiveInterop, ThreeCallersShareAStreamAndAFourthIsRefused)
{
    RtspTestServer server;
    ASSERT_TRUE(server.Start(RtspTestServer::Options{})) << server.error();
    const LiveStreamId id = IdFor(server);
    Collector* c[4] = {&NewCollector(), &NewCollector(), &NewCollector(), &NewCollector()};
    const int h0 = OpenStarted(id, &OnUnit<0>, c[0]);
    const int h1 = OpenStarted(id, &OnUnit<1>, c[1]);
    const int h2 = OpenStarted(id, &OnUnit<2>, c[2]);
    EXPECT_EQ(h0, h1);
    EXPECT_EQ(h0, h2);
    int h3 = 0;
    EXPECT_EQ(RTSP_OpenLiveSteam(&id, &OnUnit<3>, c[3], &h3), RTSP_ERR_APPLIERS_FULL);
    // A second stream of the same camera (the recorder's track 3) is its own.
    Collector& rec = NewCollector();
    const LiveStreamId recId = IdFor(server, "cam-1", 3);
    const int hr = OpenStarted(recId, &OnUnit<3>, &rec);
    EXPECT_NE(hr, h0);

    auto enough = [](const std::vector<Unit>& u) { return u.size() > 20; };
    for (Collector* x : {c[0], c[1], c[2], &rec}) {
        ASSERT_TRUE(x->WaitFor(enough));
    }
    // The first caller leaves; the others keep receiving.
    ASSERT_EQ(RTSP_CloseLiveSteam(h0, &OnUnit<0>), 0);
    c[0]->closed = true;
    Closed(h0, &OnUnit<0>);
    const size_t before = c[1]->Take().size();
    ASSERT_TRUE(c[1]->WaitFor([&](const std::vector<Unit>& u) { return u.size() > before + 20; }));
    EXPECT_EQ(c[0]->callsAfterClose, 0);
    EXPECT_EQ(Status(h1), RTSP_STATUS_OK);
    for (int i : {1, 2}) {
        ASSERT_EQ(RTSP_CloseLiveSteam(h0, i == 1 ? &OnUnit<1> : &OnUnit<2>), 0);
        Closed(h0, i == 1 ? &OnUnit<1> : &OnUnit<2>);
    }
    EXPECT_EQ(Status(h0), RTSP_ERR_NOT_OPEN * 100);
    EXPECT_EQ(Status(hr), RTSP_STATUS_OK);
}

// Callers that all joined before any of them started: the first start sets
// the stream up (a relay shares streams this way).
TEST_F(LiveInterop, CallersThatJoinedBeforeTheStartAllReceive)
{
    RtspTestServer server;
    ASSERT_TRUE(server.Start(RtspTestServer::Options{})) << server.error();
    const LiveStreamId id = IdFor(server);
    Collector& a = NewCollector();
    Collector& b = NewCollector();
    int ha = 0, hb = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &OnUnit<0>, &a, &ha), 0);
    open_.emplace_back(ha, &OnUnit<0>);
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &OnUnit<1>, &b, &hb), 0);
    open_.emplace_back(hb, &OnUnit<1>);
    ASSERT_EQ(ha, hb);
    EXPECT_EQ(RTSP_StartLiveSteam(ha), 0);
    EXPECT_EQ(RTSP_StartLiveSteam(hb), 0);
    ASSERT_TRUE(WaitStatus(ha, RTSP_STATUS_OK)) << "the stream was never set up";
    auto enough = [](const std::vector<Unit>& u) { return u.size() > 20; };
    EXPECT_TRUE(a.WaitFor(enough));
    EXPECT_TRUE(b.WaitFor(enough));
}

// ---------------------------------------------------------------------------
// What the callbacks deliver, decoded.

std::atomic<int> g_avErrors{0};

void CountAvErrors(void*, int level, const char* fmt, va_list args)
{
    if (level <= AV_LOG_ERROR) {
        g_avErrors++;
        char line[512];
        std::vsnprintf(line, sizeof line, fmt, args);
        std::fprintf(stderr, "libavcodec: %s", line);
    }
}

struct Decoded {
    int frames = 0;
    int failures = 0;
    int width = 0;
    int height = 0;
};

// Decodes the units (each with its start code) as one H.264 byte stream.
Decoded DecodeH264(const std::vector<std::vector<uint8_t>>& units)
{
    Decoded out;
    std::vector<uint8_t> stream;
    for (const auto& u : units) {
        stream.insert(stream.end(), u.begin(), u.end());
    }
    stream.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const size_t length = stream.size() - AV_INPUT_BUFFER_PADDING_SIZE;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) != 0) {
        out.failures++;
        avcodec_free_context(&ctx);
        return out;
    }
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            out.frames++;
            out.width = frame->width;
            out.height = frame->height;
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                out.failures++;
            }
        }
    };
    auto send = [&](AVPacket* p) {
        if (avcodec_send_packet(ctx, p) != 0) {
            out.failures++;
        }
        drain();
    };
    size_t pos = 0;
    for (;;) {
        uint8_t* data = nullptr;
        int size = 0;
        const int left = static_cast<int>(length - pos);
        const int used = av_parser_parse2(parser, ctx, &data, &size, left > 0 ? stream.data() + pos : nullptr,
                                          left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        pos += static_cast<size_t>(std::max(used, 0));
        if (size > 0) {
            pkt->data = data;
            pkt->size = size;
            send(pkt);
        }
        if (left <= 0) {
            break;
        }
    }
    send(nullptr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

// A-law to linear (ITU-T G.711).
int AlawToLinear(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else if (seg == 1) {
        t += 0x108;
    } else {
        t = (t + 0x108) << (seg - 1);
    }
    return (a & 0x80) ? t : -t;
}

struct DeliveryRow {
    const char* name;
    const char* packetization;
    int mtu;
    bool audio;
    int width;
    int height;
};

void PrintTo(const DeliveryRow& row, std::ostream* os)
{
    *os << row.name;
}

class LiveInteropDelivery : public LiveInterop, public ::testing::WithParamInterface<DeliveryRow> {};

TEST_P(LiveInteropDelivery, DecodesWithoutErrorsAtTheServedFrameRate)
{
    const DeliveryRow& row = GetParam();
    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.packetization = row.packetization;
    opt.mtu = row.mtu;
    opt.audio = row.audio;
    opt.width = row.width;
    opt.height = row.height;
    opt.fps = 25;
    ASSERT_TRUE(server.Start(opt)) << server.error();
    av_log_set_callback(CountAvErrors);
    g_avErrors = 0;

    Collector& c = NewCollector();
    const int h = OpenStarted(IdFor(server), &OnUnit<0>, &c);
    ASSERT_GT(h, 0);
    // Two seconds of pictures after the first key frame.
    auto pictures = [](const std::vector<Unit>& units) {
        std::set<uint32_t> ts;
        bool key = false;
        for (const auto& u : units) {
            key = key || (u.media == RTSP_MEDIA_VIDEO && u.nalType == 5);
            if (key && u.media == RTSP_MEDIA_VIDEO && (u.nalType == 1 || u.nalType == 5)) {
                ts.insert(u.ts);
            }
        }
        return ts.size();
    };
    ASSERT_TRUE(c.WaitFor([&](const std::vector<Unit>& u) { return pictures(u) >= 50; }));
    ASSERT_EQ(RTSP_CloseLiveSteam(h, &OnUnit<0>), 0);
    Closed(h, &OnUnit<0>);
    const std::vector<Unit> units = c.Take();

    // From the first SPS on: the parameter sets come before each key frame.
    std::vector<std::vector<uint8_t>> video;
    std::vector<uint32_t> pictureTs;
    bool started = false;
    for (const auto& u : units) {
        if (u.media != RTSP_MEDIA_VIDEO) {
            continue;
        }
        ASSERT_GE(u.data.size(), 5u);
        ASSERT_EQ(0, std::memcmp(u.data.data(), "\0\0\0\1", 4)) << "every unit starts with 00 00 00 01";
        EXPECT_EQ(u.nalType, u.data[4] & 0x1f);
        started = started || u.nalType == 7;
        if (!started) {
            continue;
        }
        video.push_back(u.data);
        if ((u.nalType == 1 || u.nalType == 5) && (pictureTs.empty() || pictureTs.back() != u.ts)) {
            pictureTs.push_back(u.ts);
        }
    }
    ASSERT_GE(pictureTs.size(), 40u);
    // Every picture of the served rate arrived: one per 1/25 s of RTP time.
    for (size_t i = 1; i < pictureTs.size(); ++i) {
        ASSERT_EQ(static_cast<uint32_t>(pictureTs[i] - pictureTs[i - 1]), 90000u / 25) << "picture " << i;
    }
    const Decoded d = DecodeH264(video);
    EXPECT_EQ(d.failures, 0);
    EXPECT_EQ(g_avErrors.load(), 0) << "libavcodec reported errors";
    EXPECT_EQ(d.frames, static_cast<int>(pictureTs.size())) << "every delivered picture decodes";
    EXPECT_EQ(d.width, row.width);
    EXPECT_EQ(d.height, row.height);
    av_log_set_callback(av_log_default_callback);

    // A-law: 20 ms payloads of a tone, time stamps advancing by the samples.
    std::vector<const Unit*> audio;
    int lastVideoType = -1;
    for (const auto& u : units) {
        if (u.media == RTSP_MEDIA_VIDEO) {
            lastVideoType = u.nalType;
        } else {
            EXPECT_EQ(u.nalType, lastVideoType) << "audio carries the last video unit's type";
            audio.push_back(&u);
        }
    }
    if (!row.audio) {
        EXPECT_TRUE(audio.empty());
        return;
    }
    ASSERT_GE(audio.size(), 50u) << "A-law payloads missing";
    double energy = 0;
    size_t samples = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        ASSERT_EQ(audio[i]->data.size(), 160u);
        if (i > 0) {
            EXPECT_EQ(static_cast<uint32_t>(audio[i]->ts - audio[i - 1]->ts), 160u) << "payload " << i;
        }
        for (uint8_t b : audio[i]->data) {
            const double s = AlawToLinear(b);
            energy += s * s;
            ++samples;
        }
    }
    const double rms = std::sqrt(energy / static_cast<double>(samples));
    EXPECT_GT(rms, 1000.0) << "the tone is not in the payloads";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveInteropDelivery,
    ::testing::Values(DeliveryRow{"FuA", "fu-a", 400, true, 320, 240},
                      DeliveryRow{"StapA", "stap-a", 0, true, 320, 240},
                      DeliveryRow{"VideoOnly720p", "fu-a", 0, false, 1280, 720}),
    [](const ::testing::TestParamInfo<DeliveryRow>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Keep-alive and broken streams.

TEST_F(LiveInterop, StreamOutlivesTheServersSessionTimeout)
{
    // The client's keep-alive runs on a clock the test moves: it goes out
    // as often as the test asks, however busy the machine. The server ends
    // a session it has not heard of for two seconds (of its own time): long
    // enough that a loaded machine still gets the first keep-alive to it in
    // time between PLAY and the first RTP.
    constexpr int kServerTimeoutSec = 2;
    constexpr int64_t kTurnMs = kServerTimeoutSec * 1000;  // past the keep-alive's interval
    constexpr uint32_t kWantedSpan = 3u * kServerTimeoutSec * 90000u;  // RTP time of the pictures
    ManualStrevaClock clock;
    RtspClientTiming timing;
    timing.clock = &clock;
    timing.keepAliveMs = 1000000000;  // an unanswered keep-alive never ends the session here
    timing.rtpSilenceMs = 1000000000;
    RtspStreamTable::Instance().SetClientTiming(timing);

    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.audio = false;
    opt.sessionTimeoutSec = kServerTimeoutSec;
    ASSERT_TRUE(server.Start(opt)) << server.error();
    Collector& c = NewCollector();
    const int h = OpenStarted(IdFor(server), &OnUnit<0>, &c);
    // The keep-alive is due at every turn from the start: a busy server may
    // take longer than its time-out from PLAY to the first RTP.
    bool playing = false;
    for (auto until = Clock::now() + kHang; !playing && Clock::now() < until;) {
        clock.AdvanceMs(kTurnMs);
        playing = WaitStatusFor(h, RTSP_STATUS_OK, 100ms);
    }
    ASSERT_TRUE(playing) << "no RTP from the server";
    // Pictures of three times the server's time-out in its own media time.
    // Meanwhile the keep-alive (half the time-out on the client's clock) is
    // due at every turn.
    auto span = [](const std::vector<Unit>& units) {
        uint32_t first = 0, last = 0;
        bool any = false;
        for (const auto& u : units) {
            if (u.media != RTSP_MEDIA_VIDEO) {
                continue;
            }
            first = any ? first : u.ts;
            last = u.ts;
            any = true;
        }
        return any ? static_cast<uint32_t>(last - first) : 0u;
    };
    bool longEnough = false;
    for (auto until = Clock::now() + kHang; !longEnough && Clock::now() < until;) {
        clock.AdvanceMs(kTurnMs);
        longEnough = c.WaitFor([&](const std::vector<Unit>& u) { return span(u) >= kWantedSpan; }, 100ms);
    }
    ASSERT_TRUE(longEnough) << "the stream stopped: " << span(c.Take()) << " of RTP time";
    EXPECT_EQ(Status(h), RTSP_STATUS_OK);
}

TEST_F(LiveInterop, KilledServerIsReportedBrokenInTime)
{
    RtspTestServer server;
    ASSERT_TRUE(server.Start(RtspTestServer::Options{})) << server.error();
    Collector& c = NewCollector();
    const int h = OpenStarted(IdFor(server), &OnUnit<0>, &c);
    ASSERT_TRUE(WaitStatus(h, RTSP_STATUS_OK));
    const auto killed = Clock::now();
    server.Kill();
    ASSERT_TRUE(WaitStatus(h, RTSP_STATUS_BROKEN));
    EXPECT_LT(Clock::now() - killed, 5s) << "broken reported later than the RTP watchdog's 5 s";
    // The broken stream stays in the table until its caller closes it.
    EXPECT_EQ(Status(h), RTSP_STATUS_BROKEN);
    const auto closing = Clock::now();
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &OnUnit<0>), 0);
    Closed(h, &OnUnit<0>);
    EXPECT_LT(Clock::now() - closing, 5s);
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(h));
}

TEST_F(LiveInterop, SilentServerIsReportedBrokenAndRecovers)
{
    // The watchdog runs on a clock the test moves; the keep-alive is kept
    // out of the way.
    ManualStrevaClock clock;
    RtspClientTiming timing;
    timing.clock = &clock;
    timing.keepAliveMs = 1000000000;
    RtspStreamTable::Instance().SetClientTiming(timing);

    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.sessionTimeoutSec = 3600;
    ASSERT_TRUE(server.Start(opt)) << server.error();
    Collector& c = NewCollector();
    const int h = OpenStarted(IdFor(server), &OnUnit<0>, &c);
    ASSERT_TRUE(WaitStatus(h, RTSP_STATUS_OK));

    // The server stops sending but keeps its connection.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    bool broken = false;
    for (auto until = Clock::now() + kHang; !broken && Clock::now() < until;) {
        clock.AdvanceMs(5001);
        std::this_thread::sleep_for(300ms);
        broken = Status(h) == RTSP_STATUS_BROKEN;
    }
    EXPECT_TRUE(broken) << "5 s without RTP not reported";
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    EXPECT_TRUE(WaitStatus(h, RTSP_STATUS_OK)) << "did not recover when RTP came back";
}

// A peer on loopback that accepts connections but never answers, or (with
// its queue full) never even completes the connection.
class MutePeer {
public:
    explicit MutePeer(bool accepts)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 0);
        if (!accepts) {
            // Fill the accept queue so that further handshakes stall.
            for (int i = 0; i < 4; ++i) {
                int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers_.push_back(f);
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    ~MutePeer()
    {
        for (int f : fillers_) {
            close(f);
        }
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST_F(LiveInterop, AMuteCameraDoesNotHoldUpOtherStreams)
{
    RtspTestServer server;
    ASSERT_TRUE(server.Start(RtspTestServer::Options{})) << server.error();
    Collector& c = NewCollector();
    const int h = OpenStarted(IdFor(server), &OnUnit<0>, &c);
    ASSERT_TRUE(WaitStatus(h, RTSP_STATUS_OK));

    // The mute cameras get a short DESCRIBE wait; the real server opened
    // above with the usual one (a busy machine may take longer than this
    // to prepare its media).
    RtspClientTiming timing;
    timing.describeWait = 500ms;
    RtspStreamTable::Instance().SetClientTiming(timing);

    struct Row {
        const char* name;
        bool accepts;
        int expected;
    } rows[] = {{"answers nothing", true, RTSP_ERR_DESCRIBE}, {"never connects", false, RTSP_ERR_CONNECT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MutePeer mute(row.accepts);
        LiveStreamId id{};
        std::snprintf(id.szDevId, sizeof id.szDevId, "mute");
        std::snprintf(id.ip, sizeof id.ip, "127.0.0.1");
        id.port = mute.port();
        id.channel = 1;
        id.trackId = 1;
        Collector& m = NewCollector();
        int hm = 0;
        auto opening = std::async(std::launch::async, [&] { return RTSP_OpenLiveSteam(&id, &OnUnit<1>, &m, &hm); });
        // While it waits, the running stream answers: status calls come
        // back while the open is still going on. (One blocked behind the
        // open would come back only as the open ends; counting three
        // answers before that rules out one that slipped in at its end.)
        int answeredDuringOpen = 0;
        while (opening.wait_for(0ms) != std::future_status::ready) {
            EXPECT_EQ(Status(h), RTSP_STATUS_OK);
            if (opening.wait_for(0ms) != std::future_status::ready) {
                ++answeredDuringOpen;
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(answeredDuringOpen, 3) << "status waited for the mute camera";
        EXPECT_EQ(opening.get(), row.expected);
    }
    // Closing is not held up either.
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &OnUnit<0>), 0);
    Closed(h, &OnUnit<0>);
}

}  // namespace
