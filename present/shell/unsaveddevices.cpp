#include "unsaveddevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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

const QByteArray kMagic("VelkoPC unsaved camera list 3\n");
// What earlier versions wrote: without the stored version they were kept
// over, they cannot tell whether the store changed since.
const QByteArray kOlderMagics[] = {QByteArray("VelkoPC unsaved camera list 2\n"),
                                   QByteArray("VelkoPC unsaved camera list 1\n")};
const char kName[] = "norvik-unsaved.devices";
// The version written when the stored list could not be read: it matches
// no store.
const QByteArray kUnknownVersion("-");

QString Tr(const char* text) { return QCoreApplication::translate("UnsavedDevices", text); }

QString Errno(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString Shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The data folder as a user sees it: its absolute path, its owner and the
// time it was made (a folder made anew at the same path is another folder,
// even with the inode it had), not the device number, which changes when
// the same disk is mounted through another device. Without a birth time
// the inode stands in.
QByteArray FolderLine(const QString& dataFolder) {
  return "folder " + QFile::encodeName(QDir(dataFolder).absolutePath()) + "\n";
}

QByteArray IdLine(const QString& dataFolder) {
  const QByteArray path = QFile::encodeName(QDir(dataFolder).absolutePath());
  QByteArray id = "?";
  struct statx sx {};
  if (::statx(AT_FDCWD, path.constData(), 0, STATX_UID | STATX_INO | STATX_BTIME, &sx) == 0) {
    id = QByteArray::number(static_cast<qulonglong>(sx.stx_uid)) + ':';
    if (sx.stx_mask & STATX_BTIME)
      id += 'b' + QByteArray::number(static_cast<qlonglong>(sx.stx_btime.tv_sec)) + '.' +
            QByteArray::number(static_cast<qulonglong>(sx.stx_btime.tv_nsec));
    else
      id += 'i' + QByteArray::number(static_cast<qulonglong>(sx.stx_ino));
  }
  return "id " + id + "\n";
}

// A missing folder is made only inside a folder of this user's own, or a
// shared one of root's with the sticky bit (/tmp): never in another user's
// home, whatever HOME or XDG_CACHE_HOME say. Empty when folder is there
// (made 0700 where it was missing), else why not.
QString MakeFolder(const QString& folder) {
  const QStringList parts = QDir(folder).absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path;
  struct stat parent {};
  if (::stat("/", &parent) != 0) return Errno(errno);
  for (int i = 0; i < parts.size(); ++i) {
    path += QLatin1Char('/') + parts[i];
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    const bool last = i + 1 == parts.size();
    // The folder itself must not be a link; the folders above it may be.
    if ((last ? ::lstat(name.constData(), &st) : ::stat(name.constData(), &st)) == 0) {
      parent = st;
      continue;
    }
    if (errno != ENOENT) return Errno(errno);
    const bool shared = parent.st_uid == 0 && (parent.st_mode & S_ISVTX) != 0;
    if (parent.st_uid != ::geteuid() && !shared)
      return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "%1 belongs to another user (%2), so nothing is made in it"))
          .arg(Shown(QFileInfo(path).path()))
          .arg(parent.st_uid);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "%1 cannot be made: %2")).arg(Shown(path), Errno(err));
    }
    if (::lstat(name.constData(), &parent) != 0) return Errno(errno);
  }
  return QString();
}

// A folder only this user can write: made where missing (see MakeFolder);
// an existing one must be a folder (not a link) of this user; its rights
// for others are taken off. Empty when it serves, else why not.
QString PrivateFolder(const QString& folder) {
  const QString made = MakeFolder(folder);
  if (!made.isEmpty()) return made;
  const QByteArray path = QFile::encodeName(folder);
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
  QString dir;      // a private folder: made when it is needed (empty: the data folder)
  QString problem;  // the folder cannot serve: why
};

// The places in order; a private folder that is not this user's own (or is
// missing) has a problem.
std::vector<Place> PlacesOf(const QString& dataFolder) {
  const QString folder = QDir(dataFolder).absolutePath();
  // In a folder shared by data folders the name tells them apart.
  const QString hash = QLatin1String(
      QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16));
  std::vector<Place> places{{folder + QLatin1Char('/') + QLatin1String(kName), QString(), QString()}};
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  // (Qt names no folder where the one set is missing: then there is none)
  const QStringList privates{cache.isEmpty() ? QString() : cache + QStringLiteral("/velko"),
                             temp.isEmpty() ? QString() : temp + QStringLiteral("/velko-%1").arg(::geteuid())};
  for (const QString& dir : privates) {
    if (dir.isEmpty()) continue;
    Place p{dir + QStringLiteral("/%1-unsaved.devices").arg(hash), dir, QString()};
    struct stat st {};
    const QByteArray name = QFile::encodeName(dir);
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
      p.problem = QStringLiteral("-");  // nothing of ours can be there
    places.push_back(p);
  }
  return places;
}

// A file of the user's that cannot be taken: renamed aside byte for byte,
// so that it is told once and not at every start.
void PutAside(const QString& path, RestoreResult* result) {
  std::string aside, error;
  if (velko::sqlitedb::KeepAside(QFile::encodeName(path).toStdString(), &aside, &error))
    result->damagedAs = QFile::decodeName(QByteArray::fromStdString(aside));
  else
    result->why += QStringLiteral("; ") + QString::fromLocal8Bit(error.c_str());
}

}  // namespace

QStringList Places(const QString& dataFolder) {
  QStringList out;
  for (const Place& p : PlacesOf(dataFolder)) out << p.path;
  return out;
}

namespace {

// The store's list read once: its version, and what the list loads from.
class ReadOnce : public IDeviceStore {
 public:
  explicit ReadOnce(IDeviceStore& store) : records_(kMaxDevices) {
    std::memset(records_.data(), 0, records_.size() * sizeof(DeviceInfo_s));
    rc_ = store.ReadDevices(records_.data(), kMaxDevices, &count_);
    if (count_ < 0 || count_ > kMaxDevices) {
      count_ = 0;
      if (rc_ == 0) rc_ = -1;
    }
  }
  int ReadDevices(DeviceInfo_s* records, int max, int* count) override {
    *count = std::min(count_, max);
    std::memcpy(records, records_.data(), static_cast<size_t>(*count) * sizeof(DeviceInfo_s));
    return rc_;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return -1; }
  QByteArray Version() const {
    if (rc_ != 0) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const uint32_t n = static_cast<uint32_t>(count_);
    hash.addData(reinterpret_cast<const char*>(&n), sizeof n);
    hash.addData(reinterpret_cast<const char*>(records_.data()), static_cast<int>(count_ * sizeof(DeviceInfo_s)));
    return hash.result().toHex();
  }

 private:
  std::vector<DeviceInfo_s> records_;
  int count_ = 0;
  int rc_ = 0;
};

}  // namespace

QByteArray StoredVersion(IDeviceStore& store) { return ReadOnce(store).Version(); }

int FileDeviceStore::ReadDevices(DeviceInfo_s* records, int max, int* count) {
  *count = 0;
  notOurs_ = false;
  older_ = false;
  over_.clear();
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
  const QByteArray folderLine = FolderLine(dataFolder_);
  const QByteArray idLine = IdLine(dataFolder_);
  const qint64 most = kMagic.size() + folderLine.size() + idLine.size() + 80 + 4 +
                      static_cast<qint64>(max + 1) * sizeof(DeviceInfo_s);
  const QByteArray bytes = file.read(most);
  for (const QByteArray& older : kOlderMagics) {
    if (bytes.startsWith(older)) {
      older_ = true;
      error_ = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "an earlier version of VelkoPC kept it without noting which "
                                                      "stored camera list it replaces"));
      return -1;
    }
  }
  // The header: its lines one by one.
  int at = 0;
  auto line = [&bytes, &at]() {
    const int end = bytes.indexOf('\n', at);
    if (end < 0) return QByteArray();
    const QByteArray text = bytes.mid(at, end + 1 - at);
    at = end + 1;
    return text;
  };
  if (line() != kMagic) {
    error_ = QStringLiteral("not a kept camera list");
    return -1;
  }
  const QByteArray named = line();
  if (!named.startsWith("folder /")) {
    error_ = QStringLiteral("a kept camera list without its folder");  // damaged
    return -1;
  }
  if (named != folderLine) {
    notOurs_ = true;
    error_ = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it belongs to another data folder (%1)"))
                 .arg(QFile::decodeName(named.mid(7, named.size() - 8)));
    return -1;
  }
  const QByteArray id = line();
  if (!id.startsWith("id ")) {
    error_ = QStringLiteral("a kept camera list without its folder's identity");
    return -1;
  }
  if (id != idLine) {
    notOurs_ = true;
    error_ = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "it belongs to an earlier data folder at the same path, which "
                                                    "was made anew since"));
    return -1;
  }
  const QByteArray over = line();
  if (!over.startsWith("over ") || over.size() < 7) {
    error_ = QStringLiteral("a kept camera list without the version it was kept over");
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
  over_ = over.mid(5, over.size() - 6);
  return 0;
}

int FileDeviceStore::ReplaceDevices(const DeviceInfo_s* records, int count) {
  QByteArray bytes = kMagic + FolderLine(dataFolder_) + IdLine(dataFolder_) + "over " +
                     (over_.isEmpty() ? kUnknownVersion : over_) + "\n";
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

QString FullDiskText(const QString& dataFolder) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(dataFolder).constData(), &st) != 0) return QString();
  const unsigned long long free = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  // (SQLite needs a few pages beside the file for a change)
  if (free >= 1024ull * 1024ull) return QString();
  return Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "the disk of the data folder %1 is full (%2 KB free)"))
      .arg(Shown(dataFolder))
      .arg(free / 1024);
}

QByteArray KeptList::Mark(const CDeviceList& list) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData("list", 4);  // never empty, also for an empty list
  for (DvrListInfo_s item : list.Snapshot()) {
    item.devInfo.bPreview = 0;  // what the tree shows, not stored
    hash.addData(reinterpret_cast<const char*>(&item.devInfo), sizeof item.devInfo);
  }
  return hash.result();
}

RestoreResult KeptList::Start(IDeviceStore& store, const QString& dataFolder, CDeviceList* list) {
  folder_ = dataFolder;
  ReadOnce stored(store);
  over_ = stored.Version();
  storedMark_.clear();
  keptAt_.clear();
  keptMark_.clear();
  waiting_.clear();
  RestoreResult result;
  for (const Place& place : PlacesOf(dataFolder)) {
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
      // The user's own but damaged (or of an earlier version): put aside
      // once, so that it is told once.
      result = RestoreResult();
      result.keptAs = place.path;
      result.why = file.Error();
      result.superseded = file.Older();
      PutAside(place.path, &result);
      break;
    }
    result = RestoreResult();
    result.keptAs = place.path;
    result.cameras = kept.Count();
    if (over_.isEmpty()) {
      // Whether the store still holds the list it was kept from cannot be
      // told now: it waits, untouched.
      result.waiting = true;
      result.why = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "the stored camera list cannot be read"));
      waiting_ = place.path;
      break;
    }
    if (file.Over() != over_) {
      // The stored list changed after it was kept (the kept file could not
      // be withdrawn then, or the store was replaced): the store's list
      // holds, the kept one is put aside.
      result.superseded = true;
      result.why = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "the stored camera list was changed after it was kept"));
      PutAside(place.path, &result);
      break;
    }
    if (kept.Save(store) == 0) {
      QFile::remove(place.path);
      result.stored = true;
      over_ = StoredVersion(store);
      break;
    }
    // It cannot be stored now: the user sees it, and it stays as it is
    // until a save succeeds.
    result.shown = true;
    keptAt_ = place.path;
    FileDeviceStore again(place.path, dataFolder);
    list->Load(again);
    keptMark_ = Mark(*list);
    return result;
  }
  if (result.stored)
    list->Load(store);  // what it holds now
  else
    list->Load(stored);
  storedMark_ = Mark(*list);
  return result;
}

void KeptList::Stored(IDeviceStore& store, const QByteArray& mark) {
  storedMark_ = mark;
  over_ = StoredVersion(store);
  if (keptAt_.isEmpty()) return;
  // What it held is stored now (with what the user did since).
  QFile::remove(keptAt_);
  keptAt_.clear();
  keptMark_.clear();
}

QString KeptList::Keep(const CDeviceList& list, QString* why) {
  if (!waiting_.isEmpty()) {
    *why = Tr(QT_TRANSLATE_NOOP("UnsavedDevices", "a camera list kept earlier waits at %1 and is not replaced"))
               .arg(Shown(waiting_));
    return QString();
  }
  QStringList errors;
  for (const Place& place : PlacesOf(folder_)) {
    // A private folder is made (or checked) only once it is needed.
    if (!place.dir.isEmpty()) {
      const QString problem = PrivateFolder(place.dir);
      if (!problem.isEmpty()) {
        errors << QStringLiteral("%1: %2").arg(Shown(place.dir), problem);
        continue;
      }
    }
    FileDeviceStore file(place.path, folder_, over_);
    if (list.Save(file) == 0) {
      // One kept list: an older one elsewhere would be taken first.
      for (const Place& other : PlacesOf(folder_))
        if (other.path != place.path && other.problem.isEmpty()) QFile::remove(other.path);
      keptAt_ = place.path;
      keptMark_ = Mark(list);
      return place.path;
    }
    errors << QStringLiteral("%1: %2").arg(Shown(place.path), file.Error());
  }
  *why = errors.join(QStringLiteral("; "));
  return QString();
}

}  // namespace unsaveddevices
