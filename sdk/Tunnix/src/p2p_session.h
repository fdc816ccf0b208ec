// Peer sessions over the connection library: the calls the client object
// and the exports make. One session layer per client object, so that an
// application client and a device-role client can live in one process.
//
// Until the connection layer is in, these calls answer as for a peer
// without a session (see p2p_session.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Session states; a session in the map is always established.
constexpr uint32_t kP2pSessionEstablished = 3;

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
int p2p_session_connect(P2pSessionLayer* layer, const char* peer);
// State of the peer's session: 0 and *state set when found, -1 otherwise.
int p2p_session_find(P2pSessionLayer* layer, const char* peer, uint32_t* state);
// Bytes written, -205 no such session, -202 refused or failed.
int p2p_session_write(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length);
// Writes to every session: the last write's result, 0 without sessions.
int p2p_session_broadcast(P2pSessionLayer* layer, const void* data, uint32_t length);
// Bytes sent, -205 or -1 (the session is then closed).
int p2p_session_pkt_send(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length);
// Closes the peer's session and calls the close hook.
void p2p_session_close(P2pSessionLayer* layer, const char* peer);
// Closes every session without calling the close hook; stops the readers.
void p2p_session_close_all(P2pSessionLayer* layer);
