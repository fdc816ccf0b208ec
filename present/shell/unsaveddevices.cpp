#include "unsaveddevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "storefile.h"

namespace unsaveddevices {

namespace {

const QByteArray kMagic("VelkoPC unsaved camera list 2\n");
// What earlier versions wrote, in the data folder only: without the header
// naming the folder, taken only from the data folder itself.
const QByteArray kOldMagic("VelkoPC unsaved camera list 1\n");
const char kName[] = "norvik-unsaved.devices";

QString Tr(const char* text) { return QCoreApplication::translate("UnsavedDevices", text); }

QString Errno(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The data folder as its header names it: the absolute path and the folder
// itself (device, inode and the time it was made), so that a folder made
// anew at the same path is another folder, even with the inode it had.
QByteArray FolderHeader(const QString& dataFolder) {
  const QByteArray path = QFile::encodeName(QDir(dataFolder).absolutePath());
  QByteArray id = "?";
  struct statx sx {};
  if (::statx(AT_FDCWD, path.constData(), 0, STATX_INO | STATX_BTIME, &sx) == 0) {
    id = QByteArray::number(static_cast<qulonglong>(::makedev(sx.stx_dev_major, sx.stx_dev_minor))) + ':' +
         QByteArray::number(static_cast<qulonglong>(sx.stx_ino));
    if (sx.stx_mask & STATX_BTIME)
      id += ':' + QByteArray::number(static_cast<qlonglong>(sx.stx_btime.tv_sec)) + '.' +
            QByteArray::number(static_cast<qulonglong>(sx.stx_btime.tv_nsec));
  }
  return "folder " + path + "\nid " + id + "\n";
}

// A folder only this user can write: made 0700 when missing; an existing one
// must be a folder (not a link) of this user; its rights for others are
// taken off. Empty when it serves, else why not.
QString PrivateFolder(const QString& folder, bool makeParent) {
  const QByteArray path = QFile::encodeName(folder);
  if (makeParent) QDir().mkpath(QFileInfo(folder).absolutePath());
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return Errno(errno);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return Errno(errno);
  if (!S_ISDIR(st.st_mode)) return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it is not a folder"));
  if (st.st_uid != ::geteuid())
    return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "the folder belongs to another user (%1)")).arg(st.st_uid);
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return Errno(errno);
  return QString();
}

struct Place {
  QString path;
  QString problem;  // the folder cannot serve: why
};

std::vector<Place> PlacesOf(const QString& dataFolder, bool make) {
  const QString folder = QDir(dataFolder).absolutePath();
  // In a folder shared by data folders the name tells them apart.
  const QString hash = QLatin1String(
      QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16));
  std::vector<Place> places{{folder + QLatin1Char('/') + QLatin1String(kName), QString()}};
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  const QStringList privates{cache.isEmpty() ? QString() : cache + QStringLiteral("/velko"),
                             temp + QStringLiteral("/velko-%1").arg(::geteuid())};
  for (int i = 0; i < privates.size(); ++i) {
    if (privates[i].isEmpty()) continue;
    Place p{privates[i] + QStringLiteral("/%1-unsaved.devices").arg(hash), QString()};
    if (make) {
      p.problem = PrivateFolder(privates[i], i == 0);
    } else {
      struct stat st {};
      const QByteArray dir = QFile::encodeName(privates[i]);
      if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
          (st.st_mode & 022) != 0)
        p.problem = QStringLiteral("-");  // nothing of ours can be there
    }
    places.push_back(p);
  }
  return places;
}

}  // namespace

QStringList Places(const QString& dataFolder) {
  QStringList out;
  for (const Place& p : PlacesOf(dataFolder, false)) out << p.path;
  return out;
}

int FileDeviceStore::ReadDevices(DeviceInfo_s* records, int max, int* count) {
  *count = 0;
  notOurs_ = false;
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    notOurs_ = err == ELOOP;
    error_ = err == ELOOP ? Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it is a link")) : Errno(err);
    return -1;
  }
  struct stat st {};
  QString refused;
  if (::fstat(fd, &st) != 0)
    refused = Errno(errno);
  else if (!S_ISREG(st.st_mode))
    refused = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it is not a file"));
  else if (st.st_uid != ::geteuid())
    refused = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it belongs to another user (%1)")).arg(st.st_uid);
  else if ((st.st_mode & 077) != 0)
    refused = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "other users may read or write it"));
  else if (st.st_nlink != 1)
    refused = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it has other names (links)"));
  if (!refused.isEmpty()) {
    ::close(fd);
    notOurs_ = true;
    error_ = refused;
    return -1;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    error_ = file.errorString();
    return -1;
  }
  const QByteArray header = FolderHeader(dataFolder_);
  const qint64 most = kMagic.size() + header.size() + 4 + static_cast<qint64>(max + 1) * sizeof(DeviceInfo_s);
  const QByteArray bytes = file.read(most);
  int at = 0;
  if (bytes.startsWith(kMagic)) {
    const int end = bytes.indexOf('\n', kMagic.size());
    const QByteArray named = bytes.mid(kMagic.size(), end < 0 ? 0 : end + 1 - kMagic.size());
    if (!named.startsWith("folder /")) {
      error_ = QStringLiteral("a kept camera list without its folder");  // damaged
      return -1;
    }
    if (!bytes.mid(kMagic.size()).startsWith(header)) {
      notOurs_ = true;
      error_ = header.startsWith(named)
                   ? Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it belongs to an earlier data folder at the same path, "
                                                            "which was made anew since"))
                   : Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it belongs to another data folder (%1)"))
                         .arg(QFile::decodeName(named.mid(7, named.size() - 8)));
      return -1;
    }
    at = kMagic.size() + header.size();
  } else if (bytes.startsWith(kOldMagic) && path_ == Places(dataFolder_).first()) {
    at = kOldMagic.size();
  } else {
    error_ = QStringLiteral("not a kept camera list");
    return -1;
  }
  if (bytes.size() < at + 4) {
    error_ = QStringLiteral("not a kept camera list");
    return -1;
  }
  uint32_t n = 0;
  std::memcpy(&n, bytes.constData() + at, 4);
  const qint64 want = at + 4 + static_cast<qint64>(n) * static_cast<qint64>(sizeof(DeviceInfo_s));
  if (n > static_cast<uint32_t>(max) || bytes.size() != want) {
    error_ = QStringLiteral("a kept camera list of the wrong size");
    return -1;
  }
  std::memcpy(records, bytes.constData() + at + 4, n * sizeof(DeviceInfo_s));
  *count = static_cast<int>(n);
  return 0;
}

int FileDeviceStore::ReplaceDevices(const DeviceInfo_s* records, int count) {
  QByteArray bytes = kMagic + FolderHeader(dataFolder_);
  const uint32_t n = static_cast<uint32_t>(count);
  bytes.append(reinterpret_cast<const char*>(&n), 4);
  bytes.append(reinterpret_cast<const char*>(records), static_cast<int>(count * sizeof(DeviceInfo_s)));
  std::string error;
  if (!velko::sqlitedb::WriteFileAtomically(QFile::encodeName(path_).toStdString(), bytes.toStdString(), &error)) {
    error_ = QString::fromLocal8Bit(error.c_str());
    return -1;
  }
  return 0;
}

QString Keep(const CDeviceList& list, const QString& dataFolder, QString* why) {
  QStringList errors;
  const std::vector<Place> places = PlacesOf(dataFolder, true);
  for (const Place& place : places) {
    if (!place.problem.isEmpty()) {
      errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(QFileInfo(place.path).absolutePath()),
                                             place.problem);
      continue;
    }
    FileDeviceStore file(place.path, dataFolder);
    if (list.Save(file) == 0) {
      // One kept list: an older one elsewhere would come back at the next start.
      for (const Place& other : places)
        if (other.path != place.path && other.problem.isEmpty()) QFile::remove(other.path);
      return place.path;
    }
    errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(place.path), file.Error());
  }
  *why = errors.join(QStringLiteral("; "));
  return QString();
}

QString FullDiskText(const QString& dataFolder) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(dataFolder).constData(), &st) != 0) return QString();
  const unsigned long long free = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  // (SQLite needs a few pages beside the file for a change)
  if (free >= 1024ull * 1024ull) return QString();
  return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "the disk of the data folder %1 is full (%2 KB free)"))
      .arg(QDir::toNativeSeparators(dataFolder))
      .arg(free / 1024);
}

RestoreResult Restore(IDeviceStore& store, const QString& dataFolder) {
  RestoreResult result;
  for (const Place& place : PlacesOf(dataFolder, false)) {
    if (!place.problem.isEmpty()) continue;  // a folder of another user holds nothing of ours
    struct stat st {};
    if (::lstat(QFile::encodeName(place.path).constData(), &st) != 0) continue;
    FileDeviceStore file(place.path, dataFolder);
    CDeviceList kept;
    if (kept.Load(file) != 0) {
      if (file.NotOurs()) {
        // Someone else's, or another data folder's: not taken, left as it is.
        if (result.keptAs.isEmpty()) {
          result.keptAs = place.path;
          result.notOurs = true;
          result.why = file.Error();
        }
        continue;
      }
      // The user's own but damaged: put aside once, so that it is told once.
      result = RestoreResult();
      result.keptAs = place.path;
      result.why = file.Error();
      std::string aside, error;
      if (velko::sqlitedb::KeepAside(QFile::encodeName(place.path).toStdString(), &aside, &error))
        result.damagedAs = QFile::decodeName(QByteArray::fromStdString(aside));
      else
        result.why += QStringLiteral("; ") + QString::fromLocal8Bit(error.c_str());
      return result;
    }
    result = RestoreResult();
    result.keptAs = place.path;
    result.cameras = kept.Snapshot().size();
    if (kept.Save(store) != 0) return result;
    QFile::remove(place.path);
    result.stored = true;
    return result;
  }
  return result;
}

}  // namespace unsaveddevices
