#include "pl_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pl_frame.h"

namespace peerlink {

static_assert(Session::kFramePacket == kPacket, "a queued packet is framed as a packet");

void ByteQueue::append(const void* p, size_t n) {
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(head_));
    head_ = 0;
  }
  const uint8_t* b = static_cast<const uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
}

void ByteQueue::pop(size_t n) {
  head_ += std::min(n, size());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

Session::Session(int handle, int fd, bool is_device, const std::string& remote_id,
                 const testkit::FaultPlan* plan)
    : handle_(handle), is_device_(is_device), remote_id_(remote_id), started_(Clock::now()), fd_(fd) {
  local_address(fd_, &local_);
  remote_address(fd_, &remote_);
  if (plan) plan_ = *plan;
  rng_.seed(plan_.seed);
}

Session::~Session() { close_now(); }

bool Session::start() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  set_nonblocking(fd_, true);
  // The kernel holds at most this much not yet sent: what waits for the
  // link waits in the layer, where it is bounded and seen.
  int lowat = kKernelUnsent;
  setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
  io_ = std::thread([this] { run(); });
  return true;
}

void Session::close_now() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
    closed_ = PL_ERR_INVALID_SESSION;
  }
  cv_.notify_all();
  wake();
  if (io_.joinable()) io_.join();
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  fd_ = wake_fd_ = -1;
}

void Session::wake() {
  if (wake_fd_ < 0 || wake_pending_.exchange(true)) return;
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

namespace {
struct Activity {
  std::mutex mu;  // guards the counters
  std::condition_variable cv[2];  // one per kind, so a packet wakes no stream reader
  uint64_t count[2] = {0, 0};
};
Activity& activity_state() {
  // Never destroyed: session threads may note activity while the process ends.
  static Activity* a = new Activity;
  return *a;
}
}  // namespace

void note_activity(bool stream, bool packet) {
  Activity& a = activity_state();
  {
    std::lock_guard<std::mutex> lk(a.mu);
    if (stream) ++a.count[PL_ACTIVITY_STREAM];
    if (packet) ++a.count[PL_ACTIVITY_PACKET];
  }
  if (stream) a.cv[PL_ACTIVITY_STREAM].notify_all();
  if (packet) a.cv[PL_ACTIVITY_PACKET].notify_all();
}

namespace {
struct TrafficCounters {
  std::atomic<uint64_t> sent{0}, sent_bytes{0}, dropped{0}, received{0}, received_bytes{0};
};
TrafficCounters& traffic_counters() {
  static TrafficCounters* t = new TrafficCounters;  // never destroyed, like the activity counters
  return *t;
}
}  // namespace

testkit::Traffic packet_traffic() {
  TrafficCounters& t = traffic_counters();
  testkit::Traffic out;
  out.packets_sent = t.sent.load();
  out.packet_bytes_sent = t.sent_bytes.load();
  out.packets_dropped = t.dropped.load();
  out.packets_received = t.received.load();
  out.packet_bytes_received = t.received_bytes.load();
  return out;
}

uint64_t activity(int kind) {
  Activity& a = activity_state();
  std::lock_guard<std::mutex> lk(a.mu);
  return a.count[kind];
}

bool wait_activity(int kind, uint64_t seen, uint32_t timeout_ms) {
  Activity& a = activity_state();
  std::unique_lock<std::mutex> lk(a.mu);
  return a.cv[kind].wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return a.count[kind] != seen; });
}

void Session::end(int reason) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ == 0) closed_ = reason;
  }
  cv_.notify_all();
  note_activity(true, false);
}

int Session::write(const void* data, int size) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return closed_ != 0 || out_stream_.size() + delayed_bytes_ < kSendCap; });
  if (closed_) return closed_;
  if (plan_.delay_ms > 0 || !delayed_stream_.empty()) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    delayed_stream_.push_back({std::vector<uint8_t>(b, b + size), Clock::now() + std::chrono::milliseconds(plan_.delay_ms)});
    delayed_bytes_ += static_cast<size_t>(size);
  } else {
    out_stream_.append(data, static_cast<size_t>(size));
  }
  lk.unlock();
  wake();
  return size;
}

int Session::read(void* data, int* size, uint32_t timeout_ms) {
  size_t want = static_cast<size_t>(*size);
  std::unique_lock<std::mutex> lk(mu_);
  if (timeout_ms > 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    cv_.wait_until(lk, deadline, [&] { return closed_ != 0 || in_stream_.size() >= want; });
  }
  if (closed_ == PL_ERR_INVALID_SESSION) {
    *size = 0;
    return closed_;
  }
  size_t before = in_stream_.size();
  size_t n = std::min(want, before);
  if (n) memcpy(data, in_stream_.data(), n);
  in_stream_.pop(n);
  bool resume = before >= kRecvCap && in_stream_.size() < kRecvCap;
  int closed = closed_;
  lk.unlock();
  if (resume) wake();
  *size = static_cast<int>(n);
  if (n == want) return PL_OK;
  if (n == 0 && closed) return closed;
  return PL_ERR_TIME_OUT;
}

bool Session::room_for_packet(Clock::time_point now) const {
  if (out_packet_bytes_ >= kMaxOutPacketBytes && plan_.delay_ms == 0) return false;
  // Packets the plan's delay still holds are on their way, not waiting:
  // only those that are due count.
  size_t due_bytes = 0;
  for (const auto& p : out_packets_) {
    if (p.due > now) break;
    if (p.type != kFramePacket) continue;
    if (due_bytes == 0 && now - p.due >= std::chrono::milliseconds(kMaxOutWaitMs)) return false;
    due_bytes += p.data.size();
    if (due_bytes >= kMaxOutPacketBytes) return false;
  }
  // What waits must leave within the wait limit at the rate the link took
  // packets while they queued (a slow link drains a few KiB in that time,
  // not the byte bound).
  // Until the link has been seen draining a queue, a little more than a
  // fill of the wire may wait (a link that drains it at once never gets
  // that far).
  const double may = drain_bps_ > 0 ? std::max<double>(kMinOutPacketBytes, drain_bps_ * kMaxOutWaitMs / 1000.0)
                                    : double(kUnmeasuredOutPacketBytes);
  if (double(due_bytes) >= may) return false;
  return true;
}

int Session::packet_send(const void* data, int size) {
  std::unique_lock<std::mutex> lk(mu_);
  if (closed_) return closed_;
  const auto now = Clock::now();
  // A session that holds as much as it may wait refuses the packet whole:
  // nothing is queued, nothing drawn, nothing counted as sent.
  if (!room_for_packet(now)) return PL_ERR_WOULD_BLOCK;
  uint64_t index = packet_index_++;
  // Three draws per packet whatever the outcome, so that a plan's losses do
  // not depend on its other probabilities.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double r_drop = u(rng_), r_dup = u(rng_), r_reorder = u(rng_);
  bool lose = r_drop < plan_.drop;
  if (plan_.burst > 1 && plan_.drop > 0 && plan_.drop < 1) {
    // Two states: the bad one is left with chance 1/burst and entered with
    // the chance that keeps the share of bad packets at drop.
    const double leave = 1.0 / plan_.burst;
    const double enter = std::min(1.0, plan_.drop * leave / (1.0 - plan_.drop));
    burst_bad_ = burst_bad_ ? r_drop >= leave : r_drop < enter;
    lose = burst_bad_;
  }
  bool drop = lose ||
              std::find(plan_.drop_indexes.begin(), plan_.drop_indexes.end(), index) != plan_.drop_indexes.end();
  TrafficCounters& t = traffic_counters();
  ++t.sent;
  t.sent_bytes += static_cast<uint64_t>(size);
  if (drop) {
    ++t.dropped;
    return size;
  }
  const uint8_t* b = static_cast<const uint8_t*>(data);
  OutPacket p{std::vector<uint8_t>(b, b + size), now + std::chrono::milliseconds(plan_.delay_ms)};
  if (r_reorder < plan_.reorder && !held_) {
    held_ = std::move(p.data);
    return size;
  }
  auto push = [this](OutPacket q) {
    out_packet_bytes_ += q.data.size();
    out_packets_.push_back(std::move(q));
  };
  if (r_dup < plan_.duplicate) push(p);
  push(p);
  if (held_) {
    push({std::move(*held_), p.due});
    held_.reset();
  }
  lk.unlock();
  wake();
  return size;
}

int Session::packet_recv(void* data, int* size, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(mu_);
  if (timeout_ms > 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    cv_.wait_until(lk, deadline, [&] { return closed_ != 0 || !in_packets_.empty(); });
  }
  if (in_packets_.empty() || closed_ == PL_ERR_INVALID_SESSION) {
    *size = 0;
    return closed_ ? closed_ : PL_ERR_TIME_OUT;
  }
  std::vector<uint8_t> p = std::move(in_packets_.front());
  in_packets_.pop_front();
  in_packet_bytes_ -= p.size();
  lk.unlock();
  if (p.size() > static_cast<size_t>(*size)) {
    *size = 0;
    return PL_ERR_TOO_BIG;
  }
  memcpy(data, p.data(), p.size());
  *size = static_cast<int>(p.size());
  return PL_OK;
}

int Session::check_buffer(uint32_t* write_pending, uint32_t* read_pending) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_ == PL_ERR_INVALID_SESSION) return closed_;
  if (write_pending) *write_pending = static_cast<uint32_t>(out_stream_.size() + delayed_bytes_ + in_flight_stream_);
  if (read_pending) *read_pending = static_cast<uint32_t>(in_stream_.size());
  return PL_OK;
}

void Session::info(pl_session_info* out) {
  memset(out, 0, sizeof *out);
  out->socket = fd_;
  snprintf(out->remote_ip, sizeof out->remote_ip, "%s", ip_text(remote_.sin_addr).c_str());
  out->remote_port = ntohs(remote_.sin_port);
  snprintf(out->lan_ip, sizeof out->lan_ip, "%s", ip_text(local_.sin_addr).c_str());
  out->lan_port = ntohs(local_.sin_port);
  memcpy(out->wan_ip, out->lan_ip, sizeof out->wan_ip);
  out->wan_port = out->lan_port;
  out->connected_seconds =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count());
  snprintf(out->remote_id, sizeof out->remote_id, "%s", remote_id_.c_str());
  out->is_device = is_device_ ? 1 : 0;
  out->mode = 0;
  std::lock_guard<std::mutex> lk(mu_);
  uint64_t rtt = rtt_known_ ? rtt_ms_ : 0;
  if (ping_out_) {
    // A ping not back yet: the round trip is at least its time so far.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ping_sent_).count();
    rtt = std::max<uint64_t>(rtt, static_cast<uint64_t>(std::max<int64_t>(0, waited)));
  }
  out->rtt_ms = static_cast<uint32_t>(std::min<uint64_t>(rtt, 0xFFFFFFFFu));
}

void Session::set_plan(const testkit::FaultPlan& plan) {
  std::lock_guard<std::mutex> lk(mu_);
  plan_ = plan;
  rng_.seed(plan.seed);
  packet_index_ = 0;
  burst_bad_ = false;
}

void Session::stall(bool on) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stalled_ = on;
  }
  wake();
}

void Session::kill() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!stop_ && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

size_t Session::held_bytes() {
  std::lock_guard<std::mutex> lk(mu_);
  size_t n = in_stream_.size() + in_packet_bytes_ + out_stream_.size() + delayed_bytes_ + wire_held_.load();
  for (const auto& c : out_control_) n += c.second.data.size() + kFrameHeader;
  return n + out_packet_bytes_;
}

void Session::fill_wire(Clock::time_point now) {
  wire_.clear();
  wire_held_ = 0;
  wire_pos_ = 0;
  wire_stream_ = 0;
  in_flight_stream_ = 0;
  while (!delayed_stream_.empty() && delayed_stream_.front().due <= now) {
    const auto& d = delayed_stream_.front().data;
    out_stream_.append(d.data(), d.size());
    delayed_bytes_ -= d.size();
    delayed_stream_.pop_front();
  }
  if (stalled_) return;
  if (!ping_out_ && now >= next_ping_) {
    // The ping waits behind the packets queued before it: the round trip
    // it measures holds this end's queue, as the media's does.
    uint8_t token[kPingPayload];
    ++ping_token_;
    for (size_t i = 0; i < kPingPayload; ++i) token[i] = static_cast<uint8_t>(ping_token_ >> (8 * i));
    out_packets_.push_back({std::vector<uint8_t>(token, token + kPingPayload),
                            now + std::chrono::milliseconds(plan_.delay_ms), kPing});
    ping_out_ = true;
    ping_sent_ = now;
  }
  while (!out_control_.empty() && out_control_.front().second.due <= now) {
    const auto& c = out_control_.front();
    append_frame(&wire_, c.first, c.second.data.data(), c.second.data.size());
    out_control_.pop_front();
  }
  while (!out_packets_.empty() && out_packets_.front().due <= now && wire_.size() < kWireFill) {
    auto& p = out_packets_.front();
    append_frame(&wire_, p.type, p.data.data(), p.data.size());
    if (p.type == kFramePacket) out_packet_bytes_ -= p.data.size();
    out_packets_.pop_front();
  }
  size_t n = std::min(out_stream_.size(), kMaxDataPayload);
  if (n) {
    append_frame(&wire_, kData, out_stream_.data(), n);
    out_stream_.pop(n);
    wire_stream_ = n;
    in_flight_stream_ = n;
  }
  wire_held_ = wire_.size();
  wire_filled_at_ = now;
}

uint32_t Session::link_rate_kbps(Clock::time_point now) const {
  uint32_t rate = plan_.rate_kbps;
  uint32_t from = 0;
  for (const auto& step : plan_.rate_steps) {
    if (now - started_ >= std::chrono::milliseconds(step.first) && step.first >= from) {
      from = step.first;
      rate = step.second;
    }
  }
  return rate;
}

Clock::time_point Session::run_link(Clock::time_point now, uint32_t rate_kbps) {
  // A packet's worth at a time, as a router queues them.
  constexpr size_t kChunk = 1448;
  // The queue holds queue_ms of the rate, at least a few packets.
  const size_t cap = std::max<size_t>(4 * kChunk, size_t(rate_kbps) * plan_.queue_ms / 8);
  for (;;) {
    if (wire_pos_ == wire_.size()) {
      if (rate_kbps > 0 && link_queued_ >= cap) break;
      fill_wire(now);
      if (wire_.empty()) break;
    }
    while (wire_pos_ < wire_.size() && (rate_kbps == 0 || link_queued_ < cap)) {
      const size_t n = std::min(kChunk, wire_.size() - wire_pos_);
      link_out_.append(wire_.data() + wire_pos_, n);
      link_chunks_.push_back({n, now});
      link_queued_ += n;
      wire_pos_ += n;
    }
    in_flight_stream_ = std::min(wire_stream_, wire_.size() - wire_pos_);
    if (wire_pos_ < wire_.size()) break;
    note_drained(now);
  }
  while (!link_chunks_.empty()) {
    const LinkChunk& c = link_chunks_.front();
    auto done = now;
    if (rate_kbps > 0) {
      const auto start = std::max(link_free_, c.entered);
      done = start + std::chrono::microseconds(static_cast<int64_t>(c.bytes) * 8000 / rate_kbps);
      if (done > now) return done;
    }
    link_free_ = done;
    link_ready_ += c.bytes;
    link_queued_ -= c.bytes;
    link_chunks_.pop_front();
  }
  return Clock::time_point::max();
}

void Session::note_drained(Clock::time_point now) {
  // The time a fill of the wire took to leave: the link's pace when it was
  // the limit, a fast one when it was not (idle time between fills is not
  // counted). Summed until kDrainSpanMs of sending or kWireFill * 4 bytes.
  drain_sum_ += wire_.size();
  drain_span_ += now - wire_filled_at_;
  if (drain_span_ >= std::chrono::milliseconds(kDrainSpanMs) || drain_sum_ >= 4 * kWireFill) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(drain_span_).count();
    drain_bps_ = double(drain_sum_) * 1e6 / double(std::max<int64_t>(us, 1));
    drain_sum_ = 0;
    drain_span_ = Clock::duration::zero();
  }
}

void Session::run() {
  pthread_setname_np(pthread_self(), "pl-session");
  FrameParser parser;
  std::vector<uint8_t> rbuf(65536);
  std::vector<uint8_t> payload;
  for (;;) {
    bool want_read, want_write, shaped;
    int timeout = -1;
    wake_pending_ = false;  // what callers queue from now on wakes us again
    {
      std::unique_lock<std::mutex> lk(mu_);
      if (stop_ || closed_) break;
      auto now = Clock::now();
      const uint32_t link_rate = link_rate_kbps(now);
      shaped = link_rate > 0 || link_out_.size() > 0;
      if (wire_pos_ == wire_.size()) {
        fill_wire(now);
        lk.unlock();
        cv_.notify_all();  // room for blocked writers
        lk.lock();
      }
      auto link_due = Clock::time_point::max();
      if (shaped) {
        link_due = run_link(now, link_rate);
        cv_.notify_all();
      }
      want_write = shaped ? link_ready_ > 0 : wire_pos_ < wire_.size();
      want_read = in_stream_.size() < kRecvCap;
      if (shaped && !want_write && wire_pos_ < wire_.size()) {
        // The bottleneck's queue is full: nothing moves before the link
        // has carried its next chunk.
        timeout = link_due == Clock::time_point::max() ? 0 : ms_left(link_due);
      } else if (!want_write) {
        auto due = Clock::time_point::max();
        if (!stalled_ && !out_packets_.empty()) due = out_packets_.front().due;
        if (!delayed_stream_.empty()) due = std::min(due, delayed_stream_.front().due);
        if (!stalled_ && !out_control_.empty()) due = std::min(due, out_control_.front().second.due);
        if (!stalled_ && !ping_out_) due = std::min(due, next_ping_);
        due = std::min(due, link_due);
        if (due != Clock::time_point::max()) timeout = due <= now ? 0 : ms_left(due);
      }
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, 0, 0}};
    fds[1].events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    if (!want_read && !want_write) fds[1].fd = -1;
    int rc = poll(fds, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      end(PL_ERR_CLOSED_REMOTE);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t r = ::read(wake_fd_, &v, sizeof v);
      (void)r;
    }
    short ev = fds[1].revents;
    if (ev & POLLERR) {
      end(PL_ERR_CLOSED_REMOTE);
      break;
    }
    if ((ev & (POLLIN | POLLHUP)) && want_read) {
      {
        ssize_t n = recv(fd_, rbuf.data(), rbuf.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          end(PL_ERR_CLOSED_REMOTE);
          break;
        }
        if (n > 0) {
          parser.feed(rbuf.data(), static_cast<size_t>(n));
          uint8_t type = 0;
          bool bad = false;
          bool got = false, got_stream = false, got_packet = false;
          for (;;) {
            auto r = parser.next(&type, &payload);
            if (r == FrameParser::kNeedMore) break;
            if (r == FrameParser::kGarbage ||
                (type != kData && type != kPacket && type != kPing && type != kPong)) {
              bad = true;
              break;
            }
            std::lock_guard<std::mutex> lk(mu_);
            if (type == kPing) {
              // Sent back at once, as late as this end's link delays it.
              // One pong waits at most: a newer ping is answered in its
              // place (a peer waits for its latest ping only).
              auto pending = std::find_if(out_control_.begin(), out_control_.end(),
                                          [](const auto& c) { return c.first == kPong; });
              if (pending != out_control_.end()) {
                pending->second.data = payload;
              } else {
                out_control_.push_back({kPong, {payload, Clock::now() + std::chrono::milliseconds(plan_.delay_ms)}});
              }
              continue;
            }
            if (type == kPong) {
              uint64_t token = 0;
              for (size_t i = 0; i < kPingPayload; ++i) token |= uint64_t(payload[i]) << (8 * i);
              if (ping_out_ && token == ping_token_) {
                const auto now = Clock::now();
                rtt_ms_ = static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - ping_sent_).count());
                rtt_known_ = true;
                ping_out_ = false;
                next_ping_ = now + std::chrono::milliseconds(kPingIntervalMs);
              }
              continue;
            }
            if (type == kData) {
              in_stream_.append(payload.data(), payload.size());
              got_stream = true;
            } else if (in_packets_.size() < kMaxInPackets &&
                       in_packet_bytes_ + payload.size() <= kMaxInPacketBytes) {
              TrafficCounters& t = traffic_counters();
              ++t.received;
              t.received_bytes += payload.size();
              in_packet_bytes_ += payload.size();
              in_packets_.push_back(payload);
              got_packet = true;
            }
            got = true;
          }
          if (got) cv_.notify_all();
          if (got_stream || got_packet) note_activity(got_stream, got_packet);
          if (bad) {
            fprintf(stderr, "peerlink: session %d: bad frame from %s:%d, session dropped\n", handle_,
                    ip_text(remote_.sin_addr).c_str(), ntohs(remote_.sin_port));
            end(PL_ERR_CLOSED_BAD_DATA);
            break;
          }
        }
      }
    }
    if ((ev & POLLOUT) && shaped) {
      ssize_t n = send(fd_, link_out_.data(), link_ready_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        end(PL_ERR_CLOSED_REMOTE);
        break;
      }
      if (n > 0) {
        link_out_.pop(static_cast<size_t>(n));
        link_ready_ -= static_cast<size_t>(n);
      }
    } else if (ev & POLLOUT) {
      ssize_t n = send(fd_, wire_.data() + wire_pos_, wire_.size() - wire_pos_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        end(PL_ERR_CLOSED_REMOTE);
        break;
      }
      if (n > 0) {
        wire_pos_ += static_cast<size_t>(n);
        std::lock_guard<std::mutex> lk(mu_);
        in_flight_stream_ = std::min(wire_stream_, wire_.size() - wire_pos_);
        if (wire_pos_ == wire_.size()) note_drained(Clock::now());
      }
    }
  }
  cv_.notify_all();
}

}  // namespace peerlink
