// One RTSP/1.0 client session over TCP with RTP over UDP (RFC 2326,
// RFC 3550) for one live stream. It runs no thread of its own: the stream's
// client object drives it from its receive thread and from the opening
// caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "PageMemory.h"
#include "RtpCache.h"
#include "RtspTrack.h"

constexpr int RTSP_RESULT_END = 98;  // the session must end
constexpr int RTSP_MAX_ANSWER_LINES = 256;
constexpr int RTSP_MAX_LINE = 4095;
constexpr size_t RTSP_MAX_BODY = 65536;  // larger answer bodies end the session
constexpr int RTSP_CLIENT_PORT_BASE = 33300;
constexpr const char* RTSP_DEFAULT_AGENT = "ovu media player";
// Session time-outs a server announces are taken up to this (a day).
constexpr int kMaxSessionTimeoutSec = 86400;

enum RtspState : int {
  RTSP_STATE_NOT_CONNECTED = 0,
  RTSP_STATE_READY = 1,
  RTSP_STATE_OPTIONS = 2,
  RTSP_STATE_DESCRIBE = 3,
  RTSP_STATE_SETUP = 4,
  RTSP_STATE_PLAY = 6,
  RTSP_STATE_GET_PARAMETER = 7,
  RTSP_STATE_TEARDOWN = 9,
};

// The parts of an rtsp:// URL the session uses.
struct RtspUrl {
  std::string host;
  int port = 554;
  std::string path;  // after the first '/', may be empty
  std::string base;  // "rtsp://host:port/path" or "rtsp://host:port"
};
// Never fails: a missing or invalid port gives 554. Userinfo ("user:pass@")
// is dropped: this client sends no credentials and must not log them.
RtspUrl ParseRtspUrl(const char* url);

// The URL a SETUP goes to: an absolute control URL as it is, "*" or an
// empty control the base itself, otherwise the base and the control joined
// by one '/' (RFC 2326 C.1.1).
std::string ResolveControlUrl(const std::string& base, const char* control);

class CRtsp {
 public:
  // The owner's choice of tracks: marks the tracks to set up (`selected`).
  // Called once, when the cache is first needed, on whichever thread asks
  // for the first track (the opening caller, or the receive thread), with
  // the session's lock held: it must not wait for a lock of the owner that
  // a thread calling into this session may hold.
  using StreamParamsFn = std::function<int(RtspTrack* tracks, int count)>;

  CRtsp();
  ~CRtsp();
  CRtsp(const CRtsp&) = delete;
  CRtsp& operator=(const CRtsp&) = delete;

  void SetIndex(int tableIndex);
  int Connect(const char* url, const char* userAgent);

  int SendOptions();
  int SendDescribe();
  int SendSetup(RtspTrack* track);
  int SendPlay();
  int SendTeardown();
  int SendGetParameter();

  // Reads what the TCP socket holds and handles every complete answer in it
  // (an answer may arrive in several segments). 0, or 98.
  int HandleResponse();
  // Parses the body of the last DESCRIBE answer. 0 or -1.
  int ParseSdp();
  // Parses an SDP text into the track records (also used by ParseSdp).
  int ParseSdp(const char* text, size_t length);

  int CreateCacheHandler();
  RtspTrack* GetNextStreamParam(bool restart);
  bool CreateRtp();
  // One datagram from `socket`: 0 stored, -1 dropped.
  int ReceiveRtp(int socket, int* firstPacket);
  int KeepAlive();
  void CloseSession();
  bool IsDisconnected() const;
  // The selected tracks in order; `list` holds RTSP_MAX_TRACKS entries.
  int SelectedTracks(RtspTrack** list);

  // Wiring by the owner.
  void SetStreamParamsHandler(StreamParamsFn fn);
  // The owner's cache buffer (RTP_CACHE_BUFFER_SIZE bytes); without one the
  // session allocates its own when the cache is created. `ownPages`: the
  // buffer is fresh PageMemory that the cache may give pages back from.
  void SetCacheBuffer(uint8_t* buffer, size_t size, bool ownPages = false);
  CacheHandler* Cache() { return &cache_; }
  // Hang guards: TCP connect, and the wait for a writable socket per request.
  void SetTimeouts(int connectMs, int sendMs);
  void SetCloseDelayMs(int ms) { closeDelayMs_ = ms; }

  // Read-outs.
  int Socket() const { return socket_; }
  int State() const;
  int TableIndex() const { return tableIndex_; }
  int Cseq() const;
  int TrackCount() const;
  const RtspTrack* Track(int i) const;  // kept tracks in SDP order
  RtspTrack* MutableTrack(int i);
  std::string BaseUrl() const;
  std::string ContentBase() const;
  std::string SessionId() const;
  int SessionTimeoutSec() const;  // from "Session: id;timeout=N", 0 when absent
  // The video the last description offered, as codec names ("H264",
  // "H265", or "payload type N"), comma-separated; empty for none.
  std::string OfferedVideo() const;
  // One line into the session's log file.
  void LogLine(const std::string& text);
  std::string ServerText() const;
  std::string UserAgent() const;
  // The status (300 to 599) the server refused OPTIONS or DESCRIBE with,
  // 0 while it refused neither.
  int RefusedStatus() const { return refusedStatus_.load(); }
  bool AwaitingDescription() const { return awaitingDescription_.load(); }
  void SetAwaitingDescription(bool v) { awaitingDescription_.store(v); }
  bool CacheCreated() const { return cacheCreated_.load(); }
  bool RtpStarted() const { return rtpStarted_.load(); }
  int KeepAliveSent() const;
  int KeepAliveAnswered() const;

 private:
  int SendRequestLocked(int newState, const char* text);
  int SendSetupLocked(RtspTrack* track);
  int SendPlayLocked();
  int SendOptionsLocked();
  bool OpenRtpSocket(RtspTrack* track);
  int CreateCacheHandlerLocked();
  RtspTrack* GetNextStreamParamLocked(bool restart);
  // Handles one complete answer at the front of inbuf_; `consumed` is its
  // length, 0 when it is not complete yet. 0, 98.
  int TakeAnswer(size_t* consumed);
  int ReadHeaderLines(const std::string& head, int* status, size_t* contentLength);
  int ParseTransport(const char* value);
  int HandleAnswer(int status);

  // Guards everything below that both the receive thread and the owner's
  // thread touch: state, cseq, texts, tracks, the input buffer, sending.
  mutable std::recursive_mutex mutex_;
  int socket_ = -1;
  std::string baseUrl_;
  std::string userAgent_;
  std::string host_;
  std::string path_;
  std::string server_;
  std::string session_;
  std::string contentBase_;
  int sessionTimeoutSec_ = 0;
  std::string offeredVideo_;
  int port_ = 554;
  int cseq_ = 1;
  std::string lines_[RTSP_MAX_ANSWER_LINES];  // the last answer's header lines
  int lineCount_ = 0;
  std::string body_;  // the last answer's body
  std::string inbuf_;
  RtspTrack tracks_[RTSP_MAX_TRACKS];
  int trackCount_ = 0;
  int state_ = RTSP_STATE_NOT_CONNECTED;
  int sent_ = 0;
  int answered_ = 0;
  CacheHandler cache_;
  StreamParamsFn streamParams_;
  uint8_t* cacheBuffer_ = nullptr;
  bool cacheOwnPages_ = false;
  std::unique_ptr<PageMemory> ownBuffer_;
  int nextTrack_ = 0;
  RtspTrack* setupTrack_ = nullptr;  // the track whose SETUP went out last
  std::atomic<bool> awaitingDescription_{false};
  std::atomic<int> refusedStatus_{0};
  std::atomic<bool> cacheCreated_{false};
  std::atomic<bool> rtpStarted_{false};
  int tableIndex_ = 0;
  std::atomic<bool> connected_{false};
  uint16_t lastVideoSeq_ = 65535;
  uint16_t lastAudioSeq_ = 65535;
  bool noVideoYet_ = true;
  bool noAudioYet_ = true;
  int connectTimeoutMs_ = 5000;
  int sendTimeoutMs_ = 3000;
  int closeDelayMs_ = 10;
  FILE* log_ = nullptr;
  RtpPacket packet_;  // receive buffer, receive thread only
};
