// CServer: the relay server. It accepts relay clients, discovers the local
// network's ONVIF cameras and keeps their list for the clients that asked
// for it, and relays live streams: a stream request for a camera in the list
// asks the camera for its first media profile and stream address (ONVIF),
// opens the stream (RTSP) and forwards every frame to each client connection
// subscribed to it.
//
// Threads (each in its own ThreadGroup, all ended and joined by Stop):
//   ThreadProc    accepts connections, reads requests from every connection
//                 as far as they have arrived (never waiting for one client;
//                 a bounded amount of each connection per round, in turn, so
//                 a client that floods the server slows only itself),
//                 answers what it can answer at once and hands camera work to
//                 the camera threads; closes connections; once a round it
//                 expires opens nobody subscribed to, closes connections that
//                 never sent a message or sit idle, and looks after the
//                 streams (a stream the RTSP library reports broken is opened
//                 again, with growing pauses while its camera keeps failing).
//                 It reads a connection whose answers hold up its reading
//                 only for its end, so a client that leaves is seen at once.
//   ThreadSend    writes every connection's output queue without blocking
//                 on any one of them.
//   ThreadStream  takes frames from the frame queue and appends each to the
//                 output queues of the stream's subscribers.
//   ThreadDev     probes for cameras every probe interval.
//   ThreadCamera  (camera_workers of them, more up to max_camera_workers
//                 while every one is busy) the calls to cameras: ONVIF
//                 questions, RTSP opens and closes. One camera's calls run one
//                 at a time, in order, and the cameras take turns; a camera
//                 that hangs holds up only its own requests, and work that
//                 every requester has left is dropped before it reaches the
//                 camera. Each answer is queued when its work is done; a
//                 connection's answers leave in the order of its requests,
//                 and a request whose camera has not answered while a later
//                 answer has waited answer_wait is answered
//                 TRANSMIT_ERR_CAMERA_SLOW, so that no camera holds up the
//                 answers behind it. A camera that failed is dialled again
//                 only after its pause (CameraBackoff), whoever asks.
// Frames come from the RTSP library's data threads (RtspFrameCallback) and
// device lists from the discovery library's thread (DeviceInfoCallback).
//
// Every output queue is bounded: a connection whose queue would hold more
// than queue_bytes besides one message of the largest size it was given is
// closed (a client that stops reading never holds up the others); the frame
// queue is bounded too (frames beyond it are dropped and counted).
//
// Stop ends every thread; a camera call under way when it is called runs to
// its own deadline (the ONVIF and RTSP calls have them), queued camera work
// is dropped (closes excepted, which Stop makes itself).
//
// Connections are shared fairly: a connection holds at most
// max_streams_per_connection streams (those it opened, subscribed to or
// not, and those it subscribed to), and the connections of one address
// max_streams_per_address together; one that has spoken and then holds
// nothing is closed after idle_timeout; an address's first connection is
// taken with room for its second (a client's pair is taken whole), and when
// every slot is taken, a connection from an address that holds fewer
// connections than another takes the place of one that carries nothing a
// client waits for (RelayAdmission.h), so no crowd keeps a new client out
// for more than a moment and no viewer is cut.
//
// Sources: RelayServer.cpp (start, stop, discovery and the device list),
// RelayAdmission.cpp (which connections are taken, whose place a newcomer
// takes), RelayConnections.cpp (the connection loop, answers in order,
// closing, output), RelayStreams.cpp (requests, subscriptions, the streams'
// supervision, frames), RelayCameraWork.cpp (the camera threads);
// RelayBackoff.h holds the cameras' pauses.
//
// Locks, in the order they nest: a connection's reply_mu (its answers in
// request order), devices_mu_, devlist_mu_ (device-list subscribers),
// streams_mu_ (streams, their subscribers and opens), jobs_mu_ (camera
// work), a connection's out_mu, clients_mu_ (connections and statistics);
// frames_mu_ alone. The RTSP library is called under streams_mu_ only for a
// stream's status; its frame callback takes only frames_mu_ and clients_mu_,
// so closing a stream (which waits for its data thread) never waits on a
// lock its caller holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "RelayAdmission.h"
#include "RelayBackoff.h"
#include "RelayProtocol.h"
#include "ThreadGroup.h"
#include "Transmit_SDK.h"
#include "scoutel.h"

namespace relay {

using Clock = std::chrono::steady_clock;

// The calls that open a stream, as far as a failure of each tells about
// the camera: the device's own questions (device information, profiles:
// the same for every request), the question about the request's channel
// (its stream address), and the RTSP open and start.
enum class CameraStep { kDevice, kChannel, kRtsp };

// What the server asks of a camera before it opens its stream.
struct CameraStream {
  int32_t width = 0;       // of the first media profile's video encoder
  int32_t height = 0;
  int32_t frame_rate = 0;  // that encoder's frame-rate limit
  std::string uri;         // the RTSP address of the stream
  // On a failure: the step that gave it (describe sets kChannel when the
  // stream address of the channel was refused).
  CameraStep failed_at = CameraStep::kDevice;
};

// Whether a failure `result` of `step` says that the camera is down: no
// connection, no (whole) answer in time, or a fault of the camera as a
// server (a SOAP Receiver fault or an HTTP 5xx status to the questions that
// are the same for every request). Everything else the camera answered for
// this one request (a Sender fault, a fault for its channel, a login it
// demands, an answer it cannot use, a status its RTSP server refuses the
// stream address with, a code the server's own calls gave): that request's
// answer, which pauses the camera for nobody.
bool SaysCameraDown(CameraStep step, int result);

// The camera and stream calls the server makes (the real ones by default;
// tests hand in their own). They run on the camera threads.
struct CameraOps {
  // Device information, the first media profile and the stream URI of
  // `channel` at the device service `device_url`: 0, or the failing call's
  // code (the call logs its own line). Asks nothing more once `stop` is set.
  std::function<int(const std::string& device_url, int channel, const std::atomic<bool>& stop, CameraStream* out)>
      describe;
  std::function<int()> init;  // the RTSP library's process start
  std::function<int(const LiveStreamId*, RtspStreamCallBack, void*, int*)> open;
  std::function<int(int)> start;
  std::function<int(int)> stop;
  std::function<int(int, RtspStreamCallBack)> close;
  // 0 with *status RTSP_STATUS_OK or RTSP_STATUS_BROKEN, else not open.
  std::function<int(int handle, int* status)> status;
};

// Kestrin and Ambrel for describe (its four calls end within `budget`
// together), Streva for the stream.
CameraOps OnvifCameraOps(std::chrono::milliseconds budget = std::chrono::seconds(10));

// Whether the device service address `url` names the host `ip`, as the
// ONVIF calls read the address (one reader for the check and the
// connection); addresses the ONVIF calls refuse name no host.
bool IsServiceOf(const std::string& url, const std::string& ip);

// The discovery calls the server makes.
struct DiscoveryOps {
  std::function<int(const char* local_ip)> startup;
  std::function<int(DiscoveryCallback, void*)> set_callback;
  std::function<int()> probe;
  std::function<int()> cleanup;
};

// Scoutel.
DiscoveryOps ScoutelDiscoveryOps();

// An IPv4 network: an address and the length of its prefix.
struct Network {
  uint32_t address = 0;  // host order
  int prefix = 32;
  bool Contains(uint32_t host_order_address) const;
};
// Parses "A.B.C.D[/N]" items separated by commas or blanks; false (and a
// log line naming the item) when one of them is not such an item.
bool ParseNetworks(const std::string& text, std::vector<Network>* out);
// Loopback and the private networks (10/8, 172.16/12, 192.168/16,
// 169.254/16): the local network, never the internet.
std::vector<Network> LocalNetworks();

// The host an RTSP address reaches, read as the RTSP library reads it: for
// "rtsp://[user@]host[:port][/rest]" the host (after the last "@" of the
// authority), or "" when the address does not begin so or its authority
// holds anything that two URL readers could take differently ("?", "#",
// "\", "%", blanks, control characters, brackets, a port that is not a
// number).
std::string HostOfRtspUrl(const std::string& url);

struct ServerOptions {
  // The address the server listens on: loopback by default, so that the
  // LAN is served only when the host asks for it.
  std::string bind_ip = "127.0.0.1";
  uint16_t port = TRANSMIT_DEFAULT_PORT;  // 0: a free port (see CServer::port)
  // The local address discovery searches from; "": every interface of the
  // host that is up (the bind address says who may connect, not where the
  // cameras are).
  std::string discovery_ip;
  // Client addresses taken; every other connection is closed at once.
  std::vector<Network> allow = LocalNetworks();
  std::chrono::milliseconds probe_interval{5000};
  size_t max_clients = 64;      // connections at once (a relay client holds two)
  size_t max_per_address = 16;  // connections at once from one address
  // A connection that sends no whole message this long after it was taken
  // is closed (relay clients greet the server on both connections).
  std::chrono::milliseconds handshake_timeout{30000};
  // A connection that has spoken is closed when it has sent no message this
  // long and holds nothing: no stream (opened, under way or subscribed), no
  // device-list subscription, no answer under way.
  std::chrono::milliseconds idle_timeout{60000};
  size_t max_streams = 64;                 // camera streams open at once (the RTSP library holds 200)
  size_t max_streams_per_connection = 16;  // streams one connection holds (TRANSMIT_ERR_CONNECTION_STREAMS)
  // Streams the connections of one address hold together (the same answer):
  // a quarter of the server, so that one address never takes what others need.
  size_t max_streams_per_address = 16;
  // When every slot is taken, connections of an address that subscribe to
  // the device list and hold nothing else beyond this many may be closed to
  // make room for a newcomer from another address.
  size_t devlist_kept_per_address = 1;
  // An answer that is ready waits at most this long behind an earlier one of
  // the same connection whose camera has not answered; the earlier one is
  // then answered TRANSMIT_ERR_CAMERA_SLOW (its work goes on).
  std::chrono::milliseconds answer_wait{1000};
  size_t max_pending_answers = 16;  // requests of one connection under way before it is read again
  size_t max_messages_per_round = 8;  // messages taken from one connection per ThreadProc round
  // An answered open that no subscription takes within this time is given
  // up (and its stream closed when nobody else uses it).
  std::chrono::milliseconds open_grace{10000};
  // A relay client makes its data connection right after its signal
  // connection and subscribes right after its open is answered: when every
  // slot is taken, an open answered this recently protects its connection,
  // and a connection from the same address taken within this time of a
  // protected one is protected with it (its pair), so that no newcomer
  // from another address splits a client's two connections.
  std::chrono::milliseconds pair_settle{2000};
  // A client's first pair is protected for pair_fresh after it is taken
  // (time for its first request; then what it asks for protects it); one
  // address is granted that at most once in pair_fresh_window.
  std::chrono::milliseconds pair_fresh{1000};
  std::chrono::milliseconds pair_fresh_window{20000};
  // A stream whose RTSP status is broken (the RTSP library's own verdict:
  // no RTP or no unit for 5 s) is answered TRANSMIT_ERR_STREAM_BROKEN and
  // opened again at once; a fresh stream gets broken_grace to bring its
  // first RTP. A camera whose open fails (a first open, or a reopen, or one
  // that brings no frame before the stream is broken again) is dialled again
  // only after reopen_pause, doubled up to reopen_pause_max, whoever asks;
  // requests meanwhile are answered at once: TRANSMIT_ERR_STREAM_BROKEN for
  // a camera whose stream ran, else the latest failure.
  std::chrono::milliseconds broken_grace{5000};
  std::chrono::milliseconds reopen_pause{2000};
  std::chrono::milliseconds reopen_pause_max{60000};
  size_t camera_workers = 4;       // camera threads always there
  size_t max_camera_workers = 16;  // camera threads at most (more start while every one is busy)
  // Stream opens queued or under way at one camera, shared among the client
  // addresses asking it (CameraShare; beyond its share TRANSMIT_ERR_CAMERA_BUSY).
  size_t max_camera_jobs = 16;
  size_t queue_bytes = 4u << 20;  // a connection's output backlog at most (besides its largest message)
  size_t frame_queue = 2048;      // frames waiting for ThreadStream at most
  int socket_buffer_bytes = 0x80000;
  std::function<Clock::time_point()> now;  // null: the steady clock
  // Tests: called by ThreadProc at the start of every round.
  std::function<void()> round_hook;
  CameraOps camera = OnvifCameraOps();
  DiscoveryOps discovery = ScoutelDiscoveryOps();
};

struct ServerStats {
  uint64_t accepted = 0;            // connections taken
  uint64_t refused = 0;             // connections closed because all slots were taken
  uint64_t refused_address = 0;     // connections closed because their address is not allowed
  uint64_t refused_per_address = 0;  // connections closed because their address holds its limit
  uint64_t evicted = 0;             // connections closed to make room for another address's
  uint64_t accept_errors = 0;       // accepts that failed for want of resources (each pauses accepting)
  uint64_t closed_bad_input = 0;    // connections closed for a wrong magic or a length beyond its type
  uint64_t closed_silent = 0;       // connections closed because they sent no message in time
  uint64_t closed_idle = 0;         // connections closed because they sat idle
  uint64_t requests = 0;            // whole messages taken from clients
  uint64_t dropped_short = 0;       // messages dropped for a short body
  uint64_t closed_slow = 0;         // connections closed because their output queue was full
  uint64_t frames_in = 0;           // frames from the RTSP library
  uint64_t frames_dropped = 0;      // frames dropped because the frame queue was full
  uint64_t frames_too_big = 0;      // frames dropped because no client takes them
  uint64_t devlist_rounds = 0;      // discovery rounds taken
  uint64_t devices_dropped = 0;     // devices left out of the list to keep it within its bound
  uint64_t expired_opens = 0;       // answered opens that no subscription took in time
  uint64_t reopens = 0;             // streams opened again after their camera stopped sending
  uint64_t broken_answers = 0;      // requests answered TRANSMIT_ERR_STREAM_BROKEN
  uint64_t down_answers = 0;        // requests answered at once because their camera is in its pause
  uint64_t slow_answers = 0;        // requests answered TRANSMIT_ERR_CAMERA_SLOW
  uint64_t dials = 0;               // stream opens started (first opens and reopens)
  uint64_t jobs_dropped = 0;        // camera work dropped because every requester had gone
  uint64_t camera_busy = 0;         // requests refused because their camera had its limit waiting
  size_t camera_threads = 0;        // camera threads running
  uint64_t refused_foreign = 0;     // requests refused because an address named another host
  uint64_t rounds = 0;              // ThreadProc rounds
  size_t queued_bytes_peak = 0;     // the most bytes one connection had queued
  size_t open_streams = 0;
  size_t subscriptions = 0;  // data connections subscribed, over all streams
  size_t clients = 0;
  size_t devices = 0;        // in the device list
};

class CServer {
 public:
  explicit CServer(ServerOptions options = ServerOptions());
  virtual ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Listens and starts the threads: 0, -1 (socket, bind or listen failed),
  // or the RTSP library's start result. 0 at once when running.
  virtual int Start();
  // Ends the threads, closes every stream, every client connection and the
  // listening socket. 0.
  virtual int Stop();

  int SetNetCallBack(TransmitNetCallBack callback, void* user);

  uint16_t port() const { return port_; }
  bool running() const { return running_; }
  ServerStats GetStats() const;
  // Runs a ThreadProc round now (tests that move their clock).
  void Poke() { Wake(proc_wake_fd_); }

  static int STDCALL RtspFrameCallback(int handle, const LiveStreamId* stream, const StreamFrameInfo* info,
                                       int media, const uint8_t* data, int len, void* user);
  static int STDCALL DeviceInfoCallback(const DiscoveryInfo_s* records, int count, int last, void* user);

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  struct Reply;
  using ReplyPtr = std::shared_ptr<Reply>;
  struct StreamKey {
    std::string key;
    std::string ip;
    int32_t channel;
    int32_t track;
    bool operator==(const StreamKey& o) const {
      return key == o.key && ip == o.ip && channel == o.channel && track == o.track;
    }
  };
  enum class StreamState {
    kOpening,    // the first open's camera work is under way
    kRunning,    // open; frames flow to the subscribers
    kReopening,  // opened again (its camera stopped sending, or a reopen was due)
    kDown,       // a reopen failed; tried again when its camera's pause ends
  };
  struct Waiter {
    ConnectionPtr conn;
    ReplyPtr reply;
  };
  struct PendingOpen {
    ConnectionPtr conn;  // the signal connection that asked
    Clock::time_point deadline;
  };
  struct Stream {
    StreamKey id;
    std::string url;  // the camera's device service address
    int32_t port = 0;
    StreamState state = StreamState::kOpening;
    bool ran = false;  // opened once at least
    int handle = 0;    // kRunning only
    tag_StreamSigRespInfo_S reply{};  // the answer of its latest open
    std::vector<Waiter> waiters;      // requests answered when the camera work ends
    std::vector<PendingOpen> pending;  // answered opens not yet subscribed
    std::vector<ConnectionPtr> subscribers;  // data connections, in subscription order
    // Subscriber -> the connection whose open its subscription took: that
    // connection holds the stream for as long as the subscription lasts.
    std::map<Connection*, ConnectionPtr> opener;
    Clock::time_point since{};  // opened (again) at
    std::atomic<int64_t> last_frame_ns{0};  // ThreadStream: the latest frame's arrival
    // Set when nobody wants the camera work under way any more (or the
    // server stops): queued work is dropped, work under way asks no more.
    std::atomic<bool> cancel{false};
    bool at_work = false;  // a camera thread has taken its open (streams_mu_)
    // A reopen its camera refused for this stream alone (the camera is up):
    // the next one not before retry_at; the pause doubles while it fails.
    Clock::time_point retry_at{};
    std::chrono::milliseconds retry_pause{0};
  };
  using StreamPtr = std::shared_ptr<Stream>;
  struct CameraJob {
    StreamPtr stream;     // to open (again); null for a close
    std::string camera;   // the camera's address: its jobs run one at a time
    int close_handle = 0;  // closed first (a reopen), or the whole job (a close)
    // The client address whose request made it (0: the server's own work,
    // reopens and closes): its share of the camera's queue, and its turn.
    uint32_t owner = 0;
  };
  // One camera's work. Its clients take turns: the next job is the oldest of
  // the client served least recently; a client's share counts its opens
  // from their posting until their work ends (not until they are answered).
  struct CameraQueue {
    std::deque<CameraJob> jobs;               // in arrival order
    std::map<uint32_t, size_t> owned;         // client -> its opens queued or under way
    std::map<uint32_t, uint64_t> served;      // client -> when its latest job was taken (turn count)
    uint64_t turn = 0;
  };
  struct Frame {
    std::string key;
    Message message;
  };

  static void STDCALL ThreadProc(void* self);
  static void STDCALL ThreadSend(void* self);
  static void STDCALL ThreadStream(void* self);
  static void STDCALL ThreadDev(void* self);
  static void STDCALL ThreadCamera(void* self);
  void RunProc();
  void RunSend();
  void RunStream();
  void RunDev();
  void RunCamera();
  // Takes the next camera job in turn; false when the server stops.
  bool NextJob(CameraJob* job);

  Clock::time_point Now() const { return options_.now ? options_.now() : Clock::now(); }
  // Takes one waiting connection; false when none is waiting (or accepting
  // pauses for want of resources).
  bool Accept();
  // The connections as admission sees them (the rules: RelayAdmission.h),
  // and in `live` the connection of each view; clients_mu_ held.
  std::vector<AdmissionView> AdmissionViewsLocked(const std::set<const Connection*>& protected_conns,
                                                  Clock::time_point now, std::vector<ConnectionPtr>* live) const;
  // The connections that carry what a client waits for: a subscribed
  // stream, or camera work under way for a request (takes streams_mu_).
  std::set<const Connection*> ProtectedConnections() const;
  // Whether a connection holds nothing: no stream, no device-list
  // subscription, no answer under way.
  bool Idle(const ConnectionPtr& c);
  // Reads what has arrived (when `readable`) and takes a bounded number of
  // whole messages; false when the connection must be closed.
  bool ReadFrom(const ConnectionPtr& c, bool readable);
  void Dispatch(const ConnectionPtr& c, int32_t type, const std::vector<uint8_t>& body);
  void HandleStreamRequest(const ConnectionPtr& c, const tag_StreamReqInfo_S& r);
  // The open (cmd 1) of a checked request, streams_mu_ held: the answer's
  // result, or none when the answer comes with the camera work under way
  // (the request waits for it; any int is a result a camera may give).
  std::optional<int> OpenOrJoin(const ConnectionPtr& c, const ReplyPtr& slot, const StreamKey& id, const std::string& url,
                 int32_t port, tag_StreamSigRespInfo_S* reply);
  void Subscribe(const ConnectionPtr& c, const tag_StreamReqInfo_S& r);
  void Unsubscribe(const ConnectionPtr& c, const std::string& key);
  void CloseConnection(const ConnectionPtr& c, const char* why);
  // Closes connections that never sent a message in time, or sit idle.
  void CloseSilentAndIdle(Clock::time_point now);
  // Expired opens, stalled and failed streams.
  void Supervise(Clock::time_point now);
  // Takes the stream out when nobody uses it any more (its close is queued);
  // streams_mu_ held. True when it was taken out.
  bool DropIfUnused(const StreamPtr& s);
  // The streams a connection holds, streams_mu_ held.
  void Hold(Connection& c, const Stream* s);
  void Release(Connection& c, const Stream* s);
  void ReleaseAll(Connection& c);  // every stream it holds (it closes)
  void ReleaseAddress(uint32_t address, const Stream* s, int uses);
  // Whether the connection may hold the stream (null: a new one) within its
  // share and its address's (RelayAdmission.cpp); streams_mu_ held.
  bool MayHold(const Connection& c, const Stream* s) const;
  // Whether anyone still wants the stream: a request waiting, an open not
  // yet subscribed, a subscriber. streams_mu_ held.
  static bool Wanted(const Stream& s);
  // Whether the stream has been opened long enough to judge and the RTSP
  // library reports it broken; streams_mu_ held.
  bool Broken(const Stream& s, Clock::time_point now) const;
  // Opens the stream again now (its old handle closed first), or after the
  // back-off when the last open brought nothing; streams_mu_ held.
  void Reopen(const StreamPtr& s, Clock::time_point now, const char* why);
  // Queues camera work; streams_mu_ may be held. A `bounded` job (a
  // client's first open) is refused (false) when its client holds its share
  // of the camera's queue (CameraShare).
  bool PostJob(CameraJob job, bool bounded = false);
  // Takes a job's place in its camera's queue when it ends; jobs_mu_ held.
  void JobEnded(const CameraJob& job);
  void RunJob(const CameraJob& job);
  // Takes the stream's open out of its camera's queue when no camera thread
  // has taken it yet; true when it did. streams_mu_ held.
  bool DropQueuedOpen(const StreamPtr& s);
  void CloseHandle(int handle);
  // The next answer slot of a connection, in request order.
  ReplyPtr NewReply(const ConnectionPtr& c);
  // Fills the slot and sends every answer of the connection that is ready.
  void Answer(const ConnectionPtr& c, const ReplyPtr& reply, const tag_StreamSigRespInfo_S& answer);
  void Flush(const ConnectionPtr& c);
  // Answers TRANSMIT_ERR_CAMERA_SLOW to the requests that held up a ready
  // answer for answer_wait; returns when it should look again (or max()).
  Clock::time_point GiveUpHeldAnswers(const ConnectionPtr& c, Clock::time_point now);
  // A connection not read for its answers under way: reads what is left
  // once its peer closed; false when it is gone.
  bool StillThere(const ConnectionPtr& c);
  // Appends to the connection's output queue; false (and the connection
  // marked for closing) when its backlog is over its bound.
  bool Enqueue(const ConnectionPtr& c, const Message& m);
  void SaveDevlistData(const std::vector<DiscoveryInfo_s>& round);
  void Wake(int fd);
  template <class F>
  void Count(F f) {
    std::lock_guard<std::mutex> lock(clients_mu_);
    f(stats_);
  }

  const ServerOptions options_;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int proc_wake_fd_ = -1;  // wakes ThreadProc: stop, a connection to close, answers sent
  int send_wake_fd_ = -1;  // wakes ThreadSend: output queued, or stop
  ThreadGroup proc_group_, send_group_, dev_group_, stream_group_, camera_group_;

  // ThreadProc only: accepting pauses after an accept that failed for want
  // of resources (too many open files), doubling the pause while it fails.
  Clock::time_point accept_paused_until_{};
  std::chrono::milliseconds accept_pause_{0};
  uint64_t proc_round_ = 0;  // ThreadProc only: which connection is served first

  mutable std::mutex clients_mu_;  // guards clients_, stats_ and admission_
  Admission admission_{options_.max_clients,   options_.max_per_address,   options_.pair_settle,
                       options_.pair_fresh,    options_.pair_fresh_window, options_.devlist_kept_per_address};
  std::vector<ConnectionPtr> clients_;  // up to max_clients, in slot order
  ServerStats stats_;

  std::mutex net_mu_;  // guards the net callback
  TransmitNetCallBack net_callback_ = nullptr;
  void* net_user_ = nullptr;

  // Guards streams_, every Stream's fields but last_frame_ns, and every
  // Connection's opens.
  mutable std::mutex streams_mu_;
  std::map<std::string, StreamPtr> streams_;  // by key
  // The streams the connections of each address hold, with how many uses.
  std::map<uint32_t, std::map<const Stream*, int>> address_holds_;
  CameraBackoff backoff_{options_.reopen_pause, options_.reopen_pause_max};

  mutable std::mutex jobs_mu_;  // guards the members below (and camera_group_'s starts)
  std::condition_variable jobs_cv_;
  std::map<std::string, CameraQueue> jobs_;  // by camera; kept while it has jobs queued or under way
  std::deque<std::string> turns_;  // cameras with jobs waiting, in the order they are served
  std::set<std::string> busy_cameras_;
  size_t camera_threads_ = 0;
  size_t idle_camera_threads_ = 0;

  std::mutex frames_mu_;  // guards frames_
  std::condition_variable frames_cv_;
  std::deque<Frame> frames_;

  std::mutex devices_mu_;  // guards devices_, last_seen_, round_ and rounds_seen_
  std::map<std::string, tag_DevListInfo_s> devices_;  // by endpoint: the cameras seen, at most kMaxDevlistRecords
  std::map<std::string, uint64_t> last_seen_;          // by endpoint: the round it was last seen in
  std::vector<DiscoveryInfo_s> round_;                 // batches of the discovery round under way
  uint64_t rounds_seen_ = 0;

  std::mutex devlist_mu_;  // guards devlist_subscribers_
  std::map<Connection*, std::pair<ConnectionPtr, bool>> devlist_subscribers_;  // -> whole list sent

  std::mutex dev_wait_mu_;  // ThreadDev's pause between probes
  std::condition_variable dev_wait_cv_;
};

}  // namespace relay
