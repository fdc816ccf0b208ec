// Log and console traces of the peer message code.
#pragma once

#include <cstdio>

#include "p2p_log.h"

// Library log line at a level (1 fatal, 2 error, 3 info, 4 detail).
#define P2P_MSG_LOG(level, ...) p2p_log(level, __VA_ARGS__)

// Console trace; the library prints its message traffic to standard output.
#define P2P_MSG_PRINT(...) std::fprintf(stdout, __VA_ARGS__)
