// The main program's log for the tests of this folder: lines are kept so
// that a test can look for the lines it expects.
#include "test_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;  // guards g_lines
std::vector<std::string> g_lines;
}  // namespace

void Log(int level, const char* format, ...) {
  char text[1024] = {0};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.push_back("[level:" + std::to_string(level) + "]" + text);
}

namespace testlog {

std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_lines;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.clear();
}

bool Contains(const std::string& piece) {
  for (const std::string& line : Lines()) {
    if (line.find(piece) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testlog
