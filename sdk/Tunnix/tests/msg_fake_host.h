// A client stand-in for the peer message tests: records what the dispatcher
// writes and raises, and lets a test choose the password check's answer.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "p2p_msg.h"

struct MsgWritten {
    std::string peer;
    P2pMsgHead_S head;
    std::vector<uint8_t> body;
};

struct MsgRaised {
    uint32_t type;
    std::vector<uint8_t> body;
    std::string peer;
};

class FakeMsgHost : public IP2pMsgHost {
public:
    explicit FakeMsgHost(uint32_t role = P2P_ROLE_APP)
        : role_(role),
          records_([this](const char* peer, uint32_t type, const uint8_t* body, uint32_t len) {
              return p2p_send_msg_to_peer(*this, peer, type, body, len, 0);
          },
                   [this](char* out, const char* pw, uint32_t number) { MakeDigest(out, pw, number); },
                   [this](const char* peer, const uint8_t* msg, uint32_t len) { return MsgWrite(peer, msg, len); }) {}

    uint32_t MsgRole() const override { return role_; }
    int MsgWrite(const char* peer, const uint8_t* data, uint32_t len) override {
        if (write_result < 0) return write_result;
        MsgWritten w;
        w.peer = peer;
        w.head = p2p_msg_head_read(data);
        w.body.assign(data + P2P_MSG_HEAD_LEN, data + len);
        // Each peer's send thread writes on its own (a report request when
        // it starts), as the real sessions take them.
        std::lock_guard<std::mutex> lock(record_lock);
        written.push_back(w);
        return static_cast<int>(len);
    }
    int MsgBroadcast(const uint8_t* data, uint32_t len) override {
        ++broadcasts;
        return sessions ? MsgWrite("*", data, len) : 0;
    }
    bool HasMsgCallback() const override { return has_cb; }
    void RaiseAppMessage(uint32_t type, const uint8_t* body, uint32_t len, const char* peer) override {
        std::lock_guard<std::mutex> lock(record_lock);
        raised.push_back({type, std::vector<uint8_t>(body, body + len), peer ? peer : ""});
    }
    int CheckPeerPassword(const char* peer, uint32_t number, uint32_t msg_type, const char* digest) override {
        ++checks;
        last_check_number = number;
        last_check_type = msg_type;
        last_check_digest = digest;
        return check_result;
    }
    // A stand-in digest: enough to see which password and number went in.
    void MakeDigest(char* out, const char* password, uint32_t number) override {
        std::memset(out, 0, 36);
        std::snprintf(out, 33, "d<%s:%u>", password, number);
    }
    P2pRecordCenter& Records() override { return records_; }
    bool OnStreamRequest(const char*, const uint8_t*, uint32_t) override {
        ++stream_requests;
        return stream_set_up;
    }
    void OnStreamClosed(const char* peer, const uint8_t*, uint32_t) override {
        std::lock_guard<std::mutex> lock(record_lock);
        closed_streams.push_back(peer);
    }
    void RemovePeerFromStreams(const char* peer) override {
        std::lock_guard<std::mutex> lock(record_lock);
        streams_removed.push_back(peer);
    }
    void OnArrivalReport(const char* peer, const char* devid, uint32_t channel, uint32_t media_ts, uint32_t arrival_ms,
                         uint32_t bytes) override {
        std::lock_guard<std::mutex> lock(record_lock);
        arrival_reports.push_back({devid, channel, media_ts, arrival_ms, bytes});
    }
    void OnResendRequest(const char* peer, const char* devid, uint32_t channel,
                         const std::vector<std::pair<uint16_t, uint16_t>>& ranges) override {
        std::lock_guard<std::mutex> lock(record_lock);
        resend_requests.push_back({devid, channel, ranges});
    }
    void OnReportRequest(const char* peer, const char* devid, uint32_t channel, uint32_t interval_ms) override {
        std::lock_guard<std::mutex> lock(record_lock);
        report_requests.push_back({devid, channel, interval_ms, 0, 0});
    }
    int LogServerAddr(char* ip16, uint32_t* port) override {
        std::strcpy(ip16, "10.1.2.3");
        *port = 7001;
        return 0;
    }

    uint32_t role_;
    bool has_cb = true;
    int write_result = 0;
    int check_result = 0;
    bool stream_set_up = false;
    bool sessions = false;
    int broadcasts = 0;
    int checks = 0;
    int stream_requests = 0;
    uint32_t last_check_number = 0;
    uint32_t last_check_type = 0;
    std::string last_check_digest;
    std::vector<MsgWritten> written;
    std::vector<MsgRaised> raised;
    std::vector<std::string> closed_streams;
    std::vector<std::string> streams_removed;
    // Link reports and their requests: device id and the numbers, in order.
    struct LinkMsg {
        std::string devid;
        uint32_t a, b, c, d;
    };
    std::vector<LinkMsg> arrival_reports, report_requests;
    struct ResendMsg {
        std::string devid;
        uint32_t channel;
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
    };
    std::vector<ResendMsg> resend_requests;
    P2pRecordCenter records_;
    // What is recorded may come from several threads (each peer's send
    // thread writes and, looped back, is dispatched on its own).
    std::mutex record_lock;
};

// One message as it travels: header in network order, then the body.
inline std::vector<uint8_t> wire_msg(uint32_t type, std::vector<uint8_t> body, uint32_t subcmd = 0) {
    std::vector<uint8_t> m(P2P_MSG_HEAD_LEN);
    p2p_msg_head_write(m.data(), type, subcmd, static_cast<uint32_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}
