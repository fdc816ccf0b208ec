// Log seam of the RTP and frame caches and the error-correction codec.
//
// Every trace of this folder goes through these three calls, so that the
// caches carry no knowledge of where the library's log lives and tests can
// watch the lines that matter to them.
#pragma once

#include <cstdarg>

namespace cbb {

// Where a line is meant to go.
enum class LogChannel {
    Library,  // the library log, with a level (1 assertion, 2 error, 3 info, 4 detail)
    Debug,    // debugger output: diagnostics with no meaning for callers
    Console,  // the standard output traces
};

// Observer for tests: sees every formatted line (at most 1,023 bytes) on
// every channel. Set it to null to stop watching. Not thread-safe to
// change while other threads log.
using LogObserver = void (*)(LogChannel channel, int level, const char* text, void* user);
void set_log_observer(LogObserver observer, void* user);

// Library log line at the given level.
void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Debugger output line.
void debug_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output line.
void console(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cbb
