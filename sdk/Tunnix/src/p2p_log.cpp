#include "p2p_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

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
    printf("create log file[%s] ok.\n", path.c_str());
    std::lock_guard<std::mutex> lk(g_logMutex);
    if (g_logFile) fclose(g_logFile);
    g_logFile = f;
    g_logPath = path;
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
