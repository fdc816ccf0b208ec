#include "RecordingsP2p.h"

#if __has_include("p2phandle.h")
#include "p2phandle.h"
P2pClientHandle RecordingsP2pHandle() { return g_p2pHandle.load(); }
void SetRecordingsP2pHandle(P2pClientHandle handle) { g_p2pHandle.store(handle); }
#else
extern P2pClientHandle g_p2pHandle;
P2pClientHandle RecordingsP2pHandle() { return g_p2pHandle; }
void SetRecordingsP2pHandle(P2pClientHandle handle) { g_p2pHandle = handle; }
#endif
