// A scripted RTSP/RTP server for tests: it answers each request from a
// table of canned answers (status, headers, body, pieces, pauses), records
// every request as it came over the wire, and sends RTP datagrams from its
// own or from a foreign UDP socket. It covers what a real server cannot be
// made to do. Loopback only, port 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedAnswer {
  std::string method;  // the request it answers ("DESCRIBE"); answers of one method go in order
  int status = 200;
  std::string reason = "OK";
  // Further header lines, each ending in "\r\n". Placeholders: {cseq} the
  // request's CSeq, {rtp} and {rtcp} the server's RTP/RTCP ports, {client}
  // the client_port value of the request's Transport, {host} 127.0.0.1,
  // {port} the server's RTSP port.
  std::string headers;
  std::string body;  // same placeholders
  bool contentLength = true;  // send "Content-Length" for a body
  std::vector<size_t> pieces;  // send in pieces cut at these offsets of the whole answer
  int pauseMs = 20;            // pause between pieces
  std::string raw;  // when set, sent as it is instead of the answer built from the fields
  bool silent = false;         // never answer
  bool closeConnection = false;  // close the connection instead of answering
};

struct ScriptedRequest {
  std::string text;  // as received, up to and including the blank line
  std::string method;
  std::string uri;
  int cseq = -1;
  std::string Header(const std::string& name) const;  // value, "" when absent
};

class ScriptedRtspServer {
 public:
  explicit ScriptedRtspServer(std::vector<ScriptedAnswer> script = {});
  ~ScriptedRtspServer();

  uint16_t Port() const { return port_; }
  uint16_t RtpPort() const { return rtpPort_; }
  std::string Url(const std::string& path = "") const;  // rtsp://127.0.0.1:port[/path]

  void AddAnswer(ScriptedAnswer answer);
  // Waits (as a hang guard only) until at least n requests came.
  bool WaitRequests(size_t n, int guardMs = 10000);
  std::vector<ScriptedRequest> Requests();

  // One RTP datagram to 127.0.0.1:clientPort, from the server's RTP socket
  // or from another one.
  void SendRtp(uint16_t clientPort, const std::vector<uint8_t>& datagram, bool foreignSource = false);

 private:
  void Run();
  void Serve(int fd);
  std::string Expand(const std::string& text, const ScriptedRequest& req) const;

  int listenFd_ = -1;
  int rtpFd_ = -1;
  int foreignFd_ = -1;
  uint16_t port_ = 0;
  uint16_t rtpPort_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards script_ and requests_
  std::condition_variable changed_;
  std::map<std::string, std::deque<ScriptedAnswer>> script_;
  std::vector<ScriptedRequest> requests_;
  std::thread thread_;
};

// Builds an RTP datagram (RFC 3550): version 2, the given fields, `csrcCount`
// CSRC entries, an optional extension of `extensionWords` 32-bit words and
// `padding` bytes of padding.
std::vector<uint8_t> MakeRtp(uint16_t seq, uint32_t timestamp, const std::vector<uint8_t>& payload,
                             int csrcCount = 0, int extensionWords = -1, int padding = 0,
                             uint8_t payloadType = 96);
