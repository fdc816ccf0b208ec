// Diagnostic output of the RTSP library: the time-stamped log files under
// ./log (rtsp.log, rtsp_video.log, rtsp_audio.log) and the debugger output.
#pragma once

#include <cstdio>

// The three shared log files. Each is opened (mode "w+", so the first
// opening empties it) by its first user and closed when its last user lets
// it go, so one stream ending never closes the file under the others.
enum class RtspLogKind { Session = 0, Video = 1, Audio = 2 };

// Takes one reference on the file; returns it, or null when it cannot be
// opened (the folder is missing). A null result still counts as a
// reference and must be released.
FILE* RtspLogAcquire(RtspLogKind kind);
void RtspLogRelease(RtspLogKind kind);

// The folder of the log files; "./log" unless set. Meant for tests and
// hosts that keep their logs elsewhere; takes effect at the next opening.
void RtspLogSetFolder(const char* folder);

// Writes "[yyyymmdd-hh:mm:ss.mmm]" and the formatted message (which carries
// its own line end) to the file as one line of at most 1024 bytes. Buffered,
// not flushed. 0, or -1 for no file.
int RtspLogWrite(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The debugger output: written to stderr when STREVA_DEBUG is set in the
// environment, dropped otherwise.
void RtspDebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
