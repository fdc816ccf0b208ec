// The start-up road of the real VelkoPC over a lived-in data folder in which
// one store (settings, users, remembered users, cameras, record settings,
// download folder, the P2P library's identity file) is missing, empty,
// truncated, random bytes, someone else's SQLite file, read-only, owned by
// another user or a folder in its place, one case per process and a data
// folder of its own per case. For each: what the user is told (before the
// login, after the main window has loaded the camera list), what is kept
// aside (byte for byte), what is left alone, how the user gets in, which
// cameras the device list shows, and that nothing stored in the other stores
// is lost. Every file and folder the run leaves in the data folder is the
// user's alone.
//
// A store owned by another user is a different case for root (who can read
// it) and for a normal user (who cannot): those rows run both ways. Run as
// root, the test becomes a normal user (nobody, 65534) for the program
// through setpriv; run as a normal user it skips what needs root.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DownloadFolder.h"
#include "devicerecords.h"
#include "drive_client.h"
#include "drive_process.h"
#include "localusers.h"
#include "norvik.h"
#include "passwordcipher.h"
#include "settings.h"
#include "storage.h"
#include "user_local.h"

namespace {

using velko::drive::Reply;

const char kUser[] = "admin";
const char kInitialPassword[] = "qorth";  // the user store's initial account
const char kPassword[] = "Adm1nPass";     // what the user changed it to
const char kCameraPassword[] = "cam-secret";
const char kRecordDir[] = "Lived/Records";  // the record settings' folder
const char kDownloads[] = "/srv/lived/downloads";  // the download folder kept in download.db
const char kIdentity[] = "log/license.dat";       // the P2P library's identity file
constexpr int kIdentitySize = 1084;
constexpr uid_t kNobody = 65534;                    // the normal user the program runs as

bool IsRoot() { return ::geteuid() == 0; }

// The identity file as the P2P library writes it with a platform server
// given by its address alone (no host name): its marker at 180, the server
// at 256. The library writes it again at every start.
QByteArray IdentityRecord() {
  QByteArray r(kIdentitySize, '\0');
  r.replace(180, 8, QByteArray("A996048", 8));
  const int32_t count = 1;
  r.replace(256, 4, QByteArray(reinterpret_cast<const char*>(&count), 4));
  r.replace(260 + 64, 9, QByteArray("127.0.0.1"));
  return r;
}

bool IsIdentityRecord(const QByteArray& bytes) {
  return bytes.size() == kIdentitySize && bytes.mid(180, 8) == QByteArray("A996048", 8);
}

// Record settings are written without asking the machine for its disks.
struct NoDisks : IDiskProvider {
  std::vector<Disk> ListDisks() override { return {}; }
  bool Space(const std::string&, uint64_t*, uint64_t*) override { return false; }
};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct Text32 {
  char buf[32] = {};
  explicit Text32(const char* s) { std::strncpy(buf, s, sizeof buf - 1); }
};

// A data folder as a user leaves it after some days: settings with the
// platform account, the initial account's password changed, a remembered
// login, two cameras (the P2P one with its password sealed) and a few
// operation-log entries. Made once per test process with the stores' own
// code.
struct LivedIn {
  QTemporaryDir root;
  QString dir;
  QByteArray key;
  QByteArray sealed;  // the P2P camera's stored password field
  QStringList files;  // the stores it holds
};

const LivedIn& Template() {
  static LivedIn* t = [] {
    auto* l = new LivedIn;
    l->dir = l->root.path() + QStringLiteral("/template");
    QDir().mkpath(l->dir);
    unsetenv("VELKO_LOGIN_USER");
    unsetenv("VELKO_LOGIN_PASSWORD");

    VelkoSettings settings(l->dir);
    settings.Load();
    settings.SetPlatformAccount(QStringLiteral("demo"), QStringLiteral("demo-pass"));
    EXPECT_TRUE(settings.Save());
    l->key = settings.CipherKey();
    SetPasswordKey(reinterpret_cast<const uint8_t*>(l->key.constData()));

    const QByteArray folder = QFile::encodeName(l->dir);
    User_local_SetDataFolder(folder.constData());
    User_local_SetInitialAccount(Text32(kUser).buf, Text32(kInitialPassword).buf);
    EXPECT_EQ(User_local_Init(), LOGIN_OK);
    EXPECT_EQ(User_local_chpass(Text32(kUser).buf, Text32(kInitialPassword).buf, Text32(kPassword).buf), LOGIN_OK);
    char token[LOGIN_TOKEN_SIZE] = {};
    EXPECT_EQ(User_local_NewToken(Text32(kUser).buf, Text32(kPassword).buf, token), LOGIN_OK);
    User_local_UnInit();

    CLocalUsers users(l->dir + QStringLiteral("/localusr.db"));
    users.Read();
    LocalUsr_s remembered{};
    SetFieldText(remembered.szUser, kUser);
    SetFieldText(remembered.szPassword, token);
    remembered.bRemember = 1;
    EXPECT_TRUE(users.Save(remembered));

    EXPECT_EQ(SDK_NORVIK_Init(folder.constData()), NORVIK_OK);
    DeviceInfo_s cameras[2] = {};
    SetFieldText(cameras[0].szDevId, "CAM-P2P-1");
    SetFieldText(cameras[0].szName, "Front door");
    SetFieldText(cameras[0].szLicense, "PEER-CAM-P2P-1");
    cameras[0].byType = DEVICE_TYPE_P2P;
    EXPECT_EQ(EncodePassword(kCameraPassword, cameras[0].szPasswd), PWD_OK);
    l->sealed = QByteArray(cameras[0].szPasswd, sizeof cameras[0].szPasswd);
    SetFieldText(cameras[1].szDevId, "onvif-garden-1");
    SetFieldText(cameras[1].szName, "Garden");
    SetFieldText(cameras[1].szIp, "127.0.0.1");
    SetFieldText(cameras[1].szAddr, "http://127.0.0.1:9/onvif/device_service");  // nobody answers
    cameras[1].byType = DEVICE_TYPE_ONVIF;
    EXPECT_EQ(SDK_NORVIK_ReplaceDevAll(cameras, 2), NORVIK_OK);
    LogInfo_s entry{};
    SetFieldText(entry.szTime, "2024-05-01 10:00:00");
    SetFieldText(entry.szUser, kUser);
    SetFieldText(entry.szText, "User login");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SDK_NORVIK_WriteLog(entry), NORVIK_OK);
    SDK_NORVIK_UnInit();

    // Record settings of its own: another record folder, overwriting off.
    CStorage storage(l->dir, std::make_shared<NoDisks>(), false);
    StorSettings record;
    std::strcpy(record.config.recordDir, kRecordDir);
    record.config.cover = 0;
    record.config.diskCount = 1;
    DiskQuota disk{};
    std::strcpy(disk.root, "#lived0");
    disk.enabled = 1;
    disk.percent = 40;
    record.quotas.append(disk);
    EXPECT_TRUE(storage.SaveStorageConfig(QString(), record));

    QString error;
    EXPECT_TRUE(downloadfolder::Save(l->dir + QStringLiteral("/download.db"), QString::fromLatin1(kDownloads), &error))
        << error.toStdString();
    EXPECT_TRUE(QDir().mkpath(l->dir + QStringLiteral("/log")));
    // As the P2P library leaves it: the user's alone.
    const QString identity = l->dir + QLatin1Char('/') + QLatin1String(kIdentity);
    EXPECT_TRUE(WriteAll(identity, IdentityRecord()));
    EXPECT_TRUE(QFile::setPermissions(identity, QFile::ReadOwner | QFile::WriteOwner));
    l->files = QDir(l->dir).entryList(QDir::Files);
    l->files << QLatin1String(kIdentity);
    return l;
  }();
  return *t;
}

// An SQLite file of another program.
QByteArray ForeignDatabase(const QString& folder) {
  const QString path = folder + QStringLiteral("/foreign.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_exec(db, "CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, url TEXT); "
                   "INSERT INTO bookmarks(url) VALUES('https://example.org/');", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const QByteArray bytes = ReadAll(path);
  QFile::remove(path);
  return bytes;
}

struct StoreCase {
  const char* store;         // the file in the data folder
  const char* mode;          // what is wrong with it
  const char* as;            // who runs the program: "" the test's user, "root", "user" (a normal user)
  const char* toldBefore;    // in the box before the login dialog ("|" between texts it holds); null: no box
  const char* toldAfter;     // in the box once the main window is up; null: no box
  bool keptAside;            // a "<store>.damaged-..." file holds what was there
  const char* typedPassword; // null: the remembered login lets the user in
  bool rememberedRefused;    // the remembered login is refused, with a word, first
  int cameras;               // in the device list; -1: nobody can log in
};

const char kSealed[] = "cannot be opened with the current settings (velko.ini) and must be entered again: Front door";
const char kSealedUnopened[] = "cannot be opened while the settings file velko.ini cannot be opened: Front door";
const char kNoRight[] = "Permission denied";
const char kFolder[] = "it is a folder, not a file";
// What the owner of the data folder is told of a store that an earlier run
// as root left there (the store's name follows).
#define ROOTS "belong to root, not to you (nobody), most likely left by a run of VelkoPC as root (for example with sudo): "

const StoreCase kCases[] = {
    {"velko.ini", "missing", "", "The settings file velko.ini was missing", kSealed, false, nullptr, false, 2},
    {"velko.ini", "empty", "", "The settings file velko.ini was damaged. It was kept as", kSealed, true, nullptr, false, 2},
    {"velko.ini", "truncated", "", "The settings file velko.ini was damaged. It was kept as", kSealed, true, nullptr, false,
     2},
    {"velko.ini", "random", "", "The settings file velko.ini was damaged. It was kept as", kSealed, true, nullptr, false,
     2},
    {"velko.ini", "foreign", "", "The settings file velko.ini was damaged. It was kept as", kSealed, true, nullptr, false,
     2},
    {"velko.ini", "readonly", "", "The settings file velko.ini is read-only", nullptr, false, nullptr, false, 2},
    {"velko.ini", "otherowner", "root", "The settings file velko.ini is read-only", nullptr, false, nullptr, false, 2},
    {"velko.ini", "otherowner", "user",
     "velko.ini cannot be opened (Permission denied). It was left as it is|" ROOTS "velko.ini.", kSealedUnopened, false,
     nullptr, false, 2},
    {"velko.ini", "readable", "root", "The settings file velko.ini is read-only", nullptr, false, nullptr, false, 2},
    {"velko.ini", "readable", "user", "The settings file velko.ini is read-only|" ROOTS "velko.ini.", nullptr, false,
     nullptr, false, 2},
    {"velko.ini", "directory", "", "velko.ini cannot be opened (is a folder, not a file). It was left as it is",
     kSealedUnopened, false, nullptr, false, 2},
    {"users.db", "missing", "", "The user store users.db was missing", nullptr, false, kInitialPassword, true, 2},
    {"users.db", "empty", "", "The user store users.db was empty", nullptr, false, kInitialPassword, true, 2},
    {"users.db", "truncated", "", "The user store users.db was damaged. It was kept as", nullptr, true, kInitialPassword,
     true, 2},
    {"users.db", "random", "", "The user store users.db was damaged. It was kept as", nullptr, true, kInitialPassword,
     true, 2},
    {"users.db", "foreign", "", "The user store users.db was damaged. It was kept as", nullptr, true, kInitialPassword,
     true, 2},
    {"users.db", "readonly", "", "The user store users.db is read-only", nullptr, false, nullptr, false, 2},
    {"users.db", "otherowner", "root", "The user store users.db is read-only", nullptr, false, nullptr, false, 2},
    {"users.db", "otherowner", "user",
     "The user store users.db cannot be opened (it cannot be read: Permission denied)|" ROOTS "users.db.", nullptr, false,
     kPassword, false, -1},
    {"users.db", "readable", "root", "The user store users.db is read-only", nullptr, false, nullptr, false, 2},
    {"users.db", "readable", "user", "The user store users.db is read-only|" ROOTS "users.db.", nullptr, false, nullptr,
     false, 2},
    {"users.db", "directory", "", "The user store users.db cannot be opened (it is a folder, not a file)", nullptr, false,
     kPassword, false, -1},
    {"localusr.db", "missing", "", "localusr.db, was missing", nullptr, false, kPassword, false, 2},
    {"localusr.db", "empty", "", nullptr, nullptr, false, kPassword, false, 2},
    {"localusr.db", "truncated", "", "localusr.db, was damaged. It was kept as", nullptr, true, kPassword, false, 2},
    {"localusr.db", "random", "", "localusr.db, was damaged. It was kept as", nullptr, true, kPassword, false, 2},
    {"localusr.db", "foreign", "", "localusr.db, was damaged. It was kept as", nullptr, true, kPassword, false, 2},
    {"localusr.db", "readonly", "", "localusr.db, is read-only", nullptr, false, nullptr, false, 2},
    {"localusr.db", "otherowner", "root", "localusr.db, is read-only", nullptr, false, nullptr, false, 2},
    {"localusr.db", "otherowner", "user",
     "localusr.db, cannot be opened (Permission denied). It was left as it is|" ROOTS "localusr.db.", nullptr, false,
     kPassword, false, 2},
    {"localusr.db", "readable", "root", "localusr.db, is read-only", nullptr, false, nullptr, false, 2},
    {"localusr.db", "readable", "user", "localusr.db, is read-only|" ROOTS "localusr.db.", nullptr, false, nullptr, false,
     2},
    {"localusr.db", "directory", "", "localusr.db, cannot be opened (it is a folder, not a file). It was left as it is",
     nullptr, false, kPassword, false, 2},
    {"norvik.db", "missing", "", nullptr, "norvik.db was missing", false, nullptr, false, 0},
    {"norvik.db", "empty", "", nullptr, "norvik.db was empty", false, nullptr, false, 0},
    {"norvik.db", "truncated", "", nullptr, "norvik.db was damaged. It was kept as", true, nullptr, false, 0},
    {"norvik.db", "random", "", nullptr, "norvik.db was damaged. It was kept as", true, nullptr, false, 0},
    {"norvik.db", "foreign", "", nullptr, "norvik.db was damaged. It was kept as", true, nullptr, false, 0},
    {"norvik.db", "readonly", "", nullptr, "norvik.db is read-only", false, nullptr, false, 2},
    {"norvik.db", "otherowner", "root", nullptr, "norvik.db is read-only", false, nullptr, false, 2},
    {"norvik.db", "otherowner", "user", ROOTS "norvik.db.",
     "norvik.db cannot be opened (it cannot be read: Permission denied)", false, nullptr, false, 0},
    {"norvik.db", "readable", "root", nullptr, "norvik.db is read-only", false, nullptr, false, 2},
    {"norvik.db", "readable", "user", ROOTS "norvik.db.", "norvik.db is read-only", false, nullptr, false, 2},
    {"norvik.db", "directory", "", nullptr, "norvik.db cannot be opened (it is a folder, not a file)", false, nullptr,
     false, 0},
    // An empty storage.db is what a first start makes: the storage page
    // shows the defaults. A missing one where the program ran before is told.
    {"storage.db", "missing", "", nullptr, "The record settings file storage.db was missing", false, nullptr, false, 2},
    {"storage.db", "empty", "", nullptr, nullptr, false, nullptr, false, 2},
    {"storage.db", "truncated", "", nullptr, "storage.db was damaged. It was kept as", true, nullptr, false, 2},
    {"storage.db", "random", "", nullptr, "storage.db was damaged. It was kept as", true, nullptr, false, 2},
    {"storage.db", "foreign", "", nullptr, "storage.db was damaged. It was kept as", true, nullptr, false, 2},
    {"storage.db", "readonly", "", nullptr, "storage.db is read-only", false, nullptr, false, 2},
    {"storage.db", "otherowner", "root", nullptr, "storage.db is read-only", false, nullptr, false, 2},
    {"storage.db", "otherowner", "user", ROOTS "storage.db.",
     "storage.db cannot be opened (it cannot be read: Permission denied)", false, nullptr, false, 2},
    {"storage.db", "readable", "root", nullptr, "storage.db is read-only", false, nullptr, false, 2},
    {"storage.db", "readable", "user", ROOTS "storage.db.", "storage.db is read-only", false, nullptr, false, 2},
    {"storage.db", "directory", "", nullptr, "storage.db cannot be opened (it is a folder, not a file)", false, nullptr,
     false, 2},
    {"download.db", "missing", "", nullptr, "download.db was missing", false, nullptr, false, 2},
    {"download.db", "empty", "", nullptr, "download.db was empty", false, nullptr, false, 2},
    {"download.db", "truncated", "", nullptr, "download.db was damaged. It was kept as", true, nullptr, false, 2},
    {"download.db", "random", "", nullptr, "download.db was damaged. It was kept as", true, nullptr, false, 2},
    {"download.db", "foreign", "", nullptr, "download.db was damaged. It was kept as", true, nullptr, false, 2},
    {"download.db", "readonly", "", nullptr, "download.db is read-only", false, nullptr, false, 2},
    {"download.db", "otherowner", "root", nullptr,
     "download.db is read-only: recordings are downloaded into /srv/lived/downloads", false, nullptr, false, 2},
    {"download.db", "otherowner", "user", ROOTS "download.db.",
     "download.db cannot be opened (it cannot be read: Permission denied)", false, nullptr, false, 2},
    {"download.db", "readable", "root", nullptr,
     "download.db is read-only: recordings are downloaded into /srv/lived/downloads", false, nullptr, false, 2},
    {"download.db", "readable", "user", ROOTS "download.db.",
     "download.db is read-only: recordings are downloaded into /srv/lived/downloads", false, nullptr, false, 2},
    {"download.db", "directory", "", nullptr, "download.db cannot be opened (it is a folder, not a file)", false, nullptr,
     false, 2},
    // The identity file is renewed by the P2P library without a word; the
    // user hears of it only when it has to be left as it is. A record of the
    // library's cut short is its own: written whole again, nothing kept aside.
    {kIdentity, "missing", "", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "empty", "", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "truncated", "", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "random", "", nullptr, nullptr, true, nullptr, false, 2},
    {kIdentity, "foreign", "", nullptr, nullptr, true, nullptr, false, 2},
    {kIdentity, "readonly", "", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "otherowner", "root", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "otherowner", "user", ROOTS "log/license.dat.",
     "license.dat cannot be opened: Permission denied. It was left as it is", false, nullptr, false, 2},
    {kIdentity, "readable", "root", nullptr, nullptr, false, nullptr, false, 2},
    {kIdentity, "readable", "user", ROOTS "log/license.dat.", nullptr, false, nullptr, false, 2},
    {kIdentity, "directory", "", nullptr, "license.dat is a folder, not a file. It was left as it is", false, nullptr,
     false, 2},
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.store << ' ' << c.mode << ' ' << c.as; }

std::string CaseName(const testing::TestParamInfo<StoreCase>& info) {
  std::string name = std::string(info.param.store) + "_" + info.param.mode;
  if (*info.param.as) name += std::string("_as_") + info.param.as;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The folder's every file and folder (itself included) without group or
// other bits; the offenders otherwise.
QStringList NotPrivate(const QString& folder) {
  QStringList offenders;
  QStringList all{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) all.append(it.next());
  for (const QString& path : all) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (st.st_mode & 077) offenders.append(QStringLiteral("%1 (%2)").arg(path).arg(st.st_mode & 0777, 0, 8));
  }
  return offenders;
}

// The files and folders below folder (itself included) that do not belong
// to uid, except those named in allowed.
QStringList NotOwnedBy(const QString& folder, uid_t uid, const QStringList& allowed) {
  QStringList offenders;
  QStringList all{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) all.append(it.next());
  for (const QString& path : all) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || allowed.contains(path)) continue;
    if (st.st_uid != uid) offenders.append(QStringLiteral("%1 (%2)").arg(path).arg(st.st_uid));
  }
  return offenders;
}

bool Chown(const QString& path, uid_t uid) {
  return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

class Startup : public testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work.isValid());
    home = work.path() + QStringLiteral("/home");
    run = work.path() + QStringLiteral("/run");
    socket = run + QStringLiteral("/drive.sock");
    ASSERT_TRUE(QDir().mkpath(run));
  }
  void TearDown() override {
    drive.Close();
    velko.Stop();
    if (HasFailure()) {
      std::printf("---- the end of VelkoPC's log:\n%s\n---- kept in %s\n",
                  ReadAll(home + QStringLiteral("/log/Velko.log")).right(3000).constData(),
                  work.path().toUtf8().constData());
      work.setAutoRemove(false);
    }
  }

  // The program runs as a normal user: nobody when the test is root (its
  // folders are handed over to it), else the test's own user.
  bool AsNormalUser(const StoreCase& c) const { return std::string(c.as) == "user" && IsRoot(); }

  // Hands the data folder, the program's home and its run folder to nobody;
  // the way to them is open, nothing else is.
  ::testing::AssertionResult HandOver(const QString& except) {
    if (::chmod(QFile::encodeName(work.path()).constData(), 0711) != 0)
      return ::testing::AssertionFailure() << "chmod " << work.path().toStdString();
    for (const QString& folder : {home, run, work.path() + QStringLiteral("/user")}) {
      QDir().mkpath(folder);
      QStringList all{folder};
      QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) all.append(it.next());
      for (const QString& path : all)
        if (path != except && !Chown(path, kNobody))
          return ::testing::AssertionFailure() << "chown " << path.toStdString() << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
  }

  // VelkoPC's environment, its driver listening on socketPath.
  std::map<std::string, std::string> Environment(const QString& socketPath) const {
    std::map<std::string, std::string> env;
    env["VELKO_HOME"] = home.toStdString();
    env["HOME"] = (work.path() + QStringLiteral("/user")).toStdString();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_PLUGIN_PATH"] = VELKO_DRIVE_PLUGIN_PATH;
    env["QT_QPA_GENERIC_PLUGINS"] = "velko_drive:" + socketPath.toStdString();
    env["VELKO_SOUND_DEVICE"] = "null";
    env["VELKO_LOGIN_USER"] = "";
    env["VELKO_LOGIN_PASSWORD"] = "";
    env["XDG_RUNTIME_DIR"] = "";
    // Nothing outside this machine: the platform and discovery go to loopback
    // ports nobody serves.
    env["TUNNIX_PLATFORM_IP"] = "127.0.0.1";
    env["TUNNIX_LOCATOR_PORT"] = "9";
    env["VELKO_DISCOVERY_TARGET"] = "127.0.0.1:9";
    env["VELKO_PEERLINK_INIT"] = "dir=127.0.0.1:9";
    return env;
  }

  ::testing::AssertionResult Start(bool asNobody = false) {
    const std::map<std::string, std::string> env = Environment(socket);
    std::vector<std::string> argv{VELKOPC_BIN};
    if (asNobody) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) return ::testing::AssertionFailure() << "no /usr/bin/setpriv";
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VELKOPC_BIN};
    }
    std::string error;
    if (!velko.Start(argv, env, (work.path() + QStringLiteral("/velkopc.log")).toStdString(), &error))
      return ::testing::AssertionFailure() << error;
    if (!drive.Connect(socket.toStdString(), std::chrono::seconds(120), &error))
      return ::testing::AssertionFailure() << "VelkoPC did not come up: " << error << "\n"
                                           << ReadAll(work.path() + QStringLiteral("/velkopc.log")).toStdString();
    return ::testing::AssertionSuccess();
  }

  // The text of the message box that comes up before the window named
  // `then` shows (empty when that window shows first).
  QString BoxBefore(const QString& then) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      const Reply box = drive.MessageBox(0);
      if (box) return box.Text("text");
      const Reply w = drive.Read(then, 0);
      if (w && w.Flag("visible")) return QString();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "neither a message box nor " << then.toStdString() << " came up";
    return QString();
  }

  // Reads the box that must be open now, checks it and presses OK.
  void ExpectBox(const char* fragment, const char* when) {
    const Reply box = drive.MessageBox(30000);
    ASSERT_TRUE(box) << when << ": no message box (" << box.error << ")";
    EXPECT_TRUE(box.Text("text").contains(QString::fromUtf8(fragment)))
        << when << ": the user was told \"" << box.Text("text").toStdString() << "\"";
    ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
  }

  void CloseWithYes() {
    ASSERT_TRUE(drive.Click(QStringLiteral("Client/btnWinClose")));
    const Reply box = drive.MessageBox(30000);
    ASSERT_TRUE(box) << box.error;
    ASSERT_EQ(box.Text("text"), QStringLiteral("Do you want to close VelkoPC?"));
    ASSERT_TRUE(drive.Press(QStringLiteral("Yes")));
    WaitEnd();
  }

  void WaitEnd() {
    int code = -1;
    ASSERT_TRUE(velko.WaitExit(std::chrono::seconds(120), &code)) << "VelkoPC did not end";
    EXPECT_EQ(code, 0);
    drive.Close();
  }

  QTemporaryDir work;
  QString home, run, socket;
  velko::drive::Client drive;
  velko::drive::Process velko;
};

TEST_P(Startup, EachStoreThatCannotServe) {
  const StoreCase& c = GetParam();
  const std::string as = c.as, mode = c.mode, store = c.store;
  if (as == "root" && !IsRoot()) GTEST_SKIP() << "needs root";
  if (mode == "otherowner" && !IsRoot()) GTEST_SKIP() << "needs root to give a file to another user";
  const bool asNobody = AsNormalUser(c);
  const LivedIn& t = Template();
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/log")));
  for (const QString& f : t.files) ASSERT_TRUE(QFile::copy(t.dir + QLatin1Char('/') + f, home + QLatin1Char('/') + f));
  const QString path = home + QLatin1Char('/') + QLatin1String(c.store);
  const QByteArray good = ReadAll(path);
  ASSERT_FALSE(good.isEmpty()) << c.store;
  if (mode == "missing") {
    ASSERT_TRUE(QFile::remove(path));
  } else if (mode == "empty") {
    ASSERT_TRUE(WriteAll(path, QByteArray()));
  } else if (mode == "truncated") {
    ASSERT_TRUE(WriteAll(path, good.left(good.size() / 2)));
  } else if (mode == "random") {
    QByteArray bytes(good.size(), '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(WriteAll(path, bytes));
  } else if (mode == "foreign") {
    ASSERT_TRUE(WriteAll(path, ForeignDatabase(work.path())));
  } else if (mode == "readonly") {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0400), 0);
  } else if (mode == "readable") {
    // Another user's, which this one may read but not write.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  } else if (mode == "directory") {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    for (const QString& f : {path, path + QStringLiteral("/inside")})
      ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const QByteArray before = ReadAll(path);
  // Owned by another user: root for the program that runs as nobody, nobody
  // for the program that runs as root.
  const bool otherOwner = mode == "otherowner" || mode == "readable";
  if (asNobody) {
    ASSERT_TRUE(HandOver(otherOwner ? path : QString()));
  } else if (otherOwner) {
    ASSERT_TRUE(Chown(path, kNobody));
  }
  // Another user's store is never written: the normal user may not, and
  // root does not (it would become root's, lost to its owner).
  const bool leftAlone = mode == "readonly" || mode == "directory" || otherOwner;

  ASSERT_TRUE(Start(asNobody));
  // Before the login: what the settings and user stores have to tell.
  const QString told = BoxBefore(QStringLiteral("QLogin"));
  if (c.toldBefore) {
    for (const QString& part : QString::fromUtf8(c.toldBefore).split(QLatin1Char('|')))
      EXPECT_TRUE(told.contains(part)) << "before the login the user was told \"" << told.toStdString() << "\"";
    ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
  } else {
    EXPECT_TRUE(told.isEmpty()) << "before the login the user was told \"" << told.toStdString() << "\"";
  }
  ASSERT_TRUE(drive.Wait(QStringLiteral("QLogin"), QStringLiteral("visible"), 60000));

  // The login: the remembered one, or typed.
  if (c.rememberedRefused) {
    ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
    ExpectBox("The remembered login has ended", "the remembered login");
  }
  if (c.typedPassword) {
    ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
    ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(c.typedPassword)));
  } else {
    const Reply field = drive.Read(QStringLiteral("QLogin/passwdEdit"));
    ASSERT_TRUE(field);
    ASSERT_FALSE(field.Text("text").isEmpty()) << "the remembered login was not offered";
  }
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));

  if (c.cameras < 0) {
    // Nobody can log in, and the login says why.
    const Reply box = drive.MessageBox(30000);
    ASSERT_TRUE(box) << "the login said nothing (" << box.error << ")";
    EXPECT_TRUE(box.Text("text").contains(QStringLiteral("users.db cannot be used (") +
                                          QString::fromUtf8(c.toldBefore).section(QLatin1Char('|'), 0, 0).section(QLatin1Char('('), 1)))
        << "the login said \"" << box.Text("text").toStdString() << "\"";
    ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
    ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/cancelButton")));
    WaitEnd();
  } else {
    // The main window and what the camera list has to tell.
    const QString toldAfter = BoxBefore(QStringLiteral("Client"));
    ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000)) << "no main window";
    const Reply afterBox = drive.MessageBox(c.toldAfter ? 30000 : 1000);
    if (c.toldAfter) {
      ASSERT_TRUE(afterBox) << "after the login the user was told nothing (" << afterBox.error << ")";
      EXPECT_TRUE(afterBox.Text("text").contains(QString::fromUtf8(c.toldAfter)))
          << "after the login the user was told \"" << afterBox.Text("text").toStdString() << "\"";
      ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
    } else {
      EXPECT_FALSE(afterBox) << "after the login the user was told \"" << afterBox.Text("text").toStdString() << "\""
                             << toldAfter.toStdString();
    }
    const Reply tree = drive.Read(QStringLiteral("Client/deviceTree"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree.Rows().size() - 1, c.cameras) << tree.Rows().join(QStringLiteral(", ")).toStdString();
    if (store == kIdentity && !leftAlone) {
      // The P2P library writes its record once it is up.
      const QString identity = home + QLatin1Char('/') + QLatin1String(kIdentity);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!IsIdentityRecord(ReadAll(identity)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(IsIdentityRecord(ReadAll(identity))) << "no identity record after the start";
    }
    CloseWithYes();
  }
  if (HasFatalFailure()) return;
  // The program, run as a normal user, made everything it left as her.
  if (asNobody) {
    EXPECT_EQ(NotOwnedBy(home, kNobody, {path}).join(QStringLiteral(", ")).toStdString(), "");
  }

  // What is kept aside is what was there, byte for byte.
  const QFileInfo storeInfo(path);
  QStringList aside = QDir(storeInfo.path()).entryList({storeInfo.fileName() + QStringLiteral(".damaged-*")},
                                                        QDir::Files);
  aside = aside.filter(QRegExp(QStringLiteral("damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?$")));
  if (c.keptAside) {
    ASSERT_EQ(aside.size(), 1) << aside.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(ReadAll(storeInfo.path() + QLatin1Char('/') + aside[0]), before)
        << "the kept file differs from what was there";
  } else {
    EXPECT_TRUE(aside.isEmpty()) << aside.join(QStringLiteral(", ")).toStdString();
  }
  // What cannot be used is left as it was.
  if (leftAlone) {
    if (mode == "directory") {
      EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir()) << "the folder in the store's place was moved";
    } else {
      EXPECT_EQ(ReadAll(path), before) << "a store that could not be used was written";
    }
    if (mode == "readonly") {
      EXPECT_EQ(QFileInfo(path).permissions() & QFile::WriteOwner, 0) << "a read-only store was made writable";
    }
    if (otherOwner) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
      EXPECT_EQ(st.st_uid, asNobody ? 0u : kNobody) << "another user's store changed hands";
      EXPECT_EQ(st.st_mode & 0777, mode == "readable" ? 0644u : 0600u) << "another user's store changed its mode";
    }
  }
  if (store == kIdentity && !leftAlone) {
    EXPECT_TRUE(IsIdentityRecord(ReadAll(path))) << "the identity file was not renewed";
  }

  // Nothing stored in the other stores is lost.
  const QByteArray folder = QFile::encodeName(home);
  const bool storeReadable = mode == "readonly" || otherOwner;
  if (store != "velko.ini" || storeReadable) {
    VelkoSettings s(home);
    s.Load();
    EXPECT_EQ(s.CipherKey(), t.key) << "the settings lost their key";
    EXPECT_EQ(s.PlatformAccount(), QStringLiteral("demo")) << "the settings lost the platform account";
  }
  if (store != "users.db" || storeReadable) {
    User_local_SetDataFolder(folder.constData());
    ASSERT_EQ(User_local_Init(), LOGIN_OK);
    EXPECT_EQ(User_local_login(Text32(kUser).buf, Text32(kPassword).buf), LOGIN_OK) << "the account lost its password";
    User_local_UnInit();
  } else if (mode != "directory") {
    User_local_SetDataFolder(folder.constData());
    ASSERT_EQ(User_local_Init(), LOGIN_OK);
    EXPECT_EQ(User_local_login(Text32(kUser).buf, Text32(kInitialPassword).buf), LOGIN_OK)
        << "no initial account in the new user store";
    User_local_UnInit();
  }
  if (store != "localusr.db" || storeReadable) {
    CLocalUsers users(home + QStringLiteral("/localusr.db"));
    ASSERT_TRUE(users.Read());
    ASSERT_EQ(users.Records().size(), 1) << "the remembered user was lost";
    EXPECT_EQ(FieldText(users.Records()[0].szUser), QByteArray(kUser));
  }
  if (store != "norvik.db" || storeReadable) {
    ASSERT_EQ(SDK_NORVIK_Init(folder.constData()), NORVIK_OK);
    std::vector<DeviceInfo_s> stored(NORVIK_MAX_DEVICES);
    int32_t count = 0;
    ASSERT_EQ(SDK_NORVIK_GetDevInfo(stored.data(), &count), NORVIK_OK);
    SDK_NORVIK_UnInit();
    ASSERT_EQ(count, 2) << "cameras were lost";
    EXPECT_EQ(FieldText(stored[0].szDevId), QByteArray("CAM-P2P-1"));
    // The camera's password opens under the installation's key: kept sealed
    // while the settings could not open it, never stored empty.
    SetPasswordKey(reinterpret_cast<const uint8_t*>(t.key.constData()));
    char plain[kPasswordFieldBytes] = {};
    EXPECT_EQ(DecodePassword(stored[0].szPasswd, plain), PWD_OK) << "the camera's stored password was lost";
    EXPECT_STREQ(plain, kCameraPassword);
    if (store == "velko.ini") {
      EXPECT_EQ(QByteArray(stored[0].szPasswd, kPasswordFieldBytes), t.sealed) << "the sealed password was changed";
    }
  }
  if (store != "storage.db" || storeReadable) {
    const StorSettings record = CStorage(home, std::make_shared<NoDisks>(), false).GetStorConfig();
    EXPECT_STREQ(record.config.recordDir, kRecordDir) << "the record settings were lost";
    EXPECT_EQ(record.config.cover, 0) << "the record settings were lost";
  }
  if (store != "download.db" || storeReadable) {
    QString kept, error;
    EXPECT_TRUE(downloadfolder::Load(home + QStringLiteral("/download.db"), &kept, &error)) << error.toStdString();
    EXPECT_EQ(kept, QString::fromLatin1(kDownloads)) << "the download folder was lost";
  }
  // (another user's file keeps the mode its owner gave it)
  QStringList wide = NotPrivate(home);
  if (mode == "readable") wide = wide.filter(QRegExp(QStringLiteral("^(?!") + QRegExp::escape(path) + QStringLiteral(" )")));
  EXPECT_EQ(wide.join(QStringLiteral(", ")).toStdString(), "");
  // Nothing SQLite keeps beside a store is left after the run.
  QStringList beside = QDir(home).entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm"), QStringLiteral("*-journal")},
                                            QDir::Files | QDir::Hidden);
  EXPECT_EQ(beside.join(QStringLiteral(", ")).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Stores, Startup, testing::ValuesIn(kCases), CaseName);

// Every file and folder below folder (itself included): its owner, mode and,
// for a file, its bytes.
std::map<QString, QString> Snapshot(const QString& folder) {
  std::map<QString, QString> all;
  QStringList paths{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths.append(it.next());
  for (const QString& path : paths) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    all[path] = QStringLiteral("uid %1 mode %2 ").arg(st.st_uid).arg(st.st_mode & 07777, 0, 8) +
                (S_ISREG(st.st_mode) ? QString::fromLatin1(ReadAll(path).toHex()) : QStringLiteral("folder"));
  }
  return all;
}

// The lived-in data folder, copied in.
void FillHome(const QString& home) {
  const LivedIn& t = Template();
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/log")));
  for (const QString& f : t.files) ASSERT_TRUE(QFile::copy(t.dir + QLatin1Char('/') + f, home + QLatin1Char('/') + f));
}

// Root on a user's data folder (sudo beside the user's own program) does not
// start: it says why, and leaves every file and folder of the user's tree as
// it was, down to its owner (no log, no lock, no store of root's), whether
// the data folder is lived in, holds no localusr.db yet, or is not made yet.
TEST_F(Startup, RootOnAUsersDataFolderSaysWhyAndWritesNothing) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const QString owner = work.path() + QStringLiteral("/home");
  const QString userHome = work.path() + QStringLiteral("/user");
  struct Case {
    const char* what;
    const char* dataFolder;  // below the user's folder
    bool livedIn;
  } const cases[] = {
      {"a lived-in folder", "", true},
      {"a folder without localusr.db", "", false},
      {"a folder not made yet", "/sub/home", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home = owner;
    QDir(owner).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(owner));
    if (c.livedIn) FillHome(owner);
    ASSERT_TRUE(HandOver(QString()));
    home = owner + QLatin1String(c.dataFolder);
    std::map<QString, QString> before = Snapshot(owner);
    const std::map<QString, QString> userBefore = Snapshot(userHome);
    ASSERT_TRUE(Start());
    const Reply box = drive.MessageBox(60000);
    ASSERT_TRUE(box) << "root was told nothing (" << box.error << ")";
    EXPECT_TRUE(box.Text("text").contains(QStringLiteral("VelkoPC runs as root here, but its data folder %1 belongs "
                                                         "to the user nobody").arg(home)))
        << box.Text("text").toStdString();
    EXPECT_TRUE(box.Text("text").contains(QStringLiteral("please start it as nobody"))) << box.Text("text").toStdString();
    ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
    int code = -1;
    ASSERT_TRUE(velko.WaitExit(std::chrono::seconds(120), &code)) << "VelkoPC did not end";
    EXPECT_EQ(code, 1);
    drive.Close();
    EXPECT_EQ(Snapshot(owner), before) << "the user's data folder changed";
    EXPECT_EQ(Snapshot(userHome), userBefore) << "the user's home changed";
  }
  home = owner;
}

// What a run as root left in the user's data folder (its stores, the P2P
// library's identity file, the lock) is named to the user at her next start,
// with the way to give it back; she gets in, and every file keeps its bytes
// and its owner.
TEST_F(Startup, WhatAnEarlierRunAsRootLeftIsNamedToTheOwner) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to leave files as root";
  FillHome(home);
  ASSERT_TRUE(HandOver(QString()));
  const QStringList roots{QStringLiteral("storage.db"), QStringLiteral("localusr.db"), QLatin1String(kIdentity),
                          QStringLiteral("velko.lock")};
  ASSERT_TRUE(WriteAll(home + QStringLiteral("/velko.lock"), QByteArray()));
  for (const QString& f : roots) {
    ASSERT_TRUE(Chown(home + QLatin1Char('/') + f, 0)) << f.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(home + QLatin1Char('/') + f).constData(), 0600), 0);
  }
  const std::map<QString, QString> before = Snapshot(home);
  ASSERT_TRUE(Start(true));
  const QString told = BoxBefore(QStringLiteral("QLogin"));
  EXPECT_TRUE(told.contains(QStringLiteral("These files in the data folder %1 " ROOTS).arg(home))) << told.toStdString();
  for (const QString& f : roots) EXPECT_TRUE(told.contains(f)) << f.toStdString() << " is not named: " << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("sudo chown -R nobody \"%1\"").arg(home))) << told.toStdString();
  ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("QLogin"), QStringLiteral("visible"), 60000));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000)) << "no main window";
  // (the P2P library's word on license.dat may come in a box of its own)
  QString toldAfter;
  for (Reply box = drive.MessageBox(30000); box; box = drive.MessageBox(5000)) {
    toldAfter += box.Text("text");
    ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
  }
  EXPECT_TRUE(toldAfter.contains(QStringLiteral("storage.db cannot be opened (it cannot be read: Permission denied)")))
      << toldAfter.toStdString();
  EXPECT_TRUE(toldAfter.contains(QStringLiteral("license.dat cannot be opened: Permission denied")))
      << toldAfter.toStdString();
  const Reply tree = drive.Read(QStringLiteral("Client/deviceTree"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree.Rows().size() - 1, 2) << tree.Rows().join(QStringLiteral(", ")).toStdString();
  CloseWithYes();
  if (HasFatalFailure()) return;
  const std::map<QString, QString> after = Snapshot(home);
  for (const QString& f : roots) {
    const QString path = home + QLatin1Char('/') + f;
    EXPECT_EQ(after.count(path) ? after.at(path) : QString(), before.at(path)) << f.toStdString() << " changed";
  }
  QStringList allowed;
  for (const QString& f : roots) allowed << home + QLatin1Char('/') + f;
  EXPECT_EQ(NotOwnedBy(home, kNobody, allowed).join(QStringLiteral(", ")).toStdString(), "");
  EXPECT_EQ(NotPrivate(home).join(QStringLiteral(", ")).toStdString(), "");
}

// A first start on an empty data folder tells nothing about the stores, and
// says once that cameras added by ID stay offline without a platform account.
TEST_F(Startup, AFirstStartTellsOnlyOfTheMissingPlatformAccount) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kInitialPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000));
  const Reply box = drive.MessageBox(1000);
  EXPECT_FALSE(box) << "the user was told \"" << box.Text("text").toStdString() << "\"";
  const Reply tip = drive.Wait(QStringLiteral("accountTip"), QStringLiteral("visible"), 30000);
  ASSERT_TRUE(tip) << "no notice of the missing platform account";
  const Reply text = drive.Read(QStringLiteral("accountTip/msgLabel"));
  EXPECT_TRUE(text.Text("text").contains(QStringLiteral("cameras added by ID stay offline until Platform/account")))
      << text.Text("text").toStdString();
  const Reply status = drive.Read(QStringLiteral("Client/statusBKLabel"));
  EXPECT_TRUE(status.Text("text").contains(QStringLiteral("no platform account"))) << status.Text("text").toStdString();
  CloseWithYes();
  EXPECT_EQ(NotPrivate(home).join(QStringLiteral(", ")).toStdString(), "");
}

// A start that ended at the login (cancelled, as a newcomer does who looks
// first) leaves the user stores but never reached the main window: the next
// start that logs in is a first start, with no word of stores "missing"
// that were never made. Once the main window was up, the folder counts as
// used: a camera list lost after that is told.
TEST_F(Startup, AStartThatEndedAtTheLoginIsNoSignOfLostData) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/cancelButton")));
  WaitEnd();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QFileInfo::exists(home + QStringLiteral("/users.db")));
  EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/velko.ran")));

  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kInitialPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000));
  const Reply box = drive.MessageBox(1000);
  EXPECT_FALSE(box) << "the user was told \"" << box.Text("text").toStdString() << "\"";
  if (box) { ASSERT_TRUE(drive.Press(QStringLiteral("OK"))); }
  CloseWithYes();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/velko.ran")));

  // Every store the main window makes gone: the marker still says the folder was used.
  for (const char* name : {"norvik.db", "storage.db", "download.db"})
    ASSERT_TRUE(QFile::remove(home + QLatin1Char('/') + QLatin1String(name))) << name;
  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kInitialPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000));
  const Reply lost = drive.MessageBox(30000);
  ASSERT_TRUE(lost) << "the lost camera list was not told";
  EXPECT_TRUE(lost.Text("text").contains(QStringLiteral("norvik.db"))) << lost.Text("text").toStdString();
  ASSERT_TRUE(drive.Press(QStringLiteral("OK")));
  CloseWithYes();
}

// The first start of a data folder whose velko.ini was prepared without a
// key (as the demo set writes it: the platform account only) makes the key
// and says nothing about camera passwords, on the console, in the log or in
// a box: none were stored. (It printed "stored camera passwords must be
// entered again!!!".)
TEST_F(Startup, AFirstStartWithAPreparedSettingsFileSaysNothingOfPasswords) {
  ASSERT_TRUE(QDir().mkpath(home));
  ASSERT_TRUE(WriteAll(home + QStringLiteral("/velko.ini"),
                       "[Velko]\nformat=1\n\n[Platform]\naccount=demo\npassword=demo-pass\nip=127.0.0.1\n"));
  ASSERT_EQ(::chmod(QFile::encodeName(home + QStringLiteral("/velko.ini")).constData(), 0600), 0);
  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kInitialPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000));
  const Reply box = drive.MessageBox(1000);
  EXPECT_FALSE(box) << "the user was told \"" << box.Text("text").toStdString() << "\"";
  CloseWithYes();
  if (HasFatalFailure()) return;
  VelkoSettings settings(home);
  settings.Load();
  EXPECT_EQ(settings.CipherKey().size(), 16) << "no key was made";
  EXPECT_EQ(settings.PlatformAccount(), QStringLiteral("demo"));
  for (const QString& file : {work.path() + QStringLiteral("/velkopc.log"), home + QStringLiteral("/log/Velko.log")}) {
    const QByteArray said = ReadAll(file);
    EXPECT_FALSE(said.isEmpty()) << file.toStdString();
    for (const char* word : {"password", "entered again"})
      EXPECT_FALSE(said.toLower().contains(word)) << file.toStdString() << " says \"" << word << "\":\n"
                                                  << said.right(3000).constData();
  }
}

// A second VelkoPC on the data folder of a running one says so and ends: in
// the language its user chose at the last login here, whatever the system's
// language is. (It spoke the system's language, so a user who had chosen
// German met an English box.)
TEST_F(Startup, ASecondVelkoPCSaysSoInTheLanguageChosenAtTheLastLogin) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(BoxBefore(QStringLiteral("QLogin")), QString());
  const QString folder = QDir::toNativeSeparators(home);
  const struct {
    int chosen;          // the language of localusr.db's first record
    const char* system;  // the system's locale
    QString text;
  } cases[] = {
      {1, "en_US.UTF-8", QStringLiteral("VelkoPC l\u00e4uft schon f\u00fcr den Datenordner %1.").arg(folder)},
      {0, "de_DE.UTF-8", QStringLiteral("VelkoPC is already running for the data folder %1.").arg(folder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.chosen << ", system " << c.system);
    LocalUsr_s record{};
    std::strcpy(record.szUser, kUser);
    record.nLanguage = c.chosen;
    CLocalUsers users(home + QStringLiteral("/localusr.db"));
    ASSERT_TRUE(users.Save(record));

    const QString secondSocket = run + QStringLiteral("/second.sock");
    std::map<std::string, std::string> env = Environment(secondSocket);
    env["LC_ALL"] = c.system;
    env["LANG"] = c.system;
    velko::drive::Process second;
    velko::drive::Client secondDrive;
    std::string error;
    ASSERT_TRUE(second.Start({VELKOPC_BIN}, env, (work.path() + QStringLiteral("/second.log")).toStdString(), &error))
        << error;
    ASSERT_TRUE(secondDrive.Connect(secondSocket.toStdString(), std::chrono::seconds(120), &error)) << error;
    const Reply box = secondDrive.MessageBox(60000);
    ASSERT_TRUE(box) << box.error;
    EXPECT_EQ(box.Text("text"), c.text);
    ASSERT_TRUE(secondDrive.Press(QStringLiteral("OK")));
    int code = -1;
    ASSERT_TRUE(second.WaitExit(std::chrono::seconds(120), &code)) << "the second VelkoPC did not end";
    EXPECT_EQ(code, 1);
    secondDrive.Close();
    QFile::remove(secondSocket);
  }
  // The first one is still at its login.
  const Reply login = drive.Read(QStringLiteral("QLogin"));
  EXPECT_TRUE(login && login.Flag("visible"));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/cancelButton")));
  WaitEnd();
}

class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "velko_startup_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QCoreApplication* app_ = nullptr;
};

testing::Environment* const g_app = testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
