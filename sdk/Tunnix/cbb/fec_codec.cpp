#include "fec_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Reduction polynomials, bit i = coefficient of x^i.
constexpr uint32_t kPolynomials[kFecMaxGf + 1] = {
    0,     0x2,   0x7,   0xB,    0x13,   0x25,   0x43,   0x83,    0x11B,
    0x203, 0x409, 0x805, 0x1009, 0x201B, 0x4021, 0x8003, 0x1002B,
};
constexpr uint32_t kLcgMultiplier = 1763689789u;

const char* const kErrIllegalGf = "FEC : Illegal Galois field size ";
const char* const kErrKTooLarge = "FEC : k is too large";
const char* const kErrWTooLarge = "FEC : w is too large";
const char* const kErrNoMemory = "FEC : Out of memory";
const char* const kErrChanged = "Changing of FEC parameters not supported";
// Refusals of a decoder that the sender's own checks never meet.
const char* const kErrKZero = "FEC : k is zero";
const char* const kErrMRange = "FEC : m is out of range";
const char* const kErrLTooLarge = "FEC : symbol size is too large";
const char* const kErrShort = "FEC : packet too short";
const char* const kErrGap = "FEC : packet index too far ahead";

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---------------------------------------------------------------- bit planes

typedef uint8_t V16 __attribute__((vector_size(16)));

inline V16 load16(const uint8_t* p) {
    V16 v;
    std::memcpy(&v, p, 16);
    return v;
}
inline void store16(uint8_t* p, V16 v) { std::memcpy(p, &v, 16); }

void xor_into(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        store16(dst + i, load16(dst + i) ^ load16(src + i));
        store16(dst + i + 16, load16(dst + i + 16) ^ load16(src + i + 16));
        store16(dst + i + 32, load16(dst + i + 32) ^ load16(src + i + 32));
        store16(dst + i + 48, load16(dst + i + 48) ^ load16(src + i + 48));
    }
    for (; i + 16 <= n; i += 16) store16(dst + i, load16(dst + i) ^ load16(src + i));
    for (; i < n; ++i) dst[i] ^= src[i];
}

// For coefficient c, masks[i] is the set of source planes j whose term
// c * x^j has bit i set: destination plane i receives the XOR of those
// source planes. This is the same sum that the plane-by-plane rule
// (start with e = c, XOR plane j into every plane i of e, e = e * x)
// produces, gathered per destination plane.
void plane_masks(uint32_t c, uint32_t gf, uint32_t* masks) {
    const uint32_t poly = kPolynomials[gf];
    const uint32_t top = 1u << gf;
    uint32_t e = c & (top - 1);
    for (uint32_t i = 0; i < gf; ++i) masks[i] = 0;
    for (uint32_t j = 0; j < gf; ++j) {
        for (uint32_t bits = e; bits; bits &= bits - 1) masks[__builtin_ctz(bits)] |= 1u << j;
        e <<= 1;
        if (e & top) e ^= poly;
    }
}

// Adds c_r * S into every destination r at once; with gf <= 4 each
// destination plane takes one XOR from a table of the 2^gf combinations of
// the source planes, built once per 16-byte column.
struct RowTerm {
    uint8_t* dst;
    uint32_t masks[kFecMaxGf];
};

typedef uint8_t V32 __attribute__((vector_size(32)));

// Unaligned 32-byte access, written as macros so that no function passes
// AVX values by value outside the AVX2 clone.
#define FEC_LOAD32(dst, p) std::memcpy(&(dst), (p), 32)
#define FEC_STORE32(p, v) std::memcpy((p), &(v), 32)

// gf <= 4: one table of the 2^gf XOR combinations of the source planes per
// column, then one XOR per destination plane and row. Compiled twice, for
// AVX2 and for the baseline instruction set (see mul_add_rows_small).
__attribute__((always_inline)) inline void mul_add_rows_small_body(const uint8_t* src, const RowTerm* rows,
                                                                   size_t row_count, size_t plane, uint32_t gf) {
    const uint32_t combos = 1u << gf;
    size_t o = 0;
    {
        V32 table[16];
        for (; o + 32 <= plane; o += 32) {
            table[0] = V32{};
            for (uint32_t b = 1; b < combos; ++b) {
                V32 v;
                FEC_LOAD32(v, src + __builtin_ctz(b) * plane + o);
                table[b] = table[b & (b - 1)] ^ v;
            }
            for (size_t r = 0; r < row_count; ++r) {
                const RowTerm& row = rows[r];
                for (uint32_t i = 0; i < gf; ++i) {
                    if (!row.masks[i]) continue;
                    uint8_t* d = row.dst + i * plane + o;
                    V32 v;
                    FEC_LOAD32(v, d);
                    v ^= table[row.masks[i]];
                    FEC_STORE32(d, v);
                }
            }
        }
    }
    {
        V16 table[16];
        for (; o + 16 <= plane; o += 16) {
            table[0] = V16{};
            for (uint32_t b = 1; b < combos; ++b)
                table[b] = table[b & (b - 1)] ^ load16(src + __builtin_ctz(b) * plane + o);
            for (size_t r = 0; r < row_count; ++r) {
                const RowTerm& row = rows[r];
                for (uint32_t i = 0; i < gf; ++i) {
                    if (!row.masks[i]) continue;
                    uint8_t* d = row.dst + i * plane + o;
                    store16(d, load16(d) ^ table[row.masks[i]]);
                }
            }
        }
    }
    if (o < plane) {
        uint8_t tail[16][16];
        const size_t rest = plane - o;
        std::memset(tail[0], 0, sizeof tail[0]);
        for (uint32_t b = 1; b < combos; ++b) {
            const uint8_t* s = src + __builtin_ctz(b) * plane + o;
            for (size_t x = 0; x < rest; ++x) tail[b][x] = tail[b & (b - 1)][x] ^ s[x];
        }
        for (size_t r = 0; r < row_count; ++r)
            for (uint32_t i = 0; i < gf; ++i)
                if (rows[r].masks[i])
                    for (size_t x = 0; x < rest; ++x) rows[r].dst[i * plane + o + x] ^= tail[rows[r].masks[i]][x];
    }
}

__attribute__((target("avx2"))) void mul_add_rows_small_avx2(const uint8_t* src, const RowTerm* rows,
                                                               size_t row_count, size_t plane, uint32_t gf) {
    mul_add_rows_small_body(src, rows, row_count, plane, gf);
}

void mul_add_rows_small_base(const uint8_t* src, const RowTerm* rows, size_t row_count, size_t plane, uint32_t gf) {
    mul_add_rows_small_body(src, rows, row_count, plane, gf);
}

// Chosen on first use rather than by the loader, so that it also works
// where resolver functions run too early (sanitizer builds).
void mul_add_rows_small(const uint8_t* src, const RowTerm* rows, size_t row_count, size_t plane, uint32_t gf) {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (avx2)
        mul_add_rows_small_avx2(src, rows, row_count, plane, gf);
    else
        mul_add_rows_small_base(src, rows, row_count, plane, gf);
}

void mul_add_rows(const uint8_t* src, const RowTerm* rows, size_t row_count, uint32_t L, uint32_t gf) {
    if (L < 4 || row_count == 0) return;
    const size_t plane = L / gf;
    if (gf <= 4) {
        mul_add_rows_small(src, rows, row_count, plane, gf);
        return;
    }
    for (size_t r = 0; r < row_count; ++r)
        for (uint32_t i = 0; i < gf; ++i)
            for (uint32_t bits = rows[r].masks[i]; bits; bits &= bits - 1)
                xor_into(rows[r].dst + i * plane, src + __builtin_ctz(bits) * plane, plane);
}

// ---------------------------------------------------------------- field elements

uint32_t gf_mul(uint32_t a, uint32_t b, uint32_t gf) {
    const uint32_t poly = kPolynomials[gf];
    const uint32_t top = 1u << gf;
    uint32_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        b >>= 1;
        a <<= 1;
        if (a & top) a ^= poly;
    }
    return r;
}

// Inverse by a^(2^gf - 2); 0 when a has none.
uint32_t gf_inv(uint32_t a, uint32_t gf) {
    if (!a) return 0;
    uint32_t result = 1, base = a;
    uint32_t e = (1u << gf) - 2;
    while (e) {
        if (e & 1) result = gf_mul(result, base, gf);
        base = gf_mul(base, base, gf);
        e >>= 1;
    }
    return gf_mul(result, a, gf) == 1 ? result : 0;
}

// Adds the contribution of data packet n to every row of its window.
void add_data(uint32_t n, const uint8_t* data, uint8_t* acc, uint32_t L, uint32_t k, uint32_t w, uint32_t gf,
              std::vector<RowTerm>* scratch) {
    uint32_t begin, end;
    fec_window(n, k, w, &begin, &end);
    scratch->clear();
    uint32_t s = n + 1;
    for (uint32_t j = begin; j < end; ++j) {
        s *= kLcgMultiplier;
        const uint32_t c = s >> (32 - gf);
        if (!c) continue;
        RowTerm term;
        term.dst = acc + size_t(j) * L;
        plane_masks(c, gf, term.masks);
        scratch->push_back(term);
    }
    mul_add_rows(data, scratch->data(), scratch->size(), L, gf);
}

}  // namespace

// ---------------------------------------------------------------- shared rules

uint32_t fec_polynomial(uint32_t gf) { return gf >= 1 && gf <= kFecMaxGf ? kPolynomials[gf] : 0; }

void fec_mul_add(uint32_t c, const uint8_t* src, uint8_t* dst, uint32_t L, uint32_t gf) {
    if (L < 4 || gf < 1 || gf > kFecMaxGf || !c) return;
    RowTerm term;
    term.dst = dst;
    plane_masks(c, gf, term.masks);
    mul_add_rows(src, &term, 1, L, gf);
}

void fec_window(uint32_t n, uint32_t k, uint32_t w, uint32_t* begin, uint32_t* end) {
    if (!k) {
        *begin = *end = 0;
        return;
    }
    const int64_t a = int64_t((uint64_t(w) * n) % k);
    const int64_t lo = std::min<int64_t>(a, int64_t(k) - int64_t(w)) - int64_t(w);
    const int64_t hi = std::min<int64_t>(int64_t(k), std::max<int64_t>(a, w) + int64_t(w));
    *begin = uint32_t(std::max<int64_t>(0, lo));
    *end = uint32_t(std::max<int64_t>(int64_t(*begin), hi));
}

void fec_coefficients(uint32_t n, uint32_t k, uint32_t w, uint32_t gf, std::vector<uint32_t>* out) {
    out->clear();
    uint32_t begin, end;
    fec_window(n, k, w, &begin, &end);
    uint32_t s = n + 1;
    for (uint32_t j = begin; j < end; ++j) {
        s *= kLcgMultiplier;
        out->push_back(s >> (32 - gf));
    }
}

uint32_t fec_repair_row(uint32_t r, uint32_t k, uint32_t w) {
    // With w = 0 no data reaches any row, so the order does not matter.
    if (!w) return r;
    if (k % w + r >= k) return k / w * w + r % w;
    return k / w * (r % w) + r / w;
}

uint32_t fec_parameter_word(uint32_t k, uint32_t w, uint32_t gf) { return (gf * 512 + w) * 131072 + k; }

// ---------------------------------------------------------------- encoder

struct FecEncoder {
    void* context;
    FecEncodeOutput output;
    uint32_t k, w, gf, m, L;
    uint32_t counter;
    std::vector<uint8_t> acc;  // k rows of L bytes
    std::vector<uint8_t> out;  // head + payload
    std::vector<RowTerm> scratch;
};

FecEncoder* fec_encoder_create(void* context, FecEncodeOutput output, const char** error, uint32_t L, uint32_t m,
                               uint32_t k, uint32_t w, uint32_t gf) {
    const char* err = nullptr;
    if (gf < 1 || gf > kFecMaxGf || L % (4 * gf) != 0 || L == 0)
        err = kErrIllegalGf;
    else if (k > kFecMaxK)
        err = kErrKTooLarge;
    else if (k == 0)
        err = kErrKZero;  // no repair rows: the anchor would divide by zero
    else if (w > kFecMaxW)
        err = kErrWTooLarge;
    FecEncoder* e = nullptr;
    if (!err) {
        e = new (std::nothrow) FecEncoder;
        if (e) {
            try {
                e->acc.assign(size_t(k) * L, 0);
                e->out.assign(kFecHeadSize + L, 0);
                e->scratch.reserve(std::min<uint32_t>(k, 2 * w + 1));
            } catch (const std::bad_alloc&) {
                delete e;
                e = nullptr;
            }
        }
        if (!e) err = kErrNoMemory;
    }
    if (error) *error = err;
    if (err) return nullptr;
    e->context = context;
    e->output = output;
    e->k = k;
    e->w = w;
    e->gf = gf;
    e->m = m;
    e->L = L;
    e->counter = 0;
    store_be32(&e->out[28], fec_parameter_word(k, w, gf));
    store_be32(&e->out[36], m);
    return e;
}

uint8_t* fec_encoder_head(FecEncoder* encoder) { return encoder ? encoder->out.data() : nullptr; }

int fec_encode(const uint8_t* data, FecEncoder* e) {
    if (!e || !data) return 0;
    const uint32_t n = e->counter;
    add_data(n, data, e->acc.data(), e->L, e->k, e->w, e->gf, &e->scratch);

    uint8_t* payload = &e->out[kFecHeadSize];
    std::memcpy(payload, data, e->L);
    store_be32(&e->out[32], n);
    ++e->counter;
    if (e->output) e->output(e->out.data(), kFecHeadSize + e->L, 1, e->context);

    const uint64_t group = uint64_t(e->k) + e->m;
    if (e->counter % group != e->m) return 0;
    for (uint32_t r = 0; r < e->k; ++r) {
        std::memcpy(payload, &e->acc[size_t(fec_repair_row(r, e->k, e->w)) * e->L], e->L);
        store_be32(&e->out[32], e->counter);
        ++e->counter;
        if (e->output) e->output(e->out.data(), kFecHeadSize + e->L, 1, e->context);
    }
    // Each group's repairs cover that group alone, so that a further group
    // can be decoded whatever became of the previous one.
    std::fill(e->acc.begin(), e->acc.end(), 0);
    return 1;
}

void fec_encoder_free(FecEncoder* encoder) { delete encoder; }

// ---------------------------------------------------------------- decoder

struct FecGroupState {
    uint32_t word, k, w, gf, m, L;
    uint64_t group;  // k + m
    uint64_t next;   // next expected index
    bool dirty = false;
    std::vector<uint8_t> acc;
    std::vector<uint64_t> missing;
    std::vector<RowTerm> scratch;
};

namespace {

uint64_t data_offset(const FecGroupState& g, uint64_t n) {
    return (uint64_t(g.m) * (n / g.group) + (n % g.group)) * g.L;
}

void clear_group(FecGroupState& g) {
    g.missing.clear();
    if (g.dirty) std::fill(g.acc.begin(), g.acc.end(), 0);
    g.dirty = false;
}

const char* check_parameters(uint32_t word, uint32_t m, uint64_t L) {
    const uint32_t gf = word >> 26;
    const uint32_t w = (word >> 17) & 0x1FF;
    const uint32_t k = word & 0x1FFFF;
    if (gf < 1 || gf > kFecMaxGf || L == 0 || L % (4 * gf) != 0) return kErrIllegalGf;
    if (L > kFecDecodeMaxL) return kErrLTooLarge;
    if (k == 0) return kErrKZero;
    if (k > kFecDecodeMaxK) return kErrKTooLarge;
    if (w > kFecMaxW) return kErrWTooLarge;
    if (m == 0 || m > kFecDecodeMaxM) return kErrMRange;
    return nullptr;
}

// Solves for the missing data packets of the finished group.
void recover(FecDecoder* d, FecGroupState& g) {
    std::vector<uint64_t> unknowns;
    std::vector<bool> row_ok(g.k, true);
    for (uint64_t n : g.missing) {
        const uint64_t pos = n % g.group;
        if (pos >= g.m)
            row_ok[fec_repair_row(uint32_t(pos - g.m), g.k, g.w)] = false;
        else
            unknowns.push_back(n);
    }
    if (unknowns.empty()) return;
    auto anchor = [&](uint64_t n) { return (uint64_t(g.w) * uint32_t(n)) % g.k; };
    std::stable_sort(unknowns.begin(), unknowns.end(), [&](uint64_t a, uint64_t b) {
        const uint64_t aa = anchor(a), ab = anchor(b);
        return aa != ab ? aa < ab : a < b;
    });

    const size_t U = unknowns.size();
    std::vector<uint32_t> rows;
    for (uint32_t j = 0; j < g.k; ++j)
        if (row_ok[j]) rows.push_back(j);
    const size_t R = rows.size();
    std::vector<int> row_of(g.k, -1);
    for (size_t r = 0; r < R; ++r) row_of[rows[r]] = int(r);

    // Coefficient matrix: R rows x U columns.
    std::vector<uint32_t> M(R * U, 0);
    std::vector<uint32_t> coefs;
    for (size_t c = 0; c < U; ++c) {
        const uint32_t n = uint32_t(unknowns[c]);
        uint32_t begin, end;
        fec_window(n, g.k, g.w, &begin, &end);
        fec_coefficients(n, g.k, g.w, g.gf, &coefs);
        for (uint32_t j = begin; j < end; ++j)
            if (row_of[j] >= 0) M[size_t(row_of[j]) * U + c] = coefs[j - begin];
    }

    auto acc_of = [&](size_t r) { return &g.acc[size_t(rows[r]) * g.L]; };
    std::vector<bool> used(R, false);
    std::vector<size_t> pivot(U);
    for (size_t c = 0; c < U; ++c) {
        size_t p = R;
        uint32_t inv = 0;
        for (size_t r = 0; r < R && p == R; ++r) {
            if (used[r] || !M[r * U + c]) continue;
            inv = gf_inv(M[r * U + c], g.gf);
            if (inv) p = r;
        }
        if (p == R) {
            d->lost += uint32_t(U);
            return;
        }
        used[p] = true;
        pivot[c] = p;
        for (size_t r = 0; r < R; ++r) {
            if (used[r] || !M[r * U + c]) continue;
            const uint32_t f = gf_mul(M[r * U + c], inv, g.gf);
            for (size_t x = c; x < U; ++x)
                if (M[p * U + x]) M[r * U + x] ^= gf_mul(f, M[p * U + x], g.gf);
            fec_mul_add(f, acc_of(p), acc_of(r), g.L, g.gf);
        }
    }
    // Back substitution: each pivot row's accumulator becomes its unknown.
    std::vector<uint8_t> tmp(g.L);
    for (size_t c = U; c-- > 0;) {
        const size_t p = pivot[c];
        for (size_t x = c + 1; x < U; ++x)
            if (M[p * U + x]) fec_mul_add(M[p * U + x], acc_of(pivot[x]), acc_of(p), g.L, g.gf);
        std::fill(tmp.begin(), tmp.end(), 0);
        fec_mul_add(gf_inv(M[p * U + c], g.gf), acc_of(p), tmp.data(), g.L, g.gf);
        std::memcpy(acc_of(p), tmp.data(), g.L);
    }
    std::vector<size_t> order(U);
    for (size_t c = 0; c < U; ++c) order[c] = c;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return unknowns[a] < unknowns[b]; });
    for (size_t c : order)
        if (d->output) d->output(d->context, data_offset(g, unknowns[c]), acc_of(pivot[c]), g.L, nullptr);
    d->recovered += uint32_t(U);
}

}  // namespace

FecDecoder* fec_decoder_create(void* context, FecDecodeOutput output) {
    FecDecoder* d = new (std::nothrow) FecDecoder;
    if (!d) return nullptr;
    d->context = context;
    d->output = output;
    return d;
}

void fec_decode_finish(FecDecoder* d) {
    if (!d || !d->group) return;
    FecGroupState& g = *d->group;
    const uint64_t rem = g.next % g.group;
    if (rem) {
        for (uint64_t n = g.next; n < g.next - rem + g.group; ++n) g.missing.push_back(n);
        g.next = g.next - rem + g.group;
    }
    if (g.missing.empty()) {
        clear_group(g);
        return;
    }
    if (g.missing.size() > g.k) {
        for (uint64_t n : g.missing)
            if (n % g.group < g.m) ++d->lost;
        clear_group(g);
        return;
    }
    recover(d, g);
    clear_group(g);
}

int fec_decode_packet(const uint8_t* packet, uint32_t length, uint32_t count, FecDecoder* d) {
    if (!d) return FEC_PACKET_REFUSED;
    const uint64_t total = uint64_t(length) * count;
    if (!packet || total <= kFecHeadSize) {
        d->error = kErrShort;
        return FEC_PACKET_REFUSED;
    }
    const uint64_t L = total - kFecHeadSize;
    const uint32_t word = load_be32(packet + 28);
    const uint64_t n = load_be32(packet + 32);
    const uint32_t m = load_be32(packet + 36);

    if (d->group && (m != d->group->m || L != d->group->L || word != d->group->word)) {
        // Other parameters. After a group whose every index has passed they
        // begin the next group; inside an open group the packet does not
        // fit, unless a second one with the same parameters shows that the
        // sender has moved on (the rest of the open group was lost).
        const FecGroupState& cur = *d->group;
        const bool moved_on = cur.next % cur.group == 0 ||
                              (d->pending_valid && d->pending_word == word && d->pending_m == m && d->pending_L == L);
        if (moved_on) {
            if (const char* err = check_parameters(word, m, L)) {
                d->error = err;
                return FEC_PACKET_REFUSED;
            }
        } else {
            d->pending_valid = true;
            d->pending_word = word;
            d->pending_m = m;
            d->pending_L = L;
            ++d->inconsistent;
            d->error = kErrChanged;
            return FEC_PACKET_REFUSED;
        }
        fec_decode_finish(d);
        delete d->group;
        d->group = nullptr;
        d->group_bytes = 0;
        ++d->parameter_changes;
    }
    d->pending_valid = false;
    if (!d->group) {
        if (const char* err = check_parameters(word, m, L)) {
            d->error = err;
            return FEC_PACKET_REFUSED;
        }
        const uint32_t k = word & 0x1FFFF;
        const uint64_t group = uint64_t(k) + m;
        const uint64_t base = n - n % group;
        if (base / group > kFecDecodeMaxGroupGap) {
            d->error = kErrGap;
            return FEC_PACKET_REFUSED;
        }
        FecGroupState* g = new (std::nothrow) FecGroupState;
        if (!g) {
            d->error = kErrNoMemory;
            return FEC_PACKET_REFUSED;
        }
        try {
            g->acc.assign(size_t(k) * L, 0);
            g->missing.reserve(group);
        } catch (const std::bad_alloc&) {
            delete g;
            d->error = kErrNoMemory;
            return FEC_PACKET_REFUSED;
        }
        g->word = word;
        g->k = k;
        g->w = (word >> 17) & 0x1FF;
        g->gf = word >> 26;
        g->m = m;
        g->L = uint32_t(L);
        g->group = group;
        g->next = base;
        d->group = g;
        d->group_bytes = uint64_t(k) * L + group * sizeof(uint64_t);
        // Whole groups before the first packet went by unseen: their data
        // packets (not their repairs) are lost.
        d->lost += uint32_t(base / group * m);
    }
    FecGroupState& g = *d->group;

    if (n < g.next) {
        auto it = std::find(g.missing.begin(), g.missing.end(), n);
        if (it == g.missing.end()) return FEC_PACKET_DUPLICATE;
        g.missing.erase(it);
    } else {
        if (n - g.next > uint64_t(kFecDecodeMaxGroupGap) * g.group) {
            d->error = kErrGap;
            return FEC_PACKET_REFUSED;
        }
        for (uint64_t idx = g.next; idx <= n; ++idx) {
            if (idx % g.group == 0) {
                g.next = idx;
                fec_decode_finish(d);
            }
            if (idx < n) g.missing.push_back(idx);
        }
        g.next = n + 1;
    }

    const uint8_t* payload = packet + kFecHeadSize;
    const uint64_t pos = n % g.group;
    g.dirty = true;
    if (pos >= g.m) {
        xor_into(&g.acc[size_t(fec_repair_row(uint32_t(pos - g.m), g.k, g.w)) * g.L], payload, g.L);
    } else {
        add_data(uint32_t(n), payload, g.acc.data(), g.L, g.k, g.w, g.gf, &g.scratch);
        ++d->received;
        if (d->output) d->output(d->context, data_offset(g, n), payload, g.L, packet);
    }
    return FEC_PACKET_USED;
}

void fec_decoder_free(FecDecoder* d) {
    if (!d) return;
    delete d->group;
    delete d;
}
