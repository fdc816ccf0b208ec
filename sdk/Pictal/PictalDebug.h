// The library's debugger output: lines for a developer, not for the user of
// a program. They go to the standard error stream unless the program gives
// a sink of its own (VelkoPC writes them to its log file).
#pragma once

namespace pictal {

using DebugSink = void (*)(const char* text);

// Any thread, at any time; null: the standard error stream again.
void SetDebugSink(DebugSink sink);
// Writes text (a line, with or without its line end) to the sink.
void DebugWrite(const char* text);

}  // namespace pictal
