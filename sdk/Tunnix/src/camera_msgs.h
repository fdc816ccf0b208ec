// Camera command messages: the bodies of the application messages that the
// client sends to a camera (password checks, password change, alarm-log and
// recording queries) and the camera's answers and notices.
//
// The library carries these bodies unchanged as sub-commands of the
// application message; every 32-bit number in them is little-endian. The
// parsers below check every length, count and terminator before they hand a
// field out, so a short or malformed body is refused, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "camera message records are read in place as little-endian");

// Application message types.
enum : uint32_t {
    P2P_APP_MSG_SEARCH_RECORD = 10,       // recording query
    P2P_APP_MSG_RECORD_LIST = 11,         // a page of the recording list
    P2P_APP_MSG_PLAYBACK_ACCEPT = 12,     // device role: a playback request passed its check
    P2P_APP_MSG_PLAYBACK_END = 13,        // playback stopped or its session closed
    P2P_APP_MSG_PLAYBACK_LENGTH = 14,     // length of the recording being played, seconds
    P2P_APP_MSG_PWD_CHECK = 16,           // password check
    P2P_APP_MSG_PWD_CHECK_RESP = 17,
    P2P_APP_MSG_PWD_CHANGE = 34,          // password change
    P2P_APP_MSG_PWD_CHANGE_RESP = 35,
    P2P_APP_MSG_DOWNLOAD_ACCEPT = 72,     // device role: a download request passed its check
    P2P_APP_MSG_DOWNLOAD_END = 73,        // end of downloads
    P2P_APP_MSG_LIVE_REQUEST = 86,        // device role: a live stream request
    P2P_APP_MSG_LIVE_STOPPED = 87,        // a live stream lost its receiver
    P2P_APP_MSG_WRONG_PASSWORD = 88,      // the camera refused the password of a stream
    P2P_APP_MSG_LOG_UPLOAD = 97,
    P2P_APP_MSG_PWD_CHECK2 = 125,         // second password check
    P2P_APP_MSG_PWD_CHECK2_RESP = 126,
    P2P_APP_MSG_ALARM_QUERY = 127,        // alarm-log query
    P2P_APP_MSG_ALARM_LIST = 129,         // a batch of alarm-log entries
    P2P_APP_MSG_ALARM_STATUS = 130,       // end or failure of the alarm-log query
    P2P_APP_MSG_REGION = 136,
    P2P_APP_MSG_LOSS_NOTIFY = 138,
    P2P_APP_MSG_LOSS_NOTIFY_RESP = 139,
    P2P_APP_MSG_LOWER_RESOLUTION = 140,
    P2P_APP_MSG_RECORD_LIST_MORE = 155,   // a page of the recording list, long entries
    P2P_APP_MSG_FIRST_IFRAME_ACK = 171,
    // A viewer asks the camera for a key picture (body as 171: device id
    // char[32], channel, 0). The device's application gets it through its
    // message callback, at most once per kStreamKeyForwardMs for a stream,
    // and only from a peer that plays the stream; it answers with an IDR.
    P2P_APP_MSG_KEY_REQUEST = 172,
};

constexpr size_t CAM_DIGEST_LEN = 36;     // 32 hex digits, then zero bytes
constexpr int CAM_RECORD_PAGE_FULL = 64;  // entries of a full recording-list page

// Alarm-log search status values (message 130).
enum : int32_t {
    CAM_ALARM_STATUS_END = 2,
    CAM_ALARM_STATUS_END_ALT = 3,
    CAM_ALARM_STATUS_BAD_PASSWORD = 4,
};

#pragma pack(push, 1)
// 16: password check (44 bytes).
struct CamPwdCheckReq_S {
    char digest[36];
    uint32_t number;
    uint8_t zero[4];
};
// 125: second password check (76 bytes).
struct CamPwdCheck2Req_S {
    char digest[36];
    uint32_t number;
    uint8_t zero[36];
};
// 17 and 126: password check answer (44 bytes; only the result is read).
struct CamPwdCheckResp_S {
    uint8_t head[40];
    int32_t result;  // 0: the password is right
};
// 34 and its answer 35 (80 bytes each).
struct CamPwdChangeReq_S {
    char digest[36];        // of the OLD password
    char new_password[36];  // 6 to 30 characters, zero-padded
    uint32_t number;
    int32_t result;  // 0 in the request; in the answer 0 means taken
};
// 127: alarm-log query (48 bytes).
struct CamAlarmQuery_S {
    char digest[36];
    uint32_t number;
    uint32_t start;  // seconds since 1970 UTC
    uint32_t end;
};
// One entry of message 129 (52 bytes).
struct P2pAlarmLogItem_S {
    uint32_t type;
    uint32_t time;  // seconds since 1970 UTC
    int32_t index;
    char text[40];  // zero-terminated when shorter than 40 bytes
};
// 10: recording query (108 bytes).
struct CamRecordQuery_S {
    char digest[36];
    uint32_t number;
    char start[32];  // "%04d-%02d-%02d %02d:%02d:%02d"
    char end[32];
    uint32_t zero;
};
// Head of messages 11 and 155 (12 bytes), then count entries.
struct CamRecordListHead_S {
    uint32_t status;  // 0 accepted, else the password was refused
    int32_t count;
    uint32_t reserved;
};
// One entry of message 11 (72 bytes).
struct P2pRecordItem_S {
    char name[64];
    uint32_t size;
    uint8_t resolution;
    uint8_t frame_rate;
    uint8_t reserved[2];
};
// One entry of message 155 (82 bytes).
struct P2pRecordItem155_S {
    char name[64];
    uint32_t size;
    uint8_t resolution;
    uint8_t frame_rate;
    uint8_t video_codec;
    uint8_t audio_codec;
    uint32_t audio_bit_rate;  // bits per sample x sample rate
    uint32_t sample_rate;
    uint8_t reserved[2];
};
#pragma pack(pop)

static_assert(sizeof(CamPwdCheckReq_S) == 44, "message 16 body");
static_assert(sizeof(CamPwdCheck2Req_S) == 76, "message 125 body");
static_assert(sizeof(CamPwdCheckResp_S) == 44, "messages 17/126 body");
static_assert(sizeof(CamPwdChangeReq_S) == 80, "messages 34/35 body");
static_assert(offsetof(CamPwdChangeReq_S, number) == 72, "message 34 number");
static_assert(offsetof(CamPwdChangeReq_S, result) == 76, "message 35 result");
static_assert(sizeof(CamAlarmQuery_S) == 48, "message 127 body");
static_assert(sizeof(P2pAlarmLogItem_S) == 52, "alarm log entry");
static_assert(sizeof(CamRecordQuery_S) == 108, "message 10 body");
static_assert(offsetof(CamRecordQuery_S, end) == 72, "message 10 end time");
static_assert(sizeof(CamRecordListHead_S) == 12, "messages 11/155 head");
static_assert(sizeof(P2pRecordItem_S) == 72, "message 11 entry");
static_assert(sizeof(P2pRecordItem155_S) == 82, "message 155 entry");
static_assert(offsetof(P2pRecordItem155_S, sample_rate) == 76, "message 155 sample rate");

// Result of a body parser.
enum class CamParse {
    kOk,
    kShort,         // the body is shorter than its fixed part
    kBadCount,      // a count is negative or promises more than the body holds
    kUnterminated,  // a text field has no terminator within its width
    kBadType,       // the message type does not belong to this parser
};
const char* cam_parse_text(CamParse r);

// What every request carries: the digest and the number that went into it.
struct CamRequestAuth {
    char digest[CAM_DIGEST_LEN];  // NUL-terminated
    uint32_t number;
};

// Requests, as the camera reads them.
// 16 and 125: the digest and number.
CamParse cam_parse_pwd_check(uint32_t type, const uint8_t* body, size_t len, CamRequestAuth* out);
// 34: the digest, number and the new password (terminated, at most 35 bytes).
CamParse cam_parse_pwd_change(const uint8_t* body, size_t len, CamRequestAuth* auth,
                              std::string* new_password);
// 127.
CamParse cam_parse_alarm_query(const uint8_t* body, size_t len, CamRequestAuth* auth,
                               uint32_t* start, uint32_t* end);
// 10: the time texts must be terminated within their fields.
CamParse cam_parse_record_query(const uint8_t* body, size_t len, CamRequestAuth* auth,
                                std::string* start, std::string* end);

// Answers and notices, as the client reads them.
// 17 and 126: the result word at byte 40.
CamParse cam_parse_pwd_check_resp(uint32_t type, const uint8_t* body, size_t len, int32_t* result);
// 35: the result word at byte 76.
CamParse cam_parse_pwd_change_resp(const uint8_t* body, size_t len, int32_t* result);
// 129: every entry that lies wholly within the body goes to out; kBadCount
// when the count is negative or larger than the body holds.
CamParse cam_parse_alarm_list(const uint8_t* body, size_t len, std::vector<P2pAlarmLogItem_S>* out);
// 130.
CamParse cam_parse_alarm_status(const uint8_t* body, size_t len, int32_t* status);
// 11 and 155, widened to the long entry (message 11 entries get codec 0 and
// sample rate 0). Entries that lie wholly within the body and whose name is
// terminated go to out; kBadCount when the count is negative or promises more
// than the body holds, kUnterminated when an entry's name was unterminated.
CamParse cam_parse_record_list(uint32_t type, const uint8_t* body, size_t len, uint32_t* status,
                               std::vector<P2pRecordItem155_S>* out);
// 14: the length in seconds.
CamParse cam_parse_playback_length(const uint8_t* body, size_t len, uint32_t* seconds);

// Builders. Requests take the digest already made (see cam_make_digest in the
// library's digest helpers); at most 35 characters of it are copied.
std::vector<uint8_t> cam_build_pwd_check(uint32_t type, const char* digest, uint32_t number);
std::vector<uint8_t> cam_build_pwd_change(const char* digest, const char* new_password,
                                          uint32_t number);
std::vector<uint8_t> cam_build_alarm_query(const char* digest, uint32_t number, uint32_t start,
                                           uint32_t end);
std::vector<uint8_t> cam_build_record_query(const char* digest, uint32_t number,
                                            const char* start, const char* end);
// Answers: 17/126 and 35 echo the request's leading bytes as far as they go
// and set the result.
std::vector<uint8_t> cam_build_pwd_check_resp(const uint8_t* req, size_t req_len, int32_t result);
std::vector<uint8_t> cam_build_pwd_change_resp(const uint8_t* req, size_t req_len, int32_t result);
std::vector<uint8_t> cam_build_alarm_list(const std::vector<P2pAlarmLogItem_S>& items);
std::vector<uint8_t> cam_build_alarm_status(int32_t status);
// 11 (short entries) or 155 (long entries).
std::vector<uint8_t> cam_build_record_list(uint32_t type, uint32_t status,
                                           const std::vector<P2pRecordItem155_S>& items);
std::vector<uint8_t> cam_build_playback_length(uint32_t seconds);

// Compares a received digest field with the expected one (both NUL-terminated
// within 36 bytes) without an early exit.
bool cam_digest_equal(const char* got, const char* want);
