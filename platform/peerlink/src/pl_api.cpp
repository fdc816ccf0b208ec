// The layer's C interface: configuration, the session table, connect and
// listen with their handshakes, and the test decorator's entry points.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peerlink.h"
#include "peerlink_testing.h"
#include "pl_directory.h"
#include "pl_frame.h"
#include "pl_net.h"
#include "pl_session.h"

namespace peerlink {
namespace {

// Bounds how long a directory hello or a registration may take, and how long an accepted
// connection may wait for its Hello; the client's own handshake uses the connect call's deadline
// instead.
constexpr auto kHandshakeTime = std::chrono::seconds(5);
// Pause between two directory lookups while the identifier is not found, cut to the time left; it
// is also how often a waiting connect looks at its cancel flag.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Parsed init string. Callers take a copy through config() so that they can work without holding
// the layer lock.
struct Config {
  std::string dir_host = "127.0.0.1";
  uint16_t dir_port = PL_DEFAULT_DIRECTORY_PORT;
  std::string bind;  // empty: our address on the route to the directory
  std::string name = "client";
};

// Most connections one listener keeps waiting for their Hello; beyond it the
// oldest is dropped.
constexpr size_t kMaxPendingHellos = 64;

// A connection a listen call accepted whose handshake has not finished: its
// Hello arrives in pieces, beside other connections' (a silent connection
// holds up no other handshake).
struct PendingHello {
  int fd = -1;
  Clock::time_point deadline;  // kHandshakeTime after the accept
  // Header bytes collected so far; once head_got reaches kFrameHeader, the big-endian length in
  // bytes 4..7 sizes payload, and payload_got then counts toward that size.
  uint8_t head[kFrameHeader] = {};
  size_t head_got = 0;
  std::vector<uint8_t> payload;
  size_t payload_got = 0;
  bool complete = false;  // the whole Hello is here
};

// A listening socket for one identifier; it outlives single listen calls
// so that a client that connects between two calls waits in its backlog,
// and so do the handshakes a listen call left unfinished.
struct Listener {
  int fd = -1;
  std::mutex mu;  // guards pending
  // Handshakes a finished listen call left unfinished. A running call swaps them out into its own
  // vector and puts the leftovers back when it ends, so two calls on one identifier never pump the
  // same connection at once.
  std::vector<PendingHello> pending;
  // Closing the listening socket and every waiting connection happens when the last shared_ptr
  // goes, so a listen call that still holds one keeps its sockets open after pl_deinitialize
  // clears the map.
  ~Listener() {
    if (fd >= 0) close(fd);
    for (auto& p : pending) close(p.fd);
  }
};

// Process-wide state of the layer; every public call goes through the one instance that layer()
// returns.
struct Layer {
  std::shared_mutex mu;  // guards every member; session lookups take it shared
  bool initialized = false;
  Config cfg;
  int next_handle = 0;  // handles are never reused
  std::map<int, std::shared_ptr<Session>> sessions;
  std::map<std::string, std::shared_ptr<Listener>> listeners;
  std::optional<testkit::FaultPlan> default_plan;
  std::map<std::string, testkit::FaultPlan> peer_plans;  // by the client's hello name (accepted sessions)
  // Listen calls running now, each with the event that breaks it.
  std::set<int> listen_wakers;
  // Set by pl_listen_break when no listen call runs; the next pl_listen consumes it, and
  // pl_deinitialize clears it.
  bool break_pending = false;
};

// Allocated on first use; the initialisation of a function-local static is thread-safe in C++11.
Layer& layer() {
  // Never destroyed: a session thread may still run while the process ends.
  static Layer* l = new Layer;
  return *l;
}

// Returns a shared_ptr copy, so a session that pl_force_close removes from the table stays alive
// until every caller that found it has returned; nullptr for an unknown handle.
std::shared_ptr<Session> find_session(int handle) {
  Layer& L = layer();
  std::shared_lock<std::shared_mutex> lk(L.mu);
  auto it = L.sessions.find(handle);
  return it == L.sessions.end() ? nullptr : it->second;
}

// Copies the configuration under the layer lock; false while the layer is not initialised, which
// every public call turns into PL_ERR_NOT_INITIALIZED.
bool config(Config* out) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  if (!L.initialized) return false;
  *out = L.cfg;
  return true;
}

// Builds the directory's IPv4 socket address from the configuration; false when resolve_ipv4
// cannot resolve dir_host.
bool directory_address(const Config& cfg, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(cfg.dir_port);
  return resolve_ipv4(cfg.dir_host, &out->sin_addr);
}

bool parse_init(const char* text, Config* cfg) {
  *cfg = Config{};
  if (!text) return true;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "dir") {
      if (!split_host_port(value, &cfg->dir_host, &cfg->dir_port, PL_DEFAULT_DIRECTORY_PORT)) return false;
    } else if (key == "bind") {
      in_addr a;
      if (inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
      cfg->bind = value;
    } else if (key == "name") {
      if (!valid_id(value.c_str())) return false;
      cfg->name = value;
    }
  }
  return true;
}

// Takes ownership of fd: it is closed here when the layer is not initialised. Device sessions use
// the plan named after the client's hello name when one exists, else the default plan; the plan
// pointer points into the layer's maps, so the Session is built while the lock is still held.
int add_session(int fd, bool is_device, const std::string& remote_id) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  if (!L.initialized) {
    close(fd);
    return PL_ERR_NOT_INITIALIZED;
  }
  // The counter advances even when start fails, so that handle is not handed out; after 0x7fffffff
  // it goes back to 0.
  int handle = L.next_handle;
  L.next_handle = L.next_handle == 0x7fffffff ? 0 : L.next_handle + 1;
  const testkit::FaultPlan* plan = L.default_plan ? &*L.default_plan : nullptr;
  if (is_device) {
    auto named = L.peer_plans.find(remote_id);
    if (named != L.peer_plans.end()) plan = &named->second;
  }
  auto s = std::make_shared<Session>(handle, fd, is_device, remote_id, plan);
  if (!s->start()) return PL_ERR_SOCKET;
  L.sessions[handle] = s;
  return handle;
}

// Blocking read of one handshake frame until deadline. Byte 0 must be the magic, byte 1 the wanted
// type, bytes 2 and 3 zero, and bytes 4..7 the big-endian length; bytes 00 00 01 02 give 258. The
// length is checked against kMaxHelloPayload before the resize.
bool read_frame(int fd, uint8_t want_type, std::vector<uint8_t>* payload, Clock::time_point deadline) {
  uint8_t h[kFrameHeader];
  if (!recv_all(fd, h, sizeof h, deadline)) return false;
  uint32_t len = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
  if (h[0] != kFrameMagic || h[1] != want_type || h[2] || h[3] || len > kMaxHelloPayload) return false;
  payload->resize(len);
  return len == 0 || recv_all(fd, payload->data(), len, deadline);
}

// Frames the payload with append_frame and sends all of it before deadline, or fails.
bool send_frame(int fd, uint8_t type, const std::vector<uint8_t>& payload, Clock::time_point deadline) {
  std::vector<uint8_t> out;
  append_frame(&out, type, payload.data(), payload.size());
  return send_all(fd, out.data(), out.size(), deadline);
}

// Client side: the device must name the identifier we asked for and echo
// our fresh nonce.
int client_handshake(int fd, const std::string& wanted, const std::string& name, Clock::time_point deadline) {
  // A fresh random nonce for each attempt: the device must echo it, so a Welcome recorded from
  // another handshake does not match.
  Hello h;
  h.wanted_id = wanted;
  h.client_name = name;
  std::random_device rd;
  for (auto& b : h.nonce) b = static_cast<uint8_t>(rd());
  if (!send_frame(fd, kHello, encode_hello(h), deadline)) return PL_ERR_HANDSHAKE;
  std::vector<uint8_t> payload;
  Welcome w;
  // A failed read counts as a time-out only when the deadline has run out; any other failure is a
  // handshake error.
  if (!read_frame(fd, kWelcome, &payload, deadline)) {
    return ms_left(deadline) == 0 ? PL_ERR_TIME_OUT : PL_ERR_HANDSHAKE;
  }
  // The device must answer OK, as the identifier asked for, and with our nonce; a wrong identifier
  // is logged with the name it gave.
  if (!decode_welcome(payload, &w) || w.status != kWelcomeOk || w.device_id != wanted ||
      memcmp(w.nonce, h.nonce, kNonceSize) != 0) {
    fprintf(stderr, "peerlink: connect %s: the peer answered as \"%s\" (status %d), refused\n", wanted.c_str(),
            w.device_id.c_str(), w.status);
    return PL_ERR_HANDSHAKE;
  }
  return PL_OK;
}

// Device side: reads what has arrived of a pending connection's Hello
// without waiting, never past its end. 1 complete, 0 more to come, -1 the
// connection is closed or sent something else.
int pump_hello(PendingHello* p) {
  // Each recv asks only for the rest of the current part (header, then payload), so no byte after
  // the Hello is taken from the socket before the session starts. Example: with 3 header bytes in,
  // the next recv asks for kFrameHeader - 3.
  for (;;) {
    uint8_t* at;
    size_t want;
    if (p->head_got < kFrameHeader) {
      at = p->head + p->head_got;
      want = kFrameHeader - p->head_got;
    } else if (p->payload_got < p->payload.size()) {
      at = p->payload.data() + p->payload_got;
      want = p->payload.size() - p->payload_got;
    } else {
      p->complete = true;
      return 1;
    }
    // MSG_DONTWAIT: a connection with nothing new returns EAGAIN at once and yields 0, so one
    // silent client does not hold up the others; 0 bytes means the peer closed.
    ssize_t n = recv(p->fd, at, want, MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    if (p->head_got < kFrameHeader) {
      p->head_got += static_cast<size_t>(n);
      // The header is checked and the payload sized once it is whole; a zero length completes the
      // Hello on the next pass of the loop without another recv.
      if (p->head_got == kFrameHeader) {
        const uint8_t* h = p->head;
        uint32_t len = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
        if (h[0] != kFrameMagic || h[1] != kHello || h[2] || h[3] || len > kMaxHelloPayload) return -1;
        p->payload.resize(len);
      }
    } else {
      p->payload_got += static_cast<size_t>(n);
    }
  }
}

// Device side: the client must ask for our identifier. Answers a complete
// Hello; true when the session may start.
bool device_welcome(const PendingHello& p, const std::string& own_id, std::string* client_name) {
  // Answers every Hello that decodes, a wrong identifier with kWelcomeWrongId and our own
  // identifier, always echoing the nonce. False on a decode or send failure or a wrong identifier;
  // the caller then closes the connection.
  Hello h;
  if (!decode_hello(p.payload, &h)) return false;
  Welcome w;
  w.status = h.wanted_id == own_id ? kWelcomeOk : kWelcomeWrongId;
  w.device_id = own_id;
  memcpy(w.nonce, h.nonce, kNonceSize);
  if (!send_frame(p.fd, kWelcome, encode_welcome(w), p.deadline)) return false;
  *client_name = h.client_name;
  return w.status == kWelcomeOk;
}

// Our address on the route to the directory (no packet is sent).
bool route_address(const sockaddr_in& dir, in_addr* out) {
  // Connecting a UDP socket only chooses the route and the local address, which local_address then
  // reads.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&dir), sizeof dir) == 0 && local_address(fd, &local);
  close(fd);
  if (ok) *out = local.sin_addr;
  return ok;
}

// One listening socket per identifier, made under the layer lock so that concurrent listen calls
// on one identifier share it. It binds to the bind= address or else to our route address; sin_port
// stays 0 and pl_listen reads the port back to register it. Non-blocking, so the accept loop ends
// when the backlog is empty.
std::shared_ptr<Listener> get_listener(const std::string& id, const Config& cfg, const sockaddr_in& dir) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  auto it = L.listeners.find(id);
  if (it != L.listeners.end()) return it->second;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  if (!cfg.bind.empty()) {
    inet_pton(AF_INET, cfg.bind.c_str(), &at.sin_addr);
  } else if (!route_address(dir, &at.sin_addr)) {
    return nullptr;
  }
  auto l = std::make_shared<Listener>();
  l->fd = tcp_listen(at);
  if (l->fd < 0) return nullptr;
  set_nonblocking(l->fd, true);
  L.listeners[id] = l;
  return l;
}

}  // namespace

namespace testkit {

// Items are split on ','; unlike parse_init, an unknown key fails. Example:
// "seed=7,drop=0.1,step=20000/5000" gives seed 7, drop 0.1 and rate_steps {{20000, 5000}}.
bool parse_plan(const std::string& text, FaultPlan* plan) {
  *plan = FaultPlan{};
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq);
    const char* v = item.c_str() + eq + 1;
    char* end = nullptr;
    if (key == "step") {
      // MS/KBPS
      unsigned long at = strtoul(v, &end, 10);
      // A step needs digits, '/', digits and nothing after them; either number above 32 bits makes
      // the text malformed.
      if (end == v || *end != '/') return false;
      const char* r = end + 1;
      unsigned long kbps = strtoul(r, &end, 10);
      if (end == r || *end || at > 0xFFFFFFFFul || kbps > 0xFFFFFFFFul) return false;
      plan->rate_steps.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(kbps)});
      continue;
    }
    // Every other key takes a whole number text, parsed as a double and cast for the integer
    // fields; "delay=5ms" fails on the trailing text.
    double d = strtod(v, &end);
    if (end == v || *end) return false;
    if (key == "seed") {
      plan->seed = static_cast<uint64_t>(d);
    } else if (key == "drop") {
      plan->drop = d;
    } else if (key == "burst") {
      if (d < 0) return false;
      plan->burst = d;
    } else if (key == "dup") {
      plan->duplicate = d;
    } else if (key == "reorder") {
      plan->reorder = d;
    } else if (key == "delay") {
      plan->delay_ms = static_cast<uint32_t>(d);
    } else if (key == "rate") {
      if (d < 0) return false;
      plan->rate_kbps = static_cast<uint32_t>(d);
    } else if (key == "queue") {
      if (d < 0) return false;
      plan->queue_ms = static_cast<uint32_t>(d);
    } else {
      return false;
    }
  }
  return true;
}

// The plan setters change only the layer's maps, which add_session reads, so they reach sessions
// opened afterwards; set_plan changes one open session.
void set_default_plan(const FaultPlan& plan) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  L.default_plan = plan;
}

void clear_default_plan() {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  L.default_plan.reset();
}

void set_peer_plan(const std::string& name, const FaultPlan& plan) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  L.peer_plans[name] = plan;
}

void clear_peer_plans() {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  L.peer_plans.clear();
}

int set_plan(int session, const FaultPlan& plan) {
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  s->set_plan(plan);
  return PL_OK;
}

int stall_send(int session, bool stalled) {
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  s->stall(stalled);
  return PL_OK;
}

Traffic traffic() { return packet_traffic(); }

long long held_bytes(int session) {
  auto s = find_session(session);
  if (!s) return -1;
  return static_cast<long long>(s->held_bytes());
}

long long held_bound() { return static_cast<long long>(Session::kMaxHeldFromPeer); }

// Breaks the connection but leaves the handle in the table, so later calls see a closed session
// rather than PL_ERR_INVALID_SESSION.
int kill_session(int session) {
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  s->kill();
  return PL_OK;
}

}  // namespace testkit
}  // namespace peerlink

using namespace peerlink;

// Everything is parsed before the lock is taken, so a malformed init string leaves the current
// configuration untouched. A malformed PEERLINK_FAULTS is reported and keeps the previous default
// plan. Open sessions keep running across a reinitialisation.
extern "C" int pl_initialize(const char* init_string) {
  Config cfg;
  if (!parse_init(init_string, &cfg)) return PL_ERR_INVALID_ARG;
  std::optional<testkit::FaultPlan> plan;
  if (const char* env = getenv("PEERLINK_FAULTS")) {
    testkit::FaultPlan p;
    if (!testkit::parse_plan(env, &p)) {
      fprintf(stderr, "peerlink: PEERLINK_FAULTS \"%s\" is malformed, ignored\n", env);
    } else {
      plan = p;
    }
  }
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  L.cfg = cfg;
  L.initialized = true;
  if (plan) L.default_plan = plan;
  return PL_OK;
}

// Sessions are swapped out under the lock and closed after it is released, so closing them does
// not hold the lock other calls need. Writing to every waker ends running listen calls with
// PL_ERR_LISTEN_BROKEN.
extern "C" int pl_deinitialize(void) {
  Layer& L = layer();
  std::map<int, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::shared_mutex> lk(L.mu);
    L.initialized = false;
    L.break_pending = false;  // meant for a listen call of the layer that ends here
    sessions.swap(L.sessions);
    L.listeners.clear();
    for (int fd : L.listen_wakers) {
      uint64_t one = 1;
      ssize_t n = write(fd, &one, sizeof one);
      (void)n;
    }
  }
  for (auto& kv : sessions) kv.second->close_now();
  return PL_OK;
}

// 0x01000000 reads as major 1, minor 0, patch 0, build 0.
extern "C" uint32_t pl_version(void) { return 0x01000000u; }

extern "C" int pl_network_detect(pl_net_report* report, uint16_t port) {
  (void)port;
  if (!report) return PL_ERR_INVALID_ARG;
  memset(report, 0, sizeof *report);
  snprintf(report->lan_ip, sizeof report->lan_ip, "0.0.0.0");
  snprintf(report->wan_ip, sizeof report->wan_ip, "0.0.0.0");
  Config cfg;
  if (!config(&cfg)) return PL_ERR_NOT_INITIALIZED;
  sockaddr_in dir;
  if (!directory_address(cfg, &dir)) return PL_ERR_DIRECTORY;
  report->dir_resolved = 1;
  sockaddr_in seen{}, local{};
  bool connected = false;
  bool ok = directory_hello(dir, &seen, &local, &connected, Clock::now() + kHandshakeTime);
  report->reachable = connected ? 1 : 0;
  if (connected) snprintf(report->lan_ip, sizeof report->lan_ip, "%s", ip_text(local.sin_addr).c_str());
  if (!ok) return PL_ERR_DIRECTORY;
  report->dir_hello = 1;
  snprintf(report->wan_ip, sizeof report->wan_ip, "%s", ip_text(seen.sin_addr).c_str());
  return PL_OK;
}

extern "C" int pl_connect(const char* id, int lan_search, uint32_t timeout_ms) {
  return pl_connect_cancellable(id, lan_search, timeout_ms, nullptr);
}

extern "C" int pl_connect_cancellable(const char* id, int lan_search, uint32_t timeout_ms,
                                      const volatile int* cancel) {
  (void)lan_search;
  Config cfg;
  if (!config(&cfg)) return PL_ERR_NOT_INITIALIZED;
  if (!valid_id(id)) return PL_ERR_INVALID_ID;
  // Acquire load of the caller's flag through the GCC atomic builtin, so a write from another
  // thread is seen.
  auto cancelled = [cancel] { return cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0; };
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int last = PL_ERR_DIRECTORY;
  // Each round asks the directory once. A failed TCP connect is retried until the deadline, while
  // a failed handshake ends the call at once; last keeps the most telling error for the time-out.
  for (;;) {
    if (cancelled()) return PL_ERR_CONNECT_BROKEN;
    sockaddr_in dir, peer;
    if (!directory_address(cfg, &dir)) {
      last = PL_ERR_DIRECTORY;
    } else {
      switch (directory_lookup(dir, id, &peer, deadline)) {
        case LookupResult::kUnreachable:
          // A lookup cut short by the deadline does not hide an earlier answer.
          if (last == PL_ERR_DIRECTORY || ms_left(deadline) > 0) last = PL_ERR_DIRECTORY;
          break;
        case LookupResult::kUnknown:
          last = PL_ERR_ID_UNKNOWN;
          break;
        case LookupResult::kFound: {
          if (cancelled()) return PL_ERR_CONNECT_BROKEN;
          int fd = tcp_connect(peer, deadline);
          if (fd < 0) {
            last = PL_ERR_CONNECT;
            break;
          }
          tune_stream_socket(fd);
          int rc = client_handshake(fd, id, cfg.name, deadline);
          if (rc != PL_OK) {
            close(fd);
            return rc;
          }
          return add_session(fd, false, id);
        }
      }
    }
    int left = ms_left(deadline);
    if (left == 0) return last;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kRetryPause, std::chrono::milliseconds(left)));
  }
}

// The waker is added under the same lock pl_listen_break takes, so a break either finds this
// call's eventfd or has left break_pending for it to consume here.
extern "C" int pl_listen(const char* id, uint32_t timeout_ms, const char* key) {
  (void)key;  // the device's own secret: not needed by this layer, never sent
  Config cfg;
  if (!config(&cfg)) return PL_ERR_NOT_INITIALIZED;
  if (!valid_id(id)) return PL_ERR_INVALID_ID;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Layer& L = layer();
  int waker = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (waker < 0) return PL_ERR_SOCKET;
  {
    std::lock_guard<std::shared_mutex> lk(L.mu);
    if (L.break_pending) {
      L.break_pending = false;
      close(waker);
      return PL_ERR_LISTEN_BROKEN;
    }
    L.listen_wakers.insert(waker);
  }
  // The registration gets its own time even when the listen call's is
  // shorter: a busy directory must not look like a missing one.
  int result = PL_ERR_TIME_OUT;
  int reg = -1;
  sockaddr_in dir, bound{};
  std::shared_ptr<Listener> lst;
  if (!directory_address(cfg, &dir)) {
    result = PL_ERR_DIRECTORY;
  } else if (!(lst = get_listener(id, cfg, dir)) || !local_address(lst->fd, &bound)) {
    result = PL_ERR_SOCKET;
  } else if ((reg = directory_register(dir, id, ntohs(bound.sin_port), Clock::now() + kHandshakeTime)) < 0) {
    result = PL_ERR_DIRECTORY;
  } else {
    // Handshakes run side by side: every accepted connection waits in
    // `pending` for its Hello (at most kHandshakeTime), and the first whole
    // Hello that asks for us makes the session. What is unfinished when the
    // call ends stays with the listener for the next call.
    std::vector<PendingHello> pending;
    {
      std::lock_guard<std::mutex> lk(lst->mu);
      pending.swap(lst->pending);
    }
    auto drop = [&](size_t i) {
      close(pending[i].fd);
      pending.erase(pending.begin() + static_cast<long>(i));
    };
    bool done = false;
    std::vector<pollfd> fds;
    while (!done) {
      const auto now = Clock::now();
      // Walking backwards keeps the lower indices valid across erase. The first complete Hello
      // that asks for us makes the session; an expired entry is dropped here.
      for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i].complete) {
          std::string client;
          PendingHello p = std::move(pending[i]);
          pending.erase(pending.begin() + static_cast<long>(i));
          if (!device_welcome(p, id, &client)) {
            close(p.fd);
            continue;
          }
          result = add_session(p.fd, true, client);
          done = true;
          break;
        }
        if (now >= pending[i].deadline) drop(i);  // a connection that never said hello
      }
      if (done) break;
      fds.clear();
      // Poll layout: 0 the waker, 1 the registration, 2 the listening socket, 3 + i the pending
      // entry i.
      fds.push_back({waker, POLLIN, 0});
      fds.push_back({reg, POLLIN, 0});
      fds.push_back({lst->fd, POLLIN, 0});
      // The wait is the shortest of the call's time left and each pending Hello's, so an expired
      // handshake is dropped soon after its deadline.
      int wait = ms_left(deadline);
      for (const auto& p : pending) {
        fds.push_back({p.fd, POLLIN, 0});
        wait = std::min(wait, ms_left(p.deadline));
      }
      int n = poll(fds.data(), fds.size(), wait);
      if (n < 0 && errno == EINTR) continue;
      // n == 0 before the call's deadline means only a Hello deadline passed; the next pass drops
      // it.
      if (n < 0 || (n == 0 && ms_left(deadline) == 0)) {
        result = PL_ERR_TIME_OUT;
        break;
      }
      if (fds[0].revents) {
        result = PL_ERR_LISTEN_BROKEN;
        break;
      }
      if (fds[1].revents) {
        // The directory never talks first: it closed, we are no longer registered.
        result = PL_ERR_DIRECTORY;
        break;
      }
      // Pumped backwards before any accept, so fds[3 + i] still matches pending[i] when a drop
      // shifts later entries.
      for (size_t i = pending.size(); i-- > 0;) {
        if (fds[3 + i].revents && pump_hello(&pending[i]) < 0) drop(i);
      }
      if (fds[2].revents) {
        for (;;) {
          int fd = accept4(lst->fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) break;
          tune_stream_socket(fd);
          // At kMaxPendingHellos the oldest entry makes room for the new one.
          if (pending.size() >= kMaxPendingHellos) drop(0);
          PendingHello p;
          p.fd = fd;
          p.deadline = Clock::now() + kHandshakeTime;
          pending.push_back(std::move(p));
        }
      }
    }
    // Leftovers join whatever another call put back, then the oldest are closed until
    // kMaxPendingHellos remain.
    std::lock_guard<std::mutex> lk(lst->mu);
    for (auto& p : pending) lst->pending.push_back(std::move(p));
    while (lst->pending.size() > kMaxPendingHellos) {
      close(lst->pending.front().fd);
      lst->pending.erase(lst->pending.begin());
    }
  }
  if (reg >= 0) close(reg);
  {
    std::lock_guard<std::shared_mutex> lk(L.mu);
    L.listen_wakers.erase(waker);
  }
  close(waker);
  return result;
}

// Each write raises the eventfd's counter, which keeps it readable until the listen call closes
// it.
extern "C" int pl_listen_break(void) {
  Layer& L = layer();
  std::lock_guard<std::shared_mutex> lk(L.mu);
  if (L.listen_wakers.empty()) {
    L.break_pending = true;
    return PL_OK;
  }
  for (int fd : L.listen_wakers) {
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
  return PL_OK;
}

extern "C" int pl_check(int session, pl_session_info* info) {
  if (!info) return PL_ERR_INVALID_ARG;
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  s->info(info);
  return PL_OK;
}

extern "C" int pl_check_buffer(int session, uint8_t channel, uint32_t* write_pending, uint32_t* read_pending) {
  if (channel != PL_CHANNEL) return PL_ERR_INVALID_CHANNEL;
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  return s->check_buffer(write_pending, read_pending);
}

extern "C" int pl_write(int session, uint8_t channel, const void* data, int size) {
  if (channel != PL_CHANNEL) return PL_ERR_INVALID_CHANNEL;
  // Zero bytes is accepted only for a known session and returns 0 without touching it.
  if (size < 0 || (size > 0 && !data)) return PL_ERR_INVALID_ARG;
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  if (size == 0) return 0;
  return s->write(data, size);
}

extern "C" int pl_read(int session, uint8_t channel, void* data, int* size, uint32_t timeout_ms) {
  if (channel != PL_CHANNEL) return PL_ERR_INVALID_CHANNEL;
  // *size is the requested count and must be non-negative; data may be NULL only when it is 0.
  if (!size || *size < 0 || (*size > 0 && !data)) return PL_ERR_INVALID_ARG;
  auto s = find_session(session);
  if (!s) {
    *size = 0;
    return PL_ERR_INVALID_SESSION;
  }
  return s->read(data, size, timeout_ms);
}

extern "C" int pl_packet_send(int session, uint8_t channel, const void* data, int size) {
  if (channel != PL_CHANNEL) return PL_ERR_INVALID_CHANNEL;
  // Arguments and size are checked before the lookup, so an oversized packet on an unknown handle
  // reports PL_ERR_TOO_BIG.
  if (!data || size < 1) return PL_ERR_INVALID_ARG;
  if (size > PL_MAX_PACKET) return PL_ERR_TOO_BIG;
  auto s = find_session(session);
  if (!s) return PL_ERR_INVALID_SESSION;
  return s->packet_send(data, size);
}

extern "C" uint64_t pl_activity(int kind) {
  // An unknown kind reads as 0.
  if (kind != PL_ACTIVITY_STREAM && kind != PL_ACTIVITY_PACKET) return 0;
  return activity(kind);
}

extern "C" int pl_wait_activity(int kind, uint64_t seen, uint32_t timeout_ms) {
  if (kind != PL_ACTIVITY_STREAM && kind != PL_ACTIVITY_PACKET) return PL_ERR_INVALID_ARG;
  return wait_activity(kind, seen, timeout_ms) ? PL_OK : PL_ERR_TIME_OUT;
}

extern "C" int pl_packet_recv(int session, uint8_t channel, void* data, int* size, uint32_t timeout_ms) {
  if (channel != PL_CHANNEL) return PL_ERR_INVALID_CHANNEL;
  if (!size || *size < 0 || (*size > 0 && !data)) return PL_ERR_INVALID_ARG;
  auto s = find_session(session);
  if (!s) {
    *size = 0;
    return PL_ERR_INVALID_SESSION;
  }
  return s->packet_recv(data, size, timeout_ms);
}

// Removed from the table under the lock and closed after it; callers already holding the
// shared_ptr from find_session keep the object alive until they return.
extern "C" int pl_force_close(int session) {
  std::shared_ptr<Session> s;
  {
    Layer& L = layer();
    std::lock_guard<std::shared_mutex> lk(L.mu);
    auto it = L.sessions.find(session);
    if (it == L.sessions.end()) return PL_ERR_INVALID_SESSION;
    s = it->second;
    L.sessions.erase(it);
  }
  s->close_now();
  return PL_OK;
}

// Returns static text for every code, "unknown error" for codes outside the list.
extern "C" const char* pl_strerror(int code) {
  switch (code) {
    case PL_OK: return "success";
    case PL_ERR_NOT_INITIALIZED: return "layer not initialised";
    case PL_ERR_TIME_OUT: return "time-out";
    case PL_ERR_INVALID_ARG: return "invalid argument";
    case PL_ERR_INVALID_ID: return "invalid identifier";
    case PL_ERR_ID_UNKNOWN: return "identifier not known to the directory";
    case PL_ERR_DIRECTORY: return "directory not reachable";
    case PL_ERR_HANDSHAKE: return "peer did not prove the identifier";
    case PL_ERR_CONNECT: return "peer address refused the connection";
    case PL_ERR_INVALID_SESSION: return "no such session";
    case PL_ERR_CLOSED_REMOTE: return "session closed by the remote end";
    case PL_ERR_CLOSED_BAD_DATA: return "session dropped: bad data from the remote end";
    case PL_ERR_TOO_BIG: return "packet too big";
    case PL_ERR_SOCKET: return "socket error";
    case PL_ERR_INVALID_CHANNEL: return "invalid channel";
    case PL_ERR_LISTEN_BROKEN: return "listen broken";
    case PL_ERR_CONNECT_BROKEN: return "connect cancelled";
    case PL_ERR_WOULD_BLOCK: return "session full: packet not queued";
    default: return "unknown error";
  }
}
