#include "log.h"

#include "textcodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

// Writes all of data to fd; false when the file refused part of it.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates the file anew with its header line; false when it cannot.
bool CreateWithHeader(const QByteArray& path) {
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  QByteArray header = "Log File Created On: " + QDateTime::currentDateTime().toString(kTimeFormat).toLatin1() + "\r\n";
  bool ok = WriteAll(fd, header.constData(), static_cast<size_t>(header.size()));
  ::close(fd);
  return ok;
}

}  // namespace

QString GetAppDirPath() {
  QByteArray home = qgetenv("VELKO_HOME");
  QString dir;
  if (!home.isEmpty()) {
    dir = QDir(QFile::decodeName(home)).absolutePath();
  } else if (QCoreApplication::instance()) {
    dir = QCoreApplication::applicationDirPath();
  } else {
    dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
  }
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  return dir;
}

LogFile& LogFile::Instance() {
  static LogFile* instance = new LogFile(GetAppDirPath() + QStringLiteral("/log"));
  return *instance;
}

LogFile::LogFile(const QString& folder) { Init(folder); }

void LogFile::Init(const QString& folder) {
  // The log folder and a data folder made for it are the user's alone (0700).
  const QString absolute = QDir(folder).absolutePath();
  const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path;
  for (const QString& part : parts) {
    path += QLatin1Char('/') + part;
    ::mkdir(QFile::encodeName(path).constData(), 0700);  // an existing one is left as it is
  }
  ::chmod(QFile::encodeName(absolute).constData(), 0700);
  m_logPath = folder + QStringLiteral("/Velko.log");
  m_backupPath = folder + QStringLiteral("/Velko-1.log");
}

void LogFile::Write(const char* message, int level) {
  const QByteArray logPath = QFile::encodeName(m_logPath);
  const QByteArray backupPath = QFile::encodeName(m_backupPath);
  std::lock_guard<std::mutex> locker(m_lock);
  // The time is taken under the lock: lines stay in time order, and the C
  // library's time-zone state is not read by two threads at once.
  QByteArray line = "[" + QDateTime::currentDateTime().toString(kTimeFormat).toLatin1() + "][level:" +
                    QByteArray::number(level) + "]" + QByteArray(message) + "\r\n";
  struct stat st;
  if (::stat(logPath.constData(), &st) != 0) {
    if (!CreateWithHeader(logPath)) return;
  } else if (st.st_size >= kRollOverBytes) {
    ::unlink(backupPath.constData());
    ::rename(logPath.constData(), backupPath.constData());
    if (!CreateWithHeader(logPath)) return;
  }
  int fd = ::open(logPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  WriteAll(fd, line.constData(), static_cast<size_t>(line.size()));
  ::close(fd);
}

namespace {

// Formats the message into buffer as one line (line ends the caller wrote at
// its end go).
void Format(char (&buffer)[LogFile::kMaxMessage + 1], const char* format, va_list args) {
  std::memset(buffer, 0, sizeof(buffer));
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  for (size_t n = std::strlen(buffer); n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'); --n)
    buffer[n - 1] = '\0';
}

}  // namespace

void Log(int level, const char* format, ...) {
  char buffer[LogFile::kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(buffer, format, args);
  va_end(args);

  // The console is UTF-8; the message is GBK (plain ASCII passes unchanged).
  bool ascii = true;
  for (const char* p = buffer; *p && ascii; ++p) ascii = static_cast<unsigned char>(*p) < 0x80;
  if (ascii) {
    std::fprintf(stdout, "%s\n", buffer);  // one call, so a line stays whole
  } else {
    std::fprintf(stdout, "%s\n", FromGbk(buffer).toUtf8().constData());
  }
  std::fflush(stdout);

  if (level <= LOG_DETAIL) LogFile::Instance().Write(buffer, level);
}

void LogFileOnly(int level, const char* format, ...) {
  char buffer[LogFile::kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(buffer, format, args);
  va_end(args);
  LogFile::Instance().Write(buffer, level);
}
