// Wire format of the platform protocol: the 24-byte header every datagram
// starts with, the message types, and bounded readers and writers of the
// big-endian body fields. Shared by the protocol object and by the fake
// platform server of tools/fakeplatform.
#pragma once

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace platform_wire {

constexpr uint32_t kMagic = 0x5A5A5A5A;
constexpr size_t kHeaderLen = 24;
constexpr size_t kMaxDatagram = 1400;
constexpr size_t kMaxBody = kMaxDatagram - kHeaderLen;
constexpr size_t kSessionLen = 20;
constexpr size_t kPublicKeyLen = 128;
constexpr size_t kModulusLen = 64;
constexpr size_t kAddressRecordLen = 56;
constexpr size_t kPlatformDeviceLen = 202;
constexpr size_t kLocatorEntryLen = 96;    // domain char[64], address char[32]
constexpr int kMaxLocators = 10;

// Message types.
enum : uint32_t {
    kStdError = 0x0001,
    kStdErrorIgnored = 0x0002,
    kAppRegServerQuery = 0x1001,
    kAppRegServerAnswer = 0x1002,
    kAppLogin = 0x1003,
    kAppLoginAnswer = 0x1004,
    kActivateDevices = 0x1005,
    kActivateDevicesAnswer = 0x1006,
    kDeviceList = 0x1007,
    kDeviceListAnswer = 0x1008,
    kAppHeartbeatAnswer = 0x100D,
    kDevStatusNotice = 0x100E,
    kDevStatusNoticeAnswer = 0x100F,
    kCreateSubUser = 0x1010,
    kCreateSubUserAnswer = 0x1011,
    kDevFirstRegNotice = 0x1012,
    kDevFirstRegNoticeAnswer = 0x1013,
    kDevActivateNotice = 0x1014,
    kDevActivateNoticeAnswer = 0x1015,
    kObjList = 0x1016,
    kObjListAnswer = 0x1017,
    kCreateNewUser = 0x1020,
    kCreateNewUserAnswer = 0x1021,
    kAppLocatorQuery = 0x1022,
    kAppLocatorAnswer = 0x1023,
    kDeviceVersion = 0x1024,
    kDeviceVersionAnswer = 0x1025,
    kUpgradeAddrNotice = 0x1027,
    kDeviceLicense = 0x102D,
    kDeviceLicenseAnswer = 0x102E,
    kAssistAddr = 0x102F,
    kAssistAddrAnswer = 0x1030,
    kModifyUserPwd = 0x103A,
    kModifyUserPwdAnswer = 0x103B,
    kAddFeature = 0x103C,
    kDevRegServerQuery = 0x2001,
    kDevRegServerAnswer = 0x2002,
    kDevLogin = 0x2003,
    kDevLoginAnswer = 0x2004,
    kDevHeartbeatAnswer = 0x2006,
    kDevLocatorQuery = 0x2010,
    kDevLocatorAnswer = 0x2011,
    kIpsAddrAnswer = 0x2015,
    kImageDetectAnswer = 0x2017,
    kLogUploadHead = 0x2018,
    kLogUploadData = 0x201A,
    kDeviceFeature = 0x201D,
    kDeviceFeatureAnswer = 0x201E,
};

// Result codes a server puts in the header of a register-server answer.
constexpr uint32_t kResultRelocate = 12;
constexpr uint32_t kResultOverload = 13;

inline uint16_t get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t(get32(p)) << 32) | get32(p + 4); }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

// The header in host order.
struct Header {
    uint32_t magic = kMagic;
    uint32_t seq = 0;
    uint32_t type = 0;
    uint32_t result = 0;
    uint32_t reserved = 0;
    uint32_t total = 0;
};

inline void put_header(uint8_t* p, const Header& h) {
    put32(p, h.magic);
    put32(p + 4, h.seq);
    put32(p + 8, h.type);
    put32(p + 12, h.result);
    put32(p + 16, h.reserved);
    put32(p + 20, h.total);
}

inline Header get_header(const uint8_t* p) {
    Header h;
    h.magic = get32(p);
    h.seq = get32(p + 4);
    h.type = get32(p + 8);
    h.result = get32(p + 12);
    h.reserved = get32(p + 16);
    h.total = get32(p + 20);
    return h;
}

// Writes text NUL-padded into a field of width bytes; at most width - 1
// characters, so the field is always terminated.
inline void put_text(uint8_t* field, size_t width, const char* text) {
    memset(field, 0, width);
    if (!text) return;
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
}

// Reads a text field of width bytes at offset off of a body of len bytes:
// what the body holds of the field, up to its first NUL, at most max
// characters. A field that lies past the end reads as empty.
inline std::string get_text(const uint8_t* body, size_t len, size_t off, size_t width, size_t max) {
    if (off >= len) return std::string();
    size_t avail = len - off;
    if (avail > width) avail = width;
    if (avail > max) avail = max;
    const char* s = reinterpret_cast<const char*>(body + off);
    return std::string(s, strnlen(s, avail));
}

// True when text is a dotted IPv4 address.
inline bool is_ipv4(const std::string& text) {
    in_addr a;
    return !text.empty() && text.size() < 16 && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// A message in a buffer of the largest datagram.
struct Message {
    uint8_t data[kMaxDatagram];
    size_t len;
    uint8_t* body() { return data + kHeaderLen; }

    // Zeroes the message and writes a header for a body of bodyLen bytes.
    void start(uint32_t type, uint32_t seq, size_t bodyLen, uint32_t result = 0, uint32_t reserved = 0) {
        memset(data, 0, sizeof(data));
        len = kHeaderLen + bodyLen;
        Header h;
        h.seq = seq;
        h.type = type;
        h.result = result;
        h.reserved = reserved;
        h.total = uint32_t(len);
        put_header(data, h);
    }
};

}  // namespace platform_wire
