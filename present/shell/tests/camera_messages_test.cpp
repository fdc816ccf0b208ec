// The password-check bodies byte for byte and the answers as outside input.
#include <set>

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "cameramessages.h"

namespace {

// The digest the camera computes: MD5 over "<password>:<number>:<tag>" in
// lower-case hex (an independent computation).
QByteArray CameraDigest(const QByteArray& password, uint32_t number, const QByteArray& tag) {
  return QCryptographicHash::hash(password + ':' + QByteArray::number(number) + ':' + tag, QCryptographicHash::Md5)
      .toHex();
}

TEST(CameraMessages, PasswordChecksByteForByte) {
  struct Case {
    uint32_t type;
    QByteArray password;
    uint32_t number;
    QByteArray tag;
    int size;
  };
  const Case cases[] = {
      {cammsg::kPwdCheck2, "111", 0, "tunnixdigest", 76},
      {cammsg::kPwdCheck, "111", 32767, "tunnixdigest", 44},
      {cammsg::kPwdCheck, "pässwort-with-32-characters-long", 4660, "firmwaretag", 44},
      {cammsg::kPwdCheck2, "", 258, "t", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.toStdString() + " " + std::to_string(c.number));
    const QByteArray body = cammsg::PasswordCheckBody(c.type, c.password, c.number, c.tag);
    ASSERT_EQ(body.size(), c.size);
    QByteArray want(c.size, '\0');
    want.replace(0, 32, CameraDigest(c.password, c.number, c.tag));
    want[36] = char(c.number & 0xff);  // little-endian at byte 36
    want[37] = char((c.number >> 8) & 0xff);
    EXPECT_EQ(body.toHex(), want.toHex());
  }
  // One body written out in full: message 16 for "111", number 4660, the default tag.
  const QByteArray fixed = cammsg::PasswordCheckBody(cammsg::kPwdCheck, "111", 4660, "tunnixdigest");
  EXPECT_EQ(fixed.mid(36).toHex(), QByteArray("3412000000000000"));
  EXPECT_EQ(fixed.left(32), CameraDigest("111", 4660, "tunnixdigest"));
  EXPECT_EQ(fixed.mid(32, 4), QByteArray(4, '\0'));
}

TEST(CameraMessages, AnswersAreCheckedBeforeTheyAreRead) {
  QByteArray body(44, '\0');
  cammsg::WriteLe32(body.data() + 36, 1234);
  cammsg::WriteLe32(body.data() + 40, static_cast<uint32_t>(-7));
  cammsg::PasswordAnswer a;
  ASSERT_TRUE(cammsg::ParsePasswordAnswer(body.constData(), body.size(), &a));
  EXPECT_EQ(a.number, 1234u);
  EXPECT_EQ(a.result, -7);
  EXPECT_TRUE(cammsg::ParsePasswordAnswer((body + "tail").constData(), body.size() + 4, &a));
  EXPECT_FALSE(cammsg::ParsePasswordAnswer(body.constData(), 43, &a));
  EXPECT_FALSE(cammsg::ParsePasswordAnswer(nullptr, 44, &a));
}

TEST(CameraMessages, SequenceNumbersComeFromTheCamerasRange) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t n = cammsg::DrawSequenceNumber();
    ASSERT_LE(n, cammsg::kMaxSequenceNumber);
    seen.insert(n);
  }
  EXPECT_GT(seen.size(), 1500u);  // not one value per second, as a clock-seeded generator gives
}

}  // namespace
