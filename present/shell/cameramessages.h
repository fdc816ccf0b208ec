// The bodies of the command messages the shell's dialogs send to a camera and
// of the camera's answers. A request begins with the 36-byte digest field
// (32 lower-case hex digits of md5_hex_digest over the camera password, the
// request's sequence number and the digest tag the camera firmware shares,
// then zero bytes) and the sequence number at byte 36. Every number is
// little-endian. Answers are outside input: their lengths are checked before
// a field is read.
#pragma once

#include <cstdint>

#include <QByteArray>

namespace cammsg {

enum : uint32_t {
  kPwdCheck = 16,          // password check
  kPwdCheckAnswer = 17,
  kPwdCheck2 = 125,        // second password check
  kPwdCheck2Answer = 126,
};

constexpr int kDigestBytes = 36;
constexpr int kPwdCheckBytes = 44;     // message 16
constexpr int kPwdCheck2Bytes = 76;    // message 125
constexpr int kPwdAnswerBytes = 44;    // messages 17 and 126: the result at byte 40
constexpr uint32_t kMaxSequenceNumber = 32767;

// A sequence number drawn from the system's random source, 0 to 32767 (the
// range the cameras take).
uint32_t DrawSequenceNumber();

// The 32 hex digits of the digest over password, number and tag.
QByteArray Digest(const QByteArray& password, uint32_t number, const QByteArray& tag);

// The body of a password check: type 16 (44 bytes) or 125 (76 bytes).
QByteArray PasswordCheckBody(uint32_t type, const QByteArray& password, uint32_t number, const QByteArray& tag);

// What a password-check answer (17 or 126) says: the sequence number the
// camera echoes at byte 36 and the result at byte 40 (0: the password is
// right). False for a body shorter than 44 bytes.
struct PasswordAnswer {
  uint32_t number = 0;
  int32_t result = -1;
};
bool ParsePasswordAnswer(const char* body, int length, PasswordAnswer* out);

// Little-endian 32-bit reads and writes at a byte offset.
uint32_t ReadLe32(const char* at);
void WriteLe32(char* at, uint32_t value);

}  // namespace cammsg
