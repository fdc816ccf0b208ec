#include "DownloadFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <functional>
#include <string>

#include "sqlitedb.h"
#include "storefile.h"

namespace downloadfolder {

namespace {

constexpr int kLegacyRecord = 256;
const char kSqliteMagic[] = "SQLite format 3";  // and a 0 byte: 16 bytes
// The folder table; SQLite keeps its definition as "CREATE TABLE " and this.
const char kTable[] = "download_folder(id INTEGER PRIMARY KEY CHECK (id = 1), path BLOB NOT NULL)";

bool IsDatabase(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(16);
  return head.size() == 16 && std::memcmp(head.constData(), kSqliteMagic, 16) == 0;
}

// A record in the older form: exactly 256 bytes, its text ended by a 0 byte.
// True with *folder set (empty when the text is).
bool ReadLegacy(const QString& path, QString* folder) {
  QFile f(path);
  if (f.size() != kLegacyRecord || !f.open(QIODevice::ReadOnly)) return false;
  const QByteArray record = f.read(kLegacyRecord + 1);
  const int end = record.indexOf('\0');
  if (record.size() != kLegacyRecord || end < 0) return false;
  const QByteArray text = record.left(end);
  QTextCodec* gbk = QTextCodec::codecForName("GBK");
  *folder = gbk ? gbk->toUnicode(text) : QString::fromLocal8Bit(text);
  return true;
}

// Whether the database at path cannot serve: SQLite finds it damaged, or
// what it keeps about download_folder is not exactly the table this program
// makes (one it might not read or write). Opened read-only, so nothing of the
// file changes. A file that cannot be looked at for another reason (rights,
// locks) is not called damaged: opening it for real then reports that reason.
bool Damaged(const QString& path, QString* why) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READONLY;
  const std::string name = velko::sqlitedb::ReadOnlyOpenName(QFile::encodeName(path).toStdString(), &flags);
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  bool damaged = false;
  // Runs sql; each row's columns go to row().
  auto run = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      row(st);
      rc = SQLITE_OK;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(st);
    return rc == SQLITE_OK;
  };
  auto text = [](sqlite3_stmt* st, int col) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, col)), sqlite3_column_bytes(st, col));
  };
  QByteArray check;
  if (rc == SQLITE_OK && run("PRAGMA quick_check", [&](sqlite3_stmt* st) {
        if (check.isEmpty()) check = text(st, 0);
      })) {
    if (check != "ok") {
      damaged = true;
      *why = QStringLiteral("is a damaged database (%1)").arg(QString::fromUtf8(check.left(200)));
    } else {
      run("SELECT type, sql FROM sqlite_master WHERE lower(tbl_name) = 'download_folder'", [&](sqlite3_stmt* st) {
        if (!damaged && (text(st, 0) != "table" || text(st, 1) != QByteArray("CREATE TABLE ") + kTable)) {
          damaged = true;
          *why = QStringLiteral("keeps a download_folder that this program did not make");
        }
      });
      // Someone else's database: tables this store never makes.
      run("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) <> 'download_folder' "
          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
          [&](sqlite3_stmt* st) {
            if (damaged) return;
            damaged = true;
            *why = QStringLiteral("is someone else's database (it holds a table \"%1\")")
                       .arg(QString::fromUtf8(text(st, 0)));
          });
    }
  }
  const int primary = rc & 0xff;
  if (!damaged && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) {
    damaged = true;
    *why = QStringLiteral("is a damaged database (%1)").arg(QString::fromUtf8(sqlite3_errstr(rc)));
  }
  sqlite3_close_v2(db);
  return damaged;
}

// Renames the file at path (and what SQLite keeps beside it) to a new name
// beside it, the folder synced: the data folder's one rule.
bool KeepAside(const QString& path, QString* aside) {
  std::string kept, error;
  if (!velko::sqlitedb::KeepAside(QFile::encodeName(path).toStdString(), &kept, &error)) return false;
  *aside = QFile::decodeName(QByteArray::fromStdString(kept));
  return true;
}

bool OpenDb(velko::sqlitedb::Db* db, const QString& path, QString* error) {
  if (!db->Open(QFile::encodeName(path).toStdString()) ||
      !db->Exec(("CREATE TABLE IF NOT EXISTS " + std::string(kTable)).c_str())) {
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

bool Load(const QString& path, QString* folder, QString* error, LoadReport* report) {
  folder->clear();
  if (error) error->clear();
  LoadReport local;
  LoadReport& r = report ? *report : local;
  r = LoadReport();
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  const bool there = ::lstat(name.constData(), &st) == 0;
  if (there) {
    // A file that is there but cannot be opened is left alone: not damaged.
    const bool isFile = ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!isFile) {
      r.why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file") : QStringLiteral("it is not a file");
    } else if (::access(name.constData(), R_OK) != 0) {
      r.why = QStringLiteral("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!r.why.isEmpty()) {
      r.state = LoadReport::kUnopenable;
      if (error) *error = QStringLiteral("%1 cannot be opened: %2").arg(path, r.why);
      return false;
    }
  }
  const QFileInfo info(path);
  QString old, why;
  const bool isDb = there && info.size() > 0 && IsDatabase(path);
  if (there && info.size() > 0 && !isDb && !ReadLegacy(path, &old)) {
    why = QStringLiteral("is neither a database nor a folder record of the older form");
  } else if (isDb && !Damaged(path, &why)) {
    why.clear();
  }
  if (there && info.size() == 0) {
    // An empty file keeps nothing: a new one takes its place.
    QFile::remove(path);
    velko::sqlitedb::Db db;
    if (!OpenDb(&db, path, error)) {
      r.state = LoadReport::kUnusable;
      r.why = error ? *error : QString();
      return false;
    }
    r.state = LoadReport::kRenewed;
    r.why = QStringLiteral("it was empty");
    return true;
  }
  if (!why.isEmpty()) {
    // Nothing of a damaged file is lost: it is kept aside, a new one is made.
    QString aside;
    if (!KeepAside(path, &aside)) {
      if (error) *error = QStringLiteral("%1 %2 and cannot be kept aside").arg(path, why);
      r.state = LoadReport::kUnusable;
      r.why = QStringLiteral("it %1 and cannot be kept aside").arg(why);
      return false;
    }
    r.state = LoadReport::kRenewed;
    r.keptAs = aside;
    r.why = why;
    velko::sqlitedb::Db db;
    if (!OpenDb(&db, path, error)) {
      r.state = LoadReport::kUnusable;
      return false;
    }
    if (error) *error = QStringLiteral("%1 %2; it was kept as %3 and a new one was made").arg(path, why, aside);
    return true;
  }
  const bool readOnly = there && velko::sqlitedb::IsReadOnlyFile(name.toStdString());
  if (there && info.size() > 0 && !isDb) {
    if (readOnly) {
      // The older form, read-only: its folder is used, the file left as it is.
      *folder = old;
      r.state = LoadReport::kReadOnly;
      return true;
    }
    // The older form: take its folder over into a database.
    const QString moved = path + QStringLiteral(".old");
    QFile::remove(moved);
    if (!QFile::rename(path, moved)) {
      if (error) *error = QStringLiteral("cannot move the older download.db aside");
      r.state = LoadReport::kUnusable;
      r.why = *error;
      return false;
    }
    if (!Save(path, old, error)) {
      QFile::rename(moved, path);
      r.state = LoadReport::kUnusable;
      r.why = error ? *error : QString();
      return false;
    }
    QFile::remove(moved);
    *folder = old;
    return true;
  }
  velko::sqlitedb::Db db;
  const bool opened = readOnly ? db.Open(name.toStdString(), true) : OpenDb(&db, path, error);
  if (!opened) {
    if (error && readOnly) *error = QString::fromStdString(db.error());
    r.state = LoadReport::kUnusable;
    r.why = error ? *error : QString();
    return false;
  }
  r.state = !there ? LoadReport::kCreated : readOnly ? LoadReport::kReadOnly : LoadReport::kRead;
  velko::sqlitedb::Statement get(db, "SELECT path FROM download_folder WHERE id = 1");
  if (!get.ok()) {
    if (error) *error = QString::fromStdString(db.error());
    r.state = LoadReport::kUnusable;
    r.why = error ? *error : QString();
    return false;
  }
  const auto step = get.Step();
  if (step == velko::sqlitedb::Statement::kRow) {
    size_t size = 0;
    const void* data = get.ColumnBlob(0, &size);
    *folder = QString::fromUtf8(static_cast<const char*>(data), static_cast<int>(size));
  } else if (step == velko::sqlitedb::Statement::kError) {
    if (error) *error = QString::fromStdString(db.error());
    r.state = LoadReport::kUnusable;
    r.why = error ? *error : QString();
    return false;
  }
  return true;
}

bool Save(const QString& path, const QString& folder, QString* error) {
  const std::string name = QFile::encodeName(path).toStdString();
  if (velko::sqlitedb::IsReadOnlyFile(name)) {
    if (error) *error = QStringLiteral("%1 is read-only").arg(path);
    return false;
  }
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                                          ::access(name.c_str(), R_OK | W_OK) != 0)) {
    if (error) *error = QStringLiteral("%1 cannot be opened").arg(path);
    return false;
  }
  velko::sqlitedb::Db db;
  return OpenDb(&db, path, error) && Write(db, folder, error);
}

QString DefaultFolder() {
  const QByteArray data = qgetenv("VELKO_HOME");
  const QString base = data.isEmpty() ? QDir::homePath() : QDir::cleanPath(QFile::decodeName(data));
  return base + QStringLiteral("/Velko/Download");
}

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
  // By whole characters: one beyond the 16-bit range (a surrogate pair
  // here) is one letter, kept or replaced as a whole.
  QString safe;
  for (const uint c : base.toUcs4()) {
    const bool ok = QChar::isLetterOrNumber(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' ||
                    c == ')';
    if (!ok) {
      safe += QLatin1Char('_');
    } else if (QChar::requiresSurrogates(c)) {
      safe += QChar(QChar::highSurrogate(c));
      safe += QChar(QChar::lowSurrogate(c));
    } else {
      safe += QChar(c);
    }
  }
  auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
  while (!safe.isEmpty() && trimmable(safe.front())) safe.remove(0, 1);
  while (!safe.isEmpty() && trimmable(safe.back())) safe.chop(1);
  // At most kMaxBaseBytes bytes as the file system holds names, whole
  // characters only, so that the file and every name made beside it
  // (".mp4.tmp", ".partial.mp4", " (2).mp4" ...) stay within a name's limit.
  while (QFile::encodeName(safe).size() > kMaxBaseBytes) {
    safe.chop(safe.size() >= 2 && safe.at(safe.size() - 1).isLowSurrogate() ? 2 : 1);
  }
  while (!safe.isEmpty() && trimmable(safe.back())) safe.chop(1);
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
