// The discovery engine behind the ONVIF_DISCOVERY_SDK_* calls: one UDP
// socket on the chosen local address, one thread that receives answers and
// ends rounds, and the rules that turn a ProbeMatch into a DiscoveryInfo_s.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery_clock.h"
#include "scoutel.h"
#include "wsd_message.h"

namespace scoutel {

// Why an answer, or one match inside it, was not taken.
enum class Drop {
  kOversized = 0,    // datagram longer than SCOUTEL_MAX_DATAGRAM
  kMalformed,        // not well-formed XML
  kNotProbeMatches,  // well-formed, but not a ProbeMatches envelope
  kOtherMessageId,   // answers another probe (RelatesTo is not our MessageID)
  kNoRound,          // came while no round was running
  kBadEndpoint,      // match: endpoint empty, too long or not printable
  kNoHttpXAddr,      // match: no http XAddr that fits the service address field
  kDuplicate,        // match: endpoint already answered in this round
  kRoundFull,        // match: SCOUTEL_ROUND_RECORDS reached
  kCount
};
const char* DropName(Drop d);

struct Stats {
  uint64_t rounds = 0;     // rounds started
  uint64_t datagrams = 0;  // datagrams received, taken or not
  uint64_t records = 0;    // records taken into rounds
  uint64_t dropped[static_cast<int>(Drop::kCount)] = {};
  uint64_t Dropped(Drop d) const { return dropped[static_cast<int>(d)]; }
};

struct Options {
  std::string local_ip;                 // "" or "0.0.0.0": any
  std::vector<sockaddr_in> targets;     // empty: the multicast group
  std::chrono::milliseconds window{SCOUTEL_DEFAULT_WINDOW_MS};
  // Repeats of each probe, as SOAP over UDP asks for multicast: the first
  // after a random 50 to 250 ms, each further one after twice the delay
  // before it (at most 500 ms). Answers to every copy carry the same
  // MessageID and are de-duplicated by endpoint.
  int repeats = 1;
  std::shared_ptr<Clock> clock;         // null: the steady clock
  // Started on any address: the interfaces a multicast probe goes out on
  // (null: every IPv4 interface of the host that is up, loopback included).
  std::function<std::vector<in_addr>()> interfaces;
};

// The IPv4 addresses of the host's interfaces that are up, loopback
// included, each once, in the system's order.
std::vector<in_addr> UpInterfaces();

// Parses "IPv4:port[,IPv4:port...]" (white space around items allowed).
// An empty text gives an empty list. False for anything else.
bool ParseTargets(const char* text, std::vector<sockaddr_in>* out);

// Turns one match from `sender_ip` into a record; false with the reason when
// it cannot be one.
bool MakeRecord(const wsd::ProbeMatch& match, const std::string& sender_ip, DiscoveryInfo_s* out,
                Drop* why);

class Discovery {
 public:
  // Opens the socket and starts the thread. SCOUTEL_OK, SCOUTEL_ERR_PARAM
  // (address) or SCOUTEL_ERR_SOCKET.
  static int Create(const Options& options, std::unique_ptr<Discovery>* out);
  ~Discovery();

  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  void SetCallback(DiscoveryCallback callback, void* user);
  void SetTargets(const std::vector<sockaddr_in>& targets);
  void SetWindow(std::chrono::milliseconds window);

  // SCOUTEL_OK (round started), SCOUTEL_ROUND_RUNNING or
  // SCOUTEL_ERR_NOT_STARTED (stopped).
  int Probe();

  // Ends the thread (no callback runs once it returns) and closes the
  // socket. Idempotent. Must not be called on the library's thread.
  void Stop();

  bool OnLibraryThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& local_ip() const { return local_ip_; }
  uint16_t local_port() const { return local_port_; }
  Stats GetStats() const;

 private:
  Discovery() = default;
  void Run();
  void Wake();
  void ReadDatagrams();
  void HandleDatagram(const char* data, size_t size, bool truncated, const sockaddr_in& from);
  void SendProbeLocked();
  // Repeats the probe or ends the round when their time has come.
  void CheckTimes();
  void EndRound(std::vector<DiscoveryInfo_s> records);

  std::string local_ip_;
  bool any_address_ = false;  // bound to every address: multicast goes out on every interface
  std::function<std::vector<in_addr>()> interfaces_;
  uint16_t local_port_ = 0;
  int sock_ = -1;  // closed by Stop after the thread has ended
  int wake_fd_ = -1;
  std::shared_ptr<Clock> clock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  // Guards everything below. Never held while the callback runs.
  mutable std::mutex mu_;
  DiscoveryCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::vector<sockaddr_in> targets_;
  std::chrono::milliseconds window_{SCOUTEL_DEFAULT_WINDOW_MS};
  int repeats_ = 1;
  bool stopped_ = false;
  struct Round {
    bool active = false;
    std::string message_id;
    std::string probe;  // the datagram, kept for repeats
    TimePoint deadline;
    TimePoint next_repeat;
    std::chrono::milliseconds repeat_delay{0};
    int repeats_left = 0;
    std::vector<DiscoveryInfo_s> records;
    std::set<std::string> endpoints;
  } round_;
  Stats stats_;
};

}  // namespace scoutel
