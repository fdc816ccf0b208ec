// Byte order, threads, sockets, time and random numbers used by every part of
// the P2P library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// ---- Byte order (network order is big-endian) ------------------------------

inline uint16_t p2p_get_be16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t p2p_get_be32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void p2p_put_be16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void p2p_put_be32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// In-place converters of whole records. "hton" turns the host's words into
// network order, "ntoh" back; on this little-endian host both swap.
// The six u32 of a 24-byte message header (peer and platform messages).
void p2p_header_hton(void* header24);
void p2p_header_ntoh(void* header24);
// A record of nine u16.
void p2p_short_table_hton(void* record18);
// A record with a u32 at byte 0 and u16 fields at bytes 36 and 54 (56 bytes).
void p2p_mixed_hton(void* record56);
void p2p_mixed_ntoh(void* record56);

// ---- Threads -----------------------------------------------------------------

// A thread the library started. Every thread is joined by the call that ends
// its owner (sys_thread_join); none is left detached.
struct SysThread {
    uint64_t id = 0;       // pthread_t of the running thread
    bool joinable = false;
};

typedef void* (*SysThreadEntry)(void* arg);

// Starts entry(arg) on a new thread with the default stack size and
// priority; attributes and stackSize are accepted for the interface's sake.
// Returns 0, or -1 when handle or entry is null or the thread cannot start.
int sys_thread_create(SysThread* handle, const void* attributes, size_t stackSize, SysThreadEntry entry,
                      void* arg);
// Waits for the thread to end. Returns 0, or -1 for a handle that is not
// joinable (never started, or already joined). Joining from the thread
// itself is refused with -1.
int sys_thread_join(SysThread* handle);
// Names the calling thread (at most 15 characters show) for debuggers and top.
void sys_thread_name(const char* name);
// Threads started by sys_thread_create that have not yet returned.
int sys_thread_live_count();

// ---- Sockets -----------------------------------------------------------------

// Binds sock on the first free port of firstPort..lastPort; returns the
// bound port or -1. A loopback address (127.0.0.0/8) in address binds there;
// anything else binds any local IPv4 address. Ports in use are passed over
// silently; one line is printed when none was free.
int sock_bind_withipandport(int sock, const char* address, int firstPort, int lastPort);
// Resolves host to an IPv4 text (out: 16 bytes). 0, -1 (lookup failed) or
// -2 (no IPv4 answer).
int sock_resolve_ipv4(const char* host, char out[16]);

// ---- Time and numbers --------------------------------------------------------

int sys_sleep_ms(uint32_t ms);
// Wall-clock time (seconds since 1970, milliseconds x 1000). For values that
// are shown, logged or sent as a date; never for durations.
void sys_gettimeofday(int64_t* seconds, int64_t* microseconds);
// Monotonic milliseconds for durations and time-outs.
uint64_t sys_tick_ms();
// Monotonic seconds for durations kept in seconds.
int64_t sys_tick_sec();
// A random number in 1..4294967295 (kind 0) or 1..65535 (any other kind).
int sys_random(int kind, uint32_t* out);
