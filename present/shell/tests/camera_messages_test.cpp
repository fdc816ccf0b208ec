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

// Message 34: the digest of the OLD password, the new password at 36, the
// number at 72, a zero result word; message 127: digest, number, start, end.
TEST(CameraMessages, PasswordChangeAndAlarmQueryByteForByte) {
  const QByteArray change = cammsg::PasswordChangeBody("111", "abc123", 4660, "tunnixdigest");
  QByteArray want(80, '\0');
  want.replace(0, 32, CameraDigest("111", 4660, "tunnixdigest"));
  want.replace(36, 6, "abc123");
  want[72] = 0x34;
  want[73] = 0x12;
  EXPECT_EQ(change.toHex(), want.toHex());
  // A new password never runs into the number.
  const QByteArray longest = cammsg::PasswordChangeBody("1", QByteArray(40, 'x'), 1, "t");
  EXPECT_EQ(longest.mid(36, 36), QByteArray(35, 'x') + '\0');

  const QByteArray query = cammsg::AlarmQueryBody("pw", 32767, 0x01020304, 0xA0B0C0D0, "firmwaretag");
  want = QByteArray(48, '\0');
  want.replace(0, 32, CameraDigest("pw", 32767, "firmwaretag"));
  want.replace(36, 12, QByteArray::fromHex("ff7f0000" "04030201" "d0c0b0a0"));
  EXPECT_EQ(query.toHex(), want.toHex());
}

// The camera's answers are outside input: each is read only as far as its
// body holds, and a list whose count promises more than the body holds is
// dropped whole.
TEST(CameraMessages, AlarmAndPasswordChangeAnswersAreCheckedBeforeTheyAreRead) {
  auto item = [](uint32_t type, uint32_t time, int32_t index, const QByteArray& text) {
    QByteArray b(52, '\0');
    cammsg::WriteLe32(b.data(), type);
    cammsg::WriteLe32(b.data() + 4, time);
    cammsg::WriteLe32(b.data() + 8, static_cast<uint32_t>(index));
    b.replace(12, std::min(40, text.size()), text.left(40));
    return b;
  };
  auto list = [](int32_t count, const QByteArray& items) {
    QByteArray b(4, '\0');
    cammsg::WriteLe32(b.data(), static_cast<uint32_t>(count));
    return b + items;
  };
  const QByteArray two = item(2, 1700000000, 7, "motion") + item(31, 1700000100, 8, QByteArray(40, 'z'));
  struct Case {
    const char* what;
    QByteArray body;
    bool ok;
    size_t entries;
  };
  const Case cases[] = {
      {"two whole entries", list(2, two), true, 2},
      {"an empty batch", list(0, QByteArray()), true, 0},
      {"bytes past the last entry", list(1, two), true, 1},
      {"a count larger than the body", list(3, two), false, 0},
      {"half an entry", list(2, two.left(80)), false, 0},
      {"a negative count", list(-1, two), false, 0},
      {"no whole count", QByteArray(3, '\0'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<cammsg::P2pAlarmLogItem_S> out;
    EXPECT_EQ(cammsg::ParseAlarmList(c.body.constData(), c.body.size(), &out), c.ok);
    EXPECT_EQ(out.size(), c.entries);
  }
  std::vector<cammsg::P2pAlarmLogItem_S> out;
  ASSERT_TRUE(cammsg::ParseAlarmList(list(2, two).constData(), 108, &out));
  EXPECT_EQ(out[0].type, 2u);
  EXPECT_EQ(out[0].time, 1700000000u);
  EXPECT_EQ(out[0].index, 7);
  EXPECT_STREQ(out[0].text, "motion");
  EXPECT_EQ(QByteArray(out[1].text, 40), QByteArray(40, 'z'));  // a full text has no terminator

  int32_t status = 0;
  EXPECT_TRUE(cammsg::ParseAlarmStatus("\x04\0\0\0", 4, &status));
  EXPECT_EQ(status, 4);
  EXPECT_FALSE(cammsg::ParseAlarmStatus("\x02\0\0", 3, &status));

  QByteArray answer(80, '\0');
  cammsg::WriteLe32(answer.data() + 76, 1);
  int32_t result = 0;
  EXPECT_TRUE(cammsg::ParsePasswordChangeAnswer(answer.constData(), 80, &result));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(cammsg::ParsePasswordChangeAnswer(answer.constData(), 79, &result));
}

}  // namespace
