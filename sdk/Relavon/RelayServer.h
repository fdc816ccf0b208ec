// CServer: the relay server. It accepts up to 64 relay clients, discovers the
// local network's ONVIF cameras and keeps their list for the clients that
// asked for it, and relays live streams: a stream request for a camera in
// the list asks the camera for its first media profile and stream address
// (ONVIF), opens the stream (RTSP) and forwards every frame to each client
// connection subscribed to it.
//
// Threads (each in its own ThreadGroup, all ended and joined by Stop):
//   ThreadProc    accepts connections, reads requests from every connection
//                 as far as they have arrived (never waiting for one client),
//                 answers them; the only thread that opens and closes
//                 streams and connections.
//   ThreadSend    writes every connection's output queue without blocking
//                 on any one of them.
//   ThreadStream  takes frames from the frame queue and appends each to the
//                 output queues of the stream's subscribers.
//   ThreadDev     probes for cameras every probe interval.
// Frames come from the RTSP library's data threads (RtspFrameCallback) and
// device lists from the discovery library's thread (DeviceInfoCallback).
//
// Every output queue is bounded: a connection whose queue would exceed
// subscriber_queue_bytes is closed (a client that stops reading never holds
// up the others); the frame queue is bounded too (frames beyond it are
// dropped and counted).
//
// Locks, in the order they nest: subs_mu_ (stream subscribers), then
// streams_mu_ (open streams); devices_mu_, then devlist_mu_ (device-list
// subscribers), then a connection's out_mu; frames_mu_ and clients_mu_
// alone. The RTSP frame callback takes only frames_mu_, so closing a stream
// (which waits for its data thread) never waits on a lock it holds.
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
#include <set>
#include <string>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "RelayProtocol.h"
#include "ThreadGroup.h"
#include "Transmit_SDK.h"
#include "scoutel.h"

namespace relay {

// What the server asks of a camera before it opens its stream.
struct CameraStream {
  int32_t width = 0;       // of the first media profile's video encoder
  int32_t height = 0;
  int32_t frame_rate = 0;  // that encoder's frame-rate limit
  std::string uri;         // the RTSP address of the stream
};

// The camera and stream calls the server makes (the real ones by default;
// tests hand in their own).
struct CameraOps {
  // Device information, the first media profile and the stream URI of
  // `channel` at the device service `device_url`: 0, or the failing call's
  // code (the call logs its own line).
  std::function<int(const std::string& device_url, int channel, CameraStream* out)> describe;
  std::function<int()> init;  // the RTSP library's process start
  std::function<int(const LiveStreamId*, RtspStreamCallBack, void*, int*)> open;
  std::function<int(int)> start;
  std::function<int(int)> stop;
  std::function<int(int, RtspStreamCallBack)> close;
};

// Kestrin and Ambrel for describe, Streva for the stream.
CameraOps OnvifCameraOps();

// The discovery calls the server makes.
struct DiscoveryOps {
  std::function<int(const char* local_ip)> startup;
  std::function<int(DiscoveryCallback, void*)> set_callback;
  std::function<int()> probe;
  std::function<int()> cleanup;
};

// Scoutel.
DiscoveryOps ScoutelDiscoveryOps();

struct ServerOptions {
  std::string bind_ip = "0.0.0.0";  // the address the server listens on
  uint16_t port = TRANSMIT_DEFAULT_PORT;  // 0: a free port (see CServer::port)
  std::string discovery_ip;  // local address for discovery; "": bind_ip when it is one, else the LAN address
  std::chrono::milliseconds probe_interval{5000};
  size_t max_clients = 64;  // connections at once (a relay client holds two)
  size_t queue_bytes = 4u << 20;  // a connection's output queue at most
  size_t frame_queue = 2048;      // frames waiting for ThreadStream at most
  int socket_buffer_bytes = 0x80000;
  CameraOps camera = OnvifCameraOps();
  DiscoveryOps discovery = ScoutelDiscoveryOps();
};

struct ServerStats {
  uint64_t accepted = 0;            // connections taken
  uint64_t refused = 0;             // connections closed because all slots were taken
  uint64_t closed_bad_input = 0;    // connections closed for a wrong magic or a length beyond its type
  uint64_t dropped_short = 0;       // messages dropped for a short body
  uint64_t closed_slow = 0;         // connections closed because their output queue was full
  uint64_t frames_in = 0;           // frames from the RTSP library
  uint64_t frames_dropped = 0;      // frames dropped because the frame queue was full
  uint64_t devlist_rounds = 0;      // discovery rounds taken
  size_t queued_bytes_peak = 0;     // the most bytes one connection had queued
  size_t open_streams = 0;
  size_t subscriptions = 0;  // data connections subscribed, over all streams
  size_t clients = 0;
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

  static int STDCALL RtspFrameCallback(int handle, const LiveStreamId* stream, const StreamFrameInfo* info,
                                       int media, const uint8_t* data, int len, void* user);
  static int STDCALL DeviceInfoCallback(const DiscoveryInfo_s* records, int count, int last, void* user);

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  struct StreamKey {
    std::string key;
    std::string ip;
    int32_t channel;
    int32_t track;
    bool operator==(const StreamKey& o) const {
      return key == o.key && ip == o.ip && channel == o.channel && track == o.track;
    }
  };
  struct OpenStream {
    StreamKey id;
    int handle = 0;
    int pending_opens = 0;  // answered opens not yet followed by a subscription
  };
  struct Frame {
    std::string key;
    Message message;
  };

  static void STDCALL ThreadProc(void* self);
  static void STDCALL ThreadSend(void* self);
  static void STDCALL ThreadStream(void* self);
  static void STDCALL ThreadDev(void* self);
  void RunProc();
  void RunSend();
  void RunStream();
  void RunDev();

  // Takes one waiting connection; false when none is waiting.
  bool Accept();
  // Reads what has arrived; false when the connection must be closed.
  bool ReadFrom(const ConnectionPtr& c);
  void Dispatch(const ConnectionPtr& c, int32_t type, const std::vector<uint8_t>& body);
  void HandleStreamRequest(const ConnectionPtr& c, const tag_StreamReqInfo_S& r);
  void Subscribe(const ConnectionPtr& c, const tag_StreamReqInfo_S& r);
  void Unsubscribe(const ConnectionPtr& c, const std::string& key);
  void RemoveSubscriber(const ConnectionPtr& c);
  void CloseStreamIfUnused(const std::string& key);
  void CloseConnection(const ConnectionPtr& c, const char* why);
  // Appends to the connection's output queue; false (and the connection
  // marked for closing) when the queue would exceed its bound.
  bool Enqueue(const ConnectionPtr& c, const Message& m);
  void SaveDevlistData(const std::vector<DiscoveryInfo_s>& round);
  void Wake(int fd);

  const ServerOptions options_;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int proc_wake_fd_ = -1;  // wakes ThreadProc: stop, or a connection to close
  int send_wake_fd_ = -1;  // wakes ThreadSend: output queued, or stop
  ThreadGroup proc_group_, send_group_, dev_group_, stream_group_;

  mutable std::mutex clients_mu_;  // guards clients_ and the statistics below it
  std::vector<ConnectionPtr> clients_;  // up to max_clients, in slot order
  ServerStats stats_;

  std::mutex net_mu_;  // guards the net callback
  TransmitNetCallBack net_callback_ = nullptr;
  void* net_user_ = nullptr;

  mutable std::mutex subs_mu_;  // guards subscribers_
  std::map<std::string, std::vector<ConnectionPtr>> subscribers_;  // stream key -> data connections

  mutable std::mutex streams_mu_;  // guards streams_ and cached_replies_
  std::map<std::string, OpenStream> streams_;
  std::map<std::string, tag_StreamSigRespInfo_S> cached_replies_;

  std::mutex frames_mu_;  // guards frames_
  std::condition_variable frames_cv_;
  std::deque<Frame> frames_;

  std::mutex devices_mu_;  // guards devices_ and round_
  std::map<std::string, tag_DevListInfo_s> devices_;  // by endpoint: every camera ever seen
  std::vector<DiscoveryInfo_s> round_;                 // batches of the discovery round under way

  std::mutex devlist_mu_;  // guards devlist_subscribers_
  std::map<Connection*, std::pair<ConnectionPtr, bool>> devlist_subscribers_;  // -> whole list sent

  std::mutex dev_wait_mu_;  // ThreadDev's pause between probes
  std::condition_variable dev_wait_cv_;
};

}  // namespace relay
