// Peer message header and the framing of a session's byte stream into
// messages.
//
// Every message between two peers is a 24-byte big-endian header followed by
// a body. The header's last word is the total length (header + body). The
// body travels as its sender laid it out in memory (little-endian words);
// only the header is converted here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "p2p_sys.h"

// Message types.
enum : uint32_t {
    P2P_MSG_KEEP_ALIVE = 0xD001,
    P2P_MSG_STREAM_REQ = 0xD008,
    P2P_MSG_STREAM_REQ_RESP = 0xD009,
    P2P_MSG_MEDIA = 0xD00D,
    P2P_MSG_MEDIA_AUDIO = 0xD00E,
    P2P_MSG_APP = 0xD010,
    P2P_MSG_STREAM_CLOSE = 0xD011,
    P2P_MSG_STREAM_GET_DESCR = 0xD013,
    P2P_MSG_STREAM_RESP_DESCR = 0xD014,
    P2P_MSG_PLAYBACK_REQ = 0xD015,
    P2P_MSG_PLAYBACK_STOP = 0xD016,
    P2P_MSG_RECORD_VIDEO = 0xD017,
    P2P_MSG_RECORD_AUDIO = 0xD018,
    P2P_MSG_DOWNLOAD_REQ = 0xD019,
    P2P_MSG_DOWNLOAD_STOP = 0xD01A,
    P2P_MSG_RECORD_END = 0xD01B,
    // Record data of a kind the receiver does not name; sent, never handled.
    P2P_MSG_RECORD_OTHER = 0xF022,
};

constexpr uint32_t P2P_MSG_MAGIC = 0x5A5A5A5A;
constexpr uint32_t P2P_MSG_HEAD_LEN = 24;
// No message can be longer than the largest session receive ring; a header
// that announces more can never complete and is treated as corrupt.
constexpr uint32_t P2P_MSG_MAX_LEN = 8388608;

// The header in host order (on the wire every field is big-endian).
struct P2pMsgHead_S {
    uint32_t magic;
    uint32_t reserved1;
    uint32_t type;
    uint32_t reserved2;
    uint32_t subcmd;  // 0xD010: application type; 0xD00D: frame class; 0xD008: resolution + 10
    uint32_t total;   // header and body, in bytes
};
static_assert(sizeof(P2pMsgHead_S) == 24, "peer message header is 24 bytes");

// Writes a header for (type, subcmd, body length) in network order to out[24].
void p2p_msg_head_write(uint8_t* out, uint32_t type, uint32_t subcmd, uint32_t body_len);
// Reads a network-order header from in[24] into host order.
P2pMsgHead_S p2p_msg_head_read(const uint8_t* in);

// One framing step over the unread bytes of a session.
enum class P2pFrameStatus {
    kMessage,   // a whole message is there: head, body, body_len are set
    kNeedMore,  // a header or body is incomplete; wait for more bytes
    kBad,       // bad magic or an impossible length; the rest cannot be trusted
};

struct P2pMsgView {
    P2pMsgHead_S head;
    const uint8_t* body;
    uint32_t body_len;
};

// Looks at the message that starts at data. Never reads past data + len.
// On kBad, *why (when given) names the reason for the log.
P2pFrameStatus p2p_msg_frame(const uint8_t* data, size_t len, P2pMsgView* out,
                             const char** why = nullptr);

// Little-endian readers and writers for bodies, which keep their senders'
// memory layout. Callers check the length before they read.
inline uint32_t p2p_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t p2p_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void p2p_put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void p2p_put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Copies a text field of a received body: at most field_len bytes, and only
// when a NUL lies within the field. Returns false (and an empty out) for an
// unterminated field. out must hold field_len bytes.
bool p2p_copy_field(char* out, const uint8_t* field, size_t field_len);

// Command that the dispatcher hands a stream task's ControlLevel.
struct StreamTaskCmd {
    char peer[8];  // at most 7 characters
    uint32_t cmd;
    uint32_t value;
};
static_assert(sizeof(StreamTaskCmd) == 16, "stream task command layout");

enum : uint32_t {
    P2P_TASK_CMD_LOSS_RATE = 1,
    P2P_TASK_CMD_LEVEL_FEEDBACK = 2,
    P2P_TASK_CMD_RECEIVER_GONE = 3,
    P2P_TASK_CMD_RESOLUTION = 4,
    P2P_TASK_CMD_FIRST_IFRAME_ACK = 5,
    P2P_TASK_CMD_REQUEST_PARAM = 6,
};

// Builds a StreamTaskCmd for a peer (its first 7 characters).
StreamTaskCmd p2p_make_task_cmd(const char* peer, uint32_t cmd, uint32_t value);
