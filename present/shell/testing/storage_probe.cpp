// A process for the storage tests (and for a person at a shell):
//
//   velko_storage_probe record --app DIR --disk ROOT --id ID [--files N] [--threads T]
//     A storage manager on one disk at ROOT that is always full, with
//     overwriting on (record folder "Rec"): T recorders each record N small
//     files one after another as the live recorder does (ask the manager for
//     the folder, which recycles the oldest files; create, write, close).
//     Prints "closed NAME RESULT" per file and "lost NAME" for a file that
//     was gone before it was closed.
//
//   velko_storage_probe page --app DIR
//     The storage page on the machine's own disks (the mount table, the home
//     folder): prints "row ROOT CHECKED" per disk row once the scan and the
//     start-up save are done, then records one file where the storage
//     manager says and prints "recorded PATH RESULT".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>

#include "filelist.h"
#include "media.h"
#include "storage.h"
#include "videomgr.h"

namespace {

std::mutex g_out;  // one line at a time

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Arg(int argc, char** argv, const char* name, const char* fallback = "") {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

struct FullDisk : IDiskProvider {
  std::string root;
  std::vector<Disk> ListDisks() override { return {Disk{root, false}}; }
  bool Space(const std::string&, uint64_t* freeBytes, uint64_t* totalBytes) override {
    *freeBytes = 0;
    *totalBytes = 1ull << 40;
    return true;
  }
};

MEDIA_FILE_S Description(const std::string& id) {
  MEDIA_FILE_S d{};
  std::strncpy(d.szDevId, id.c_str(), sizeof d.szDevId - 1);
  d.nVersion = 2;
  d.nAudioCode = 107;
  d.nVideoCode = 2;
  d.nFrameRate = 25;
  d.nWidth = 320;
  d.nHeight = 240;
  return d;
}

// One file as the live recorder writes it: the folder from the storage
// manager, a few frames, close. The file's name is the one it lists.
int RecordOne(CStorage& storage, const std::string& id, int frames, std::string* path) {
  char folder[256];
  if (storage.getRecordSavePath(folder) != 0) return -1;
  const MEDIA_FILE_S d = Description(id);
  MEDIA_HANDLE h = 0;
  int r = Record_local_MediaFileCreat(&d, folder, &h, nullptr);
  if (r != MEDIA_OK) return r;
  std::vector<MEDIA_FILE_S> listed;
  velko::filelist::Read(folder, &listed);
  std::string name;
  for (const MEDIA_FILE_S& e : listed)
    if (std::string(e.szDevId) == id && velko::filelist::IsBusy(folder, velko::filelist::EntryName(e)))
      name = velko::filelist::EntryName(e);
  *path = std::string(folder) + "/" + name;
  const std::vector<uint8_t> frame(2000, 0x5a);
  for (int i = 0; i < frames && r == MEDIA_OK; ++i) {
    r = Record_local_MediaFileWrite(h, MEDIA_FRAME_NON_IDR, frame.data(), static_cast<uint32_t>(frame.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  struct stat st {};
  if (name.empty() || ::stat(path->c_str(), &st) != 0) Say("lost " + name);
  const int closed = Record_local_MediaFileClose(h);
  return r != MEDIA_OK ? r : closed;
}

int Record(int argc, char** argv) {
  const std::string app = Arg(argc, argv, "--app"), id = Arg(argc, argv, "--id");
  auto disk = std::make_shared<FullDisk>();
  disk->root = Arg(argc, argv, "--disk");
  const int files = std::atoi(Arg(argc, argv, "--files", "10").c_str());
  const int threads = std::atoi(Arg(argc, argv, "--threads", "2").c_str());
  if (app.empty() || id.empty() || disk->root.empty() || disk->root.back() != '/') return 2;
  CStorage storage(QString::fromStdString(app), disk);
  StorSettings s;
  std::strcpy(s.config.recordDir, "Rec");
  s.config.cover = 1;
  s.config.diskCount = 1;
  DiskQuota q{};
  std::strncpy(q.root, CStorage::DiskKey(disk->root).c_str(), sizeof q.root - 1);
  q.enabled = 1;
  q.percent = 100;
  s.quotas.append(q);
  if (!storage.SaveStorageConfig(QString::fromStdString(app + "/shots"), s)) return 3;
  Record_local_InitSdk();
  std::vector<std::thread> recorders;
  for (int t = 0; t < threads; ++t)
    recorders.emplace_back([&, t] {
      for (int i = 0; i < files; ++i) {
        std::string path;
        storage.AddRecordCount(1);
        // A camera of its own per file: a name never comes back after its file was recycled.
        const int r = RecordOne(storage, id + "T" + std::to_string(t) + "N" + std::to_string(i), 10, &path);
        storage.AddRecordCount(-1);
        Say("closed " + path.substr(path.rfind('/') + 1) + " " + std::to_string(r));
      }
    });
  for (std::thread& t : recorders) t.join();
  Record_local_UnInitSdk();
  return 0;
}

int Page(int argc, char** argv) {
  const std::string app = Arg(argc, argv, "--app");
  if (app.empty()) return 2;
  CStorage storage(QString::fromStdString(app), MachineDisks(), false);
  QVideoMgr page(&storage, nullptr);
  QElapsedTimer waited;
  waited.start();
  while (!page.IsReady() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!page.IsReady()) return 4;
  for (const QVideoMgr::DiskRow& row : page.DiskRows())
    Say("row " + row.root.toStdString() + " " + (row.check->isChecked() ? "1" : "0"));
  Record_local_InitSdk();
  std::string path;
  const int r = RecordOne(storage, "PROBE", 5, &path);
  Say("recorded " + path + " " + std::to_string(r));
  Record_local_UnInitSdk();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record") {
    QCoreApplication app(argc, argv);
    return Record(argc, argv);
  }
  if (mode == "page") {
    QApplication app(argc, argv);
    return Page(argc, argv);
  }
  std::fprintf(stderr, "usage: %s record --app DIR --disk ROOT --id ID [--files N] [--threads T] | page --app DIR\n",
               argv[0]);
  return 2;
}
