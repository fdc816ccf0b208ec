// Peer sessions over the connection layer (platform/peerlink): the calls the
// client object and the exports make. One session layer per client object,
// so that an application client and a device-role client can live in one
// process; each layer has its own session map, its own two reader threads
// and, in the device role, its own listen thread.
//
// Threads of a layer: the stream reader and the packet reader (started by
// the first connect or by the listen thread, stopped and joined by
// close-all), the listen thread (device role; joined by close-all), and the
// callers' threads. The message hook runs on the reader threads; the close
// hook runs on the thread that closed the session.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Session states; a session in the map is always established.
constexpr uint32_t kP2pSessionEstablished = 3;

// Session kinds.
constexpr uint32_t kP2pSessionListened = 1;
constexpr uint32_t kP2pSessionConnected = 2;

// Receive rings (bytes).
constexpr uint32_t kP2pConnectedRingSize = 8388608;
constexpr uint32_t kP2pListenedRingSize = 65536;
// A write is refused while more than this many bytes wait to be sent.
constexpr uint32_t kP2pWritePendingLimit = 1580000;
// Most bytes one reader takes from one session in one pass.
constexpr uint32_t kP2pReadChunk = 64000;

// Called with the bytes received from a peer; returns how many bytes it
// consumed (0: an incomplete message, wait for more) or a negative value for
// bad data.
typedef int (*P2pPeerDataHook)(const char* peer, const uint8_t* data, uint32_t length, void* context);
// Called after a session was closed (not by close-all).
typedef void (*P2pSessionCloseHook)(const char* peer, void* context);

struct P2pSessionLayer;

P2pSessionLayer* p2p_session_layer_create();
// Closes every session and joins the layer's threads, then frees it.
void p2p_session_layer_destroy(P2pSessionLayer* layer);

// Stores the hooks and their context and initialises the connection
// library. 0, or 1 when the connection library's initialisation failed.
int p2p_session_init(P2pSessionLayer* layer, P2pPeerDataHook dataHook, P2pSessionCloseHook closeHook,
                     void* context);
// Device role: the identifier the device listens under and the second
// identity text handed to the connection library's listen.
void p2p_session_set_identity(P2pSessionLayer* layer, const char* ownId, const char* secondText);
// 0 success, 1 failure.
int p2p_network_detect(P2pSessionLayer* layer);
// Device role: starts the listen thread. 0, or -1 while the readers run.
int p2p_b_device_listen(P2pSessionLayer* layer);
// Opens a session to the peer (blocking): session number or a negative error.
// A peer that already has a connected session gets that session's number.
int p2p_session_connect(P2pSessionLayer* layer, const char* peer);
// Ends a connect to the peer under way on another thread: it fails at once
// (within the connection layer's next look, see pl_connect_cancellable).
// Nothing happens when none runs.
void p2p_session_cancel_connect(P2pSessionLayer* layer, const char* peer);
// State of the peer's session: 0 and *state set when found, -1 otherwise
// (logged).
int p2p_session_find(P2pSessionLayer* layer, const char* peer, uint32_t* state);
// The same without the log line, for a status the application polls.
int p2p_session_peek(P2pSessionLayer* layer, const char* peer, uint32_t* state);
// Bytes written, -205 no such session, -202 refused or failed.
int p2p_session_write(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length);
// The round trip of the peer's session in milliseconds, as the connection
// layer measures it (0 while it knows none): 0 and *ms, -1 without a session.
int p2p_session_round_trip(P2pSessionLayer* layer, const char* peer, uint32_t* ms);
// Writes to every session: the last write's result, 0 without sessions.
int p2p_session_broadcast(P2pSessionLayer* layer, const void* data, uint32_t length);
// Bytes sent, -205 or -1: the stream reader then closes the session at its
// next pass (the close hook never runs on the sending thread). The session
// being full (its packets have waited as long as they may) is
// P2P_SESSION_FULL: nothing was sent, the session stays open, and the caller
// decides what to send instead or later.
constexpr int P2P_SESSION_FULL = -210;  // internal: never handed to an application
int p2p_session_pkt_send(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length);
// Closes the peer's session and calls the close hook.
void p2p_session_close(P2pSessionLayer* layer, const char* peer);
// Closes every session without calling the close hook; stops the readers
// and the listen thread and joins them.
void p2p_session_close_all(P2pSessionLayer* layer);

// ---- Settings ------------------------------------------------------------------

// The connection layer's init string (where its directory service is, see
// peerlink.h), used by every later p2p_session_init of the process. Until it
// is set, the environment variable VELKO_PEERLINK_INIT gives it; without
// that the layer's defaults hold (directory on loopback).
void p2p_session_set_connect_string(const char* initString);
// Time limit of one connect (default 15,000 ms) and of one listen call of the
// listen thread (default 60,000 ms), for this layer.
void p2p_session_set_timeouts(P2pSessionLayer* layer, uint32_t connectMs, uint32_t listenMs);

// ---- Inspection (tests, diagnostics) -----------------------------------------------

struct P2pSessionView {
    uint32_t kind;
    int32_t session;
    char peer[64];
    char remoteId[64];
};
// Copies up to max sessions in map order; returns how many there are.
int p2p_session_list(P2pSessionLayer* layer, P2pSessionView* out, int max);
// Reader threads running now (0 or 2) and whether the listen thread runs.
int p2p_session_reader_count(P2pSessionLayer* layer);
bool p2p_session_listening(P2pSessionLayer* layer);
