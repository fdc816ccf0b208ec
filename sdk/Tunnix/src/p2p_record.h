// Playback and download of a camera's recordings over a peer session.
//
// Application side: record receivers route the camera's recording data
// messages to the caller's callback; Start/Stop send the requests and stops.
// Device side: which peers have an accepted playback or download request, and
// the recording data messages sent to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velko_compat.h"

#pragma pack(push, 1)
// Body of a playback (0xD015) or download (0xD019) request.
struct P2pRecordReq_S {
    char digest[36];  // md5_hex_digest of the password, the number and the tag
    uint32_t number;
    char file_name[64];  // at most 63 characters
    uint32_t number2;    // the number again; the device checks the digest with it
    uint32_t zero;
};
// Head of a recording data message (0xD017, 0xD018, 0xD01B); data follows.
struct P2pRecordDataHead_S {
    char file_name[64];
    uint16_t position;  // the camera's position in the recording, seconds
};
#pragma pack(pop)
static_assert(sizeof(P2pRecordReq_S) == 112, "record request body");
static_assert(offsetof(P2pRecordReq_S, file_name) == 40, "record request file name");
static_assert(offsetof(P2pRecordReq_S, number2) == 104, "record request second number");
static_assert(sizeof(P2pRecordDataHead_S) == 66, "record data head");

// Record data kinds given to the callback.
enum : uint32_t { P2P_RECORD_VIDEO = 1, P2P_RECORD_AUDIO = 2, P2P_RECORD_END = 3 };
// Receiver kinds.
enum : uint32_t { P2P_RECORD_PLAYBACK = 10, P2P_RECORD_DOWNLOAD = 11 };
// Largest recording data message a device builds (header, head and data).
constexpr uint32_t P2P_RECORD_MSG_MAX = 409600;
constexpr uint32_t P2P_RECORD_MSG_OVERHEAD = 90;  // 24 + 64 + 2

typedef int32_t(STDCALL* P2pRecordCb)(uint32_t kind, const uint8_t* data, uint32_t length,
                                       uint32_t position, void* user);
// The second form: the frame class comes before the user pointer, which is
// always last.
typedef int32_t(STDCALL* P2pRecordCbV2)(uint32_t kind, const uint8_t* data, uint32_t length,
                                         uint32_t position, uint32_t frame_class, void* user);

// Frame class of H.264 data for the second playback form: 5 I frame (IDR,
// SPS or PPS), 6 key P frame (a 0x61 slice after a plain slice), 7 other
// frame, -101 when the data does not begin with a start code. *after_plain
// is the classifier's state between calls.
int p2p_classify_frame(const uint8_t* data, size_t len, bool* after_plain);

class P2pRecordCenter {
public:
    // Sends one peer message; returns the bytes written or a negative error.
    using SendFn = std::function<int(const char* peer, uint32_t type, const uint8_t* body, uint32_t len)>;
    // Writes the request digest of (password, number) into out[36].
    using DigestFn = std::function<void(char* out, const char* password, uint32_t number)>;
    // Writes one whole message (header included) to a peer, without the
    // console trace of every message: the device's recording data.
    using WriteFn = std::function<int(const char* peer, const uint8_t* msg, uint32_t len)>;

    P2pRecordCenter(SendFn send, DigestFn digest, WriteFn write = nullptr);
    ~P2pRecordCenter();
    P2pRecordCenter(const P2pRecordCenter&) = delete;
    P2pRecordCenter& operator=(const P2pRecordCenter&) = delete;

    // --- application side ---
    // Registers a receiver, then sends the request. A request that cannot be
    // sent takes the receiver out again and gives the send's negative result.
    int Start(const char* peer, const char* file, P2pRecordCb cb, P2pRecordCbV2 cb2, void* user,
              uint32_t number, const char* password, uint32_t kind);
    // Removes one receiver of (peer, file, kind) and tells the peer. Once it
    // returns, that receiver's callback is not running and will not run again
    // (unless Stop is called from inside that very callback). -1 when none.
    int Stop(const char* peer, const char* file, uint32_t kind);
    // Handler of the recording data messages (0xD017, 0xD018, 0xD01B).
    void OnData(const char* peer, uint32_t type, const uint8_t* body, uint32_t len);
    // Removes every receiver of peer; returns the kind of each removed one.
    std::vector<uint32_t> RemovePeer(const char* peer);
    // Removes the receivers of peer of one kind; returns how many.
    size_t RemovePeerKind(const char* peer, uint32_t kind);
    size_t ReceiverCount() const;

    // --- device side ---
    // A playback or download request of peer passed its password check.
    void DeviceAccept(const char* peer, uint32_t kind);
    // The peer stopped a playback or download of that kind.
    void DeviceRelease(const char* peer, uint32_t kind);
    // The peer's session closed; returns the kind of each request it still had.
    std::vector<uint32_t> DeviceForget(const char* peer);
    bool DeviceAccepted(const char* peer) const;
    // Sends one block of recording data to a peer with an accepted request:
    // 0xD017 (kind 1), 0xD018 (2), 0xD01B (3), 0xF022 (other). Returns the
    // write's result, or -1 without an accepted request or for a block that
    // does not fit a recording data message.
    int DeviceSend(const char* peer, const uint8_t* name_block, uint32_t kind, uint32_t len,
                   const void* data, uint16_t position);

private:
    struct Receiver {
        std::string peer;
        std::string file;
        P2pRecordCb cb = nullptr;
        P2pRecordCbV2 cb2 = nullptr;
        uint32_t kind = 0;
        void* user = nullptr;
        bool removed = false;  // guarded by lock_
    };

    SendFn send_;
    DigestFn digest_;
    WriteFn write_;
    // Guards receivers_ and classify_flag_. Recursive: the callbacks run
    // while it is held and may stop their own receiver.
    mutable std::recursive_mutex lock_;
    std::list<std::shared_ptr<Receiver>> receivers_;
    bool classify_flag_ = false;

    // Device side: the kinds of request each peer has open. Guarded by dev_lock_.
    mutable std::mutex dev_lock_;
    std::map<std::string, std::vector<uint32_t>> accepted_;
};
