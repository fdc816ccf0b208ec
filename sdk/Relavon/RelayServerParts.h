// The pieces of the relay server's state that its units share: a
// connection, an answer slot, and a few small helpers. Private to the
// server's own sources.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "RelayServer.h"

namespace relay {

struct CServer::Reply {
  bool ready = false;    // the message is set
  bool devlist = false;  // a device-list answer: the connection subscribes when it goes out
  Message message;
  // Answered already (with TRANSMIT_ERR_CAMERA_SLOW) because its camera
  // held up the answers behind it; what its work brings later is dropped.
  std::atomic<bool> given_up{false};
  // Since when an answer that is ready waits behind this one, still under
  // way (zero: none waits); its own wait, counted for it alone (the
  // connection's reply_mu).
  Clock::time_point held_since{};
};

struct CServer::Connection {
  int fd = -1;  // written by ThreadProc (and Stop) under out_mu
  std::string ip;
  uint32_t address = 0;  // host order
  MessageReader reader{Direction::kToServer};  // ThreadProc only
  Clock::time_point accepted_at{};              // ThreadProc only
  Clock::time_point fresh_until{};              // ThreadProc only: a first pair protected until then
  bool spoke = false;                           // ThreadProc only: a whole message came
  Clock::time_point last_message{};             // ThreadProc only: the latest whole message (or the accept)
  bool more = false;  // ThreadProc only: whole messages may be waiting in the reader
  // Set once, by CloseConnection; nothing takes the connection in after it
  // (subscriptions, device lists, opens check it under their locks).
  std::atomic<bool> closed{false};
  // streams_mu_: the streams it holds (requests under way, opens not yet
  // subscribed, subscriptions that took its opens, its own subscriptions),
  // with how many uses each.
  std::map<const Stream*, int> holds;
  std::atomic<size_t> held{0};       // holds.size(), read without streams_mu_
  std::atomic<bool> devlist{false};  // a device-list subscriber (set under devlist_mu_)

  std::mutex reply_mu;  // guards replies and their fields
  // Answers in request order, sent from the front as they are ready (a few
  // at most: a vector, which costs nothing while empty).
  std::vector<ReplyPtr> replies;
  std::atomic<size_t> answers_due{0};  // replies.size(), read without reply_mu

  std::mutex out_mu;  // guards the members below (and fd's writes)
  std::deque<Message> out;
  size_t out_bytes = 0;   // bytes queued and not yet written
  size_t out_offset = 0;  // bytes of out.front() written already
  size_t largest = 0;     // the largest message ever queued
  bool broken = false;    // to be closed by ThreadProc; nothing more is queued
  const char* broken_reason = "";
  // Closed with a reset, dropping what the socket still holds (a peer that
  // sent garbage, or one too slow to take what is queued for it).
  std::atomic<bool> abort_on_close{false};

  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

inline std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

inline int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A camera's -1 means several things in the ONVIF and RTSP libraries; the
// relay's answer says which step gave it.
inline int CameraResult(int rc, int for_minus_one) { return rc == -1 ? for_minus_one : rc; }

}  // namespace relay
