/* Audio parameters of the decode library: what a decoder's audio is and how
 * its PCM is played. Plain C so that the library's C interface can use it. */
#ifndef PICTAL_SOUND_TYPES_H
#define PICTAL_SOUND_TYPES_H

#include <stdint.h>

/* Four signed 32-bit fields, in this order. The four values, compared as a
 * whole, decide whether the shared sound device must be reopened. */
typedef struct AudioParam {
  int32_t codec;         /* 0 none, 100 ADPCM, 101 G.726, 102 G.711 A-law, 103 16-bit PCM */
  int32_t channels;      /* number of channels */
  int32_t bitsPerSample; /* bits per sample of the decoded PCM */
  int32_t samplesPerSec; /* sample rate in Hz */
} AudioParam;

#ifdef __cplusplus
static_assert(sizeof(AudioParam) == 16, "AudioParam is four 32-bit fields");
#endif

#endif /* PICTAL_SOUND_TYPES_H */
