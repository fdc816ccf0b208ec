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

namespace {

// A small ext4 file system (a loop image below /tmp) that a test mounts in
// a mount namespace of its own, with the data folder on it: what the live
// probe (the program's storage page, storage manager, recorders and record
// store) does there and what it leaves on the disk. A tmpfs is put over
// /media in the namespace: the system disk's record folder (the record
// folder name is "media/velko-rec") lands there, so nothing is written to
// the machine's "/". Needs root (unshare -m, mount, setpriv).
class SmallDisk {
 public:
  static std::string Unusable() {
    if (::geteuid() != 0) return "needs root for unshare -m, mount and setpriv";
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv", "/usr/sbin/mkfs.ext4", "/usr/bin/fallocate"})
      if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
    return "";
  }
  // False (why in *why) where no loop file system can be mounted.
  bool Make(int mib, std::string* why) {
    if (!dir_.isValid() || ::chmod(dir_.path().toLocal8Bit().constData(), 0755) != 0) return false;
    std::string out;
    if (RunProgram({"/usr/bin/truncate", "-s", std::to_string(mib) + "M", Image()}, {}, dir_.path() + "/mk.txt",
                   &out) != 0 ||
        RunProgram({"/usr/sbin/mkfs.ext4", "-q", "-F", Image()}, {}, dir_.path() + "/mk.txt", &out) != 0) {
      *why = "mkfs.ext4: " + out;
      return false;
    }
    // May this machine mount a loop file system in a namespace of its own?
    if (Run("true", &out) != 0) {
      *why = "no loop mount in a mount namespace here: " + out;
      return false;
    }
    return true;
  }
  std::string Mnt() const { return dir_.path().toStdString() + "/data"; }
  std::string Home() const { return Mnt() + "/home"; }
  std::string Folder() const { return Home() + "/media/velko-rec"; }
  // The live probe as root or as a normal user (nobody), then the check of
  // the data disk's record folder and a list of the system disk's.
  std::string Probe(bool asRoot, const std::string& args) const {
    const std::string env = "env HOME='" + Home() + "' VELKO_HOME='" + Home() + "' QT_QPA_PLATFORM=offscreen ";
    const std::string user = asRoot ? "" : "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return user + env + "'" VELKO_STORAGE_PROBE "' live --app '" + Home() + "' --record-dir media/velko-rec " + args +
           "; '" VELKO_STORAGE_PROBE "' check --folder '" + Folder() +
           "'; ls /media/velko-rec 2>/dev/null | sed 's/^/system /'";
  }
  // Runs commands with the disk mounted; their output in *out.
  int Run(const std::string& commands, std::string* out) const {
    const std::string script = "set -e; mount --make-rprivate /; mount -t tmpfs -o size=64m tmpfs /media; mkdir -p '" +
                               Mnt() + "'; mount -o loop '" + Image() + "' '" + Mnt() + "'; mkdir -p '" + Home() +
                               "'; chown 65534:65534 '" + Home() + "'; set +e; " + commands;
    return RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script}, {},
                      dir_.path() + QStringLiteral("/run%1.txt").arg(++runs_), out);
  }

 private:
  std::string Image() const { return dir_.path().toStdString() + "/disk.img"; }
  QTemporaryDir dir_{QStringLiteral("/tmp/velko-small-XXXXXX")};
  mutable int runs_ = 0;  // each run writes its own output file
};

struct FileSeen {
  std::string name;
  uint64_t bytes = 0;
  bool end = false;
  long frames = 0, listed = 0;
};

std::vector<FileSeen> Files(const std::string& out) {
  std::vector<FileSeen> files;
  for (const std::string& line : Lines(out, "file")) {
    std::istringstream in(line);
    FileSeen f;
    int end = 0;
    in >> f.name >> f.bytes >> end >> f.frames >> f.listed;
    f.end = end == 1;
    files.push_back(f);
  }
  return files;
}

// Every file the recordings left ends in its end record and reads back
// whole: as many video frames as its filelist entry names.
void ExpectWhole(const std::vector<FileSeen>& files, const std::string& out) {
  for (const FileSeen& f : files) {
    EXPECT_TRUE(f.end) << f.name << " has no end record\n" << out;
    EXPECT_GT(f.frames, 0) << f.name;
    EXPECT_EQ(f.frames, f.listed) << f.name << ": frames read back and listed\n" << out;
  }
}

#define SMALL_DISK(disk, mib)                                        \
  if (!SmallDisk::Unusable().empty()) GTEST_SKIP() << SmallDisk::Unusable(); \
  SmallDisk disk;                                                    \
  {                                                                  \
    std::string why;                                                 \
    if (!disk.Make(mib, &why)) GTEST_SKIP() << why;                  \
  }

// A data folder on a 600 MiB file system: as root (who can write to "/",
// the system disk) and as a normal user, with overwriting off, the first
// recording goes to the data disk (it has room) and is whole. With every disk unticked, the page warns at the
// save and a recording is refused at once, and nothing is written.
TEST(SmallDisks, A600MiBDataDiskTakesTheRecordingsAndNoDiskTickedIsTold) {
  SMALL_DISK(disk, 600);
  for (const bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "as root" : "as a normal user");
    std::string out;
    ASSERT_EQ(disk.Run("rm -rf '" + disk.Home() + "'/*; " + disk.Probe(asRoot, "--cover 0 --cameras 1 --frames 200 --seconds 60"),
                       &out),
              0)
        << out;
    const std::vector<std::string> rows = Lines(out, "row");
    ASSERT_FALSE(rows.empty()) << out;
    EXPECT_EQ(rows[0], disk.Home() + "/ 1 90") << "the data disk first, 90 % of it\n" << out;
    // As root, "/" is a disk where it is a local file system: listed last.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].rfind("/ ", 0) == 0) { EXPECT_EQ(i + 1, rows.size()) << "the system disk last\n" << out; }
    if (!asRoot) { EXPECT_EQ(rows.size(), 1u) << out; }
    const std::vector<std::string> status = Lines(out, "status");
    ASSERT_FALSE(status.empty()) << out;
    EXPECT_EQ(status[0], "CAM1 -1043 " + disk.Folder()) << out;
    EXPECT_TRUE(Lines(out, "told").empty()) << out;
    EXPECT_TRUE(Lines(out, "system").empty()) << "nothing on the system disk\n" << out;
    const std::vector<FileSeen> files = Files(out);
    ASSERT_EQ(files.size(), 1u) << out;
    ExpectWhole(files, out);
    EXPECT_EQ(files[0].frames, 200 + 200 / 25 * 2) << "every frame fed, with the key frames' SPS and PPS";
  }
  // No disk ticked, and every disk ticked at a share of 0 %: no record disk
  // either way, for the page, the wall and the recorder alike.
  for (const char* how : {"--untick", "--zero-share"}) {
    SCOPED_TRACE(how);
    std::string out;
    ASSERT_EQ(disk.Run("rm -rf '" + disk.Home() + "'/*; " +
                           disk.Probe(false, std::string(how) + " --cameras 2 --frames 100 --seconds 30"),
                       &out),
              0)
        << out;
    const std::vector<std::string> boxes = Lines(out, "box");
    ASSERT_EQ(boxes.size(), 1u) << out;
    EXPECT_EQ(boxes[0], "The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can "
                        "be recorded until a disk is ticked.");
    std::vector<std::string> told = Lines(out, "told");
    std::sort(told.begin(), told.end());
    ASSERT_EQ(told.size(), 2u) << out;
    for (int c = 0; c < 2; ++c) {
      const std::string cam = "CAM" + std::to_string(c + 1);
      EXPECT_EQ(told[c], cam + " The recording of " + cam + " did not start: no disk is ticked with a share above "
                               "0 %, so nothing can be written (Config, Config Storage).");
    }
    for (const std::string& s : Lines(out, "status")) EXPECT_EQ(s.substr(5, 4), "-258") << s;
    EXPECT_TRUE(Files(out).empty()) << out;
  }
}

// A disk that runs full while two cameras record (overwriting off): both
// recordings stop, each is told, and every file ends in its end record and
// reads back whole.
TEST(SmallDisks, AFullDiskEndsEveryFileWithItsEndRecord) {
  SMALL_DISK(disk, 96);
  for (const bool asRoot : {false, true}) {
    SCOPED_TRACE(asRoot ? "as root" : "as a normal user");
    std::string out;
    // As root the system disk is unticked: the data disk must run full.
    const std::string untickSystem = asRoot ? "--only-data " : "";
    ASSERT_EQ(disk.Run("rm -rf '" + disk.Home() + "'/*; " +
                           disk.Probe(asRoot, untickSystem + "--cover 0 --cameras 2 --frame-kb 64 --seconds 240"),
                       &out),
              0)
        << out;
    for (const char* cam : {"CAM1", "CAM2"}) {
      bool toldFull = false;
      for (const std::string& t : Lines(out, "told"))
        toldFull = toldFull || (t.rfind(std::string(cam) + " ", 0) == 0 && t.find("full") != std::string::npos);
      EXPECT_TRUE(toldFull) << cam << " stopped without being told\n" << out;
    }
    const std::vector<FileSeen> files = Files(out);
    ASSERT_GE(files.size(), 2u) << out;
    ExpectWhole(files, out);
    EXPECT_TRUE(Lines(out, "system").empty()) << out;
  }
}

// Overwriting on, the disk filled by another program: the oldest
// recordings are removed only as far as a recording needs room; when
// removing every recording would not make it, none is removed and the
// user is told that the disks are full.
TEST(SmallDisks, OverwritingRemovesOnlyWhatARecordingNeeds) {
  SMALL_DISK(disk, 128);
  struct Case {
    const char* what;
    int frames;       // per recording: its size
    int leftFreeMB;   // what the other program leaves
    int removed;      // recordings removed of the four
    bool recorded;
  };
  const Case cases[] = {
      {"recordings of about 22 MB, 4 MB left", 1250, 4, 1, true},
      {"recordings of about 1 MB, 1 MB left", 60, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    std::string commands = "rm -rf '" + disk.Home() + "'/* '" + disk.Mnt() + "/filler'; ";
    // Four recordings one after another, a second apart (their names hold the time).
    for (int i = 0; i < 4; ++i)
      commands += "(" + disk.Probe(false, "--cover 1 --cameras 1 --frame-kb 64 --frames " + std::to_string(c.frames)) +
                  ") >/dev/null; sleep 1.1; ";
    commands += "echo before; ls '" + disk.Folder() + "' | grep vrec | sed 's/^/had /'; ";
    commands += "avail=$(df --output=avail -B1 '" + disk.Mnt() + "' | tail -1); fallocate -l $((avail - " +
                std::to_string(c.leftFreeMB) + " * 1048576)) '" + disk.Mnt() + "/filler'; ";
    commands += disk.Probe(false, "--cover 1 --cameras 1 --frame-kb 16 --frames 50");
    ASSERT_EQ(disk.Run(commands, &out), 0) << out;
    std::vector<std::string> had = Lines(out, "had");
    ASSERT_EQ(had.size(), 4u) << out;
    std::sort(had.begin(), had.end());
    std::set<std::string> now;
    const std::vector<FileSeen> files = Files(out);
    for (const FileSeen& f : files) now.insert(f.name);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(now.count(had[i]), i < c.removed ? 0u : 1u) << had[i] << (i < c.removed ? " stayed" : " removed")
                                                             << "\n" << out;
    EXPECT_EQ(files.size(), 4u - c.removed + (c.recorded ? 1 : 0)) << out;
    ExpectWhole(files, out);
    const std::vector<std::string> told = Lines(out, "told");
    if (c.recorded) {
      EXPECT_TRUE(told.empty()) << out;
    } else {
      ASSERT_EQ(told.size(), 1u) << out;
      EXPECT_NE(told[0].find("every record disk is full"), std::string::npos) << told[0];
    }
  }
}

}  // namespace
