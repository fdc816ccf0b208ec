#include "RtspLog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

namespace {

struct SharedLog {
  const char* name;
  FILE* file;
  int users;
};

// Guards the table below and the folder name.
std::mutex g_logMutex;
SharedLog g_logs[3] = {
    {"rtsp.log", nullptr, 0},
    {"rtsp_video.log", nullptr, 0},
    {"rtsp_audio.log", nullptr, 0},
};
std::string g_folder = "./log";

}  // namespace

FILE* RtspLogAcquire(RtspLogKind kind) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  SharedLog& log = g_logs[static_cast<int>(kind)];
  if (log.users++ == 0) {
    std::string path = g_folder + "/" + log.name;
    log.file = std::fopen(path.c_str(), "w+");
    if (!log.file) {
      RtspDebugOutput(kind == RtspLogKind::Audio ? "pcma audio [CRtsp]fopen failed!!!\n"
                                                 : "[CRtsp]fopen failed!!!\n");
    }
  }
  return log.file;
}

void RtspLogRelease(RtspLogKind kind) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  SharedLog& log = g_logs[static_cast<int>(kind)];
  if (log.users <= 0) return;
  if (--log.users == 0 && log.file) {
    std::fclose(log.file);
    log.file = nullptr;
  }
}

void RtspLogSetFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_folder = (folder && *folder) ? folder : "./log";
}

int RtspLogWrite(FILE* file, const char* format, ...) {
  if (!file) return -1;
  char line[1024];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  int n = std::snprintf(line, sizeof line, "[%04d%02d%02d-%02d:%02d:%02d.%03d]", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<int>(tv.tv_usec / 1000));
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + n, sizeof line - n, format, args);
  va_end(args);
  // One call per line: the stdio lock keeps lines of different threads whole.
  std::fputs(line, file);
  return 0;
}

void RtspDebugOutput(const char* format, ...) {
  static const bool enabled = std::getenv("STREVA_DEBUG") != nullptr;
  if (!enabled) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stderr);
}
