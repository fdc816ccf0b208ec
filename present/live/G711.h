// G.711 expansion: 8-bit A-law and mu-law code words to 16-bit linear PCM.
// Used by the live recorder before it stores audio and by the MP4 writer
// before it encodes audio. Stateless; callable from any thread.
#pragma once

#include <cstdint>

// Each writes one 16-bit sample to out per input byte, in order, and returns
// the number of bytes written (2 * count). A count below 1 writes nothing and
// returns 0. out must have room for count samples.
int32_t AlawToPcm(int16_t* out, const uint8_t* in, int32_t count);
int32_t UlawToPcm(int16_t* out, const uint8_t* in, int32_t count);
