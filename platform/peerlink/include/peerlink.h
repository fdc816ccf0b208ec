// peerlink: the suite's peer-to-peer connection layer.
//
// A device listens under a text identifier; it registers that identifier and
// the address of its listening socket with a small directory service. A
// client connects by identifier: it asks the directory for the address,
// opens a TCP connection to it and runs a handshake in which the device must
// name the identifier the client asked for. A session then carries
//   - channel 0: a reliable, ordered byte stream, and
//   - packets: whole messages of at most PL_MAX_PACKET bytes that may be
//     lost on the way (the test decorator drops them on purpose); a sender
//     whose packets the link does not carry fast enough is told so
//     (PL_ERR_WOULD_BLOCK) instead of having them queued for seconds.
//
// There is no NAT traversal and no relaying: the device's listening address
// must be reachable from the client (same host or same LAN).
//
// Every call is thread-safe. Session handles are never reused within a
// process, so a stale handle can only ever name a closed session.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest identifier, in characters (without the terminating NUL).
#define PL_ID_MAX 63
// Largest packet that pl_packet_send accepts, in bytes.
#define PL_MAX_PACKET 8192
// The only channel of this layer.
#define PL_CHANNEL 0
// Port of the directory service when the init string names none.
#define PL_DEFAULT_DIRECTORY_PORT 47110

enum pl_result {
  PL_OK = 0,
  PL_ERR_NOT_INITIALIZED = -1,
  PL_ERR_TIME_OUT = -3,          // read/receive: the size says how much arrived
  PL_ERR_INVALID_ARG = -5,
  PL_ERR_INVALID_ID = -6,        // empty, too long or unprintable identifier
  PL_ERR_ID_UNKNOWN = -7,        // the directory does not know the identifier
  PL_ERR_DIRECTORY = -8,         // the directory could not be reached
  PL_ERR_HANDSHAKE = -9,         // the peer did not prove the identifier asked for
  PL_ERR_CONNECT = -10,          // the peer's address did not accept the connection
  PL_ERR_INVALID_SESSION = -11,  // no such session (never opened, or force-closed)
  PL_ERR_CLOSED_REMOTE = -12,    // the remote end closed or the connection broke
  PL_ERR_CLOSED_BAD_DATA = -13,  // the remote end sent garbage or an oversized frame
  PL_ERR_TOO_BIG = -14,          // packet larger than PL_MAX_PACKET (or the caller's buffer)
  PL_ERR_SOCKET = -15,           // a local socket could not be created or bound
  PL_ERR_INVALID_CHANNEL = -16,
  PL_ERR_LISTEN_BROKEN = -17,    // pl_listen_break ended the listen call
  PL_ERR_CONNECT_BROKEN = -18,   // the caller's cancel flag ended the connect call
  PL_ERR_WOULD_BLOCK = -19,      // packet send: the session holds as much as it may wait; nothing was queued
};

// What pl_network_detect finds out.
typedef struct pl_net_report {
  uint8_t reachable;     // 1: a TCP connection to the directory host succeeded
  uint8_t dir_resolved;  // 1: the directory's host name resolved
  uint8_t dir_hello;     // 1: the directory answered our hello
  uint8_t nat_type;      // always 0 (unknown): this layer does no NAT probing
  char lan_ip[16];       // our address on the route to the directory
  char wan_ip[16];       // our address as the directory saw it
} pl_net_report;

// What pl_check tells about a session.
typedef struct pl_session_info {
  int socket;                 // the session's TCP socket
  char remote_ip[16];
  uint16_t remote_port;
  char lan_ip[16];            // our end of the connection
  uint16_t lan_port;
  char wan_ip[16];            // same as lan_ip: no NAT traversal
  uint16_t wan_port;
  uint32_t connected_seconds; // seconds since the session came up
  // Connected sessions: the identifier the device proved in the handshake.
  // Listened sessions: the name the client gave in its hello.
  char remote_id[PL_ID_MAX + 1];
  uint8_t is_device;          // 1: this end accepted the session by listening
  uint8_t mode;               // 0: direct (the only mode)
  // The session's round trip in milliseconds, as the layer measures it
  // with a ping every second each way (a ping waits behind the packets
  // queued before it, and the same delays, as the session's data): the last one measured, or, while
  // a ping has been out longer than that, its time so far. 0 until known.
  uint32_t rtt_ms;
} pl_session_info;

// Starts (or reconfigures) the layer. The init string is a list of
// key=value items separated by ';':
//   dir=HOST[:PORT]  the directory service (default 127.0.0.1:47110)
//   bind=ADDR        local address for listening sockets (default: our
//                    address on the route to the directory)
//   name=TEXT        the name a client gives in its hello (default "client")
// NULL or "" gives the defaults. Unknown keys are ignored. Returns PL_OK or
// PL_ERR_INVALID_ARG for a malformed item.
int pl_initialize(const char* init_string);

// Force-closes every session and listener and joins every thread of the
// layer. The layer may be initialised again afterwards.
int pl_deinitialize(void);

// Version as four bytes, most significant first (major, minor, patch, build).
uint32_t pl_version(void);

// Asks the directory who we are. PL_OK when it answered, else
// PL_ERR_DIRECTORY (the report still says how far it got). The port
// argument is accepted for callers that pass one and is not used.
int pl_network_detect(pl_net_report* report, uint16_t port);

// Opens a session to the device that listens under `id`. Blocks until the
// session is up, the handshake failed, or timeout_ms passed (the identifier
// is looked up again while the directory does not know it yet). lan_search
// is accepted and not used: the directory serves the LAN.
// Returns the session handle (>= 0) or a negative pl_result.
int pl_connect(const char* id, int lan_search, uint32_t timeout_ms);

// pl_connect that its caller can end early: once *cancel is non-zero (set by
// any thread) the call ends with PL_ERR_CONNECT_BROKEN. It looks between its
// steps and at least every 50 ms while it waits for the directory to know
// the identifier; a step under way (one directory question, or the
// connection and handshake with a device the directory named) ends first.
// A session made before the flag was seen is returned as usual. cancel may
// be NULL (then it is pl_connect).
int pl_connect_cancellable(const char* id, int lan_search, uint32_t timeout_ms, const volatile int* cancel);

// Device role: waits up to timeout_ms for one client to connect under `id`.
// The identifier stays registered with the directory while a listen call
// runs. `key` is the device's second identity text; the layer keeps it to
// itself and never logs or sends it. Returns the session handle (>= 0),
// PL_ERR_TIME_OUT, or another negative pl_result.
int pl_listen(const char* id, uint32_t timeout_ms, const char* key);

// Ends every pl_listen call that is running now with PL_ERR_LISTEN_BROKEN;
// when none runs, the next one that starts ends at once the same way (so a
// thread that is about to listen cannot miss the break).
int pl_listen_break(void);

int pl_check(int session, pl_session_info* info);

// Bytes written but not yet handed to the network, and bytes received but
// not yet read. Either pointer may be NULL.
int pl_check_buffer(int session, uint8_t channel, uint32_t* write_pending, uint32_t* read_pending);

// Queues size bytes on the byte stream. Blocks only while more than a few
// megabytes are already waiting. Returns size or a negative pl_result.
int pl_write(int session, uint8_t channel, const void* data, int size);

// Reads exactly *size bytes, waiting at most timeout_ms. Returns PL_OK when
// all arrived; PL_ERR_TIME_OUT with *size set to the count that did arrive;
// a closed-session code (with *size 0) once the session is closed and every
// received byte has been read.
int pl_read(int session, uint8_t channel, void* data, int* size, uint32_t timeout_ms);

// Sends one packet (1..PL_MAX_PACKET bytes). Returns size or a negative
// pl_result. Packets wait behind each other, bounded in time and bytes:
// when the oldest waiting packet has waited PL_PACKET_MAX_WAIT_MS, or
// PL_PACKET_MAX_QUEUED bytes wait, the packet is refused with
// PL_ERR_WOULD_BLOCK (nothing queued; the session stays open) and the caller
// decides what to send instead or later. A queued packet is never dropped by
// the layer; on a real network it may still be lost on the way.
int pl_packet_send(int session, uint8_t channel, const void* data, int size);
#define PL_PACKET_MAX_WAIT_MS 150
#define PL_PACKET_MAX_QUEUED (384 * 1024)

// Receives one whole packet, waiting at most timeout_ms. *size is the room in
// data on entry and the packet's length on return. PL_ERR_TIME_OUT with *size
// 0 when none came; PL_ERR_TOO_BIG (the packet is dropped) when it does not
// fit.
int pl_packet_recv(int session, uint8_t channel, void* data, int* size, uint32_t timeout_ms);

// Closes the session at once (unsent data is dropped) and forgets the handle.
int pl_force_close(int session);

// Activity of the whole layer, so that one thread can serve many sessions
// without waiting on each in turn. PL_ACTIVITY_STREAM counts the times any
// session received stream bytes or ended; PL_ACTIVITY_PACKET the times any
// session received packets.
#define PL_ACTIVITY_STREAM 0
#define PL_ACTIVITY_PACKET 1
// The counter of kind now.
uint64_t pl_activity(int kind);
// Waits up to timeout_ms until the counter of kind differs from seen.
// PL_OK when it does, PL_ERR_TIME_OUT when it did not change, or
// PL_ERR_INVALID_ARG for an unknown kind.
int pl_wait_activity(int kind, uint64_t seen, uint32_t timeout_ms);

const char* pl_strerror(int code);

// The directory service. Any process can run one; tools/peerlink_dir runs it
// alone. bind_addr NULL means 127.0.0.1; port 0 picks a free port.
typedef struct pl_directory pl_directory;
int pl_directory_start(const char* bind_addr, uint16_t port, pl_directory** out);

// What the directory allows its clients. A connection that holds a
// registration may stay silent for as long as it wants; any other one is
// dropped after idle_timeout_ms without a request, and a request line that
// is not finished within line_timeout_ms drops its connection. New
// connections beyond max_clients, or beyond max_per_address from one IPv4
// address, are closed at once.
typedef struct pl_directory_limits {
  uint32_t line_timeout_ms;  // default 5,000
  uint32_t idle_timeout_ms;  // default 30,000
  uint32_t max_clients;      // default 1,024
  uint32_t max_per_address;  // default 128
} pl_directory_limits;
void pl_directory_default_limits(pl_directory_limits* out);
// pl_directory_start with limits (NULL: the defaults). Zero fields take
// their default.
int pl_directory_start_with(const char* bind_addr, uint16_t port, const pl_directory_limits* limits,
                            pl_directory** out);
uint16_t pl_directory_port(const pl_directory* dir);
// Stops the service thread (joined) and frees the object.
void pl_directory_stop(pl_directory* dir);

#ifdef __cplusplus
}
#endif
