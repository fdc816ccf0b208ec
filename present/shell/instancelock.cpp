/*
 * Takes an exclusive, non-blocking flock on velko.lock in the given folder, keeps the descriptor
 * open while the lock should last, and writes this process id into the file. A failed try reads
 * the holder's id for Holder().
 */
#include "instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFile>

CInstanceLock::~CInstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

CInstanceLock::Result CInstanceLock::Acquire(const QString& folder) {
  QDir().mkpath(folder);
  m_path = folder + QStringLiteral("/velko.lock");
  const QByteArray path = QFile::encodeName(m_path);
  // No O_TRUNC: opening must not wipe the id a running holder wrote before the lock is even tried.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kUnavailable;
  int r;
  // Retried only when a signal interrupts; LOCK_NB makes a held lock fail at once.
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const bool held = errno == EWOULDBLOCK;
    char text[32] = {};
    // At most 31 bytes, so text stays NUL-ended for strtol; an empty file leaves m_holder at 0.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) m_holder = std::strtol(text, nullptr, 10);
    ::close(fd);
    return held ? kHeld : kUnavailable;
  }
  // The holder's process id, for the next start's message and for a person.
  const std::string pid = std::to_string(::getpid()) + "\n";
  const bool written =
      ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  (void)written;  // the lock holds without the text
  // Kept open, since closing the descriptor ends the lock.
  m_fd = fd;
  return kTaken;
}
