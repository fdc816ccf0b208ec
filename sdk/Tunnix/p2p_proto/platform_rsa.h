// The RSA public operation of the platform login: a raw RSAEP (no padding)
// with a 512-bit modulus and the public exponent 65537. The key size and
// the raw operation are the platform's wire format.
#pragma once

#include <stdint.h>

constexpr int kPlatformRsaBadModulus = -1;   // not a full 512-bit modulus, or not a usable key
constexpr int kPlatformRsaBadInput = -2;     // the block is not below the modulus

// out = in^65537 mod modulus, all three 64-byte big-endian numbers.
// 0, or one of the codes above (the reason is logged).
int platform_rsa_encrypt(const uint8_t modulus[64], const uint8_t in[64], uint8_t out[64]);
