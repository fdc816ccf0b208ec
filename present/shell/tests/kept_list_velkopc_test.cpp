// The kept camera list through the real VelkoPC, driven through its windows
// by tools/velko_drive, with its data folder on a small disk of its own (a
// tmpfs in a mount namespace): a full-disk exit with a deletion, a start on
// the still-full disk, space freed, another deletion, a normal exit and a
// start; each start's tree against what the user did last. The table of
// what it saw is printed. Root with another user's HOME changes nothing in
// that home. Needs root for the mount.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "devicerecords.h"
#include "drive_client.h"
#include "drive_process.h"
#include "norvik.h"
#include "settings.h"
#include "small_disk.h"
#include "velko_testing/in_child.h"

namespace {

using velko::drive::Reply;

// The login name and password typed into QLogin below; the same two values are also passed to
// VelkoPC in VELKO_LOGIN_USER and VELKO_LOGIN_PASSWORD.
const char kUser[] = "admin";
const char kPassword[] = "Kept-List-1";

// One run of VelkoPC on the data folder: the texts of the boxes it showed,
// the cameras its tree showed after the login.
class VelkoRun {
 public:
  // Any failure while starting, connecting or logging in sets problem_ and returns early; Delete
  // and Close then do nothing, so callers check problem_ before trusting tree_ or boxes_.
  VelkoRun(const QString& work, const QString& data, const QString& home) {
    const QString socket = work + QStringLiteral("/drive.sock");
    // A socket file left by the previous run in the same work folder is removed so that this run's
    // connection starts fresh.
    QFile::remove(socket);
    std::map<std::string, std::string> env;
    env["VELKO_HOME"] = data.toStdString();
    env["HOME"] = home.toStdString();
    env["XDG_CACHE_HOME"] = "";
    // TMPDIR points into work, and work/tmp/velko-0 is one of the folders the row lambda scans for
    // kept lists.
    env["TMPDIR"] = (work + QStringLiteral("/tmp")).toStdString();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_PLUGIN_PATH"] = VELKO_DRIVE_PLUGIN_PATH;
    // The socket path given to the plugin here is the same path drive_.Connect uses just below.
    env["QT_QPA_GENERIC_PLUGINS"] = "velko_drive:" + socket.toStdString();
    env["VELKO_SOUND_DEVICE"] = "null";
    env["VELKO_LOGIN_USER"] = kUser;
    env["VELKO_LOGIN_PASSWORD"] = kPassword;
    env["TUNNIX_PLATFORM_IP"] = "127.0.0.1";
    env["TUNNIX_LOCATOR_PORT"] = "9";
    env["VELKO_PEERLINK_INIT"] = "dir=127.0.0.1:9";
    env["VELKO_DISCOVERY_TARGET"] = "127.0.0.1:9";
    std::string error;
    // Connect waits up to 120 seconds, and error holds the message from whichever of the two steps
    // failed.
    if (!process_.Start({VELKOPC_BIN}, env, (work + QStringLiteral("/velkopc.log")).toStdString(), &error) ||
        !drive_.Connect(socket.toStdString(), std::chrono::seconds(120), &error)) {
      problem_ = "VelkoPC did not come up: " + error;
      return;
    }
    // Boxes shown before the login window are recorded and answered with OK, and the login is
    // typed only once QLogin is visible with no box pending.
    if (!PastNotices(QStringLiteral("QLogin"))) return;
    drive_.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser));
    drive_.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kPassword));
    drive_.Click(QStringLiteral("QLogin/loginButton"));
    if (!PastNotices(QStringLiteral("Client"))) return;
    const Reply tree = drive_.Read(QStringLiteral("Client/deviceTree"));
    // Only the first text of each row is read, and only rows beginning with "Cam " are kept, in
    // tree order; the test compares these lists in order.
    for (const QJsonValue& v : tree.body[QStringLiteral("rows")].toArray()) {
      const QString text = v.toObject()[QStringLiteral("texts")].toArray().first().toString();
      if (text.startsWith(QStringLiteral("Cam "))) tree_ << text;
    }
  }

  // Deletes a camera through the tree's menu; the box that follows (a
  // save that failed) is answered.
  void Delete(const QString& name) {
    if (!problem_.empty()) return;
    // Right-clicks the row whose text is name, then chooses Delete from the menu that opens.
    drive_.ClickItem(QStringLiteral("Client/deviceTree"), name, QStringLiteral("right_click"));
    const Reply menu = drive_.Menu(QStringLiteral("Delete"));
    if (!menu) problem_ = "no Delete in the menu: " + menu.error;
    // Waits the full two seconds, so a deletion that raises no box still costs two seconds.
    Boxes(2000);
  }

  // Closes the main window, answers Yes and every box, waits for the end.
  void Close() {
    if (!problem_.empty()) return;
    drive_.Click(QStringLiteral("Client/btnWinClose"));
    // Waits up to 30 seconds for the exit question; if none comes, Yes is not pressed and the loop
    // below still waits for the process to end.
    const Reply ask = drive_.MessageBox(30000);
    if (ask) drive_.Press(QStringLiteral("Yes"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int code = -1;
    // Polls for the exit every 200 ms for up to 120 seconds. Between polls, any box (for example a
    // failed save at exit) is recorded and answered, so it cannot hold the exit open.
    while (std::chrono::steady_clock::now() < end && !process_.WaitExit(std::chrono::milliseconds(200), &code)) {
      const Reply box = drive_.MessageBox(0);
      if (box) {
        boxes_ << box.Text("text");
        drive_.Press(QStringLiteral("OK"));
      }
    }
    drive_.Close();
  }

  // boxes_ gathers every box text across the start, Delete and Close, in the order they appeared.
  QStringList tree_, boxes_;
  std::string problem_;

 private:
  // Keeps listening for the whole waitMs even after a box, because a second box may follow the
  // first.
  void Boxes(int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
      const Reply box = drive_.MessageBox(200);
      if (!box) continue;
      boxes_ << box.Text("text");
      drive_.Press(QStringLiteral("OK"));
    }
  }
  bool PastNotices(const QString& name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      const Reply box = drive_.MessageBox(0);
      if (box) {
        boxes_ << box.Text("text");
        drive_.Press(QStringLiteral("OK"));
        continue;
      }
      const Reply w = drive_.Read(name, 0);
      // Succeeds only if the window is visible and a further one-second wait shows no box, so a
      // box that appears just after the window is still answered here.
      if (w && w.Flag("visible") && !drive_.MessageBox(1000)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    problem_ = name.toStdString() + " did not come up";
    return false;
  }

  velko::drive::Process process_;
  velko::drive::Client drive_;
};

std::string Joined(const QStringList& l) { return l.join(QStringLiteral(", ")).toStdString(); }

TEST(KeptListThroughVelkoPC, EachStartShowsWhatTheUserDidLast) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  QTemporaryDir work;
  const QString mnt = work.path() + QStringLiteral("/mnt");
  const QString data = mnt + QStringLiteral("/velko");
  // The user's home (for the kept list's private folder) on the machine's
  // disk; in the root case it belongs to another user.
  const QString home = work.path() + QStringLiteral("/home");
  ASSERT_TRUE(QDir().mkpath(mnt));
  ASSERT_TRUE(QDir().mkpath(work.path() + QStringLiteral("/tmp")));
  // The closure's string is the test's verdict: empty means pass, and text beginning "SKIP: "
  // becomes a skip below.
  const std::string out = velko_testing::InChild([&]() -> std::string {
    const std::string mounted = smalldisk::Mount(mnt, "size=16m");
    // Mount returns an empty string on success; any other text is returned as the child's output.
    if (!mounted.empty()) return mounted;
    std::string table =
        "\n| step | disk | tree after the start | boxes | kept list after the step |\n|---|---|---|---|---|\n";
    std::string failures;
    // The false pass runs three starts and exits. The true pass does one full-disk exit with home
    // owned by uid 65534, then moves on.
    for (const bool foreignHome : {false, true}) {
      // Each pass begins with empty data and home folders, and the filler from the last pass is
      // removed so the setup has room.
      QDir(data).removeRecursively();
      QDir(home).removeRecursively();
      QFile::remove(mnt + QStringLiteral("/filler"));
      QDir().mkpath(data);
      QDir().mkpath(home);
      if (foreignHome) {
        ::chown(QFile::encodeName(home).constData(), 65534, 65534);
        ::chmod(QFile::encodeName(home).constData(), 0755);
      }
      {
        // Seeds the data folder before any run with a platform account and three ONVIF cameras,
        // CAMID-1 to CAMID-3, named Cam 1 to Cam 3. If Init fails, the child ends with "init
        // failed".
        VelkoSettings settings(data);
        settings.Load();
        settings.SetPlatformAccount(QStringLiteral("demo"), QStringLiteral("demo-pass"));
        settings.Save();
        if (SDK_NORVIK_Init(QFile::encodeName(data).constData()) != NORVIK_OK) return "init failed";
        std::vector<DeviceInfo_s> list(3);
        for (int i = 0; i < 3; ++i) {
          // Zeroes each record so that every field not set below stays zero.
          std::memset(&list[i], 0, sizeof list[i]);
          SetFieldText(list[i].szDevId, "CAMID-" + QByteArray::number(i + 1));
          SetFieldText(list[i].szName, "Cam " + QByteArray::number(i + 1));
          SetFieldText(list[i].szIp, "127.0.0.1");
          SetFieldText(list[i].szAddr, "http://127.0.0.1:9/onvif/device_service");
          list[i].byType = DEVICE_TYPE_ONVIF;
        }
        SDK_NORVIK_ReplaceDevAll(list.data(), 3);
        SDK_NORVIK_UnInit();
      }
      // Appends one table row. Newlines in box texts become spaces and texts longer than 150
      // characters are cut with "...", so each row stays on one line; kept lists files matching
      // *unsaved.devices in the three folders.
      const auto row = [&](const std::string& step, const char* disk, const VelkoRun& run) {
        QStringList boxes;
        for (QString box : run.boxes_) {
          box.replace(QLatin1Char('\n'), QLatin1Char(' '));
          boxes << (box.size() > 150 ? box.left(150) + QStringLiteral("...") : box);
        }
        QStringList kept;
        for (const QString& dir : {data, home + QStringLiteral("/.cache/velko"), work.path() + QStringLiteral("/tmp/velko-0")})
          for (const QString& f : QDir(dir).entryList({QStringLiteral("*unsaved.devices")}, QDir::Files))
            kept << dir + QLatin1Char('/') + f;
        table += "| " + step + " | " + disk + " | " + Joined(run.tree_) + " | " +
                 boxes.join(QStringLiteral(" // ")).toStdString() + " | " + Joined(kept) + " |\n";
      };
      if (foreignHome) {
        // Root with HOME set to another user's home: a full-disk exit with a
        // deletion changes nothing there.
        const QStringList before = smalldisk::Listing(home);
        VelkoRun run(work.path(), data, home);
        // The disk is filled after the start, so startup has room but the deletion and the exit
        // meet a full disk.
        smalldisk::Fill(mnt + QStringLiteral("/filler"));
        run.Delete(QStringLiteral("Cam 2"));
        run.Close();
        row("root, HOME of uid 65534: start, fill, delete Cam 2, exit", "full", run);
        const QStringList after = smalldisk::Listing(home);
        table += "\nthe home before: [" + Joined(before) + "]\nthe home after: [" + Joined(after) + "]\n";
        if (after != before) failures += "the other user's home changed\n";
        if (!run.problem_.empty()) failures += run.problem_ + "\n";
        continue;
      }
      const auto expect = [&failures](const VelkoRun& run, const QStringList& want, const char* step) {
        if (!run.problem_.empty()) failures += std::string(step) + ": " + run.problem_ + "\n";
        if (run.tree_ != want)
          failures += std::string(step) + ": the tree shows [" + Joined(run.tree_) + "], the user had [" +
                      Joined(want) + "]\n";
      };
      {
        VelkoRun run(work.path(), data, home);
        expect(run, {QStringLiteral("Cam 1"), QStringLiteral("Cam 2"), QStringLiteral("Cam 3")}, "first start");
        smalldisk::Fill(mnt + QStringLiteral("/filler"));
        run.Delete(QStringLiteral("Cam 2"));
        run.Close();
        row("1 start; disk filled; delete Cam 2; exit", "full", run);
      }
      {
        smalldisk::Fill(mnt + QStringLiteral("/filler"));  // what the exit left free
        VelkoRun run(work.path(), data, home);
        // The deletion of Cam 2 must outlive the full-disk exit, so this start expects Cam 1 and
        // Cam 3.
        expect(run, {QStringLiteral("Cam 1"), QStringLiteral("Cam 3")}, "start on the still-full disk");
        row("2 start", "full", run);
        // The filler is removed within the same run, so the second deletion and its exit find
        // room.
        QFile::remove(mnt + QStringLiteral("/filler"));
        // Clears the boxes already shown in the "2 start" row, so the next row lists only those
        // from this deletion and exit.
        run.boxes_.clear();
        run.Delete(QStringLiteral("Cam 3"));
        run.Close();
        row("2 (same run) space freed; delete Cam 3; exit", "room", run);
      }
      {
        VelkoRun run(work.path(), data, home);
        // After a normal exit both deletions must hold, leaving only Cam 1.
        expect(run, {QStringLiteral("Cam 1")}, "start after the normal exit");
        run.Close();
        row("3 start; exit", "room", run);
      }
    }
    // The table is printed whether or not anything failed.
    std::printf("%s\n", table.c_str());
    std::fflush(stdout);
    return failures;
  });
  // substr(6) removes the "SKIP: " prefix and keeps only the reason.
  if (out.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
