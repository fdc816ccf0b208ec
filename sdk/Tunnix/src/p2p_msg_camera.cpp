// Camera command bodies: length-checked parsers and builders.
#include "camera_msgs.h"

#include <cstring>

namespace {

template <typename T>
std::vector<uint8_t> as_bytes(const T& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

void put_text(char* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    if (text) std::strncpy(field, text, width - 1);
}

bool terminated(const char* field, size_t width) { return std::memchr(field, 0, width) != nullptr; }

CamParse read_auth(const uint8_t* body, size_t number_at, CamRequestAuth* out) {
    if (!terminated(reinterpret_cast<const char*>(body), CAM_DIGEST_LEN)) return CamParse::kUnterminated;
    if (out) {
        std::memcpy(out->digest, body, CAM_DIGEST_LEN);
        std::memcpy(&out->number, body + number_at, 4);
    }
    return CamParse::kOk;
}

}  // namespace

const char* cam_parse_text(CamParse r) {
    switch (r) {
        case CamParse::kOk: return "ok";
        case CamParse::kShort: return "body too short";
        case CamParse::kBadCount: return "count does not fit the body";
        case CamParse::kUnterminated: return "unterminated text field";
        case CamParse::kBadType: return "wrong message type";
    }
    return "?";
}

CamParse cam_parse_pwd_check(uint32_t type, const uint8_t* body, size_t len, CamRequestAuth* out) {
    size_t need;
    if (type == P2P_APP_MSG_PWD_CHECK) {
        need = sizeof(CamPwdCheckReq_S);
    } else if (type == P2P_APP_MSG_PWD_CHECK2) {
        need = sizeof(CamPwdCheck2Req_S);
    } else {
        return CamParse::kBadType;
    }
    if (body == nullptr || len < need) return CamParse::kShort;
    return read_auth(body, 36, out);
}

CamParse cam_parse_pwd_change(const uint8_t* body, size_t len, CamRequestAuth* auth,
                              std::string* new_password) {
    if (body == nullptr || len < sizeof(CamPwdChangeReq_S)) return CamParse::kShort;
    CamPwdChangeReq_S r;
    std::memcpy(&r, body, sizeof(r));
    if (!terminated(r.new_password, sizeof(r.new_password))) return CamParse::kUnterminated;
    CamParse p = read_auth(body, offsetof(CamPwdChangeReq_S, number), auth);
    if (p != CamParse::kOk) return p;
    if (new_password) *new_password = r.new_password;
    return CamParse::kOk;
}

CamParse cam_parse_alarm_query(const uint8_t* body, size_t len, CamRequestAuth* auth,
                               uint32_t* start, uint32_t* end) {
    if (body == nullptr || len < sizeof(CamAlarmQuery_S)) return CamParse::kShort;
    CamParse p = read_auth(body, 36, auth);
    if (p != CamParse::kOk) return p;
    CamAlarmQuery_S q;
    std::memcpy(&q, body, sizeof(q));
    if (start) *start = q.start;
    if (end) *end = q.end;
    return CamParse::kOk;
}

CamParse cam_parse_record_query(const uint8_t* body, size_t len, CamRequestAuth* auth,
                                std::string* start, std::string* end) {
    if (body == nullptr || len < sizeof(CamRecordQuery_S)) return CamParse::kShort;
    CamRecordQuery_S q;
    std::memcpy(&q, body, sizeof(q));
    if (!terminated(q.start, sizeof(q.start)) || !terminated(q.end, sizeof(q.end))) {
        return CamParse::kUnterminated;
    }
    CamParse p = read_auth(body, 36, auth);
    if (p != CamParse::kOk) return p;
    if (start) *start = q.start;
    if (end) *end = q.end;
    return CamParse::kOk;
}

CamParse cam_parse_pwd_check_resp(uint32_t type, const uint8_t* body, size_t len, int32_t* result) {
    if (type != P2P_APP_MSG_PWD_CHECK_RESP && type != P2P_APP_MSG_PWD_CHECK2_RESP) return CamParse::kBadType;
    if (body == nullptr || len < sizeof(CamPwdCheckResp_S)) return CamParse::kShort;
    if (result) std::memcpy(result, body + offsetof(CamPwdCheckResp_S, result), 4);
    return CamParse::kOk;
}

CamParse cam_parse_pwd_change_resp(const uint8_t* body, size_t len, int32_t* result) {
    if (body == nullptr || len < sizeof(CamPwdChangeReq_S)) return CamParse::kShort;
    if (result) std::memcpy(result, body + offsetof(CamPwdChangeReq_S, result), 4);
    return CamParse::kOk;
}

CamParse cam_parse_alarm_list(const uint8_t* body, size_t len, std::vector<P2pAlarmLogItem_S>* out) {
    if (out) out->clear();
    if (body == nullptr || len < 4) return CamParse::kShort;
    int32_t count;
    std::memcpy(&count, body, 4);
    if (count < 0) return CamParse::kBadCount;
    size_t room = (len - 4) / sizeof(P2pAlarmLogItem_S);
    size_t take = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    if (out) {
        out->resize(take);
        if (take) std::memcpy(out->data(), body + 4, take * sizeof(P2pAlarmLogItem_S));
    }
    return take == static_cast<size_t>(count) ? CamParse::kOk : CamParse::kBadCount;
}

CamParse cam_parse_alarm_status(const uint8_t* body, size_t len, int32_t* status) {
    if (body == nullptr || len < 4) return CamParse::kShort;
    if (status) std::memcpy(status, body, 4);
    return CamParse::kOk;
}

CamParse cam_parse_record_list(uint32_t type, const uint8_t* body, size_t len, uint32_t* status,
                               std::vector<P2pRecordItem155_S>* out) {
    if (out) out->clear();
    size_t width;
    if (type == P2P_APP_MSG_RECORD_LIST) {
        width = sizeof(P2pRecordItem_S);
    } else if (type == P2P_APP_MSG_RECORD_LIST_MORE) {
        width = sizeof(P2pRecordItem155_S);
    } else {
        return CamParse::kBadType;
    }
    if (body == nullptr || len < sizeof(CamRecordListHead_S)) return CamParse::kShort;
    CamRecordListHead_S head;
    std::memcpy(&head, body, sizeof(head));
    if (status) *status = head.status;
    if (head.count < 0) return CamParse::kBadCount;
    size_t room = (len - sizeof(head)) / width;
    size_t take = static_cast<size_t>(head.count) < room ? static_cast<size_t>(head.count) : room;
    bool unterminated = false;
    for (size_t i = 0; i < take; ++i) {
        const uint8_t* e = body + sizeof(head) + i * width;
        P2pRecordItem155_S item;
        std::memset(&item, 0, sizeof(item));
        std::memcpy(&item, e, width);
        if (!terminated(item.name, sizeof(item.name))) {
            unterminated = true;
            continue;
        }
        if (width == sizeof(P2pRecordItem_S)) {
            item.video_codec = 0;
            item.audio_codec = 0;
            item.audio_bit_rate = 0;
            item.sample_rate = 0;
        }
        if (out) out->push_back(item);
    }
    if (take != static_cast<size_t>(head.count)) return CamParse::kBadCount;
    return unterminated ? CamParse::kUnterminated : CamParse::kOk;
}

CamParse cam_parse_playback_length(const uint8_t* body, size_t len, uint32_t* seconds) {
    if (body == nullptr || len < 4) return CamParse::kShort;
    if (seconds) std::memcpy(seconds, body, 4);
    return CamParse::kOk;
}

std::vector<uint8_t> cam_build_pwd_check(uint32_t type, const char* digest, uint32_t number) {
    if (type == P2P_APP_MSG_PWD_CHECK2) {
        CamPwdCheck2Req_S r;
        std::memset(&r, 0, sizeof(r));
        put_text(r.digest, sizeof(r.digest), digest);
        r.number = number;
        return as_bytes(r);
    }
    CamPwdCheckReq_S r;
    std::memset(&r, 0, sizeof(r));
    put_text(r.digest, sizeof(r.digest), digest);
    r.number = number;
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_pwd_change(const char* digest, const char* new_password, uint32_t number) {
    CamPwdChangeReq_S r;
    std::memset(&r, 0, sizeof(r));
    put_text(r.digest, sizeof(r.digest), digest);
    put_text(r.new_password, sizeof(r.new_password), new_password);
    r.number = number;
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_alarm_query(const char* digest, uint32_t number, uint32_t start, uint32_t end) {
    CamAlarmQuery_S r;
    std::memset(&r, 0, sizeof(r));
    put_text(r.digest, sizeof(r.digest), digest);
    r.number = number;
    r.start = start;
    r.end = end;
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_record_query(const char* digest, uint32_t number, const char* start,
                                            const char* end) {
    CamRecordQuery_S r;
    std::memset(&r, 0, sizeof(r));
    put_text(r.digest, sizeof(r.digest), digest);
    r.number = number;
    put_text(r.start, sizeof(r.start), start);
    put_text(r.end, sizeof(r.end), end);
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_pwd_check_resp(const uint8_t* req, size_t req_len, int32_t result) {
    CamPwdCheckResp_S r;
    std::memset(&r, 0, sizeof(r));
    if (req) std::memcpy(r.head, req, req_len < sizeof(r.head) ? req_len : sizeof(r.head));
    r.result = result;
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_pwd_change_resp(const uint8_t* req, size_t req_len, int32_t result) {
    CamPwdChangeReq_S r;
    std::memset(&r, 0, sizeof(r));
    if (req) std::memcpy(&r, req, req_len < offsetof(CamPwdChangeReq_S, result) ? req_len
                                                                                 : offsetof(CamPwdChangeReq_S, result));
    // The answer never carries the new password back.
    std::memset(r.new_password, 0, sizeof(r.new_password));
    r.result = result;
    return as_bytes(r);
}

std::vector<uint8_t> cam_build_alarm_list(const std::vector<P2pAlarmLogItem_S>& items) {
    std::vector<uint8_t> out(4 + items.size() * sizeof(P2pAlarmLogItem_S));
    int32_t count = static_cast<int32_t>(items.size());
    std::memcpy(out.data(), &count, 4);
    if (!items.empty()) std::memcpy(out.data() + 4, items.data(), items.size() * sizeof(P2pAlarmLogItem_S));
    return out;
}

std::vector<uint8_t> cam_build_alarm_status(int32_t status) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &status, 4);
    return out;
}

std::vector<uint8_t> cam_build_record_list(uint32_t type, uint32_t status,
                                           const std::vector<P2pRecordItem155_S>& items) {
    size_t width = type == P2P_APP_MSG_RECORD_LIST ? sizeof(P2pRecordItem_S) : sizeof(P2pRecordItem155_S);
    CamRecordListHead_S head;
    std::memset(&head, 0, sizeof(head));
    head.status = status;
    head.count = static_cast<int32_t>(items.size());
    std::vector<uint8_t> out(sizeof(head) + items.size() * width, 0);
    std::memcpy(out.data(), &head, sizeof(head));
    for (size_t i = 0; i < items.size(); ++i) {
        P2pRecordItem155_S e = items[i];
        if (width == sizeof(P2pRecordItem_S)) {
            e.video_codec = 0;
            e.audio_codec = 0;
        }
        std::memcpy(out.data() + sizeof(head) + i * width, &e, width);
    }
    return out;
}

std::vector<uint8_t> cam_build_playback_length(uint32_t seconds) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &seconds, 4);
    return out;
}

bool cam_digest_equal(const char* got, const char* want) {
    unsigned diff = 0;
    for (size_t i = 0; i < CAM_DIGEST_LEN; ++i) {
        diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(want[i]);
        if (want[i] == '\0') break;
    }
    return diff == 0;
}
