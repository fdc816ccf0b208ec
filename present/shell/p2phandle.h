// The program's one P2P client handle: null until the registration thread's
// initialisation sets it, and again after a failed one or at shut-down. Every
// P2P call of the program passes it (the library refuses null with -101).
#pragma once

#include <atomic>

#include "p2p_client_sdk.h"

extern std::atomic<P2pClientHandle> g_p2pHandle;
