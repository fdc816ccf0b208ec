// The client object without a network: which tracks it chooses, the frame
// handlers it makes, what it describes, and the SPS reader behind the size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtspClientHandler.h"
#include "SpsInfo.h"

namespace {

// Each string is copied with snprintf, so an over-long value is cut to the field's size and still
// terminated. The defaults (empty fmtp, fps 0) give a track with no parameter sets and no frame
// rate.
RtspTrack MakeTrack(int id, const char* media, const char* codec, const char* fmtp = "", int fps = 0)
{
    RtspTrack t;
    t.id = id;
    std::snprintf(t.media, sizeof t.media, "%s", media);
    std::snprintf(t.codec, sizeof t.codec, "%s", codec);
    std::snprintf(t.fmtpParams, sizeof t.fmtpParams, "%s", fmtp);
    t.frameRate = fps;
    return t;
}

// The SPS in these parameter sets reads as 640x360. Video tracks in the cases below that carry no
// such sets are described at 1280x720 instead.
constexpr const char* kSprop640x360 =
    "packetization-mode=1;sprop-parameter-sets=Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==,aM48gA==";

// One selection scenario. `result` is what SetStreamParams returns, `selected` holds the flag
// expected on each track, and `video`/`audio` say whether a handler exists. Expected flags are 1
// for video, 2 for audio and 3 for both; a case with flags 0 skips the description checks.
struct SelectionCase {
    const char* name;
    std::vector<RtspTrack> tracks;
    int result;
    std::vector<bool> selected;
    bool video;
    bool audio;
    uint32_t flags;
    int audioCodec;
    int width;
    int height;
};

TEST(ClientHandlerTest, ChoosesTracksAndDescribesThem)
{
    // Media and codec names match whatever their case ("h264", "pcma", "AUDIO"). Only the first
    // video track is taken. A PCMA track behind an ADPCM one is still chosen. When no track is
    // selected, SetStreamParams returns -1.
    const SelectionCase cases[] = {
        {"H.264 and A-law",
         {MakeTrack(0, "video", "H264", kSprop640x360, 25), MakeTrack(1, "audio", "PCMA")},
         0, {true, true}, true, true, 3, 5, 640, 360},
        // The video plays alone when the first audio track is of a kind
        // this library cannot hand on.
        {"H.264 and ADPCM",
         {MakeTrack(0, "video", "H264", kSprop640x360, 25), MakeTrack(1, "audio", "ADPCM")},
         0, {true, false}, true, false, 1, 0, 640, 360},
        {"A-law found behind ADPCM",
         {MakeTrack(0, "video", "h264"), MakeTrack(1, "audio", "ADPCM"), MakeTrack(2, "audio", "pcma")},
         0, {true, false, true}, true, true, 3, 5, 1280, 720},
        {"ADPCM alone", {MakeTrack(0, "audio", "ADPCM")}, -1, {false}, false, false, 0, 0, 0, 0},
        {"A-law alone", {MakeTrack(0, "AUDIO", "PCMA")}, 0, {true}, false, true, 2, 5, 0, 0},
        {"first of two video tracks",
         {MakeTrack(0, "video", "H264", "packetization-mode=1"), MakeTrack(1, "video", "H264")},
         0, {true, false}, true, false, 1, 0, 1280, 720},
        {"nothing usable", {MakeTrack(0, "application", "H264")}, -1, {false}, false, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh client, so no track chosen in one case carries into the next.
        RtspClientHandler client(0, RtspClientTiming{});
        // The tracks are copied because SetStreamParams writes each track's `selected` flag into
        // the array it is given.
        std::vector<RtspTrack> tracks = c.tracks;
        EXPECT_EQ(client.SetStreamParams(tracks.data(), static_cast<int>(tracks.size())), c.result);
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i].selected, c.selected[i]) << "track " << i;
        }
        uint8_t buf[64];
        uint32_t ts = 0;
        // No cache yet: a handler reports nothing, a missing one says so.
        EXPECT_EQ(client.GetVideoFrame(buf, sizeof buf, &ts) != RTSP_CLIENT_NO_HANDLER, c.video);
        EXPECT_EQ(client.GetAudioFrame(buf, sizeof buf, &ts) != RTSP_CLIENT_NO_HANDLER, c.audio);
        RtspClientDescr d;
        // GetDescr is called in every case, but its result is only checked when flags are nonzero.
        const int r = client.GetDescr(&d);
        if (c.flags == 0) {
            continue;
        }
        // ASSERT stops only this loop pass's remaining checks if the description fails.
        ASSERT_EQ(r, 0);
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_EQ(d.audioCodec, c.audioCodec);
        if (c.video) {
            EXPECT_EQ(d.videoCodec, 1);
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
            EXPECT_EQ(d.value1024, 1024);
        }
        if (c.audio) {
            EXPECT_EQ(d.sampleRate, 8000);
            EXPECT_EQ(d.bitsPerSample, 16);
            EXPECT_EQ(d.value50, 50);
        }
    }
}

TEST(ClientHandlerTest, NothingDescribedBeforeTracksAreKnown)
{
    // Tracks have never been set here, so every call below acts on a client with no selection.
    RtspClientHandler client(3, RtspClientTiming{});
    RtspClientDescr d;
    EXPECT_EQ(client.GetDescr(&d), -1);
    int status = -1;
    // GetStatus itself succeeds; the not-connected state comes back through the out value as 1.
    EXPECT_EQ(client.GetStatus(&status, 0), 0);
    EXPECT_EQ(status, 1) << "not connected is broken";
    EXPECT_EQ(client.SetupFirst(), -1) << "no track to set up";
    EXPECT_EQ(client.StartReceive(nullptr), -1);
    // No receive thread: stopping returns at once.
    EXPECT_EQ(client.Stop(), 0);
    // With no session time-out announced, the keep-alive interval defaults to 15000 ms.
    EXPECT_EQ(client.KeepAliveIntervalMs(), 15000) << "no session time-out announced yet";
}

TEST(ClientHandlerTest, ConnectRefusedGivesMinusFive)
{
    // Nobody listens on loopback port 1.
    RtspClientHandler client(0, RtspClientTiming{});
    // A null URL gives the same -5 as a refused connection.
    EXPECT_EQ(client.Connect(nullptr), -5);
    EXPECT_EQ(client.Connect("rtsp://127.0.0.1:1/live/1-1"), -5);
}

// Despite its name, this returns the decoded SPS bytes picked out by SpsFromFmtp. It returns an
// empty string when the text is not base64 or holds no SPS.
std::string FromBase64(const char* b64)
{
    std::string fmtp = std::string("sprop-parameter-sets=") + b64;
    return SpsFromFmtp(fmtp.c_str());
}

TEST(SpsInfoTest, PictureSizeOfRealParameterSets)
{
    struct {
        const char* name;
        const char* sps;
        int width;
        int height;
    } cases[] = {
        {"baseline 640x360 (cropped)", "Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==", 640, 360},
        {"baseline 1920x1080 (cropped)", "Z0LAKNoB4AiflwFqAgICgAAAAwCAAAAZR4wZUA==", 1920, 1080},
        {"baseline 352x288", "Z0LAFdoFglsBSgwMDUoAAAMAAgAAAwBlHixdQA==", 352, 288},
        {"high 1280x720", "Z2QAH6zZQFAFuwEQAAADABAAAAMDIPGDGWA=", 1280, 720},
        {"high 4:4:4 1366x768", "Z/QAIJGbKArAw8X4CIAAAAMAgAAAGQeMGMs=", 1366, 768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sps = FromBase64(c.sps);
        ASSERT_FALSE(sps.empty());
        int w = 0, h = 0;
        ASSERT_TRUE(ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // Cut short anywhere, it is refused rather than misread.
        for (size_t len = 0; len + 2 < sps.size(); ++len) {
            int w2 = 0, h2 = 0;
            if (ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(sps.data()), len, &w2, &h2)) {
                EXPECT_EQ(w2, c.width) << "cut at " << len;
            }
        }
    }
}

// Values a server controls must not take the reader past what a value can
// hold: a scaling-list delta out of its range is no SPS (it would overflow
// the sum it goes into).
TEST(SpsInfoTest, OutOfRangeValuesAreRefused)
{
    const std::string sps = FromBase64("Z2QAH62AAAAA/////oCA");
    ASSERT_FALSE(sps.empty());
    int w = 0, h = 0;
    // The full buffer is passed, so the refusal comes from the value itself, not from running out
    // of bytes.
    EXPECT_FALSE(ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), &w, &h));
}

TEST(SpsInfoTest, ParameterSetsOfTheDescriptionInOrder)
{
    // Sets are split on commas and the list ends at the semicolon, so "x=1" is never taken as a
    // set.
    const auto sets = ParameterSetsFromFmtp(
        "packetization-mode=1;sprop-parameter-sets=Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==,aM48gA==,BgU=,Z0*x;x=1");
    ASSERT_EQ(sets.size(), 2u) << "an SEI and a set that is no base64 are left out";
    // 0x67 is an H.264 NAL header of type 7 (SPS); 0x68 below is type 8 (PPS).
    EXPECT_EQ(static_cast<uint8_t>(sets[0][0]), 0x67);
    // The length is given explicitly because the decoded PPS is raw bytes.
    EXPECT_EQ(sets[1], std::string("\x68\xce\x3c\x80", 4));
    EXPECT_TRUE(ParameterSetsFromFmtp("packetization-mode=1").empty());
    EXPECT_TRUE(ParameterSetsFromFmtp(nullptr).empty());
}

TEST(SpsInfoTest, FindsTheSpsAmongTheParameterSets)
{
    // Without a sprop-parameter-sets key, or with a null fmtp, the result is an empty string.
    EXPECT_EQ(SpsFromFmtp("packetization-mode=1"), "");
    EXPECT_EQ(SpsFromFmtp(nullptr), "");
    // PPS first, SPS second.
    const std::string sps = SpsFromFmtp("sprop-parameter-sets=aM48gA==,Z0LAFdoFglsBSgwMDUoAAAMAAgAAAwBlHixdQA==;x=1");
    ASSERT_FALSE(sps.empty());
    EXPECT_EQ(static_cast<uint8_t>(sps[0]), 0x67);
    EXPECT_EQ(SpsFromFmtp("sprop-parameter-sets=aM48gA=="), "") << "no SPS among them";
    // One character outside base64 rejects the whole set rather than decoding part of it.
    EXPECT_EQ(SpsFromFmtp("sprop-parameter-sets=Z0L*AFdo"), "") << "not base64";
    int w = 0, h = 0;
    const uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
    // A PPS handed over as if it were an SPS is refused.
    EXPECT_FALSE(ParseSpsPictureSize(pps, sizeof pps, &w, &h));
}

}  // namespace
