// Admission: which connections the server takes, and whose place a newcomer
// takes when every slot is taken.
#include "RelayAdmission.h"
#include "RelayServerParts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "RelayLog.h"

namespace relay {

bool CServer::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection stays in the listen queue: accepting pauses (and the
      // pause grows while it keeps failing) instead of spinning on it.
      const bool first = accept_pause_.count() == 0;
      accept_pause_ = first ? std::chrono::milliseconds(100)
                            : std::min(accept_pause_ * 2, std::chrono::milliseconds(2000));
      accept_paused_until_ = Clock::now() + accept_pause_;
      Count([](ServerStats& s) { ++s.accept_errors; });
      Log("[CServer] Accept() error: %s; accepting pauses for %lld ms\n", std::strerror(errno),
          static_cast<long long>(accept_pause_.count()));
      return false;
    }
    Log("[CServer] Accept() error\n");
    return false;
  }
  accept_pause_ = std::chrono::milliseconds(0);
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  const uint32_t address = ntohl(peer.sin_addr.s_addr);
  Log("[CServer] Accept a connection:sock:%d,ip:%s,len:%d\n", fd, ip, static_cast<int>(len));
  const bool allowed = std::any_of(options_.allow.begin(), options_.allow.end(),
                                   [&](const Network& n) { return n.Contains(address); });
  const char* refusal = nullptr;
  ConnectionPtr evict;  // closed to make room for this one
  bool full;
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    full = clients_.size() >= options_.max_clients;
  }
  // What protects a connection, read before the connections' lock (the
  // streams' lock comes first); only this thread adds to it.
  const std::set<const Connection*> protected_conns = full ? ProtectedConnections() : std::set<const Connection*>{};
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    const size_t same = static_cast<size_t>(
        std::count_if(clients_.begin(), clients_.end(), [&](const ConnectionPtr& c) { return c->address == address; }));
    if (!allowed) {
      ++stats_.refused_address;
      refusal = "[CServer] connection from %s refused: not an allowed address\n";
    } else if (same >= options_.max_per_address) {
      ++stats_.refused_per_address;
      refusal = "[CServer] connection from %s refused: that address holds its limit of connections\n";
    } else if (clients_.size() >= options_.max_clients) {
      evict = PickEvictionLocked(address, protected_conns);
      if (evict) {
        ++stats_.evicted;
      } else {
        ++stats_.refused;
        refusal = "[CServer] Too many clients\n";
      }
    }
  }
  if (refusal != nullptr) {
    Log(refusal, ip);
    close(fd);
    return true;
  }
  if (evict) {
    Log("[CServer] connection of %s closed to make room for one from %s (every slot was taken; it held nothing a "
        "client waits for, and %s holds more connections)\n",
        evict->ip.c_str(), ip, evict->ip.c_str());
    evict->abort_on_close = true;
    CloseConnection(evict, "another address needed its slot");
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->ip = ip;
  c->address = address;
  c->accepted_at = Now();
  c->last_message = c->accepted_at;
  SetKeepAlive(fd);
  Log("[CServer] SetKeepAlive success,sock:%d\n", fd);
  SetNoDelay(fd);
  SetBuffers(fd, options_.socket_buffer_bytes);
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    clients_.push_back(c);
    ++stats_.accepted;
  }
  TransmitNetCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(net_mu_);
    cb = net_callback_;
    user = net_user_;
  }
  if (cb != nullptr) cb(c->ip.c_str(), 1, user);
  return true;
}

int PickEviction(const std::vector<AdmissionView>& conns, uint32_t address, size_t devlist_kept) {
  std::map<uint32_t, size_t> per_address, devlist_only;
  for (const AdmissionView& c : conns) {
    ++per_address[c.address];
    if (c.devlist && !c.carries) ++devlist_only[c.address];
  }
  const size_t same = per_address.count(address) ? per_address[address] : 0;
  int pick = -1;
  // Rank: the address holding the most, then device-list connections beyond
  // the protected ones, then the quietest.
  auto better = [&](const AdmissionView& a, const AdmissionView& b) {
    if (per_address[a.address] != per_address[b.address]) return per_address[a.address] > per_address[b.address];
    if (a.devlist != b.devlist) return a.devlist;
    return a.last_message < b.last_message;
  };
  for (size_t i = 0; i < conns.size(); ++i) {
    const AdmissionView& c = conns[i];
    if (c.address == address || c.carries) continue;
    const size_t theirs = per_address[c.address];
    const bool fewer = theirs > same + 1;  // the newcomer's address would still hold fewer
    const bool pair = same + 1 <= kClientConnections && theirs >= kClientConnections;  // a client's pair
    if (!fewer && (!pair || c.young)) continue;
    if (c.devlist && devlist_only[c.address] <= devlist_kept) continue;
    if (pick < 0 || better(c, conns[static_cast<size_t>(pick)])) pick = static_cast<int>(i);
  }
  return pick;
}

bool ShareAllows(bool conn_holds_it, size_t conn_streams, size_t per_connection, bool address_holds_it,
                 size_t address_streams, size_t per_address) {
  if (conn_holds_it) return true;  // nothing new to hold
  if (conn_streams >= per_connection) return false;
  return address_holds_it || address_streams < per_address;
}

bool CServer::MayHold(const Connection& c, const Stream* s) const {
  // The address's share: the streams all its connections hold, each once.
  auto a = address_holds_.find(c.address);
  const bool address_holds_it = a != address_holds_.end() && s != nullptr && a->second.count(s) != 0;
  return ShareAllows(s != nullptr && c.holds.count(s) != 0, c.holds.size(), options_.max_streams_per_connection,
                     address_holds_it, a == address_holds_.end() ? 0 : a->second.size(),
                     options_.max_streams_per_address);
}

std::set<const CServer::Connection*> CServer::ProtectedConnections() const {
  std::set<const Connection*> out;
  const Clock::time_point now = Now();
  std::lock_guard<std::mutex> lock(streams_mu_);
  for (const auto& e : streams_) {
    const Stream& s = *e.second;
    for (const ConnectionPtr& c : s.subscribers) out.insert(c.get());
    for (const auto& o : s.opener) out.insert(o.second.get());  // its open serves a subscription
    for (const Waiter& w : s.waiters) out.insert(w.conn.get());  // camera work under way for it
    // An open answered within the settle time: its client is about to
    // subscribe (asking again does not renew an open, so this protects
    // once per open).
    for (const PendingOpen& p : s.pending) {
      if (now < p.deadline - options_.open_grace + options_.pair_settle) out.insert(p.conn.get());
    }
  }
  return out;
}

CServer::ConnectionPtr CServer::PickEvictionLocked(uint32_t address,
                                                   const std::set<const Connection*>& protected_conns) const {
  // A relay client's pair: its other connection, made within the settle
  // time of a protected one from the same address (the nearest in time,
  // one per protected connection), is protected with it, so a client
  // that is being served never loses the half it has not used yet.
  const Clock::time_point now = Now();
  std::set<const Connection*> paired;
  for (const ConnectionPtr& p : clients_) {
    if (p->closed || protected_conns.count(p.get()) == 0) continue;
    const Connection* nearest = nullptr;
    Clock::duration best = Clock::duration::max();
    for (const ConnectionPtr& c : clients_) {
      if (c == p || c->closed || c->address != p->address || protected_conns.count(c.get()) != 0 ||
          paired.count(c.get()) != 0) {
        continue;
      }
      const Clock::duration apart =
          c->accepted_at > p->accepted_at ? c->accepted_at - p->accepted_at : p->accepted_at - c->accepted_at;
      if (apart <= options_.pair_settle && apart < best) {
        best = apart;
        nearest = c.get();
      }
    }
    if (nearest != nullptr) paired.insert(nearest);
  }
  std::vector<AdmissionView> views;
  std::vector<const ConnectionPtr*> of;
  views.reserve(clients_.size());
  for (const ConnectionPtr& c : clients_) {
    if (c->closed) continue;
    AdmissionView v;
    v.address = c->address;
    v.carries = protected_conns.count(c.get()) != 0 || paired.count(c.get()) != 0;
    v.devlist = c->devlist.load();
    v.young = now - c->accepted_at < options_.pair_settle;
    v.last_message = c->last_message;
    views.push_back(v);
    of.push_back(&c);
  }
  const int pick = PickEviction(views, address, options_.devlist_kept_per_address);
  return pick < 0 ? nullptr : *of[static_cast<size_t>(pick)];
}

bool CServer::Idle(const ConnectionPtr& c) {
  if (c->held.load() != 0 || c->devlist.load()) return false;
  std::lock_guard<std::mutex> lock(c->reply_mu);
  return c->replies.empty();
}

}  // namespace relay
