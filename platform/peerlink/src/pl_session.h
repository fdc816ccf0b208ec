// One session: a TCP connection after a good handshake, served by its own
// I/O thread. The thread moves queued stream bytes and packets to the
// socket and received frames into the read queues; callers never touch the
// socket.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "peerlink.h"
#include "peerlink_testing.h"
#include "pl_net.h"

namespace peerlink {

// The layer's activity counters (see pl_activity): bumped by the session
// threads, waited on by the readers above the layer.
void note_activity(bool stream, bool packet);
// The process's packet counters (see testkit::traffic).
testkit::Traffic packet_traffic();
uint64_t activity(int kind);
bool wait_activity(int kind, uint64_t seen, uint32_t timeout_ms);

// A byte FIFO that keeps its storage between uses.
class ByteQueue {
 public:
  size_t size() const { return buf_.size() - head_; }
  const uint8_t* data() const { return buf_.data() + head_; }
  void append(const void* p, size_t n);
  void pop(size_t n);

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

class Session {
 public:
  // Writes block while this much is queued.
  static constexpr size_t kSendCap = 8u << 20;
  // The thread stops reading the socket while this much waits to be read
  // (TCP flow control then holds the sender back). A fuzz build keeps less,
  // so that a flood of a few MiB already passes any queue that has no bound.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  static constexpr size_t kRecvCap = 256u << 10;
  static constexpr size_t kMaxInPacketBytes = 256u << 10;
#else
  static constexpr size_t kRecvCap = 4u << 20;
  // Media packets (about 1.4 KiB) meet the count bound first, as before;
  // the byte bound stops a peer that sends full-size packets.
  static constexpr size_t kMaxInPacketBytes = 8u << 20;
#endif
  // A ping goes out this often while none is out.
  static constexpr uint32_t kPingIntervalMs = 1000;
  // Packets wait to be sent at most this long (the oldest one that is due)
  // and this many bytes; beyond either a send is refused as would-block.
  // Packets go to the socket kWireFill bytes at a time, and the kernel is
  // asked to hold no more than kKernelUnsent of them unsent (so that what
  // waits below the layer is bounded too, not a send buffer of megabytes).
  static constexpr uint32_t kMaxOutWaitMs = PL_PACKET_MAX_WAIT_MS;
  static constexpr size_t kMaxOutPacketBytes = PL_PACKET_MAX_QUEUED;
  static constexpr size_t kWireFill = 16384;
  // The wait limit holds at the rate the link drains the queue (measured
  // over kDrainSpanMs of sending), but never below this many bytes.
  static constexpr uint32_t kDrainSpanMs = 20;
  static constexpr size_t kMinOutPacketBytes = 4096;
  static constexpr size_t kUnmeasuredOutPacketBytes = 2 * kWireFill;
  static constexpr int kKernelUnsent = 16384;
  static constexpr uint8_t kFramePacket = 4;  // pl_frame.h's kPacket
  // Received packets beyond this count are lost.
  static constexpr size_t kMaxInPackets = 4096;
  // What a peer's frames may make this end hold, whatever it sends and
  // whether or not it reads: the read queues (the stream stops being read
  // at kRecvCap, one socket read and one partial frame beyond it; packets
  // beyond kMaxInPacketBytes are lost), one pong (a peer has one ping out
  // at a time: a newer ping's token replaces the one not yet sent, so a
  // peer that pings and never reads is no longer answered), and the bytes
  // being sent (one ping, one pong, a data frame and at most
  // kMaxDataPayload of packets).
  static constexpr size_t kMaxHeldFromPeer =
      kRecvCap + kMaxInPacketBytes + 4 * (65536 + 64) + 4096;

  Session(int handle, int fd, bool is_device, const std::string& remote_id, const testkit::FaultPlan* plan);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool start();
  // Stops the I/O thread (joined), closes the socket and wakes every caller
  // that waits on this session with PL_ERR_INVALID_SESSION.
  void close_now();

  int write(const void* data, int size);
  int read(void* data, int* size, uint32_t timeout_ms);
  int packet_send(const void* data, int size);
  int packet_recv(void* data, int* size, uint32_t timeout_ms);
  int check_buffer(uint32_t* write_pending, uint32_t* read_pending);
  void info(pl_session_info* out);

  void set_plan(const testkit::FaultPlan& plan);
  void stall(bool on);
  void kill();
  // Bytes this session holds for or because of its peer (read queues,
  // control frames, the bytes being sent): at most kMaxHeldFromPeer plus
  // what this end's own callers queued to send.
  size_t held_bytes();

 private:
  struct OutPacket {
    std::vector<uint8_t> data;
    Clock::time_point due;
    uint8_t type = kFramePacket;  // a packet, or this end's ping behind the packets before it
  };
  // Whether a packet may join out_packets_ now (mu_ held).
  bool room_for_packet(Clock::time_point now) const;

  void run();
  void wake();
  // I/O thread: fills wire_ from the queues. Called with mu_ held.
  void fill_wire(Clock::time_point now);
  // The plan's bottleneck (mu_ held): its rate now (0: none), and the I/O
  // thread's steps: wire_ bytes into its queue while it has room (wire_
  // refilled as it empties), and the bytes the link has carried by now
  // made ready for the socket. Returns when the link next carries a chunk
  // (time_point::max() when it holds none).
  uint32_t link_rate_kbps(Clock::time_point now) const;
  Clock::time_point run_link(Clock::time_point now, uint32_t rate_kbps);
  // The wire's bytes have all left (mu_ held): a measure of the link.
  void note_drained(Clock::time_point now);
  void end(int reason);

  const int handle_;
  const bool is_device_;
  const std::string remote_id_;
  const Clock::time_point started_;
  int fd_;
  int wake_fd_ = -1;
  // A wake-up is on its way to the I/O thread: callers need not write the
  // eventfd again (a burst of packets costs one system call, not one each).
  // The thread clears it before it looks at the queues.
  std::atomic<bool> wake_pending_{false};
  sockaddr_in local_{}, remote_{};
  std::thread io_;

  std::mutex mu_;                // guards every member below down to rng_
  std::condition_variable cv_;   // data, room or close for waiting callers
  ByteQueue out_stream_;
  // Stream bytes held back by the plan's delay, in order, each with the
  // time it may leave; bytes written while some wait join them.
  std::deque<OutPacket> delayed_stream_;
  size_t delayed_bytes_ = 0;
  size_t in_flight_stream_ = 0;  // stream bytes handed to wire_ but not yet sent
  std::deque<OutPacket> out_packets_;
  size_t out_packet_bytes_ = 0;  // of the packets (not pings) in out_packets_
  // The rate the link takes the wire's bytes (see note_drained): 0 until
  // measured.
  double drain_bps_ = 0;
  size_t drain_sum_ = 0;
  Clock::duration drain_span_{};
  Clock::time_point wire_filled_at_{};
  std::optional<std::vector<uint8_t>> held_;  // a reordered packet waiting for the next one
  // Pongs, each with the time it may leave (the plan's delay); never lost.
  // (This end's pings wait in out_packets_, behind the packets queued before
  // them, so that the round trip holds the wait of this end's queue.)
  std::deque<std::pair<uint8_t, OutPacket>> out_control_;
  uint64_t ping_token_ = 0;
  bool ping_out_ = false;
  Clock::time_point ping_sent_{}, next_ping_{};
  uint32_t rtt_ms_ = 0;
  bool rtt_known_ = false;
  ByteQueue in_stream_;
  std::deque<std::vector<uint8_t>> in_packets_;
  size_t in_packet_bytes_ = 0;
  int closed_ = 0;               // 0 while open, else the pl_result a caller gets
  bool stop_ = false;
  bool stalled_ = false;
  testkit::FaultPlan plan_;
  uint64_t packet_index_ = 0;
  std::mt19937_64 rng_;
  bool burst_bad_ = false;  // a burst of losses is under way (FaultPlan::burst)

  // Owned by the I/O thread.
  std::vector<uint8_t> wire_;
  std::atomic<size_t> wire_held_{0};  // wire_'s capacity, for held_bytes()
  size_t wire_pos_ = 0;
  size_t wire_stream_ = 0;  // stream payload bytes at the end of wire_
  // The plan's bottleneck: wire_ bytes it took, in order (link_out_), of
  // which the first link_ready_ have crossed the link and wait for the
  // socket; the rest wait in its queue as chunks (a packet's size each,
  // with the time each came in).
  struct LinkChunk {
    size_t bytes;
    Clock::time_point entered;
  };
  std::deque<LinkChunk> link_chunks_;
  size_t link_queued_ = 0;  // bytes of link_chunks_
  ByteQueue link_out_;
  size_t link_ready_ = 0;
  Clock::time_point link_free_{};  // when the link finished the last chunk it carried
};

}  // namespace peerlink
