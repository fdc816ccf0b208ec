// Placeholder session layer: no connection library yet, so no peer ever has
// a session. Each call answers as the layer does for an unknown peer.
#include "p2p_session.h"

#include "p2p_client_sdk.h"
#include "p2p_log.h"

struct P2pSessionLayer {
    P2pPeerDataHook dataHook = nullptr;
    P2pSessionCloseHook closeHook = nullptr;
    void* context = nullptr;
};

P2pSessionLayer* p2p_session_layer_create() { return new P2pSessionLayer; }

void p2p_session_layer_destroy(P2pSessionLayer* layer) { delete layer; }

int p2p_session_init(P2pSessionLayer* layer, P2pPeerDataHook dataHook, P2pSessionCloseHook closeHook,
                     void* context) {
    if (!layer) return 1;
    layer->dataHook = dataHook;
    layer->closeHook = closeHook;
    layer->context = context;
    return 1;  // no connection library
}

void p2p_session_set_identity(P2pSessionLayer*, const char*, const char*) {}

int p2p_network_detect(P2pSessionLayer*) { return 1; }

int p2p_b_device_listen(P2pSessionLayer*) { return -1; }

int p2p_session_connect(P2pSessionLayer*, const char* peer) {
    p2p_log(P2P_LOG_ERROR, "PPCS_Connect %s failed : %d\n", peer ? peer : "", -1);
    return -1;
}

int p2p_session_find(P2pSessionLayer*, const char*, uint32_t*) { return -1; }

int p2p_session_write(P2pSessionLayer*, const char*, const void*, uint32_t) { return P2P_ERR_SOCKET_CLOSED; }

int p2p_session_broadcast(P2pSessionLayer*, const void*, uint32_t) { return 0; }

int p2p_session_pkt_send(P2pSessionLayer*, const char*, const void*, uint32_t) { return P2P_ERR_SOCKET_CLOSED; }

void p2p_session_close(P2pSessionLayer*, const char* peer) {
    p2p_log(P2P_LOG_INFO, "not found peer:%s\n", peer ? peer : "");
}

void p2p_session_close_all(P2pSessionLayer*) {}
