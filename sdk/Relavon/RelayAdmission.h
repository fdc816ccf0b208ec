// Admission: which connections and streams the server takes, and whose
// place a newcomer takes when every connection slot is taken. The rules in
// one place (RelayAdmission.cpp applies them to the server's state):
//   - A connection is protected only by what it gives a client: a
//     subscribed stream (its own subscription, or the open a subscription of
//     its client took), camera work under way for one of its requests, or an
//     open answered within the settle time (its client is about to
//     subscribe). An older open nobody subscribed to, or asking for a stream
//     again, protects nothing.
//   - A client's pair stays a pair: the connection of the same address
//     taken within the settle time of a protected one (the nearest) is
//     protected with it.
//   - A connection is taken away only from an address that would still hold
//     more connections than the newcomer's address with the newcomer; or,
//     so that a client gets the two connections it needs, from an address
//     that holds two or more while the newcomer's would hold at most two,
//     but then never one taken within the settle time (a client completing
//     its pair never breaks another client's fresh pair).
//   - Of an address's connections that subscribe to the device list and hold
//     nothing else, `devlist_kept` stay protected; those beyond go first.
//   - Otherwise connections that hold nothing at all may go, from the address
//     that holds the most, the one quiet the longest first.
//   - Streams: a connection holds at most its share, and the connections of
//     one address together at most theirs (ShareAllows).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace relay {

struct AdmissionView {
  uint32_t address = 0;
  bool carries = false;   // a subscribed stream, or camera work under way for one of its requests
  bool devlist = false;   // subscribes to the device list
  bool young = false;     // taken within the settle time (its client may still be making its pair)
  std::chrono::steady_clock::time_point last_message{};
};

// The index of the connection to close so that one from `address` can be
// taken, or -1 when none may go.
int PickEviction(const std::vector<AdmissionView>& conns, uint32_t address, size_t devlist_kept);

// The connections a relay client needs: its signal and its data connection.
constexpr size_t kClientConnections = 2;

// Whether a connection may take one more stream: it holds `conn_streams`
// streams, the connections of its address `address_streams` together (each
// once); a stream it or its address holds already is nothing new.
bool ShareAllows(bool conn_holds_it, size_t conn_streams, size_t per_connection, bool address_holds_it,
                 size_t address_streams, size_t per_address);

}  // namespace relay
