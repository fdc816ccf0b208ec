// Cameras' quirks end to end: a scripted camera answers with recorded RTSP
// answers (tests/testdata/cameras) and sends a libx264 clip over RTP the way
// that camera packs it; Streva's callbacks get the units and our H.264
// decoder turns them into pictures, which are compared with the clip's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "RtspClientHandler.h"
#include "RtspStreamTable.h"
#include "h264_testclip.h"
#include "h264dec.h"
#include "rtsp_session_server.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
constexpr auto kHang = 30s;  // hang guard only

enum class Packing {
    kFuA,         // FU-A fragments of `mtu` bytes, small units whole (packetization mode 1)
    kSingleNal,   // every NAL unit in one datagram, however large (packetization mode 0)
    kByteStream,  // a picture's NAL units with start codes in one datagram
};

struct CameraRow {
    const char* name;
    const char* describe;  // the camera's DESCRIBE answer, under testdata/cameras
    Packing packing;
    int mtu;
    bool audio;                // A-law packets (payload type 8) beside the video
    bool parameterSetsInBand;  // SPS and PPS in the RTP stream (else only in the description)
    std::vector<int> lost;     // of each of these pictures, one packet never arrives
    int restartAt;             // from this picture on, sequence numbers and time stamps start anew (-1: never)
    size_t firstIdrBytes;      // the first IDR grown to this size with cabac_zero_words (0: as coded)
    int openResult;
};

void PrintTo(const CameraRow& row, std::ostream* os)
{
    *os << row.name;
}

const CameraRow kRows[] = {
    // Audio announced as "m=audio 0 RTP/AVP 8" without an rtpmap line.
    {"StaticPayloadType", "static_payload_type_describe.txt", Packing::kFuA, 1200, true, true, {}, -1, 0, 0},
    // SPS and PPS only in sprop-parameter-sets, never in the stream.
    {"SpropOnlyParameterSets", "sprop_only_describe.txt", Packing::kFuA, 1200, false, false, {}, -1, 0, 0},
    // Packetization mode 0: NAL units of many kilobytes in single datagrams.
    {"SingleNalMode", "single_nal_describe.txt", Packing::kSingleNal, 0, false, true, {}, -1, 0, 0},
    // Payloads in byte-stream form: start codes inside single-NAL payloads.
    {"AnnexBInsideAPayload", "annexb_payload_describe.txt", Packing::kByteStream, 0, true, true, {}, -1, 0, 0},
    // Wi-Fi loss: a packet of picture 2 and one of picture 7 never arrive,
    // with few packets behind the second gap.
    {"LossyDelivery", "lossy_wifi_describe.txt", Packing::kFuA, 300, false, true, {2, 7}, -1, 0, 0},
    // The camera's sender restarts: new sequence numbers and time stamps.
    {"SequenceRestart", "sequence_restart_describe.txt", Packing::kFuA, 1200, true, true, {}, 3, 0, 0},
    // A 4K main stream: an IDR picture of 1.5 MB.
    {"MainStreamLargeIdr", "main_stream_4k_describe.txt", Packing::kFuA, 1400, false, true, {}, -1, 1500000, 0},
    // H.265 video with A-law: nothing to show, refused.
    {"H265WithPcmaRefused", "h265_with_pcma_describe.txt", Packing::kFuA, 1200, true, true, {}, -1, 0,
     RTSP_ERR_NO_VIDEO},
    // A camera that wants a login (this client sends none).
    {"LoginRequired", "login_required_describe.txt", Packing::kFuA, 1200, false, true, {}, -1, 0,
     RTSP_ERR_REFUSED(401)},
};

std::string ReadCameraFile(const std::string& name)
{
    std::ifstream in(std::string(STREVA_TESTDATA) + "/cameras/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Replace(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
}

std::string Base64(const Bytes& data)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < data.size() ? data[i + 2] : 0);
        out += abc[n >> 18 & 63];
        out += abc[n >> 12 & 63];
        out += i + 1 < data.size() ? abc[n >> 6 & 63] : '=';
        out += i + 2 < data.size() ? abc[n & 63] : '=';
    }
    return out;
}

// The recorded answer with the clip's parameter sets and this server's
// port filled in, and its Content-Length counted.
std::string CameraAnswer(const std::string& file, const std::string& sprop, uint16_t port)
{
    std::string text = ReadCameraFile(file);
    Replace(text, "{sprop}", sprop);
    Replace(text, "{port}", std::to_string(port));
    const size_t body = text.find("\r\n\r\n");
    if (body != std::string::npos) {
        Replace(text, "{length}", std::to_string(text.size() - body - 4));
    }
    return text;
}

// Rounds of the receive thread that stored packets: the sender waits for
// them, so that loopback never overruns the client's socket buffer.
std::atomic<int> g_rounds{0};
void CountRound(int, int64_t)
{
    g_rounds++;
}

struct Received {
    int media;
    int nalType;
    uint32_t ts;
    Bytes data;
};

struct Collector {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Received> units;
};

int STDCALL OnUnit(int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data, int len,
                   void* user)
{
    auto* c = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> l(c->mu);
    c->units.push_back({media, info->nalType, info->timestamp, Bytes(data, data + len)});
    c->cv.notify_all();
    return 0;
}

// Whether the client has bound its RTP socket on this port (a bind of
// ours is refused).
bool PortTaken(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

uint16_t ClientPort(const ScriptedRequest& setup)
{
    const std::string transport = setup.Header("Transport");
    const size_t at = transport.find("client_port=");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(transport.c_str() + at + 12));
}

// The RTP payloads of one NAL unit (without its start code).
std::vector<Bytes> Pack(const Bytes& nal, Packing packing, int mtu)
{
    if (packing != Packing::kFuA || nal.size() <= static_cast<size_t>(mtu)) {
        return {nal};
    }
    std::vector<Bytes> out;
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
    for (size_t at = 1; at < nal.size(); at += static_cast<size_t>(mtu) - 2) {
        const size_t n = std::min(nal.size() - at, static_cast<size_t>(mtu) - 2);
        uint8_t header = nal[0] & 0x1F;
        header |= at == 1 ? 0x80 : 0;
        header |= at + n == nal.size() ? 0x40 : 0;
        Bytes piece = {indicator, header};
        piece.insert(piece.end(), nal.begin() + static_cast<long>(at), nal.begin() + static_cast<long>(at + n));
        out.push_back(std::move(piece));
    }
    return out;
}

struct Datagram {
    bool video;
    Bytes bytes;
};

class CameraAnswers : public ::testing::TestWithParam<CameraRow> {
protected:
    void SetUp() override
    {
        RTSP_Stream_SDKInit();
        RtspStreamTable::Instance().SetClientFactory(nullptr);
        RtspStreamTable::Instance().SetClientTiming(RtspClientTiming{});
        SetRtpArrivalHook(&CountRound);
    }
    void TearDown() override { SetRtpArrivalHook(nullptr); }
};

TEST_P(CameraAnswers, ThroughStrevaToDecodedPictures)
{
    const CameraRow& row = GetParam();
    velko::testclip::ClipOptions options{320, 240, 9, 3, 1, 18, 0, 25, "veryfast"};
    velko::testclip::Clip clip = velko::testclip::MakeClip(options);
    std::string sprop;
    for (const auto& nal : clip.nals) {
        if ((nal.type() == 7 || nal.type() == 8) && sprop.find(',') == std::string::npos) {
            sprop += (sprop.empty() ? "" : ",") + Base64(Bytes(nal.bytes.begin() + 4, nal.bytes.end()));
        }
    }
    if (row.firstIdrBytes > 0) {
        for (auto& nal : clip.nals) {
            if (nal.type() == 5) {
                while (nal.bytes.size() < row.firstIdrBytes) {
                    nal.bytes.insert(nal.bytes.end(), {0x00, 0x00, 0x03});  // cabac_zero_word
                }
                break;
            }
        }
    }

    ScriptedRtspServer server;
    ScriptedAnswer describe;
    describe.method = "DESCRIBE";
    describe.raw = CameraAnswer(row.describe, sprop, server.Port());
    server.AddAnswer(describe);
    for (int i = 0; i < 2; ++i) {
        ScriptedAnswer setup;
        setup.method = "SETUP";
        setup.raw = ReadCameraFile("setup_answer.txt");
        server.AddAnswer(setup);
    }
    ScriptedAnswer play;
    play.method = "PLAY";
    play.raw = ReadCameraFile("play_answer.txt");
    server.AddAnswer(play);

    LiveStreamId id{};
    std::snprintf(id.szDevId, sizeof id.szDevId, "camera-%s", row.name);
    id.channel = 1;
    id.trackId = 1;
    std::snprintf(id.url, sizeof id.url, "%s", server.Url("live/1-1").c_str());
    Collector got;
    int h = 0;
    const int opened = RTSP_OpenLiveSteam(&id, &OnUnit, &got, &h);
    ASSERT_EQ(opened, row.openResult);
    if (opened != 0) {
        return;
    }
    ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
    const size_t tracks = row.audio ? 2 : 1;
    ASSERT_TRUE(server.WaitRequests(1 + tracks + 1)) << "no PLAY";
    std::vector<uint16_t> ports;
    for (const auto& r : server.Requests()) {
        if (r.method == "SETUP") {
            ports.push_back(ClientPort(r));
        }
    }
    ASSERT_EQ(ports.size(), tracks) << "tracks set up";
    for (uint16_t port : ports) {
        const auto until = std::chrono::steady_clock::now() + kHang;
        while (!PortTaken(port) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(PortTaken(port)) << "RTP port " << port << " never bound";
    }

    // The camera's datagrams, in sending order.
    std::vector<Datagram> datagrams;
    uint16_t videoSeq = 65000, audioSeq = 30000;  // the video numbers wrap on the way
    uint32_t videoBase = 90000, audioBase = 8000;
    uint32_t lastVideoTs = 0;
    for (int frame = 0; frame < options.frames; ++frame) {
        if (frame == row.restartAt) {
            videoSeq = 17;
            audioSeq = 4;
            videoBase = 123456789 - 3600u * frame;
            audioBase = 555;
        }
        const uint32_t ts = videoBase + 3600u * static_cast<uint32_t>(frame);
        std::vector<Bytes> payloads;
        Bytes stream;
        for (const auto& nal : clip.nals) {
            if (nal.frame != frame || (!row.parameterSetsInBand && (nal.type() == 7 || nal.type() == 8))) {
                continue;
            }
            if (row.packing == Packing::kByteStream) {
                stream.insert(stream.end(), nal.bytes.begin(), nal.bytes.end());
                continue;
            }
            for (Bytes& p : Pack(Bytes(nal.bytes.begin() + 4, nal.bytes.end()), row.packing, row.mtu)) {
                payloads.push_back(std::move(p));
            }
        }
        if (!stream.empty()) {
            payloads.push_back(stream);
        }
        const bool lossy = std::find(row.lost.begin(), row.lost.end(), frame) != row.lost.end();
        for (size_t i = 0; i < payloads.size(); ++i) {
            const uint16_t seq = videoSeq++;
            if (lossy && i == payloads.size() / 2) {
                continue;  // lost on the way
            }
            datagrams.push_back({true, MakeRtp(seq, ts, payloads[i])});
        }
        lastVideoTs = ts;
        if (row.audio) {
            for (int k = 0; k < 2; ++k) {
                Bytes alaw(160, static_cast<uint8_t>(0xD5 ^ (frame * 2 + k)));
                const uint32_t ats = audioBase + 160u * static_cast<uint32_t>(frame * 2 + k);
                datagrams.push_back({false, MakeRtp(audioSeq++, ats, alaw, 0, -1, 0, 8)});
            }
        }
    }
    // A reader that first looks at the cache after more than 100 packets
    // came starts 100 behind the writer (it joined late, by design), so a
    // reader thread that a busy machine wakes late would skip the stream's
    // start. The camera holds its packets past the first 64 back until a
    // unit has come out: the reader is reading by then.
    constexpr size_t kBeforeTheReaderRuns = 64;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        if (i == kBeforeTheReaderRuns) {
            std::unique_lock<std::mutex> l(got.mu);
            ASSERT_TRUE(got.cv.wait_for(l, kHang, [&] { return !got.units.empty(); }))
                << "no unit out of the first " << i << " packets";
        }
        const int before = g_rounds.load();
        server.SendRtp(datagrams[i].video ? ports[0] : ports[1], datagrams[i].bytes);
        if (i % 16 == 15 || i + 1 == datagrams.size()) {
            const auto until = std::chrono::steady_clock::now() + kHang;
            while (g_rounds.load() == before && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(100us);
            }
        }
    }

    // Everything up to the last picture's unit arrives, and every A-law
    // payload.
    const size_t audioSent = row.audio ? static_cast<size_t>(2 * options.frames) : 0;
    {
        std::unique_lock<std::mutex> l(got.mu);
        const bool complete = got.cv.wait_for(l, kHang, [&] {
            bool lastPicture = false;
            size_t audio = 0;
            for (const auto& u : got.units) {
                lastPicture = lastPicture || (u.media == RTSP_MEDIA_VIDEO && u.ts == lastVideoTs &&
                                              (u.nalType == 1 || u.nalType == 5));
                audio += u.media == RTSP_MEDIA_AUDIO;
            }
            return lastPicture && audio >= audioSent;
        });
        ASSERT_TRUE(complete) << "the last picture never arrived (" << got.units.size() << " units)";
    }
    int status = -1;
    EXPECT_EQ(RTSP_GetSteamStatus(h, &status, 0), 0);
    EXPECT_EQ(status, RTSP_STATUS_OK);
    ASSERT_EQ(RTSP_CloseLiveSteam(h, &OnUnit), 0);

    // The units decode to the clip's pictures: every one, but those a lost
    // packet spoiled (the lost picture and the rest of its group).
    auto decoder = velko::h264dec::Decoder::Create(velko::h264dec::Config());
    ASSERT_TRUE(decoder);
    std::vector<velko::h264dec::Picture> pictures;
    size_t audioUnits = 0;
    for (const auto& u : got.units) {
        if (u.media == RTSP_MEDIA_AUDIO) {
            ++audioUnits;
            EXPECT_EQ(u.data.size(), 160u);
            continue;
        }
        ASSERT_GE(u.data.size(), 5u);
        EXPECT_EQ(u.nalType, u.data[4] & 0x1F) << "a unit of one NAL unit, with its start code";
        velko::h264dec::Picture pic;
        if (decoder->DecodeStream(u.data.data(), u.data.size(), 0, &pic) == velko::h264dec::kOk) {
            pictures.push_back(pic);
        }
        while (decoder->DecodeStream(nullptr, 0, 0, &pic) == velko::h264dec::kOk) {
            pictures.push_back(pic);
        }
    }
    velko::h264dec::Picture last;
    while (decoder->DecodeStream(nullptr, 0, velko::h264dec::kEndOfStream, &last) == velko::h264dec::kOk) {
        pictures.push_back(last);
    }
    std::vector<int> expected;
    for (int frame = 0; frame < options.frames; ++frame) {
        bool spoiled = false;
        for (int l : row.lost) {
            spoiled = spoiled || (l / options.gop == frame / options.gop && l <= frame);
        }
        if (!spoiled) {
            expected.push_back(frame);
        }
    }
    size_t next = 0;
    for (const auto& pic : pictures) {
        if (next < expected.size() && pic.width == clip.width && pic.height == clip.height &&
            velko::testclip::LumaPsnr(pic.y, pic.yStride, clip.pictures[expected[next]], clip.width, clip.height) >
                38.0) {
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size()) << "pictures matched in order: " << next << " of " << expected.size() << " ("
                                     << pictures.size() << " decoded)";
    EXPECT_EQ(audioUnits, audioSent) << "A-law payloads";
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraAnswers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CameraRow>& info) { return std::string(info.param.name); });

}  // namespace
