// The library's log: one file per process, "p2plog.log" in the log folder
// the application gives to Init. Every line is "[Level: %d] " and the
// message, at most 1,024 bytes with its terminator. No password is ever
// passed to it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

enum P2pLogLevel {
    P2P_LOG_ASSERT = 1,
    P2P_LOG_ERROR = 2,
    P2P_LOG_INFO = 3,
    P2P_LOG_DETAIL = 4,
};

// Longest line, terminator included; longer output is cut.
constexpr int kP2pLogLineMax = 1024;
// Size at which the log file becomes "<name>-1.log" (replacing the older
// one) and a new file starts; both stay within the log upload's limit.
constexpr uint64_t kP2pLogRotateBytes = 2000000;

// Formats and writes one line when the log file is open; otherwise does
// nothing. Safe from any thread; each line is written whole.
void p2p_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// p2p_log for what happens with every frame or so (an I-frame received and
// acknowledged): the first line of a call site for key (a stream, ...) is
// written, then at most one a period; a line after held-back ones ends
// " (N more like it)". Keys and call sites are told apart by address.
void p2p_log_every(const void* key, int period_s, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Replaces the clock of p2p_log_every (milliseconds, any origin; null: the
// monotonic clock); for tests.
void p2p_log_set_clock(int64_t (*now_ms)());
// Opens <folder>/<name>.log for appending (a trailing "/" of the folder is
// not doubled), replacing a log file already open. 0, or -1 when it cannot
// be opened (the log then writes nothing).
int p2p_log_open(const char* folder, const char* name);
// Flushes and closes the log file.
void p2p_log_close();
// Changes the rotation size (0: the default); for tests.
void p2p_log_set_rotate_bytes(uint64_t bytes);
// Path of the open log file, empty when none is open.
std::string p2p_log_path();
// fopen for the library's own files: created 0600, and an existing file
// loses its group and other bits. mode: "a", "a+", "w" or "w+".
FILE* p2p_open_private(const char* path, const char* mode);
