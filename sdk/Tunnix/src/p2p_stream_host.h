// The client object's peer message host with the live-stream side wired to
// its stream center.
#pragma once

#include "p2p_msg_client.h"
#include "p2p_stream.h"

// Forwards each live-stream message the peer message host receives to the stream center. Until
// set_streams is called, every forward does nothing and the ones returning bool answer false.
class P2pStreamMsgHost : public P2pClientMsgHost {
public:
    // streams_ starts null, so messages arriving before set_streams are dropped rather than
    // dereferenced.
    explicit P2pStreamMsgHost(P2PClientHandler* client) : P2pClientMsgHost(client) {}
    // Set once by the client object, before any session exists.
    void set_streams(P2pStreamCenter* streams) { streams_ = streams; }

    // False when no stream center is set, so the stream request counts as not served.
    bool OnStreamRequest(const char* peer, const uint8_t* req, uint32_t subcmd) override {
        return streams_ && streams_->OnStreamRequest(peer, req, subcmd);
    }
    void OnStreamAccepted(const char* peer, uint32_t channel, uint32_t trackid) override {
        if (streams_) streams_->OnStreamAccepted(peer, channel, trackid);
    }
    void OnMediaPacket(const char* peer, uint32_t kind, uint32_t channel, uint32_t trackid, const uint8_t* data,
                       uint32_t len) override {
        if (streams_) streams_->OnMediaPacket(peer, kind, channel, trackid, data, len);
    }
    void OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len) override {
        if (streams_) streams_->OnStreamClosed(peer, req, len);
    }
    void OnStreamDescr(const char* peer, const uint8_t* body, uint32_t len) override {
        if (streams_) streams_->OnStreamDescr(peer, body, len);
    }
    bool OnLossNotifyResp(const char* peer, const char* devid, uint32_t channel, uint32_t result,
                          uint32_t level) override {
        return streams_ && streams_->OnLossNotifyResp(peer, devid, channel, result, level);
    }
    // The device identifier is dropped here: the stream center picks the local stream by peer and
    // channel alone.
    bool OnLossNotify(const char* peer, const char*, uint32_t rate, uint32_t channel, uint32_t* result,
                      uint32_t* level) override {
        return streams_ && streams_->OnLossNotify(peer, rate, channel, result, level);
    }
    void OnFirstIFrameAck(const char* peer, const char* devid, uint32_t channel, uint32_t frame_ts) override {
        if (streams_) streams_->OnFirstIFrameAck(peer, devid, channel, frame_ts);
    }
    void OnArrivalReport(const char* peer, const char* devid, uint32_t channel, uint32_t media_ts,
                         uint32_t arrival_ms, uint32_t bytes) override {
        if (streams_) streams_->OnArrivalReport(peer, devid, channel, media_ts, arrival_ms, bytes);
    }
    void OnReportRequest(const char* peer, const char* devid, uint32_t channel, uint32_t interval_ms) override {
        if (streams_) streams_->OnReportRequest(peer, devid, channel, interval_ms);
    }
    void OnResendRequest(const char* peer, const char* devid, uint32_t channel,
                         const std::vector<std::pair<uint16_t, uint16_t>>& ranges) override {
        if (streams_) streams_->OnResendRequest(peer, devid, channel, ranges);
    }
    // The tick is taken here, at arrival, so the stream center measures its kStreamKeyForwardMs
    // window from when the request came in.
    bool OnKeyRequest(const char* peer, const char* devid, uint32_t channel) override {
        return streams_ && streams_->OnKeyRequest(peer, devid, channel, sys_tick_ms());
    }
    // Without a stream center there are no stream records, so there is no peer to take out.
    void RemovePeerFromStreams(const char* peer) override {
        if (streams_) streams_->RemovePeerFromStreams(peer);
    }

private:
    // Not deleted here. It is read without a lock, which relies on it being set once before any
    // session exists.
    P2pStreamCenter* streams_ = nullptr;
};
