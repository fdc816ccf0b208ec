// Log and console traces of the peer message code.
#pragma once

#include <cstdio>

// Library log line at a level (0 info, 1 fatal, 2 error, 3 warning, 4 detail).
#define P2P_MSG_LOG(level, ...)                     \
    do {                                            \
        std::fprintf(stderr, "[Level: %d] ", level); \
        std::fprintf(stderr, __VA_ARGS__);          \
    } while (0)

// Console trace.
#define P2P_MSG_PRINT(...)              \
    do {                                \
        std::fprintf(stdout, __VA_ARGS__); \
    } while (0)
