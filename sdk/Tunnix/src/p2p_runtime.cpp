#include "p2p_runtime.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "p2p_log.h"
#include "p2p_md5.h"
#include "p2p_sys.h"

namespace {

constexpr size_t kMaxLogDir = 255;  // longest log folder, in characters

bool SameClient(const P2pInitParam_S& a, const P2pInitParam_S& b) {
    return a.type == b.type && strncmp(a.account, b.account, sizeof(a.account)) == 0;
}

}  // namespace

P2pRuntime& P2pRuntime::Instance() {
    static P2pRuntime runtime;
    return runtime;
}

P2pRuntime::P2pRuntime() : m_digestTag(P2P_DIGEST_TAG) {
    if (const char* host = getenv("TUNNIX_PLATFORM_HOST")) m_settings.platformHost = host;
    if (const char* ip = getenv("TUNNIX_PLATFORM_IP")) m_settings.platformIp = ip;
    if (const char* port = getenv("TUNNIX_LOCATOR_PORT")) {
        long v = strtol(port, nullptr, 10);
        if (v > 0 && v < 65536) m_settings.platform.locatorPort = uint16_t(v);
    }
    // TUNNIX_LOCAL_PORTS=FIRST-LAST replaces the platform socket's port range;
    // "0" lets the system pick any free port. Tests set it so that several
    // suites on one machine never run the fixed range dry.
    if (const char* ports = getenv("TUNNIX_LOCAL_PORTS")) {
        char* end = nullptr;
        long first = strtol(ports, &end, 10);
        long last = first;
        if (end && *end == '-') last = strtol(end + 1, &end, 10);
        if (end && *end == '\0' && first >= 0 && last >= first && last < 65536) {
            m_settings.platform.localPortFirst = uint16_t(first);
            m_settings.platform.localPortLast = uint16_t(last);
        }
    }
}

void P2pRuntime::SetDebugCallback(P2pDebugCallback cb) {
    CsGuard g(m_registryLock);
    m_debugCb = cb;
}

P2pDebugCallback P2pRuntime::DebugCallback() {
    CsGuard g(m_registryLock);
    return m_debugCb;
}

P2pLibSettings P2pRuntime::Settings() {
    CsGuard g(m_registryLock);
    return m_settings;
}

void P2pRuntime::SetSettings(const P2pLibSettings& settings) {
    CsGuard g(m_registryLock);
    m_settings = settings;
}

size_t P2pRuntime::ClientCount() {
    CsGuard g(m_registryLock);
    return m_clients.size();
}

P2PClientHandler* P2pRuntime::Lookup(P2pClientHandle handle) {
    if (!handle) return nullptr;
    CsGuard g(m_registryLock);
    for (const P2pClientEntry& e : m_clients) {
        if (e.state == P2pEntryState::kLive && e.client == handle) return e.client;
    }
    return nullptr;
}

std::list<P2pClientEntry>::iterator P2pRuntime::FindSerial(uint64_t serial) {
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->serial == serial) return it;
    }
    return m_clients.end();
}

void P2pRuntime::ListEmptied() {
    m_firstInitDone = false;
    p2p_log_close();
}

int P2pRuntime::SetDigestTag(const char* tag) {
    if (!tag || tag[0] == '\0') return P2P_ERR_INVALID_PARAM;
    if (strlen(tag) > kP2pDigestTagMax) return P2P_ERR_PARAM_SIZE;
    std::lock_guard<std::mutex> lk(m_tagLock);
    m_digestTag = tag;
    return 0;
}

std::string P2pRuntime::DigestTag() {
    std::lock_guard<std::mutex> lk(m_tagLock);
    return m_digestTag;
}

int P2pRuntime::Init(const P2pInitParam_S* param, const char* localIp, const char* logDir, P2pClientHandle* out) {
    if (!param || !localIp || !logDir || !out) {
        printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!param null\n");
        return P2P_ERR_INVALID_PARAM;
    }
    // Texts of the record are taken up to their field's end.
    P2pInitParam_S p = *param;
    p.account[sizeof(p.account) - 1] = '\0';
    p.password[sizeof(p.password) - 1] = '\0';
    if (p.account[0] == '\0' || localIp[0] == '\0' || p.type == 0 || logDir[0] == '\0') {
        printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!param len 0.account[%s]type[%d]ip[%s]path[%s]\n", p.account, int(p.type),
               localIp, logDir);
        return P2P_ERR_INVALID_PARAM;
    }
    if (strlen(logDir) > kMaxLogDir) {
        printf("P2P_Client_SDK_Init input invalid param, sdk can not go on!\n");
        return P2P_ERR_INVALID_PARAM;
    }
    uint32_t role;
    if (p.type == 1) {
        role = kP2pRoleDevice;
    } else if (p.type >= 16 && p.type <= 19) {
        role = kP2pRoleApp;
    } else {
        printf("P2P_Client_SDK_Init unknown client type[%u]\n", p.type);
        return P2P_ERR_INVALID_PARAM;
    }
    std::string dir = logDir;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    // Under the registry lock: the checks, the identity file, and an entry
    // that holds the role's place while the client starts without the lock.
    uint64_t serial;
    std::unique_ptr<P2pIdentity_S> identity(new P2pIdentity_S);
    P2pClientSettings cs;
    {
        CsGuard g(m_registryLock);
        if (!m_firstInitDone) {
            // Told in the log itself: on the console it gives the user nothing to do.
            if (p2p_log_open(dir.c_str(), "p2plog") == 0)
                p2p_log(P2P_LOG_INFO, "create log file[%s] ok.\n", p2p_log_path().c_str());
            p2p_log(P2P_LOG_INFO, "P2P_Client_SDK_Init: first client init\n");
        }
        for (const P2pClientEntry& e : m_clients) {
            if (!SameClient(e.param, p)) continue;
            if (e.state != P2pEntryState::kLive) {
                p2p_log(P2P_LOG_ERROR, "the client[%s] is starting or stopping, Init refused\n", p.account);
                return P2P_ERR_INVALID_STATE;
            }
            p2p_log(P2P_LOG_INFO, "the client[%s] already exists in client list\n", p.account);
            *out = e.client;
            m_firstInitDone = true;
            return 0;
        }
        // Each role has one protocol object and one session layer per process
        // on the platform's side; a second client of a role is refused.
        for (const P2pClientEntry& e : m_clients) {
            if (e.role == role) {
                p2p_log(P2P_LOG_ERROR, "a client of role %u already exists, client[%s] refused\n", role, p.account);
                return P2P_ERR_INVALID_STATE;
            }
        }

        std::string identityPath = p2p_identity_path(dir);
        if (role == kP2pRoleApp) {
            int rc = p2p_identity_read_client(identityPath, identity.get());
            if (rc != 0) {
                p2p_log(P2P_LOG_INFO, "MT read license file failed!, ret:%d\n", rc);
                identity->serverCount = 0;
                memset(identity->servers, 0, sizeof(identity->servers));
            }
            snprintf(identity->identity, sizeof(identity->identity), "%s", p.account);
        } else {
            int rc = p2p_identity_read_device(identityPath, identity.get());
            if (rc != 0) {
                p2p_log(P2P_LOG_ERROR, "P2P_Client_SDK_Init:can not get correct license info, ret:%d\n", rc);
                if (m_clients.empty()) ListEmptied();
                return rc;
            }
            for (int i = 0; i < identity->serverCount; ++i) {
                p2p_log(P2P_LOG_INFO, "lbs[%d]:domainName[%s]ip[%s]\n", i, identity->servers[i].domain,
                        identity->servers[i].ip);
            }
        }
        P2pClientEntry entry;
        entry.serial = serial = m_nextSerial++;
        entry.role = role;
        entry.param = p;
        m_clients.push_back(std::move(entry));
        m_firstInitDone = true;
        cs.platformHost = m_settings.platformHost;
        cs.platformIp = m_settings.platformIp;
        cs.stopSettleMs = m_settings.stopSettleMs;
        cs.protoReleaseMs = m_settings.protoReleaseMs;
        cs.platform = m_settings.platform;
        if (cs.platform.defaultServer.empty()) cs.platform.defaultServer = cs.platformIp;
        cs.upload = m_settings.upload;
        if (cs.upload.defaultServer.empty()) cs.upload.defaultServer = cs.platformIp;
        if (cs.platform.staticLocators.empty() && (!cs.platformHost.empty() || !cs.platformIp.empty())) {
            cs.platform.staticLocators.push_back({cs.platformHost, cs.platformIp});
        }
    }

    p2p_log(P2P_LOG_INFO, "P2P_Client_SDK_Init:init client[%s], log file[%s]\n", localIp, dir.c_str());
    P2PClientHandler* client = new (std::nothrow) P2PClientHandler(p, role, localIp, dir, identity.get(), cs);
    int rc = 0;
    if (!client) {
        p2p_log(P2P_LOG_ASSERT, "%s(%d)-%s%s", "p2p_client_sdk", __LINE__, "", "Assertion failure!\n");
        rc = P2P_ERR_FAILED;
    } else if ((rc = client->Init()) != 0) {
        delete client;
        client = nullptr;
    }
    if (!client) {
        CsGuard g(m_registryLock);
        auto it = FindSerial(serial);
        if (it != m_clients.end()) m_clients.erase(it);
        if (m_clients.empty()) ListEmptied();
        return rc;
    }
    // "<peer id>,<second text>" in the device role; the account alone in the
    // application role.
    char peerId[32] = {0};
    char second[16] = {0};
    const char* comma = strchr(identity->identity, ',');
    size_t idLen = comma ? size_t(comma - identity->identity) : strlen(identity->identity);
    memcpy(peerId, identity->identity, std::min(idLen, sizeof(peerId) - 1));
    if (comma) snprintf(second, sizeof(second), "%s", comma + 1);
    client->Start(peerId, second);

    CsGuard g(m_registryLock);
    auto it = FindSerial(serial);
    it->client = client;
    it->identity = std::move(identity);
    it->state = P2pEntryState::kLive;
    *out = client;
    return 0;
}

int P2pRuntime::UnInit(P2pClientHandle handle) {
    if (!handle) {
        p2p_log(P2P_LOG_INFO, "P2P_Client_SDK_UnInit input param null!\n");
        return P2P_ERR_INVALID_PARAM;
    }
    p2p_log(P2P_LOG_INFO, "begin P2P_Client_SDK_UnInit, handle:%p\n", handle);
    P2PClientHandler* client = nullptr;
    uint64_t serial = 0;
    uint32_t settleMs;
    {
        CsGuard g(m_registryLock);
        for (P2pClientEntry& e : m_clients) {
            if (e.state == P2pEntryState::kLive && e.client == handle) {
                // From here on lookups of the handle fail: a callback that
                // calls an export while the client stops gets -101.
                e.state = P2pEntryState::kClosing;
                client = e.client;
                serial = e.serial;
                break;
            }
        }
        settleMs = m_settings.uninitSettleMs;
    }
    // Stopping joins the client's threads; no lock an export takes is held.
    if (client) {
        client->Stop();
        delete client;
    }
    bool last = false;
    {
        CsGuard g(m_registryLock);
        if (client) {
            auto it = FindSerial(serial);
            if (it != m_clients.end()) m_clients.erase(it);
        }
        last = m_clients.empty() && m_firstInitDone;
    }
    if (settleMs) sys_sleep_ms(settleMs);
    p2p_log(P2P_LOG_INFO, "end P2P_Client_SDK_UnInit, handle:%p\n", handle);
    if (last) {
        CsGuard g(m_registryLock);
        if (m_clients.empty()) ListEmptied();
    }
    return 0;
}

int p2p_create_new_user(const P2pLibSettings& settings, const char* user, const char* password, uint32_t flag,
                        char* out) {
    if (!user || !password) return P2P_ERR_INVALID_PARAM;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        int e = errno;
        p2p_log(P2P_LOG_ERROR, "reinit() create socket failed, errno = %d: %s\n", e, strerror(e));
        return P2P_ERR_SOCKET_CREATE;
    }
    timeval tv;
    tv.tv_sec = settings.requestTimeoutMs / 1000;
    tv.tv_usec = (settings.requestTimeoutMs % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    uint8_t req[280];
    memset(req, 0, sizeof(req));
    p2p_put_be32(req + 0, 0x5A5A5A5A);
    p2p_put_be32(req + 8, 0x1020);
    p2p_put_be32(req + 16, flag);
    p2p_put_be32(req + 20, sizeof(req));
    snprintf(reinterpret_cast<char*>(req + 24), 128, "%s", user);
    snprintf(reinterpret_cast<char*>(req + 152), 128, "%s", password);
    p2p_log(P2P_LOG_INFO, "create new user[%s]\n", user);

    // The socket is connected to the server, so only its answer is received.
    auto sendTo = [&](const char* ip) {
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(settings.platformPort);
        if (!ip || inet_pton(AF_INET, ip, &sa.sin_addr) != 1) return false;
        if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return false;
        return send(s, req, sizeof(req), 0) == ssize_t(sizeof(req));
    };
    if (!sendTo(settings.platformIp.c_str())) {
        p2p_log(P2P_LOG_INFO, "create_new_user() send request failed.err:%s\n", strerror(errno));
        char ip[16] = {0};
        if (settings.platformHost.empty() || sock_resolve_ipv4(settings.platformHost.c_str(), ip) != 0) {
            p2p_log(P2P_LOG_ERROR, "P2PClientHandler::can not get lbsip from static array, index:%d, name:%s\n", 0,
                    settings.platformHost.c_str());
            close(s);
            return P2P_ERR_SOCKET_SEND;
        }
        if (!sendTo(ip)) {
            close(s);
            return P2P_ERR_SOCKET_SEND;
        }
    }

    uint8_t resp[1400];
    ssize_t n = recv(s, resp, sizeof(resp), 0);
    close(s);
    if (n <= 0) {
        p2p_log(P2P_LOG_ERROR, "create_new_user_resp() the socket is closed.\n");
        return P2P_ERR_FAILED;
    }
    if (n < 24) {
        p2p_log(P2P_LOG_INFO, "process_read_socket() can't recv msg head.\n");
        return P2P_ERR_FAILED;
    }
    uint32_t type = p2p_get_be32(resp + 8);
    if (type != 0x1021) {
        p2p_log(P2P_LOG_ERROR, "invalid resp type[0x%x]\n", type);
        return P2P_ERR_FAILED;
    }
    int32_t error = int32_t(p2p_get_be32(resp + 12));
    if (error != 0) {
        p2p_log(P2P_LOG_ERROR, "create_newuser_resp() resp error, error_code = %d\n", error);
        return error;
    }
    if (flag && out) {
        // Two 64-byte texts at 28 and 92; what the datagram lacks reads as empty.
        memset(out, 0, 128);
        for (int i = 0; i < 2; ++i) {
            ssize_t off = 28 + 64 * i;
            ssize_t avail = std::min<ssize_t>(63, n - off);
            if (avail <= 0) continue;
            size_t len = strnlen(reinterpret_cast<const char*>(resp + off), size_t(avail));
            memcpy(out + 64 * i, resp + off, len);
        }
    }
    return 0;
}
