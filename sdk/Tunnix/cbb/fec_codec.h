// Erasure code for video frames between peers.
//
// A systematic random linear code over GF(2^gf) whose arithmetic is XOR on
// bit planes: a symbol of L bytes is gf planes of L/gf bytes, bit b of plane
// j being the x^j coefficient of field element b. Coefficients come from a
// fixed linear congruential generator seeded with the packet index, so both
// ends derive them from the index alone. Both ends must follow these rules
// exactly; the tests pin them down with worked numbers.
//
// A group is m data packets followed by k repair packets, numbered from 0
// in sending order; further groups continue the numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Size of the coded packet head: 28 bytes for the sender's own use (RTP
// header and extension), then the parameter word, the packet index and the
// data count, all three big-endian.
constexpr uint32_t kFecHeadSize = 40;
constexpr uint32_t kFecHeadUserBytes = 28;
constexpr uint32_t kFecMaxK = 0x1FFFF;  // 131,071
constexpr uint32_t kFecMaxW = 511;
constexpr uint32_t kFecMaxGf = 16;

// What a decoder accepts from the wire. The format allows far more than any
// sender of this system uses (L = 1,088, gf = 4, w = 40, k below 40); a
// decoder refuses what it cannot serve before it allocates anything.
constexpr uint32_t kFecDecodeMaxK = 256;
constexpr uint32_t kFecDecodeMaxM = 8192;
constexpr uint32_t kFecDecodeMaxL = 16384;
// A packet may skip at most this many whole groups ahead of the expected index.
constexpr uint32_t kFecDecodeMaxGroupGap = 4;

// Field arithmetic and the shared coefficient rules (exposed for tests).
uint32_t fec_polynomial(uint32_t gf);
// D += c * S over GF(2^gf) on bit planes; symbols shorter than 4 bytes are left alone.
void fec_mul_add(uint32_t c, const uint8_t* src, uint8_t* dst, uint32_t L, uint32_t gf);
// Window of repair rows [begin, end) that packet n contributes to.
void fec_window(uint32_t n, uint32_t k, uint32_t w, uint32_t* begin, uint32_t* end);
// Coefficients of packet n in the rows of its window, in row order.
void fec_coefficients(uint32_t n, uint32_t k, uint32_t w, uint32_t gf, std::vector<uint32_t>* out);
// Row carried by the r-th repair packet of a group.
uint32_t fec_repair_row(uint32_t r, uint32_t k, uint32_t w);
uint32_t fec_parameter_word(uint32_t k, uint32_t w, uint32_t gf);

// ---------------------------------------------------------------- encoder

// Called for every coded packet: (buffer, length, 1, context). The buffer is
// the encoder's own and valid only during the call.
using FecEncodeOutput = void (*)(const uint8_t* buffer, uint32_t length, uint32_t count, void* context);

struct FecEncoder;

// Returns null on bad parameters, with *error (when given) set to one of
// "FEC : Illegal Galois field size ", "FEC : k is too large",
// "FEC : w is too large", "FEC : Out of memory"; *error is null on success.
FecEncoder* fec_encoder_create(void* context, FecEncodeOutput output, const char** error, uint32_t L, uint32_t m,
                               uint32_t k, uint32_t w, uint32_t gf);
// The 28 head bytes that the next coded packets carry (the sender's RTP
// header and extension); they stay until changed, so repairs carry those of
// the last data packet.
uint8_t* fec_encoder_head(FecEncoder* encoder);
// Encodes one data packet of L bytes and emits it; returns 1 when it
// completed a group and the group's repairs were emitted as well, else 0.
int fec_encode(const uint8_t* data, FecEncoder* encoder);
void fec_encoder_free(FecEncoder* encoder);

// ---------------------------------------------------------------- decoder

// Called for every data packet: received ones at once (packet = the coded
// packet, head included), rebuilt ones when their group is finished (packet
// = null). offset is the payload's byte offset in the stream of data.
using FecDecodeOutput = void (*)(void* context, uint64_t offset, const uint8_t* data, uint32_t length,
                                 const uint8_t* packet);

struct FecGroupState;

struct FecDecoder {
    uint32_t lost = 0;       // data packets given up
    uint32_t received = 0;   // data packets that arrived
    uint32_t recovered = 0;  // data packets rebuilt
    const char* error = nullptr;  // last refusal
    // Groups begun with other parameters than the group before them (a
    // sender that changed them between groups).
    uint32_t parameter_changes = 0;
    // Packets refused because their parameters differ from those of the
    // open group they fall into.
    uint32_t inconsistent = 0;
    void* context = nullptr;
    FecDecodeOutput output = nullptr;
    FecGroupState* group = nullptr;  // created with the first accepted packet
    uint64_t group_bytes = 0;        // bytes allocated for the group state
    // The parameters of the last packet refused as inconsistent: a second
    // packet with them shows that the sender has moved on to a new group.
    bool pending_valid = false;
    uint32_t pending_word = 0, pending_m = 0;
    uint64_t pending_L = 0;
};

// Results of fec_decode_packet.
enum : int {
    FEC_PACKET_REFUSED = 0,    // malformed or unservable; error says why
    FEC_PACKET_USED = 1,       // taken into the group
    FEC_PACKET_DUPLICATE = 2,  // already seen or from a finished group; ignored
};

FecDecoder* fec_decoder_create(void* context, FecDecodeOutput output);
// One received coded packet of length * count bytes (payload L = that - 40).
int fec_decode_packet(const uint8_t* packet, uint32_t length, uint32_t count, FecDecoder* decoder);
// Completes the current group and recovers what can be recovered.
void fec_decode_finish(FecDecoder* decoder);
void fec_decoder_free(FecDecoder* decoder);
