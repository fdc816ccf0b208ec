// The camera simulator's recordings and alarm log.
#include "camsim_catalog.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "camsim_media.h"

// Builds a list entry from the recording's name, its file size and its clip; the clip must be set,
// since it is dereferenced for the rates and the resolution.
P2pRecordItem155_S CamRecording::Item() const {
    P2pRecordItem155_S it;
    // Zeroing first leaves every field that is not set below at zero, and it ends the name,
    // because strncpy copies one byte less than the field.
    std::memset(&it, 0, sizeof(it));
    std::strncpy(it.name, name.c_str(), sizeof(it.name) - 1);
    it.size = static_cast<uint32_t>(file.size());
    it.resolution = clip->resolution;
    it.frame_rate = clip->frame_rate;
    it.video_codec = 0;
    it.audio_codec = 0;
    it.sample_rate = clip->sample_rate;
    // Sixteen bits per sample: the default 8000 Hz gives 128000.
    it.audio_bit_rate = clip->sample_rate * 16;
    return it;
}

// Returns nullptr, with err set, when the real encoder fails. Otherwise it returns seconds times
// fps video frames (2 s at 10 fps gives 20), interleaved with audio in time order.
std::shared_ptr<const CamClip> camsim_make_clip(const CamCatalogSpec& spec, std::string* err) {
    auto clip = std::make_shared<CamClip>();
    int frames = static_cast<int>(spec.seconds) * spec.fps;
    std::vector<std::vector<uint8_t>> video;
    if (spec.real_h264) {
        if (!camsim_encode_h264(spec.width, spec.height, spec.fps, frames, spec.fps, &video, err)) return nullptr;
        clip->decodable = true;
    } else {
        // Synthetic units leave decodable false.
        video = camsim_synthetic_h264(frames, spec.fps, 600);
    }
    clip->seconds = spec.seconds;
    clip->frame_rate = static_cast<uint8_t>(spec.fps);
    clip->resolution = 6;  // shown as 640 x 360 by the client; the clip's own size is in its SPS
    // Video at the frame rate, 40 ms of audio (320 samples) between.
    uint64_t frame_us = 1000000ull / static_cast<uint64_t>(spec.fps);
    // At 10 fps a frame lasts 100000 us. Every audio chunk due at or before a frame's time goes in
    // ahead of it: frame 0 follows the chunk at 0, and frame 1 follows those at 40000 and 80000.
    uint64_t next_audio = 0;
    // phase carries the sample count across chunks, so the tone runs on unbroken from one
    // 320-sample chunk to the next.
    size_t phase = 0;
    for (int i = 0; i < frames; ++i) {
        uint64_t ts = frame_us * static_cast<uint64_t>(i);
        while (next_audio <= ts) {
            clip->frames.push_back({2, next_audio, camsim_alaw_tone(320, phase)});
            phase += 320;
            next_audio += 40000;
        }
        // video must hold at least frames units.
        clip->frames.push_back({1, ts, std::move(video[static_cast<size_t>(i)])});
    }
    return clip;
}

namespace {
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) { std::memcpy(v.data() + at, &x, 8); }
}  // namespace

// Bytes 0 to 62 of the header take the name, so byte 63 stays zero. One chunk per frame follows in
// clip order, and integers are copied in host byte order.
std::vector<uint8_t> camsim_stream_file(const CamClip& clip, const std::string& name) {
    std::vector<uint8_t> f(512, 0);
    std::memcpy(f.data(), name.data(), name.size() < 63 ? name.size() : 63);
    put32(f, 64, clip.sample_rate);
    put32(f, 68, 0);  // the chunks run to the end of the file
    f[92] = 0;        // channel
    f[93] = clip.frame_rate;
    f[94] = clip.resolution;
    for (const CamFrame& fr : clip.frames) {
        size_t at = f.size();
        size_t head = fr.kind == 1 ? 44 : 12;
        // A chunk is the tag, then a head starting with the data size, then the data zero-padded
        // to a multiple of 8. A 320-byte audio frame takes 4 + 12 + 320 bytes; 1001 bytes of video
        // take 4 + 44 + 1008.
        size_t padded = (fr.data.size() + 7) & ~size_t(7);
        f.resize(at + 4 + head + padded, 0);
        std::memcpy(f.data() + at, fr.kind == 1 ? "00dc" : "01wb", 4);
        put32(f, at + 4, static_cast<uint32_t>(fr.data.size()));
        // The timestamp sits 12 bytes into a video head and 4 bytes into an audio head.
        put64(f, at + 4 + (fr.kind == 1 ? 12 : 4), fr.ts_us);
        std::memcpy(f.data() + at + 4 + head, fr.data.data(), fr.data.size());
    }
    return f;
}

// localtime_r follows TZ, so one start gives different names under different zones; tm_year counts
// from 1900 and is cut to two digits.
std::string camsim_record_name(uint32_t start) {
    time_t t = static_cast<time_t>(start);
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d%02d%02d %02d.%02d.%02d.264", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool camsim_parse_time(const std::string& text, uint32_t* out) {
    int y, mo, d, h, mi, s;
    char tail;
    // Text after the seconds fills tail and makes the count 7, so it is rejected; the widths still
    // accept single-digit fields.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 ||
        mi < 0 || s < 0) {
        return false;
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1, mktime decides whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // Rejects times before 1970, mktime's -1 failure, and anything past what uint32_t holds.
    if (t < 0 || t > 0xFFFFFFFFll) return false;
    *out = static_cast<uint32_t>(t);
    return true;
}

// Starts step by spacing_s (600 gives +0, +600, +1200). All recordings share one clip, and each
// gets its own file because the header carries the name.
std::vector<CamRecording> camsim_make_catalog(const CamCatalogSpec& spec, std::shared_ptr<const CamClip> clip) {
    std::vector<CamRecording> out;
    for (uint32_t i = 0; i < spec.count; ++i) {
        CamRecording r;
        r.start = spec.first_start + i * spec.spacing_s;
        r.name = camsim_record_name(r.start);
        r.clip = clip;
        r.file = camsim_stream_file(*clip, r.name);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<P2pAlarmLogItem_S> camsim_make_alarms(uint32_t first, uint32_t count, uint32_t spacing_s) {
    // Entry i takes type kTypes[i % 6], so entry 7 takes the second type.
    static const uint32_t kTypes[] = {1, 2, 11, 12, 31, 32};
    std::vector<P2pAlarmLogItem_S> out;
    for (uint32_t i = 0; i < count; ++i) {
        P2pAlarmLogItem_S a;
        std::memset(&a, 0, sizeof(a));
        a.type = kTypes[i % 6];
        a.time = first + i * spacing_s;
        a.index = static_cast<int32_t>(i);
        // The text is cut to fit the field.
        std::snprintf(a.text, sizeof(a.text), "alarm %u", i);
        out.push_back(a);
    }
    return out;
}
