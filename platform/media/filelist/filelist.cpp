#include "filelist.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace velko {
namespace filelist {
namespace {

std::mutex g_registryMutex;                               // guards the two maps below
std::map<std::string, std::shared_ptr<std::mutex>> g_folderLocks;  // one per folder key, never removed
std::set<std::string> g_busy;                             // "<folder key>/<name>" of files being written

std::shared_ptr<std::mutex> FolderLock(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto& m = g_folderLocks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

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
  return Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    for (MEDIA_FILE_S& e : entries) {
      if (std::string(e.szFile, strnlen(e.szFile, sizeof e.szFile)) == name) {
        e = entry;
        return true;
      }
    }
    entries.push_back(entry);
    return true;
  });
}

void MarkBusy(const std::string& folder, const std::string& name) {
  const std::string key = FolderKey(folder) + "/" + name;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_busy.insert(key);
}

void ClearBusy(const std::string& folder, const std::string& name) {
  const std::string key = FolderKey(folder) + "/" + name;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_busy.erase(key);
}

bool IsBusy(const std::string& folder, const std::string& name) {
  const std::string key = FolderKey(folder) + "/" + name;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  return g_busy.count(key) > 0;
}

}  // namespace filelist
}  // namespace velko
