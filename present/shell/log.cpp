#include "log.h"

#include "textcodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Writes all of data to fd; false when the file refused part of it (*written
// then says how much it took).
bool WriteAll(int fd, const char* data, size_t size, size_t* written = nullptr) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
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
  const QByteArray line = "[" + QDateTime::currentDateTime().toString(kTimeFormat).toLatin1() + "][level:" +
                          QByteArray::number(level) + "]" + QByteArray(message) + "\r\n";
  // Held until the file takes it: on a full disk the lines that say what
  // failed are the ones the user needs once there is room again. Where the
  // held lines leave no room (or lines were lost already), the file is tried
  // first: once it takes them, this line is neither lost nor written before
  // the count of the lines lost ahead of it.
  if (m_heldDropped > 0 || m_held.size() + line.size() > kMaxHeldBytes) WriteHeld();
  if (m_heldDropped == 0 && m_held.size() + line.size() <= kMaxHeldBytes)
    m_held += line;
  else
    ++m_heldDropped;
  WriteHeld();
}

bool LogFile::Flush() {
  std::lock_guard<std::mutex> locker(m_lock);
  return WriteHeld();
}

bool LogFile::WriteHeld() {
  if (m_held.isEmpty() && m_heldDropped == 0) return true;
  const QByteArray logPath = QFile::encodeName(m_logPath);
  const QByteArray backupPath = QFile::encodeName(m_backupPath);
  struct stat st;
  if (::stat(logPath.constData(), &st) != 0) {
    if (!CreateWithHeader(logPath)) return false;
  } else if (st.st_size >= kRollOverBytes) {
    ::unlink(backupPath.constData());
    ::rename(logPath.constData(), backupPath.constData());
    if (!CreateWithHeader(logPath)) return false;
  }
  int fd = ::open(logPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  QByteArray out = m_held;
  if (m_heldDropped > 0) {
    // Said where the lost lines were: after the held ones.
    out += "[" + QDateTime::currentDateTime().toString(kTimeFormat).toLatin1() + "][level:" +
           QByteArray::number(LOG_WARNING) + "]" + QByteArray::number(m_heldDropped) +
           " log lines were lost while the log file could not be written!!!\r\n";
  }
  const off_t before = ::lseek(fd, 0, SEEK_END);
  size_t written = 0;
  const bool all = WriteAll(fd, out.constData(), static_cast<size_t>(out.size()), &written);
  if (all) {
    ::close(fd);
    m_held.clear();
    m_heldDropped = 0;
    return true;
  }
  // Whole lines only: the part of a line the disk took is taken back, and
  // the line is written whole later.
  const int end = written > 0 ? out.lastIndexOf('\n', static_cast<int>(written) - 1) : -1;
  if (before >= 0 && static_cast<size_t>(end + 1) < written) ::ftruncate(fd, before + end + 1);
  ::close(fd);
  if (end >= 0) m_held.remove(0, std::min(end + 1, static_cast<int>(m_held.size())));
  return false;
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
