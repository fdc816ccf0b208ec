// Test decorator of the connection layer: faults injected on the send side
// of real sessions, so that the code above the layer runs unchanged.
//
// Packet faults come from a generator seeded by the plan, one draw sequence
// per session, so a run with the same seed and the same packets loses the
// same packets. The byte stream stays reliable; it can only be delayed (as
// the packets are, like a long link) or stalled.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peerlink {
namespace testkit {

struct FaultPlan {
  uint64_t seed = 1;
  double drop = 0.0;       // probability that a packet is lost
  // Losses in bursts of this mean length in packets (a Gilbert-Elliott
  // link: a bad state that loses every packet, left with chance 1/burst,
  // entered so that drop stays the share lost); 0 or 1: each on its own.
  double burst = 0.0;
  double duplicate = 0.0;  // probability that a packet is sent twice
  double reorder = 0.0;    // probability that a packet is held back behind the next one
  uint32_t delay_ms = 0;   // every packet and every byte of the stream leaves this much later (a link's delay)
  // Packets to lose by their send index (0-based, counted per session),
  // on top of the random drops.
  std::vector<uint64_t> drop_indexes;
  // A bottleneck on the way out (rate_kbps 0: none). What this end sends
  // passes a queue that drains at the link's rate and holds at most
  // queue_ms of it, as a router's in front of a slow link does; what does
  // not fit stays in this end (as TCP backs off when that queue is full),
  // where the layer's own bounds see it. Each step sets the rate from a
  // moment after the session began: {ms, kbit/s}.
  uint32_t rate_kbps = 0;
  uint32_t queue_ms = 100;
  std::vector<std::pair<uint32_t, uint32_t>> rate_steps;
};

// Plan for every session opened from now on in this process (connect and
// listen alike). The PEERLINK_FAULTS environment variable sets the same at
// pl_initialize: "seed=7,drop=0.1,burst=4,dup=0.05,reorder=0.1,delay=5", and a
// bottleneck: "rate=1500,queue=100,step=20000/5000" (kbit/s, ms, and from
// 20 s after the session began 5,000 kbit/s; step may repeat).
void set_default_plan(const FaultPlan& plan);
void clear_default_plan();
// Plan for one open session; restarts its draw sequence. PL_OK or an error.
int set_plan(int session, const FaultPlan& plan);
// Plan for every session this process accepts from now on from the client
// that names itself `name` in its hello (the init string's name=), in place
// of the default plan: a device's link to one viewer, from its first byte.
void set_peer_plan(const std::string& name, const FaultPlan& plan);
void clear_peer_plans();

// Stops (or resumes) sending: written bytes and packets pile up as pending.
int stall_send(int session, bool stalled);
// Breaks the connection as a failed network would: both ends see the
// session closed. The handle stays valid until pl_force_close.
int kill_session(int session);

// Bytes an open session holds for or because of its peer (its read queues,
// control frames waiting, the bytes being sent) and what its callers queued
// to send; -1 for an unknown session. What the peer's frames alone make it
// hold never passes held_bound().
long long held_bytes(int session);
long long held_bound();

// Parses the PEERLINK_FAULTS text; false for a malformed one.
bool parse_plan(const std::string& text, FaultPlan* plan);

// Packet traffic of this process over every session since it started.
struct Traffic {
  uint64_t packets_sent = 0, packet_bytes_sent = 0;  // handed to the layer by its callers
  uint64_t packets_dropped = 0;                      // of those, lost on purpose or to a full queue
  uint64_t packets_received = 0, packet_bytes_received = 0;
};
Traffic traffic();

}  // namespace testkit
}  // namespace peerlink
