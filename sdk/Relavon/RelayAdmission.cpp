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
  std::vector<ConnectionPtr> evict;  // closed to make room for this one
  ConnectionPtr partner;             // its young first half, refused with it
  const Clock::time_point now = Now();
  Clock::time_point fresh_until{};
  // What protects a connection, read before the connections' lock (the
  // streams' lock comes first); only this thread adds to it.
  const std::set<const Connection*> protected_conns = ProtectedConnections();
  {
    std::lock_guard<std::mutex> lock(clients_mu_);
    std::vector<ConnectionPtr> live;
    std::vector<AdmissionView> views = AdmissionViewsLocked(protected_conns, now, &live);
    std::vector<ConnectionPtr> mine;
    for (const ConnectionPtr& c : live) {
      if (c->address == address) mine.push_back(c);
    }
    const bool first_young = mine.size() == 1 && now - mine[0]->accepted_at < options_.pair_settle;
    if (!allowed) {
      ++stats_.refused_address;
      refusal = "[CServer] connection from %s refused: not an allowed address\n";
    } else if (admission_.OverAddressLimit(views, address)) {
      ++stats_.refused_per_address;
      refusal = "[CServer] connection from %s refused: that address holds its limit of connections\n";
    } else {
      const AdmissionDecision d = admission_.Decide(views, address, first_young, now);
      if (d.take) {
        for (size_t i : d.evict) evict.push_back(live[i]);
        stats_.evicted += d.evict.size();
        fresh_until = d.fresh_until;
      } else {
        ++stats_.refused;
        refusal = "[CServer] Too many clients\n";
        if (d.refuse_pair && protected_conns.count(mine[0].get()) == 0) partner = mine[0];
      }
    }
  }
  if (refusal != nullptr) {
    Log(refusal, ip);
    close(fd);
    if (partner) {
      Log("[CServer] connection of %s closed with its refused second one: a client's pair is taken whole or not "
          "at all\n",
          partner->ip.c_str());
      CloseConnection(partner, "its pair was refused");
    }
    return true;
  }
  for (const ConnectionPtr& e : evict) {
    Log("[CServer] connection of %s closed to make room for one from %s (every slot was taken; it held nothing a "
        "client waits for, and %s holds more connections)\n",
        e->ip.c_str(), ip, e->ip.c_str());
    e->abort_on_close = true;
    CloseConnection(e, "another address needed its slot");
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->ip = ip;
  c->address = address;
  c->accepted_at = now;
  c->last_message = now;
  c->fresh_until = fresh_until;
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

bool Admission::OverAddressLimit(const std::vector<AdmissionView>& conns, uint32_t address) const {
  const size_t same = static_cast<size_t>(
      std::count_if(conns.begin(), conns.end(), [&](const AdmissionView& c) { return c.address == address; }));
  return same >= max_per_address_;
}

void Admission::Expire(TimePoint now) {
  for (auto it = held_.begin(); it != held_.end();) it = it->second <= now ? held_.erase(it) : std::next(it);
  for (auto it = granted_.begin(); it != granted_.end();) {
    it = now - it->second >= fresh_window_ ? granted_.erase(it) : std::next(it);
  }
}

AdmissionDecision Admission::Decide(const std::vector<AdmissionView>& conns, uint32_t address, bool first_young,
                                    TimePoint now) {
  AdmissionDecision d;
  Expire(now);
  std::map<uint32_t, size_t> per_address, devlist_only;
  for (const AdmissionView& c : conns) {
    ++per_address[c.address];
    if (c.devlist && !c.carries) ++devlist_only[c.address];
  }
  const size_t same = per_address.count(address) ? per_address[address] : 0;
  // A slot held for a pair's second connection counts while its first one
  // is there alone; it goes with the first one.
  auto holds_slot = [&](uint32_t a) {
    return held_.count(a) != 0 && per_address.count(a) != 0 && per_address[a] == 1;
  };
  size_t held_for_others = 0;
  for (const auto& h : held_) held_for_others += h.first != address && holds_slot(h.first) ? 1 : 0;
  const bool pair = max_clients_ >= kClientConnections;
  // An address's first connection comes with room for its second; the
  // second of a pair has its slot.
  const bool second = holds_slot(address);
  const size_t needed = second ? 0 : same == 0 && pair ? kClientConnections : 1;
  const size_t used = conns.size() + held_for_others;
  size_t free = used >= max_clients_ ? 0 : max_clients_ - used;
  std::vector<bool> chosen(conns.size(), false);
  while (free < needed) {
    // Whose place: never a protected one, never of an address that holds
    // no more connections than the newcomer's; the address that holds the
    // most first, then device-list connections beyond the kept ones, the
    // kept ones last, then the quietest.
    auto rank = [&](const AdmissionView& c) {
      if (!c.devlist || c.carries) return 1;
      return devlist_only[c.address] > devlist_kept_ ? 0 : 2;
    };
    int pick = -1;
    for (size_t i = 0; i < conns.size(); ++i) {
      const AdmissionView& c = conns[i];
      if (chosen[i] || c.address == address || c.carries || c.fresh) continue;
      if (per_address[c.address] <= same) continue;
      if (pick < 0) {
        pick = static_cast<int>(i);
        continue;
      }
      const AdmissionView& b = conns[static_cast<size_t>(pick)];
      if (per_address[c.address] != per_address[b.address]) {
        if (per_address[c.address] > per_address[b.address]) pick = static_cast<int>(i);
        continue;
      }
      if (rank(c) != rank(b)) {
        if (rank(c) < rank(b)) pick = static_cast<int>(i);
        continue;
      }
      if (c.last_message < b.last_message) pick = static_cast<int>(i);
    }
    if (pick < 0) {
      // Taken together or refused together.
      held_.erase(address);
      d.refuse_pair = same == 1 && first_young;
      d.evict.clear();
      return d;
    }
    const AdmissionView& v = conns[static_cast<size_t>(pick)];
    chosen[static_cast<size_t>(pick)] = true;
    // A first connection alone takes the slot held for its pair with it.
    free += holds_slot(v.address) ? 2 : 1;
    if (holds_slot(v.address)) held_.erase(v.address);
    --per_address[v.address];
    if (v.devlist && !v.carries) --devlist_only[v.address];
    d.evict.push_back(static_cast<size_t>(pick));
  }
  d.take = true;
  if (second) {
    held_.erase(address);  // the pair is whole
    auto g = granted_.find(address);
    if (g != granted_.end() && now - g->second < fresh_) d.fresh_until = g->second + fresh_;
  } else if (same == 0 && pair) {
    held_[address] = now + settle_;
    // Protected until it has had the time to ask for something, once per
    // window: an address that keeps coming back protects nothing.
    if (granted_.count(address) == 0) {
      granted_[address] = now;
      d.fresh_until = now + fresh_;
    }
  }
  return d;
}

bool ShareAllows(bool conn_holds_it, size_t conn_streams, size_t per_connection, bool address_holds_it,
                 size_t address_streams, size_t per_address) {
  if (conn_holds_it) return true;  // nothing new to hold
  if (conn_streams >= per_connection) return false;
  return address_holds_it || address_streams < per_address;
}

size_t CameraShare(size_t max_jobs, size_t clients) { return std::max<size_t>(1, max_jobs / std::max<size_t>(1, clients)); }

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

std::vector<AdmissionView> CServer::AdmissionViewsLocked(const std::set<const Connection*>& protected_conns,
                                                        Clock::time_point now, std::vector<ConnectionPtr>* live) const {
  // A relay client's pair: its other connection, made within the settle
  // time of a protected one from the same address (the nearest in time,
  // one per protected connection), is protected with it, so a client
  // that is being served never loses the half it has not used yet (a data
  // connection made again, before its subscriptions are back).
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
  views.reserve(clients_.size());
  for (const ConnectionPtr& c : clients_) {
    if (c->closed) continue;
    AdmissionView v;
    v.address = c->address;
    v.carries = protected_conns.count(c.get()) != 0 || paired.count(c.get()) != 0;
    v.fresh = now < c->fresh_until;
    v.devlist = c->devlist.load();
    v.last_message = c->last_message;
    views.push_back(v);
    live->push_back(c);
  }
  return views;
}

bool CServer::Idle(const ConnectionPtr& c) {
  if (c->held.load() != 0 || c->devlist.load()) return false;
  std::lock_guard<std::mutex> lock(c->reply_mu);
  return c->replies.empty();
}

}  // namespace relay
