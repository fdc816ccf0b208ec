// Fuzz target: RTSP answers as the session reads them from its TCP
// connection (status line, headers, Content-Length, bodies with the SDP,
// Transport of SETUP, interleaved frames, several answers in one segment or
// one answer in several), driving a session from OPTIONS through DESCRIBE,
// the SETUPs and PLAY to its keep-alives the way its owner does.
//
// Checked after every answer: each request the session then writes is
// well-formed (no answer text can end a request line or add one: session
// identifiers, content bases and control URLs go into them), the track
// records it keeps are terminated within their fields.
//
// Input: the first request (0 OPTIONS, 1 DESCRIBE, 2 GET_PARAMETER), then
// the answer pieces as written to the connection ("@RTP@" becomes the
// target's RTP port).
#include <cstring>
#include <string>

#include "rtsp_peer.h"

using velko_fuzz::Bytes;

namespace {

void CheckTracks(const CRtsp& rtsp) {
  VELKO_FUZZ_CHECK(rtsp.TrackCount() >= 0 && rtsp.TrackCount() <= RTSP_MAX_TRACKS);
  for (int i = 0; i < rtsp.TrackCount(); ++i) {
    const RtspTrack* t = rtsp.Track(i);
    VELKO_FUZZ_CHECK(strnlen(t->media, sizeof t->media) < sizeof t->media);
    VELKO_FUZZ_CHECK(strnlen(t->codec, sizeof t->codec) < sizeof t->codec);
    VELKO_FUZZ_CHECK(strnlen(t->control, sizeof t->control) < sizeof t->control);
    VELKO_FUZZ_CHECK(strnlen(t->fmtpParams, sizeof t->fmtpParams) < sizeof t->fmtpParams);
  }
}

std::string ReadTestdata(const char* name) {
  Bytes b;
  velko_fuzz::ReadFile(std::string(STREVA_TESTDATA) + "/" + name, &b);
  return std::string(b.begin(), b.end());
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  const std::string describe = ReadTestdata("gstreamer_describe_answer.txt");
  const std::string setup = ReadTestdata("gstreamer_setup_answer.txt");
  const std::string lf = ReadTestdata("lf_only_absolute_control_describe_answer.txt");
  const std::string blanks = ReadTestdata("leading_blanks_session_setup_answer.txt");
  const std::string options = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
  const std::string setup2 =
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP;unicast;client_port=33302-33303;server_port=@RTP@-7001;"
      "source=127.0.0.1\r\nSession: 4321;timeout=60\r\n\r\n";
  const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 4321\r\nRange: npt=0.000-\r\n\r\n";
  for (const std::string& d : {describe, lf}) {
    velko_fuzz::Writer w;
    w.Byte(0).Piece(options).Piece(d).Piece(setup.empty() ? setup2 : setup).Piece(setup2).Piece(play).Piece(options);
    seeds.Add(w);
  }
  velko_fuzz::Writer cut;
  cut.Byte(1);
  const std::string all = describe + blanks + setup2 + play;
  for (size_t at = 0; at < all.size(); at += 97) cut.Piece(all.substr(at, 97));
  seeds.Add(cut);
  velko_fuzz::Writer interleaved;
  interleaved.Byte(2).Piece(std::string("$\x00\x00\x04" "abcd", 8) + "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  seeds.Add(interleaved);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static streva_fuzz::Peer peer;
  static uint8_t* const cache = new uint8_t[RTP_CACHE_BUFFER_SIZE];
  velko_fuzz::Reader in(data, size);
  const uint8_t first = in.Byte() % 3;

  CRtsp rtsp;
  rtsp.SetCloseDelayMs(0);
  rtsp.SetCacheBuffer(cache, RTP_CACHE_BUFFER_SIZE);
  const int fd = peer.Connect(rtsp);
  VELKO_FUZZ_CHECK(fd >= 0);
  if (first == 0) rtsp.SendOptions();
  if (first == 1) rtsp.SendDescribe();
  if (first == 2) rtsp.SendGetParameter();
  bool setupSent = false;
  int pieces = 0;
  while (!in.done() && pieces++ < 64) {
    std::string requests = streva_fuzz::Peer::Requests(fd);
    if (requests.find("SETUP ") != std::string::npos) setupSent = true;
    const Bytes piece = in.Piece();
    int r = streva_fuzz::Peer::Answer(rtsp, fd, streva_fuzz::Expand(std::string(piece.begin(), piece.end()), 6970));
    // An answer longer than one read: the rest is read as the owner would
    // when the socket stays readable.
    for (int i = 0; r == 0 && i < 64 && velko_fuzz::WaitReadable(rtsp.Socket(), 0); ++i) r = rtsp.HandleResponse();
    CheckTracks(rtsp);
    if (r == RTSP_RESULT_END) break;
    // What the owner does next once no request is pending.
    if (rtsp.State() != RTSP_STATE_READY) continue;
    if (rtsp.TrackCount() == 0) {
      rtsp.SendDescribe();
    } else if (!setupSent) {
      RtspTrack* t = rtsp.GetNextStreamParam(true);
      if (t) rtsp.SendSetup(t);
      setupSent = true;
    } else {
      rtsp.SendGetParameter();
    }
  }
  streva_fuzz::Peer::Requests(fd);
  rtsp.CloseSession();
  streva_fuzz::Peer::Requests(fd);
  close(fd);
  return 0;
}
