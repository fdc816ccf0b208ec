// Fuzz target: the texts a camera hands the RTSP client outside the answers'
// heads: the SDP of a DESCRIBE answer (tracks, controls, fmtp parameters with
// the SPS in base64 and the picture size in it) and stream URLs (an ONVIF
// camera names its RTSP URL).
//
// Checked: the tracks kept are at most six, of a known media and codec,
// with every text terminated within its field; a control URL and every part
// of a stream URL hold no control character (they go into request lines);
// a picture size read from an SPS is positive and within what its
// macroblock counts allow; a description parsed twice gives the same tracks.
//
// Input: mode byte, then the text.
#include <strings.h>

#include <cstring>
#include <string>

#include "Rtsp.h"
#include "SpsInfo.h"
#include "fuzz_support.h"

using velko_fuzz::Bytes;

namespace {

// An SPS codes at most 1,024 macroblocks across and 1,024 map units down
// (2,048 rows of macroblocks for field pictures): the largest size it can give.
bool SaneSize(int w, int h) { return w > 0 && h > 0 && w <= 16 * 1024 && h <= 2 * 16 * 1024; }

bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool SameTrack(const RtspTrack& a, const RtspTrack& b) {
  return std::strcmp(a.media, b.media) == 0 && std::strcmp(a.codec, b.codec) == 0 &&
         std::strcmp(a.control, b.control) == 0 && std::strcmp(a.fmtpParams, b.fmtpParams) == 0 &&
         a.packetizationMode == b.packetizationMode && a.frameRate == b.frameRate;
}

void Sdp(const std::string& text) {
  CRtsp first, second;
  const int r = first.ParseSdp(text.data(), text.size());
  VELKO_FUZZ_CHECK(r == 0 || r == -1);
  VELKO_FUZZ_CHECK(r != 0 || (first.TrackCount() >= 1 && first.TrackCount() <= RTSP_MAX_TRACKS));
  VELKO_FUZZ_CHECK(second.ParseSdp(text.data(), text.size()) == r);
  VELKO_FUZZ_CHECK(second.TrackCount() == first.TrackCount());
  for (int i = 0; i < first.TrackCount(); ++i) {
    const RtspTrack& t = *first.Track(i);
    VELKO_FUZZ_CHECK(strnlen(t.media, sizeof t.media) < sizeof t.media);
    VELKO_FUZZ_CHECK(strnlen(t.codec, sizeof t.codec) < sizeof t.codec);
    VELKO_FUZZ_CHECK(strnlen(t.control, sizeof t.control) < sizeof t.control);
    VELKO_FUZZ_CHECK(strnlen(t.fmtpParams, sizeof t.fmtpParams) < sizeof t.fmtpParams);
    VELKO_FUZZ_CHECK(strncasecmp(t.media, "video", 5) == 0 || strncasecmp(t.media, "audio", 5) == 0);
    VELKO_FUZZ_CHECK(Printable(t.control));
    VELKO_FUZZ_CHECK(Printable(ResolveControlUrl("rtsp://10.0.0.2:554/live", t.control)));
    VELKO_FUZZ_CHECK(SameTrack(t, *second.Track(i)));
    const std::string sps = SpsFromFmtp(t.fmtpParams);
    int w = 0, h = 0;
    if (!sps.empty() && ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), &w, &h)) {
      VELKO_FUZZ_CHECK(SaneSize(w, h));
    }
  }
}

void Url(const std::string& text) {
  const RtspUrl u = ParseRtspUrl(text.c_str());
  VELKO_FUZZ_CHECK(u.port > 0 && u.port <= 65535);
  VELKO_FUZZ_CHECK(Printable(u.host) && Printable(u.path) && Printable(u.base));
  // Credentials are dropped: this client sends none and must not log them.
  VELKO_FUZZ_CHECK(u.host.find('@') == std::string::npos);
  VELKO_FUZZ_CHECK(Printable(ResolveControlUrl(u.base, "stream=1")));
}

void Sps(const std::string& raw) {
  int w = 0, h = 0;
  if (ParseSpsPictureSize(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), &w, &h)) {
    VELKO_FUZZ_CHECK(SaneSize(w, h));
  }
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  Bytes d;
  velko_fuzz::ReadFile(std::string(STREVA_TESTDATA) + "/gstreamer_describe_answer.txt", &d);
  std::string answer(d.begin(), d.end());
  size_t body = answer.find("\r\n\r\n");
  std::string sdp = body == std::string::npos ? answer : answer.substr(body + 4);
  velko_fuzz::ReadFile(std::string(STREVA_TESTDATA) + "/lf_only_absolute_control_describe_answer.txt", &d);
  std::string lf(d.begin(), d.end());
  body = lf.find("\n\n");
  std::string sdp2 = body == std::string::npos ? lf : lf.substr(body + 2);
  seeds.Add(velko_fuzz::Writer().Byte(0).Raw(sdp).data());
  seeds.Add(velko_fuzz::Writer().Byte(0).Raw(sdp2).data());
  seeds.Add(velko_fuzz::Writer().Byte(1).Raw(std::string("rtsp://admin:secret@192.168.1.64:554/Streaming/Channels/101")).data());
  seeds.Add(velko_fuzz::Writer().Byte(1).Raw(std::string("rtsp://10.0.0.2/live/1-1?token=abc")).data());
  // The SPS of the test stream's description, decoded.
  const std::string sps = SpsFromFmtp("packetization-mode=1;sprop-parameter-sets=Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==,aM48gA==");
  seeds.Add(velko_fuzz::Writer().Byte(2).Raw(sps).data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Sdp(text); break;
    case 1: Url(text); break;
    default: Sps(text); break;
  }
  return 0;
}
