// Peer message header and framing.
#include "p2p_msg_head.h"

#include <cstring>

void p2p_msg_head_write(uint8_t* out, uint32_t type, uint32_t subcmd, uint32_t body_len) {
    p2p_put_be32(out + 0, P2P_MSG_MAGIC);
    p2p_put_be32(out + 4, 0);
    p2p_put_be32(out + 8, type);
    p2p_put_be32(out + 12, 0);
    p2p_put_be32(out + 16, subcmd);
    p2p_put_be32(out + 20, body_len + P2P_MSG_HEAD_LEN);
}

P2pMsgHead_S p2p_msg_head_read(const uint8_t* in) {
    P2pMsgHead_S h;
    h.magic = p2p_get_be32(in + 0);
    h.reserved1 = p2p_get_be32(in + 4);
    h.type = p2p_get_be32(in + 8);
    h.reserved2 = p2p_get_be32(in + 12);
    h.subcmd = p2p_get_be32(in + 16);
    h.total = p2p_get_be32(in + 20);
    return h;
}

P2pFrameStatus p2p_msg_frame(const uint8_t* data, size_t len, P2pMsgView* out, const char** why) {
    if (len < P2P_MSG_HEAD_LEN || data == nullptr) {
        return P2pFrameStatus::kNeedMore;
    }
    P2pMsgHead_S h = p2p_msg_head_read(data);
    if (h.magic != P2P_MSG_MAGIC) {
        if (why) *why = "bad magic";
        return P2pFrameStatus::kBad;
    }
    if (h.total < P2P_MSG_HEAD_LEN) {
        if (why) *why = "length below the header";
        return P2pFrameStatus::kBad;
    }
    if (h.total > P2P_MSG_MAX_LEN) {
        if (why) *why = "length above the largest message";
        return P2pFrameStatus::kBad;
    }
    if (h.total > len) {
        return P2pFrameStatus::kNeedMore;
    }
    if (out) {
        out->head = h;
        out->body = data + P2P_MSG_HEAD_LEN;
        out->body_len = h.total - P2P_MSG_HEAD_LEN;
    }
    return P2pFrameStatus::kMessage;
}

bool p2p_copy_field(char* out, const uint8_t* field, size_t field_len) {
    const void* nul = std::memchr(field, 0, field_len);
    if (nul == nullptr) {
        if (field_len > 0) out[0] = '\0';
        return false;
    }
    size_t n = static_cast<const uint8_t*>(nul) - field;
    std::memcpy(out, field, n);
    std::memset(out + n, 0, field_len - n);
    return true;
}

StreamTaskCmd p2p_make_task_cmd(const char* peer, uint32_t cmd, uint32_t value) {
    StreamTaskCmd c;
    std::memset(&c, 0, sizeof(c));
    if (peer) std::strncpy(c.peer, peer, sizeof(c.peer) - 1);
    c.cmd = cmd;
    c.value = value;
    return c;
}
