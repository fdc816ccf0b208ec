/*
 * Builds the request bodies the dialogs send to a camera and reads the fields of its answers, all
 * through the little-endian helpers at the end. Each request body starts zero-filled, gets the
 * digest copied to byte 0 and the sequence number written at byte 36, then its own fields. The
 * parsers check the length first and leave their output untouched when the body is too short.
 */
#include "cameramessages.h"

#include <algorithm>
#include <cstring>

#include <QRandomGenerator>

#include "p2p_md5.h"

namespace cammsg {

// bounded(n) returns 0 to n-1, so adding one gives the full range 0 to 32767.
uint32_t DrawSequenceNumber() { return QRandomGenerator::system()->bounded(kMaxSequenceNumber + 1); }

QByteArray Digest(const QByteArray& password, uint32_t number, const QByteArray& tag) {
  char out[kDigestBytes] = {};
  md5_hex_digest(out, password.constData(), password.size(), tag.constData(), static_cast<int>(number));
  // strnlen stops at the first zero byte in out, or after all 36, so the result holds just the
  // digest's characters.
  return QByteArray(out, static_cast<int>(strnlen(out, sizeof(out))));
}

QByteArray PasswordCheckBody(uint32_t type, const QByteArray& password, uint32_t number, const QByteArray& tag) {
  // Any type other than kPwdCheck2 gets the 44-byte body.
  QByteArray body(type == kPwdCheck2 ? kPwdCheck2Bytes : kPwdCheckBytes, '\0');
  const QByteArray digest = Digest(password, number, tag);
  std::memcpy(body.data(), digest.constData(), static_cast<size_t>(digest.size()));
  WriteLe32(body.data() + kDigestBytes, number);
  return body;
}

bool ParsePasswordAnswer(const char* body, int length, PasswordAnswer* out) {
  if (!body || length < kPwdAnswerBytes) return false;
  out->number = ReadLe32(body + kDigestBytes);
  out->result = static_cast<int32_t>(ReadLe32(body + 40));
  return true;
}

QByteArray PasswordChangeBody(const QByteArray& oldPassword, const QByteArray& newPassword, uint32_t number,
                              const QByteArray& tag) {
  QByteArray body(kPwdChangeBytes, '\0');
  const QByteArray digest = Digest(oldPassword, number, tag);
  std::memcpy(body.data(), digest.constData(), static_cast<size_t>(digest.size()));
  // The copy stops at 35 bytes, so byte 71 stays zero as the field's terminator; a longer new
  // password is cut short.
  std::memcpy(body.data() + kPwdChangeNewAt, newPassword.constData(),
              static_cast<size_t>(std::min(newPassword.size(), kMaxNewPasswordBytes)));
  WriteLe32(body.data() + kPwdChangeNumberAt, number);
  return body;
}

bool ParsePasswordChangeAnswer(const char* body, int length, int32_t* result) {
  if (!body || length < kPwdChangeBytes) return false;
  *result = static_cast<int32_t>(ReadLe32(body + kPwdChangeResultAt));
  return true;
}

QByteArray AlarmQueryBody(const QByteArray& password, uint32_t number, uint32_t start, uint32_t end,
                          const QByteArray& tag) {
  QByteArray body(kAlarmQueryBytes, '\0');
  const QByteArray digest = Digest(password, number, tag);
  std::memcpy(body.data(), digest.constData(), static_cast<size_t>(digest.size()));
  WriteLe32(body.data() + kDigestBytes, number);
  WriteLe32(body.data() + 40, start);
  WriteLe32(body.data() + 44, end);
  return body;
}

bool ParseAlarmList(const char* body, int length, std::vector<P2pAlarmLogItem_S>* out) {
  if (!body || length < 4) return false;
  const int32_t count = static_cast<int32_t>(ReadLe32(body));
  // Dividing first keeps the bound from overflowing: a 100-byte body holds (100 - 4) / 52 = 1
  // entry, so a count of 2 is refused.
  if (count < 0 || count > (length - 4) / kAlarmItemBytes) return false;
  out->clear();
  out->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const char* at = body + 4 + i * kAlarmItemBytes;
    P2pAlarmLogItem_S item;
    item.type = ReadLe32(at);
    item.time = ReadLe32(at + 4);
    item.index = static_cast<int32_t>(ReadLe32(at + 8));
    // All 40 text bytes are copied as received; no terminator is added.
    std::memcpy(item.text, at + 12, sizeof(item.text));
    out->push_back(item);
  }
  return true;
}

bool ParseAlarmStatus(const char* body, int length, int32_t* status) {
  if (!body || length < 4) return false;
  *status = static_cast<int32_t>(ReadLe32(body));
  return true;
}

uint32_t ReadLe32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  // Reading the bytes as unsigned keeps a byte above 0x7f from sign-extending into the higher
  // bits.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteLe32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace cammsg
