#include "unsaveddevices.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "storefile.h"

namespace unsaveddevices {

namespace {

const QByteArray kMagic("VelkoPC unsaved camera list 1\n");

QString Tr(const char* text) { return QCoreApplication::translate("UnsavedDevices", text); }

}  // namespace

QStringList Places(const QString& dataFolder) {
  const QString folder = QDir(dataFolder).absolutePath();
  // In the temporary folder the name tells the user and the data folder
  // apart, so that two data folders never take each other's list.
  const QByteArray hash =
      QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16);
  const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  return {folder + QStringLiteral("/norvik-unsaved.devices"),
          temp + QStringLiteral("/velko-%1-%2-unsaved.devices").arg(::geteuid()).arg(QLatin1String(hash))};
}

int FileDeviceStore::ReadDevices(DeviceInfo_s* records, int max, int* count) {
  *count = 0;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) {
    error_ = file.errorString();
    return -1;
  }
  const QByteArray bytes = file.read(kMagic.size() + 4 + static_cast<qint64>(max + 1) * sizeof(DeviceInfo_s));
  if (!bytes.startsWith(kMagic) || bytes.size() < kMagic.size() + 4) {
    error_ = QStringLiteral("not a kept camera list");
    return -1;
  }
  uint32_t n = 0;
  std::memcpy(&n, bytes.constData() + kMagic.size(), 4);
  const qint64 want = kMagic.size() + 4 + static_cast<qint64>(n) * static_cast<qint64>(sizeof(DeviceInfo_s));
  if (n > static_cast<uint32_t>(max) || bytes.size() != want) {
    error_ = QStringLiteral("a kept camera list of the wrong size");
    return -1;
  }
  std::memcpy(records, bytes.constData() + kMagic.size() + 4, n * sizeof(DeviceInfo_s));
  *count = static_cast<int>(n);
  return 0;
}

int FileDeviceStore::ReplaceDevices(const DeviceInfo_s* records, int count) {
  QByteArray bytes = kMagic;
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
  for (const QString& path : Places(dataFolder)) {
    FileDeviceStore file(path);
    if (list.Save(file) == 0) {
      // One kept list: an older one elsewhere would come back at the next start.
      for (const QString& other : Places(dataFolder))
        if (other != path) QFile::remove(other);
      return path;
    }
    errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.Error());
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
  for (const QString& path : Places(dataFolder)) {
    if (!QFile::exists(path)) continue;
    result.keptAs = path;
    FileDeviceStore file(path);
    CDeviceList kept;
    if (kept.Load(file) != 0) return result;  // left where it is, for the user
    result.cameras = kept.Snapshot().size();
    if (kept.Save(store) != 0) return result;
    QFile::remove(path);
    result.stored = true;
    return result;
  }
  return result;
}

}  // namespace unsaveddevices
