// The library's state: the client list and what goes with it, held in one
// runtime object. Clients of different roles (an application client and a
// device) can live side by side in one process; each owns its own protocol
// object and session layer.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p_client_obj.h"
#include "p2p_client_sdk.h"
#include "p2p_identity.h"
#include "p2p_lock.h"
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
    // environment variable TUNNIX_LOCATOR_PORT sets the locator port.
    PlatformProtoOptions platform;
};

// One entry of the client list.
struct P2pClientEntry {
    P2pInitParam_S param;                     // copy of the record given to Init
    P2PClientHandler* client = nullptr;       // the handle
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

private:
    P2pRuntime();

    CsLock m_registryLock;                 // guards everything below
    std::vector<P2pClientEntry> m_clients;  // in creation order
    bool m_firstInitDone = false;          // a client was initialised since the list was last empty
    P2pDebugCallback m_debugCb = nullptr;
    P2pLibSettings m_settings;
};

// The one-shot create-user request (needs no client).
int p2p_create_new_user(const P2pLibSettings& settings, const char* user, const char* password, uint32_t flag,
                        char* out);
