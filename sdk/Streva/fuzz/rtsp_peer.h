// The server end of an RTSP session for the Streva fuzz targets: a loopback
// listener the session connects to, the requests it sends read and checked,
// answers written back in the pieces the input gives. Single-threaded: the
// session runs no thread of its own, so the target alternates between the
// two ends.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Rtsp.h"
#include "fuzz_net.h"
#include "fuzz_support.h"

namespace streva_fuzz {

// Every request line and header line the session writes ends in CRLF and
// holds no other control character: nothing an answer said (session
// identifier, content base, control URL) can end a line early or add one.
inline void CheckRequests(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n\r\n", pos);
    VELKO_FUZZ_CHECK(end != std::string::npos);
    for (size_t i = pos; i < end + 4; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\r') {
        VELKO_FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
      } else if (c == '\n') {
        VELKO_FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
      } else {
        VELKO_FUZZ_CHECK(c >= 0x20 && c != 0x7F);
      }
    }
    pos = end + 4;
  }
}

// Replaces each "@RTP@" with the port the target sends RTP from.
inline std::string Expand(std::string s, uint16_t rtpPort) {
  const std::string port = std::to_string(rtpPort);
  for (size_t at = s.find("@RTP@"); at != std::string::npos; at = s.find("@RTP@", at + port.size()))
    s.replace(at, 5, port);
  return s;
}

class Peer {
 public:
  Peer() {
    listen_ = velko_fuzz::ListenTcp(&port_);
    VELKO_FUZZ_CHECK(listen_ >= 0);
  }
  ~Peer() { close(listen_); }

  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live/1-1"; }

  // Connects the session; the accepted connection, or -1.
  int Connect(CRtsp& rtsp) {
    rtsp.SetTimeouts(5000, 5000);
    if (rtsp.Connect(Url().c_str(), nullptr) != 0) return -1;
    return accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // Reads and checks what the session sent so far.
  static std::string Requests(int fd) {
    std::string text;
    char buf[8192];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    CheckRequests(text);
    return text;
  }

  // Writes one piece of answer and lets the session handle what arrived.
  // The session's result (0, or RTSP_RESULT_END).
  static int Answer(CRtsp& rtsp, int fd, const std::string& piece) {
    if (!piece.empty() && !velko_fuzz::SendAll(fd, piece.data(), piece.size())) return RTSP_RESULT_END;
    if (!piece.empty()) velko_fuzz::WaitReadable(rtsp.Socket(), 5000);
    return rtsp.HandleResponse();
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
};

}  // namespace streva_fuzz
