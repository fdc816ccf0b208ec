// The main program's log: one printf-style line at a level (0 information,
// 1 fatal, 2 error, 3 warning, 4 detail). The program's shell provides it.
#pragma once

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
