#include "passwordcipher.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <QByteArray>

#include "log.h"

namespace {

std::mutex g_keyMutex;  // guards the two below
uint8_t g_key[16];
bool g_haveKey = false;

bool CurrentKey(uint8_t key[16]) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  if (!g_haveKey) return false;
  std::memcpy(key, g_key, 16);
  return true;
}

void Transpose(uint8_t block[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(block[4 * r + c], block[4 * c + r]);
}

// The key's check value: the first 4 bytes of a zero block sealed under it,
// in hexadecimal. It goes with every stored password, so that a password
// sealed under another key is told apart instead of opening into garbage.
QByteArray KeyCheck(AesCipher& cipher) {
  uint8_t block[16] = {};
  cipher.EncryptBlock(block);
  return QByteArray(reinterpret_cast<const char*>(block), 4).toHex();
}

}  // namespace

void SetPasswordKey(const uint8_t key[16]) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  std::memcpy(g_key, key, 16);
  g_haveKey = true;
}

void ClearPasswordKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  std::memset(g_key, 0, sizeof(g_key));
  g_haveKey = false;
}

AesCipher::AesCipher(int keySizeIndex, const uint8_t* key) : m_keySizeIndex(keySizeIndex) {
  mbedtls_aes_init(&m_encryptKeys);
  mbedtls_aes_init(&m_decryptKeys);
  if (keySizeIndex != 0 || !key) return;
  m_rounds = 10;
  m_keyWords = 4;
  std::memcpy(m_key, key, 4 * m_keyWords);
  m_valid = ExpandKey();
}

AesCipher::~AesCipher() {
  FreeRoundKeys();
  std::memset(m_key, 0, sizeof(m_key));
}

bool AesCipher::ExpandKey() {
  const unsigned bits = static_cast<unsigned>(m_keyWords * 32);
  return mbedtls_aes_setkey_enc(&m_encryptKeys, m_key, bits) == 0 &&
         mbedtls_aes_setkey_dec(&m_decryptKeys, m_key, bits) == 0;
}

void AesCipher::FreeRoundKeys() {
  mbedtls_aes_free(&m_encryptKeys);  // wipes the round keys
  mbedtls_aes_free(&m_decryptKeys);
}

void AesCipher::EncryptBlock(uint8_t state[16]) {
  Transpose(state);
  mbedtls_aes_crypt_ecb(&m_encryptKeys, MBEDTLS_AES_ENCRYPT, state, state);
  Transpose(state);
}

void AesCipher::DecryptBlock(uint8_t state[16]) {
  Transpose(state);
  mbedtls_aes_crypt_ecb(&m_decryptKeys, MBEDTLS_AES_DECRYPT, state, state);
  Transpose(state);
}

uint8_t* AesCipher::Encrypt(const uint8_t* in, size_t length, uint8_t* out) {
  for (size_t done = 0; done < length; done += 16) {
    uint8_t block[16] = {};
    std::memcpy(block, in + done, std::min<size_t>(16, length - done));
    EncryptBlock(block);
    std::memcpy(out + done, block, 16);
  }
  return out;
}

uint8_t* AesCipher::Decrypt(const uint8_t* in, size_t length, uint8_t* out) {
  for (size_t done = 0; done < length; done += 16) {
    uint8_t block[16] = {};
    std::memcpy(block, in + done, std::min<size_t>(16, length - done));
    DecryptBlock(block);
    std::memcpy(out + done, block, 16);
  }
  return out;
}

namespace {

constexpr size_t kSealedBytes = kPasswordFieldBytes - 1;  // 63: the bytes after the form byte
constexpr size_t kOldFormMaxBytes = 32;                    // the older form's longest password

// The form byte of the stored form under this cipher's key.
uint8_t FormByte(AesCipher& cipher) {
  uint8_t block[16] = {};
  cipher.EncryptBlock(block);
  return static_cast<uint8_t>(0x80 | (block[0] & 0x7f));
}

// 63 bytes in place: blocks 0 to 2 in code-book order, the last 15 bytes by
// ciphertext stealing from block 2.
void Seal(AesCipher& cipher, uint8_t data[kSealedBytes]) {
  cipher.EncryptBlock(data);
  cipher.EncryptBlock(data + 16);
  uint8_t x[16];
  std::memcpy(x, data + 32, 16);
  cipher.EncryptBlock(x);  // X = E(P3)
  uint8_t y[16];
  std::memcpy(y, data + 48, 15);  // Y = P4 || last byte of X
  y[15] = x[15];
  cipher.EncryptBlock(y);
  std::memcpy(data + 32, y, 16);  // C3 = E(Y)
  std::memcpy(data + 48, x, 15);  // C4 = first 15 bytes of X
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
}

void Open(AesCipher& cipher, uint8_t data[kSealedBytes]) {
  cipher.DecryptBlock(data);
  cipher.DecryptBlock(data + 16);
  uint8_t y[16];
  std::memcpy(y, data + 32, 16);
  cipher.DecryptBlock(y);  // Y = P4 || last byte of X
  uint8_t x[16];
  std::memcpy(x, data + 48, 15);
  x[15] = y[15];
  cipher.DecryptBlock(x);  // P3
  std::memcpy(data + 32, x, 16);
  std::memcpy(data + 48, y, 15);
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
}

// The key into a cipher object; false (logged) when there is none.
bool MakeCipher(std::unique_ptr<AesCipher>* cipher, const char* what) {
  uint8_t key[16];
  if (!CurrentKey(key)) {
    Log(LOG_ERROR, "%s failed: no password key!!!", what);
    return false;
  }
  cipher->reset(new AesCipher(0, key));
  std::memset(key, 0, sizeof(key));
  if (!(*cipher)->IsValid()) {
    Log(LOG_ERROR, "%s failed: the cipher cannot be set up!!!", what);
    return false;
  }
  return true;
}

// The older form: base64 of the cipher text, a dot, the key's check value.
int DecodeOldForm(const char* stored, char* out) {
  const size_t length = strnlen(stored, kPasswordFieldBytes);
  const QByteArray text(stored, static_cast<int>(length));
  const int dot = text.indexOf('.');
  const auto decoded = QByteArray::fromBase64Encoding(text.left(dot), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& sealed = decoded.decoded;
  if (dot < 0 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || sealed.isEmpty() ||
      sealed.size() % 16 != 0 || static_cast<size_t>(sealed.size()) > kOldFormMaxBytes) {
    Log(LOG_ERROR, "Decode failed: the stored password is not in a stored form!!!");
    return PWD_BAD_STORED;
  }
  std::unique_ptr<AesCipher> cipher;
  if (!MakeCipher(&cipher, "Decode")) return PWD_NO_CIPHER;
  if (text.mid(dot + 1) != KeyCheck(*cipher)) {
    Log(LOG_ERROR, "Decode failed: the stored password was sealed under another key!!!");
    return PWD_BAD_STORED;
  }
  uint8_t plain[kOldFormMaxBytes];
  cipher->Decrypt(reinterpret_cast<const uint8_t*>(sealed.constData()), static_cast<size_t>(sealed.size()), plain);
  // A password of ours is its text followed by zero bytes only, and never
  // empty; anything else is damaged.
  const size_t textLength = strnlen(reinterpret_cast<const char*>(plain), static_cast<size_t>(sealed.size()));
  bool ok = textLength > 0 && textLength + 16 > static_cast<size_t>(sealed.size());
  for (size_t i = textLength; ok && i < static_cast<size_t>(sealed.size()); ++i) ok = plain[i] == 0;
  if (!ok) {
    std::memset(plain, 0, sizeof(plain));
    Log(LOG_ERROR, "Decode failed: the stored password is damaged!!!");
    return PWD_BAD_STORED;
  }
  std::memcpy(out, plain, textLength);
  std::memset(plain, 0, sizeof(plain));
  return PWD_OK;
}

}  // namespace

bool IsPasswordText(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    const uint8_t b = p[i];
    if (b < 0x20 || b == 0x7f || b == 0x80 || b == 0xff) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A GBK lead byte: a second byte 0x40..0xFE (not 0x7F), or a four-byte
    // sequence lead, digit, lead, digit.
    if (i + 1 >= length) return false;
    const uint8_t t = p[i + 1];
    if (t >= 0x40 && t <= 0xfe && t != 0x7f) {
      i += 2;
    } else if (t >= 0x30 && t <= 0x39 && i + 3 < length && p[i + 2] >= 0x81 && p[i + 2] <= 0xfe &&
               p[i + 3] >= 0x30 && p[i + 3] <= 0x39) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

int EncodePassword(const char* plain, char* out) {
  if (!plain || !out) return PWD_NO_CIPHER;
  const size_t length = strnlen(plain, kPasswordFieldBytes);
  if (length == 0) return PWD_OK;
  if (length > kMaxCameraPasswordBytes) {
    Log(LOG_ERROR, "Encode failed: the password is longer than %d bytes!!!", int(kMaxCameraPasswordBytes));
    return PWD_TOO_LONG;
  }
  if (!IsPasswordText(plain, length)) {
    Log(LOG_ERROR, "Encode failed: the password is not a text the dialogs give!!!");
    return PWD_TOO_LONG;
  }
  std::unique_ptr<AesCipher> cipher;
  if (!MakeCipher(&cipher, "Encode")) return PWD_NO_CIPHER;
  uint8_t sealed[kSealedBytes] = {};
  std::memcpy(sealed, plain, length);
  Seal(*cipher, sealed);
  out[0] = static_cast<char>(FormByte(*cipher));
  std::memcpy(out + 1, sealed, sizeof sealed);
  std::memset(sealed, 0, sizeof(sealed));
  return PWD_OK;
}

int DecodePassword(const char* stored, char* out) {
  if (!stored || !out) return PWD_NO_CIPHER;
  const auto form = static_cast<uint8_t>(stored[0]);
  if (form == 0) {
    // The empty password, or a damaged field.
    for (size_t i = 1; i < kPasswordFieldBytes; ++i)
      if (stored[i] != 0) {
        Log(LOG_ERROR, "Decode failed: the stored password is damaged!!!");
        return PWD_BAD_STORED;
      }
    return PWD_OK;
  }
  if (form < 0x80) return DecodeOldForm(stored, out);
  std::unique_ptr<AesCipher> cipher;
  if (!MakeCipher(&cipher, "Decode")) return PWD_NO_CIPHER;
  if (form != FormByte(*cipher)) {
    Log(LOG_ERROR, "Decode failed: the stored password was sealed under another key!!!");
    return PWD_BAD_STORED;
  }
  uint8_t plain[kSealedBytes];
  std::memcpy(plain, stored + 1, sizeof plain);
  Open(*cipher, plain);
  const size_t textLength = strnlen(reinterpret_cast<const char*>(plain), sizeof plain);
  bool ok = textLength > 0 && IsPasswordText(reinterpret_cast<const char*>(plain), textLength);
  for (size_t i = textLength; ok && i < sizeof plain; ++i) ok = plain[i] == 0;
  if (!ok) {
    std::memset(plain, 0, sizeof(plain));
    Log(LOG_ERROR, "Decode failed: the stored password was sealed under another key or is damaged!!!");
    return PWD_BAD_STORED;
  }
  std::memcpy(out, plain, textLength);
  std::memset(plain, 0, sizeof(plain));
  return PWD_OK;
}
