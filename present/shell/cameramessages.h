// The bodies of the command messages the shell's dialogs send to a camera and
// of the camera's answers. A request begins with the 36-byte digest field
// (32 lower-case hex digits of md5_hex_digest over the camera password, the
// request's sequence number and the digest tag the camera firmware shares,
// then zero bytes) and the sequence number at byte 36. Every number is
// little-endian. Answers are outside input: their lengths are checked before
// a field is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>

namespace cammsg {

enum : uint32_t {
  kPwdCheck = 16,          // password check
  kPwdCheckAnswer = 17,
  kPwdCheck2 = 125,        // second password check
  kPwdCheck2Answer = 126,
  kPwdChange = 34,         // password change
  kPwdChangeAnswer = 35,
  kAlarmQuery = 127,       // alarm log query
  kAlarmList = 129,        // a batch of alarm log entries
  kAlarmStatus = 130,      // the end (or failure) of an alarm log query
};

constexpr int kDigestBytes = 36;
constexpr int kPwdCheckBytes = 44;     // message 16
constexpr int kPwdCheck2Bytes = 76;    // message 125
constexpr int kPwdAnswerBytes = 44;    // messages 17 and 126: the result at byte 40
constexpr int kPwdChangeBytes = 80;    // messages 34 and 35: new password at 36, number at 72, result at 76
constexpr int kPwdChangeNewAt = 36;
constexpr int kPwdChangeNumberAt = 72;
constexpr int kPwdChangeResultAt = 76;
constexpr int kMaxNewPasswordBytes = 35;  // the new password's field keeps a terminator
constexpr int kAlarmQueryBytes = 48;   // message 127
constexpr int kAlarmItemBytes = 52;    // one entry of message 129
constexpr uint32_t kMaxSequenceNumber = 32767;

// Status values of message 130.
enum : int32_t {
  kAlarmStatusEnd = 2,
  kAlarmStatusEndAlt = 3,
  kAlarmStatusBadPassword = 4,
};

#pragma pack(push, 1)
// One alarm log entry as message 129 carries it.
struct P2pAlarmLogItem_S {
  uint32_t type;  // the alarm type
  uint32_t time;  // seconds since 1970-01-01 00:00 UTC
  int32_t index;  // part of the entry's identity, not shown
  char text[40];  // zero-terminated when shorter than 40 bytes; part of the identity
};
#pragma pack(pop)
static_assert(sizeof(P2pAlarmLogItem_S) == kAlarmItemBytes, "alarm log entry is 52 bytes");
static_assert(offsetof(P2pAlarmLogItem_S, text) == 12, "alarm text at 12");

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

// The body of a password change (message 34, 80 bytes): the digest of the
// OLD password, the new password (at most 35 bytes) at 36, the number at 72.
QByteArray PasswordChangeBody(const QByteArray& oldPassword, const QByteArray& newPassword, uint32_t number,
                              const QByteArray& tag);
// The result of a password-change answer (message 35): the word at byte 76,
// 0 when the camera took the new password. False for a body shorter than 80 bytes.
bool ParsePasswordChangeAnswer(const char* body, int length, int32_t* result);

// The body of an alarm log query (message 127, 48 bytes): the digest, the
// number, start and end in seconds since 1970 UTC.
QByteArray AlarmQueryBody(const QByteArray& password, uint32_t number, uint32_t start, uint32_t end,
                          const QByteArray& tag);
// The entries of message 129 (a count at byte 0, then the entries). False,
// with nothing taken, for a body shorter than its count, a negative count or
// a count that promises more entries than the body holds.
bool ParseAlarmList(const char* body, int length, std::vector<P2pAlarmLogItem_S>* out);
// The status of message 130 (the first word). False for a body shorter than 4 bytes.
bool ParseAlarmStatus(const char* body, int length, int32_t* status);

// Little-endian 32-bit reads and writes at a byte offset.
uint32_t ReadLe32(const char* at);
void WriteLe32(char* at, uint32_t value);

}  // namespace cammsg
