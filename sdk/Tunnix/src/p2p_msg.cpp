// Peer message protocol: send, application messages, dispatcher.
#include "p2p_msg.h"

#include <cstring>
#include <string>

#include "camera_msgs.h"
#include "p2p_arrival_report.h"
#include "p2p_msg_log.h"
#include "p2p_stream_loss.h"

namespace {

constexpr uint32_t kStreamReqLen = 116;    // first 116 bytes of a stream description
constexpr uint32_t kMediaHeadLen = 80;
constexpr uint32_t kLossBodyLen = 48;      // 138 and 139
constexpr uint32_t kIFrameAckLen = 40;     // 171
constexpr uint32_t kLogAddrEnd = 60;       // 97: ip at 40 (16 bytes), port at 56
constexpr uint32_t kUpmsAddrEnd = 116;     // 53: ip at 96 (16 bytes), port at 112
constexpr uint32_t kAppMsgUpms = 53;
constexpr uint32_t kLogServerPort = 8845;

std::vector<uint8_t> make_msg(uint32_t type, const void* body, uint32_t len, uint32_t subcmd) {
    std::vector<uint8_t> msg(P2P_MSG_HEAD_LEN + (body ? len : 0));
    p2p_msg_head_write(msg.data(), type, subcmd, body ? len : 0);
    if (body && len) std::memcpy(msg.data() + P2P_MSG_HEAD_LEN, body, len);
    return msg;
}

void deliver(IP2pMsgHost& host, uint32_t type, const uint8_t* body, uint32_t len, const char* peer) {
    if (host.HasMsgCallback()) host.RaiseAppMessage(type, len ? body : nullptr, len, peer);
}

// 0xD008, device role.
void on_stream_request(IP2pMsgHost& host, const char* peer, const P2pMsgView& m) {
    if (m.body_len < kStreamReqLen) {
        P2P_MSG_LOG(2, "stream request from peer[%s] too short: %u bytes, dropped\n", peer, m.body_len);
        return;
    }
    const uint8_t* req = m.body;
    char devid[64];
    char digest[36];
    if (!p2p_copy_field(devid, req, sizeof(devid)) || !p2p_copy_field(digest, req + 80, sizeof(digest))) {
        P2P_MSG_LOG(2, "stream request from peer[%s] with an unterminated text, dropped\n", peer);
        return;
    }
    uint32_t channel = p2p_le32(req + 64);
    uint32_t trackid = p2p_le32(req + 68);
    // Every request is checked, whatever its name says.
    if (host.CheckPeerPassword(peer, trackid, P2P_MSG_STREAM_REQ, digest) < 0) {
        P2P_MSG_LOG(2, "preview check dev pwd failed!!\n");
        return;
    }
    uint32_t app = channel == P2P_CHANNEL_PLAYBACK   ? P2P_APP_MSG_PLAYBACK_ACCEPT
                   : channel == P2P_CHANNEL_DOWNLOAD ? P2P_APP_MSG_DOWNLOAD_ACCEPT
                                                     : P2P_APP_MSG_LIVE_REQUEST;
    // The application gets the request with the length of its device id.
    deliver(host, app, req, static_cast<uint32_t>(std::strlen(devid)), peer);
    if (!host.OnStreamRequest(peer, req, m.head.subcmd)) {
        // Only a stream this device offers is answered.
        P2P_MSG_LOG(3, "no local stream for request devid[%s] chnl[%u] trackid[%u] of peer[%s], not answered\n",
                    devid, channel, trackid, peer);
        return;
    }
    int ret = p2p_send_msg_to_peer(host, peer, P2P_MSG_STREAM_REQ_RESP, req, kStreamReqLen, 0);
    if (ret < 1) P2P_MSG_PRINT("stream request answer to peer[%s] failed.ret[%d]\n", peer, ret);
}

// 0xD010.
void on_app_message(IP2pMsgHost& host, const char* peer, const P2pMsgView& m) {
    uint32_t sub = m.head.subcmd;
    const uint8_t* body = m.body;
    uint32_t len = m.body_len;
    // The link's judgement between a device and its receivers is the
    // stream's business only, never the application's: handled whether or
    // not the application takes messages.
    if (sub == kStreamMsgArrivalReport || sub == kStreamMsgReportRequest) {
        const bool report = sub == kStreamMsgArrivalReport;
        char devid[32];
        if (len < (report ? kStreamArrivalReportLen : kStreamReportRequestLen) ||
            !p2p_copy_field(devid, body, sizeof(devid))) {
            P2P_MSG_LOG(2, "%s from peer[%s] malformed (%u bytes), dropped\n",
                        report ? "arrival report" : "report request", peer, len);
            return;
        }
        const uint32_t channel = p2p_le32(body + 32);
        if (report) {
            host.OnArrivalReport(peer, devid, channel, p2p_le32(body + 40), p2p_le32(body + 44), p2p_le32(body + 48));
        } else {
            host.OnReportRequest(peer, devid, channel, p2p_le32(body + 36));
        }
        return;
    }
    if (sub == kStreamMsgResendRequest) {
        char devid[32];
        const uint32_t count = len >= kStreamResendHeadLen ? p2p_le32(body + 36) : 0;
        if (len < kStreamResendHeadLen || !p2p_copy_field(devid, body, sizeof(devid)) || count == 0 ||
            count > kStreamResendRanges || len < kStreamResendHeadLen + 4 * count) {
            P2P_MSG_LOG(2, "resend request from peer[%s] malformed (%u bytes), dropped\n", peer, len);
            return;
        }
        std::vector<std::pair<uint16_t, uint16_t>> ranges(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* r = body + kStreamResendHeadLen + 4 * i;
            ranges[i] = {uint16_t(r[0] | r[1] << 8), uint16_t(r[2] | r[3] << 8)};
        }
        host.OnResendRequest(peer, devid, p2p_le32(body + 32), ranges);
        return;
    }
    if (!host.HasMsgCallback()) return;

    if (sub == P2P_APP_MSG_LOG_UPLOAD || sub == kAppMsgUpms) {
        // These are filled with a server address before delivery; the
        // received bytes stay as they came, the application gets a copy.
        uint32_t need = sub == P2P_APP_MSG_LOG_UPLOAD ? kLogAddrEnd : kUpmsAddrEnd;
        if (len < need) {
            P2P_MSG_LOG(2, "app msg %u from peer[%s] too short: %u bytes, dropped\n", sub, peer, len);
            return;
        }
        std::vector<uint8_t> copy(body, body + len);
        char ip[16] = {0};
        uint32_t port = 0;
        if (sub == P2P_APP_MSG_LOG_UPLOAD) {
            if (host.LogServerAddr(ip, &port) < 0) {
                std::memset(ip, 0, sizeof(ip));
                std::strncpy(ip, host.DefaultLogServer(), sizeof(ip) - 1);
                port = kLogServerPort;
            }
            std::memcpy(copy.data() + 40, ip, 16);
            p2p_put_le32(copy.data() + 56, port);
        } else {
            int ret = host.UpmsServerAddr(ip, &port);
            if (ret < 0) {
                P2P_MSG_LOG(2, "get upms svr addr failed!!ret[%d]\n", ret);
            } else {
                std::memcpy(copy.data() + 96, ip, 16);
                p2p_put_le32(copy.data() + 112, port);
            }
        }
        host.RaiseAppMessage(sub, copy.data(), len, peer);
        return;
    }

    if (sub == P2P_APP_MSG_LOSS_NOTIFY_RESP) {
        if (len < kLossBodyLen) {
            P2P_MSG_LOG(2, "loss answer from peer[%s] too short: %u bytes, dropped\n", peer, len);
            return;
        }
        char devid[32];
        if (!p2p_copy_field(devid, body, sizeof(devid))) {
            P2P_MSG_LOG(2, "loss answer from peer[%s] with an unterminated device id, dropped\n", peer);
            return;
        }
        uint32_t channel = p2p_le32(body + 36), result = p2p_le32(body + 40), level = p2p_le32(body + 44);
        P2P_MSG_LOG(3, "get plr notify resp, devId:%s,level:%d\n", devid, static_cast<int>(level));
        bool found = host.OnLossNotifyResp(peer, devid, channel, result, level);
        if (found && static_cast<int32_t>(result) > 0) {
            P2P_MSG_LOG(3, "notify app change to lower resolution!!\n");
            deliver(host, P2P_APP_MSG_LOWER_RESOLUTION, nullptr, 0, peer);
        }
        return;
    }

    if (sub == P2P_APP_MSG_LOSS_NOTIFY) {
        if (len < kLossBodyLen) {
            P2P_MSG_LOG(2, "loss notification from peer[%s] too short: %u bytes, dropped\n", peer, len);
            return;
        }
        char devid[32];
        if (!p2p_copy_field(devid, body, sizeof(devid))) {
            P2P_MSG_LOG(2, "loss notification from peer[%s] with an unterminated device id, dropped\n", peer);
            return;
        }
        uint32_t rate = p2p_le32(body + 32), channel = p2p_le32(body + 36);
        P2P_MSG_LOG(3, "get plr notify, devId:%s,rate:%d,chnl:%d\n", devid, static_cast<int>(rate),
                    static_cast<int>(channel));
        uint32_t result = 0, level = 0;
        if (host.OnLossNotify(peer, devid, rate, channel, &result, &level)) {
            uint8_t ans[kLossBodyLen] = {0};
            std::memcpy(ans, devid, std::strlen(devid));
            p2p_put_le32(ans + 36, channel);
            p2p_put_le32(ans + 40, result);
            p2p_put_le32(ans + 44, level);
            p2p_send_msg_to_peer(host, peer, P2P_MSG_APP, ans, sizeof(ans), P2P_APP_MSG_LOSS_NOTIFY_RESP);
        }
    } else if (sub == P2P_APP_MSG_FIRST_IFRAME_ACK) {
        if (len < kIFrameAckLen) {
            P2P_MSG_LOG(2, "I-frame ack from peer[%s] too short: %u bytes, dropped\n", peer, len);
            return;
        }
        char devid[32];
        if (!p2p_copy_field(devid, body, sizeof(devid))) {
            P2P_MSG_LOG(2, "I-frame ack from peer[%s] with an unterminated device id, dropped\n", peer);
            return;
        }
        // The word behind the channel: the RTP timestamp of the I-frame
        // acknowledged (0 from a receiver that does not say).
        uint32_t channel = p2p_le32(body + 32), frame_ts = p2p_le32(body + 36);
        P2P_MSG_LOG(3, "get first Iframe ack, devId:%s,chnl:%d\n", devid, static_cast<int>(channel));
        host.OnFirstIFrameAck(peer, devid, channel, frame_ts);
    } else if (sub == P2P_APP_MSG_KEY_REQUEST) {
        if (len < kIFrameAckLen) {
            P2P_MSG_LOG(2, "key picture request from peer[%s] too short: %u bytes, dropped\n", peer, len);
            return;
        }
        char devid[32];
        if (!p2p_copy_field(devid, body, sizeof(devid))) {
            P2P_MSG_LOG(2, "key picture request from peer[%s] with an unterminated device id, dropped\n", peer);
            return;
        }
        const uint32_t channel = p2p_le32(body + 32);
        // Only a viewer of the stream asks, and one IDR serves requests close together.
        if (!host.OnKeyRequest(peer, devid, channel)) return;
        P2P_MSG_LOG(3, "key picture request, devId:%s,chnl:%d,peer:%s\n", devid, static_cast<int>(channel), peer);
    }
    host.RaiseAppMessage(sub, len ? body : nullptr, len, peer);
}

// 0xD015 and 0xD019, device role.
void on_record_request(IP2pMsgHost& host, const char* peer, const P2pMsgView& m) {
    if (!host.HasMsgCallback()) return;
    bool playback = m.head.type == P2P_MSG_PLAYBACK_REQ;
    P2P_MSG_PRINT(playback ? "***playback check dev pwd!!!!\n" : "***download check dev pwd!!!!\n");
    if (m.body_len < sizeof(P2pRecordReq_S)) {
        P2P_MSG_LOG(2, "%s request from peer[%s] too short: %u bytes, dropped\n", playback ? "playback" : "download",
                    peer, m.body_len);
        return;
    }
    char digest[36];
    char name[64];
    if (!p2p_copy_field(digest, m.body, sizeof(digest)) || !p2p_copy_field(name, m.body + 40, sizeof(name))) {
        P2P_MSG_LOG(2, "%s request from peer[%s] with an unterminated text, dropped\n", playback ? "playback" : "download",
                    peer);
        return;
    }
    uint32_t number = p2p_le32(m.body + 104);
    if (host.CheckPeerPassword(peer, number, m.head.type, digest) < 0) {
        P2P_MSG_LOG(2, playback ? "playback check dev pwd failed!!!\n" : "download check dev pwd failed!!!\n");
        return;
    }
    host.Records().DeviceAccept(peer, playback ? P2P_RECORD_PLAYBACK : P2P_RECORD_DOWNLOAD);
    host.RaiseAppMessage(playback ? P2P_APP_MSG_PLAYBACK_ACCEPT : P2P_APP_MSG_DOWNLOAD_ACCEPT, m.body, m.body_len, peer);
}

// The peer's playbacks and downloads end (13 and 73 to the application,
// one per receiver or accepted request).
void end_record_streams(IP2pMsgHost& host, const char* peer) {
    for (uint32_t kind : host.Records().RemovePeer(peer)) {
        deliver(host, kind == P2P_RECORD_PLAYBACK ? P2P_APP_MSG_PLAYBACK_END : P2P_APP_MSG_DOWNLOAD_END, nullptr, 0,
                peer);
    }
    // Device role: the peer's accepted playbacks and downloads end with it.
    for (uint32_t kind : host.Records().DeviceForget(peer)) {
        bool playback = kind == P2P_RECORD_PLAYBACK;
        P2P_MSG_LOG(3, playback ? "close playback session, peer[%s]\n" : "close download session, peer[%s]\n", peer);
        deliver(host, playback ? P2P_APP_MSG_PLAYBACK_END : P2P_APP_MSG_DOWNLOAD_END, nullptr, 0, peer);
    }
}

// 0xD011.
void on_stream_close(IP2pMsgHost& host, const char* peer, const P2pMsgView& m) {
    P2P_MSG_PRINT("!!!!!!!P2P_MSG_STREAM_CLOSE\n");
    if (m.body_len == 0) {
        // A camera ends a playback or download by a close without a body:
        // every playback and download of the peer ends; its live streams go on.
        P2P_MSG_LOG(3, "stream close without a body from peer[%s]: its playbacks and downloads end\n", peer);
        end_record_streams(host, peer);
        return;
    }
    // Only what the message names is closed; other streams, playbacks and
    // downloads of the same peer go on.
    if (m.body_len < 72) {
        P2P_MSG_LOG(3, "stream close from peer[%s] names no stream (%u bytes), ignored\n", peer, m.body_len);
        return;
    }
    uint32_t channel = p2p_le32(m.body + 64);
    if (channel == P2P_CHANNEL_PLAYBACK || channel == P2P_CHANNEL_DOWNLOAD) {
        uint32_t kind = channel == P2P_CHANNEL_PLAYBACK ? P2P_RECORD_PLAYBACK : P2P_RECORD_DOWNLOAD;
        size_t n = host.Records().RemovePeerKind(peer, kind);
        for (size_t i = 0; i < n; ++i) {
            deliver(host, kind == P2P_RECORD_PLAYBACK ? P2P_APP_MSG_PLAYBACK_END : P2P_APP_MSG_DOWNLOAD_END, nullptr, 0,
                    peer);
        }
        return;
    }
    host.OnStreamClosed(peer, m.body, m.body_len);
}

void handle(IP2pMsgHost& host, const char* peer, const P2pMsgView& m) {
    switch (m.head.type) {
        case P2P_MSG_KEEP_ALIVE:
            P2P_MSG_TRACE("recv keep alive from peer:%s\n", peer);
            if (host.MsgRole() == P2P_ROLE_DEVICE) p2p_send_msg_to_peer(host, peer, P2P_MSG_KEEP_ALIVE, nullptr, 0, 0);
            break;
        case P2P_MSG_STREAM_REQ:
            on_stream_request(host, peer, m);
            break;
        case P2P_MSG_STREAM_REQ_RESP:
            P2P_MSG_PRINT("P2P_MSG_STREAM_REQ_RESP\n");
            if (m.body_len < 72) {
                P2P_MSG_LOG(2, "stream answer from peer[%s] too short: %u bytes, dropped\n", peer, m.body_len);
                break;
            }
            host.OnStreamAccepted(peer, p2p_le32(m.body + 64), p2p_le32(m.body + 68));
            break;
        case P2P_MSG_MEDIA:
        case P2P_MSG_MEDIA_AUDIO:
            if (m.body_len < kMediaHeadLen) {
                P2P_MSG_LOG(2, "media packet from peer[%s] too short: %u bytes, dropped\n", peer, m.body_len);
                break;
            }
            host.OnMediaPacket(peer, m.head.type == P2P_MSG_MEDIA ? m.head.subcmd : 2, p2p_get_be32(m.body + 64),
                               p2p_get_be32(m.body + 68), m.body + kMediaHeadLen, m.body_len - kMediaHeadLen);
            break;
        case P2P_MSG_APP:
            on_app_message(host, peer, m);
            break;
        case P2P_MSG_STREAM_CLOSE:
            on_stream_close(host, peer, m);
            break;
        case P2P_MSG_STREAM_GET_DESCR: {
            P2P_MSG_PRINT("P2P_MSG_STREAM_GET_DESCR\n");
            std::vector<uint8_t> d = host.LocalStreamDescr();
            int ret = p2p_send_msg_to_peer(host, peer, P2P_MSG_STREAM_RESP_DESCR, d.empty() ? nullptr : d.data(),
                                           static_cast<uint32_t>(d.size()), 0);
            if (ret < 1) P2P_MSG_PRINT("description answer to peer[%s] failed.ret[%d]\n", peer, ret);
            break;
        }
        case P2P_MSG_STREAM_RESP_DESCR:
            P2P_MSG_PRINT("P2P_MSG_STREAM_RESP_DESCR\n");
            host.OnStreamDescr(peer, m.body, m.body_len);
            break;
        case P2P_MSG_PLAYBACK_REQ:
        case P2P_MSG_DOWNLOAD_REQ:
            on_record_request(host, peer, m);
            break;
        case P2P_MSG_PLAYBACK_STOP:
        case P2P_MSG_DOWNLOAD_STOP: {
            if (!host.HasMsgCallback()) break;
            bool playback = m.head.type == P2P_MSG_PLAYBACK_STOP;
            host.RaiseAppMessage(playback ? P2P_APP_MSG_PLAYBACK_END : P2P_APP_MSG_DOWNLOAD_END,
                                 m.body_len ? m.body : nullptr, m.body_len, peer);
            host.Records().DeviceRelease(peer, playback ? P2P_RECORD_PLAYBACK : P2P_RECORD_DOWNLOAD);
            break;
        }
        case P2P_MSG_RECORD_VIDEO:
        case P2P_MSG_RECORD_AUDIO:
        case P2P_MSG_RECORD_END:
            host.Records().OnData(peer, m.head.type, m.body, m.body_len);
            break;
        default:
            P2P_MSG_PRINT("recv unknow msg type:0x%X\n", m.head.type);
            break;
    }
}

}  // namespace

int p2p_send_msg_to_peer(IP2pMsgHost& host, const char* peer, uint32_t type, const void* body, uint32_t len,
                         uint32_t subcmd) {
    P2P_MSG_PRINT("send msg:0x%x to peer:%s\n", type, peer ? peer : "");
    if (peer == nullptr) return -205;
    if (body == nullptr) len = 0;
    if (len > P2P_MSG_MAX_LEN - P2P_MSG_HEAD_LEN) return -100;
    std::vector<uint8_t> msg = make_msg(type, body, len, subcmd);
    int ret = host.MsgWrite(peer, msg.data(), static_cast<uint32_t>(msg.size()));
    if (ret < 1) P2P_MSG_PRINT("send msg to peer[%s] failed.ret[%d]\n", peer, ret);
    return ret;
}

int p2p_deliver_msg(IP2pMsgHost& host, const char* peer, uint32_t type, const void* body, uint32_t len,
                    bool replace) {
    if (type != P2P_APP_MSG_PLAYBACK_LENGTH) {
        P2P_MSG_PRINT("send msg:0x%x len[%d] to peer:%s\n", type, static_cast<int>(len), peer ? peer : "");
    }
    if (peer == nullptr) return -101;
    if (body == nullptr) len = 0;
    if (len > P2P_MSG_MAX_LEN - P2P_MSG_HEAD_LEN) return -100;
    std::vector<uint8_t> msg = make_msg(P2P_MSG_APP, body, len, type);
    if (replace) {
        // The plain password is at the front of the body (at 52 for type
        // 50), the number that goes into the digest at 36 (72 for type 34,
        // 88 for type 50). The digest replaces it in the copy that is sent.
        uint32_t text_at = 0, number_at = 36;
        if (type == P2P_APP_MSG_PWD_CHANGE) {
            number_at = 72;
        } else if (type == 50) {
            text_at = 52;
            number_at = 88;
        }
        if (len < number_at + 4) {
            // Never sent: the password would go out in plain text.
            P2P_MSG_LOG(2, "app msg %u of %u bytes has no room for its password digest\n", type, len);
            return -100;
        }
        uint8_t* b = msg.data() + P2P_MSG_HEAD_LEN;
        char password[37] = {0};
        std::memcpy(password, b + text_at, strnlen(reinterpret_cast<const char*>(b + text_at), 36));
        char digest[36] = {0};
        host.MakeDigest(digest, password, p2p_le32(b + number_at));
        std::memset(password, 0, sizeof(password));
        std::memcpy(b + text_at, digest, 33);
    }
    int ret;
    if (std::strcmp(peer, "broadcast") == 0) {
        ret = host.MsgBroadcast(msg.data(), static_cast<uint32_t>(msg.size()));
    } else {
        ret = host.MsgWrite(peer, msg.data(), static_cast<uint32_t>(msg.size()));
    }
    if (type == P2P_APP_MSG_LOG_UPLOAD) {
        P2P_MSG_LOG(3, "send app log to logsvr.\n");
        host.StartLogUpload();
    }
    return ret;
}

int p2p_dispatch_peer_data(IP2pMsgHost& host, const char* peer, const uint8_t* data, uint32_t len) {
    if (peer == nullptr || (data == nullptr && len > 0)) return -1;
    uint32_t consumed = 0;
    while (len - consumed >= P2P_MSG_HEAD_LEN) {
        P2pMsgView m;
        const char* why = "";
        P2pFrameStatus st = p2p_msg_frame(data + consumed, len - consumed, &m, &why);
        if (st == P2pFrameStatus::kNeedMore) break;
        if (st == P2pFrameStatus::kBad) {
            P2pMsgHead_S h = p2p_msg_head_read(data + consumed);
            if (h.magic != P2P_MSG_MAGIC) {
                P2P_MSG_LOG(2, "bad magic number:0x%X!!!!!!\n", h.magic);
            } else {
                P2P_MSG_LOG(2, "peer[%s] message type 0x%X at offset %u: %s (%u), dropped\n", peer, h.type,
                            consumed, why, h.total);
            }
            // Whole messages before the corrupt one were handled: report them
            // as consumed so that they are not handled twice.
            return consumed > 0 ? static_cast<int>(consumed) : -1;
        }
        handle(host, peer, m);
        consumed += m.head.total;
    }
    return static_cast<int>(consumed);
}

void p2p_on_session_close(IP2pMsgHost& host, const char* peer) {
    if (peer == nullptr) return;
    host.RemovePeerFromStreams(peer);
    end_record_streams(host, peer);
}

int p2p_remote_close_file_stream(IP2pMsgHost& host, const char* peer, uint32_t channel) {
    const char* what = channel == P2P_CHANNEL_PLAYBACK ? "RemoteClosePlaybackStream" : "RemoteCloseDownloadStream";
    P2P_MSG_LOG(3, "%s peer[%s].", what, peer ? peer : "");
    if (peer == nullptr || (channel != P2P_CHANNEL_PLAYBACK && channel != P2P_CHANNEL_DOWNLOAD)) return -1;
    uint32_t kind = channel == P2P_CHANNEL_PLAYBACK ? P2P_RECORD_PLAYBACK : P2P_RECORD_DOWNLOAD;
    bool had_request = host.Records().DeviceAccepted(peer);
    bool had_stream = host.RemoveFileStream(peer, channel);
    if (!had_request && !had_stream) {
        P2P_MSG_LOG(2, "%s peer[%s] failed!!", what, peer);
        return -1;
    }
    host.Records().DeviceRelease(peer, kind);
    // The close names the channel, so the client ends only that kind.
    uint8_t req[kStreamReqLen] = {0};
    p2p_put_le32(req + 64, channel);
    p2p_put_le32(req + 68, channel);
    p2p_send_msg_to_peer(host, peer, P2P_MSG_STREAM_CLOSE, req, sizeof(req), 0);
    return 0;
}
