/*
 * Replaces gSOAP's connect, send and receive hooks with non-blocking socket I/O that gives up at a
 * call's deadline or as soon as its Cancel fires. LimitCall stores the CallLimits in soap->user,
 * and each hook reads it back from there. Wait is the one place where the socket, the Cancel's
 * eventfd and the remaining time meet. Receive feeds the parser from the AnswerReader in bounded
 * pieces and reads the wire only when nothing is pending. Failures are reported through
 * soap->errnum as ETIMEDOUT, ECANCELED, EMSGSIZE or the socket's own errno.
 */
#include "soap_io.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "stdsoap2.h"

namespace alertis {

// If eventfd fails, fd_ stays -1: Fire then only sets the flag, and Wait falls back to short
// polls.
Cancel::Cancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancel::~Cancel() {
  if (fd_ >= 0) ::close(fd_);
}

void Cancel::Fire() {
  // exchange lets only the first of any number of Fire calls, from any thread, write to the
  // eventfd.
  if (fired_.exchange(true)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

namespace {

// Valid only after LimitCall has set soap->user; the hooks do not check it for null.
CallLimits* LimitsOf(struct soap* soap) { return static_cast<CallLimits*>(soap->user); }

// Waits until fd is ready for events: 1 ready, 0 the deadline passed, -1
// cancelled (or poll failed).
int Wait(const CallLimits* limits, int fd, short events) {
  const int cancelFd = limits->cancel ? limits->cancel->fd() : -1;
  for (;;) {
    if (limits->cancel && limits->cancel->Fired()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits->deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // A cancel without an event is still seen within a short while.
    const int ms = static_cast<int>(cancelFd >= 0 ? left : std::min<long long>(left, 50));
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // When there is no eventfd, the count of 1 keeps poll from looking at the second entry.
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Cancel is checked before readiness, so a cancel wins even when the socket is ready at the
    // same time.
    if (cancelFd >= 0 && p[1].revents != 0) return -1;
    if (r > 0 && p[0].revents != 0) return 1;  // errors too: the next call tells them
  }
}

int WaitError(int waited) { return waited == 0 ? ETIMEDOUT : ECANCELED; }

SOAP_SOCKET Open(struct soap* soap, const char*, const char* host, int port) {
  const CallLimits* limits = LimitsOf(soap);
  soap->error = SOAP_TCP_ERROR;
  if (limits->cancel && limits->cancel->Fired()) {
    soap->errnum = ECANCELED;
    return SOAP_INVALID_SOCKET;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host, service.c_str(), &hints, &found) != 0) {
    // The second lookup drops AI_NUMERICHOST so that names resolve too.
    hints.ai_flags = AI_NUMERICSERV;  // a host name (cameras give addresses)
    if (::getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr) {
      soap->errnum = EHOSTUNREACH;
      return SOAP_INVALID_SOCKET;
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    err = errno;
    // A non-blocking connect reports EINPROGRESS. Once the socket becomes writable, SO_ERROR gives
    // the connect's outcome, where 0 means connected.
    if (err == EINPROGRESS) {
      const int waited = Wait(limits, fd, POLLOUT);
      socklen_t len = sizeof err;
      if (waited != 1) {
        err = WaitError(waited);
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
    }
  }
  ::freeaddrinfo(found);
  // soap->error is still SOAP_TCP_ERROR from the top of Open, so gSOAP sees the failure.
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    soap->errnum = err;
    return SOAP_INVALID_SOCKET;
  }
  soap->error = SOAP_OK;
  return fd;
}

int Send(struct soap* soap, const char* s, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a peer that has closed yield EPIPE instead of raising SIGPIPE.
    const ssize_t w = ::send(soap->socket, s, n, MSG_NOSIGNAL);
    if (w > 0) {
      s += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int waited = Wait(LimitsOf(soap), soap->socket, POLLOUT);
      if (waited == 1) continue;
      soap->errnum = WaitError(waited);
      return SOAP_EOF;
    }
    // A send returning 0 while bytes remain is reported as EPIPE.
    soap->errnum = w < 0 ? errno : EPIPE;
    return SOAP_EOF;
  }
  return SOAP_OK;
}

size_t Receive(struct soap* soap, char* s, size_t n) {
  CallLimits* limits = LimitsOf(soap);
  soapwire::AnswerReader& reader = limits->reader;
  for (;;) {
    if (limits->refused) {
      soap->errnum = EMSGSIZE;  // an answer beyond a bound is not taken
      return 0;
    }
    // Ended or out of time: not one more buffer is parsed.
    if (limits->cancel && limits->cancel->Fired()) {
      soap->errnum = ECANCELED;
      return 0;
    }
    if (Clock::now() >= limits->deadline) {
      soap->errnum = ETIMEDOUT;
      return 0;
    }
    // At most kParseSlice bytes are handed out per call, so the deadline and cancel are rechecked
    // between pieces.
    if (reader.pending() > 0) return reader.Give(s, std::min(n, soapwire::kParseSlice));
    if (reader.bodyDone()) return 0;  // the body's end for the parser
    if (limits->received >= limits->maxAnswer) {
      limits->refused = true;
      continue;
    }
    // Example: with maxAnswer 100000 and received 95000, want is min(16384, 5000) = 5000, so the
    // byte count never passes the bound.
    const size_t want = std::min(sizeof limits->wire, limits->maxAnswer - limits->received);
    const ssize_t r = ::recv(soap->socket, limits->wire, want, 0);
    if (r > 0) {
      limits->received += static_cast<size_t>(r);
      if (!reader.Take(limits->wire, static_cast<size_t>(r))) limits->refused = true;
      continue;
    }
    if (r == 0) {
      // When Closed() returns false, the next pass returns 0 with EMSGSIZE ahead of any pending
      // bytes. Otherwise pending bytes still reach the parser before 0 ends the body.
      if (!reader.Closed()) limits->refused = true;
      if (reader.pending() > 0 || limits->refused) continue;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int waited = Wait(limits, soap->socket, POLLIN);
      if (waited == 1) continue;
      soap->errnum = WaitError(waited);
      return 0;
    }
    soap->errnum = errno;
    return 0;
  }
}

}  // namespace

// limits must outlive every soap call made on this context, since each hook reads it through
// soap->user.
void LimitCall(struct soap* soap, CallLimits* limits) {
  soap->user = limits;
  soap->fopen = Open;
  soap->fsend = Send;
  soap->frecv = Receive;
}

}  // namespace alertis
