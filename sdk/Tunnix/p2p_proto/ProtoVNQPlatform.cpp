#include "ProtoVNQPlatform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "p2p_log.h"
#include "p2p_sys.h"
#include "platform_rsa.h"

using namespace platform_wire;

namespace {

constexpr uint16_t kDeviceLocatorPort = 8811;
constexpr uint16_t kAppLocatorPort = 8812;

bool MakeAddr(const std::string& host, uint16_t port, sockaddr_in* sa) {
    memset(sa, 0, sizeof(*sa));
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return is_ipv4(host) && inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1;
}

bool SameAddr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string AddrText(const sockaddr_in& sa) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof(ip));
    return ip;
}

void CopyOut(char* out, size_t width, const std::string& text) {
    size_t n = text.size() < width - 1 ? text.size() : width - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The public part of an AddressRecord (public address at 38, port at 54).
bool ReadPublicAddress(const uint8_t* body, size_t len, size_t at, std::string* ip, uint16_t* port) {
    if (len < at + kAddressRecordLen) return false;
    *ip = get_text(body, len, at + 38, 16, 15);
    *port = get16(body + at + 54);
    return true;
}

// A PlatformDevice from its 202 big-endian bytes; texts terminated.
void ReadDevice(const uint8_t* p, PlatformDevice* d) {
    memset(d, 0, sizeof(*d));
    CopyOut(d->dev_name, sizeof(d->dev_name), get_text(p, kPlatformDeviceLen, 0, 32, 31));
    CopyOut(d->dev_serial, sizeof(d->dev_serial), get_text(p, kPlatformDeviceLen, 32, 64, 63));
    CopyOut(d->p2p_license, sizeof(d->p2p_license), get_text(p, kPlatformDeviceLen, 96, 64, 63));
    d->obj_id = get32(p + 160);
    d->obj_org_id = get32(p + 164);
    d->online_status = get32(p + 168);
    d->status = get32(p + 172);
    d->update_time = get64(p + 176);
    uint16_t* nums = &d->video_channel_num;
    for (int i = 0; i < 9; ++i) {
        uint16_t v = get16(p + 184 + 2 * i);
        memcpy(reinterpret_cast<uint8_t*>(nums) + 2 * i, &v, 2);
    }
}

// Entries of entryLen bytes from offset at that a body of len bytes holds,
// at most claimed.
size_t Fit(uint32_t claimed, size_t len, size_t at, size_t entryLen) {
    size_t fit = len > at ? (len - at) / entryLen : 0;
    return claimed < fit ? claimed : fit;
}

template <typename T>
int CopyList(const std::vector<T>& items, uint32_t* count, void** array) {
    *count = 0;
    *array = nullptr;
    if (items.empty()) return 0;
    void* copy = malloc(sizeof(T) * items.size());
    if (!copy) return P2P_ERR_FAILED;
    memcpy(copy, items.data(), sizeof(T) * items.size());
    *count = uint32_t(items.size());
    *array = copy;
    return 0;
}

}  // namespace

ProtoVNQPlatform::ProtoVNQPlatform(const P2pInitParam_S& param, P2pIdentity_S* identity,
                                   const std::string& identityPath, const char* localIp, uint32_t addressId,
                                   void* clientObject, const PlatformProtoOptions& options)
    : m_param(param),
      m_identity(identity),
      m_identityPath(identityPath),
      m_localIp(localIp ? localIp : ""),
      m_addressId(addressId),
      m_clientObject(clientObject),
      m_opt(options),
      m_answerTimeoutMs(options.answerTimeoutMs) {
    memset(&m_deviceInfo, 0, sizeof(m_deviceInfo));
}

ProtoVNQPlatform::~ProtoVNQPlatform() { uninit(); }

uint16_t ProtoVNQPlatform::LocatorPort() const {
    if (m_opt.locatorPort) return m_opt.locatorPort;
    return IsApp() ? kAppLocatorPort : kDeviceLocatorPort;
}

int64_t ProtoVNQPlatform::Now() const {
    if (m_opt.wallClock) return m_opt.wallClock();
    int64_t s = 0, us = 0;
    sys_gettimeofday(&s, &us);
    return s;
}

int ProtoVNQPlatform::LocalPort() const {
    std::lock_guard<std::mutex> lk(m_sockLock);
    return m_boundPort;
}

bool ProtoVNQPlatform::IsRegistered() const {
    std::lock_guard<std::mutex> lk(m_stateLock);
    return m_registered;
}

std::string ProtoVNQPlatform::LocatorHost() const {
    std::lock_guard<std::mutex> lk(m_stateLock);
    return m_locatorHost;
}

std::string ProtoVNQPlatform::PlatformServer() const {
    std::lock_guard<std::mutex> lk(m_stateLock);
    if (m_serverHost.empty()) return std::string();
    return m_serverHost + ":" + std::to_string(m_serverPort);
}

// ---- socket and threads ---------------------------------------------------------

namespace {

// The local port range of the platform socket. TUNNIX_LOCAL_PORTS=FIRST-LAST
// (or "0": any free port) replaces the platform's usual range when the
// options still hold it; a range the caller chose stays. Tests set "0" so that
// suites running side by side never use the 41 ports up.
void LocalPortRange(const PlatformProtoOptions& opt, int& first, int& last) {
    first = opt.localPortFirst;
    last = opt.localPortLast;
    const PlatformProtoOptions usual;
    if (first != usual.localPortFirst || last != usual.localPortLast) return;
    const char* env = getenv("TUNNIX_LOCAL_PORTS");
    if (!env || !*env) return;
    char* end = nullptr;
    long a = strtol(env, &end, 10);
    long b = a;
    if (*end == '-') b = strtol(end + 1, &end, 10);
    if (*end != '\0' || a < 0 || b < a || b > 65535) {
        p2p_log(P2P_LOG_ERROR, "TUNNIX_LOCAL_PORTS=%s is not FIRST-LAST; the usual range is used\n", env);
        return;
    }
    first = int(a);
    last = int(b);
}

// TUNNIX_LOCAL_ADDRESS=IPv4 binds the platform socket to that address (a
// camera simulator keeps to loopback) instead of any address; the ports are
// tried as the usual bind tries them. The bound port, or -1.
int BindLocalAddress(int sock, const char* address, int first, int last) {
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        p2p_log(P2P_LOG_ERROR, "TUNNIX_LOCAL_ADDRESS=%s is not an IPv4 address\n", address);
        return -1;
    }
    for (int port = first; port <= last; ++port) {
        sa.sin_port = htons(uint16_t(port));
        if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) continue;
        socklen_t len = sizeof(sa);
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
        return ntohs(sa.sin_port);
    }
    p2p_log(P2P_LOG_ERROR, "no free port from %d to %d on %s\n", first, last, address);
    return -1;
}

}  // namespace

int ProtoVNQPlatform::OpenSocket(const char* who) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        int e = errno;
        p2p_log(P2P_LOG_ERROR, "%s() create socket failed, errno = %d: %s\n", who, e, strerror(e));
        return P2P_ERR_SOCKET_CREATE;
    }
    int first = 0, last = 0;
    LocalPortRange(m_opt, first, last);
    const char* address = getenv("TUNNIX_LOCAL_ADDRESS");
    int port = address && *address ? BindLocalAddress(s, address, first, last)
                                   : sock_bind_withipandport(s, m_localIp.c_str(), first, last);
    if (port < 0) {
        p2p_log(P2P_LOG_ERROR, "%s() bind port failed.\n", who);
        close(s);
        return P2P_ERR_SOCKET_BIND;
    }
    std::lock_guard<std::mutex> lk(m_sockLock);
    if (m_sock >= 0) close(m_sock);
    m_sock = s;
    m_boundPort = port;
    return 0;
}

int ProtoVNQPlatform::Reinit() {
    p2p_log(P2P_LOG_INFO, "reinit control socket!!!\n");
    {
        std::lock_guard<std::mutex> lk(m_sockLock);
        if (m_sock >= 0) close(m_sock);
        m_sock = -1;
    }
    return OpenSocket("reinit");
}

int ProtoVNQPlatform::init(uint32_t, uint32_t) {
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (!IsApp() && m_identity && m_identity->serverCount > 0) m_locatorHost = m_identity->servers[0].ip;
        m_locatorPortNow = LocatorPort();
    }
    if (m_reader.joinable()) return 0;
    int rc = OpenSocket("init");
    if (rc != 0) return rc;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stop = false;
    m_readerRunning = true;
    try {
        m_reader = std::thread(&ProtoVNQPlatform::ReaderMain, this);
    } catch (...) {
        m_readerRunning = false;
        int e = errno;
        p2p_log(P2P_LOG_ERROR, "create_read_socket_thread() create thread failed,ret=%d, errno = %d: %s\n", -1, e,
                strerror(e));
        p2p_log(P2P_LOG_ERROR, "init() create read socket thread failed.\n");
        return P2P_ERR_THREAD;
    }
    p2p_log(P2P_LOG_ERROR, "create_read_socket_thread() OK.\n");
    return 0;
}

int ProtoVNQPlatform::uninit() {
    m_stop = true;
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(m_wakeFd, &one, sizeof(one));
        (void)w;
    }
    {
        std::lock_guard<std::mutex> lk(m_pendLock);
        m_pendCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lk(m_timerLock);
        m_timerStop = true;
        m_timerCv.notify_all();
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_timer.joinable()) m_timer.join();
    {
        std::lock_guard<std::mutex> lk(m_sockLock);
        if (m_sock >= 0) close(m_sock);
        m_sock = -1;
    }
    if (m_wakeFd >= 0) close(m_wakeFd);
    m_wakeFd = -1;
    std::lock_guard<std::mutex> lk(m_stateLock);
    m_registered = false;
    return 0;
}

void ProtoVNQPlatform::ReaderMain() {
    sys_thread_name("tunnix-platform");
    p2p_log(P2P_LOG_INFO, "process_read_socket() thread starts running.\n");
    uint8_t buf[kMaxDatagram];
    while (!m_stop) {
        int fd;
        {
            std::lock_guard<std::mutex> lk(m_sockLock);
            fd = m_sock;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int pr = poll(fds, 2, fd < 0 ? 100 : -1);
        if (m_stop) break;
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fd < 0 || (fds[0].revents & POLLNVAL)) {
            // The socket was replaced by a sender's re-init: read the new one.
            if (fd < 0 && Reinit() != 0) p2p_log(P2P_LOG_ERROR, "can not reinit ctrl socket!err:%d\n", -1);
            continue;
        }
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        sockaddr_in from;
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNREFUSED) continue;
            p2p_log(P2P_LOG_INFO, "process_read_socket() recvfrom error, errno = %d: %s\n", e, strerror(e));
            if (m_stop) break;
            int rc = Reinit();
            if (rc != 0) p2p_log(P2P_LOG_ERROR, "can not reinit ctrl socket!err:%d\n", rc);
            continue;
        }
        HandleDatagram(buf, size_t(n), from);
    }
    p2p_log(P2P_LOG_ERROR, "process_read_socket() thread exits.\n");
    m_readerRunning = false;
}

void ProtoVNQPlatform::HandleDatagram(const uint8_t* data, size_t len, const sockaddr_in& from) {
    // A datagram too short for a header, or whose header is not ours, is
    // dropped; the reader goes on with the next one.
    if (len < kHeaderLen) {
        p2p_log(P2P_LOG_INFO, "process_read_socket() can't recv msg head.\n");
        p2p_log(P2P_LOG_INFO, "datagram of %zu bytes from %s:%u dropped\n", len, AddrText(from).c_str(),
                unsigned(ntohs(from.sin_port)));
        ++m_dropped;
        return;
    }
    Header head = get_header(data);
    if (head.magic != kMagic || head.total < kHeaderLen || head.total > len) {
        p2p_log(P2P_LOG_INFO, "datagram from %s:%u type[0x%04x] seq[%u] with bad magic or length %u of %zu, dropped\n",
                AddrText(from).c_str(), unsigned(ntohs(from.sin_port)), head.type, head.seq, head.total, len);
        ++m_dropped;
        return;
    }
    const uint8_t* body = data + kHeaderLen;
    size_t bodyLen = head.total - kHeaderLen;

    switch (head.type) {
    case kStdErrorIgnored:
        return;
    case kDevStatusNotice:
    case kDevFirstRegNotice:
    case kDevActivateNotice:
    case kUpgradeAddrNotice:
    case kAppHeartbeatAnswer:
    case kDevHeartbeatAnswer:
    case kIpsAddrAnswer:
    case kImageDetectAnswer:
        HandleNotice(head, body, bodyLen, from);
        return;
    case 0x4002:
        p2p_log(P2P_LOG_DETAIL, "receive ******stun alloc response!!!*****\n");
        return;
    case 0x4003:
        p2p_log(P2P_LOG_DETAIL, "receive ******stun request channel!!!*****\n");
        return;
    case 0x4005:
        p2p_log(P2P_LOG_DETAIL, "receive ******stun request chnl ack!!!*****\n");
        return;
    default:
        break;
    }

    // An answer: it belongs to the request with its sequence number, its
    // type (or the standard error type) and the server the request went to.
    std::lock_guard<std::mutex> lk(m_pendLock);
    for (auto& p : m_pending) {
        if (p->done || p->seq != head.seq || !SameAddr(p->peer, from)) continue;
        if (head.type != p->answerType && head.type != kStdError) continue;
        p->answer.head = head;
        p->answer.body.assign(body, body + bodyLen);
        p->done = true;
        m_pendCv.notify_all();
        return;
    }
    ++m_dropped;
    if (head.type == kStdError || head.type == kAppRegServerAnswer || head.type == kDevRegServerAnswer ||
        head.type == kAppLoginAnswer || head.type == kDevLoginAnswer || head.type == kDeviceLicenseAnswer) {
        p2p_log(P2P_LOG_INFO, "answer[0x%04x] seq[%u] from %s:%u matches no waiting request, dropped\n", head.type,
                head.seq, AddrText(from).c_str(), unsigned(ntohs(from.sin_port)));
    } else {
        p2p_log(P2P_LOG_INFO, "process_read_socket() received unknown message[0x%04x]\n", head.type);
    }
}

void ProtoVNQPlatform::HandleNotice(const Header& head, const uint8_t* body, size_t len, const sockaddr_in& from) {
    // Notices are taken only from the platform server this client logged in to.
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        sockaddr_in server;
        if (!MakeAddr(m_serverHost, m_serverPort, &server) || !SameAddr(server, from)) {
            p2p_log(P2P_LOG_INFO, "notice[0x%04x] from %s:%u, not our platform server, dropped\n", head.type,
                    AddrText(from).c_str(), unsigned(ntohs(from.sin_port)));
            ++m_dropped;
            return;
        }
    }
    if (head.type == kAppHeartbeatAnswer || head.type == kDevHeartbeatAnswer) {
        if (head.result != 0) {
            p2p_log(P2P_LOG_ERROR, "process_heartbeat_resp() resp error, error_code = %d\n", int(head.result));
            return;
        }
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (len >= kSessionLen && memcmp(body, m_session, kSessionLen) == 0) {
            std::string ip;
            uint16_t port = 0;
            if (ReadPublicAddress(body, len, kSessionLen, &ip, &port)) {
                m_publicIp = ip;
                m_publicPort = port;
            }
        }
        m_regTime = Now();
        return;
    }
    switch (head.type) {
    case kDevStatusNotice:
    case kDevFirstRegNotice:
    case kDevActivateNotice:
        HandleDeviceNotice(head, body, len);
        return;
    case kUpgradeAddrNotice: {
        if (head.result != 0 || len < 18) {
            p2p_log(P2P_LOG_ERROR, "process_get_upms_addr_resp() resp error, error_code = %d\n", int(head.result));
            return;
        }
        std::string ip = get_text(body, len, 0, 16, 15);
        std::lock_guard<std::mutex> lk(m_stateLock);
        m_upgradePort = get16(body + 16);
        p2p_log(P2P_LOG_INFO, "process_get_upms_addr_resp() resp OK, ip[%s]port[%d]\n", ip.c_str(), int(m_upgradePort));
        return;
    }
    case kIpsAddrAnswer:
        // No request of this client asks for it.
        p2p_log(P2P_LOG_INFO, "process_get_ips_addr_resp() invalid state:%d\n", 0);
        return;
    case kImageDetectAnswer:
        p2p_log(P2P_LOG_DETAIL, "process_image_detect_resp() result %d value %d\n", int(head.result),
                len >= 2 ? int(get16(body)) : 0);
        return;
    default:
        p2p_log(P2P_LOG_INFO, "process_read_socket() received unknown message[0x%04x]\n", head.type);
    }
}

void ProtoVNQPlatform::AnswerNotice(uint32_t type, uint32_t seq, const sockaddr_in& to) {
    Message m;
    m.start(type, seq, kSessionLen);
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        memcpy(m.body(), m_session, kSessionLen);
    }
    std::lock_guard<std::mutex> lk(m_sockLock);
    if (m_sock >= 0) sendto(m_sock, m.data, m.len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void ProtoVNQPlatform::HandleDeviceNotice(const Header& head, const uint8_t* body, size_t len) {
    const char* name = head.type == kDevStatusNotice     ? "process_dev_status_notify"
                       : head.type == kDevFirstRegNotice ? "process_dev_first_reg_notify"
                                                         : "process_dev_activate_notify";
    sockaddr_in server;
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (!m_registered) {
            p2p_log(P2P_LOG_INFO, "%s() client is not register yet!\n", name);
            return;
        }
        if (len < 24 || memcmp(body, m_session, kSessionLen) != 0) {
            p2p_log(P2P_LOG_INFO, "%s() session id mismatch\n", name);
            return;
        }
        MakeAddr(m_serverHost, m_serverPort, &server);
    }
    uint32_t claimed = get32(body + 20);
    int64_t now = Now();
    if (head.type == kDevStatusNotice) {
        size_t n = Fit(claimed, len, 24, 116);
        std::lock_guard<std::mutex> lk(m_devLock);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = body + 24 + 116 * i;
            std::string license = get_text(e, 116, 32, 64, 63);
            auto it = m_devices.find(license);
            if (it == m_devices.end()) {
                p2p_log(P2P_LOG_DETAIL, "can not found the p2p license[%s] in local dev list, something wrong\n",
                        license.c_str());
                continue;
            }
            CopyOut(it->second.dev_name, sizeof(it->second.dev_name), get_text(e, 116, 0, 32, 31));
            it->second.online_status = get32(e + 100);
            it->second.status = get32(e + 104);
            it->second.update_time = get64(e + 108);
        }
    } else {
        size_t n = Fit(claimed, len, 24, kPlatformDeviceLen);
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            PlatformDevice d;
            ReadDevice(body + 24 + kPlatformDeviceLen * i, &d);
            if (head.type == kDevActivateNotice && first) {
                std::lock_guard<std::mutex> lk(m_objLock);
                m_objRequery = true;
                m_objRequeryOrg = d.obj_org_id;
                first = false;
            }
            std::lock_guard<std::mutex> lk(m_devLock);
            auto it = m_devices.find(d.p2p_license);
            if (head.type == kDevFirstRegNotice) {
                if (it == m_devices.end()) {
                    p2p_log(P2P_LOG_DETAIL, "first registration of p2p license[%s], not in local dev list\n",
                            d.p2p_license);
                    continue;
                }
                p2p_log(P2P_LOG_DETAIL, "found the p2p license[%s] in local dev list\n", d.p2p_license);
                it->second = d;
            } else {
                d.update_time = uint64_t(now);
                if (it == m_devices.end()) {
                    p2p_log(P2P_LOG_DETAIL,
                            "can not found the p2p license[%s] in local dev list, now[%u] inset this activated device\n",
                            d.p2p_license, unsigned(now));
                    m_devices[d.p2p_license] = d;
                } else {
                    p2p_log(P2P_LOG_DETAIL, "found the p2p license[%s] in local dev list, update info now[%u]\n",
                            d.p2p_license, unsigned(now));
                    it->second = d;
                }
            }
        }
    }
    AnswerNotice(head.type + 1, head.seq, server);
}

int ProtoVNQPlatform::StartTimer() {
    std::lock_guard<std::mutex> lk(m_timerLock);
    if (m_timer.joinable()) {
        p2p_log(P2P_LOG_ERROR, "process_proto_timer() create thread already create!! \n");
        return 0;
    }
    m_timerStop = false;
    try {
        m_timer = std::thread(&ProtoVNQPlatform::TimerMain, this);
    } catch (...) {
        int e = errno;
        p2p_log(P2P_LOG_ERROR, "process_proto_timer() create thread failed, errno = %d: %s\n", e, strerror(e));
        return P2P_ERR_THREAD;
    }
    p2p_log(P2P_LOG_ERROR, "process_proto_timer() OK.\n");
    return 0;
}

void ProtoVNQPlatform::TimerMain() {
    sys_thread_name("tunnix-ptimer");
    p2p_log(P2P_LOG_INFO, "process_proto_timer() thread starts running.\n");
    std::unique_lock<std::mutex> tl(m_timerLock);
    while (!m_timerStop) {
        m_timerCv.wait_for(tl, std::chrono::milliseconds(m_opt.timerPeriodMs));
        if (m_timerStop) break;
        bool expired = false;
        {
            std::lock_guard<std::mutex> lk(m_stateLock);
            if (m_registered && Now() - m_regTime >= int64_t(m_opt.renewAfterSec)) {
                p2p_log(P2P_LOG_INFO, "register overtime, now to register again!\n");
                m_registered = false;
                memset(m_session, 0, sizeof(m_session));
                m_serverHost.clear();
                m_serverPort = 0;
                expired = true;
            }
        }
        if (expired) {
            tl.unlock();
            RaiseEvent(1, 0, 0);
            tl.lock();
        }
    }
    p2p_log(P2P_LOG_INFO, "process_proto_timer() thread exits.\n");
}

// ---- request pairing ------------------------------------------------------------

int ProtoVNQPlatform::Exchange(const std::string& host, uint16_t port, Message& req, uint32_t answerType,
                               const char* op, Answer* out) {
    if (m_stop) return P2P_ERR_INVALID_STATE;
    sockaddr_in to;
    if (!MakeAddr(host, port, &to)) {
        p2p_log(P2P_LOG_INFO, "%s() no server address to send to\n", op);
        return P2P_ERR_SOCKET_SEND;
    }
    auto pending = std::make_shared<Pending>();
    pending->seq = m_seq.fetch_add(1);
    pending->answerType = answerType;
    pending->peer = to;
    put32(req.data + 4, pending->seq);
    {
        std::lock_guard<std::mutex> lk(m_pendLock);
        m_pending.push_back(pending);
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lk(m_pendLock);
        m_pending.remove(pending);
    };

    ssize_t sent;
    int err = 0;
    {
        std::lock_guard<std::mutex> lk(m_sockLock);
        sent = m_sock >= 0 ? sendto(m_sock, req.data, req.len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) : -1;
        err = m_sock >= 0 ? errno : EBADF;
    }
    if (sent != ssize_t(req.len)) {
        p2p_log(P2P_LOG_INFO, "%s() send request failed.\n", op);
        forget();
        if (err == EBADF || err == ENOTSOCK) Reinit();
        return P2P_ERR_SOCKET_SEND;
    }
    p2p_log(P2P_LOG_DETAIL, "%s() send request OK, seq[%u]\n", op, pending->seq);

    std::unique_lock<std::mutex> lk(m_pendLock);
    p2p_log(P2P_LOG_DETAIL, "post_process() wait for post...\n");
    bool got = m_pendCv.wait_for(lk, std::chrono::milliseconds(m_answerTimeoutMs.load()),
                                 [&] { return pending->done || m_stop.load(); });
    m_pending.remove(pending);
    if (!pending->done) {
        if (m_stop) return P2P_ERR_INVALID_STATE;
        (void)got;
        p2p_log(P2P_LOG_INFO, "pemra platform post_process() resp timeout.current state:%d\n", int(answerType - 1));
        return P2P_ERR_TIMEOUT;
    }
    *out = std::move(pending->answer);
    return 0;
}

int ProtoVNQPlatform::AnswerResult(const Answer& a, const char* handler) const {
    if (a.head.type == kStdError) {
        uint32_t code = a.body.size() >= 28 ? get32(a.body.data() + 24) : 0;
        std::string session = get_text(a.body.data(), a.body.size(), 0, 24, 23);
        p2p_log(P2P_LOG_DETAIL, "receive std error resp, ret_code:%d, err_code:%d, session_id:%s, state:%d\n",
                int(a.head.result), int(code), session.c_str(), 0);
        if (code == 26) p2p_log(P2P_LOG_DETAIL, "peer device is not activated!\n");
        if (code == 28) p2p_log(P2P_LOG_DETAIL, "peer device is not online\n");
        if (code == 30) p2p_log(P2P_LOG_DETAIL, "peer device is not initiated\n");
        // An error answer without a code is still a failure.
        return code != 0 ? int(code) : P2P_ERR_FAILED;
    }
    if (a.head.result != 0) {
        p2p_log(P2P_LOG_ERROR, "%s() resp error, error_code = %d\n", handler, int(a.head.result));
        return int(a.head.result);
    }
    return 0;
}

// ---- registration ---------------------------------------------------------------

int ProtoVNQPlatform::GetFastLbs(const P2pIdentity_S* record, char out[16]) {
    if (!record) return P2P_ERR_INVALID_PARAM;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return P2P_ERR_SOCKET_CREATE;
    uint16_t port = LocatorPort();
    Message q;
    uint32_t seq = m_seq.fetch_add(1);
    q.start(IsApp() ? kAppLocatorQuery : kDevLocatorQuery, seq, 0);
    std::vector<sockaddr_in> asked;
    int count = record->serverCount < 0 ? 0 : record->serverCount > kMaxLocators ? kMaxLocators : record->serverCount;
    bool lastFailed = false;
    for (int i = 0; i < count; ++i) {
        std::string ip = get_text(reinterpret_cast<const uint8_t*>(record->servers[i].ip), 16, 0, 16, 15);
        sockaddr_in sa;
        lastFailed = true;
        if (MakeAddr(ip, port, &sa) &&
            sendto(s, q.data, q.len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == ssize_t(q.len)) {
            p2p_log(P2P_LOG_INFO, "GetFastLbs() send request OK, send bytes = %d.lbsip[%s]port[%d]\n", int(q.len),
                    ip.c_str(), int(port));
            asked.push_back(sa);
            lastFailed = false;
        } else {
            p2p_log(P2P_LOG_INFO, "GetFastLbs() send request failed.lbsip[%s]port[%d]errno[%d]\n", ip.c_str(),
                    int(port), errno);
        }
    }
    if (lastFailed || asked.empty()) {
        close(s);
        return P2P_ERR_SOCKET_SEND;
    }
    // The first locator answer wins; datagrams from elsewhere, of another
    // query or too short are passed over until the wait ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_opt.fastLbsTimeoutMs);
    uint8_t buf[kMaxDatagram];
    int rc = P2P_ERR_SOCKET_RECV;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_stop) {
            p2p_log(P2P_LOG_INFO, "GetFastLbs() receive failed.errno[%d]\n", ETIMEDOUT);
            break;
        }
        pollfd pfd = {s, POLLIN, 0};
        if (poll(&pfd, 1, int(left.count() > 200 ? 200 : left.count())) <= 0) continue;
        sockaddr_in from;
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(s, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) continue;
        bool known = false;
        for (const auto& a : asked) known = known || SameAddr(a, from);
        if (!known) continue;
        if (size_t(n) < kHeaderLen) {
            p2p_log(P2P_LOG_INFO, "GetFastLbs() can't recv msg head.\n");
            continue;
        }
        Header h = get_header(buf);
        if (h.magic != kMagic || h.seq != seq) continue;
        if (h.type != kAppLocatorAnswer && h.type != kDevLocatorAnswer) {
            p2p_log(P2P_LOG_ERROR, "invalid resp type[0x%x]\n", h.type);
            rc = P2P_ERR_FAILED;
            break;
        }
        if (!IsApp() && h.reserved != 0) {
            uint32_t region = h.reserved;
            p2p_log(P2P_LOG_INFO, "get dev region:%d\n", int(region));
            RaiseEvent(10, reinterpret_cast<uintptr_t>(&region), sizeof(region));
        }
        if (h.result != 0) {
            p2p_log(P2P_LOG_ERROR, "GetFastLbs() resp error, error_code = %d\n", int(h.result));
            rc = int(h.result);
            break;
        }
        CopyOut(out, 16, AddrText(from));
        rc = 0;
        break;
    }
    close(s);
    return rc;
}

int ProtoVNQPlatform::get_register_server() {
    std::string host;
    uint16_t port;
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        host = m_locatorHost;
        port = m_locatorPortNow;
    }
    Message req;
    Answer a;
    int rc;
    if (IsApp()) {
        req.start(kAppRegServerQuery, 0, 68);
        put32(req.body(), 0xFFFFFFFFu);
        rc = Exchange(host, port, req, kAppRegServerAnswer, "get_register_server", &a);
    } else {
        P2pIdentity_S id;
        p2p_identity_read_device(m_identityPath, &id);
        req.start(kDevRegServerQuery, 0, 72);
        put32(req.body(), 0xFFFFFFFFu);
        put_text(req.body() + 4, 64, id.identity);
        put32(req.body() + 68, id.orgId);
        rc = Exchange(host, port, req, kDevRegServerAnswer, "get_register_server", &a);
    }
    if (rc == P2P_ERR_SOCKET_SEND) {
        p2p_log(P2P_LOG_INFO, "get_register_server() send query register server addr request failed.errno[%d]\n",
                errno);
    }
    if (rc != 0) return rc;
    const uint8_t* b = a.body.data();
    size_t len = a.body.size();
    if (a.head.type == kStdError) return AnswerResult(a, "process_get_register_server_addr_resp");
    if (a.head.result != 0) {
        int code = AnswerResult(a, "process_get_register_server_addr_resp");
        if (a.head.result == kResultRelocate) {
            if (!IsApp()) {
                p2p_log(P2P_LOG_ERROR, "should not have re-locate in device!!!\n");
                return code;
            }
            std::string ip = get_text(b, len, 0, 16, 15);
            uint16_t newPort = len >= 18 ? get16(b + 16) : 0;
            if (!is_ipv4(ip) || newPort == 0) {
                p2p_log(P2P_LOG_ERROR, "re-locate answer without a usable locator, ignored\n");
                return code;
            }
            p2p_log(P2P_LOG_DETAIL, "register lbs, re-locate:%s\n", ip.c_str());
            std::lock_guard<std::mutex> lk(m_stateLock);
            m_locatorHost = ip;
            m_locatorPortNow = newPort;
        }
        return code;
    }
    size_t listAt = IsApp() ? 18 + kPublicKeyLen : 18;
    std::string ip = get_text(b, len, 0, 16, 15);
    if (len < listAt || !is_ipv4(ip) || get16(b + 16) == 0) {
        p2p_log(P2P_LOG_ERROR, "register server answer of %zu bytes without a usable server, dropped\n", len);
        return P2P_ERR_FAILED;
    }
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        m_serverHost = ip;
        m_serverPort = get16(b + 16);
        if (IsApp()) memcpy(m_publicKey, b + 18, kPublicKeyLen);
    }
    if (len > listAt) UpdateLocatorList(b + listAt, len - listAt);
    p2p_log(P2P_LOG_INFO, "process_get_register_server_add_resp() get ap server addr OK, ip = %s, port = %d\n",
            ip.c_str(), int(get16(b + 16)));
    return 0;
}

void ProtoVNQPlatform::UpdateLocatorList(const uint8_t* list, size_t len) {
    // Only the answer to our own register-server query reaches this point.
    // Entries are checked; a list that keeps no usable entry leaves the file
    // as it is.
    if (len < 4) return;
    uint32_t claimed = get32(list);
    size_t fit = (len - 4) / kLocatorEntryLen;
    size_t count = claimed < fit ? claimed : fit;
    if (count > size_t(kMaxLocators)) count = kMaxLocators;
    P2pIdentity_S fresh;
    memset(&fresh, 0, sizeof(fresh));
    int kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = list + 4 + i * kLocatorEntryLen;
        std::string domain = get_text(e, kLocatorEntryLen, 0, 64, 63);
        std::string address = get_text(e, kLocatorEntryLen, 64, 32, 15);
        if (!is_ipv4(address)) {
            p2p_log(P2P_LOG_ERROR, "lbs entry %zu without a usable address, skipped\n", i);
            continue;
        }
        CopyOut(fresh.servers[kept].domain, 64, domain);
        CopyOut(fresh.servers[kept].ip, 16, address);
        ++kept;
    }
    fresh.serverCount = kept;
    if (kept == 0) {
        p2p_log(P2P_LOG_ERROR, "lbs list of %u entries holds none usable, file kept\n", claimed);
        return;
    }
    P2pIdentity_S stored;
    if (IsApp()) {
        p2p_identity_read_client(m_identityPath, &stored);
    } else {
        p2p_identity_read_device(m_identityPath, &stored);
    }
    bool same = stored.serverCount == kept;
    for (int i = 0; same && i < kept; ++i) {
        same = strcmp(stored.servers[i].domain, fresh.servers[i].domain) == 0 &&
               strcmp(stored.servers[i].ip, fresh.servers[i].ip) == 0;
    }
    if (same) {
        p2p_log(P2P_LOG_INFO, "lbs info is same[%d].\n", kept);
        return;
    }
    p2p_log(P2P_LOG_INFO, "lbs info changed, need update.\n");
    p2p_log(P2P_LOG_INFO, "lbs info update, get total lbs num[%d]:\n", kept);
    for (int i = 0; i < kept; ++i) {
        p2p_log(P2P_LOG_INFO, "lbs[%d] domain[%s]ip[%s]\n", i, fresh.servers[i].domain, fresh.servers[i].ip);
    }
    if (p2p_identity_write_servers(m_identityPath, fresh) != 0) {
        p2p_log(P2P_LOG_ERROR, "set license info failed!!");
        return;
    }
    for (int i = 0; i < kept; ++i) {
        p2p_log(P2P_LOG_INFO, "file:lbs[%d] domain[%s]ip[%s]\n", i, fresh.servers[i].domain, fresh.servers[i].ip);
    }
}

int ProtoVNQPlatform::EncryptField(const uint8_t* modulus, const char* text, uint8_t* field128) {
    uint8_t block[128];
    put_text(block, sizeof(block), text);
    uint8_t out[kModulusLen];
    int rc = platform_rsa_encrypt(modulus, block, out);
    memset(block, 0, sizeof(block));
    if (rc != 0) return rc;
    memset(field128, 0, 128);
    memcpy(field128, out, kModulusLen);
    return 0;
}

int ProtoVNQPlatform::login(uint32_t flag) {
    std::string host;
    uint16_t port;
    uint8_t key[kPublicKeyLen];
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        host = m_serverHost;
        port = m_serverPort;
        memcpy(key, m_publicKey, sizeof(key));
    }
    Message req;
    Answer a;
    int rc;
    if (IsApp()) {
        req.start(kAppLogin, 0, 260, 0, flag);
        // Account and password always travel encrypted, whatever their length.
        if (EncryptField(key, m_param.account, req.body()) != 0) {
            p2p_log(P2P_LOG_ERROR, "encrypt name faild\n");
            p2p_log(P2P_LOG_ERROR, "encrypt userInfo failed!\n");
            return P2P_ERR_FAILED;
        }
        if (EncryptField(key, m_param.password, req.body() + 128) != 0) {
            p2p_log(P2P_LOG_ERROR, "encrypt pwd faild\n");
            p2p_log(P2P_LOG_ERROR, "encrypt userInfo failed!\n");
            return P2P_ERR_FAILED;
        }
        p2p_log(P2P_LOG_DETAIL, "encrypt user info success^_^\n");
        put32(req.body() + 256, m_param.type == 19 ? 1 : 2);
        rc = Exchange(host, port, req, kAppLoginAnswer, "login", &a);
    } else {
        P2pIdentity_S id;
        p2p_identity_read_device(m_identityPath, &id);
        PlatformDevice dev;
        {
            std::lock_guard<std::mutex> lk(m_stateLock);
            dev = m_deviceInfo;
            if (!m_deviceInfoSet) {
                p2p_log(P2P_LOG_ERROR, "device login without device information: its fields go empty\n");
            }
        }
        req.start(kDevLogin, 0, 398);
        uint8_t* b = req.body();
        put32(b, id.orgId);
        put_text(b + 4, 64, m_param.account);
        put_text(b + 68, 32, dev.dev_name);
        put_text(b + 260, 64, id.identity);
        const uint16_t nums[9] = {uint16_t(dev.video_channel_num & 0xFF), uint16_t(dev.audio_channel_num & 0xFF),
                                  uint16_t(dev.alarmin_num & 0xFF),       uint16_t(dev.alarmout_num & 0xFF),
                                  uint16_t(dev.substream_num & 0xFF),     uint16_t(dev.playback_num & 0xFF),
                                  dev.web_port,                           dev.webservice_port,
                                  uint16_t(dev.hdd_num & 0xFF)};
        for (int i = 0; i < 9; ++i) put16(b + 324 + 2 * i, nums[i]);
        uint8_t* ar = b + 342;
        put32(ar, m_addressId);
        memcpy(ar + 4, "UDP", 3);
        put_text(ar + 20, 16, m_localIp.c_str());
        put16(ar + 36, uint16_t(LocalPort()));
        rc = Exchange(host, port, req, kDevLoginAnswer, "login", &a);
    }
    if (rc == P2P_ERR_SOCKET_SEND) p2p_log(P2P_LOG_INFO, "login() send login request failed.\n");
    if (rc != 0) return rc;
    rc = AnswerResult(a, "process_login_resp");
    if (rc != 0) return rc;

    const uint8_t* b = a.body.data();
    size_t len = a.body.size();
    std::lock_guard<std::mutex> lk(m_stateLock);
    if (IsApp()) {
        if (len < 84) {
            p2p_log(P2P_LOG_ERROR, "login answer of %zu bytes too short, dropped\n", len);
            return P2P_ERR_FAILED;
        }
        m_roleId = get32(b);
        memcpy(m_session, b + 8, kSessionLen);
        ReadPublicAddress(b, len, 28, &m_publicIp, &m_publicPort);
        m_orgs.clear();
        if (len >= 216) {
            m_serviceUser = get_text(b, len, 88, 64, 63);
            m_servicePassword = get_text(b, len, 152, 64, 63);
            uint32_t claimed = get32(b + 84);
            size_t fit = (len - 216) / 40;
            size_t count = claimed < fit ? claimed : fit;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* e = b + 216 + 40 * i;
                PlatformOrg o;
                memset(&o, 0, sizeof(o));
                o.obj_org_id = get32(e);
                o.value = get32(e + 4);
                CopyOut(o.name, sizeof(o.name), get_text(e, 40, 8, 32, 31));
                p2p_log(P2P_LOG_DETAIL, "obj_org_id = %d, obj_org_name = %s\n", int(o.obj_org_id), o.name);
                m_orgs.push_back(o);
            }
        }
    } else {
        if (len < kSessionLen) {
            p2p_log(P2P_LOG_ERROR, "login answer of %zu bytes too short, dropped\n", len);
            return P2P_ERR_FAILED;
        }
        memcpy(m_session, b, kSessionLen);
        ReadPublicAddress(b, len, 36, &m_publicIp, &m_publicPort);
    }
    m_regTime = Now();
    return 0;
}

int ProtoVNQPlatform::TryStaticLocators() {
    int last = P2P_ERR_SOCKET_RECV;
    for (const PlatformStaticLocator& entry : m_opt.staticLocators) {
        std::string ip = entry.ip;
        char resolved[16] = {0};
        if (ip.empty()) {
            if (entry.host.empty() || sock_resolve_ipv4(entry.host.c_str(), resolved) != 0) {
                p2p_log(P2P_LOG_ERROR, "proto_vnq_platform::can not get lbs ip by lbsname[%s]!!!!\n",
                        entry.host.c_str());
                last = P2P_ERR_RESOLVE;
                continue;
            }
            ip = resolved;
        }
        {
            std::lock_guard<std::mutex> lk(m_stateLock);
            m_locatorHost = ip;
            m_locatorPortNow = LocatorPort();
        }
        int rc = get_register_server();
        if (rc == 0) {
            p2p_log(P2P_LOG_ERROR, "++++++MT register success!!!!++++++++\n");
            return 0;
        }
        if (rc == P2P_ERR_TIMEOUT) {
            if (entry.host.empty() || sock_resolve_ipv4(entry.host.c_str(), resolved) != 0) {
                p2p_log(P2P_LOG_ERROR, "proto_vnq_platform::can not get lbs ip by lbsname[%s]!!!!\n",
                        entry.host.c_str());
                return P2P_ERR_RESOLVE;
            }
            {
                std::lock_guard<std::mutex> lk(m_stateLock);
                m_locatorHost = resolved;
            }
            rc = get_register_server();
            if (rc != 0) p2p_log(P2P_LOG_ERROR, "++++++MT register faile after timeout!!!!++++++++\n");
            return rc;
        }
        if (rc == int(kResultRelocate)) {
            rc = get_register_server();
            if (rc != 0) p2p_log(P2P_LOG_ERROR, "++++++MT register faile after re-locate!!!!++++++++\n");
            return rc;
        }
        if (rc == int(kResultOverload)) p2p_log(P2P_LOG_ERROR, "server[%s] over load, turn next\n", ip.c_str());
        last = rc;
    }
    // Every entry failed: the registration ends with the last failure.
    return last;
}

int ProtoVNQPlatform::Register(uint32_t flag, uint32_t) {
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (m_registered) {
            p2p_log(P2P_LOG_ERROR, "already register ok.stat[%d]regflag[%d]\n", 0, 1);
            return 0;
        }
    }
    std::unique_lock<std::mutex> reg(m_registerLock, std::try_to_lock);
    if (!reg.owns_lock()) {
        p2p_log(P2P_LOG_ERROR, "already in registering...\n");
        return P2P_ERR_MSG_INCOMPLETE;
    }
    if (m_param.account[0] == '\0') p2p_log(P2P_LOG_ERROR, "invalid account length 0!\n");

    P2pIdentity_S record;
    int rr = IsApp() ? p2p_identity_read_client(m_identityPath, &record)
                     : p2p_identity_read_device(m_identityPath, &record);
    if (rr != 0) record.serverCount = 0;
    p2p_identity_sanitise(&record);
    if (record.serverCount <= 0) {
        p2p_log(P2P_LOG_ERROR, "lbs num is 0.\n");
        return P2P_ERR_INVALID_PARAM;
    }
    std::string first = record.servers[0].ip;
    std::string chosen = first;
    if (record.serverCount > 1) {
        char winner[16] = {0};
        if (GetFastLbs(&record, winner) == 0) {
            p2p_log(P2P_LOG_INFO, "get fast lbs info, ip[%s]name[%s]\n", winner, "");
            if (chosen != winner) p2p_log(P2P_LOG_INFO, "set dev fast lbs[%s]\n", winner);
            chosen = winner;
        } else {
            p2p_log(P2P_LOG_ERROR, "get fast lbs info failed!!try static one\n");
        }
    }
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        m_locatorHost = chosen;
        m_locatorPortNow = LocatorPort();
    }
    p2p_log(P2P_LOG_INFO, "++++++++++now, get register server++++++++++++++\n");

    int rc;
    if (!IsApp()) {
        rc = get_register_server();
        if (rc != 0) {
            p2p_log(P2P_LOG_ERROR, "++++++device register failed!!!!++++++++\n");
            return rc;
        }
        p2p_log(P2P_LOG_INFO, "get register server ok\n");
    } else {
        rc = chosen.empty() ? P2P_ERR_SOCKET_SEND : get_register_server();
        if (rc == 0) {
            p2p_log(P2P_LOG_ERROR, "++++++MT register OK(lbs from license)!!!!++++++++\n");
        } else {
            p2p_log(P2P_LOG_ERROR,
                    "++++++MT register failed(lbs from license)!!!!now try from static list+++++\n");
            rc = TryStaticLocators();
            if (rc != 0) return rc;
            p2p_log(P2P_LOG_INFO, "get register server ok\n");
        }
    }

    rc = login(flag);
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "++++++login failed!!!!++++++++\n");
        return rc;
    }
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        m_registered = true;
    }
    if (!IsApp()) {
        rc = StartTimer();
        if (rc != 0) {
            p2p_log(P2P_LOG_ERROR, "init() create protocol timer thread failed.\n");
            return rc;
        }
    }
    p2p_log(P2P_LOG_ERROR, "register and login success^^^^^^^^^^\n");
    return 0;
}

int ProtoVNQPlatform::clear_register() {
    std::lock_guard<std::mutex> lk(m_stateLock);
    m_registered = false;
    return 0;
}

// ---- queries --------------------------------------------------------------------

int ProtoVNQPlatform::GetDeviceLicense(const char* cameraId, char* out) {
    if (!cameraId || !out) return P2P_ERR_INVALID_PARAM;
    std::string host;
    uint16_t port;
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (!m_registered) return P2P_ERR_INVALID_STATE;
        host = m_serverHost;
        port = m_serverPort;
    }
    Message req;
    req.start(kDeviceLicense, 0, 32);
    put_text(req.body(), 32, cameraId);
    Answer a;
    int rc = Exchange(host, port, req, kDeviceLicenseAnswer, "GetDeviceLicense", &a);
    if (rc == 0) rc = AnswerResult(a, "process_get_dev_license_resp");
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "GetDeviceLicense() resp failed.ret[%d]\n", rc);
        return rc;
    }
    std::string license = get_text(a.body.data(), a.body.size(), 0, 64, 63);
    if (license.empty()) {
        p2p_log(P2P_LOG_ERROR, "GetDeviceLicense() answer without an identifier for [%s]\n", cameraId);
        return P2P_ERR_FAILED;
    }
    memset(out, 0, 64);
    memcpy(out, license.data(), license.size());
    p2p_log(P2P_LOG_INFO, "GetDeviceLicense OK.license[%s]\n", out);
    return 0;
}

int ProtoVNQPlatform::get_org_list(uint32_t* count, void** array) {
    if (!count || !array) return P2P_ERR_INVALID_PARAM;
    *count = 0;
    *array = nullptr;
    if (!IsApp()) return P2P_ERR_INVALID_PARAM;
    // The organisations of the last login; none before the first one.
    std::lock_guard<std::mutex> lk(m_stateLock);
    if (m_orgs.empty()) return 0;
    void* copy = malloc(sizeof(PlatformOrg) * m_orgs.size());
    if (!copy) return P2P_ERR_FAILED;
    memcpy(copy, m_orgs.data(), sizeof(PlatformOrg) * m_orgs.size());
    *count = uint32_t(m_orgs.size());
    *array = copy;
    return 0;
}

int ProtoVNQPlatform::set_event_callback(P2pStatusCallback cb, void* user) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    m_eventCb = cb;
    m_eventUser = user;
    return 0;
}

int ProtoVNQPlatform::input_device_info(const PlatformDevice* device) {
    if (!device) return P2P_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(m_stateLock);
    m_deviceInfo = *device;
    m_deviceInfo.dev_name[sizeof(m_deviceInfo.dev_name) - 1] = '\0';
    m_deviceInfo.dev_serial[sizeof(m_deviceInfo.dev_serial) - 1] = '\0';
    m_deviceInfoSet = true;
    return 0;
}

int ProtoVNQPlatform::get_role_id(uint32_t* roleId) {
    if (!roleId) return P2P_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(m_stateLock);
    *roleId = m_roleId;
    return 0;
}

int ProtoVNQPlatform::get_log_server_addr(char* address, uint16_t* port) {
    if (!address || !port) return P2P_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(m_stateLock);
    if (!m_registered) return P2P_ERR_INVALID_STATE;
    CopyOut(address, 16, m_serverHost);
    *port = m_opt.logServerPort;
    return 0;
}

int ProtoVNQPlatform::get_upms_server_addr(char* address, uint16_t* port) {
    if (!address || !port) return P2P_ERR_INVALID_PARAM;
    if ((m_param.type & 1) == 0) return P2P_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(m_stateLock);
    if (!m_registered) return P2P_ERR_INVALID_STATE;
    CopyOut(address, 16, m_serverHost);
    *port = m_upgradePort;
    return 0;
}

int ProtoVNQPlatform::image_detect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
// ---- platform queries -----------------------------------------------------------

int ProtoVNQPlatform::Request(uint32_t type, size_t bodyLen, const std::function<void(uint8_t*)>& fill,
                              uint32_t answerType, const char* op, Answer* out, bool needRegistered) {
    std::string host;
    uint16_t port;
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (needRegistered && !m_registered) return P2P_ERR_INVALID_STATE;
        host = m_serverHost;
        port = m_serverPort;
    }
    Message req;
    req.start(type, 0, bodyLen);
    fill(req.body());
    int rc = Exchange(host, port, req, answerType, op, out);
    if (rc == 0) p2p_log(P2P_LOG_DETAIL, "%s() send request OK.\n", op);
    return rc;
}

bool ProtoVNQPlatform::SessionMatches(const std::vector<uint8_t>& body) const {
    std::lock_guard<std::mutex> lk(m_stateLock);
    return body.size() >= kSessionLen && memcmp(body.data(), m_session, kSessionLen) == 0;
}

int ProtoVNQPlatform::get_device_list(uint32_t since, uint32_t id, uint32_t* count, void** array) {
    if (!count || !array) return P2P_ERR_INVALID_PARAM;
    *count = 0;
    *array = nullptr;
    if (!IsApp()) return P2P_ERR_INVALID_PARAM;
    if (!IsRegistered()) return P2P_ERR_INVALID_STATE;
    bool fetched;
    {
        std::lock_guard<std::mutex> lk(m_devLock);
        fetched = m_devFetched;
    }
    std::vector<PlatformDevice> out;
    if (!fetched) {
        p2p_log(P2P_LOG_INFO, "get the dev list first, obj_id:%d\n", int(id));
        uint8_t session[kSessionLen];
        {
            std::lock_guard<std::mutex> lk(m_stateLock);
            memcpy(session, m_session, kSessionLen);
        }
        Answer a;
        int rc = Request(kDeviceList, 56, [&](uint8_t* b) {
            put32(b, id);
            put_text(b + 4, 32, m_param.account);
            memcpy(b + 36, session, kSessionLen);
        }, kDeviceListAnswer, "get_device_list", &a);
        if (rc == 0) rc = AnswerResult(a, "process_get_devicelist_resp");
        if (rc != 0) return rc;
        if (!SessionMatches(a.body)) {
            p2p_log(P2P_LOG_ERROR, "process_get_devicelist_resp() session id mismatch\n");
            return 6;
        }
        size_t n = a.body.size() >= 24 ? Fit(get32(a.body.data() + 20), a.body.size(), 24, kPlatformDeviceLen) : 0;
        int64_t now = Now();
        std::lock_guard<std::mutex> lk(m_devLock);
        for (size_t i = 0; i < n; ++i) {
            PlatformDevice d;
            ReadDevice(a.body.data() + 24 + kPlatformDeviceLen * i, &d);
            d.update_time = uint64_t(now);
            if (m_devices.count(d.p2p_license)) {
                p2p_log(P2P_LOG_INFO, "found the same device info should be impossible!!!\n");
                continue;
            }
            m_devices[d.p2p_license] = d;
        }
        p2p_log(P2P_LOG_DETAIL, "process_get_devicelist_resp() resp OK, dev_num = %d, time:%u\n", int(n),
                unsigned(now));
        m_devFetched = true;
        for (const auto& kv : m_devices) {
            if (kv.second.obj_id == id) {
                out.push_back(kv.second);
            } else {
                p2p_log(P2P_LOG_INFO, "get_device_list() obj id wrong...[%d][%d]\n", int(kv.second.obj_id), int(id));
            }
        }
        p2p_log(P2P_LOG_DETAIL, "get_device_list_from_ap OK.devnum[%d]\n", int(out.size()));
    } else {
        std::lock_guard<std::mutex> lk(m_devLock);
        for (const auto& kv : m_devices) {
            if (kv.second.obj_org_id == id && kv.second.update_time >= since) out.push_back(kv.second);
        }
        p2p_log(P2P_LOG_DETAIL, "get device list local: obj_org_id:%d, last_time:%u, result:dev_nums[%d]\n", int(id),
                since, int(out.size()));
    }
    return CopyList(out, count, array);
}

int ProtoVNQPlatform::FetchObjects(uint32_t orgId) {
    uint8_t session[kSessionLen];
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        memcpy(session, m_session, kSessionLen);
    }
    Answer a;
    int rc = Request(kObjList, 56, [&](uint8_t* b) {
        put32(b, orgId);
        put_text(b + 4, 32, m_param.account);
        memcpy(b + 36, session, kSessionLen);
    }, kObjListAnswer, "get_obj_list", &a);
    if (rc == 0) rc = AnswerResult(a, "process_get_objlist_resp");
    if (rc != 0) return rc;
    if (!SessionMatches(a.body)) {
        p2p_log(P2P_LOG_ERROR, "process_get_objlist_resp() session id mismatch\n");
        return P2P_ERR_FAILED;
    }
    size_t n = a.body.size() >= 24 ? Fit(get32(a.body.data() + 20), a.body.size(), 24, 72) : 0;
    std::lock_guard<std::mutex> lk(m_objLock);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = a.body.data() + 24 + 72 * i;
        PlatformObj o;
        memset(&o, 0, sizeof(o));
        o.obj_id = get32(e);
        o.user_id = get32(e + 4);
        CopyOut(o.obj_number, sizeof(o.obj_number), get_text(e, 72, 8, 64, 63));
        p2p_log(P2P_LOG_DETAIL, "obj_id[%u] user_id[%u] obj_number[%s]\n", o.obj_id, o.user_id, o.obj_number);
        if (m_objects.count(o.obj_id)) {
            p2p_log(P2P_LOG_INFO, "found the same obj info? should be impossible!!!\n");
            continue;
        }
        m_objects[o.obj_id] = o;
    }
    m_objRequery = false;
    return 0;
}

int ProtoVNQPlatform::get_obj_list(uint32_t key, uint32_t* count, void** array) {
    if (!count || !array) return P2P_ERR_INVALID_PARAM;
    *count = 0;
    *array = nullptr;
    if (!IsApp()) return P2P_ERR_INVALID_PARAM;
    if (!IsRegistered()) return P2P_ERR_INVALID_STATE;
    bool requery;
    uint32_t org;
    {
        std::lock_guard<std::mutex> lk(m_objLock);
        requery = m_objRequery;
        org = m_objRequeryOrg;
    }
    if (requery) {
        int rc = FetchObjects(org);
        if (rc != 0) return rc;
    }
    std::vector<PlatformObj> out;
    {
        std::lock_guard<std::mutex> lk(m_objLock);
        auto it = m_objects.find(key);
        if (it != m_objects.end()) out.push_back(it->second);
    }
    return CopyList(out, count, array);
}

int ProtoVNQPlatform::activate_devices(uint32_t count, const PlatformActivateRec* records) {
    if (!IsApp()) return P2P_ERR_INVALID_PARAM;
    if (count < 1 || count > 10 || !records) return P2P_ERR_INVALID_PARAM;
    uint8_t session[kSessionLen];
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        memcpy(session, m_session, kSessionLen);
    }
    Answer a;
    // The request carries every device: 164 bytes and one identifier field
    // of 64 bytes per device.
    int rc = Request(kActivateDevices, 164 + 64 * count, [&](uint8_t* b) {
        put_text(b, 32, m_param.account);
        memcpy(b + 32, session, kSessionLen);
        put32(b + 52, records[0].obj_id);
        char org[65];
        memcpy(org, records[0].obj_number, 64);
        org[64] = '\0';
        put_text(b + 56, 64, org);
        for (uint32_t i = 0; i < count; ++i) {
            put32(b + 120 + 4 * i, records[i].flag);
            char id[65];
            memcpy(id, records[i].p2p_license, 64);
            id[64] = '\0';
            put_text(b + 164 + 64 * i, 64, id);
        }
        put32(b + 160, count);
    }, kActivateDevicesAnswer, "activate", &a);
    if (rc == 0) rc = AnswerResult(a, "process_activate_devices_resp");
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "activate_devices() resp failed.ret[%d]\n", rc);
        return rc;
    }
    p2p_log(P2P_LOG_INFO, "activate() send activate devices request OK.\n");
    if (!SessionMatches(a.body) || a.body.size() < 28) {
        p2p_log(P2P_LOG_ERROR, "process_activate_devices_resp() session id mismatch\n");
        return P2P_ERR_FAILED;
    }
    size_t n = Fit(get32(a.body.data() + 24), a.body.size(), 28, 68);
    p2p_log(P2P_LOG_INFO, "process_activate_devices_resp() resp OK, obj_id = %d, dev_num = %d\n",
            int(get32(a.body.data() + 20)), int(n));
    int result = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = a.body.data() + 28 + 68 * i;
        uint32_t err = get32(e);
        p2p_log(P2P_LOG_DETAIL, "activate device[%s] result %d\n", get_text(e, 68, 4, 64, 63).c_str(), int(err));
        if (err != 0) {
            p2p_log(P2P_LOG_INFO, "activate device failed.\n");
            result = P2P_ERR_FAILED;
        }
    }
    if (result == 0) p2p_log(P2P_LOG_INFO, "activate_devices OK.\n");
    return result;
}

int ProtoVNQPlatform::create_new_user(const char* user, const char* password) {
    if (!user || !password) return P2P_ERR_INVALID_PARAM;
    std::string host = m_opt.defaultServer;
    if (host.empty() && !m_opt.staticLocators.empty()) host = m_opt.staticLocators[0].ip;
    Message req;
    req.start(kCreateNewUser, 0, 256);
    put_text(req.body(), 128, user);
    put_text(req.body() + 128, 128, password);
    Answer a;
    int rc = Exchange(host, LocatorPort(), req, kCreateNewUserAnswer, "create_new_user", &a);
    memset(req.data, 0, sizeof(req.data));
    if (rc == P2P_ERR_SOCKET_SEND) {
        p2p_log(P2P_LOG_INFO, "create_new_user() send request failed.err:%s\n", strerror(errno));
        return rc;
    }
    if (rc != 0) return rc;
    p2p_log(P2P_LOG_INFO, "create_new_user() send request OK.\n");
    return AnswerResult(a, "process_create_newuser_resp");
}

int ProtoVNQPlatform::create_sub_user(const void* record) {
    if (!record) return P2P_ERR_INVALID_PARAM;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint32_t count;
    memcpy(&count, r + 100, 4);
    // As many object identifiers as one datagram carries.
    const uint32_t room = uint32_t((kMaxBody - 124) / 4);
    if (count > room) {
        p2p_log(P2P_LOG_ERROR, "create_sub_user() %u objects, at most %u go in one request\n", count, room);
        return P2P_ERR_PARAM_SIZE;
    }
    uint8_t session[kSessionLen];
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        memcpy(session, m_session, kSessionLen);
    }
    auto text = [&](size_t at) {
        char t[33];
        memcpy(t, r + at, 32);
        t[32] = '\0';
        return std::string(t);
    };
    Answer a;
    int rc = Request(kCreateSubUser, 124 + 4 * count, [&](uint8_t* b) {
        put_text(b, 32, text(0).c_str());
        memcpy(b + 32, session, kSessionLen);
        put_text(b + 52, 32, text(32).c_str());
        put_text(b + 84, 32, text(64).c_str());
        uint32_t role;
        memcpy(&role, r + 96, 4);
        put32(b + 116, role);
        put32(b + 120, count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v;
            memcpy(&v, r + 104 + 4 * i, 4);
            put32(b + 124 + 4 * i, v);
        }
    }, kCreateSubUserAnswer, "create_sub_user", &a);
    if (rc == 0) rc = AnswerResult(a, "process_create_subuser_resp");
    if (rc != 0) return rc;
    if (!SessionMatches(a.body)) {
        p2p_log(P2P_LOG_ERROR, "process_create_subuser_resp() session id mismatch\n");
        return P2P_ERR_FAILED;
    }
    return 0;
}

int ProtoVNQPlatform::query_device_version(uint32_t kind, const char* deviceId, char* out) {
    if (!deviceId || !out) return P2P_ERR_INVALID_PARAM;
    if (!IsRegistered()) {
        p2p_log(P2P_LOG_ERROR, "query dev version failed!!not register yet!!\n");
        return P2P_ERR_INVALID_STATE;
    }
    Answer a;
    int rc = Request(kDeviceVersion, 33, [&](uint8_t* b) {
        b[0] = uint8_t(kind);
        put_text(b + 1, 32, deviceId);
    }, kDeviceVersionAnswer, "query_device_version", &a);
    if (rc == 0) rc = AnswerResult(a, "process_get_device_version_resp");
    if (rc != 0) return rc;
    p2p_log(P2P_LOG_INFO, "query_device_version() %s:%d send request OK.\n", deviceId, int(kind));
    CopyOut(out, 64, get_text(a.body.data(), a.body.size(), 1, 63, 63));
    p2p_log(P2P_LOG_INFO, "query_device_version_from_ap OK.devVer[%s]\n", out);
    return 0;
}

int ProtoVNQPlatform::QueryAssistSvrAddr(const char* name, uint32_t type, char* out) {
    if (!out) return P2P_ERR_INVALID_PARAM;
    memset(out, 0, 64);
    Answer a;
    int rc = Request(kAssistAddr, 65, [&](uint8_t* b) {
        put_text(b, 64, name ? name : "");
        b[64] = uint8_t(type);
    }, kAssistAddrAnswer, "QueryAssistSvrAddr", &a);
    if (rc == 0) rc = AnswerResult(a, "process_get_assistsvr_addr_resp");
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "QueryAssistSvrAddr() resp failed.ret[%d]\n", rc);
        return rc;
    }
    p2p_log(P2P_LOG_INFO, "QueryAssistSvrAddr() type:%d send request OK.\n", int(type));
    std::string url = get_text(a.body.data(), a.body.size(), 18, 64, 63);
    CopyOut(out, 64, url);
    p2p_log(P2P_LOG_INFO, "QueryAssistSvrAddr[%d] OK.url[%s]\n", int(type), out);
    return 0;
}

int ProtoVNQPlatform::ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword) {
    if (!user || !oldPassword || !newPassword) return P2P_ERR_INVALID_PARAM;
    Answer a;
    int rc = Request(kModifyUserPwd, 388, [&](uint8_t* b) {
        put_text(b, 128, user);
        put_text(b + 128, 128, oldPassword);
        put_text(b + 256, 128, newPassword);
    }, kModifyUserPwdAnswer, "ModifyUserPwd", &a);
    if (rc == 0) rc = AnswerResult(a, "process_modify_user_pwd_resp");
    if (rc != 0) {
        p2p_log(P2P_LOG_ERROR, "ModifyUserPwd() resp failed.ret[%d]\n", rc);
        return rc;
    }
    p2p_log(P2P_LOG_INFO, "ModifyUserPwd OK.\n");
    return 0;
}

int ProtoVNQPlatform::QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                                         uint32_t flag) {
    if (!deviceId || !out || !count) return P2P_ERR_INVALID_PARAM;
    p2p_log(P2P_LOG_INFO, "query device[%s] features\n", deviceId);
    Answer a;
    int rc = Request(kDeviceFeature, 132, [&](uint8_t* b) {
        put_text(b, 64, deviceId);
        put_text(b + 64, 64, second ? second : "");
        put32(b + 128, flag);
    }, kDeviceFeatureAnswer, "QueryDeviceFeature", &a);
    if (rc == 0) rc = AnswerResult(a, "process_query_device_feature_resp");
    if (rc != 0) return rc;
    const uint8_t* b = a.body.data();
    size_t len = a.body.size();
    if (flag) {
        std::string master = get_text(b, len, 4, 64, 63);
        memset(out, 0, 64);
        memcpy(out, master.data(), master.size());
        *count = len > 68 ? b[68] : 0;
        p2p_log(P2P_LOG_INFO, "QueryDeviceFeature OK.master[%s]slaveflag[%d]\n", master.c_str(), int(*count));
        return 0;
    }
    size_t n = len > 68 ? Fit(b[68], len, 69, sizeof(PlatformFeature)) : 0;
    PlatformFeature* f = static_cast<PlatformFeature*>(out);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = b + 69 + sizeof(PlatformFeature) * i;
        memset(&f[i], 0, sizeof(f[i]));
        CopyOut(f[i].name, sizeof(f[i].name), get_text(e, 68, 0, 32, 31));
        CopyOut(f[i].text, sizeof(f[i].text), get_text(e, 68, 32, 32, 31));
        f[i].value = get32(e + 64);
    }
    *count = uint32_t(n);
    p2p_log(P2P_LOG_INFO, "QueryDeviceFeature OK.packNum[%d]\n", int(n));
    return 0;
}

int ProtoVNQPlatform::FeatureServer(std::string* host, uint16_t* port) {
    {
        std::lock_guard<std::mutex> lk(m_stateLock);
        if (!m_dmsHost.empty()) {
            *host = m_dmsHost;
            *port = m_dmsPort;
            return 0;
        }
    }
    p2p_log(P2P_LOG_INFO, "dms svr is null.get dms info first.\n");
    char url[64];
    int rc = QueryAssistSvrAddr(m_param.account, 2, url);
    if (rc != 0) return rc;
    std::string text = url;
    size_t colon = text.rfind(':');
    long p = colon == std::string::npos ? 0 : strtol(text.c_str() + colon + 1, nullptr, 10);
    std::string ip = colon == std::string::npos ? text : text.substr(0, colon);
    if (!is_ipv4(ip) || p <= 0 || p > 65535) {
        p2p_log(P2P_LOG_ERROR, "feature server address [%s] not usable\n", url);
        return P2P_ERR_FAILED;
    }
    std::lock_guard<std::mutex> lk(m_stateLock);
    m_dmsHost = ip;
    m_dmsPort = uint16_t(p);
    *host = ip;
    *port = uint16_t(p);
    return 0;
}

int ProtoVNQPlatform::add_feature(const char* deviceId, uint32_t value, const char* text) {
    if (!deviceId || !text) return P2P_ERR_INVALID_PARAM;
    if (!IsRegistered()) return P2P_ERR_INVALID_STATE;
    std::string host;
    uint16_t port = 0;
    int rc = FeatureServer(&host, &port);
    if (rc != 0) return rc;
    sockaddr_in sa;
    MakeAddr(host, port, &sa);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        p2p_log(P2P_LOG_ERROR, "create socket failed!!\n");
        return P2P_ERR_SOCKET_CREATE;
    }
    timeval tv;
    tv.tv_sec = m_opt.featureTimeoutMs / 1000;
    tv.tv_usec = (m_opt.featureTimeoutMs % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        int e = errno;
        p2p_log(P2P_LOG_ERROR, "add_feature() connect server error, errno = %d: %s\n", e, strerror(e));
        close(s);
        return P2P_ERR_SOCKET_SEND;
    }
    Message m;
    m.start(kAddFeature, m_seq.fetch_add(1), 100);
    put_text(m.body(), 32, deviceId);
    put32(m.body() + 32, value);
    put_text(m.body() + 36, 64, text);
    size_t sent = 0;
    while (sent < m.len) {
        size_t piece = m.len - sent < 1200 ? m.len - sent : 1200;
        ssize_t n = send(s, m.data + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) {
            p2p_log(P2P_LOG_ERROR, "add_feature() send failed:%d,msg_len:%u,sendlen:%u\n", int(n), unsigned(m.len),
                    unsigned(sent));
            close(s);
            return P2P_ERR_SOCKET_SEND;
        }
        sent += size_t(n);
    }
    uint8_t head[kHeaderLen];
    size_t got = 0;
    while (got < sizeof(head)) {
        ssize_t n = recv(s, head + got, sizeof(head) - got, 0);
        if (n <= 0) {
            p2p_log(P2P_LOG_ERROR, "add_feature() recv failed, ret = %d, errno[%d]\n", int(n), errno);
            close(s);
            return P2P_ERR_SOCKET_RECV;
        }
        got += size_t(n);
    }
    close(s);
    Header h = get_header(head);
    if (h.result != 0) {
        p2p_log(P2P_LOG_ERROR, "add_feature() get resp error[%d]msgtype[0x%x]!!\n", int(h.result), h.type);
        return int(h.result);
    }
    p2p_log(P2P_LOG_INFO, "add_feature() get result %d.msgtype[0x%x]\n", int(h.result), h.type);
    return 0;
}

int ProtoVNQPlatform::get_upgrade_addr(uint32_t, char* address, uint16_t* port) {
    if (!address || !port) return P2P_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(m_stateLock);
    CopyOut(address, 16, m_serverHost);
    *port = m_upgradePort;
    return 0;
}

int ProtoVNQPlatform::RaiseEvent(uint32_t event, uintptr_t a, uintptr_t b) {
    P2pStatusCallback cb;
    void* user;
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        cb = m_eventCb;
        user = m_eventUser;
    }
    if (!cb) return -1;
    return cb(event, a, b, user);
}
