// Playback and download receivers (application side) and recording data
// sending (device side).
#include "p2p_record.h"

#include <algorithm>
#include <cstring>

#include "p2p_msg_head.h"
#include "p2p_msg_log.h"

int p2p_classify_frame(const uint8_t* data, size_t len, bool* after_plain) {
    size_t nal_at;
    if (data != nullptr && len >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        nal_at = 4;
    } else if (data != nullptr && len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        nal_at = 3;
    } else {
        uint8_t b[4] = {0, 0, 0, 0};
        if (data) std::memcpy(b, data, std::min<size_t>(len, 4));
        P2P_MSG_LOG(2, "no begin flag, byte0:0x%x, bytes1:0x%x,bytes2:0x%x,byte3:0x%x\n", b[0], b[1], b[2], b[3]);
        return -101;
    }
    uint8_t nal = data[nal_at];
    if (*after_plain && nal == 0x61) {
        *after_plain = false;
        P2P_MSG_TRACE("this is a key p frame.\n");
        return 6;
    }
    uint8_t type = nal & 31;
    if (type == 5 || type == 7 || type == 8) {
        *after_plain = false;
        P2P_MSG_TRACE("this is a I frame.\n");
        return 5;
    }
    if (nal == 1 && !*after_plain) *after_plain = true;
    return 7;
}

P2pRecordCenter::P2pRecordCenter(SendFn send, DigestFn digest, WriteFn write)
    : send_(std::move(send)), digest_(std::move(digest)), write_(std::move(write)) {}

P2pRecordCenter::~P2pRecordCenter() = default;

int P2pRecordCenter::Start(const char* peer, const char* file, P2pRecordCb cb, P2pRecordCbV2 cb2, void* user,
                           uint32_t number, const char* password, uint32_t kind) {
    if (peer == nullptr || peer[0] == '\0' || file == nullptr || (cb == nullptr && cb2 == nullptr)) return -101;
    if (kind != P2P_RECORD_PLAYBACK && kind != P2P_RECORD_DOWNLOAD) return -101;
    auto r = std::make_shared<Receiver>();
    r->peer.assign(peer, strnlen(peer, 63));
    r->file.assign(file, strnlen(file, 63));
    r->cb = cb;
    r->cb2 = cb2;
    r->kind = kind;
    r->user = user;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        receivers_.push_back(r);
    }

    P2pRecordReq_S req;
    std::memset(&req, 0, sizeof(req));
    req.number = number;
    req.number2 = number;
    std::memcpy(req.file_name, r->file.data(), r->file.size());
    char digest[36] = {0};
    if (digest_) digest_(digest, password ? password : "", number);
    std::memcpy(req.digest, digest, strnlen(digest, 35));

    uint32_t type = kind == P2P_RECORD_PLAYBACK ? P2P_MSG_PLAYBACK_REQ : P2P_MSG_DOWNLOAD_REQ;
    int ret = send_ ? send_(r->peer.c_str(), type, reinterpret_cast<const uint8_t*>(&req), sizeof(req)) : -1;
    if (ret < 1) {
        // Nothing will ever arrive for this receiver: take it out again and
        // tell the caller, instead of reporting success.
        P2P_MSG_LOG(2, "%s request of file[%s] to peer[%s] not sent, ret[%d]\n",
                    kind == P2P_RECORD_PLAYBACK ? "playback" : "download", r->file.c_str(), r->peer.c_str(), ret);
        std::lock_guard<std::recursive_mutex> g(lock_);
        r->removed = true;
        receivers_.remove(r);
        return ret < 0 ? ret : -1;
    }
    return 0;
}

int P2pRecordCenter::Stop(const char* peer, const char* file, uint32_t kind) {
    if (peer == nullptr || file == nullptr) return -101;
    std::string p(peer, strnlen(peer, 63));
    std::string f(file, strnlen(file, 63));
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = std::find_if(receivers_.begin(), receivers_.end(), [&](const std::shared_ptr<Receiver>& r) {
            return r->kind == kind && r->peer == p && r->file == f;
        });
        if (it == receivers_.end()) return -1;
        (*it)->removed = true;
        receivers_.erase(it);
    }
    // The lock is held by OnData for the whole walk over the receivers, so
    // once it was ours above no callback of the removed receiver runs.
    uint32_t type = kind == P2P_RECORD_PLAYBACK ? P2P_MSG_PLAYBACK_STOP : P2P_MSG_DOWNLOAD_STOP;
    if (send_) {
        int ret = send_(p.c_str(), type, nullptr, 0);
        if (ret < 1) P2P_MSG_PRINT("send stop of file[%s] to peer[%s] failed.ret[%d]\n", f.c_str(), p.c_str(), ret);
    }
    return 0;
}

void P2pRecordCenter::OnData(const char* peer, uint32_t type, const uint8_t* body, uint32_t len) {
    if (body == nullptr || len < sizeof(P2pRecordDataHead_S)) {
        P2P_MSG_LOG(2, "record data 0x%X from peer[%s] too short: %u bytes, dropped\n", type, peer, len);
        return;
    }
    char name[64];
    if (!p2p_copy_field(name, body, sizeof(name))) {
        P2P_MSG_LOG(2, "record data 0x%X from peer[%s] with an unterminated file name, dropped\n", type, peer);
        return;
    }
    uint16_t position = p2p_le16(body + 64);
    uint32_t kind = type == P2P_MSG_RECORD_VIDEO ? P2P_RECORD_VIDEO
                    : type == P2P_MSG_RECORD_AUDIO ? P2P_RECORD_AUDIO
                                                   : P2P_RECORD_END;
    const uint8_t* data = body + sizeof(P2pRecordDataHead_S);
    uint32_t data_len = len - sizeof(P2pRecordDataHead_S);

    std::lock_guard<std::recursive_mutex> g(lock_);
    // A snapshot, so that a callback that stops its own receiver (same
    // thread, recursive lock) does not pull the list out from under the walk.
    std::vector<std::shared_ptr<Receiver>> hits;
    for (const auto& r : receivers_) {
        if (r->peer == peer && r->file == name) hits.push_back(r);
    }
    for (const auto& r : hits) {
        if (r->removed) continue;
        if (r->cb) r->cb(kind, data, data_len, position, r->user);
        if (r->removed) continue;
        if (r->cb2) {
            uint32_t cls = 0;
            if (kind == P2P_RECORD_VIDEO) {
                int c = p2p_classify_frame(data, data_len, &classify_flag_);
                cls = c < 0 ? 0 : static_cast<uint32_t>(c);
            }
            r->cb2(kind, data, data_len, position, cls, r->user);
        }
    }
}

std::vector<uint32_t> P2pRecordCenter::RemovePeer(const char* peer) {
    std::vector<uint32_t> kinds;
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        if ((*it)->peer == peer) {
            kinds.push_back((*it)->kind);
            (*it)->removed = true;
            it = receivers_.erase(it);
        } else {
            ++it;
        }
    }
    return kinds;
}

size_t P2pRecordCenter::RemovePeerKind(const char* peer, uint32_t kind) {
    size_t n = 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        if ((*it)->peer == peer && (*it)->kind == kind) {
            (*it)->removed = true;
            it = receivers_.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

size_t P2pRecordCenter::ReceiverCount() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return receivers_.size();
}

void P2pRecordCenter::DeviceAccept(const char* peer, uint32_t kind) {
    std::lock_guard<std::mutex> g(dev_lock_);
    accepted_[peer].push_back(kind);
}

void P2pRecordCenter::DeviceRelease(const char* peer, uint32_t kind) {
    std::lock_guard<std::mutex> g(dev_lock_);
    auto it = accepted_.find(peer);
    if (it == accepted_.end()) return;
    auto k = std::find(it->second.begin(), it->second.end(), kind);
    if (k != it->second.end()) it->second.erase(k);
    if (it->second.empty()) accepted_.erase(it);
}

std::vector<uint32_t> P2pRecordCenter::DeviceForget(const char* peer) {
    std::lock_guard<std::mutex> g(dev_lock_);
    std::vector<uint32_t> kinds;
    auto it = accepted_.find(peer);
    if (it != accepted_.end()) {
        kinds = it->second;
        accepted_.erase(it);
    }
    return kinds;
}

bool P2pRecordCenter::DeviceAccepted(const char* peer) const {
    std::lock_guard<std::mutex> g(dev_lock_);
    return accepted_.count(peer) != 0;
}

int P2pRecordCenter::DeviceSend(const char* peer, const uint8_t* name_block, uint32_t kind, uint32_t len,
                                const void* data, uint16_t position) {
    if (peer == nullptr || (len > 0 && data == nullptr) || len > P2P_RECORD_MSG_MAX - P2P_RECORD_MSG_OVERHEAD ||
        !DeviceAccepted(peer)) {
        P2P_MSG_TRACE("input playback data failed!!peer[%s]buflen[%u].\n", peer ? peer : "", len);
        return -1;
    }
    uint32_t type = kind == P2P_RECORD_VIDEO   ? P2P_MSG_RECORD_VIDEO
                    : kind == P2P_RECORD_AUDIO ? P2P_MSG_RECORD_AUDIO
                    : kind == P2P_RECORD_END   ? P2P_MSG_RECORD_END
                                               : P2P_MSG_RECORD_OTHER;
    uint32_t body_len = static_cast<uint32_t>(sizeof(P2pRecordDataHead_S)) + len;
    if (!write_) {
        std::vector<uint8_t> body(body_len, 0);
        if (name_block) std::memcpy(body.data(), name_block, 64);
        p2p_put_le16(body.data() + 64, position);
        if (len) std::memcpy(body.data() + sizeof(P2pRecordDataHead_S), data, len);
        return send_ ? send_(peer, type, body.data(), body_len) : -1;
    }
    std::vector<uint8_t> msg(P2P_MSG_HEAD_LEN + body_len, 0);
    p2p_msg_head_write(msg.data(), type, 0, body_len);
    uint8_t* body = msg.data() + P2P_MSG_HEAD_LEN;
    if (name_block) std::memcpy(body, name_block, 64);
    p2p_put_le16(body + 64, position);
    if (len) std::memcpy(body + sizeof(P2pRecordDataHead_S), data, len);
    return write_(peer, msg.data(), static_cast<uint32_t>(msg.size()));
}
