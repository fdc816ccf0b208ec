#include "cbb_log.h"

#include <atomic>
#include <cstdio>

#include "p2p_log.h"

namespace cbb {
namespace {

std::atomic<LogObserver> g_observer{nullptr};
std::atomic<void*> g_observer_user{nullptr};

void emit(LogChannel channel, int level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    LogObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer)
        observer(channel, level, text, g_observer_user.load(std::memory_order_acquire));
    switch (channel) {
    case LogChannel::Library:
        p2p_log(level, "%s", text);
        break;
    case LogChannel::Debug:
        // Diagnostics for a debugger; nobody reads them here.
        break;
    case LogChannel::Console:
        std::fputs(text, stdout);
        break;
    }
}

}  // namespace

void set_log_observer(LogObserver observer, void* user) {
    g_observer_user.store(user, std::memory_order_release);
    g_observer.store(observer, std::memory_order_release);
}

void log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LogChannel::Library, level, format, args);
    va_end(args);
}

void debug_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LogChannel::Debug, 0, format, args);
    va_end(args);
}

void console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LogChannel::Console, 0, format, args);
    va_end(args);
}

}  // namespace cbb
