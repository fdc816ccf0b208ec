// Loopback sockets for the fuzz targets whose parsers sit behind a socket
// (RTSP answers, SOAP answers, platform datagrams): the target plays the far
// end on 127.0.0.1 and hands the fuzz input over the wire.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"

namespace velko_fuzz {

// A listening TCP socket on 127.0.0.1 (port 0: one picked by the system).
int ListenTcp(uint16_t* port);
// A UDP socket bound to 127.0.0.1 on a port the system picks.
int UdpSocket(uint16_t* port);
// Waits until fd is readable; false when guardMs passed first (a hang guard only).
bool WaitReadable(int fd, int guardMs);
bool SendAll(int fd, const void* data, size_t size);
// Reads one HTTP request (head and a Content-Length body); false when the
// connection ends or the guard passes first.
bool ReadHttpRequest(int fd, std::string* request, int guardMs);
// Reads until the peer closes (or the guard passes).
std::string ReadToClose(int fd, int guardMs);

// Answers HTTP requests on 127.0.0.1 from a thread of its own: it reads each
// connection's request, sends the next of the answers set (the whole answer,
// head included; the last one again once they run out) and closes the
// connection. With an upstream port set it forwards each request there
// instead and sends back, and keeps, the upstream's answers (seed making
// from the project's own test device).
class HttpAnswerer {
 public:
  HttpAnswerer();
  ~HttpAnswerer();
  HttpAnswerer(const HttpAnswerer&) = delete;
  HttpAnswerer& operator=(const HttpAnswerer&) = delete;

  uint16_t port() const { return port_; }
  void SetAnswers(std::vector<std::string> answers);
  void SetUpstream(uint16_t port);
  // The upstream's answers since the last SetUpstream, in order.
  std::vector<std::string> Forwarded();
  std::string LastRequest();

 private:
  void Run();

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards the members below
  std::vector<std::string> answers_;
  size_t next_ = 0;
  uint16_t upstream_ = 0;
  std::vector<std::string> forwarded_;
  std::string request_;
  std::thread thread_;
};

// Splits an HTTP message into head and body (at the first blank line); the
// body is empty when there is none.
std::string HttpBody(const std::string& message);

}  // namespace velko_fuzz
