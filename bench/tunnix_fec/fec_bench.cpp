// Encode and decode of one video frame with k = 1 to 16 repair packets.
// The data count m for each k is the largest one for which the sender's
// repair share gives that k, so every run codes a whole frame as sent.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "fec_codec.h"

namespace {

constexpr uint32_t kL = 1088, kW = 40, kGf = 4;

uint32_t repair_count(uint32_t m) {
    const uint32_t share = m < 2 ? 100 : m < 6 ? 50 : m < 11 ? 20 : m < 51 ? 10 : 8;
    return m * share / 100;
}

uint32_t data_count_for(uint32_t k) {
    uint32_t best = 0;
    for (uint32_t m = 1; m <= 483; ++m)
        if (repair_count(m) == k) best = m;
    return best;
}

std::vector<std::vector<uint8_t>> frame_data(uint32_t m) {
    std::mt19937 rng(m);
    std::vector<std::vector<uint8_t>> data(m, std::vector<uint8_t>(kL));
    for (auto& d : data)
        for (auto& b : d) b = uint8_t(rng());
    return data;
}

void count_bytes(const uint8_t*, uint32_t length, uint32_t, void* ctx) { *static_cast<uint64_t*>(ctx) += length; }

void BM_FecEncodeFrame(benchmark::State& state) {
    const uint32_t k = uint32_t(state.range(0));
    const uint32_t m = data_count_for(k);
    const auto data = frame_data(m);
    uint64_t out = 0;
    for (auto _ : state) {
        FecEncoder* enc = fec_encoder_create(&out, count_bytes, nullptr, kL, m, k, kW, kGf);
        for (const auto& d : data) fec_encode(d.data(), enc);
        fec_encoder_free(enc);
    }
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * m * kL);
    state.counters["m"] = m;
}

struct Packets {
    std::vector<std::vector<uint8_t>> all;
};
void keep_packet(const uint8_t* buf, uint32_t length, uint32_t, void* ctx) {
    static_cast<Packets*>(ctx)->all.emplace_back(buf, buf + length);
}
void ignore_output(void*, uint64_t, const uint8_t*, uint32_t, const uint8_t*) {}

// The worst loss that can still be repaired: k data packets, spread over the frame.
void BM_FecDecodeFrameWorstLoss(benchmark::State& state) {
    const uint32_t k = uint32_t(state.range(0));
    const uint32_t m = data_count_for(k);
    const auto data = frame_data(m);
    Packets packets;
    FecEncoder* enc = fec_encoder_create(&packets, keep_packet, nullptr, kL, m, k, kW, kGf);
    for (const auto& d : data) fec_encode(d.data(), enc);
    fec_encoder_free(enc);
    // k data packets spread over the frame; random coefficients make a few
    // such sets unsolvable, so take the first spread that can be repaired.
    std::vector<bool> lost;
    auto decode = [&](uint32_t* recovered, uint32_t* failed) {
        FecDecoder* dec = fec_decoder_create(nullptr, ignore_output);
        for (uint32_t i = 0; i < m + k; ++i)
            if (!lost[i]) fec_decode_packet(packets.all[i].data(), uint32_t(packets.all[i].size()), 1, dec);
        fec_decode_finish(dec);
        *recovered = dec->recovered;
        *failed = dec->lost;
        fec_decoder_free(dec);
    };
    uint32_t recovered = 0, failed = 0;
    for (uint32_t shift = 0; shift < m; ++shift) {
        lost.assign(m + k, false);
        for (uint32_t i = 0; i < k; ++i) lost[(shift + uint64_t(i) * m / k) % m] = true;
        decode(&recovered, &failed);
        if (recovered == k) break;
    }
    for (auto _ : state) decode(&recovered, &failed);
    state.SetBytesProcessed(int64_t(state.iterations()) * m * kL);
    state.counters["m"] = m;
    state.counters["recovered"] = recovered;
    state.counters["unrecoverable"] = failed;
}

}  // namespace

BENCHMARK(BM_FecEncodeFrame)->DenseRange(1, 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FecDecodeFrameWorstLoss)->DenseRange(1, 16)->Unit(benchmark::kMicrosecond);
