#include "scoutel_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scoutel {

namespace {
bool Enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("VELKO_DISCOVERY_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return enabled;
}
}  // namespace

void Log(const char* format, ...) {
  if (!Enabled()) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fprintf(stderr, "[Scoutel] %s\n", line);
}

}  // namespace scoutel
