// Live video and audio of the camera simulator.
#include "camsim_live.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "camsim_media.h"

// Scans for 00 00 01, counts a zero byte just before it as part of a 4-byte code, and cuts each
// unit from one start to the next. Every unit gets a fresh 00 00 00 01 whatever code it had, and
// bytes before the first start code are dropped. For 00 00 00 01 67 .. 00 00 01 68 .. the result
// is two units, both behind 00 00 00 01.
std::vector<std::vector<uint8_t>> camsim_split_nal_units(const std::vector<uint8_t>& au) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<size_t> starts;  // offsets of the start codes
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : au.size();
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        // A 4-byte code was recorded one byte early, so its third byte is 0 and the payload begins
        // four bytes on; a 3-byte code has 1 there and three bytes to skip.
        size_t body = starts[n] + (au[starts[n] + 2] == 1 ? 3 : 4);
        unit.insert(unit.end(), au.begin() + long(body), au.begin() + long(end));
        // A start code followed directly by another, or one at the very end, yields no unit.
        if (unit.size() > 4) out.push_back(std::move(unit));
    }
    return out;
}

namespace {
const char kClipMark[8] = {'C', 'A', 'M', 'C', 'L', 'I', 'P', '1'};
// 8u << 20 is 8 MiB: on reading, a larger length is taken as a damaged file instead of being
// allocated.
constexpr uint32_t kClipUnitMax = 8u << 20;
}  // namespace

bool camsim_write_clip(const std::string& path, const std::vector<std::vector<uint8_t>>& aus, std::string* err) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        if (err) *err = "cannot create " + tmp;
        return false;
    }
    bool ok = std::fwrite(kClipMark, 1, sizeof kClipMark, f) == sizeof kClipMark;
    for (const auto& au : aus) {
        const uint32_t n = uint32_t(au.size());
        const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        ok = ok && std::fwrite(len, 1, 4, f) == 4 && std::fwrite(au.data(), 1, au.size(), f) == au.size();
    }
    // fclose comes first in the expression so the file is closed even after a failed write, and a
    // failed final flush also counts as failure.
    ok = std::fclose(f) == 0 && ok;
    // Only a fully written file is renamed onto path, so a reader finds the old file, none, or the
    // whole new one.
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(tmp.c_str());
        if (err) *err = "cannot write " + path;
    }
    return ok;
}

bool camsim_read_clip(const std::string& path, std::vector<std::vector<uint8_t>>* aus, std::string* err) {
    aus->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (err) *err = "cannot open " + path;
        return false;
    }
    char mark[sizeof kClipMark];
    bool ok = std::fread(mark, 1, sizeof mark, f) == sizeof mark && std::memcmp(mark, kClipMark, sizeof mark) == 0;
    if (!ok && err) *err = path + " is no clip file";
    uint8_t len[4];
    while (ok && std::fread(len, 1, 4, f) == 4) {
        const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
        // Zero and anything above kClipUnitMax are rejected, so a garbled length cannot ask for a
        // huge buffer.
        if (n == 0 || n > kClipUnitMax) {
            ok = false;
            if (err) *err = path + ": access unit " + std::to_string(aus->size()) + " claims " + std::to_string(n) +
                            " bytes";
            break;
        }
        std::vector<uint8_t> au(n);
        if (std::fread(au.data(), 1, n, f) != n) {
            ok = false;
            if (err) *err = path + ": access unit " + std::to_string(aus->size()) + " is cut short";
            break;
        }
        aus->push_back(std::move(au));
    }
    std::fclose(f);
    if (ok && aus->empty()) {
        ok = false;
        if (err) *err = path + " holds no access unit";
    }
    // On any failure the caller gets an empty list, never the units read before the error.
    if (!ok) aus->clear();
    return ok;
}

void CamSimLiveFeeder::Start(P2pClientHandle handle, std::vector<CamLiveSource> sources,
                             std::shared_ptr<const std::vector<std::vector<uint8_t>>> access_units, int fps,
                             bool whole_units) {
    // Joins a running thread before its fields are overwritten, since Run reads them without
    // locks.
    Stop();
    whole_units_ = whole_units;
    handle_ = handle;
    sources_ = std::move(sources);
    units_ = std::move(access_units);
    fps_ = fps;
    stop_ = false;
    frames_ = 0;
    late_ = 0;
    // Without feeder units no thread starts, even when every source has units of its own, and
    // frames() stays 0.
    if (!units_ || units_->empty()) return;
    start_us_ = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
    thread_ = std::thread(&CamSimLiveFeeder::Run, this);
}

void CamSimLiveFeeder::RequestKey(size_t source) {
    // One bit per source, so only the first 32 sources can ask; a second request before Run takes
    // the first counts once.
    if (source < 32) key_asked_.fetch_or(1u << source);
}

void CamSimLiveFeeder::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void CamSimLiveFeeder::Run() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::time_point(std::chrono::microseconds(start_us_.load()));
    // Integer microseconds: 25 fps gives 40000, 30 fps gives 33333. With fps 0 nothing sleeps and
    // 40000 only spaces the timestamps.
    const uint64_t frame_us = fps_ > 0 ? 1000000 / uint64_t(fps_) : 40000;
    // Each stream's access units, split into NAL units once.
    std::vector<std::vector<std::vector<std::vector<uint8_t>>>> split(sources_.size());
    for (size_t s = 0; s < sources_.size(); ++s) {
        const auto& units = sources_[s].units ? *sources_[s].units : *units_;
        for (const auto& au : units) {
            if (whole_units_) {
                split[s].push_back({au});
            } else {
                split[s].push_back(camsim_split_nal_units(au));
            }
        }
    }
    uint64_t n = 0;
    std::vector<uint32_t> unit_seq(sources_.size(), 0);
    std::vector<uint64_t> skip(sources_.size(), 0);  // clip pictures left out for key requests
    // True when any unit holds a NAL unit of type 5 behind 00 00 01 (a 4-byte code contains that
    // too).
    auto is_idr = [](const std::vector<std::vector<uint8_t>>& units) {
        for (const auto& u : units)
            for (size_t i = 0; i + 3 < u.size(); ++i)
                if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 0x1F) == 5) return true;
        return false;
    };  // the frame cache wants one number per input frame
    size_t audio_phase = 0;
    uint64_t audio_us = 0;
    while (!stop_.load()) {
        if (fps_ > 0) {
            // Due times count from start, not from the previous frame, so one late frame does not
            // shift the rest of the schedule.
            const auto due = start + std::chrono::microseconds(n * frame_us);
            std::this_thread::sleep_until(due);
            if (clock::now() - due > std::chrono::microseconds(frame_us)) ++late_;
        }
        if (stop_.load()) break;
        // Timestamps start at one second: frame 25 at 25 fps gets 2000000 µs, passed below as its
        // low and high 32-bit halves.
        const uint64_t ts = 1000000 + n * frame_us;  // microseconds
        for (size_t s = 0; s < sources_.size(); ++s) {
            if (split[s].empty()) continue;
            const size_t size = split[s].size();
            // fetch_and clears the bit and returns the old mask in one step, so a request arriving
            // now is kept for the next frame instead of lost.
            if (s < 32 && (key_asked_.fetch_and(~(1u << s)) & (1u << s))) {
                const size_t at = size_t((n + skip[s]) % size);
                size_t step = 0;
                while (step < size && !is_idr(split[s][(at + step) % size])) ++step;
                // A clip without an IDR drops the request, as its bit is already cleared.
                if (step < size) {
                    skip[s] += step;
                    ++keys_;
                    std::fprintf(stdout, "camsim key %s source=%zu picture=%llu clip=%zu\n", id_.c_str(), s,
                                 static_cast<unsigned long long>(n), (at + step) % size);
                    std::fflush(stdout);
                }
            }
            // Each unit takes the next value of its source's own counter, starting at 1, and all
            // units of one picture share its timestamp.
            for (const auto& unit : split[s][(n + skip[s]) % size])
                P2P_Client_SDK_Input_StreamData(handle_, sources_[s].stream_handle, 1, uint32_t(unit.size()),
                                                unit.data(), uint32_t(ts), uint32_t(ts >> 32), ++unit_seq[s]);
        }
        // 40 ms of audio whenever the video clock has passed it.
        while (audio_us + 40000 <= (n + 1) * frame_us) {
            // 320 samples are 40 ms at 8 kHz; audio_phase carries the sample count so each chunk
            // continues the sine where the last ended.
            const std::vector<uint8_t> tone = camsim_alaw_tone(320, audio_phase);
            audio_phase += 320;
            const uint64_t ats = 1000000 + audio_us;
            for (const CamLiveSource& s : sources_)
                if (s.audio)
                    P2P_Client_SDK_Input_StreamData(handle_, s.stream_handle, 2, uint32_t(tone.size()), tone.data(),
                                                    uint32_t(ats), uint32_t(ats >> 32), uint32_t(audio_us / 40000));
            audio_us += 40000;
        }
        ++n;
        frames_ = n;
    }
}
