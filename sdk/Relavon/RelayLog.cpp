#include "RelayLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace relay {

namespace {
std::mutex g_hook_mu;  // guards g_hook
std::function<void(const std::string&)> g_hook;

bool Enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("RELAVON_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return enabled;
}
}  // namespace

void Log(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (Enabled()) std::fputs(line, stderr);
  std::lock_guard<std::mutex> lock(g_hook_mu);
  if (g_hook) g_hook(line);
}

void SetLogHookForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook = std::move(hook);
}

}  // namespace relay
