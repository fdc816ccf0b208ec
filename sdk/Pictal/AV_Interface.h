/* The decode library's C interface: decoder objects that decode H.264 video
 * and camera audio, draw the pictures into a window, play the sound on the
 * shared sound device and write snapshots.
 *
 * A caller creates one decoder per video window (AV_CreateDecoder), feeds it
 * frames (one NAL unit or one audio frame per call), and closes it with
 * exactly one of AV_CloseDecoder or AV_CloseDecoderStream. Frame calls and
 * closing run on one thread; AV_CapPicture may come from any thread. */
#ifndef PICTAL_AV_INTERFACE_H
#define PICTAL_AV_INTERFACE_H

#include <stdint.h>

#include "PictalSoundTypes.h" /* AudioParam */
#include "velko_compat.h"

#ifdef __cplusplus
class CPictal;
extern "C" {
#else
typedef struct CPictal CPictal;
#endif

/* Frame kinds (argument `type` of the frame calls). */
#define AV_TYPE_AUDIO 1
#define AV_TYPE_VIDEO 2

/* Video types (argument `videoType` of AV_CreateDecoder). */
#define AV_VIDEO_H264 1

/* Audio codecs (AudioParam.codec). */
#define AUDIO_TYPE_NONE 0
#define AUDIO_TYPE_ADPCM 100 /* IMA ADPCM, DVI4 blocks */
#define AUDIO_TYPE_G726 101  /* G.726; bitsPerSample 2..5 gives 16..40 kbit/s, other values 16 kbit/s */
#define AUDIO_TYPE_G711A 102 /* G.711 A-law */
#define AUDIO_TYPE_PCM 103   /* 16-bit linear PCM, played as received, no voice header */

/* Result codes. */
#define AV_OK 0
#define AV_ERR_PARAM (-260)  /* missing decoder object or argument; no picture to capture */
#define AV_ERR_NOMEM (-257)  /* no memory for a snapshot */
#define AV_ERR_WRITE (-1045) /* the snapshot file could not be written */

/* Video results of the decoding calls. */
#define AV_DEC_PICTURE 0     /* a picture was delivered */
#define AV_DEC_NEED_MORE (-1) /* stream form: no access unit completed yet */
#define AV_DEC_NO_PICTURE (-2) /* no picture came out (access-unit form: also while assembling) */
#define AV_DEC_ERROR (-3)     /* the access unit could not be decoded; the next IDR recovers */

/* Voice decoding errors (audio frames of codecs 100 to 102). */
#define AV_VOICE_ERR_HEADER (-20)   /* voice header missing or not matching the frame */
#define AV_VOICE_ERR_DECODE (-21)   /* payload could not be decoded */
#define AV_VOICE_ERR_TOO_LARGE (-23) /* payload above 64 KiB */

/* Flags of AV_FrameDecoderStream: with null data, also decode the access
 * unit still being assembled (end of the stream). */
#define AV_STREAM_FLAG_END 1

/* A decoded picture: planar YUV 4:2:0, 8 bits. The planes are packed:
 * yStride equals width and uvStride equals (width + 1) / 2; the chroma
 * planes have (height + 1) / 2 rows. width and height are the visible size.
 * The planes belong to the decoder object and stay valid until two more
 * pictures have been delivered by it, or until it is closed. The plane
 * fields are written only when a picture is delivered. */
typedef struct DecodedPicture {
  uint8_t* Y;
  uint8_t* U;
  uint8_t* V;
  int32_t width;
  int32_t height;
  int32_t yStride;
  int32_t uvStride;
} DecodedPicture;

/* `hwnd` is the window to draw into: an X11 window id, or the handle of a
 * registered memory surface; 0 makes a decoder that decodes without drawing
 * (pictures are decoded, kept for AV_ShowLastFrame and snapshots, and
 * "presented" with result 0 without a display). Returns 1 with the object
 * stored through `decoder`, or 0 on failure (null `decoder`: nothing
 * stored; other failures: null stored). */
VELKO_EXPORT int STDCALL AV_CreateDecoder(uintptr_t hwnd, int videoType, const AudioParam* audio,
                                          CPictal** decoder);
VELKO_EXPORT int STDCALL AV_CloseDecoder(CPictal* decoder);
VELKO_EXPORT int STDCALL AV_CloseDecoderStream(CPictal* decoder);

/* Decodes one frame and presents a decoded picture in the window. The
 * frame is decoded at once: a whole access unit (or the NAL unit that ends
 * one) gives its own picture in this call. Video: 0 drawn (or nothing to
 * draw, or no window), 1 drawing failed, AV_DEC_NO_PICTURE (also for a
 * frame of length 0, which changes nothing), AV_DEC_ERROR. Audio: 0 once
 * the PCM went to the sound device, a voice error, or -1 for an unknown
 * codec. Other kinds: -1. */
VELKO_EXPORT int STDCALL AV_FrameDecoder(CPictal* decoder, const uint8_t* data, int len, int type,
                                         const AudioParam* audio);
/* Decodes one frame without presenting, at once as AV_FrameDecoder does:
 * video 0 with `picture` filled with the picture of the unit just handed
 * in, AV_DEC_NO_PICTURE (no picture completed, or length 0) or
 * AV_DEC_ERROR. Audio as AV_FrameDecoder. */
VELKO_EXPORT int STDCALL AV_FrameDecoderAU(CPictal* decoder, const uint8_t* data, int len, int type,
                                           const AudioParam* audio, DecodedPicture* picture);
/* Decodes a piece of H.264 byte stream (typically one NAL unit) without
 * presenting: 0 with `picture` filled, AV_DEC_NEED_MORE, AV_DEC_NO_PICTURE or
 * AV_DEC_ERROR. Null data hands out pictures still waiting (never an error).
 * Audio as AV_FrameDecoder. */
VELKO_EXPORT int STDCALL AV_FrameDecoderStream(CPictal* decoder, const uint8_t* data, int len, int type,
                                               const AudioParam* audio, int flags, DecodedPicture* picture);
/* Writes the last presented picture as a 24-bit BMP file: 0, AV_ERR_PARAM
 * (also when nothing was presented yet), AV_ERR_NOMEM or AV_ERR_WRITE. */
VELKO_EXPORT int STDCALL AV_CapPicture(CPictal* decoder, const char* bmpPath);
/* Presents the last decoded picture again: 0, or -1 when there is none or
 * drawing failed. */
VELKO_EXPORT int STDCALL AV_ShowLastFrame(CPictal* decoder);

#ifdef __cplusplus
}
static_assert(sizeof(AudioParam) == 16, "AudioParam is four 32-bit fields");
#endif

#endif /* PICTAL_AV_INTERFACE_H */
