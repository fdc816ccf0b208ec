#include "p2p_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex g_logMutex;       // guards g_logFile, g_logPath and g_rotateBytes
FILE* g_logFile = nullptr;
std::string g_logPath;
uint64_t g_rotateBytes = kP2pLogRotateBytes;

// The older log beside the current one: "<name>-1.log" for "<name>.log".
std::string OlderPath(const std::string& path) {
    return path.size() > 4 ? path.substr(0, path.size() - 4) + "-1.log" : path + "-1";
}

}  // namespace

FILE* p2p_open_private(const char* path, const char* mode) {
    // Only the user may read what the library writes (0600); a file an older
    // run left wider loses its group and other bits.
    int flags = O_CLOEXEC | O_CREAT;
    flags |= strchr(mode, '+') ? O_RDWR : O_WRONLY;
    flags |= mode[0] == 'a' ? O_APPEND : O_TRUNC;
    int fd = open(path, flags, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

void p2p_log(int level, const char* format, ...) {
    char line[kP2pLogLineMax];
    int n = snprintf(line, sizeof(line), "[Level: %d] ", level);
    if (n < 0) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line + n, sizeof(line) - size_t(n), format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(g_logMutex);
    if (!g_logFile) return;
    fputs(line, g_logFile);
    fflush(g_logFile);
    // A full log becomes the older one (replacing it) and a new one starts.
    long size = ftell(g_logFile);
    if (size >= 0 && uint64_t(size) >= g_rotateBytes) {
        fclose(g_logFile);
        rename(g_logPath.c_str(), OlderPath(g_logPath).c_str());
        g_logFile = p2p_open_private(g_logPath.c_str(), "a+");
    }
}

namespace {

struct Throttle {
    int64_t last_ms = 0;
    uint32_t held = 0;
};
std::mutex g_throttleMutex;  // guards g_throttles and g_clock
std::map<std::pair<const void*, const char*>, Throttle> g_throttles;
int64_t (*g_clock)() = nullptr;

int64_t NowMs() {
    if (g_clock) return g_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void p2p_log_set_clock(int64_t (*now_ms)()) {
    std::lock_guard<std::mutex> lk(g_throttleMutex);
    g_clock = now_ms;
    g_throttles.clear();
}

void p2p_log_every(const void* key, int period_s, int level, const char* format, ...) {
    uint32_t held = 0;
    {
        std::lock_guard<std::mutex> lk(g_throttleMutex);
        const int64_t now = NowMs();
        const int64_t period = int64_t(period_s) * 1000;
        auto found = g_throttles.find({key, format});
        if (found != g_throttles.end() && now - found->second.last_ms < period) {
            ++found->second.held;
            return;
        }
        if (found == g_throttles.end()) {
            // Keys of ended streams go once their period is over.
            if (g_throttles.size() >= 256)
                for (auto it = g_throttles.begin(); it != g_throttles.end();)
                    it = now - it->second.last_ms >= period ? g_throttles.erase(it) : std::next(it);
            found = g_throttles.emplace(std::make_pair(key, format), Throttle()).first;
        }
        held = found->second.held;
        found->second.held = 0;
        found->second.last_ms = now;
    }
    char text[kP2pLogLineMax];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    size_t len = strlen(text);
    const bool newline = len > 0 && text[len - 1] == '\n';
    if (newline) text[--len] = '\0';
    if (held > 0)
        p2p_log(level, "%s (%u more like it)%s", text, unsigned(held), newline ? "\n" : "");
    else
        p2p_log(level, "%s%s", text, newline ? "\n" : "");
}

void p2p_log_set_rotate_bytes(uint64_t bytes) {
    std::lock_guard<std::mutex> lk(g_logMutex);
    g_rotateBytes = bytes ? bytes : kP2pLogRotateBytes;
}

int p2p_log_open(const char* folder, const char* name) {
    if (!folder || !name) return -1;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    path += ".log";
    FILE* f = p2p_open_private(path.c_str(), "a+");
    if (!f) {
        printf("fopen log file[%s] failed!!!errno[%d]\n", path.c_str(), errno);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lk(g_logMutex);
        if (g_logFile) fclose(g_logFile);
        g_logFile = f;
        g_logPath = path;
    }
    return 0;
}

void p2p_log_close() {
    std::lock_guard<std::mutex> lk(g_logMutex);
    if (g_logFile) fclose(g_logFile);
    g_logFile = nullptr;
    g_logPath.clear();
}

std::string p2p_log_path() {
    std::lock_guard<std::mutex> lk(g_logMutex);
    return g_logPath;
}
