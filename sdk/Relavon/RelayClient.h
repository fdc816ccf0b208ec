// CClient: the relay client. It keeps two TCP connections to a relay server,
// the signal connection (stream and device-list requests, their answers,
// device lists) and the data connection (subscriptions, frames), and hands
// frames and device lists to the host's callbacks.
//
// Threads (each in its own ThreadGroup, all ended and joined by UnInit):
//   RecvSigFunc    reads the signal connection: answers go to the waiting
//                  request, device lists to the devlist callback; reconnects
//                  the signal connection when it broke.
//   RecvDataFunc   reads the data connection into the frame queue (bounded:
//                  it stops reading while the queue is full, so a slow host
//                  slows its own connection and nothing else); reconnects the
//                  data connection when it broke.
//   ProcStreamFunc hands queued frames to the stream callback.
//   ResubscribeFunc asks for the streams of a data connection made again
//                  (below), so that no request's wait stops the readers;
//                  each stream is asked for and answered on its own.
// A broken connection is made again after a short pause (100 ms for the
// signal connection, 10 ms for the data connection); a connection that
// cannot be made, or that the server closes right after it was made without
// a word (a server that refuses it), is tried again after the reconnect
// pause, doubled for every further failure in a row up to its limit. A
// reconnected data connection carries no subscriptions on the server: the
// client asks for every stream it had subscribed to again (a stream request
// on the signal connection, then the subscription), by itself, all at once:
// the requests of the streams that were delivering when the connection was
// cut go first, those of the others right behind them, and each stream is
// subscribed to as its answer comes. Each stream keeps its own time: one
// whose camera is slow or down is asked again after a pause of its own,
// while the others are asked the moment a cut takes them, so no stream's
// wait holds up another. Those the server refuses for good (an unknown
// camera, a key in use, a foreign address, a bad request) are forgotten.
// A data connection the server closes after it answered an open with 0 on
// the signal connection was taken, not refused: it is made again at once.
//
// Leaving a stream (a query, cmd 0, for a stream the client holds) leaves
// it on the server whatever the answer says of its camera.
//
// Every connection greets the server as soon as it is made (a query for no
// stream on the signal connection, an unsubscription from no stream on the
// data connection), so that the server sees a client and not an idle
// socket. Init waits for the answer to its greeting and then looks whether
// the server kept the data connection: a server that refused either
// connection is asked again after a short pause, and makes Init fail only
// when it keeps refusing for admit_wait.
//
// Answers are matched to requests by their order on the signal connection:
// request n takes the n-th answer. An answer that comes after its request
// gave up is dropped, never handed to a later request.
//
// Locks: subscriptions_mu_, then a connection's send_mu, then answers_mu_;
// frames_mu_ and callbacks_mu_ alone. No lock is held while a host callback runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RelayProtocol.h"
#include "ThreadGroup.h"
#include "Transmit_SDK.h"

namespace relay {

struct ClientOptions {
  std::chrono::milliseconds sig_round_pause{100};   // before the signal connection is made again
  std::chrono::milliseconds data_round_pause{10};   // before the data connection is made again
  // A connection that breaks this soon after it was made, having brought no
  // message, counts as refused.
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds reconnect_pause{15000};  // after a failure, doubled while it fails
  std::chrono::milliseconds reconnect_pause_max{120000};
  std::chrono::milliseconds connect_timeout{5000};
  // Init: a server that refuses the pair is asked again after admit_pause,
  // doubled up to admit_pause_max, for up to admit_wait in all.
  std::chrono::milliseconds admit_pause{200};
  std::chrono::milliseconds admit_pause_max{500};
  std::chrono::milliseconds admit_wait{10000};
  std::chrono::milliseconds resubscribe_timeout{10000};  // per stream asked for again
  std::chrono::milliseconds resubscribe_pause{5000};     // before streams not given yet are asked for again
  // A stream that brought a frame this recently counts as delivering when
  // its data connection is made again (its request goes first).
  std::chrono::milliseconds delivering{2000};
  size_t frame_queue = 1024;  // frames waiting for the stream callback at most
  int socket_buffer_bytes = 0x80000;
};

struct ClientStats {
  uint64_t frames = 0;         // frames handed to the stream callback
  uint64_t late_answers = 0;   // answers dropped because their request had given up
  uint64_t dropped = 0;        // messages dropped (short body, unexpected type, unterminated key) and
                               // device-list records dropped (unterminated texts)
  uint64_t reconnects = 0;     // connections made again
  uint64_t resubscribed = 0;   // streams subscribed to again on a data connection made again
  uint64_t failed_connects = 0;  // connections that could not be made or were refused
  int64_t last_pause_ms = 0;     // the latest pause after a failure
};

class CClient {
 public:
  explicit CClient(ClientOptions options = ClientOptions());
  virtual ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  // Connects both connections and starts the threads: 0, or -1 (null or
  // longer than 15 characters, not found, not reached, or the server still
  // refusing either connection, or not answering the greeting within the
  // connect time-out, after admit_wait). 0 at once when running.
  virtual int Init(const char* serverIp, int port);
  // Ends the threads, drops queued frames, closes both connections. 0.
  virtual int UnInit();
  virtual int SetStreamCallBack(TransmitStreamCallBack callback, void* user);
  virtual int SetDevlistCallBack(TransmitDevlistCallBack callback, void* user);
  // See Transmit_Stream_Request.
  virtual int StreamRequest(const tag_StreamReqInfo_S* request, unsigned timeoutMs, tag_StreamSigRespInfo_S* reply);
  // See Transmit_Devlist_Request.
  virtual int DevlistRequest(unsigned timeoutMs);

  // 0 after start, 3 broken, 2 reconnected.
  int link_state() const { return link_state_; }
  ClientStats GetStats() const;

 private:
  enum class Attempt { kConnected, kUnreachable, kRefused };
  struct Link {
    explicit Link(const char* n) : name(n) {}
    const char* name;       // "RecvSigFunc" or "RecvDataFunc"
    std::mutex send_mu;     // guards fd and broken against the readers' reconnects
    int fd = -1;
    bool broken = false;
    MessageReader reader{Direction::kToClient};  // its reader thread only (Init before it starts)
    // Its reader thread only: when the connection was made, whether a
    // message came on it since, and the failures in a row.
    std::chrono::steady_clock::time_point made{};
    bool heard = false;
    bool connect_failed = false;  // the latest attempt to make it failed
    int failures = 0;
    // send_mu: the server answered an open with 0 while this connection was
    // up (the data connection: it was taken, so its close is no refusal).
    bool served = false;
  };

  static void STDCALL RecvSigFunc(void* self);
  static void STDCALL RecvDataFunc(void* self);
  static void STDCALL ProcStreamFunc(void* self);
  static void STDCALL ResubscribeFunc(void* self);
  void RunResubscribe();
  void RunReader(Link& link, bool signal);
  void RunProc();

  // Init: makes both connections and waits for the greeting's answer.
  Attempt TryConnectPair();
  // Opens a fresh connection for the link; 0 or -1.
  int Connect(Link& link);
  // Sends the link's greeting (the signal connection's is answered and the
  // answer dropped); false when it could not be sent.
  bool Greet(Link& link);
  // Init: the answer to the signal connection's greeting, read here before
  // the threads run: kRefused when the server closed the connection first,
  // kUnreachable when no answer it can read came in time.
  Attempt AwaitGreetingAnswer();
  // Waits after a failure of the link, longer for every failure in a row.
  void PauseAfterFailure(Link& link);
  // Writes a whole message; false (and the link marked broken) on failure.
  // The caller holds link.send_mu.
  bool SendLocked(Link& link, const Message& m);
  void MarkBroken(Link& link);
  // Handles one message from the link's reader.
  void Handle(Link& link, bool signal, int32_t type, std::vector<uint8_t>& body);
  // Waits for `pause`, or less when UnInit comes.
  void Pause(std::chrono::milliseconds pause);
  // Puts a stream the data connection had on the resubscriber's list, due
  // at `at` (an earlier time already there stands); wakes the resubscriber.
  // The caller holds subscriptions_mu_.
  void ScheduleResubscribe(const std::string& key, std::chrono::steady_clock::time_point at);
  // A stream request on the signal connection: its number and the signal
  // connection's generation; false when it could not be sent.
  bool SendStreamRequest(const tag_StreamReqInfo_S& request, uint64_t* seq, uint64_t* generation);
  // The answer to request `seq`; false when none came by `deadline` (or the
  // signal connection was made again, or UnInit came).
  bool AwaitStreamAnswer(uint64_t seq, uint64_t generation, std::chrono::steady_clock::time_point deadline,
                         tag_StreamSigRespInfo_S* reply);
  // An open answered 0: kept and subscribed to on the data connection (when
  // `only_if_kept`, only if the host has not left it meanwhile). False when
  // the subscription could not be sent (it is asked for again once the data
  // connection is back).
  bool SubscribeAnswered(const tag_StreamReqInfo_S& request, bool only_if_kept);
  // Forgets the stream and unsubscribes from it on the data connection.
  void Leave(const tag_StreamReqInfo_S& request);

  const ClientOptions options_;
  std::string server_ip_;
  int server_port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
  std::atomic<int> link_state_{0};
  int wake_fd_ = -1;  // wakes both readers on UnInit
  Link sig_{"RecvSigFunc"};
  Link data_{"RecvDataFunc"};
  ThreadGroup sig_group_, data_group_, proc_group_, resubscribe_group_;

  mutable std::mutex callbacks_mu_;  // guards the callbacks and their user pointer
  TransmitStreamCallBack stream_callback_ = nullptr;
  TransmitDevlistCallBack devlist_callback_ = nullptr;
  void* user_ = nullptr;

  // Guards the request and answer counts of the current signal connection.
  mutable std::mutex answers_mu_;
  std::condition_variable answers_cv_;
  uint64_t sig_generation_ = 0;  // counts signal connections
  uint64_t stream_sent_ = 0, stream_seen_ = 0;
  std::set<uint64_t> stream_waiting_;
  std::map<uint64_t, tag_StreamSigRespInfo_S> stream_answers_;
  std::set<uint64_t> greetings_;  // requests that were greetings: their answers are dropped
  uint64_t resubscribe_wake_ = 0;  // counts additions to resubscribe_due_ (the resubscriber waits on answers_cv_)
  uint64_t devlist_sent_ = 0, devlist_seen_ = 0;
  std::set<uint64_t> devlist_waiting_;
  std::map<uint64_t, int> devlist_answers_;
  ClientStats stats_;  // also guarded by answers_mu_

  // The streams subscribed to on the data connection, by key (the request
  // that gave each), for a data connection made again.
  // Guards the members below.
  std::mutex subscriptions_mu_;
  std::map<std::string, tag_StreamReqInfo_S> subscriptions_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_frame_;  // of the streams subscribed to
  // The streams still to be asked for again (by key), each with its time.
  std::map<std::string, std::chrono::steady_clock::time_point> resubscribe_due_;

  std::mutex frames_mu_;  // guards frames_
  std::condition_variable frames_cv_;
  std::deque<std::vector<uint8_t>> frames_;  // type-4 bodies

  std::mutex pause_mu_;
  std::condition_variable pause_cv_;
};

}  // namespace relay
