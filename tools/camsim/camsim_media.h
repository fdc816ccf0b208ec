// Media for the camera simulator: H.264 made with libavcodec at run time,
// synthetic NAL units where nothing decodes them, and A-law audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One access unit per frame, Annex B (every NAL unit behind a 4-byte start
// code); the key frames carry SPS and PPS in front of the IDR slice. A test
// pattern that moves, so every frame differs. False (and *err) when no H.264
// encoder is available. grain adds noise to every picture, so that the
// encoder really spends the bit rate (a camera's picture is never clean).
bool camsim_encode_h264(int width, int height, int fps, int frames, int gop,
                        std::vector<std::vector<uint8_t>>* out, std::string* err, int bit_rate = 400000,
                        bool grain = false);

// The same pictures with a camera's frame structure (see
// camsim_synthetic_camera_h264): an I-frame every gop frames, and after it
// groups of `group` frames, each beginning with a key P-frame that refers to
// the I-frame alone and ending with a P-frame that nothing refers to. Made
// with libx264 at a constant quantiser chosen for the bit rate (the clip's
// real rate is near it, not held to it: measure it). Every picture decodes
// the same whether or not the frames a send path's drop levels leave out
// (the last ones of each group) came.
bool camsim_encode_camera_h264(int width, int height, int fps, int frames, int gop, int group,
                               std::vector<std::vector<uint8_t>>* out, std::string* err, int bit_rate = 400000,
                               bool grain = false);

// A clip as an IP camera's encoder makes it: libx264 at a constant bit rate
// (a one-second buffer), no B-frames, one slice per picture, an IDR every
// gop frames with SPS and PPS in its access unit, every P-frame referring to
// the one before it (NAL header 0x41, no key P-frames). The moving pattern
// with grain, so that the encoder spends the rate.
bool camsim_encode_ipcam_h264(int width, int height, int fps, int frames, int gop, int bit_rate,
                              std::vector<std::vector<uint8_t>>* out, std::string* err);

// The frame each access unit of a clip that plays round and round refers
// to, read from its slice's NAL header byte as a camera's encoder writes it
// (and as a send path tells key P-frames): an IDR slice refers to nothing
// (-1); a reference slice (0x61) right after one nothing refers to (0x01) is
// a key P-frame and refers to the last I-frame before it; any other slice to
// the frame before it. Access units without a slice get -2.
std::vector<int> camsim_clip_references(const std::vector<std::vector<uint8_t>>& access_units);

// Picture n of the clips above: a pattern that moves, with grain if asked.
void camsim_test_picture(uint8_t* const* planes, const int* linesize, int width, int height, int n, bool grain);

// Frames shaped like H.264 (SPS, PPS and an IDR slice every gop frames, plain
// slices between) with made-up payloads; for paths that only carry bytes.
std::vector<std::vector<uint8_t>> camsim_synthetic_h264(int frames, int gop, size_t slice_bytes);

// The same with a camera's frame structure: every group-th frame after an
// I-frame is a key P-frame (NAL header 0x61) that refers to the I-frame
// only, the frame before it a P-frame that nothing refers to (0x01), the
// others P-frames (0x61) that refer to the frame before them.
std::vector<std::vector<uint8_t>> camsim_synthetic_camera_h264(int frames, int gop, int group, size_t slice_bytes);

// G.711 A-law of a 1 kHz tone at 8 kHz, samples long.
std::vector<uint8_t> camsim_alaw_tone(size_t samples, size_t phase);
