// The library's state: the client list and what goes with it, held in one
// runtime object. Clients of different roles (an application client and a
// device) can live side by side in one process; each owns its own protocol
// object and session layer.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "p2p_client_obj.h"
#include "p2p_client_sdk.h"
#include "p2p_identity.h"
#include "p2p_lock.h"
#include "p2p_log_upload.h"
#include "platform_options.h"

// Settings of the library. Defaults: no built-in platform server (the
// environment variables TUNNIX_PLATFORM_HOST and TUNNIX_PLATFORM_IP give
// one), the platform's client port, and no extra pauses at release.
struct P2pLibSettings {
    std::string platformHost;           // default platform server host name
    std::string platformIp;             // default platform server IPv4 address
    uint16_t platformPort = 8812;       // UDP port of the one-shot create-user request
    uint32_t requestTimeoutMs = 5000;   // send/receive time-out of that request
    uint32_t stopSettleMs = 0;          // client stop: pause after the stop flags
    uint32_t protoReleaseMs = 0;        // client stop: pause before the protocol object goes
    uint32_t uninitSettleMs = 0;        // UnInit: pause before it returns
    // The platform protocol: ports, waits, the static locator list (when
    // empty, the default platform server above is its one entry). The
    // environment variable TUNNIX_LOCATOR_PORT sets the locator port,
    // TUNNIX_LOCAL_PORTS the local port range ("FIRST-LAST", "0": any).
    PlatformProtoOptions platform;
    // The log upload (its default server is the default platform server).
    P2pLogUploadOptions upload;
};

// One entry of the client list. An entry is in the list from the start of
// its Init to the end of its UnInit; only a live entry answers lookups.
// Starting and stopping a client happen outside the registry lock (its
// threads are joined then, and their callbacks may call exports), so the
// other states keep a second client of the same role out meanwhile.
enum class P2pEntryState { kStarting, kLive, kClosing };
struct P2pClientEntry {
    uint64_t serial = 0;                      // tells entries apart while unlocked
    P2pEntryState state = P2pEntryState::kStarting;
    uint32_t role = 0;
    P2pInitParam_S param;                     // copy of the record given to Init
    P2PClientHandler* client = nullptr;       // the handle (null while starting)
    std::unique_ptr<P2pIdentity_S> identity;  // read by Init, lent to the client
};

class P2pRuntime {
public:
    static P2pRuntime& Instance();

    int Init(const P2pInitParam_S* param, const char* localIp, const char* logDir, P2pClientHandle* out);
    int UnInit(P2pClientHandle handle);
    // The client of a handle that Init handed out and UnInit has not yet
    // released, or null.
    P2PClientHandler* Lookup(P2pClientHandle handle);

    void SetDebugCallback(P2pDebugCallback cb);
    P2pDebugCallback DebugCallback();
    P2pLibSettings Settings();
    void SetSettings(const P2pLibSettings& settings);
    size_t ClientCount();

    // The tag mixed into every password digest the library makes. Its
    // default is P2P_DIGEST_TAG; the application sets the value it shares
    // with its cameras. Set: 0, -101 for a null or empty tag, -100 for one
    // longer than kP2pDigestTagMax characters.
    int SetDigestTag(const char* tag);
    std::string DigestTag();

private:
    P2pRuntime();
    std::list<P2pClientEntry>::iterator FindSerial(uint64_t serial);
    // Called with the registry lock held when the list has become empty.
    void ListEmptied();

    // Guards everything below down to m_settings. Never held while a client
    // starts or stops: those join threads whose callbacks may call exports.
    CsLock m_registryLock;
    std::list<P2pClientEntry> m_clients;  // in creation order
    uint64_t m_nextSerial = 1;
    bool m_firstInitDone = false;          // a client was initialised since the list was last empty
    P2pDebugCallback m_debugCb = nullptr;
    P2pLibSettings m_settings;

    std::mutex m_tagLock;                  // guards m_digestTag
    std::string m_digestTag;
};

// Longest digest tag, in characters.
constexpr size_t kP2pDigestTagMax = 63;

// The one-shot create-user request (needs no client).
int p2p_create_new_user(const P2pLibSettings& settings, const char* user, const char* password, uint32_t flag,
                        char* out);
