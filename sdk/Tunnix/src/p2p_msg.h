// Peer message protocol: sending messages to a peer, application messages
// (camera commands) in both directions, and the dispatcher that splits a
// session's received bytes into messages and handles each.
//
// The dispatcher reaches the rest of the client through IP2pMsgHost, which
// the client object implements. Stream requests, media packets and stream
// tasks belong to the live-stream side; their calls have defaults that do
// nothing, so a client without that side still speaks every other message.
#pragma once

#include <cstdint>
#include <vector>
#include <utility>

#include "p2p_msg_head.h"
#include "p2p_record.h"

constexpr uint32_t P2P_ROLE_DEVICE = 1;
constexpr uint32_t P2P_ROLE_APP = 4;

// Channels that name the file streams of playback and download.
constexpr uint32_t P2P_CHANNEL_PLAYBACK = 10;
constexpr uint32_t P2P_CHANNEL_DOWNLOAD = 11;

class IP2pMsgHost {
public:
    virtual ~IP2pMsgHost() = default;

    // 1 device role, 4 application client.
    virtual uint32_t MsgRole() const = 0;
    // Writes one whole message to a peer: bytes written, -205 unknown peer,
    // -202 refused or failed.
    virtual int MsgWrite(const char* peer, const uint8_t* data, uint32_t len) = 0;
    // Sends one whole message as a packet, which the network may lose: the
    // media of live streams. Bytes sent, -205 unknown peer, -1 failed (the
    // session is closed then). Hosts without a packet channel write it.
    virtual int MsgPacketSend(const char* peer, const uint8_t* data, uint32_t len) {
        return MsgWrite(peer, data, len);
    }
    // The round trip of the peer's session in milliseconds, 0 when unknown.
    virtual uint32_t MsgRoundTripMs(const char* peer) { return 0; }
    // Writes to every session: the last write's result, 0 without sessions.
    virtual int MsgBroadcast(const uint8_t* data, uint32_t len) = 0;
    // The application's message callback.
    virtual bool HasMsgCallback() const = 0;
    virtual void RaiseAppMessage(uint32_t type, const uint8_t* body, uint32_t len, const char* peer) = 0;
    // Device role: the application's password check of a request (status
    // event 4). Negative refuses. A client without a status callback refuses.
    virtual int CheckPeerPassword(const char* peer, uint32_t number, uint32_t msg_type, const char* digest) = 0;
    // md5_hex_digest of (password, number, the fixed tag) into out[36].
    virtual void MakeDigest(char* out, const char* password, uint32_t number) = 0;
    virtual P2pRecordCenter& Records() = 0;

    // --- live-stream side ---
    // Device role: a stream request whose password was checked. True when a
    // local stream matches and took the peer; only then is it answered.
    virtual bool OnStreamRequest(const char* peer, const uint8_t* req, uint32_t subcmd) { return false; }
    // Application role: the device accepted the stream (channel, trackid).
    virtual void OnStreamAccepted(const char* peer, uint32_t channel, uint32_t trackid) {}
    // A media packet (kind = frame class, or 2 for audio) for stream (channel, trackid).
    virtual void OnMediaPacket(const char* peer, uint32_t kind, uint32_t channel, uint32_t trackid,
                               const uint8_t* data, uint32_t len) {}
    // The peer closed one live stream (a stream close naming channel and trackid).
    virtual void OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len) {}
    // Device role: the 155-byte descriptions of the local streams.
    virtual std::vector<uint8_t> LocalStreamDescr() { return {}; }
    // Application role: a description answer to keep for the waiting caller.
    virtual void OnStreamDescr(const char* peer, const uint8_t* body, uint32_t len) {}
    // Device role: loss notification (138). True with the task's result and
    // level when a stream on the channel answered.
    virtual bool OnLossNotify(const char* peer, const char* devid, uint32_t rate, uint32_t channel,
                              uint32_t* result, uint32_t* level) { return false; }
    // Application role: loss notification answer (139). True when a stream matched.
    virtual bool OnLossNotifyResp(const char* peer, const char* devid, uint32_t channel, uint32_t result,
                                  uint32_t level) { return false; }
    // Device role: first I-frame acknowledgement (171).
    virtual void OnFirstIFrameAck(const char* peer, const char* devid, uint32_t channel, uint32_t frame_ts) {}
    // Device role: a receiver's arrival report (180).
    virtual void OnArrivalReport(const char* peer, const char* devid, uint32_t channel, uint32_t media_ts,
                                 uint32_t arrival_ms, uint32_t bytes) {}
    // Application role: the device asks for arrival reports (181).
    virtual void OnReportRequest(const char* peer, const char* devid, uint32_t channel, uint32_t interval_ms) {}
    // Device role: a viewer asks for video packets again (173): ranges of
    // {first sequence number, count}.
    virtual void OnResendRequest(const char* peer, const char* devid, uint32_t channel,
                                 const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {}
    // A viewer's key-picture request: true when it goes on to the application.
    virtual bool OnKeyRequest(const char* peer, const char* devid, uint32_t channel) { return false; }
    // Session closed: take the peer out of every live stream (message 87 for
    // each) and close its file streams.
    virtual void RemovePeerFromStreams(const char* peer) {}
    // Device role: take the peer's file stream of a channel out of the
    // stream list; false when there is none.
    virtual bool RemoveFileStream(const char* peer, uint32_t channel) { return false; }

    // --- platform side ---
    // Log server and UPMS server addresses; negative when unknown.
    virtual int LogServerAddr(char* ip16, uint32_t* port) { return -1; }
    virtual int UpmsServerAddr(char* ip16, uint32_t* port) { return -1; }
    // The log server address to use when the platform names none.
    virtual const char* DefaultLogServer() const { return ""; }
    // Start the library's own log upload.
    virtual void StartLogUpload() {}
};

// Sends one peer message; bytes written or the write's negative result.
int p2p_send_msg_to_peer(IP2pMsgHost& host, const char* peer, uint32_t type, const void* body, uint32_t len,
                         uint32_t subcmd);

// Sends an application message (sub-command type of 0xD010). With replace,
// the plain password at the front of the body is replaced by its digest in
// the copy that is sent (the caller's body is left alone). "broadcast" sends
// to every session. Returns the bytes written, -205, -202, or -100 for a body
// too short for the password replacement (nothing is sent).
int p2p_deliver_msg(IP2pMsgHost& host, const char* peer, uint32_t type, const void* body, uint32_t len,
                    bool replace);

// The peer message dispatcher: handles every whole message in data and
// returns the bytes consumed (a partial message stays for the next call), or
// -1 when the first message is corrupt (bad magic, impossible length). When
// whole messages came before the corrupt one, their bytes are returned and
// the next call reports the corruption.
int p2p_dispatch_peer_data(IP2pMsgHost& host, const char* peer, const uint8_t* data, uint32_t len);

// What the client does after the session layer closed a session: the peer
// leaves every live stream (87), its playback and download receivers are
// removed (13, 73), and a device ends its accepted requests (13, 73 to its
// own application).
void p2p_on_session_close(IP2pMsgHost& host, const char* peer);

// Device role: stop a peer's playback (channel 10) or download (channel 11)
// from this side. Sends a stream close naming the channel. 0, or -1 when the
// peer has no such playback or download.
int p2p_remote_close_file_stream(IP2pMsgHost& host, const char* peer, uint32_t channel);
