#include "disklist.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QDir>

namespace disklist {
namespace {

// "\040" and the other octal escapes the kernel writes for blanks, tabs,
// new lines and backslashes.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool HasOption(const std::string& options, const char* option) {
  std::stringstream ss(options);
  std::string o;
  while (std::getline(ss, o, ','))
    if (o == option) return true;
  return false;
}

bool ParseInt(const std::string& s, long long max, long long* out) {
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// "folder" lies in "mount" (or is it), compared by whole path parts.
bool Inside(const std::string& folder, const std::string& mount) {
  if (mount == "/") return !folder.empty() && folder[0] == '/';
  return folder.compare(0, mount.size(), mount) == 0 && (folder.size() == mount.size() || folder[mount.size()] == '/');
}

// The boot and EFI partitions: writable for root, never for recordings.
bool BootMount(const std::string& mountPoint) {
  for (const char* p : {"/boot", "/efi"})
    if (Inside(mountPoint, p)) return true;
  return false;
}

std::string WithSlash(const std::string& folder) { return folder.back() == '/' ? folder : folder + "/"; }

// File systems on the network: never a record disk unless they hold the home folder.
bool NetworkType(const std::string& type) {
  static const std::set<std::string> kTypes = {"nfs",  "nfs4",      "cifs",      "smb3",       "smbfs",
                                               "ncpfs", "9p",        "ceph",      "glusterfs",  "afs",
                                               "davfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs",
                                               "lustre", "gpfs",      "beegfs",    "fuse.davfs2"};
  return kTypes.count(type) > 0;
}

// A file system that lives on a local block device (or a ZFS pool).
bool LocalDiskType(const Mount& m) {
  static const std::set<std::string> kImages = {"squashfs", "iso9660", "udf", "erofs", "cramfs"};
  if (m.fsType == "zfs") return true;
  if (kImages.count(m.fsType)) return false;
  if (m.source.compare(0, 5, "/dev/") != 0) return false;
  // RAM disks lose everything at the next start.
  for (const char* p : {"/dev/ram", "/dev/zram"})
    if (m.source.compare(0, std::char_traits<char>::length(p), p) == 0) return false;
  return true;
}

}  // namespace

std::vector<Mount> ParseMountInfo(const std::string& text, int* bad) {
  std::vector<Mount> mounts;
  int badLines = 0;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream words(line);
    std::string w;
    while (words >> w) f.push_back(w);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    Mount m;
    long long id = 0, parent = 0, major = 0, minor = 0;
    const size_t colon = f.size() > 2 ? f[2].find(':') : std::string::npos;
    if (f.size() < 10 || dash + 3 > f.size() || colon == std::string::npos || !ParseInt(f[0], INT_MAX, &id) ||
        !ParseInt(f[1], INT_MAX, &parent) || !ParseInt(f[2].substr(0, colon), 0xfffff, &major) ||
        !ParseInt(f[2].substr(colon + 1), 0xfffff, &minor) || f[3][0] != '/' || f[4][0] != '/') {
      ++badLines;
      continue;
    }
    m.id = static_cast<int>(id);
    m.parent = static_cast<int>(parent);
    m.major = static_cast<unsigned>(major);
    m.minor = static_cast<unsigned>(minor);
    m.fsRoot = Unescape(f[3]);
    m.mountPoint = Unescape(f[4]);
    m.fsType = Unescape(f[dash + 1]);
    m.source = Unescape(f[dash + 2]);
    m.readOnly = HasOption(f[5], "ro") || (dash + 3 < f.size() && HasOption(f[dash + 3], "ro"));
    mounts.push_back(m);
  }
  if (bad) *bad = badLines;
  return mounts;
}

std::vector<Disk> ListDisks(Machine& machine, std::vector<std::string>* notes) {
  const auto note = [&](const std::string& text) {
    if (notes) notes->push_back(text);
  };
  int bad = 0;
  const std::vector<Mount> all = ParseMountInfo(machine.MountInfo(), &bad);
  if (bad) note(std::to_string(bad) + " line(s) of the mount table could not be read");

  // Only what can be seen: a mount point mounted over again shows the last mount.
  std::vector<Mount> mounts;
  for (size_t i = 0; i < all.size(); ++i) {
    bool hidden = false;
    for (size_t j = i + 1; j < all.size() && !hidden; ++j) hidden = all[j].mountPoint == all[i].mountPoint;
    if (!hidden) mounts.push_back(all[i]);
  }

  // The mount that holds the home folder: the deepest mount point above it.
  const std::string home = QDir::cleanPath(QString::fromStdString(machine.Home())).toStdString();
  const Mount* homeMount = nullptr;
  if (!home.empty() && home[0] == '/')
    for (const Mount& m : mounts)
      if (Inside(home, m.mountPoint) && (!homeMount || m.mountPoint.size() >= homeMount->mountPoint.size()))
        homeMount = &m;

  // The file system the operating system lives on.
  const Mount* rootMount = nullptr;
  for (const Mount& m : mounts)
    if (m.mountPoint == "/") rootMount = &m;
  const auto isSystem = [&](const std::pair<unsigned, unsigned>& fs) {
    return rootMount && rootMount->major == fs.first && rootMount->minor == fs.second;
  };

  std::vector<Disk> disks;
  std::set<std::pair<unsigned, unsigned>> seen;  // file systems already decided
  for (const Mount& first : mounts) {
    const std::pair<unsigned, unsigned> fs{first.major, first.minor};
    if (!seen.insert(fs).second) continue;
    const bool holdsHome = homeMount && homeMount->major == fs.first && homeMount->minor == fs.second;
    if (holdsHome && !homeMount->readOnly && machine.Writable(home)) {
      disks.push_back(Disk{WithSlash(home), isSystem(fs), true, homeMount->fsType, homeMount->source});
      continue;
    }
    if (NetworkType(first.fsType)) {
      note("network file system " + first.mountPoint + " (" + first.fsType + " " + first.source + ") is not a disk");
      continue;
    }
    if (!LocalDiskType(first) || BootMount(first.mountPoint)) continue;  // memory, kernel, image, boot
    if (machine.Removable(first)) {
      note("removable medium " + first.mountPoint + " (" + first.source + ") is not a disk");
      continue;
    }
    // Of its mounts, the first the user can write to.
    const Mount* chosen = nullptr;
    for (const Mount& m : mounts)
      if (m.major == fs.first && m.minor == fs.second && !m.readOnly && machine.Writable(m.mountPoint)) {
        chosen = &m;
        break;
      }
    if (!chosen) {
      note("disk " + first.source + " (" + first.mountPoint + ") has no mount the user can write to");
      continue;
    }
    disks.push_back(Disk{WithSlash(chosen->mountPoint), isSystem(fs), false, chosen->fsType, chosen->source});
  }
  return disks;
}

namespace {

class Real : public Machine {
 public:
  std::string MountInfo() override {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Home() override {
    const char* data = std::getenv("VELKO_HOME");
    const std::string home = data && *data ? std::string(data) : QDir::homePath().toStdString();
    char real[PATH_MAX];
    return ::realpath(home.c_str(), real) ? std::string(real) : home;
  }
  bool Writable(const std::string& folder) override {
    // A container binds single files too (/etc/resolv.conf): only a folder takes recordings.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
  }
  bool Removable(const Mount& m) override {
    unsigned major = m.major, minor = m.minor;
    struct stat st {};
    // btrfs and the like name an anonymous device; their source is the disk.
    if (major == 0 && m.source.compare(0, 5, "/dev/") == 0 && ::stat(m.source.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode)) {
      major = ::major(st.st_rdev);
      minor = ::minor(st.st_rdev);
    }
    if (major == 0) return false;
    const std::string dev = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // A partition asks its disk.
    for (const std::string& p : {dev + "/removable", dev + "/../removable"}) {
      std::ifstream f(p);
      int flag = 0;
      if (f >> flag) return flag == 1;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Machine> RealMachine() { return std::unique_ptr<Machine>(new Real); }

}  // namespace disklist
