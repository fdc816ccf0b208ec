// Admission: whose place a newcomer takes when every connection slot is
// taken. The rules in one place:
//   - A connection that carries a subscribed stream, holds an open or a
//     request under way, or has an answer under way is never taken away.
//   - A connection is taken away only from an address that would still hold
//     more connections than the newcomer's address with the newcomer.
//   - Of an address's connections that subscribe to the device list and hold
//     nothing else, `devlist_kept` stay protected; those beyond go first.
//   - Otherwise connections that hold nothing at all may go, from the address
//     that holds the most, the one quiet the longest first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace relay {

struct AdmissionView {
  uint32_t address = 0;
  bool carries = false;   // a stream held (subscribed, opened, asked for) or an answer under way
  bool devlist = false;   // subscribes to the device list
  std::chrono::steady_clock::time_point last_message{};
};

// The index of the connection to close so that one from `address` can be
// taken, or -1 when none may go.
int PickEviction(const std::vector<AdmissionView>& conns, uint32_t address, size_t devlist_kept);

}  // namespace relay
