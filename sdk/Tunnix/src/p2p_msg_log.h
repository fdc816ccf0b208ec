// Log and console traces of the peer message code.
#pragma once

#include <cstdio>

#include "p2p_log.h"

// Library log line at a level (1 fatal, 2 error, 3 info, 4 detail).
#define P2P_MSG_LOG(level, ...) p2p_log(level, __VA_ARGS__)

// Trace of the message traffic. It tells the user of the application
// nothing, so it goes to the library's log only, never to the console.
#define P2P_MSG_PRINT(...) p2p_log(P2P_LOG_DETAIL, __VA_ARGS__)
// The same for what comes with every frame or keep-alive: the first line of
// the call site, then at most one a minute.
#define P2P_MSG_TRACE(...)                                         \
    do {                                                           \
        static const char p2p_trace_site = 0;                      \
        p2p_log_every(&p2p_trace_site, 60, P2P_LOG_DETAIL, __VA_ARGS__); \
    } while (0)
