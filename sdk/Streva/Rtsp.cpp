/*
 * Runs the client side of one RTSP session. It connects over TCP to a dotted IPv4 address, sends
 * OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN or GET_PARAMETER, and parses the answers that pile up
 * in inbuf_. Each Send method needs state_ to be READY and sets state_ to its own request, so only
 * one request is in flight at a time. HandleResponse frames each answer (TakeAnswer), reads its
 * headers (ReadHeaderLines, ParseTransport) and passes it to HandleAnswer, which puts state_ back
 * to READY and chains the next step: SDP parsing, one SETUP per selected track, then PLAY and the
 * RTP sockets. ReceiveRtp takes UDP datagrams, checks their RTP header and stores them in the
 * per-track cache; a recursive mutex guards the session fields.
 */
#include "Rtsp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "RtspLog.h"

namespace {

// strncasecmp stops at the terminator of text, so a text shorter than the prefix does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Strips spaces and tabs at both ends, and also a carriage return at the end only; " abc\r" gives
// "abc".
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A value from the server that goes back into a request line: cut at the
// first control character, so that it can never end that line early.
std::string ForRequestLine(const std::string& value) {
  // Stops at the first byte below 0x20 or at DEL; the char is cast to unsigned, so bytes 0x80 and
  // above are kept. "abc\r\nX" gives "abc".
  size_t i = 0;
  while (i < value.size() && static_cast<unsigned char>(value[i]) >= 0x20 && value[i] != 0x7F) ++i;
  return value.substr(0, i);
}

// Copies at most size - 1 characters and terminates.
void CopyField(char* field, size_t size, const std::string& value) {
  // Every caller passes sizeof of a char array, so size is at least 1 and n leaves room for the
  // terminator.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

bool ParsePort(const std::string& text, int* port) {
  // At most five digits, so the sum cannot overflow; "0", anything above 65535, and any non-digit
  // are refused. "8554" gives 8554 and "80a" gives false.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > 65535) return false;
  *port = value;
  return true;
}

// Network byte order: the first byte is the most significant.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Connects to a dotted IPv4 address within timeoutMs. The socket, or -1.
int ConnectTcp(const std::string& host, int port, int timeoutMs, int* error) {
  *error = 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 means the RTSP default, 554.
  addr.sin_port = htons(static_cast<uint16_t>(port == 0 ? 554 : port));
  // Only IPv4 literals are taken; a host name fails with EINVAL, as no name lookup is done.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    *error = EINVAL;
    return -1;
  }
  // Non-blocking, so that poll can bound the connect by timeoutMs. The socket stays non-blocking
  // afterwards, which matches the MSG_DONTWAIT calls that use it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // EINPROGRESS is the normal result of a non-blocking connect; the outcome is learned when the
    // socket becomes writable.
    if (errno != EINPROGRESS) {
      *error = errno;
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      // After an EINTR the poll starts again with the full timeout.
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    int soError = 0;
    socklen_t len = sizeof soError;
    // A writable socket can still have failed to connect, so SO_ERROR decides. A poll that returns
    // 0 is reported as ETIMEDOUT.
    if (r <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      *error = r == 0 ? ETIMEDOUT : (soError ? soError : errno);
      close(fd);
      return -1;
    }
  }
  int one = 1;
  // Requests are short, so Nagle delay is switched off; a failure here is ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The first payload format of an "m=" line ("m=audio 0 RTP/AVP 8" gives 8),
// -1 when there is none.
int FirstPayloadType(const std::string& line) {
  // Skips three space-separated fields ("m=video", "0", "RTP/AVP"), with runs of spaces counting
  // as one; "m=video 0 RTP/AVP 96" gives 96.
  size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return -1;
    while (pos < line.size() && line[pos] == ' ') ++pos;
  }
  int value = 0, digits = 0;
  // At most four digits are read, and values above 127 (more than the seven bits of an RTP payload
  // type) give -1.
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 4) {
    value = value * 10 + (line[pos++] - '0');
    ++digits;
  }
  return digits > 0 && value <= 127 ? value : -1;
}

// The encodings of the static payload types (RFC 3551, table 4 and 5).
const char* StaticPayloadName(int type) {
  // Dynamic types (96 and up) and unassigned numbers give null, and the caller then leaves the
  // codec empty.
  switch (type) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 5: case 6: case 16: case 17: return "DVI4";
    case 7: return "LPC";
    case 8: return "PCMA";
    case 9: return "G722";
    case 10: case 11: return "L16";
    case 12: return "QCELP";
    case 13: return "CN";
    case 14: return "MPA";
    case 15: return "G728";
    case 18: return "G729";
    case 25: return "CelB";
    case 26: return "JPEG";
    case 28: return "nv";
    case 31: return "H261";
    case 32: return "MPV";
    case 33: return "MP2T";
    case 34: return "H263";
    default: return nullptr;
  }
}

}  // namespace

RtspUrl ParseRtspUrl(const char* url) {
  RtspUrl out;
  // The URL may come from a camera (ONVIF stream URI) and goes into every
  // request line.
  std::string s = ForRequestLine(url ? url : "");
  if (s.compare(0, 7, "rtsp://") == 0) s.erase(0, 7);
  size_t slash = s.find('/');
  // Looks only at the part before the first slash, and takes the last '@' there, so an '@' inside
  // the path does not cut the URL.
  size_t at = s.substr(0, slash).rfind('@');
  if (at != std::string::npos) s.erase(0, at + 1);  // credentials are not sent
  slash = s.find('/');
  size_t colon = s.find(':');
  // A colon that appears only in the path comes after the slash, so the host ends at the slash and
  // the port stays 554.
  size_t hostEnd = std::min(colon, slash);
  out.host = s.substr(0, hostEnd);
  out.path = slash == std::string::npos ? "" : s.substr(slash + 1);
  out.port = 554;
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    std::string portText = s.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    // A port that is empty or out of range falls back to 554 rather than failing.
    if (!ParsePort(portText, &out.port)) out.port = 554;
  }
  // The base always names the port, even when it is the default.
  out.base = "rtsp://" + out.host + ":" + std::to_string(out.port);
  if (!out.path.empty()) out.base += "/" + out.path;
  return out;
}

std::string ResolveControlUrl(const std::string& base, const char* control) {
  std::string c = control ? control : "";
  if (strncasecmp(c.c_str(), "rtsp://", 7) == 0 || strncasecmp(c.c_str(), "rtsps://", 8) == 0) return c;
  if (c.empty() || c == "*") return base;
  if (!base.empty() && base.back() == '/') return base + c;
  return base + "/" + c;
}

// ---------------------------------------------------------------------------

CRtsp::CRtsp() : log_(RtspLogAcquire(RtspLogKind::Session)) {
  // packet_ is the receive buffer that ReceiveRtp reuses for every datagram.
  std::memset(&packet_, 0, sizeof packet_);
  // Default ports for table index 0: RTP at base + 2i, RTCP one above it; SetIndex replaces them.
  for (int i = 0; i < RTSP_MAX_TRACKS; ++i) {
    tracks_[i] = RtspTrack{};
    tracks_[i].id = i;
    tracks_[i].clientRtpPort = static_cast<uint16_t>(RTSP_CLIENT_PORT_BASE + 2 * i);
    tracks_[i].clientRtcpPort = static_cast<uint16_t>(RTSP_CLIENT_PORT_BASE + 1 + 2 * i);
  }
}

CRtsp::~CRtsp() {
  // Closes the control connection and every track's RTP socket, then releases the log that the
  // constructor acquired.
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  for (RtspTrack& t : tracks_) {
    if (t.rtpSocket >= 0) close(t.rtpSocket);
    t.rtpSocket = -1;
  }
  RtspLogRelease(RtspLogKind::Session);
}

void CRtsp::SetIndex(int tableIndex) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tableIndex_ = tableIndex;
  for (int i = 0; i < RTSP_MAX_TRACKS; ++i) {
    tracks_[i].id = i;
    // Each table index moves the range by four ports, so streams at different indices start four
    // ports apart. Index 3, track 1 gives RTP base + 14 and RTCP base + 15.
    tracks_[i].clientRtpPort = static_cast<uint16_t>(RTSP_CLIENT_PORT_BASE + 4 * tableIndex + 2 * i);
    tracks_[i].clientRtcpPort = static_cast<uint16_t>(tracks_[i].clientRtpPort + 1);
  }
}

void CRtsp::SetStreamParamsHandler(StreamParamsFn fn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streamParams_ = std::move(fn);
}

void CRtsp::SetCacheBuffer(uint8_t* buffer, size_t size, bool ownPages) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Once the cache exists, its buffer can no longer change.
  if (cacheCreated_) return;
  // A buffer smaller than RTP_CACHE_BUFFER_SIZE is dropped; CreateCacheHandlerLocked then
  // allocates PageMemory of its own. ownPages counts only together with an accepted buffer.
  cacheBuffer_ = (buffer && size >= RTP_CACHE_BUFFER_SIZE) ? buffer : nullptr;
  cacheOwnPages_ = cacheBuffer_ != nullptr && ownPages;
}

void CRtsp::SetTimeouts(int connectMs, int sendMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  connectTimeoutMs_ = connectMs;
  sendTimeoutMs_ = sendMs;
}

int CRtsp::State() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return state_; }
int CRtsp::Cseq() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return cseq_; }
int CRtsp::TrackCount() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return trackCount_; }
// No lock here: the pointer refers to the fixed member array, so it stays valid as long as this
// object does, but its fields can change under the mutex.
const RtspTrack* CRtsp::Track(int i) const { return (i >= 0 && i < RTSP_MAX_TRACKS) ? &tracks_[i] : nullptr; }
RtspTrack* CRtsp::MutableTrack(int i) { return (i >= 0 && i < RTSP_MAX_TRACKS) ? &tracks_[i] : nullptr; }
std::string CRtsp::BaseUrl() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return baseUrl_; }
std::string CRtsp::ContentBase() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return contentBase_; }
std::string CRtsp::SessionId() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return session_; }
int CRtsp::SessionTimeoutSec() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return sessionTimeoutSec_; }
std::string CRtsp::ServerText() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return server_; }
std::string CRtsp::UserAgent() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return userAgent_; }
int CRtsp::KeepAliveSent() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return sent_; }
int CRtsp::KeepAliveAnswered() const { std::lock_guard<std::recursive_mutex> lock(mutex_); return answered_; }
// Atomic, read without the mutex, so it can be polled while another thread holds the lock.
bool CRtsp::IsDisconnected() const { return !connected_.load(); }

int CRtsp::Connect(const char* url, const char* userAgent) {
  if (!url) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The host, port, path and base are stored before connecting, so BaseUrl shows the target even
  // after a failed attempt.
  RtspUrl parsed = ParseRtspUrl(url);
  host_ = parsed.host;
  port_ = parsed.port;
  path_ = parsed.path;
  baseUrl_ = parsed.base;
  userAgent_ = (userAgent && *userAgent) ? userAgent : RTSP_DEFAULT_AGENT;
  int error = 0;
  int fd = ConnectTcp(host_, port_, connectTimeoutMs_, &error);
  if (fd < 0) {
    RtspLogWrite(log_, "ConnectTcp %s, failed!!!, errno:%d\n", host_.c_str(), error);
    return -1;
  }
  // An earlier connection is replaced only once the new one has succeeded. inbuf_ is cleared so
  // that leftover bytes of the old connection are never parsed as an answer.
  if (socket_ >= 0) close(socket_);
  socket_ = fd;
  inbuf_.clear();
  connected_ = true;
  // READY allows the first request; session_ and cseq_ are left as they were.
  state_ = RTSP_STATE_READY;
  RtspDebugOutput("+++++++++++++rtsp connect server ok!!!\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Requests

int CRtsp::SendRequestLocked(int newState, const char* text) {
  // Sends in a loop until all bytes are out, because send may take part of the text. An EAGAIN
  // waits in polls of 100 ms, and only polls that time out add to waitedMs; with sendTimeoutMs_ at
  // 1000, ten such polls end the wait.
  const size_t total = std::strlen(text);
  size_t done = 0;
  int64_t waitedMs = 0;
  while (done < total) {
    ssize_t n = send(socket_, text + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitedMs < sendTimeoutMs_) {
      pollfd p{socket_, POLLOUT, 0};
      int r = poll(&p, 1, 100);
      if (r == 0) waitedMs += 100;
      if (r < 0 && errno != EINTR) break;
      continue;
    }
    break;  // a send error, or the socket stayed full
  }
  // The state moves to the request's state even when not all bytes went out; the -1 result tells
  // the caller.
  RtspLogWrite(log_, "%s", text);
  state_ = newState;
  return done == total ? 0 : -1;
}

// A request that would not fit is not sent cut short: the macro returns -1 from the enclosing
// method. buf must be an array so that sizeof gives its size.
#define RTSP_FORMAT_OR_FAIL(buf, ...)                               \
  do {                                                              \
    int n_ = std::snprintf(buf, sizeof buf, __VA_ARGS__);           \
    if (n_ < 0 || n_ >= static_cast<int>(sizeof buf)) {             \
      RtspLogWrite(log_, "request longer than %zu bytes, not sent\n", sizeof buf); \
      return -1;                                                    \
    }                                                               \
  } while (0)

int CRtsp::SendOptionsLocked() {
  // cseq_ is not increased here; TakeAnswer increases it for each answer taken, so the next
  // request carries the next number.
  if (state_ != RTSP_STATE_READY) return -1;
  char text[4096];
  // Before SETUP has produced a session id, the Session header is left out.
  if (session_.empty()) {
    RTSP_FORMAT_OR_FAIL(text, "OPTIONS %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\n\r\n", baseUrl_.c_str(), cseq_,
                        userAgent_.c_str());
  } else {
    // With the session, so that the keep-alive refreshes it (RFC 2326 12.37).
    RTSP_FORMAT_OR_FAIL(text, "OPTIONS %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\nSession: %s\r\n\r\n",
                        baseUrl_.c_str(), cseq_, userAgent_.c_str(), session_.c_str());
  }
  return SendRequestLocked(RTSP_STATE_OPTIONS, text);
}

int CRtsp::SendOptions() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The Locked variants are also called from HandleAnswer and KeepAlive, which already hold the
  // mutex.
  return SendOptionsLocked();
}

int CRtsp::SendDescribe() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_ != RTSP_STATE_READY) return -1;
  char text[4096];
  RTSP_FORMAT_OR_FAIL(text, "DESCRIBE %s RTSP/1.0\r\nCSeq: %d\r\nAccept: application/sdp\r\nUser-Agent: %s\r\n\r\n",
                      baseUrl_.c_str(), cseq_, userAgent_.c_str());
  return SendRequestLocked(RTSP_STATE_DESCRIBE, text);
}

int CRtsp::SendSetupLocked(RtspTrack* track) {
  if (!track || state_ != RTSP_STATE_READY) return -1;
  // The RTP socket is opened before its port is announced, so that a busy
  // port can be replaced by one the system assigns.
  if (!OpenRtpSocket(track)) return -1;
  // Relative control values resolve against Content-Base when the DESCRIBE answer gave one.
  const std::string url = ResolveControlUrl(contentBase_.empty() ? baseUrl_ : contentBase_, track->control);
  char text[4096];
  // Later tracks send the session id learned from the first SETUP answer, so they join the same
  // session.
  if (session_.empty()) {
    RTSP_FORMAT_OR_FAIL(text,
                        "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n\r\n",
                        url.c_str(), cseq_, userAgent_.c_str(), track->clientRtpPort, track->clientRtpPort + 1);
  } else {
    RTSP_FORMAT_OR_FAIL(text,
                        "SETUP %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\nSession: %s\r\n\r\n",
                        url.c_str(), cseq_, userAgent_.c_str(), track->clientRtpPort, track->clientRtpPort + 1,
                        session_.c_str());
  }
  // ParseTransport applies the answer's Transport header to this track.
  setupTrack_ = track;
  return SendRequestLocked(RTSP_STATE_SETUP, text);
}

int CRtsp::SendSetup(RtspTrack* track) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return SendSetupLocked(track);
}

int CRtsp::SendPlayLocked() {
  if (state_ != RTSP_STATE_READY) return -1;
  char text[4096];
  // Range npt=0- asks for playback from the start.
  RTSP_FORMAT_OR_FAIL(text, "PLAY %s RTSP/1.0\r\nCSeq:%d\r\nSession: %s\r\nRange: npt=0-\r\nUser-Agent: %s\r\n\r\n",
                      baseUrl_.c_str(), cseq_, session_.c_str(), userAgent_.c_str());
  return SendRequestLocked(RTSP_STATE_PLAY, text);
}

int CRtsp::SendPlay() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return SendPlayLocked();
}

int CRtsp::SendTeardown() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_ != RTSP_STATE_READY) return -1;
  char text[4096];
  RTSP_FORMAT_OR_FAIL(text, "TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\nUser-Agent: %s\r\n\r\n",
                      baseUrl_.c_str(), cseq_, session_.c_str(), userAgent_.c_str());
  return SendRequestLocked(RTSP_STATE_TEARDOWN, text);
}

int CRtsp::SendGetParameter() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_ != RTSP_STATE_READY) return -1;
  char text[4096];
  RTSP_FORMAT_OR_FAIL(text, "GET_PARAMETER %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\nUser-Agent: %s\r\n\r\n",
                      baseUrl_.c_str(), cseq_, session_.c_str(), userAgent_.c_str());
  return SendRequestLocked(RTSP_STATE_GET_PARAMETER, text);
}

// ---------------------------------------------------------------------------
// Answers

int CRtsp::HandleResponse() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (socket_ < 0) return RTSP_RESULT_END;
  char buf[4096];
  bool closed = false;
  ssize_t n;
  do {
    // One non-blocking read per call, at most 4096 bytes; EAGAIN just means nothing has arrived
    // yet.
    n = recv(socket_, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    inbuf_.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    closed = true;
  }
  // Takes every complete message now in the buffer. A consumed count of 0 means the next message
  // is incomplete.
  for (;;) {
    size_t consumed = 0;
    int r = TakeAnswer(&consumed);
    // An ending answer returns at once and leaves inbuf_ as it is.
    if (r == RTSP_RESULT_END) return r;
    if (consumed == 0) break;
    inbuf_.erase(0, consumed);
  }
  // The close is acted on only after the buffer is drained, so an answer sent just before the
  // close is still handled.
  if (closed) {
    RtspLogWrite(log_, "rtsp connection to %s:%d closed (errno:%d), session ends\n", host_.c_str(), port_,
                 n == 0 ? 0 : errno);
    connected_ = false;
    state_ = RTSP_STATE_NOT_CONNECTED;
    return RTSP_RESULT_END;
  }
  return 0;
}

int CRtsp::TakeAnswer(size_t* consumed) {
  *consumed = 0;
  // Blank lines between messages are allowed.
  size_t start = 0;
  while (start < inbuf_.size() && (inbuf_[start] == '\r' || inbuf_[start] == '\n')) ++start;
  if (start == inbuf_.size()) {
    *consumed = start;
    return 0;
  }
  if (inbuf_[start] == '$') {
    // An interleaved binary frame: not asked for (RTP goes over UDP), skipped.
    if (inbuf_.size() - start < 4) return 0;
    // Frame layout: '$', a channel byte, a 16-bit big-endian length, then that many bytes; a
    // length of 256 consumes 260 bytes in all.
    size_t len = (static_cast<uint8_t>(inbuf_[start + 2]) << 8) | static_cast<uint8_t>(inbuf_[start + 3]);
    if (inbuf_.size() - start < 4 + len) return 0;
    *consumed = start + 4 + len;
    return 0;
  }
  size_t headEnd = std::string::npos, bodyStart = 0;
  // The head ends at "\n\n" or "\n\r\n"; the usual CRLF CRLF matches the second form at its first
  // LF.
  for (size_t i = start; i < inbuf_.size(); ++i) {
    if (inbuf_[i] != '\n') continue;
    if (i + 1 < inbuf_.size() && inbuf_[i + 1] == '\n') {
      headEnd = i;
      bodyStart = i + 2;
      break;
    }
    if (i + 2 < inbuf_.size() && inbuf_[i + 1] == '\r' && inbuf_[i + 2] == '\n') {
      headEnd = i;
      bodyStart = i + 3;
      break;
    }
  }
  if (headEnd == std::string::npos) {
    // Without a head end, the wait for more data is bounded by RTSP_MAX_BODY bytes.
    if (inbuf_.size() - start > RTSP_MAX_BODY) {
      RtspLogWrite(log_, "answer header longer than %zu bytes, session ends\n", RTSP_MAX_BODY);
      return RTSP_RESULT_END;
    }
    return 0;  // more to come
  }
  int status = 0;
  size_t contentLength = 0;
  const std::string head = inbuf_.substr(start, headEnd - start);
  int lineResult = ReadHeaderLines(head, &status, &contentLength);
  if (lineResult == RTSP_RESULT_END) status = RTSP_RESULT_END;
  if (contentLength > RTSP_MAX_BODY) {
    RtspLogWrite(log_, "answer body of %zu bytes too long, session ends\n", contentLength);
    return RTSP_RESULT_END;
  }
  // While the body is incomplete nothing is consumed, so the head is parsed (and logged) again on
  // the next call.
  if (inbuf_.size() - bodyStart < contentLength) return 0;  // the body is still coming
  body_ = inbuf_.substr(bodyStart, contentLength);
  *consumed = bodyStart + contentLength;
  // Counts every message taken, whether or not a request was waiting for it.
  ++cseq_;
  return HandleAnswer(status);
}

int CRtsp::ReadHeaderLines(const std::string& head, int* status, size_t* contentLength) {
  *status = 0;
  *contentLength = 0;
  lineCount_ = 0;
  int result = 0;
  bool haveContentBase = false;
  size_t pos = 0;
  bool first = true;
  // The <= lets a last line without '\n' be read; pos then goes past the end and stops the loop.
  // Lines beyond RTSP_MAX_ANSWER_LINES are not read.
  while (pos <= head.size() && lineCount_ < RTSP_MAX_ANSWER_LINES) {
    size_t eol = head.find('\n', pos);
    std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? head.size() + 1 : eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > static_cast<size_t>(RTSP_MAX_LINE)) line.resize(RTSP_MAX_LINE);
    lines_[lineCount_++] = line;
    if (first) {
      first = false;
      // The status is three digits at offset 9 ("RTSP/1.0 200 OK" gives 200); anything else leaves
      // it at 0.
      if (line.compare(0, 8, "RTSP/1.0") == 0 && line.size() >= 12) {
        const char* d = line.c_str() + 9;
        if (d[0] >= '0' && d[0] <= '9' && d[1] >= '0' && d[1] <= '9' && d[2] >= '0' && d[2] <= '9')
          *status = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
      }
      RtspLogWrite(log_, "Get answer:%s!\n", line.c_str());
      continue;
    }
    RtspLogWrite(log_, "Get answer:%s!\n", line.c_str());
    const size_t colon = line.find(':');
    const std::string value = colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
    if (StartsWithNoCase(line, "CSeq:")) {
      // not compared
    } else if (StartsWithNoCase(line, "Server:")) {
      server_ = value;
    } else if (StartsWithNoCase(line, "Session:")) {
      // The id is the part before ';': "Session: 12345678;timeout=60" gives id "12345678" and a
      // timeout of 60. An empty id keeps the earlier session.
      std::string id = ForRequestLine(Trim(value.substr(0, value.find(';'))));
      if (id.size() > 255) id.resize(255);
      RtspLogWrite(log_, "1session answer[%s], buf[%s], session[%s]\n", id.c_str(), line.c_str(), session_.c_str());
      if (!id.empty() && id != session_) session_ = id;
      RtspLogWrite(log_, "session answer[%s], buf[%s], session[%s]\n", id.c_str(), line.c_str(), session_.c_str());
      size_t t = value.find(';');
      while (t != std::string::npos) {
        std::string param = Trim(value.substr(t + 1, value.find(';', t + 1) - t - 1));
        if (StartsWithNoCase(param, "timeout=")) {
          // A server's number: bounded before it is used in any sum.
          const long long seconds = std::strtoll(param.c_str() + 8, nullptr, 10);
          // The timeout is clamped to 0 through kMaxSessionTimeoutSec; a negative value or a
          // non-number gives 0.
          sessionTimeoutSec_ = seconds <= 0 ? 0 : static_cast<int>(std::min<long long>(seconds, kMaxSessionTimeoutSec));
        }
        t = value.find(';', t + 1);
      }
    } else if (StartsWithNoCase(line, "Content-Length:")) {
      char* end = nullptr;
      unsigned long long len = std::strtoull(value.c_str(), &end, 10);
      // Trailing text or an oversized value ends the session; setting contentLength above the
      // limit also makes TakeAnswer refuse the message.
      if (value.empty() || (end && *end) || len > RTSP_MAX_BODY) {
        RtspLogWrite(log_, "bad Content-Length [%s], session ends\n", value.c_str());
        *contentLength = RTSP_MAX_BODY + 1;
        result = RTSP_RESULT_END;
      } else {
        *contentLength = static_cast<size_t>(len);
      }
    } else if (StartsWithNoCase(line, "Content-Base:")) {
      // Taken only in an answer to DESCRIBE and only when absolute. Content-Base is stored
      // whatever came before it, so it wins over Content-Location in either order.
      if (state_ == RTSP_STATE_DESCRIBE && StartsWithNoCase(value, "rtsp://")) {
        contentBase_ = ForRequestLine(value);
        haveContentBase = true;
      }
    } else if (StartsWithNoCase(line, "Content-Location:")) {
      // Used only when this answer has not already given a Content-Base.
      if (state_ == RTSP_STATE_DESCRIBE && !haveContentBase && StartsWithNoCase(value, "rtsp://"))
        contentBase_ = ForRequestLine(value);
    } else if (StartsWithNoCase(line, "Transport:")) {
      // Any non-zero result replaces the status, so a SETUP answer with an unusable Transport
      // fails HandleAnswer's 200 check.
      int r = ParseTransport(value.c_str());
      if (r != 0) *status = r;
    }
  }
  if (result == RTSP_RESULT_END) *status = RTSP_RESULT_END;
  return result;
}

int CRtsp::ParseTransport(const char* value) {
  RtspTrack* track = setupTrack_;
  if (!track) {
    RtspLogWrite(log_, "Index[%d] failed!!!\n", nextTrack_ - 1);
    return RTSP_RESULT_END;
  }
  std::string t = value;
  std::string address;
  // The server may name its sending address with source=; otherwise the peer address of the RTSP
  // connection is used.
  size_t src = t.find("source=");
  if (src != std::string::npos) {
    size_t e = t.find(';', src);
    address = Trim(t.substr(src + 7, e == std::string::npos ? std::string::npos : e - src - 7));
  } else {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = {};
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = text;
    RtspLogWrite(log_, "Can not get server ip!!!stream id:%d, type:%s\n", track->id, track->media);
  }
  size_t sp = t.find("server_port=");
  if (sp == std::string::npos) {
    RtspLogWrite(log_, "Can not get server port!!!stream id:%d, type:%s\n", track->id, track->media);
    return -1;
  }
  // For "server_port=6970-6971", only the first number, 6970, is kept.
  size_t e = t.find_first_of("-;", sp + 12);
  std::string portText = Trim(t.substr(sp + 12, e == std::string::npos ? std::string::npos : e - sp - 12));
  RtspLogWrite(log_, "Stream id:%d, type:%s, server ip:%s, serverport:%s.....\n", track->id, track->media,
               address.c_str(), portText.c_str());
  int port = 0;
  if (!ParsePort(portText, &port)) {
    RtspLogWrite(log_, "Can not get server port!!!stream id:%d, type:%s\n", track->id, track->media);
    return -1;
  }
  in_addr a{};
  // The address must be a dotted IPv4 literal; an empty one (when getpeername failed) also ends
  // here with -2.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
    RtspLogWrite(log_, "Stream id:%d, type:%s, wrong ip!!!:%s\n", track->id, track->media, address.c_str());
    return -2;
  }
  // Kept in network order, the form in which ReceiveRtp compares it with the sender of each
  // datagram.
  track->serverAddress = a.s_addr;
  track->serverRtpPort = static_cast<uint16_t>(port);
  track->clientRtcpPort = static_cast<uint16_t>(port + 1);
  return 0;
}

int CRtsp::HandleAnswer(int status) {
  const int answered = state_;
  // Back to READY before anything else, because the request chained below requires it.
  state_ = RTSP_STATE_READY;
  // Logs a refusal (any status other than 200 in 100–599) or silence (status 0) to OPTIONS,
  // DESCRIBE, SETUP or PLAY. ParseTransport's -1 and -2 fall outside these ranges and are left to
  // its own log lines.
  if (status != 200 && (status == 0 || (status >= 100 && status < 600)) && answered != RTSP_STATE_READY &&
      answered != RTSP_STATE_TEARDOWN && answered != RTSP_STATE_GET_PARAMETER) {
    // The camera's own words: a refusal (401, a camera that wants a login;
    // 404, a wrong path) is told apart from silence in the log.
    const std::string line = status == 0 || lineCount_ == 0 ? std::string("no answer, connection closed")
                                                             : ForRequestLine(lines_[0]);
    const char* request = answered == RTSP_STATE_OPTIONS    ? "OPTIONS"
                          : answered == RTSP_STATE_DESCRIBE ? "DESCRIBE"
                          : answered == RTSP_STATE_SETUP    ? "SETUP"
                          : answered == RTSP_STATE_PLAY     ? "PLAY"
                                                            : "request";
    const char* hint = status == 401 ? " (the camera wants a login; this client sends none)" : "";
    // Only an OPTIONS or DESCRIBE answer with a 3xx–5xx status counts as a refusal to report.
    if ((answered == RTSP_STATE_OPTIONS || answered == RTSP_STATE_DESCRIBE) && status >= 300 && status < 600) {
      refusedStatus_ = status;  // an answer, not silence: the open tells it
    }
    RtspLogWrite(log_, "%s answered \"%s\"%s, session ends; stream index:%d\n", request, line.c_str(), hint,
                 tableIndex_);
    RtspDebugOutput("%s answered \"%s\"%s, session ends; stream index:%d\n", request, line.c_str(), hint,
                    tableIndex_);
  }
  switch (answered) {
    case RTSP_STATE_OPTIONS:
    case RTSP_STATE_PLAY:
      if (status != 200) return RTSP_RESULT_END;
      ++answered_;
      return 0;
    case RTSP_STATE_DESCRIBE:
      // The SDP must parse and keep at least one supported track, or the session ends.
      if (status != 200 || ParseSdp() != 0 || trackCount_ == 0) return RTSP_RESULT_END;
      return 0;
    case RTSP_STATE_SETUP: {
      if (status != 200) {
        RtspLogWrite(log_, "ParseTransport failed!!!\n");
        return RTSP_RESULT_END;
      }
      RtspLogWrite(log_, "Receive setup response....!!!\n");
      // Sends one SETUP per selected track in order. After the last one come PLAY and the RTP
      // sockets; sockets already opened by SETUP are kept as they are.
      RtspTrack* next = GetNextStreamParamLocked(false);
      if (next) return SendSetupLocked(next) == 0 ? 0 : RTSP_RESULT_END;
      if (SendPlayLocked() != 0) return RTSP_RESULT_END;
      return CreateRtp() ? 0 : RTSP_RESULT_END;
    }
    case RTSP_STATE_GET_PARAMETER:
      // A non-200 answer to GET_PARAMETER is ignored rather than ending the session.
      if (status == 200) ++answered_;
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// SDP

int CRtsp::ParseSdp() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (body_.empty()) return -1;
  return ParseSdp(body_.data(), body_.size());
}

int CRtsp::ParseSdp(const char* text, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!text || length == 0) return -1;
  RtspLogWrite(log_, "Sdp msg, len[%d]:%.*s\n", static_cast<int>(length), static_cast<int>(length), text);
  // Parsed into local records, so tracks_ stays as it was when the description has no usable
  // track.
  RtspTrack parsed[RTSP_MAX_TRACKS];
  for (int i = 0; i < RTSP_MAX_TRACKS; ++i) {
    parsed[i].id = i;
    parsed[i].clientRtpPort = static_cast<uint16_t>(RTSP_CLIENT_PORT_BASE + 4 * tableIndex_ + 2 * i);
    parsed[i].clientRtcpPort = static_cast<uint16_t>(parsed[i].clientRtpPort + 1);
  }
  int count = 0;
  int payloadTypes[RTSP_MAX_TRACKS] = {};
  RtspTrack* current = nullptr;
  const std::string sdp(text, length);
  size_t pos = 0;
  // One line at a time: a value such as "a=control:stream=1" must not be
  // taken for the start of a media description.
  while (pos < sdp.size()) {
    size_t eol = sdp.find('\n', pos);
    std::string line = sdp.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? sdp.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only an "m=" line starts a track. Media beyond RTSP_MAX_TRACKS set current to null, so their
    // attribute lines are skipped too.
    if (line.compare(0, 2, "m=") == 0) {
      if (count >= RTSP_MAX_TRACKS) {
        RtspLogWrite(log_, "more than %d media in the SDP, the rest ignored\n", RTSP_MAX_TRACKS);
        current = nullptr;
        continue;
      }
      payloadTypes[count] = FirstPayloadType(line);
      current = &parsed[count++];
      // The media name is the text between "m=" and the first space, such as "video".
      CopyField(current->media, sizeof current->media, line.substr(2, line.find(' ', 2) - 2));
    } else if (!current) {
      continue;
    } else if (line.compare(0, 9, "a=rtpmap:") == 0) {
      size_t blank = line.find(' ', 9);
      if (blank == std::string::npos) continue;
      size_t slash = line.find('/', blank + 1);
      CopyField(current->codec, sizeof current->codec,
                Trim(line.substr(blank + 1, slash == std::string::npos ? std::string::npos : slash - blank - 1)));
    } else if (line.compare(0, 10, "a=control:") == 0) {
      CopyField(current->control, sizeof current->control, ForRequestLine(Trim(line.substr(10))));
    } else if (line.compare(0, 12, "a=framerate:") == 0) {
      current->frameRate = std::atoi(line.c_str() + 12);
    } else if (line.compare(0, 7, "a=fmtp:") == 0) {
      size_t pm = line.find("packetization-mode=");
      // A missing packetization-mode gives 0.
      current->packetizationMode = pm == std::string::npos ? 0 : std::atoi(line.c_str() + pm + 19);
      size_t blank = line.find(' ', 7);
      // Keeps everything after the payload type.
      CopyField(current->fmtpParams, sizeof current->fmtpParams,
                blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1)));
    }
  }
  std::string offeredVideo;
  // Fills codec names from static payload types, and lists every offered video track before the
  // filter below, so the list can show what was offered even when none is kept.
  for (int i = 0; i < count; ++i) {
    RtspTrack& t = parsed[i];
    // A static payload type needs no rtpmap line (RFC 3551): "m=audio 0
    // RTP/AVP 8" is A-law.
    if (t.codec[0] == '\0') {
      const char* name = StaticPayloadName(payloadTypes[i]);
      if (name) CopyField(t.codec, sizeof t.codec, name);
    }
    if (strncasecmp(t.media, "video", 5) == 0) {
      if (!offeredVideo.empty()) offeredVideo += ", ";
      offeredVideo += t.codec[0] ? std::string(t.codec) : "payload type " + std::to_string(payloadTypes[i]);
    }
  }
  int kept = 0;
  RtspTrack keep[RTSP_MAX_TRACKS];
  for (int i = 0; i < count; ++i) {
    const RtspTrack& t = parsed[i];
    // Keeps only video or audio tracks whose codec starts with H264, PCMA or ADPCM, compared
    // without case.
    const bool mediaOk = strncasecmp(t.media, "video", 5) == 0 || strncasecmp(t.media, "audio", 5) == 0;
    const bool codecOk = strncasecmp(t.codec, "H264", 4) == 0 || strncasecmp(t.codec, "PCMA", 4) == 0 ||
                         strncasecmp(t.codec, "ADPCM", 5) == 0;
    if (mediaOk && codecOk) keep[kept++] = t;
  }
  if (kept == 0) return -1;
  // Once the cache exists, the kept tracks stay; the call still counts as success.
  if (cacheCreated_) {
    // The tracks are set up and read already; a late second description
    // (an answer to a repeated DESCRIBE) must not renumber them.
    RtspLogWrite(log_, "description after set-up ignored, %d tracks kept\n", trackCount_);
    awaitingDescription_ = false;
    return 0;
  }
  // Sockets of an earlier description are not kept.
  for (RtspTrack& t : tracks_) {
    if (t.rtpSocket >= 0) close(t.rtpSocket);
  }
  for (int i = 0; i < RTSP_MAX_TRACKS; ++i) {
    if (i < kept) {
      tracks_[i] = keep[i];
    } else {
      tracks_[i] = RtspTrack{};
      // An id of -1 marks an unused slot.
      tracks_[i].id = -1;
    }
  }
  trackCount_ = kept;
  // The SETUP sequence starts again from the first track.
  nextTrack_ = 0;
  offeredVideo_ = offeredVideo;
  awaitingDescription_ = false;
  return 0;
}

std::string CRtsp::OfferedVideo() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return offeredVideo_;
}

void CRtsp::LogLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RtspLogWrite(log_, "%s", text.c_str());
}

// ---------------------------------------------------------------------------
// Tracks, cache and RTP

int CRtsp::CreateCacheHandler() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return CreateCacheHandlerLocked();
}

int CRtsp::CreateCacheHandlerLocked() {
  // Runs once; later calls return 0 without choosing again.
  if (cacheCreated_) return 0;
  int r;
  // The owner's handler chooses tracks by setting their selected flag; a non-zero result fails the
  // creation.
  if (streamParams_) {
    r = streamParams_(tracks_, trackCount_);
  } else {
    // No owner to choose: the first video and the first audio track.
    bool video = false, audio = false;
    for (int i = 0; i < trackCount_; ++i) {
      RtspTrack& t = tracks_[i];
      // Without a handler, the first video and the first audio track are chosen.
      if (!video && strncasecmp(t.media, "video", 5) == 0) video = t.selected = true;
      if (!audio && strncasecmp(t.media, "audio", 5) == 0) audio = t.selected = true;
    }
    r = (video || audio) ? 0 : -1;
  }
  if (r != 0) {
    RtspLogWrite(log_, "SetStreamParams failed, StreamCount[%d].\n", trackCount_);
    return -1;
  }
  RtspTrack* selected[RTSP_MAX_TRACKS];
  int n = SelectedTracks(selected);
  // With no buffer from the caller, the cache gets fresh PageMemory of its own, which is why
  // ownPages becomes true.
  if (!cacheBuffer_) {
    ownBuffer_.reset(new PageMemory(RTP_CACHE_BUFFER_SIZE));
    cacheBuffer_ = ownBuffer_->data();
    cacheOwnPages_ = true;
    if (!cacheBuffer_) {
      RtspLogWrite(log_, "CreateCacheHandler failed: no memory for the cache.\n");
      return -1;
    }
  }
  // The rings are made only for the selected tracks, in track order.
  if (cache_.Create(selected, n, cacheBuffer_, cacheOwnPages_) != 0) {
    RtspLogWrite(log_, "CreateCacheHandler failed, realSize[%d].\n", n);
    return -1;
  }
  cacheCreated_ = true;
  return 0;
}

RtspTrack* CRtsp::GetNextStreamParam(bool restart) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetNextStreamParamLocked(restart);
}

RtspTrack* CRtsp::GetNextStreamParamLocked(bool restart) {
  // Creates the cache first, so that the selection exists. Each call returns the next selected
  // track once: with tracks 0 (selected), 1 (not) and 2 (selected), the calls give 0, 2, then
  // null.
  if (!cacheCreated_) CreateCacheHandlerLocked();
  if (restart) nextTrack_ = 0;
  for (int i = nextTrack_; i < trackCount_; ++i) {
    if (tracks_[i].selected) {
      nextTrack_ = i + 1;
      return &tracks_[i];
    }
  }
  nextTrack_ = trackCount_;
  return nullptr;
}

int CRtsp::SelectedTracks(RtspTrack** list) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int n = 0;
  for (int i = 0; i < trackCount_; ++i) {
    // list needs room for trackCount_ entries; callers pass an array of RTSP_MAX_TRACKS.
    if (tracks_[i].selected) list[n++] = &tracks_[i];
  }
  return n;
}

bool CRtsp::OpenRtpSocket(RtspTrack* track) {
  // An open socket is kept, so a repeated SETUP or CreateRtp does not open a second one.
  if (track->rtpSocket >= 0) return true;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RtspLogWrite(log_, "CreateRtp socket failed, index[%d].\n", track->id);
    return false;
  }
  // Bound to the local address of the RTSP connection: the server sends RTP
  // to the address it sees that connection come from.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // When the control socket has no IPv4 local address, the socket is bound to any address.
  if (socket_ >= 0 && getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_family == AF_INET)
    addr.sin_addr = local.sin_addr;
  addr.sin_port = htons(track->clientRtpPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int busy = errno;
    // Another stream or process holds the port: take one the system assigns.
    addr.sin_port = 0;
    // Port 0 lets the system choose; the chosen port is read back with getsockname.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      RtspLogWrite(log_, "rtpsock[%d]bind to port %d, trackId[%s] failed,errno[%d]\n", fd, track->clientRtpPort,
                   track->control, errno);
      close(fd);
      return false;
    }
    len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    RtspLogWrite(log_, "rtp port %d busy (errno %d), using port %d, trackId[%s]\n", track->clientRtpPort, busy,
                 ntohs(addr.sin_port), track->control);
    // The announced ports follow the port actually bound.
    track->clientRtpPort = ntohs(addr.sin_port);
    track->clientRtcpPort = static_cast<uint16_t>(track->clientRtpPort + 1);
  }
  RtspDebugOutput("bind to port %d, trackId[%s]\n", track->clientRtpPort, track->control);
  RtspLogWrite(log_, "bind to port %d, trackId[%s]\n", track->clientRtpPort, track->control);
  // A 512 KiB receive buffer; if it cannot be set, the socket is closed and the track fails.
  int size = 0x80000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    RtspLogWrite(log_, "setsockopt SO_RCVBUF size[%d] failed.\n", size);
    close(fd);
    return false;
  }
  track->rtpSocket = fd;
  return true;
}

bool CRtsp::CreateRtp() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (int i = 0; i < trackCount_; ++i) {
    if (tracks_[i].selected && !OpenRtpSocket(&tracks_[i])) return false;
  }
  return true;
}

int CRtsp::ReceiveRtp(int socket, int* firstPacket) {
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  ssize_t n;
  do {
    // MSG_TRUNC makes n the full datagram size even when the buffer is smaller, which is what the
    // size check below relies on.
    n = recvfrom(socket, packet_.data, sizeof packet_.data, MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&from), &fromLen);
  } while (n < 0 && errno == EINTR);
  // 12 bytes or fewer cannot hold a payload; this also covers EAGAIN and errors.
  if (n <= 12) return -1;
  if (n > static_cast<ssize_t>(sizeof packet_.data)) {
    RtspLogWrite(log_, "rtp datagram of %zd bytes longer than %zu, dropped\n", n, sizeof packet_.data);
    return -1;
  }
  int trackId = -1;
  uint32_t serverAddress = 0;
  uint16_t serverPort = 0;
  uint32_t trackSsrc = 0;
  char media[32] = {};
  {
    // The track's fields are copied under the lock, so the parsing below runs without it.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int i = 0; i < trackCount_; ++i) {
      const RtspTrack& t = tracks_[i];
      if (t.selected && t.rtpSocket == socket) {
        trackId = t.id;
        serverAddress = t.serverAddress;
        serverPort = t.serverRtpPort;
        trackSsrc = t.ssrc;
        std::memcpy(media, t.media, sizeof media);
        break;
      }
    }
  }
  if (trackId < 0) return -1;
  const uint8_t* d = packet_.data;
  // Only datagrams from the address and port that the SETUP answer gave are taken.
  if (from.sin_addr.s_addr != serverAddress || ntohs(from.sin_port) != serverPort) {
    RtspLogWrite(log_, "Stream info not match!!!src_addr:%u, ssrc:%u, port:%d....", from.sin_addr.s_addr, Be32(d + 8),
                 ntohs(from.sin_port));
    RtspLogWrite(log_, "Org src_addr:%u, ssrc:%u, port:%d\n", serverAddress, trackSsrc, serverPort);
    return -1;
  }
  // RTP header (RFC 3550 5.1): 12 bytes, the CSRC list, an optional
  // extension; padding at the end.
  const int length = static_cast<int>(n);
  const uint16_t seq = Be16(d + 2);
  if ((d[0] >> 6) != 2) {
    RtspLogWrite(log_, "rtp version %d, dropped! track[%d] seq[%d]\n", d[0] >> 6, trackId, seq);
    return -1;
  }
  // 12 bytes plus 4 per CSRC. With the extension bit set, 4 more bytes plus its length in 32-bit
  // words: 0x91 with an extension length of 2 gives 12 + 4 + 4 + 8 = 28.
  int header = 12 + 4 * (d[0] & 0x0F);
  if ((d[0] & 0x10) && header + 4 <= length) header += 4 + 4 * Be16(d + header + 2);
  else if (d[0] & 0x10) header = length + 1;
  int padding = 0;
  // The last byte counts the padding bytes, itself included; 0, or more than the bytes after the
  // header, is refused.
  if (d[0] & 0x20) padding = d[length - 1];
  if (header > length || (d[0] & 0x20 && (padding == 0 || padding > length - header))) {
    RtspLogWrite(log_, "malformed rtp header (len %d, header %d, padding %d), dropped! track[%d] seq[%d]\n", length,
                 header, padding, trackId, seq);
    return -1;
  }
  // A length of 1000, header 28 and padding 4 give 968 payload bytes, stored from data + 28.
  const int payload = length - header - padding;
  if (payload <= 0) {
    RtspLogWrite(log_, "rtp payload of %d bytes not stored! track[%d] seq[%d]\n", payload, trackId, seq);
    return -1;
  }
  const bool video = strncasecmp(media, "video", 5) == 0;
  const bool audio = strncasecmp(media, "audio", 5) == 0;
  if (!video && !audio) RtspLogWrite(log_, "StreamType info not match!!!streamtype:%s!!!\n", media);
  if (video || audio) {
    // Continuity is checked per media kind, not per track, and a gap is only logged.
    bool& noneYet = video ? noVideoYet_ : noAudioYet_;
    uint16_t& last = video ? lastVideoSeq_ : lastAudioSeq_;
    if (!noneYet && seq != static_cast<uint16_t>(last + 1))
      RtspLogWrite(log_, "The packet miss? now seq:%d, should be:%d\n", seq, static_cast<uint16_t>(last + 1));
    noneYet = false;
    last = seq;
  }
  if (firstPacket) *firstPacket = 0;
  packet_.seq = seq;
  packet_.length = static_cast<uint16_t>(payload);
  packet_.timestamp = Be32(d + 4);
  packet_.headerLength = static_cast<uint16_t>(header);
  packet_.spare = 0;
  // The header fields travel in packet_ next to the datagram; the cache reads the payload at data
  // + headerLength.
  if (cache_.Put(trackId, &packet_) < 0) return -1;
  // Keep-alives begin only after the first stored packet.
  rtpStarted_ = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Keep-alive and end

int CRtsp::KeepAlive() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Before RTP flows, PLAY and its answer keep the session alive.
  if (!rtpStarted_) return 0;
  // After three keep-alives, at least one must have been answered; otherwise the session ends. The
  // counts then start again.
  if (sent_ >= 3) {
    if (answered_ == 0) {
      RtspLogWrite(log_, "no answer to %d keep-alives, session ends\n", sent_);
      return RTSP_RESULT_END;
    }
    sent_ = 0;
    answered_ = 0;
  }
  // A request still waiting for its answer means the server has gone quiet.
  if (state_ != RTSP_STATE_READY) {
    RtspLogWrite(log_, "keep-alive: request in state %d still unanswered, session ends\n", state_);
    return RTSP_RESULT_END;
  }
  if (SendOptionsLocked() != 0) return RTSP_RESULT_END;
  ++sent_;
  return 0;
}

void CRtsp::CloseSession() {
  bool sent = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // TEARDOWN goes out only from an idle, set-up session; SendTeardown takes the recursive mutex
    // again.
    if (state_ == RTSP_STATE_READY && !session_.empty()) sent = SendTeardown() == 0;
  }
  // The lock is released during the wait, so other calls are not held up by the delay.
  if (sent && closeDelayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(closeDelayMs_));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The RTP sockets stay open here; the destructor closes them.
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  connected_ = false;
  state_ = RTSP_STATE_NOT_CONNECTED;
}
