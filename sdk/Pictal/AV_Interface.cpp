// The exported AV_* calls: each checks its arguments and forwards to the
// decoder object.
#include "AV_Interface.h"

#include <new>

#include "CPictal.h"

extern "C" {

int STDCALL AV_CreateDecoder(uintptr_t hwnd, int videoType, const AudioParam* audio, CPictal** decoder) {
  if (!decoder) return 0;
  if (!audio) {
    *decoder = nullptr;
    return 0;
  }
  CPictal* obj = new (std::nothrow) CPictal();
  if (!obj) {
    *decoder = nullptr;
    return 0;
  }
  int r = obj->Init(hwnd, videoType, audio);
  if (r == 0) {
    delete obj;
    *decoder = nullptr;
    return 0;
  }
  *decoder = obj;
  return r;
}

int STDCALL AV_CloseDecoder(CPictal* decoder) {
  if (!decoder) return AV_ERR_PARAM;
  int r = decoder->Close();
  delete decoder;
  return r;
}

int STDCALL AV_CloseDecoderStream(CPictal* decoder) {
  if (!decoder) return AV_ERR_PARAM;
  int r = decoder->CloseStream();
  delete decoder;
  return r;
}

int STDCALL AV_FrameDecoder(CPictal* decoder, const uint8_t* data, int len, int type, const AudioParam* audio) {
  if (!decoder || !data || !audio || len < 0) return AV_ERR_PARAM;
  return decoder->DecodeAndShow(data, len, type, audio);
}

int STDCALL AV_FrameDecoderAU(CPictal* decoder, const uint8_t* data, int len, int type, const AudioParam* audio,
                              DecodedPicture* picture) {
  if (!decoder || !data || !audio || !picture || len < 0) return AV_ERR_PARAM;
  return decoder->DecodeAU(data, len, type, audio, picture);
}

int STDCALL AV_FrameDecoderStream(CPictal* decoder, const uint8_t* data, int len, int type,
                                  const AudioParam* audio, int flags, DecodedPicture* picture) {
  if (!decoder || !audio || !picture || len < 0) return AV_ERR_PARAM;
  if (!data && type == AV_TYPE_AUDIO) return AV_ERR_PARAM;
  return decoder->DecodeStream(data, len, type, audio, flags, picture);
}

int STDCALL AV_CapPicture(CPictal* decoder, const char* bmpPath) {
  if (!decoder || !bmpPath) return AV_ERR_PARAM;
  return decoder->Capture(bmpPath);
}

int STDCALL AV_ShowLastFrame(CPictal* decoder) {
  if (!decoder) return AV_ERR_PARAM;
  return decoder->ShowLast();
}

}  // extern "C"
