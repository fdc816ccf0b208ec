// Fuzz target: storage.db, the storage settings, as the storage manager
// reads it at start, saves it again, and uses it to choose record folders
// and to recycle the oldest recordings through a record folder's `filelist`.
//
// Checked: the settings read have their texts terminated, a record folder
// that stays below its disk, and as many disk records as they say; saved and
// read again they are the same; a chosen record folder is one of the disks'
// record folders, terminated within its 256 bytes; recycling deletes only
// files inside the record folder (files beside it, the settings and files
// in other folders stay), whatever the list names.
//
// Input: a control byte (bit 0: the disks are full; bit 1: overwrite), the
// record folder's filelist (a piece), then storage.db. A disk record's root
// that starts with "1" or "2" names the target's first or second disk (its
// key is put in).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QDir>

#include "filelist.h"
#include "shell_fuzz.h"
#include "storage.h"

namespace {

constexpr size_t kHeader = 4 + 256 + sizeof(StorConfig);

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

struct Disks : IDiskProvider {
  std::string root[2];
  bool full = false;
  std::vector<Disk> ListDisks() override { return {{root[0], true}, {root[1], false}}; }
  bool Space(const std::string&, uint64_t* freeBytes, uint64_t* totalBytes) override {
    *totalBytes = 64ull << 30;
    *freeBytes = full ? 0 : 32ull << 30;
    return true;
  }
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameSettings(const StorSettings& a, const StorSettings& b) {
  if (std::memcmp(&a.config, &b.config, sizeof a.config) != 0 || a.quotas.size() != b.quotas.size()) return false;
  for (int i = 0; i < a.quotas.size(); ++i)
    if (std::memcmp(&a.quotas[i], &b.quotas[i], sizeof(DiskQuota)) != 0) return false;
  return true;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  velko_fuzz::Bytes db(kHeader + 2 * sizeof(DiskQuota), 0);
  std::strcpy(reinterpret_cast<char*>(&db[4]), "/home/user/Velko/Capture");
  StorConfig c{};
  std::strcpy(c.recordDir, "Velko/Record");
  c.cover = 1;
  c.diskCount = 2;
  std::memcpy(&db[260], &c, sizeof c);
  for (int i = 0; i < 2; ++i) {
    DiskQuota q{};
    q.root[0] = static_cast<char>('1' + i);
    q.enabled = 1;
    q.percent = 80;
    std::memcpy(&db[kHeader + i * sizeof q], &q, sizeof q);
  }
  std::vector<MEDIA_FILE_S> list(3);
  for (int i = 0; i < 3; ++i) {
    std::strcpy(list[i].szDevId, "CAM1");
    velko::filelist::SetEntryName(&list[i], "CAM1-2026010" + std::to_string(i) + ".vrec");
    list[i].nFileSize = 1000;
  }
  for (uint8_t control : {0, 1, 3}) {
    velko_fuzz::Writer w;
    w.Byte(control).Piece(list.data(), list.size() * sizeof list[0]).Raw(db);
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string home = shell_fuzz::Home();
  QDir().mkpath(QString::fromStdString(home));
  velko_fuzz::ClearDir(home);
  velko_fuzz::Reader in(data, size);
  const uint8_t control = in.Byte();
  const velko_fuzz::Bytes list = in.Piece();
  velko_fuzz::Bytes db = in.Rest();

  auto disks = std::make_shared<Disks>();
  disks->root[0] = home + "/d1/";
  disks->root[1] = home + "/d2/";
  for (const std::string& r : disks->root) QDir().mkpath(QString::fromStdString(r));
  // Disk records that name the target's disks get their keys.
  for (size_t at = kHeader; at + sizeof(DiskQuota) <= db.size(); at += sizeof(DiskQuota)) {
    char* root = reinterpret_cast<char*>(&db[at]);
    if (root[0] == '1' || root[0] == '2') {
      const std::string key = CStorage::DiskKey(disks->root[root[0] - '1']);
      std::memset(root, 0, sizeof(DiskQuota::root));
      std::memcpy(root, key.c_str(), std::min(key.size(), sizeof(DiskQuota::root) - 1));
    }
  }
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(home + "/storage.db", db));

  StorSettings settings;
  {
    CStorage first(QString::fromStdString(home), disks);
    settings = first.GetStorConfig();
  }
  VELKO_FUZZ_CHECK(Terminated(settings.config.recordDir));
  VELKO_FUZZ_CHECK(settings.config.diskCount == settings.quotas.size());
  for (const DiskQuota& q : settings.quotas) VELKO_FUZZ_CHECK(Terminated(q.root));
  const std::string dir = settings.config.recordDir;
  VELKO_FUZZ_CHECK(dir.empty() || dir[0] != '/');
  VELKO_FUZZ_CHECK(("/" + dir + "/").find("/../") == std::string::npos);

  settings.config.cover = (control & 2) ? 1 : 0;
  CStorage storage(QString::fromStdString(home), disks);
  const std::string capture = home + "/capture";
  if (!storage.SaveStorageConfig(QString::fromStdString(capture), settings)) {
    // Only a settings file without a record folder cannot be saved as it is.
    VELKO_FUZZ_CHECK(dir.empty());
    return 0;
  }
  {
    CStorage reread(QString::fromStdString(home), disks);
    VELKO_FUZZ_CHECK(SameSettings(reread.GetStorConfig(), storage.GetStorConfig()));
    VELKO_FUZZ_CHECK(reread.GetCapturePath().toStdString() == capture);
  }

  // Each record folder gets the input's list, the files it names (where a
  // name is plain) and a file beside the folder that must stay.
  std::vector<std::string> folders, keep;
  for (const DiskUse& use : storage.GetDiskUseList()) {
    VELKO_FUZZ_CHECK(Terminated(use.root));
    const std::string folder = std::string(use.root) + dir;
    folders.push_back(folder);
    QDir().mkpath(QString::fromStdString(folder));
    velko_fuzz::WriteFile(folder + "/filelist", list);
    for (size_t at = 0; at + sizeof(MEDIA_FILE_S) <= list.size(); at += sizeof(MEDIA_FILE_S)) {
      MEDIA_FILE_S e;
      std::memcpy(&e, &list[at], sizeof e);
      const std::string name = velko::filelist::EntryName(e);
      if (!name.empty()) velko_fuzz::WriteFile(folder + "/" + name, "x", 1);
    }
    keep.push_back(std::string(use.root) + "beside.vrec");
    velko_fuzz::WriteFile(keep.back(), "k", 1);
  }
  keep.push_back(home + "/storage.db");
  keep.push_back(home + "/d1/other/CAM1-20260100.vrec");
  QDir().mkpath(QString::fromStdString(home + "/d1/other"));
  velko_fuzz::WriteFile(keep.back(), "k", 1);
  for (const std::string& f : keep) VELKO_FUZZ_CHECK(Exists(f));

  disks->full = (control & 1) != 0;
  char folder[256];
  std::memset(folder, 0x5A, sizeof folder);
  const int r = storage.getRecordSavePath(folder);
  if (r == 0) {
    VELKO_FUZZ_CHECK(Terminated(folder));
    bool known = false;
    for (const std::string& f : folders) known = known || f.substr(0, 255) == folder;
    VELKO_FUZZ_CHECK(known);
  } else {
    VELKO_FUZZ_CHECK(r == -1);
  }
  for (const std::string& f : keep) VELKO_FUZZ_CHECKF(Exists(f), "%s was deleted", f.c_str());
  return 0;
}
