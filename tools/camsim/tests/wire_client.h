// A client that speaks the peer protocol on a bare connection-layer session,
// as a client built from the protocol alone would: it asks for a stream,
// sends notices, and sees every message and media packet the camera sends,
// byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera_msgs.h"
#include "p2p_client_sdk.h"
#include "p2p_md5.h"
#include "p2p_msg_head.h"
#include "peerlink.h"

namespace camsim_test {

class WireClient {
public:
    using Bytes = std::vector<uint8_t>;
    struct Message {
        uint32_t type, subcmd;
        Bytes body;
    };
    // One video packet: its frame class and the RTP packet behind the media head.
    struct Media {
        uint32_t frame_class;
        Bytes rtp;
        uint32_t timestamp() const { return be32(rtp.data() + 4); }
        // Data packets of a corrected frame (0 for a plain packet).
        uint32_t data_count() const { return be32(rtp.data() + 36); }
        uint32_t fec_index() const { return be32(rtp.data() + 32); }
        uint32_t repair_count() const { return be32(rtp.data() + 28) & 0x1FFFF; }
    };

    ~WireClient() {
        if (session_ >= 0) pl_force_close(session_);
    }

    bool Connect(const std::string& id) {
        session_ = pl_connect(id.c_str(), 0, 20000);
        return session_ >= 0;
    }

    int Send(uint32_t type, uint32_t subcmd, const Bytes& body) {
        Bytes m(P2P_MSG_HEAD_LEN + body.size());
        p2p_msg_head_write(m.data(), type, subcmd, uint32_t(body.size()));
        if (!body.empty()) std::memcpy(m.data() + P2P_MSG_HEAD_LEN, body.data(), body.size());
        return pl_write(session_, 0, m.data(), int(m.size()));
    }

    // The stream request of a client: the description's first 116 bytes with
    // the password's digest; subcmd 0 asks for no preview.
    int RequestStream(const P2pStreamDescr_S& d, const std::string& password, uint32_t subcmd = 0) {
        P2pStreamDescr_S r = d;
        std::memset(r.digest, 0, sizeof r.digest);
        md5_hex_digest(r.digest, password.c_str(), int(password.size()), P2P_DIGEST_TAG, int(r.trackid));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        return Send(P2P_MSG_STREAM_REQ, subcmd, Bytes(p, p + 116));
    }

    // Loss notification (sub-command 138): device id, rate, channel.
    int SendLossNotice(const std::string& devid, uint32_t rate, uint32_t channel) {
        Bytes b(48, 0);
        std::memcpy(b.data(), devid.data(), std::min<size_t>(devid.size(), 31));
        p2p_put_le32(b.data() + 32, rate);
        p2p_put_le32(b.data() + 36, channel);
        return Send(P2P_MSG_APP, P2P_APP_MSG_LOSS_NOTIFY, b);
    }

    // Takes what has arrived until done() holds (true) or limit passes.
    bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until || !Pump()) return false;
        }
        return true;
    }

    // Reads what waits once; false when the session is gone.
    bool PumpOnce() { return Pump(); }

    std::vector<Message> messages;
    std::vector<Media> media;

private:
    static uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; }

    // One look at the session: every packet waiting, then the stream bytes.
    bool Pump() {
        Bytes buf(PL_MAX_PACKET);
        int size = int(buf.size());
        int r = pl_packet_recv(session_, 0, buf.data(), &size, 5);
        while (r == PL_OK) {
            P2pMsgView v;
            if (p2p_msg_frame(buf.data(), size_t(size), &v) == P2pFrameStatus::kMessage &&
                v.head.type == P2P_MSG_MEDIA && v.body_len > 80 + 40)
                media.push_back({v.head.subcmd, Bytes(v.body + 80, v.body + v.body_len)});
            size = int(buf.size());
            r = pl_packet_recv(session_, 0, buf.data(), &size, 0);
        }
        if (r != PL_ERR_TIME_OUT) return false;
        uint32_t pending = 0;
        if (pl_check_buffer(session_, 0, nullptr, &pending) != PL_OK) return false;
        if (pending > 0) {
            const size_t at = stream_.size();
            stream_.resize(at + pending);
            int n = int(pending);
            if (pl_read(session_, 0, stream_.data() + at, &n, 0) != PL_OK) stream_.resize(at + size_t(n));
        }
        size_t used = 0;
        P2pMsgView v;
        while (p2p_msg_frame(stream_.data() + used, stream_.size() - used, &v) == P2pFrameStatus::kMessage) {
            messages.push_back({v.head.type, v.head.subcmd, Bytes(v.body, v.body + v.body_len)});
            used += v.head.total;
        }
        stream_.erase(stream_.begin(), stream_.begin() + long(used));
        return true;
    }

    int session_ = -1;
    Bytes stream_;
};

}  // namespace camsim_test
