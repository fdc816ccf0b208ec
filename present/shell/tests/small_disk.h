// A small disk of a test's own, for the kept camera list's tests: a tmpfs
// mounted in a mount namespace of the (child) process, filled and freed.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace smalldisk {

// Mounts a tmpfs with these options at mnt in a mount namespace of this
// process's own: "" or why not (a "SKIP: " text).
inline std::string Mount(const QString& mnt, const char* options) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, options) != 0)
    return std::string("SKIP: no tmpfs of its own can be mounted here: ") + std::strerror(errno);
  return std::string();
}

// Writes to file until its disk takes no more.
inline void Fill(const QString& file) {
  QFile f(file);
  f.open(QIODevice::Append);
  const QByteArray block(4096, 'f');
  while (f.write(block) == block.size() && f.flush()) {
  }
}

// Every entry below folder with its owner and mode, sorted.
inline QStringList Listing(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    out << QStringLiteral("%1 uid %2 mode %3").arg(path).arg(st.st_uid).arg(st.st_mode & 07777, 0, 8);
  }
  out.sort();
  return out;
}

}  // namespace smalldisk
