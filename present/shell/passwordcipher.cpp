#include "passwordcipher.h"

#include <cstring>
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

int EncodePassword(const char* plain, char* out) {
  if (!plain || !out) return PWD_NO_CIPHER;
  const size_t length = strnlen(plain, kPasswordFieldBytes);
  if (length == 0) return PWD_OK;
  if (length > kMaxCameraPasswordBytes) {
    Log(LOG_ERROR, "Encode failed: the password is longer than %d bytes!!!", int(kMaxCameraPasswordBytes));
    return PWD_TOO_LONG;
  }
  uint8_t key[16];
  if (!CurrentKey(key)) {
    Log(LOG_ERROR, "Encode failed: no password key!!!");
    return PWD_NO_CIPHER;
  }
  AesCipher cipher(0, key);
  std::memset(key, 0, sizeof(key));
  if (!cipher.IsValid()) {
    Log(LOG_ERROR, "Encode failed: the cipher cannot be set up!!!");
    return PWD_NO_CIPHER;
  }
  uint8_t sealed[kMaxCameraPasswordBytes];
  const size_t sealedLength = (length - 1) / 16 * 16 + 16;
  cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain), length, sealed);
  const QByteArray text =
      QByteArray::fromRawData(reinterpret_cast<const char*>(sealed), static_cast<int>(sealedLength)).toBase64() +
      '.' + KeyCheck(cipher);
  std::memcpy(out, text.constData(), static_cast<size_t>(text.size()));  // at most 53 of 64 bytes
  std::memset(sealed, 0, sizeof(sealed));
  return PWD_OK;
}

int DecodePassword(const char* stored, char* out) {
  if (!stored || !out) return PWD_NO_CIPHER;
  const size_t length = strnlen(stored, kPasswordFieldBytes);
  if (length == 0) return PWD_OK;
  const QByteArray text(stored, static_cast<int>(length));
  const int dot = text.indexOf('.');
  const auto decoded = QByteArray::fromBase64Encoding(text.left(dot), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& sealed = decoded.decoded;
  if (dot < 0 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || sealed.isEmpty() ||
      sealed.size() % 16 != 0 || static_cast<size_t>(sealed.size()) > kMaxCameraPasswordBytes) {
    Log(LOG_ERROR, "Decode failed: the stored password is not in the stored form!!!");
    return PWD_BAD_STORED;
  }
  uint8_t key[16];
  if (!CurrentKey(key)) {
    Log(LOG_ERROR, "Decode failed: no password key!!!");
    return PWD_NO_CIPHER;
  }
  AesCipher cipher(0, key);
  std::memset(key, 0, sizeof(key));
  if (!cipher.IsValid()) {
    Log(LOG_ERROR, "Decode failed: the cipher cannot be set up!!!");
    return PWD_NO_CIPHER;
  }
  if (text.mid(dot + 1) != KeyCheck(cipher)) {
    Log(LOG_ERROR, "Decode failed: the stored password was sealed under another key!!!");
    return PWD_BAD_STORED;
  }
  uint8_t plain[kMaxCameraPasswordBytes];
  cipher.Decrypt(reinterpret_cast<const uint8_t*>(sealed.constData()), static_cast<size_t>(sealed.size()), plain);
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
