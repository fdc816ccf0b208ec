// The camera simulator's own recordings and alarm log, generated.
//
// A recording is a list of frames (video access units and A-law audio, each
// with its time) and the same content as the camera's stream file: a 512-byte
// header and "00dc"/"01wb" chunks padded to 8 bytes. Downloads send the file,
// playback sends the frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_msgs.h"

struct CamFrame {
    uint32_t kind;      // 1 video, 2 audio
    uint64_t ts_us;     // from the start of the recording
    std::vector<uint8_t> data;
    uint16_t position() const { return static_cast<uint16_t>(ts_us / 1000000); }
};

struct CamClip {
    std::vector<CamFrame> frames;
    uint32_t seconds = 0;
    uint8_t frame_rate = 0;
    uint8_t resolution = 0;  // resolution index of the camera's lists
    uint32_t sample_rate = 8000;
    bool decodable = false;  // true when the video came from a real encoder
};

struct CamRecording {
    std::string name;    // "YYMMDD HH.MM.SS.264", the camera's name of it
    uint32_t start = 0;  // seconds since 1970 UTC
    std::shared_ptr<const CamClip> clip;
    std::vector<uint8_t> file;  // the stream file as a download delivers it

    // The entry of a recording-list page.
    P2pRecordItem155_S Item() const;
};

struct CamCatalogSpec {
    uint32_t first_start = 1765670400;  // 2025-12-14 00:00:00 UTC
    uint32_t count = 3;
    uint32_t spacing_s = 600;
    uint32_t seconds = 2;
    int fps = 10;
    bool real_h264 = true;  // libavcodec; synthetic NAL units otherwise
    int width = 320;
    int height = 240;
};

// The clip every recording of a catalogue carries.
std::shared_ptr<const CamClip> camsim_make_clip(const CamCatalogSpec& spec, std::string* err);
// Recordings, oldest first; each file differs (its header carries the name).
std::vector<CamRecording> camsim_make_catalog(const CamCatalogSpec& spec, std::shared_ptr<const CamClip> clip);
// The stream file of a clip with the name in the header.
std::vector<uint8_t> camsim_stream_file(const CamClip& clip, const std::string& name);
// The camera's clock shows the local time of its zone (TZ), as a camera set
// to its owner's time does: its recordings are named, and the times of a
// search are read, in that time.
// "YYMMDD HH.MM.SS.264" for a start time.
std::string camsim_record_name(uint32_t start);
// Parses "%04d-%02d-%02d %02d:%02d:%02d" (local time). False for anything else.
bool camsim_parse_time(const std::string& text, uint32_t* out);

// Alarm log entries, one every spacing_s seconds from first.
std::vector<P2pAlarmLogItem_S> camsim_make_alarms(uint32_t first, uint32_t count, uint32_t spacing_s);
