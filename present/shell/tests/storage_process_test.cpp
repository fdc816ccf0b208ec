// The storage manager and the record store across processes, with real
// processes (velko_storage_probe): two programs recording and recycling in
// one folder, and the storage page of a normal user whose /home is a bind
// mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "drive_process.h"
#include "filelist.h"
#include "shell_test_util.h"

namespace {

// Runs the probe (or any program) to its end; its output in *out.
int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const QString& log,
        std::string* out) {
  std::string error;
  const int rc =
      velko::drive::RunToEnd(argv, env, log.toStdString(), std::chrono::seconds(120), &error);
  *out = shelltest::ReadAll(log).toStdString();
  if (!error.empty()) *out += "\n" + error;
  return rc;
}

std::vector<std::string> Lines(const std::string& text, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, word.size() + 1, word + " ") == 0) found.push_back(line.substr(word.size() + 1));
  return found;
}

// Two processes, two recorders each, record into one folder of a disk that
// is always full with overwriting on: every new file recycles the oldest
// ones. Neither process may delete a file the other is writing; every file
// stays whole and listed until a recycler deletes it; the list ends up
// naming exactly the files in the folder.
TEST(StorageProcesses, TwoProcessesRecordAndRecycleInOneFolder) {
  QTemporaryDir dir;
  const std::string disk = dir.path().toStdString() + "/disk/";
  const std::string folder = disk + "Rec";
  QDir().mkpath(QString::fromStdString(disk));
  velko::drive::Process a, b;
  std::string error;
  const auto start = [&](velko::drive::Process& p, const char* id) {
    const QString home = dir.path() + "/" + id;
    QDir().mkpath(home);
    return p.Start({VELKO_STORAGE_PROBE, "record", "--app", home.toStdString(), "--disk", disk, "--id", id,
                    "--files", "12", "--threads", "2"},
                   {{"VELKO_HOME", home.toStdString()}}, (home + "/out.txt").toStdString(), &error);
  };
  ASSERT_TRUE(start(a, "PA")) << error;
  ASSERT_TRUE(start(b, "PB")) << error;
  int rcA = -1, rcB = -1;
  ASSERT_TRUE(a.WaitExit(std::chrono::seconds(120), &rcA));
  ASSERT_TRUE(b.WaitExit(std::chrono::seconds(120), &rcB));
  std::string output, removals;
  for (const char* id : {"PA", "PB"}) {
    output += shelltest::ReadAll(dir.path() + "/" + id + "/out.txt").toStdString();
    removals += shelltest::ReadAll(dir.path() + "/" + id + "/log/Velko.log").toStdString();
  }
  ASSERT_EQ(rcA, 0) << output;
  ASSERT_EQ(rcB, 0) << output;

  EXPECT_TRUE(Lines(output, "lost").empty()) << "a file was deleted while it was written:\n" << output;
  const std::vector<std::string> closed = Lines(output, "closed");
  ASSERT_EQ(closed.size(), 48u) << output;
  std::set<std::string> deleted;
  const std::regex removed("remove file\\(" + folder + "/([^)]+)\\)");
  for (std::sregex_iterator it(removals.begin(), removals.end(), removed), end; it != end; ++it)
    EXPECT_TRUE(deleted.insert((*it)[1]).second) << (*it)[1] << " deleted twice";
  std::vector<MEDIA_FILE_S> entries;
  ASSERT_EQ(velko::filelist::Read(folder, &entries), velko::filelist::kOk);
  std::set<std::string> listed;
  for (const MEDIA_FILE_S& e : entries) EXPECT_TRUE(listed.insert(velko::filelist::EntryName(e)).second);
  for (const std::string& line : closed) {
    const std::string name = line.substr(0, line.find(' '));
    EXPECT_EQ(line.substr(line.find(' ') + 1), "0") << name << ": written and closed as a whole";
    const bool present = QFile::exists(QString::fromStdString(folder + "/" + name));
    EXPECT_NE(present, deleted.count(name) > 0) << name << ": lost, or deleted and still there";
    EXPECT_EQ(present, listed.count(name) > 0) << name << ": the list and the folder disagree";
  }
  EXPECT_GT(deleted.size(), 0u) << "the recyclers had work";
  // Every record file in the folder is listed (none left behind unlisted).
  QDirIterator files(QString::fromStdString(folder), {QStringLiteral("*.vrec")}, QDir::Files);
  int inFolder = 0;
  while (files.hasNext()) {
    ++inFolder;
    EXPECT_TRUE(listed.count(QFileInfo(files.next()).fileName().toStdString()));
  }
  EXPECT_EQ(inFolder, static_cast<int>(listed.size()));
}

// A normal user whose /home is a bind mount of a folder of the root file
// system (the root itself she cannot write): the storage page lists her home
// folder as a disk and a recording lands in it. Needs root to set the mount
// up in a mount namespace of its own (unshare -m) and to become the user
// (setpriv); skipped where that cannot be done.
TEST(StorageProcesses, NormalUserUnderABindMountedHomeRecordsIntoIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for unshare -m and setpriv";
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
  if (!QDir(QStringLiteral("/home")).exists()) GTEST_SKIP() << "no /home to mount over";
  QTemporaryDir dir(QStringLiteral("/tmp/velko-bindhome-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  const std::string homes = root + "/homes", app = root + "/app";
  for (const std::string& d : {homes + "/anna", app}) QDir().mkpath(QString::fromStdString(d));
  // The user (nobody) owns her home and the data folder; the way there is open.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const std::string& d : {homes + "/anna", app}) ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  std::string out;
  {
    // May this machine make a mount namespace at all?
    const int probe = RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}, {},
                          dir.path() + "/unshare.txt", &out);
    if (probe != 0) GTEST_SKIP() << "unshare -m is not allowed here: " << out;
  }
  const std::string script =
      "mount --bind '" + homes + "' /home && exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
      "env -u VELKO_HOME HOME=/home/anna QT_QPA_PLATFORM=offscreen '" VELKO_STORAGE_PROBE "' page --app '" + app + "'";
  const int rc = RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script}, {},
                     dir.path() + "/page.txt", &out);
  ASSERT_EQ(rc, 0) << out;
  bool listed = false;
  for (const std::string& row : Lines(out, "row")) listed = listed || row == "/home/anna/ 1";
  EXPECT_TRUE(listed) << "the storage page lists the home folder, ticked:\n" << out;
  const std::vector<std::string> recorded = Lines(out, "recorded");
  ASSERT_EQ(recorded.size(), 1u) << out;
  EXPECT_EQ(recorded[0].substr(0, std::string("/home/anna/Velko/Record/PROBE_").size()), "/home/anna/Velko/Record/PROBE_")
      << recorded[0];
  EXPECT_EQ(recorded[0].substr(recorded[0].rfind(' ') + 1), "0") << recorded[0];
  // Seen from outside the namespace: the file is in her home, on the disk.
  const std::string inside = recorded[0].substr(0, recorded[0].rfind(' '));
  const std::string outside = homes + inside.substr(std::string("/home").size());
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0) << outside;
  EXPECT_EQ(st.st_uid, 65534u) << "written by the user";
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
