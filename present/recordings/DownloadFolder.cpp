#include "DownloadFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <cstring>

#include "sqlitedb.h"

namespace downloadfolder {

namespace {

constexpr int kLegacyRecord = 256;
const char kSqliteMagic[] = "SQLite format 3";  // and a 0 byte: 16 bytes

bool IsDatabase(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(16);
  return head.size() == 16 && std::memcmp(head.constData(), kSqliteMagic, 16) == 0;
}

// The folder of a record in the older form; empty when there is none.
QString ReadLegacy(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray record = f.read(kLegacyRecord);
  const int end = record.indexOf('\0');
  const QByteArray text = end >= 0 ? record.left(end) : record;
  QTextCodec* gbk = QTextCodec::codecForName("GBK");
  return gbk ? gbk->toUnicode(text) : QString::fromLocal8Bit(text);
}

bool OpenDb(velko::sqlitedb::Db* db, const QString& path, QString* error) {
  if (!db->Open(QFile::encodeName(path).toStdString()) ||
      !db->Exec("CREATE TABLE IF NOT EXISTS download_folder("
                "id INTEGER PRIMARY KEY CHECK (id = 1), path BLOB NOT NULL)")) {
    if (error) *error = QString::fromStdString(db->error());
    return false;
  }
  return true;
}

bool Write(velko::sqlitedb::Db& db, const QString& folder, QString* error) {
  const QByteArray utf8 = folder.toUtf8();
  const bool ok = db.Transaction([&] {
    velko::sqlitedb::Statement put(db, "INSERT OR REPLACE INTO download_folder(id, path) VALUES (1, ?)");
    return put.ok() && put.BindBlob(1, utf8.constData(), static_cast<size_t>(utf8.size())).Run();
  });
  if (!ok && error) *error = QString::fromStdString(db.error());
  return ok;
}

}  // namespace

bool Load(const QString& path, QString* folder, QString* error) {
  folder->clear();
  const QFileInfo info(path);
  if (info.exists() && info.size() > 0 && !IsDatabase(path)) {
    // The older form: take its folder over into a database.
    const QString old = ReadLegacy(path);
    const QString moved = path + QStringLiteral(".old");
    QFile::remove(moved);
    if (!QFile::rename(path, moved)) {
      if (error) *error = QStringLiteral("cannot move the older download.db aside");
      return false;
    }
    if (!Save(path, old, error)) {
      QFile::rename(moved, path);
      return false;
    }
    QFile::remove(moved);
    *folder = old;
    return true;
  }
  velko::sqlitedb::Db db;
  if (!OpenDb(&db, path, error)) return false;
  velko::sqlitedb::Statement get(db, "SELECT path FROM download_folder WHERE id = 1");
  if (!get.ok()) {
    if (error) *error = QString::fromStdString(db.error());
    return false;
  }
  const auto step = get.Step();
  if (step == velko::sqlitedb::Statement::kRow) {
    size_t size = 0;
    const void* data = get.ColumnBlob(0, &size);
    *folder = QString::fromUtf8(static_cast<const char*>(data), static_cast<int>(size));
  } else if (step == velko::sqlitedb::Statement::kError) {
    if (error) *error = QString::fromStdString(db.error());
    return false;
  }
  return true;
}

bool Save(const QString& path, const QString& folder, QString* error) {
  velko::sqlitedb::Db db;
  return OpenDb(&db, path, error) && Write(db, folder, error);
}

QString DefaultFolder() { return QDir::homePath() + QStringLiteral("/Velko/Download"); }

QString Normalise(const QString& folder) {
  QString f = folder;
  f.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  return f;
}

QString TargetFor(const QString& folder, const QString& listedName) {
  QString base = listedName;
  const int dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) base.truncate(dot);
  base.remove(QLatin1Char(':'));
  QString safe;
  for (const QChar c : base) {
    const bool ok = c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') ||
                    c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('(') || c == QLatin1Char(')');
    safe += ok && !c.isSurrogate() ? c : QLatin1Char('_');
  }
  auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
  while (!safe.isEmpty() && trimmable(safe.front())) safe.remove(0, 1);
  while (!safe.isEmpty() && trimmable(safe.back())) safe.chop(1);
  safe.truncate(120);
  if (safe.isEmpty()) safe = QStringLiteral("recording");
  const QString dir = Normalise(folder);
  const QString target = dir + (dir.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + safe +
                         QStringLiteral(".mp4");
  // The file must lie directly in the folder.
  if (QDir::cleanPath(QFileInfo(target).absolutePath()) != QDir::cleanPath(QFileInfo(dir + "/x").absolutePath()))
    return QString();
  return target;
}

}  // namespace downloadfolder
