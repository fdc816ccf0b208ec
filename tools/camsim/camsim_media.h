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
