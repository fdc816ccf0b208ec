// Fuzz target: download.db, the download dialog's folder, as the dialog reads
// it when it opens and saves a chosen folder into it.
//
// Checked: a file that reads gives its folder (a record of the older form
// gives the GBK text of its record) and is a database afterwards; a file that
// cannot serve is kept aside byte for byte, with a message, and a new one is
// made; a file that can be neither read nor kept aside is left as it was,
// with a message. Whatever was read, a folder saved then reads back equal
// (mode 0600), and reading twice gives the same folder.
//
// Input: a piece (the folder to save, UTF-8), then the file.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include <QDir>
#include <QTextCodec>

#include "DownloadFolder.h"
#include "shell_fuzz.h"
#include "sqlitedb.h"

namespace {

using velko_fuzz::Bytes;

bool Mode0600(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

bool IsDatabase(const Bytes& b) { return b.size() >= 16 && std::memcmp(b.data(), "SQLite format 3", 16) == 0; }

// The files a run kept aside in dir.
std::vector<std::string> KeptAside(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      const bool companion = n.size() > 4 && (n.compare(n.size() - 4, 4, "-wal") == 0 || n.compare(n.size() - 4, 4, "-shm") == 0);
      if (n.rfind("download.db.damaged-", 0) == 0 && !companion) out.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  return out;
}

// download.db as the program writes it, keeping folder.
Bytes Saved(const QString& folder) {
  const std::string dir = velko_fuzz::TempDir() + "/seed";
  QDir().mkpath(QString::fromStdString(dir));
  velko_fuzz::ClearDir(dir);
  const QString path = QString::fromStdString(dir + "/download.db");
  QString error;
  Bytes b;
  if (downloadfolder::Save(path, folder, &error)) velko_fuzz::ReadFile(path.toStdString(), &b);
  return b;
}

// A database made by hand (a table of the same name that is not ours).
Bytes Foreign(const char* sql) {
  const std::string dir = velko_fuzz::TempDir() + "/seed";
  QDir().mkpath(QString::fromStdString(dir));
  velko_fuzz::ClearDir(dir);
  Bytes b;
  {
    velko::sqlitedb::Db db;
    if (!db.Open(dir + "/download.db") || !db.Exec(sql)) return b;
  }
  velko_fuzz::ReadFile(dir + "/download.db", &b);
  return b;
}

Bytes Record(const QByteArray& text) {
  Bytes r(256, 0);
  std::memcpy(r.data(), text.constData(), std::min<size_t>(text.size(), 255));
  return r;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  shell_fuzz::Home();
  QTextCodec* gbk = QTextCodec::codecForName("GBK");
  const Bytes db = Saved(QStringLiteral("/home/user/Velko/Download"));
  const Bytes chinese = Saved(QString::fromUtf8("/home/用户/录像"));
  const Bytes longOne = Saved(QStringLiteral("/data/") + QString(300, QLatin1Char('d')));
  const Bytes empty = Saved(QString());
  for (const Bytes& file : {db, chinese, longOne, empty, Record(gbk->fromUnicode(QString::fromUtf8("D:/录像/下载"))),
                            Record(QByteArray()), Bytes(), Bytes{'a', 'b', 'c'},
                            Foreign("CREATE TABLE download_folder(x)"),
                            Foreign("CREATE TABLE download_folder(id INTEGER PRIMARY KEY, path BLOB);"
                                    "INSERT INTO download_folder VALUES (1, 42)")}) {
    seeds.Add(velko_fuzz::Writer().Piece(std::string("/media/disk/rec")).Raw(file));
  }
  // Damaged: cut short, a page overwritten, the header changed.
  Bytes cut(db.begin(), db.begin() + std::min<size_t>(db.size(), 4096));
  seeds.Add(velko_fuzz::Writer().Piece(std::string("/tmp/x")).Raw(cut));
  Bytes page = db;
  if (page.size() > 4100) std::memset(page.data() + 4096, 0x5a, 4);
  seeds.Add(velko_fuzz::Writer().Piece(std::string("/tmp/x")).Raw(page));
  Bytes head = db;
  if (head.size() > 100) head[7] = 'X';
  seeds.Add(velko_fuzz::Writer().Piece(std::string("/tmp/x")).Raw(head));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = shell_fuzz::Home();
  QDir().mkpath(QString::fromStdString(dir));
  velko_fuzz::ClearDir(dir);
  velko_fuzz::Reader in(data, size);
  const Bytes wantBytes = in.Piece();
  const Bytes file = in.Rest();
  const std::string path = dir + "/download.db";
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, file));
  const QString qpath = QString::fromStdString(path);

  QString folder, error;
  const bool ok = downloadfolder::Load(qpath, &folder, &error);
  const std::vector<std::string> aside = KeptAside(dir);
  Bytes now;
  if (!ok) {
    // Nothing of the file is lost, and the caller learns why.
    VELKO_FUZZ_CHECK(!error.isEmpty());
    VELKO_FUZZ_CHECK(aside.empty());
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &now) && now == file);
    return 0;
  }
  VELKO_FUZZ_CHECK(aside.size() <= 1);
  if (!aside.empty()) {
    Bytes kept;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(aside[0], &kept) && kept == file);
    VELKO_FUZZ_CHECK(error.contains(QString::fromStdString(aside[0])));
    VELKO_FUZZ_CHECK(folder.isEmpty());
  } else {
    VELKO_FUZZ_CHECK(error.isEmpty());
    if (!file.empty() && !IsDatabase(file)) {
      // Only a record of the older form is taken over, with its text.
      VELKO_FUZZ_CHECK(file.size() == 256 && std::memchr(file.data(), 0, file.size()));
      const QByteArray text(reinterpret_cast<const char*>(file.data()));
      VELKO_FUZZ_CHECK(folder == QTextCodec::codecForName("GBK")->toUnicode(text));
    }
  }
  VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &now) && IsDatabase(now));
  VELKO_FUZZ_CHECK(Mode0600(path));

  QString again;
  VELKO_FUZZ_CHECK(downloadfolder::Load(qpath, &again, &error));
  VELKO_FUZZ_CHECKF(again == folder, "first '%s', then '%s'", folder.toUtf8().constData(), again.toUtf8().constData());
  VELKO_FUZZ_CHECK(KeptAside(dir).size() == aside.size());

  // A folder saved over whatever was read reads back equal.
  const QString want = QString::fromUtf8(reinterpret_cast<const char*>(wantBytes.data()), int(wantBytes.size()));
  VELKO_FUZZ_CHECKF(downloadfolder::Save(qpath, want, &error), "%s", error.toUtf8().constData());
  VELKO_FUZZ_CHECK(downloadfolder::Load(qpath, &again, &error));
  VELKO_FUZZ_CHECK(again == want);
  VELKO_FUZZ_CHECK(Mode0600(path));
  return 0;
}
