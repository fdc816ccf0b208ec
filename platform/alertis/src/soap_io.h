// The socket side of the library's SOAP calls, in place of gSOAP's own: a
// call ends by its deadline (connect, send and receive together) or at once
// when its cancel fires from another thread, so that ending a subscription
// never waits for a camera that does not answer. Both are checked before
// every piece of the answer the parser gets, also when the answer is
// already at hand: a piece is short and judged XML (soapwire.h), so the
// parse in between is too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "soapwire.h"

struct soap;

namespace alertis {

// A one-way switch other threads may fire; calls that use it fail at once
// from then on.
class Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  void Fire();  // any thread
  bool Fired() const { return fired_.load(); }
  int fd() const { return fd_; }  // readable once fired (-1: none could be made)

 private:
  int fd_ = -1;  // an eventfd
  std::atomic<bool> fired_{false};
};

using Clock = std::chrono::steady_clock;

// What bounds one call: its deadline, the cancel (may be null) and the
// size of the answer.
struct CallLimits {
  Clock::time_point deadline;
  std::shared_ptr<Cancel> cancel;
  size_t maxAnswer = soapwire::kMaxAnswerBytes;
  size_t received = 0;  // the call's own
  // The answer as it comes off the wire, judged and handed to the parser in
  // its plain form (see soapwire::AnswerReader); an answer that passes a
  // bound or is not well-formed XML is cut off there, so no answer costs
  // its parse more than a plain one of its size.
  soapwire::AnswerReader reader;
  char wire[16384];
  bool refused = false;  // the answer passed the size or a bound, or the judge refused it
};

// Installs the connect, send and receive hooks on a fresh context of the
// library's own for one call (soap->user points at limits, which must
// outlive the call).
void LimitCall(struct soap* soap, CallLimits* limits);

}  // namespace alertis
