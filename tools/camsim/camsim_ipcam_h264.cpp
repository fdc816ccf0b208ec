// H.264 as an IP camera's encoder makes it, for the camera simulator: libx264
// through libavcodec at a constant bit rate, no B-frames, one slice per
// picture, an IDR every gop frames with SPS and PPS in front of it, and
// every P-frame a reference for the next (NAL header 0x41): no key P-frames.
#include "camsim_media.h"

#include "camsim_clips.h"

bool camsim_encode_ipcam_h264(int width, int height, int fps, int frames, int gop, int bit_rate,
                              std::vector<std::vector<uint8_t>>* out, std::string* err) {
    // A constant rate with a buffer of one second, a picture timing SEI (the
    // HRD parameters a camera writes), a camera's grain in every picture.
    CamClipSpec spec{"ipcam", width, height, fps, frames, gop, bit_rate, false, 1, 0, false, true, nullptr, 1};
    return camsim_encode_clip(spec, out, err);
}
