/*
 * Platform layer over POSIX: in-place byte swaps for fixed wire records, threads with a count of
 * those still running, binding a socket within a port range, IPv4 name lookup, clocks, sleep and
 * random draws. sys_thread_create hands a heap start record to ThreadMain, which takes ownership
 * of it, runs the entry and lowers the live count when the entry returns. A handle is joined at
 * most once, and never from its own thread. The clocks are steady-clock based, except
 * sys_gettimeofday, which reads wall time.
 */
#include "p2p_sys.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace {

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

// Goes through memcpy, so the field may sit at any offset, aligned or not.
void Swap32At(void* rec, size_t off) {
    uint8_t* p = static_cast<uint8_t*>(rec) + off;
    uint32_t v;
    memcpy(&v, p, 4);
    v = Swap32(v);
    memcpy(p, &v, 4);
}

void Swap16At(void* rec, size_t off) {
    uint8_t* p = static_cast<uint8_t*>(rec) + off;
    uint16_t v;
    memcpy(&v, p, 2);
    v = Swap16(v);
    memcpy(p, &v, 2);
}

// Raised by sys_thread_create before the thread starts, and lowered when an entry returns or when
// pthread_create fails.
std::atomic<int> g_liveThreads{0};

struct ThreadStart {
    SysThreadEntry entry;
    void* arg;
};

void* ThreadMain(void* p) {
    // The start record is copied out and freed before the entry runs, so the thread alone owns it
    // once pthread_create succeeds.
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    void* r = start.entry(start.arg);
    g_liveThreads.fetch_sub(1);
    return r;
}

}  // namespace

// Reverses the bytes of each of six 32-bit words; a second reversal restores them, so the ntoh
// form is the same call.
void p2p_header_hton(void* header24) {
    for (size_t off = 0; off < 24; off += 4) Swap32At(header24, off);
}
void p2p_header_ntoh(void* header24) { p2p_header_hton(header24); }

void p2p_short_table_hton(void* record18) {
    for (size_t off = 0; off < 18; off += 2) Swap16At(record18, off);
}

// In the 56-byte record only the 32-bit word at offset 0 and the 16-bit fields at 36 and 54 are
// swapped; every other byte stays as it is.
void p2p_mixed_hton(void* record56) {
    Swap32At(record56, 0);
    Swap16At(record56, 36);
    Swap16At(record56, 54);
}
void p2p_mixed_ntoh(void* record56) { p2p_mixed_hton(record56); }

int sys_thread_create(SysThread* handle, const void* attributes, size_t stackSize, SysThreadEntry entry,
                      void* arg) {
    (void)attributes;
    (void)stackSize;
    if (!handle || !entry) return -1;
    ThreadStart* start = new ThreadStart{entry, arg};
    pthread_t tid;
    // Counted before the thread exists, so a thread that ends before pthread_create returns cannot
    // push the count below its true value.
    g_liveThreads.fetch_add(1);
    int rc = pthread_create(&tid, nullptr, ThreadMain, start);
    if (rc != 0) {
        g_liveThreads.fetch_sub(1);
        delete start;
        handle->joinable = false;
        return -1;
    }
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t fits the handle");
    handle->id = uint64_t(tid);
    handle->joinable = true;
    return 0;
}

void sys_thread_name(const char* name) {
    char n[16];
    // Thread names are limited to 15 characters plus the terminator; snprintf cuts a longer name
    // to fit.
    snprintf(n, sizeof n, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), n);
}

int sys_thread_join(SysThread* handle) {
    if (!handle || !handle->joinable) return -1;
    pthread_t tid = pthread_t(handle->id);
    // A thread joining itself would block forever; the handle stays joinable in that case.
    if (pthread_equal(tid, pthread_self())) return -1;
    // Cleared before joining, so a second join returns -1 even when the first pthread_join failed.
    handle->joinable = false;
    return pthread_join(tid, nullptr) == 0 ? 0 : -1;
}

int sys_thread_live_count() { return g_liveThreads.load(); }

int sock_bind_withipandport(int sock, const char* address, int firstPort, int lastPort) {
    // A loopback address keeps the socket on this computer, as the caller
    // chose; any other address (or none) binds every address, since the
    // peer may lie behind another interface than the one named.
    in_addr local;
    local.s_addr = htonl(INADDR_ANY);
    in_addr given;
    if (address && inet_pton(AF_INET, address, &given) == 1 && (ntohl(given.s_addr) >> 24) == 127) local = given;
    // A port in use is the common case (another client or a camera on this
    // computer holds it): the next is tried without a word; one line tells
    // when none was free, or a bind failed for another reason.
    int busy = 0;
    for (int port = firstPort; port <= lastPort; ++port) {
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr = local;
        sa.sin_port = htons(uint16_t(port));
        if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            int e = errno;
            if (e == EADDRINUSE) {
                ++busy;
            } else {
                printf("sock_bind_withipandport() bind error, errno = %d: %s\n", e, strerror(e));
            }
            continue;
        }
        socklen_t len = sizeof(sa);
        // The port is read back rather than taken from the loop: with firstPort 0 the system picks
        // a free port, and that one is returned.
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            int e = errno;
            printf("sock_bind_wild() getsockname error, errno = %d: %s\n", e, strerror(e));
            return -1;
        }
        return ntohs(sa.sin_port);
    }
    if (busy > 0)
        printf("sock_bind_withipandport() bind error, errno = %d: %s (every port from %d to %d)\n", EADDRINUSE,
               strerror(EADDRINUSE), firstPort, lastPort);
    return -1;
}

int sock_resolve_ipv4(const char* host, char out[16]) {
    if (!host || !out) return -1;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        printf("getaddrinfo failed!!!, ret:%d, str:%s\n", rc, gai_strerror(rc));
        return -1;
    }
    int found = 0;
    int n = 1;
    // Each IPv4 entry overwrites out, so it ends with the last one listed; the result is -1 when
    // the lookup fails and -2 when it yields no IPv4 address.
    for (addrinfo* ai = res; ai; ai = ai->ai_next, ++n) {
        printf("getaddrinfo response %d\n", n);
        printf("Flags: 0x%x\n", unsigned(ai->ai_flags));
        printf("Family: ");
        if (ai->ai_family == AF_INET) {
            printf("AF_INET (IPv4)\n");
            char text[INET_ADDRSTRLEN] = {0};
            const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            inet_ntop(AF_INET, &sa->sin_addr, text, sizeof(text));
            snprintf(out, 16, "%s", text);
            printf("hostname:%s, IPv4 address %s\n", host, text);
            found = 1;
        } else if (ai->ai_family == AF_UNSPEC) {
            printf("Unspecified\n");
        } else {
            printf("Other %ld\n", long(ai->ai_family));
        }
    }
    freeaddrinfo(res);
    return found ? 0 : -2;
}

int sys_sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

void sys_gettimeofday(int64_t* seconds, int64_t* microseconds) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (seconds) *seconds = tv.tv_sec;
    // Microseconds are cut to whole milliseconds: 123456 becomes 123000.
    if (microseconds) *microseconds = (tv.tv_usec / 1000) * 1000;
}

uint64_t sys_tick_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Seconds since the steady clock's epoch, not wall time, so a change of the system clock does not
// move it.
int64_t sys_tick_sec() { return int64_t(sys_tick_ms() / 1000); }

int sys_random(int kind, uint32_t* out) {
    if (!out) return -1;
    // One generator per thread, seeded once from the system's entropy, so that
    // two calls in the same microsecond (two streams starting together) do
    // not draw the same sequence number or source identifier.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    // Kind 0 draws from 1 to 4294967295, any other kind from 1 to 65535; the distribution never
    // yields 0.
    uint32_t range = kind == 0 ? 4294967295u : 65535u;
    std::uniform_int_distribution<uint64_t> dist(1, range);
    *out = uint32_t(dist(gen));
    return 0;
}
