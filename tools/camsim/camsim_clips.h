// Clips as the cameras in the field encode them, and a judge of the
// pictures a viewer passes on.
//
// The clip set covers what real cameras send without B-frames: one slice,
// four slices or slices cut at the network's packet size (hundreds per
// I-frame at 1080p), an access unit delimiter and an SEI on every picture,
// constant and variable rate, GOPs of one to four seconds, and a 1080p
// clip whose I-frames are larger than 512 KB. Each is made by libx264
// through libavcodec and kept in a cache folder, so that the tests and the
// loss bench encode it once per build folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CamClipSpec {
    const char* name;
    int width, height, fps;
    int frames;  // whole GOPs, so that the clip plays round and round cleanly
    int gop;
    int bit_rate;      // bit/s: the constant rate, or the mean of a variable one
    bool vbr;          // variable rate (a peak of twice the mean)
    int slices;        // slices per picture; 0: cut at slice_bytes
    int slice_bytes;   // with slices 0: the largest slice
    bool aud, sei;     // an access unit delimiter and an SEI on every picture
    const char* profile;  // baseline, main, high; null: what the preset makes
    // 1: a camera's grain, new in every picture; 2: a detailed scene that
    // stays (costly I-frames, cheap P-frames).
    int grain;
};

// The set: a short list of the shapes that broke live viewing before.
const std::vector<CamClipSpec>& camsim_clip_set();
const CamClipSpec* camsim_clip_spec(const std::string& name);

// Encodes a clip (one access unit per picture, Annex B with 4-byte start
// codes, SPS and PPS before every IDR). False (and *err) without libx264.
bool camsim_encode_clip(const CamClipSpec& spec, std::vector<std::vector<uint8_t>>* out, std::string* err);

// The clip from cache_dir/<name>.clip, encoded and stored there first when
// it is not there yet (written under another name and renamed, so that
// tests running side by side never read half a file).
bool camsim_cached_clip(const CamClipSpec& spec, const std::string& cache_dir,
                        std::vector<std::vector<uint8_t>>* out, std::string* err);

// Judges the pictures a viewer passes on by decoding them in the order they
// came, as a viewer's decoder does, and comparing each with the clip's own
// decode. A picture is whole when its decoded luma is that of a picture of
// the clip (MD5); any other picture (decoded from a lost reference, or
// short of a slice) is broken. Pictures of a clip with grain all differ,
// so a picture matches only itself.
class CamClipJudge {
public:
    // False when the clip does not decode (no decoder, or a broken clip).
    bool Load(const std::vector<std::vector<uint8_t>>& access_units, std::string* err);
    // The clip's access unit whose decode has this luma; -1 none.
    int Find(const std::string& md5) const;
    // The units of one picture as the viewer passed them on (each with its
    // start code), in order. Returns the clip's access unit it showed, -1
    // when it was broken (wrong picture, decoder error) and -2 when the
    // decoder gave no picture for it (it waits for a key frame).
    int Picture(const std::vector<std::vector<uint8_t>>& units);
    void Reset();
    uint64_t whole() const { return whole_; }
    uint64_t broken() const { return broken_; }
    uint64_t lost() const { return lost_; }
    ~CamClipJudge();

private:
    bool Open(std::string* err);
    std::map<std::string, int> ref_;
    void* ctx_ = nullptr;  // AVCodecContext
    uint64_t whole_ = 0, broken_ = 0, lost_ = 0;
};

// The MD5 of a decoded picture's luma (hex), for callers that decode.
std::string camsim_luma_md5(const uint8_t* y, int linesize, int width, int height);
