// The record disks chosen from real mount tables (tests/testdata, see its
// README): one disk per file system, its root the home folder for the disk
// that holds it, else the first mount the user can write to.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "disklist.h"

namespace {

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(VELKO_SHELL_TESTDATA) + "/mountinfo_" + name + ".txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// A machine of the test: a mount table, a home folder, the folders the user
// may write to (everything when root) and the removable devices.
struct FakeMachine : disklist::Machine {
  std::string table, home;
  std::set<std::string> writable;
  bool root = false;
  std::set<std::string> removable;
  std::string MountInfo() override { return table; }
  std::string Home() override { return home; }
  bool Writable(const std::string& folder) override { return root || writable.count(folder) > 0; }
  bool Removable(const disklist::Mount& m) override { return removable.count(m.source) > 0; }
};

// One disk as the list gives it.
struct Want {
  std::string root;
  bool home;    // holds the home folder (VELKO_HOME)
  bool system;  // the root file system: filled last
  bool operator==(const Want& o) const { return root == o.root && home == o.home && system == o.system; }
};

void PrintTo(const Want& w, std::ostream* os) {
  *os << w.root << (w.home ? " home" : "") << (w.system ? " system" : "");
}

TEST(DiskList, OneDiskPerFileSystemOnRealMountTables) {
  struct Case {
    const char* what;
    const char* sample;
    std::string home;
    std::set<std::string> writable;  // empty with root: everything
    bool root;
    std::set<std::string> removable;
    std::vector<Want> disks;
    std::vector<std::string> notes;  // a word of each note, in order
    std::string extra = "";          // lines added to the sample
  };
  const std::set<std::string> anna = {"/home/anna", "/tmp"};
  const Case cases[] = {
      {"ext4 with a separate /home: the user's home, not the root she cannot write",
       "ext4_separate_home", "/home/anna", anna, false, {},
       {{"/home/anna/", true, false}},
       {"/dev/vda"}},
      {"ext4 with a separate /home, as root: both file systems, the other at its mount point; never the EFI "
       "partition",
       "ext4_separate_home", "/root", {}, true, {},
       {{"/root/", true, true}, {"/home/", false, false}},
       {},
       "70 46 8:1 / /boot/efi rw,relatime - vfat /dev/sda1 rw,fmask=0077,dmask=0077,codepage=437\n"},
      {"ext4 with a separate /home, as root with the data folder on /home: the root file system is the system "
       "disk, the data folder's disk is not",
       "ext4_separate_home", "/home/anna/velko", {}, true, {},
       {{"/", false, true}, {"/home/anna/velko/", true, false}},
       {}},
      {"btrfs subvolumes for / and /home: one file system, rooted at the home folder",
       "btrfs_subvolumes", "/home/anna", anna, false, {},
       {{"/home/anna/", true, true}},
       {}},
      {"a bind-mounted /home: the root file system is the home's disk",
       "bind_home", "/home/anna", anna, false, {},
       {{"/home/anna/", true, true}},
       {}},
      {"tmpfs on /tmp and /run/user: memory is no disk",
       "tmpfs", "/home/anna", {"/home/anna", "/tmp", "/run/user/1000", "/dev/shm"}, false, {},
       {{"/home/anna/", true, true}},
       {}},
      {"VELKO_HOME on a tmpfs: the data folder is the home disk",
       "tmpfs", "/tmp/velko-test", {"/home/anna", "/tmp", "/tmp/velko-test"}, false, {},
       {{"/tmp/velko-test/", true, false}},
       {"/dev/vda"}},
      {"VELKO_HOME on a tmpfs, as root: the root file system is listed too, as the system disk",
       "tmpfs", "/tmp/velko-test", {}, true, {},
       {{"/", false, true}, {"/tmp/velko-test/", true, false}},
       {}},
      {"NFS: the home on NFS is the home disk, another NFS mount is no disk",
       "nfs", "/home/anna", {"/home/anna", "/mnt/share"}, false, {},
       {{"/home/anna/", true, false}},
       {"/dev/vda", "/mnt/share"}},
      {"a removable stick is no disk",
       "removable", "/home/anna", {"/home/anna", "/media/anna/USB STICK"}, false, {"/dev/loop0"},
       {{"/home/anna/", true, true}},
       {"/media/anna/USB STICK"}},
      {"a fixed disk on /media is one, its blank kept",
       "removable", "/home/anna", {"/home/anna", "/media/anna/USB STICK"}, false, {},
       {{"/home/anna/", true, true}, {"/media/anna/USB STICK/", false, false}},
       {}},
      {"a read-only root holding the home: no disk at all, and said why",
       "readonly_root", "/home/anna", anna, false, {},
       {},
       {"/dev/vda"}},
      {"a read-only root, as root: still no disk",
       "readonly_root", "/root", {}, true, {},
       {},
       {"/dev/vda"}},
  };
  for (const Case& c : cases) {
    FakeMachine m;
    m.table = Sample(c.sample) + c.extra;
    m.home = c.home;
    m.writable = c.writable;
    m.root = c.root;
    m.removable = c.removable;
    std::vector<std::string> notes;
    const std::vector<disklist::Disk> disks = disklist::ListDisks(m, &notes);
    std::vector<Want> got;
    for (const disklist::Disk& d : disks) got.push_back(Want{d.root, d.home, d.system});
    EXPECT_EQ(got, c.disks) << c.what;
    ASSERT_EQ(notes.size(), c.notes.size()) << c.what << ": " << testing::PrintToString(notes);
    for (size_t i = 0; i < notes.size(); ++i)
      EXPECT_NE(notes[i].find(c.notes[i]), std::string::npos) << c.what << ": " << notes[i];
  }
}

TEST(DiskList, MountTableLinesAreReadWholeOrLeftOut) {
  const std::string text =
      // escapes in the mount point and the source; optional fields before "-"
      "36 35 98:0 /mnt1 /mnt/My\\040Disk rw,noatime master:1 shared:2 - ext3 /dev/sd\\134x rw,errors=continue\n"
      // read-only by its super options only
      "37 35 8:3 / /data rw,relatime - xfs /dev/sda3 ro\n"
      // broken lines: too few fields, no "-", a bad device number, a relative mount point
      "38 35 8:4 / /x rw - ext4\n"
      "39 35 8:4 / /x rw shared:1 ext4 /dev/sda4 rw\n"
      "40 35 8-4 / /x rw - ext4 /dev/sda4 rw\n"
      "41 35 8:4 / x rw - ext4 /dev/sda4 rw\n"
      "\n"
      "42 35 0:52 / /home rw,relatime - nfs4 srv:/export rw,vers=4.2\n";
  int bad = 0;
  const std::vector<disklist::Mount> mounts = disklist::ParseMountInfo(text, &bad);
  EXPECT_EQ(bad, 4);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].id, 36);
  EXPECT_EQ(mounts[0].parent, 35);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[0].fsRoot, "/mnt1");
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/My Disk");
  EXPECT_EQ(mounts[0].fsType, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/sd\\x");
  EXPECT_FALSE(mounts[0].readOnly);
  EXPECT_TRUE(mounts[1].readOnly);
  EXPECT_EQ(mounts[2].fsType, "nfs4");
  EXPECT_EQ(mounts[2].source, "srv:/export");
}

// The running machine: whatever its layout, a normal user's home folder is
// a disk when she can write there (the project's test once failed on every
// machine whose /home is a second mount of the root's device).
TEST(DiskList, TheMachineListsItsHomeFolder) {
  const std::unique_ptr<disklist::Machine> machine = disklist::RealMachine();
  const std::vector<disklist::Disk> disks = disklist::ListDisks(*machine);
  int home = 0, system = 0;
  for (const disklist::Disk& d : disks) {
    system += d.system ? 1 : 0;
    if (!d.home) continue;
    ++home;
    EXPECT_EQ(d.root, machine->Home() + (machine->Home() == "/" ? "" : "/"));
  }
  EXPECT_EQ(home, machine->Writable(machine->Home()) ? 1 : 0);
  EXPECT_LE(system, 1);
}

}  // namespace
