#include <cstring>
#include <random>
#include <string>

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

TEST_F(PasswordCipher, RandomPasswordsRoundTripAndNeverShowInTheStoredForm) {
  std::mt19937 rng(20240219);
  for (int i = 0; i < 500; ++i) {
    const size_t length = 1 + rng() % kMaxCameraPasswordBytes;
    std::string plain;
    for (size_t k = 0; k < length; ++k) plain.push_back(static_cast<char>(1 + rng() % 255));
    char stored[kPasswordFieldBytes] = {};
    ASSERT_EQ(EncodePassword(plain.c_str(), stored), PWD_OK);
    const QByteArray storedText(stored);
    EXPECT_EQ(storedText.size(), (length <= 16 ? 24 : 44) + 9);  // base64 of one or two blocks, key check
    if (length >= 4) {
      EXPECT_FALSE(storedText.contains(QByteArray::fromStdString(plain)));
    }
    char back[kPasswordFieldBytes];
    std::memset(back, 0, sizeof(back));
    ASSERT_EQ(DecodePassword(stored, back), PWD_OK);
    EXPECT_EQ(std::string(back), plain);
    for (size_t k = length; k < sizeof(back); ++k) ASSERT_EQ(back[k], 0) << "byte " << k;
  }
}

// In a NUL-terminated field the raw cipher text of such a password would be
// cut at its zero byte: stored in base64 it comes back whole.
TEST_F(PasswordCipher, PasswordWhoseCipherTextHoldsAZeroByteRoundTrips) {
  AesCipher cipher(0, kKey);
  std::string found;
  for (int n = 0; n < 100000 && found.empty(); ++n) {
    std::string candidate = "pw" + std::to_string(n);
    uint8_t sealed[16];
    cipher.Encrypt(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size(), sealed);
    if (std::memchr(sealed, 0, 16)) found = candidate;
  }
  ASSERT_FALSE(found.empty());
  char stored[kPasswordFieldBytes] = {};
  ASSERT_EQ(EncodePassword(found.c_str(), stored), PWD_OK);
  char back[kPasswordFieldBytes] = {};
  ASSERT_EQ(DecodePassword(stored, back), PWD_OK);
  EXPECT_EQ(std::string(back), found);
}

TEST_F(PasswordCipher, EdgeCases) {
  struct Case {
    const char* name;
    std::string plain;
    int encodeResult;
    int storedLength;  // of the stored text: base64, a dot, 8 digits of key check
  };
  const Case cases[] = {
      {"empty", "", PWD_OK, 0},
      {"one block", std::string(16, 'a'), PWD_OK, 24 + 9},
      {"two blocks", std::string(17, 'b'), PWD_OK, 44 + 9},
      {"longest", std::string(kMaxCameraPasswordBytes, 'c'), PWD_OK, 44 + 9},
      {"over-long", std::string(kMaxCameraPasswordBytes + 1, 'd'), PWD_TOO_LONG, 0},
  };
  for (const Case& c : cases) {
    char stored[kPasswordFieldBytes] = {};
    EXPECT_EQ(EncodePassword(c.plain.c_str(), stored), c.encodeResult) << c.name;
    EXPECT_EQ(static_cast<int>(strnlen(stored, sizeof(stored))), c.storedLength) << c.name;
    if (c.encodeResult != PWD_OK) continue;
    char back[kPasswordFieldBytes] = {};
    EXPECT_EQ(DecodePassword(stored, back), PWD_OK) << c.name;
    EXPECT_EQ(std::string(back), c.plain) << c.name;
  }
}

// A stored field that is not a password of ours counts as missing: the call
// fails and leaves the output alone.
TEST_F(PasswordCipher, ForeignStoredFieldsAreRefused) {
  char underOtherKey[kPasswordFieldBytes] = {}, fullBlockUnderOtherKey[kPasswordFieldBytes] = {};
  ASSERT_EQ(EncodePassword("123", underOtherKey), PWD_OK);
  ASSERT_EQ(EncodePassword("sixteen-letters!", fullBlockUnderOtherKey), PWD_OK);  // no zero padding
  const uint8_t otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SetPasswordKey(otherKey);

  struct Case {
    const char* name;
    QByteArray field;
  };
  const Case cases[] = {
      {"plain text", "123"},
      {"not base64", "!!!!----!!!!----!!!!----"},
      {"no key check", QByteArray(16, 'x').toBase64()},
      {"base64 of 15 bytes", QByteArray(15, 'x').toBase64() + ".00000000"},
      {"base64 of 48 bytes", QByteArray(48, 'x').toBase64() + ".00000000"},
      {"64 bytes without a zero", QByteArray(64, 'A')},
      {"sealed under another key", QByteArray(underOtherKey)},
      {"whole block sealed under another key", QByteArray(fullBlockUnderOtherKey)},
  };
  for (const Case& c : cases) {
    char field[kPasswordFieldBytes] = {};
    std::memcpy(field, c.field.constData(), std::min<size_t>(sizeof(field), c.field.size()));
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
