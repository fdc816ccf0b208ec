// MD5 (RFC 1321) and the password digest that proves knowledge of a camera
// password in stream, playback, download and command requests.
//
// This file and p2p_md5.cpp depend on nothing else of the library: the main
// program compiles them in as well, so that both sides compute identical
// digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Md5Context {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // number of bits, low word first
    uint8_t buffer[64];  // input not yet transformed
} Md5Context;

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t len);
// Writes the 16-byte digest and clears the context.
void Md5Final(uint8_t digest[16], Md5Context* ctx);

// MD5 of the text's bytes (up to the NUL) as 32 lower-case hex digits and a
// NUL, in a newly allocated 34-byte buffer the caller releases with free().
// Null on a null text or when memory runs out.
char* Md5HexString(const char* text);

// The default of the tag mixed into every password digest. The tag is shared
// with the camera firmware: the application keeps it as a setting with this
// default, uses it for its own digests and hands it to the P2P library
// (P2P_Client_SDK_Set_Option "digest_tag"), so that every caller uses the same text.
// This is the only definition of the default.
#define P2P_DIGEST_TAG "tunnixdigest"

// Writes the lower-case hex MD5 of "<password>:<number>:<tag>" (number as
// signed decimal) to out: 32 digits and a NUL, 33 bytes. Callers give a
// field of at least 33 bytes (the records use 36). The password is taken up
// to its NUL; passwordLen is accepted for the interface's sake and never
// limits or overruns the work buffer. A null password or tag counts as empty.
// Returns 0, or -1 when out is null.
int md5_hex_digest(char* out, const char* password, int passwordLen, const char* tag, int number);

#ifdef __cplusplus
}
#endif
