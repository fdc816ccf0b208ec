// The relay protocol's framing: building messages, checking headers and
// bodies against each type's limits, reading messages from a byte stream
// that arrives in pieces, and the socket settings both ends use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "Transmit_SDK.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the relay protocol is little-endian");

namespace relay {

constexpr size_t kHeaderSize = sizeof(tag_MsgHeader_S);
constexpr size_t kFrameHeadSize = sizeof(tag_StreamRespInfo_S);
// The largest frame payload either end takes: every unit the RTSP library
// can hand over fits, so that the server never sends a frame its clients
// refuse (the server drops a larger one and logs it).
constexpr size_t kMaxPayload = 16u << 20;
static_assert(RTSP_MAX_UNIT_BYTES <= kMaxPayload, "a relay frame carries every unit the RTSP library delivers");
// The most records a device-list message may carry; the server keeps no
// more devices than this.
constexpr size_t kMaxDevlistRecords = 4096;
// Body limit of a message type the reading end does not take from its peer;
// such a message is skipped.
constexpr size_t kMaxUnknownBody = 4096;

// Which way a message goes: each end reads only what its peer may send, at
// the sizes its peer may send it.
enum class Direction {
  kToServer,  // stream requests, subscriptions, device-list requests
  kToClient,  // answers, frames, device lists
};

// The most body bytes a message of this type may carry in this direction.
size_t MaxBodyLength(Direction direction, int32_t type);

// Whether a body of this length is complete for its type: fixed-size bodies
// are exactly their record, a frame's head holds and its len matches, a
// device list is whole records. (Longer than MaxBodyLength never gets here.)
bool BodyIsWhole(int32_t type, const uint8_t* body, size_t length);

// Whether a request's texts end inside their fields.
bool RequestTextsTerminated(const tag_StreamReqInfo_S& r);
// Whether a device-list record's texts end inside their fields.
bool DevlistTextsTerminated(const tag_DevListInfo_s& r);

// A whole message (header and body), shared by every connection it goes to.
using Message = std::shared_ptr<const std::vector<uint8_t>>;

Message MakeMessage(int32_t type, const void* body, size_t length);
Message MakeFrameMessage(const char* key64, int32_t channel, int32_t trackId, int32_t media, int32_t nalType,
                         uint32_t timestamp, const uint8_t* data, size_t length);
// The answer to a device-list request: "0" and three zero bytes.
Message MakeDevlistAnswer();

// Reads messages out of a byte stream that arrives in pieces.
class MessageReader {
 public:
  explicit MessageReader(Direction direction) : direction_(direction) {}

  enum class Status {
    kNeedMore,  // no whole message yet
    kMessage,   // one message taken: type and body are set
    kBadMagic,  // the stream cannot be trusted any more
    kTooLong,   // the header announces more than its type allows
  };

  // Space for at least `want` more bytes; write into it, then Commit.
  uint8_t* Space(size_t want);
  void Commit(size_t n) { end_ += n; }
  // Copies bytes in (for a reader that receives into a buffer of its own).
  void Append(const uint8_t* data, size_t n);
  // Gives back the memory of a buffer that holds nothing any more (a
  // connection that is idle between messages keeps no buffer).
  void Release();

  // The next message, if a whole one is buffered. The body stays valid
  // until the next call.
  Status Next(int32_t* type, std::vector<uint8_t>* body);

  // The header of the message that failed (for log lines).
  const tag_MsgHeader_S& last_header() const { return header_; }
  size_t buffered() const { return end_ - begin_; }

 private:
  Direction direction_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  tag_MsgHeader_S header_{};
};

// Socket settings of both ends: TCP keep-alive after 3 s idle, probes every
// second, given up after 5; no Nagle delay (a frame goes out when it is
// queued, not when the previous one has been acknowledged); send and receive
// buffers of `buffer_bytes` (none when 0); non-blocking.
void SetKeepAlive(int fd);
void SetNoDelay(int fd);
void SetBuffers(int fd, int buffer_bytes);
void SetNonBlocking(int fd);

// The first IPv4 address of this host that is not a loopback address, or
// "127.0.0.1" when there is none.
std::string FirstLanAddress();

// Copies text into a fixed field, NUL-terminated, the rest zero.
void CopyText(char* field, size_t size, const std::string& text);

}  // namespace relay
