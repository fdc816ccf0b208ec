// The camera-password cipher: camera passwords are plain text in memory and
// encrypted in the device store (the szPasswd field of DeviceInfo_s).
//
// The block cipher is AES-128 in electronic code book over a zero-filled
// buffer, with the 16 bytes of a block laid into the cipher state row by row
// (standard AES lays them column by column): a block is transposed as a 4 x 4
// byte matrix, encrypted with standard AES-128 and transposed back.
//
// The stored form fills the whole 64-byte field (it is kept as bytes, never
// read as a text): a first byte that marks the form and carries 7 bits of
// the key's check value (the first byte of a zero block sealed under the key,
// with the top bit set: never 0 and never a base64 character), then the
// password zero-filled to 63 bytes and sealed in code-book order: three whole
// blocks, and the last 15 bytes by ciphertext stealing (the third block's
// cipher text lends its last byte to the 15, and that block is sealed again
// over them). Raw cipher bytes cannot be kept as a NUL-terminated text: about
// one password in sixteen has a zero byte in its cipher text.
//
// A password opens only when the check byte is the key's and the opened
// bytes are a text without control characters or broken GBK sequences
// followed by zero bytes only; so a password sealed under another key
// (settings made anew) is told apart and asked for again instead of being
// opened into garbage.
//
// The older stored form, base64 of the cipher text of a password of at most
// 32 bytes, a dot and 8 hexadecimal digits of the check value, NUL-terminated,
// is still read.
//
// The key is a setting of the installation (16 bytes); without it nothing can
// be encrypted or decrypted.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/aes.h>

// Results of EncodePassword and DecodePassword.
enum PasswordCipherResult {
  PWD_OK = 0,
  PWD_TOO_LONG = -101,     // the plain text cannot be stored (longer than kMaxCameraPasswordBytes)
  PWD_BAD_STORED = -102,   // the stored text is not a password of ours under this key
  PWD_NO_CIPHER = -103,    // a null argument, or no key / no cipher object
};

// The longest camera password, in bytes of its 8-bit text: what the 64-byte
// password field of a record holds with its terminating zero, and what the
// password dialogs accept.
constexpr size_t kMaxCameraPasswordBytes = 63;
// Size of the password field of DeviceInfo_s.
constexpr size_t kPasswordFieldBytes = 64;

// The installation's key (from the settings); every later call uses it.
void SetPasswordKey(const uint8_t key[16]);
// Forgets the key (tests).
void ClearPasswordKey();

class AesCipher {
 public:
  // keySizeIndex 0: a 16-byte key, 10 rounds (the only size used).
  AesCipher(int keySizeIndex, const uint8_t* key);
  ~AesCipher();
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

  // False when the key could not be set up.
  bool IsValid() const { return m_valid; }

  // Code-book passes over length bytes (the last block zero-filled); out
  // receives ((length - 1) / 16 + 1) * 16 bytes, nothing for length 0.
  uint8_t* Encrypt(const uint8_t* in, size_t length, uint8_t* out);
  uint8_t* Decrypt(const uint8_t* in, size_t length, uint8_t* out);

  // One 16-byte block in place, in this cipher's row-by-row byte order.
  void EncryptBlock(uint8_t state[16]);
  void DecryptBlock(uint8_t state[16]);

 private:
  bool ExpandKey();
  void FreeRoundKeys();

  int m_rounds = 10;
  int m_keyWords = 4;
  int m_keySizeIndex = 0;
  mbedtls_aes_context m_encryptKeys;  // round keys, for each direction
  mbedtls_aes_context m_decryptKeys;
  uint8_t m_key[32] = {};
  bool m_valid = false;
};

// plain: NUL-terminated 8-bit text (read up to kPasswordFieldBytes);
// out: a zero-filled kPasswordFieldBytes buffer that receives the stored form.
// An empty password writes nothing; one that is longer than
// kMaxCameraPasswordBytes, or not a text a dialog gives (control characters,
// broken GBK sequences), is refused (PWD_TOO_LONG). Never logs the password or
// its cipher text.
int EncodePassword(const char* plain, char* out);
// stored: a whole stored password field (kPasswordFieldBytes); out: a
// zero-filled kPasswordFieldBytes buffer that receives the plain text
// followed by zero bytes. An all-zero field is the empty password. On failure
// out is left as it was: the caller keeps the stored form and treats the
// password as missing.
int DecodePassword(const char* stored, char* out);

// True for a text the cipher takes: no control characters, whole GBK
// sequences (two or four bytes) only.
bool IsPasswordText(const char* text, size_t length);
