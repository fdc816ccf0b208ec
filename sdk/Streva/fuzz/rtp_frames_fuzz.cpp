// Fuzz target: RTP datagrams as the session receives them on its tracks'
// UDP sockets (header, CSRC list, extension, padding, source check) and the
// frame assembly that reads the cache back as whole H.264 NAL units (single
// units, STAP-A, FU-A) and A-law audio payloads.
//
// Each input gets a session set up against the target's own server end (one
// H.264 and one A-law track, RTP coming from the target's UDP port).
// Checked: a datagram from any other source is never stored; a unit handed
// out fits the reader's buffer and, for video, starts with a start code; the
// handlers read only what the cache holds (AddressSanitizer).
//
// Input: operations: 0 video datagram, 1 audio datagram, 2 a datagram from a
// foreign port, 3 read video units, 4 read audio units, 5 a new read
// capacity for video (16 bits).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "FrameHandler.h"
#include "rtsp_peer.h"
#include "rtsp_session_server.h"

using velko_fuzz::Bytes;

namespace {

const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fuzz\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:stream=1\r\n";

std::string Answer(int cseq, const std::string& headers, const std::string& body = "") {
  std::string a = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
  if (!body.empty()) a += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return a + "\r\n" + body;
}

struct Ends {
  streva_fuzz::Peer peer;
  int source = -1;   // the server's RTP port
  uint16_t sourcePort = 0;
  int foreign = -1;  // anyone else
  Ends() {
    source = velko_fuzz::UdpSocket(&sourcePort);
    foreign = velko_fuzz::UdpSocket(nullptr);
    VELKO_FUZZ_CHECK(source >= 0 && foreign >= 0);
  }
};

// DESCRIBE, both SETUPs and PLAY, answered well. False when the session did
// not get that far (never, unless the machine runs out of sockets).
bool SetUp(Ends& e, CRtsp& rtsp, int fd) {
  const std::string transport = "Transport: RTP/AVP;unicast;client_port=1-2;server_port=" +
                                std::to_string(e.sourcePort) + "-" + std::to_string(e.sourcePort + 1) +
                                ";source=127.0.0.1\r\nSession: 77;timeout=60\r\n";
  if (rtsp.SendDescribe() != 0) return false;
  streva_fuzz::Peer::Requests(fd);
  if (streva_fuzz::Peer::Answer(rtsp, fd, Answer(1, "", kSdp)) != 0 || rtsp.TrackCount() != 2) return false;
  RtspTrack* t = rtsp.GetNextStreamParam(true);
  if (!t || rtsp.SendSetup(t) != 0) return false;
  for (int cseq = 2; cseq <= 3; ++cseq) {
    streva_fuzz::Peer::Requests(fd);
    if (streva_fuzz::Peer::Answer(rtsp, fd, Answer(cseq, transport)) != 0) return false;
  }
  streva_fuzz::Peer::Requests(fd);
  return streva_fuzz::Peer::Answer(rtsp, fd, Answer(4, "Session: 77\r\n")) == 0 && rtsp.Track(0)->rtpSocket >= 0 &&
         rtsp.Track(1)->rtpSocket >= 0;
}

void Send(int from, const RtspTrack& to, const Bytes& datagram) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.clientRtpPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Units until the handler has none; each checked.
void Drain(IFrameHandler& h, CacheHandler* cache, uint8_t* out, size_t capacity, bool video) {
  h.SetOutputCapacity(capacity);
  for (int i = 0; i < 512; ++i) {
    uint32_t ts = 0;
    int reserved = 0;
    const int n = h.GetFrame(out, &ts, &reserved, cache);
    if (n <= 0) return;
    VELKO_FUZZ_CHECK(static_cast<size_t>(n) <= capacity);
    if (video) VELKO_FUZZ_CHECK(n >= 4 && out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 1);
  }
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  velko_fuzz::Writer w;
  uint16_t seq = 1000;
  // An SPS and PPS in one STAP-A, an IDR in FU-A pieces, a plain P slice.
  Bytes stap = {0x18, 0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E, 0x00, 0x03, 0x68, 0xCE, 0x3C};
  w.Byte(0).Piece(MakeRtp(seq++, 9000, stap));
  for (int piece = 0; piece < 4; ++piece) {
    Bytes fu = {0x7C, static_cast<uint8_t>(0x05 | (piece == 0 ? 0x80 : 0) | (piece == 3 ? 0x40 : 0))};
    for (int i = 0; i < 300; ++i) fu.push_back(static_cast<uint8_t>(i + piece));
    w.Byte(0).Piece(MakeRtp(seq++, 9000, fu, piece == 1 ? 2 : 0, piece == 2 ? 1 : -1, piece == 3 ? 4 : 0));
  }
  w.Byte(0).Piece(MakeRtp(seq++, 12600, Bytes(200, 0x41)));
  w.Byte(1).Piece(MakeRtp(500, 160, Bytes(160, 0xD5), 0, -1, 0, 8));
  w.Byte(2).Piece(MakeRtp(seq, 12600, Bytes(50, 0x41)));
  w.Byte(3).Byte(4).Byte(5).U16(100).Byte(0).Piece(MakeRtp(seq + 5, 16200, Bytes(500, 0x41))).Byte(3);
  seeds.Add(w);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ends* ends = new Ends;
  static uint8_t* const cache = new uint8_t[RTP_CACHE_BUFFER_SIZE];
  static uint8_t* const frame = new uint8_t[STREVA_FRAME_BUFFER_SIZE];
  velko_fuzz::Reader in(data, size);

  CRtsp rtsp;
  rtsp.SetCloseDelayMs(0);
  rtsp.SetCacheBuffer(cache, RTP_CACHE_BUFFER_SIZE);
  const int fd = ends->peer.Connect(rtsp);
  VELKO_FUZZ_CHECK(fd >= 0);
  if (!SetUp(*ends, rtsp, fd)) {
    std::fprintf(stderr, "rtp_frames_fuzz: the session was not set up\n");
    std::abort();
  }
  const RtspTrack& video = *rtsp.Track(0);
  const RtspTrack& audio = *rtsp.Track(1);
  H264FrameHandler h264(&video);
  PCMAFrameHandler pcma(&audio);
  size_t capacity = STREVA_FRAME_BUFFER_SIZE;
  std::unique_ptr<uint8_t[]> small;
  int ops = 0;
  while (!in.done() && ops++ < 2000) {
    const uint8_t op = in.Byte() % 6;
    if (op <= 2) {
      const Bytes d = in.Piece();
      const RtspTrack& to = op == 1 ? audio : video;
      const uint64_t before = rtsp.Cache()->Ring(to.id)->PacketsStored();
      Send(op == 2 ? ends->foreign : ends->source, to, d);
      if (!velko_fuzz::WaitReadable(to.rtpSocket, d.empty() ? 0 : 5000)) continue;
      int first = 1;
      const int r = rtsp.ReceiveRtp(to.rtpSocket, &first);
      const uint64_t after = rtsp.Cache()->Ring(to.id)->PacketsStored();
      VELKO_FUZZ_CHECK(after == before + (r == 0 ? 1 : 0));
      if (op == 2) VELKO_FUZZ_CHECK(r == -1);
    } else if (op == 3) {
      Drain(h264, rtsp.Cache(), small ? small.get() : frame, capacity, true);
    } else if (op == 4) {
      Drain(pcma, rtsp.Cache(), frame, STREVA_FRAME_BUFFER_SIZE, false);
    } else {
      // A reader with a buffer of its own, up to 64 KiB (0: the data thread's).
      capacity = in.U16();
      small.reset(capacity == 0 ? nullptr : new uint8_t[capacity]);
      if (capacity == 0) capacity = STREVA_FRAME_BUFFER_SIZE;
    }
  }
  Drain(h264, rtsp.Cache(), small ? small.get() : frame, capacity, true);
  Drain(pcma, rtsp.Cache(), frame, STREVA_FRAME_BUFFER_SIZE, false);
  rtsp.CloseSession();
  close(fd);
  return 0;
}
