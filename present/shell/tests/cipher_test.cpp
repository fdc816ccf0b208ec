#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QByteArray>
#include <gtest/gtest.h>

#include "passwordcipher.h"

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

void Transpose(uint8_t b[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(b[4 * r + c], b[4 * c + r]);
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

class PasswordCipher : public testing::Test {
 protected:
  void SetUp() override { SetPasswordKey(kKey); }
  void TearDown() override { ClearPasswordKey(); }
};

// The published FIPS-197 examples, through this cipher's row-by-row byte
// order: encrypting the transposed plain text gives the transposed cipher
// text, and decrypting gives the block back.
TEST(AesCipherBlocks, Fips197VectorsThroughTheRowByRowOrder) {
  struct Vector {
    const char *key, *plain, *cipher;
  };
  const Vector vectors[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
  };
  for (const Vector& v : vectors) {
    const QByteArray key = Hex(v.key);
    AesCipher cipher(0, reinterpret_cast<const uint8_t*>(key.constData()));
    ASSERT_TRUE(cipher.IsValid());
    uint8_t block[16], want[16];
    std::memcpy(block, Hex(v.plain).constData(), 16);
    std::memcpy(want, Hex(v.cipher).constData(), 16);
    Transpose(block);
    Transpose(want);
    uint8_t sealed[16];
    std::memcpy(sealed, block, 16);
    cipher.EncryptBlock(sealed);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(sealed), 16).toHex(), QByteArray(reinterpret_cast<char*>(want), 16).toHex());
    // The standard's column order would give another block.
    uint8_t columnOrder[16];
    std::memcpy(columnOrder, Hex(v.plain).constData(), 16);
    cipher.EncryptBlock(columnOrder);
    EXPECT_NE(std::memcmp(columnOrder, Hex(v.cipher).constData(), 16), 0);
    cipher.DecryptBlock(sealed);
    EXPECT_EQ(std::memcmp(sealed, block, 16), 0);
  }
}

// A random text a dialog could give: printable ASCII and two-byte GBK
// characters, exactly length bytes.
std::string RandomText(std::mt19937& rng, size_t length) {
  std::string text;
  while (text.size() < length) {
    if (length - text.size() >= 2 && rng() % 3 == 0) {
      text.push_back(static_cast<char>(0x81 + rng() % 0x7e));
      uint8_t trail = static_cast<uint8_t>(0x40 + rng() % 0xbf);
      if (trail == 0x7f) trail = 0x80;
      text.push_back(static_cast<char>(trail));
    } else {
      text.push_back(static_cast<char>(0x20 + rng() % 0x5f));
    }
  }
  return text;
}

std::string Field(const char (&field)[kPasswordFieldBytes]) { return std::string(field, kPasswordFieldBytes); }

TEST_F(PasswordCipher, RandomPasswordsRoundTripAndNeverShowInTheStoredForm) {
  std::mt19937 rng(20240219);
  int withZeroBytes = 0;
  for (int i = 0; i < 500; ++i) {
    const std::string plain = RandomText(rng, 1 + rng() % kMaxCameraPasswordBytes);
    char stored[kPasswordFieldBytes] = {};
    ASSERT_EQ(EncodePassword(plain.c_str(), stored), PWD_OK);
    EXPECT_GE(static_cast<uint8_t>(stored[0]), 0x80);  // the form byte
    if (plain.size() >= 4) {
      EXPECT_EQ(Field(stored).find(plain), std::string::npos);
    }
    withZeroBytes += std::memchr(stored, 0, sizeof stored) != nullptr;
    char back[kPasswordFieldBytes];
    std::memset(back, 0, sizeof(back));
    ASSERT_EQ(DecodePassword(stored, back), PWD_OK);
    EXPECT_EQ(std::string(back), plain);
    for (size_t k = plain.size(); k < sizeof(back); ++k) ASSERT_EQ(back[k], 0) << "byte " << k;
  }
  // Zero bytes inside the stored form do not cut it: it is a field of bytes.
  EXPECT_GT(withZeroBytes, 0);
}

// Every password a dialog accepts (at most 63 bytes of its 8-bit text)
// is stored and read back; one byte more is refused, never cut.
TEST_F(PasswordCipher, BoundariesInAsciiAndMultiByteText) {
  const std::string han = "\xc3\xdc";                  // one two-byte GBK character
  const std::string four = "\x81\x30\x81\x30";         // one four-byte sequence
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string plain;
    int result;
  };
  const Case cases[] = {
      {"empty", "", PWD_OK},
      {"one byte", "a", PWD_OK},
      {"15 ASCII", std::string(15, 'a'), PWD_OK},
      {"16 ASCII", std::string(16, 'b'), PWD_OK},
      {"17 ASCII", std::string(17, 'c'), PWD_OK},
      {"47 ASCII", std::string(47, 'd'), PWD_OK},
      {"48 ASCII", std::string(48, 'e'), PWD_OK},
      {"62 ASCII", std::string(62, 'f'), PWD_OK},
      {"63 ASCII", std::string(63, 'g'), PWD_OK},
      {"64 ASCII", std::string(64, 'h'), PWD_TOO_LONG},
      {"31 two-byte characters (62 bytes)", times(han, 31), PWD_OK},
      {"31 two-byte characters and a letter (63 bytes)", times(han, 31) + "x", PWD_OK},
      {"32 two-byte characters (64 bytes)", times(han, 32), PWD_TOO_LONG},
      {"a four-byte sequence ending at byte 63", std::string(59, 'i') + four, PWD_OK},
      {"a two-byte character cut at the end", std::string(10, 'j') + han.substr(0, 1), PWD_TOO_LONG},
      {"a control character", "ab\x01" "cd", PWD_TOO_LONG},
  };
  for (const Case& c : cases) {
    char stored[kPasswordFieldBytes] = {};
    EXPECT_EQ(EncodePassword(c.plain.c_str(), stored), c.result) << c.name;
    if (c.result != PWD_OK) {
      EXPECT_EQ(Field(stored), std::string(kPasswordFieldBytes, '\0')) << c.name << ": nothing written";
      continue;
    }
    if (c.plain.empty()) {
      EXPECT_EQ(Field(stored), std::string(kPasswordFieldBytes, '\0')) << c.name;
    }
    char back[kPasswordFieldBytes] = {};
    EXPECT_EQ(DecodePassword(stored, back), PWD_OK) << c.name;
    EXPECT_EQ(std::string(back), c.plain) << c.name;
  }
}

// The stored form of the earlier versions: base64 of the code-book cipher
// text (at most 32 bytes of password), a dot and 8 hexadecimal digits of the
// key's check value. Files written by them still open.
TEST_F(PasswordCipher, TheOlderStoredFormStillOpens) {
  AesCipher cipher(0, kKey);
  uint8_t zero[16] = {};
  cipher.EncryptBlock(zero);
  const QByteArray check = QByteArray(reinterpret_cast<char*>(zero), 4).toHex();
  for (const std::string& plain : {std::string("123"), std::string(16, 'p'), std::string(32, 'q')}) {
    uint8_t sealed[32] = {};
    cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), sealed);
    const int blocks = static_cast<int>((plain.size() + 15) / 16);
    const QByteArray text = QByteArray(reinterpret_cast<char*>(sealed), 16 * blocks).toBase64() + '.' + check;
    char field[kPasswordFieldBytes] = {};
    std::memcpy(field, text.constData(), static_cast<size_t>(text.size()));
    char back[kPasswordFieldBytes] = {};
    ASSERT_EQ(DecodePassword(field, back), PWD_OK) << plain;
    EXPECT_EQ(std::string(back), plain);
  }
}

// A stored field that is not a password of ours under this key counts as
// missing: the call fails and leaves the output alone.
TEST_F(PasswordCipher, ForeignStoredFieldsAreRefused) {
  std::mt19937 rng(7);
  std::vector<std::string> underOtherKey;  // sealed under kKey, read under otherKey
  for (int i = 0; i < 300; ++i) {
    char field[kPasswordFieldBytes] = {};
    ASSERT_EQ(EncodePassword(RandomText(rng, 1 + rng() % kMaxCameraPasswordBytes).c_str(), field), PWD_OK);
    underOtherKey.push_back(Field(field));
  }
  char oneByteChanged[kPasswordFieldBytes] = {};
  ASSERT_EQ(EncodePassword("a-sound-password", oneByteChanged), PWD_OK);
  oneByteChanged[20] ^= 0x01;
  static const uint8_t otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  char olderFormOtherKey[kPasswordFieldBytes] = {};
  {
    AesCipher other(0, otherKey);
    uint8_t zero[16] = {}, sealed[16] = {};
    other.EncryptBlock(zero);
    other.Encrypt(reinterpret_cast<const uint8_t*>("123"), 3, sealed);
    const QByteArray text = QByteArray(reinterpret_cast<char*>(sealed), 16).toBase64() + '.' +
                            QByteArray(reinterpret_cast<char*>(zero), 4).toHex();
    std::memcpy(olderFormOtherKey, text.constData(), static_cast<size_t>(text.size()));
  }

  // Each field is read under the key of the case.
  struct Case {
    const char* name;
    std::string field;
    const uint8_t* key;
  };
  std::vector<Case> cases = {
      {"plain text", "123", kKey},
      {"not base64", "!!!!----!!!!----!!!!----", kKey},
      {"older form without key check", QByteArray(16, 'x').toBase64().toStdString(), kKey},
      {"older form of 15 bytes", (QByteArray(15, 'x').toBase64() + ".00000000").toStdString(), kKey},
      {"older form of 48 bytes", (QByteArray(48, 'x').toBase64() + ".00000000").toStdString(), kKey},
      {"64 bytes without a zero", std::string(64, 'A'), kKey},
      {"a zero first byte before other bytes", std::string("\0abc", 4), kKey},
      {"one byte changed", Field(oneByteChanged), kKey},
      {"older form sealed under another key", Field(olderFormOtherKey), kKey},
  };
  for (const std::string& f : underOtherKey) cases.push_back({"sealed under another key", f, otherKey});
  for (const Case& c : cases) {
    SetPasswordKey(c.key);
    char field[kPasswordFieldBytes] = {};
    std::memcpy(field, c.field.data(), std::min(sizeof(field), c.field.size()));
    char out[kPasswordFieldBytes] = {};
    EXPECT_EQ(DecodePassword(field, out), PWD_BAD_STORED) << c.name;
    EXPECT_EQ(out[0], 0) << c.name;
  }
}

TEST(PasswordCipherSetup, NullArgumentsAndMissingKeyAreRefused) {
  ClearPasswordKey();
  char out[kPasswordFieldBytes] = {};
  EXPECT_EQ(EncodePassword(nullptr, out), PWD_NO_CIPHER);
  EXPECT_EQ(EncodePassword("123", nullptr), PWD_NO_CIPHER);
  EXPECT_EQ(DecodePassword(nullptr, out), PWD_NO_CIPHER);
  EXPECT_EQ(DecodePassword("x", nullptr), PWD_NO_CIPHER);
  EXPECT_EQ(EncodePassword("123", out), PWD_NO_CIPHER);  // no key: nothing is sealed
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(EncodePassword("", out), PWD_OK);            // the empty password needs no key
}

}  // namespace
