#include "filelist.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace velko {
namespace filelist {
namespace {

std::mutex g_registryMutex;                               // guards the two maps below
std::map<std::string, std::shared_ptr<std::mutex>> g_folderLocks;  // one per folder key, never removed
// "<folder key>/<name>" of the files this process writes, each with the
// descriptor that holds its busy byte (-1 where the lock file could not be used).
std::map<std::string, int> g_busy;

std::shared_ptr<std::mutex> FolderLock(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto& m = g_folderLocks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// The folder's lock file, opened anew (each open is its own lock owner).
int OpenLockFile(const std::string& key, bool create) {
  const std::string path = key + "/" + kLockName;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Byte 0 of the lock file guards the list; a busy file name holds one byte
// above it, placed by its 64-bit FNV-1a hash (names never share one in practice;
// if two did, a file would only count as busy a little too long).
constexpr off_t kListByte = 0;
off_t NameByte(const std::string& name) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return static_cast<off_t>(1 + (h >> 2));
}

// Takes (F_WRLCK) or gives back (F_UNLCK) one byte; waits when `wait`.
bool LockByte(int fd, off_t at, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ByteHeld(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The list's lock across processes for the life of the object.
class ListLock {
 public:
  explicit ListLock(const std::string& key) {
    fd_ = OpenLockFile(key, true);
    if (fd_ < 0) {
      // A folder that is gone or cannot be written: its list cannot be
      // written either, which the caller then reports.
      if (errno != ENOENT)
        std::fprintf(stderr, "filelist: cannot open %s/%s: %s\n", key.c_str(), kLockName, std::strerror(errno));
      return;
    }
    if (!LockByte(fd_, kListByte, F_WRLCK, true))
      std::fprintf(stderr, "filelist: cannot lock %s/%s: %s\n", key.c_str(), kLockName, std::strerror(errno));
  }
  ~ListLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  int fd_ = -1;
};

std::string ListPath(const std::string& key) { return key + "/" + kFileName; }

int ReadLocked(const std::string& key, std::vector<MEDIA_FILE_S>* entries) {
  entries->clear();
  const int fd = ::open(ListPath(key).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kOk;
    std::fprintf(stderr, "filelist: cannot open %s: %s\n", ListPath(key).c_str(), std::strerror(errno));
    return kIoError;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "filelist: cannot read %s: %s\n", ListPath(key).c_str(), std::strerror(errno));
      ::close(fd);
      return kIoError;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t count = bytes.size() / sizeof(MEDIA_FILE_S);
  if (bytes.size() % sizeof(MEDIA_FILE_S) != 0)
    std::fprintf(stderr, "filelist: %s ends with %zu stray bytes, ignored\n", ListPath(key).c_str(),
                 bytes.size() % sizeof(MEDIA_FILE_S));
  entries->resize(count);
  if (count) std::memcpy(entries->data(), bytes.data(), count * sizeof(MEDIA_FILE_S));
  return kOk;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int WriteLocked(const std::string& key, const std::vector<MEDIA_FILE_S>& entries) {
  const std::string tmp = ListPath(key) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "filelist: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return kIoError;
  }
  const bool ok = WriteAll(fd, entries.data(), entries.size() * sizeof(MEDIA_FILE_S)) && ::fdatasync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), ListPath(key).c_str()) != 0) {
    std::fprintf(stderr, "filelist: cannot write %s: %s\n", ListPath(key).c_str(), std::strerror(ok ? errno : err));
    ::unlink(tmp.c_str());
    return kIoError;
  }
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return kOk;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string EntryName(const MEDIA_FILE_S& entry) {
  const std::string name(entry.szFile, strnlen(entry.szFile, sizeof entry.szFile));
  if (name.size() == sizeof entry.szFile) return "";  // not terminated
  return IsPlainName(name) ? name : "";
}

void SetEntryName(MEDIA_FILE_S* entry, const std::string& name) {
  std::memset(entry->szFile, 0, sizeof entry->szFile);
  std::memcpy(entry->szFile, name.data(), std::min(name.size(), sizeof entry->szFile - 1));
}

std::string FolderKey(const std::string& folder) {
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real)) return real;
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

int Read(const std::string& folder, std::vector<MEDIA_FILE_S>* entries) {
  if (folder.empty()) return kBadFolder;
  const std::string key = FolderKey(folder);
  const auto lock = FolderLock(key);
  std::lock_guard<std::mutex> guard(*lock);
  return ReadLocked(key, entries);
}

int Edit(const std::string& folder, const std::function<bool(std::vector<MEDIA_FILE_S>& entries)>& edit) {
  if (folder.empty()) return kBadFolder;
  const std::string key = FolderKey(folder);
  const auto lock = FolderLock(key);
  std::lock_guard<std::mutex> guard(*lock);
  const ListLock processes(key);
  std::vector<MEDIA_FILE_S> entries;
  const int r = ReadLocked(key, &entries);
  if (r != kOk) return r;
  if (!edit(entries)) return kOk;
  return WriteLocked(key, entries);
}

int Append(const std::string& folder, const MEDIA_FILE_S& entry) {
  return Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    entries.push_back(entry);
    return true;
  });
}

int Update(const std::string& folder, const MEDIA_FILE_S& entry) {
  const std::string name(entry.szFile, strnlen(entry.szFile, sizeof entry.szFile));
  const auto named = [&](const MEDIA_FILE_S& e) { return std::string(e.szFile, strnlen(e.szFile, sizeof e.szFile)) == name; };
  bool listed = false;
  const int r = Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    for (MEDIA_FILE_S& e : entries) {
      if (named(e)) {
        e = entry;
        listed = true;
        return true;
      }
    }
    entries.push_back(entry);
    return true;
  });
  if (r != kIoError || !listed) return r;
  // A disk that ran full has no room for a new copy of the list: the entry
  // is rewritten where it stands, in blocks the list already has.
  const std::string key = FolderKey(folder);
  const auto lock = FolderLock(key);
  std::lock_guard<std::mutex> guard(*lock);
  const ListLock processes(key);
  std::vector<MEDIA_FILE_S> entries;
  if (ReadLocked(key, &entries) != kOk) return kIoError;
  const auto at = std::find_if(entries.begin(), entries.end(), named);
  if (at == entries.end()) return kIoError;
  const int fd = ::open(ListPath(key).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return kIoError;
  const off_t offset = static_cast<off_t>((at - entries.begin()) * sizeof(MEDIA_FILE_S));
  const bool ok = ::pwrite(fd, &entry, sizeof entry, offset) == static_cast<ssize_t>(sizeof entry) && ::fdatasync(fd) == 0;
  ::close(fd);
  if (ok) std::fprintf(stderr, "filelist: %s updated in place (no room for a new copy)\n", ListPath(key).c_str());
  return ok ? kOk : kIoError;
}

bool MarkBusy(const std::string& folder, const std::string& name) {
  const std::string key = FolderKey(folder);
  const std::string id = key + "/" + name;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  if (g_busy.count(id)) return false;
  int fd = OpenLockFile(key, true);
  if (fd >= 0 && !LockByte(fd, NameByte(name), F_WRLCK, false)) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return false;  // another process writes this name
    fd = -1;
  }
  if (fd < 0)
    std::fprintf(stderr, "filelist: %s is marked busy for this process only: %s\n", id.c_str(), std::strerror(errno));
  g_busy[id] = fd;
  return true;
}

void ClearBusy(const std::string& folder, const std::string& name) {
  const std::string id = FolderKey(folder) + "/" + name;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  const auto it = g_busy.find(id);
  if (it == g_busy.end()) return;
  if (it->second >= 0) ::close(it->second);
  g_busy.erase(it);
}

bool IsBusy(const std::string& folder, const std::string& name) {
  const std::string key = FolderKey(folder);
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_busy.count(key + "/" + name)) return true;
  }
  const int fd = OpenLockFile(key, false);
  if (fd < 0) return false;  // no lock file: nobody has marked anything here
  const bool held = ByteHeld(fd, NameByte(name));
  ::close(fd);
  return held;
}

RemoveResult RemoveIdle(const std::string& folder, const std::string& name, uint64_t* size) {
  if (size) *size = 0;
  const std::string key = FolderKey(folder);
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_busy.count(key + "/" + name)) return kBusy;
  }
  // Holding the name's byte keeps every writer off it until the file is gone.
  const int fd = OpenLockFile(key, true);
  if (fd >= 0 && !LockByte(fd, NameByte(name), F_WRLCK, false)) {
    ::close(fd);
    return kBusy;
  }
  const std::string path = key + "/" + name;
  struct stat st {};
  RemoveResult r = kRemoved;
  if (::lstat(path.c_str(), &st) != 0) {
    r = errno == ENOENT ? kMissing : kNotRemoved;
  } else if (!S_ISREG(st.st_mode) || ::unlink(path.c_str()) != 0) {
    r = kNotRemoved;
  } else if (size) {
    *size = static_cast<uint64_t>(st.st_size);
  }
  const int err = errno;
  if (fd >= 0) ::close(fd);
  errno = err;
  return r;
}

}  // namespace filelist
}  // namespace velko
