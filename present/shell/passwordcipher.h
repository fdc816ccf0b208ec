// The camera-password cipher: camera passwords are plain text in memory and
// encrypted in the device store (the szPasswd field of DeviceInfo_s).
//
// The block cipher is AES-128 in electronic code book over a zero-filled
// buffer, with the 16 bytes of a block laid into the cipher state row by row
// (standard AES lays them column by column): a block is transposed as a 4 x 4
// byte matrix, encrypted with standard AES-128 and transposed back.
//
// The stored form is the cipher text in base64, a dot and the key's check
// value (8 hexadecimal digits: the first 4 bytes of a zero block sealed under
// the key), at most 53 characters for the longest password (32 bytes),
// NUL-terminated in the 64-byte field. Raw cipher bytes cannot be kept in a
// NUL-terminated field: about one password in sixteen has a zero byte in its
// cipher text. The check value tells a password sealed under another key
// (settings made anew) from one of ours, so it is asked for again instead of
// being opened into garbage.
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

// The longest camera password, in bytes of its 8-bit text: what the password
// dialogs accept.
constexpr size_t kMaxCameraPasswordBytes = 32;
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
// An empty password writes nothing. Never logs the password or its cipher text.
int EncodePassword(const char* plain, char* out);
// stored: the content of a stored password field (kPasswordFieldBytes, read up
// to its first zero byte); out: a zero-filled kPasswordFieldBytes buffer that
// receives the plain text followed by zero bytes. An all-zero field is the
// empty password. On failure out is left as it was: the caller treats the
// password as missing.
int DecodePassword(const char* stored, char* out);
