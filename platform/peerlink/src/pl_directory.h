// The directory service and the client side of its protocol.
//
// Text lines over TCP, one request and one answer each:
//   REGISTER <id> <port>  -> OK          the identifier is at the sender's
//                                        address and <port> for as long as
//                                        this connection stays open
//   LOOKUP <id>           -> FOUND <ip> <port> | UNKNOWN
//   HELLO                 -> YOU <ip> <port>   (the sender's address as seen)
// Anything else, or a line longer than kMaxLine, gets "ERROR" and the
// connection is dropped. A newer registration of an identifier replaces an
// older one; closing a connection removes only its own registrations.
#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>

#include "pl_net.h"

namespace peerlink {

constexpr size_t kMaxLine = 200;

enum class LookupResult { kFound, kUnknown, kUnreachable };

LookupResult directory_lookup(const sockaddr_in& dir, const std::string& id, sockaddr_in* found,
                              Clock::time_point deadline);

// Opens a registration connection; returns its socket (keep it open to stay
// registered) or -1.
int directory_register(const sockaddr_in& dir, const std::string& id, uint16_t port,
                       Clock::time_point deadline);

// HELLO: our address as the directory sees it, and our end of the connection.
bool directory_hello(const sockaddr_in& dir, sockaddr_in* seen, sockaddr_in* local, bool* connected,
                     Clock::time_point deadline);

}  // namespace peerlink
