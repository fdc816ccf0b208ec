// The machine's record disks, read from the mount table.
//
// A disk is one file system that sits on a local, non-removable device (one
// entry per file system however often it is mounted: btrfs subvolumes and
// bind mounts are the same disk). Its root is the folder recordings go under:
// for the disk that holds the home folder (VELKO_HOME when set) that folder
// itself, for any other the first of its mounts the user can write to. The
// home folder's disk is listed whatever its kind (an NFS home, a container's
// overlay), as long as the user can write there; network file systems,
// removable media and memory file systems are not disks otherwise.
//
// The system disk is the one the operating system lives on: the file system
// mounted at "/". It is filled last, whichever disk holds the data folder
// (root can write to "/" although the data folder lies elsewhere).
//
// Everything the list needs from the machine goes through `Machine`, so the
// choice is tested on any mount table (tests/testdata/mountinfo_*.txt).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace disklist {

// One line of /proc/self/mountinfo.
struct Mount {
  int id = 0;
  int parent = 0;
  unsigned major = 0, minor = 0;  // the file system (the same for every mount of it)
  std::string fsRoot;             // the folder of the file system mounted here
  std::string mountPoint;
  bool readOnly = false;          // the mount or the whole file system
  std::string fsType;             // "ext4", "btrfs", "nfs4", "fuse.sshfs"
  std::string source;             // "/dev/sda2", "server:/export"
};

// Reads the text of /proc/self/mountinfo (octal escapes undone). A line that
// cannot be read is left out and counted in *bad.
std::vector<Mount> ParseMountInfo(const std::string& text, int* bad = nullptr);

// What the disk list asks of the machine.
class Machine {
 public:
  virtual ~Machine() = default;
  // The text of /proc/self/mountinfo ("" when it cannot be read).
  virtual std::string MountInfo() = 0;
  // The home folder (VELKO_HOME when set), without "." or ".." parts.
  virtual std::string Home() = 0;
  // The user can make files in folder.
  virtual bool Writable(const std::string& folder) = 0;
  // The mount's device is removable media (a USB stick, a card).
  virtual bool Removable(const Mount& mount) = 0;
};

struct Disk {
  std::string root;      // ends in "/"
  bool system = false;   // the root file system (the operating system's disk)
  bool home = false;     // holds the home folder (VELKO_HOME when set)
  std::string fsType;    // for the log
  std::string source;
};

// The record disks in mount-table order, and in *notes one line per file
// system left out for a reason the user may want to know (a network mount, a
// removable medium, a disk nobody can write to).
std::vector<Disk> ListDisks(Machine& machine, std::vector<std::string>* notes = nullptr);

// The running machine: /proc/self/mountinfo, access(2), sysfs.
std::unique_ptr<Machine> RealMachine();

}  // namespace disklist
