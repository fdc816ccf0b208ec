// Socket helpers of the connection layer. Every wait takes an absolute
// deadline on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace peerlink {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline (0 when it has passed).
int ms_left(Clock::time_point deadline);

// "HOST[:PORT]" into host and port (default_port when none is given).
bool split_host_port(const std::string& text, std::string* host, uint16_t* port, uint16_t default_port);

// Resolves an IPv4 host name or dotted address.
bool resolve_ipv4(const std::string& host, in_addr* out);

std::string ip_text(const in_addr& a);

// Opens a TCP connection, waiting until the deadline. Returns the socket
// (blocking mode, close-on-exec, no SIGPIPE on send) or -1.
int tcp_connect(const sockaddr_in& to, Clock::time_point deadline);

// A listening TCP socket bound to the given address (port 0 picks one).
int tcp_listen(const sockaddr_in& at);

// Sends all bytes, waiting until the deadline. False on error or time-out.
bool send_all(int fd, const void* data, size_t len, Clock::time_point deadline);

// Receives exactly len bytes. False on error, end of stream or time-out.
bool recv_all(int fd, void* data, size_t len, Clock::time_point deadline);

// Receives one text line (without the newline) of at most max_len bytes.
bool recv_line(int fd, std::string* line, size_t max_len, Clock::time_point deadline);

void set_nonblocking(int fd, bool on);
void tune_stream_socket(int fd);

bool local_address(int fd, sockaddr_in* out);
bool remote_address(int fd, sockaddr_in* out);

// Identifiers are 1..63 printable ASCII characters without spaces.
bool valid_id(const char* id);

}  // namespace peerlink
