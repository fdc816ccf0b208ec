// download.db under the data folder's one rule: someone else's database is
// told by its tables and kept aside whole (never written into); a file that
// is there but cannot be opened is left alone and said why; a read-only one
// is read and never written; and the default folder lies in the data folder
// when VELKO_HOME names one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "DownloadFolder.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An SQLite file of another program.
QByteArray Foreign(const QString& path) {
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_exec(db, "CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, url TEXT); "
                   "INSERT INTO bookmarks(url) VALUES('https://example.org/');", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ReadAll(path);
}

QStringList Aside(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("download.db.damaged-*")}, QDir::Files);
}

TEST(DownloadFolderRule, SomeoneElsesDatabaseIsKeptAsideWholeNeverWrittenInto) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/download.db");
  const QByteArray foreign = Foreign(path);
  ASSERT_FALSE(foreign.isEmpty());
  QString folder, error;
  downloadfolder::LoadReport report;
  ASSERT_TRUE(downloadfolder::Load(path, &folder, &error, &report)) << error.toStdString();
  EXPECT_EQ(report.state, downloadfolder::LoadReport::kRenewed);
  EXPECT_TRUE(folder.isEmpty());
  const QStringList aside = Aside(dir.path());
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(report.keptAs, dir.path() + QLatin1Char('/') + aside[0]);
  EXPECT_EQ(ReadAll(report.keptAs), foreign) << "kept byte for byte";
  EXPECT_TRUE(report.why.contains(QStringLiteral("bookmarks"))) << report.why.toStdString();
  // The new store is ours and keeps a folder.
  ASSERT_TRUE(downloadfolder::Save(path, QStringLiteral("/data/rec"), &error)) << error.toStdString();
  ASSERT_TRUE(downloadfolder::Load(path, &folder, &error, &report));
  EXPECT_EQ(report.state, downloadfolder::LoadReport::kRead);
  EXPECT_EQ(folder, QStringLiteral("/data/rec"));
}

TEST(DownloadFolderRule, AFileThatCannotBeOpenedIsLeftAloneAndAReadOnlyOneNeverWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/download.db");
  QString folder, error;
  downloadfolder::LoadReport report;

  // A folder in its place.
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
  EXPECT_FALSE(downloadfolder::Load(path, &folder, &error, &report));
  EXPECT_EQ(report.state, downloadfolder::LoadReport::kUnopenable);
  EXPECT_EQ(report.why, QStringLiteral("it is a folder, not a file"));
  EXPECT_FALSE(downloadfolder::Save(path, QStringLiteral("/data/rec"), &error));
  EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
  EXPECT_TRUE(Aside(dir.path()).isEmpty());
  ASSERT_TRUE(QDir(path).removeRecursively());

  // Read-only: its folder is used, nothing is written (also for root).
  ASSERT_TRUE(downloadfolder::Save(path, QStringLiteral("/data/rec"), &error)) << error.toStdString();
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
  const QByteArray before = ReadAll(path);
  ASSERT_TRUE(downloadfolder::Load(path, &folder, &error, &report)) << error.toStdString();
  EXPECT_EQ(report.state, downloadfolder::LoadReport::kReadOnly);
  EXPECT_EQ(folder, QStringLiteral("/data/rec"));
  EXPECT_FALSE(downloadfolder::Save(path, QStringLiteral("/data/other"), &error));
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(QFileInfo(path).permissions() & QFile::WriteOwner, 0);

  // No read right: a normal user cannot open it (root can, and reads it).
  if (::geteuid() != 0) {
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    EXPECT_FALSE(downloadfolder::Load(path, &folder, &error, &report));
    EXPECT_EQ(report.state, downloadfolder::LoadReport::kUnopenable);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST(DownloadFolderRule, TheDefaultFolderLiesInTheDataFolder) {
  const QByteArray saved = qgetenv("VELKO_HOME");
  qputenv("VELKO_HOME", "/srv/velko-data/");
  EXPECT_EQ(downloadfolder::DefaultFolder(), QStringLiteral("/srv/velko-data/Velko/Download"));
  qunsetenv("VELKO_HOME");
  EXPECT_EQ(downloadfolder::DefaultFolder(), QDir::homePath() + QStringLiteral("/Velko/Download"));
  if (!saved.isNull()) qputenv("VELKO_HOME", saved);
}

}  // namespace
