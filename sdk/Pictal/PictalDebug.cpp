#include "PictalDebug.h"

#include <atomic>
#include <cstdio>

namespace pictal {

namespace {
std::atomic<DebugSink> g_sink{nullptr};
}  // namespace

void SetDebugSink(DebugSink sink) { g_sink = sink; }

void DebugWrite(const char* text) {
  if (!text) return;
  if (DebugSink sink = g_sink.load()) {
    sink(text);
  } else {
    std::fputs(text, stderr);
  }
}

}  // namespace pictal
