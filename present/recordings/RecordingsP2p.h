// The program's P2P client handle as the recordings subsystem reads it: at
// each call, never kept (the shell sets it once the P2P library runs).
#pragma once

#include "p2p_client_sdk.h"

P2pClientHandle RecordingsP2pHandle();
// Tests that run a P2P client of their own put its handle here.
void SetRecordingsP2pHandle(P2pClientHandle handle);
