#include "cameramessages.h"

#include <cstring>

#include <QRandomGenerator>

#include "p2p_md5.h"

namespace cammsg {

uint32_t DrawSequenceNumber() { return QRandomGenerator::system()->bounded(kMaxSequenceNumber + 1); }

QByteArray Digest(const QByteArray& password, uint32_t number, const QByteArray& tag) {
  char out[kDigestBytes] = {};
  md5_hex_digest(out, password.constData(), password.size(), tag.constData(), static_cast<int>(number));
  return QByteArray(out, static_cast<int>(strnlen(out, sizeof(out))));
}

QByteArray PasswordCheckBody(uint32_t type, const QByteArray& password, uint32_t number, const QByteArray& tag) {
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

uint32_t ReadLe32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteLe32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace cammsg
