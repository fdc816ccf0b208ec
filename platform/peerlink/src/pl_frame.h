// Frames on a session's TCP connection.
//
// Each frame: magic byte 0xB7, type byte, two zero bytes, payload length
// (u32, big-endian), payload. A frame with another magic, an unknown type or
// a payload longer than its type allows is garbage: the session is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peerlink {

constexpr uint8_t kFrameMagic = 0xB7;
constexpr size_t kFrameHeader = 8;
constexpr size_t kMaxDataPayload = 65536;
constexpr size_t kMaxHelloPayload = 256;
constexpr uint16_t kProtocolVersion = 1;
constexpr size_t kNonceSize = 16;

enum FrameType : uint8_t {
  kHello = 1,    // client -> device: wanted identifier, client name, nonce
  kWelcome = 2,  // device -> client: status, device identifier, nonce echoed
  kData = 3,     // a piece of the byte stream
  kPacket = 4,   // one whole packet
  kPing = 5,     // either way: a token the other end sends back at once
  kPong = 6,     // the token of a ping, sent back
};
constexpr size_t kPingPayload = 8;

enum WelcomeStatus : uint8_t { kWelcomeOk = 0, kWelcomeWrongId = 1 };

void put_frame_header(uint8_t* out, uint8_t type, uint32_t length);
void append_frame(std::vector<uint8_t>* out, uint8_t type, const void* payload, size_t length);

// Incremental parser: feed bytes, then take frames until it says kNeedMore.
class FrameParser {
 public:
  enum Result { kFrame, kNeedMore, kGarbage };
  void feed(const uint8_t* data, size_t len) { buf_.insert(buf_.end(), data, data + len); }
  // On kFrame, type and payload describe the next frame.
  Result next(uint8_t* type, std::vector<uint8_t>* payload);
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
};

struct Hello {
  std::string wanted_id;
  std::string client_name;
  uint8_t nonce[kNonceSize];
};

struct Welcome {
  uint8_t status;
  std::string device_id;
  uint8_t nonce[kNonceSize];
};

std::vector<uint8_t> encode_hello(const Hello& h);
bool decode_hello(const std::vector<uint8_t>& payload, Hello* h);
std::vector<uint8_t> encode_welcome(const Welcome& w);
bool decode_welcome(const std::vector<uint8_t>& payload, Welcome* w);

}  // namespace peerlink
