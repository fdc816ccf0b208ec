// OnvifResponder: answers WS-Discovery Probes like one or more ONVIF cameras,
// so that discovery can be seen working without cameras.
//
// It listens on a UDP address (loopback or any local address; with
// join_multicast also on the group 239.255.255.250) and answers every Probe
// whose types and scopes its cameras match with one ProbeMatches per camera,
// sent by unicast to the prober's address and port. Tests run it in-process
// on 127.0.0.x port 0 and probe it by unicast; the program onvif_responder
// runs it by hand; an ONVIF test device uses it to announce its own service
// address.
//
//   onvif_responder::Options o;
//   o.cameras.push_back({});                 // one camera, a fresh endpoint
//   o.cameras[0].xaddrs = {"http://127.0.0.1:8080/onvif/device_service"};
//   std::string err;
//   auto r = onvif_responder::Responder::Start(o, &err);
//   ... probe 127.0.0.1:r->port() ...
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace onvif_responder {

struct Camera {
  std::string endpoint;  // "urn:uuid:..."; empty: a fresh one at start
  // The announced types; the prefixes "dn" (ONVIF network) and "tds" (ONVIF
  // device) are declared by every answer.
  std::string types = "dn:NetworkVideoTransmitter tds:Device";
  std::vector<std::string> scopes = {"onvif://www.onvif.org/type/video_encoder",
                                     "onvif://www.onvif.org/Profile/Streaming",
                                     "onvif://www.onvif.org/name/VelkoResponder"};
  // The service addresses announced. "{ip}" in one is replaced by the local
  // address that faces the prober. Empty: "http://{ip}/onvif/device_service".
  std::vector<std::string> xaddrs;
  uint32_t metadata_version = 1;
};

struct ProbeSeen {
  std::string message_id;
  sockaddr_in from{};
};

struct Options {
  std::string bind_ip = "127.0.0.1";
  uint16_t port = 0;            // 0: a free port (see Responder::port)
  bool join_multicast = false;  // also receive probes sent to the group
  std::vector<Camera> cameras;
  int answers_per_probe = 1;  // each camera's answer is sent this many times
  // Extra datagrams sent to the prober after the cameras' answers; tests use
  // it to send answers that discovery must drop.
  std::function<std::vector<std::string>(const ProbeSeen&)> extra_answers;
};

class Responder {
 public:
  // Binds and starts answering; null (and why) on failure.
  static std::unique_ptr<Responder> Start(const Options& options, std::string* error);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Stops answering; joins the thread. Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  const std::vector<Camera>& cameras() const { return cameras_; }
  // Probes received so far (also those that no camera matched) and their
  // MessageIDs in arrival order.
  size_t probes_seen() const;
  std::vector<std::string> message_ids() const;
  // Datagrams sent back so far.
  size_t answers_sent() const;
  // Probes answered so far (every answer to them sent).
  size_t answered() const;
  // Waits until at least n probes have been answered (all answers sent);
  // false when `guard` passes first.
  bool WaitForAnswered(size_t n, std::chrono::milliseconds guard) const;

 private:
  Responder() = default;
  void Run();
  void Answer(const char* data, size_t size, const sockaddr_in& from);

  Options options_;
  std::vector<Camera> cameras_;
  int sock_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // guards the counters below
  mutable std::condition_variable cv_;
  std::vector<std::string> message_ids_;
  size_t answered_ = 0;
  size_t answers_sent_ = 0;
};

}  // namespace onvif_responder
