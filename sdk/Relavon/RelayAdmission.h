// Admission: which connections and streams the server takes, and whose
// place a newcomer takes when every connection slot is taken. The rules in
// one place (Admission applies them; RelayAdmission.cpp feeds it the
// server's state):
//   - A relay client needs two connections, made one right after the other:
//     the first connection of an address is taken only with room for a
//     second (a slot held for that address for the settle time), so a
//     client's first pair is taken together or refused together; a refused
//     second connection takes its young first one with it.
//   - A connection is protected by what it gives a client: a subscribed
//     stream (its own subscription, or the open a subscription of its client
//     took), camera work under way for one of its requests, or an open
//     answered within the settle time (its client is about to subscribe).
//     An older open nobody subscribed to, or asking for a stream again,
//     protects nothing.
//   - A client's first pair is protected for a short while (`fresh`: its
//     client has not had the time to ask for anything yet). This is granted
//     to an address at most once per fresh window: connections that are
//     merely young, or an address that keeps coming back, keep nobody out,
//     and a crowd of many addresses for no longer than `fresh` for every
//     pair of slots' worth of its addresses.
//   - Any other connection may go to make room, but only from an address
//     that holds more connections than the newcomer's address does: first
//     from the address that holds the most; of its connections, those that
//     subscribe to the device list and hold nothing else beyond
//     `devlist_kept` first, its kept ones last, the quietest first.
//   So a crowd, however large, young or spread over addresses, keeps a new
//   client out only while every slot is protected by what it gives a client.
//   - Streams: a connection holds at most its share, and the connections of
//     one address together at most theirs (ShareAllows).
//   - Camera work: a client address holds at most its share of a camera's
//     queue, counted until the work ends (CameraShare), and the clients of a
//     camera take turns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace relay {

// The connections a relay client needs: its signal and its data connection.
constexpr size_t kClientConnections = 2;

struct AdmissionView {
  uint32_t address = 0;
  bool carries = false;  // a subscribed stream, camera work under way, or an open answered within the settle time
  bool fresh = false;    // a client's first pair within its settle time (granted by Admission)
  bool devlist = false;  // subscribes to the device list
  std::chrono::steady_clock::time_point last_message{};
};

struct AdmissionDecision {
  bool take = false;
  std::vector<size_t> evict;  // indices of the connections to close first
  // The new connection is part of a first pair protected until this time
  // (the epoch: it is not).
  std::chrono::steady_clock::time_point fresh_until{};
  // Refused as the second of a young first pair: the first goes with it
  // (its address's only connection, when it carries nothing).
  bool refuse_pair = false;
};

class Admission {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // `settle`: how long a slot is held for a pair's second connection;
  // `fresh`: how long a first pair is protected; `fresh_window`: how often
  // one address may have that.
  Admission(size_t max_clients, size_t max_per_address, std::chrono::milliseconds settle,
            std::chrono::milliseconds fresh, std::chrono::milliseconds fresh_window, size_t devlist_kept)
      : max_clients_(max_clients),
        max_per_address_(max_per_address),
        settle_(settle),
        fresh_(fresh),
        fresh_window_(fresh_window),
        devlist_kept_(devlist_kept) {}

  // What to do with a new connection from `address`, beside the connections
  // taken (`conns`); `first_young` says whether the address's connections
  // are one, taken within the settle time (the first half of a pair in the
  // making). A decision to take it is applied at once (the slot it holds for
  // a pair is counted from now).
  AdmissionDecision Decide(const std::vector<AdmissionView>& conns, uint32_t address, bool first_young, TimePoint now);
  // Refusals over the limit of one address are the caller's (counted apart).
  bool OverAddressLimit(const std::vector<AdmissionView>& conns, uint32_t address) const;

 private:
  // Drops held slots and grants that have run out.
  void Expire(TimePoint now);

  const size_t max_clients_;
  const size_t max_per_address_;
  const std::chrono::milliseconds settle_;
  const std::chrono::milliseconds fresh_;
  const std::chrono::milliseconds fresh_window_;
  const size_t devlist_kept_;
  std::map<uint32_t, TimePoint> held_;     // address -> until when a slot is held for its second connection
  std::map<uint32_t, TimePoint> granted_;  // address -> when its latest first pair was granted protection
};

// Whether a connection may take one more stream: it holds `conn_streams`
// streams, the connections of its address `address_streams` together (each
// once); a stream it or its address holds already is nothing new.
bool ShareAllows(bool conn_holds_it, size_t conn_streams, size_t per_connection, bool address_holds_it,
                 size_t address_streams, size_t per_address);

// A client's share of one camera's queue: `max_jobs` divided among the
// clients with opens there (`clients`, the asking one counted), at least one.
// A client holding its share is told TRANSMIT_ERR_CAMERA_BUSY; another client
// always finds room.
size_t CameraShare(size_t max_jobs, size_t clients);

}  // namespace relay
