// The tests read the program's own log file back: every test program runs
// with VELKO_HOME on a fresh temporary folder and one QApplication in the
// program's style (test_home.cpp).
#pragma once

#include <string>

namespace testlog {
// Forgets the lines written so far: Contains looks only at later lines.
void Clear();
// A line of the log file written since the last Clear holds piece.
bool Contains(const std::string& piece);
}  // namespace testlog
