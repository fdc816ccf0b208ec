// One media track of an RTSP session, as the SDP describes it and SETUP
// configures it.
#pragma once

#include <cstdint>

constexpr int RTSP_MAX_TRACKS = 6;

struct RtspTrack {
  int id = 0;           // index 0 to 5; the key of the track's ring in the cache
  int rtpSocket = -1;   // UDP socket for RTP, -1 when none
  int spare0 = 0;
  bool selected = false;  // set up and read (one video and one audio track)
  char media[32] = {};    // "video", "audio" from the SDP "m=" line
  char codec[32] = {};    // "H264", "PCMA", "ADPCM" from "a=rtpmap:"
  int packetizationMode = 0;
  uint8_t spare1[32] = {};
  // "a=control:". Wide enough for an absolute rtsp:// URL: cameras give
  // those, and a cut URL would set up the wrong resource.
  char control[256] = {};
  char fmtpParams[256] = {};  // parameters of "a=fmtp:"
  uint16_t clientRtpPort = 0;
  uint16_t clientRtcpPort = 0;  // after the SETUP answer: the server's RTP port + 1
  uint32_t serverAddress = 0;   // IPv4, network order
  uint16_t serverRtpPort = 0;
  uint32_t ssrc = 0;
  int frameRate = 0;  // "a=framerate:"
};
