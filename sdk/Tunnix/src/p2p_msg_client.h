// The client object's side of the peer message protocol: what the
// dispatcher, the playback and download receivers and the application
// messages need of P2PClientHandler.
#pragma once

#include "p2p_msg.h"

class P2PClientHandler;

class P2pClientMsgHost : public IP2pMsgHost {
public:
    explicit P2pClientMsgHost(P2PClientHandler* client);

    uint32_t MsgRole() const override;
    int MsgWrite(const char* peer, const uint8_t* data, uint32_t len) override;
    int MsgBroadcast(const uint8_t* data, uint32_t len) override;
    int MsgPacketSend(const char* peer, const uint8_t* data, uint32_t len) override;
    uint32_t MsgRoundTripMs(const char* peer) override;
    bool HasMsgCallback() const override;
    void RaiseAppMessage(uint32_t type, const uint8_t* body, uint32_t len, const char* peer) override;
    int CheckPeerPassword(const char* peer, uint32_t number, uint32_t msg_type, const char* digest) override;
    void MakeDigest(char* out, const char* password, uint32_t number) override;
    P2pRecordCenter& Records() override { return records_; }
    std::vector<uint8_t> LocalStreamDescr() override;
    int LogServerAddr(char* ip16, uint32_t* port) override;
    int UpmsServerAddr(char* ip16, uint32_t* port) override;
    void StartLogUpload() override;

private:
    P2PClientHandler* const client_;
    P2pRecordCenter records_;
};
