// A process for the storage tests (and for a person at a shell):
//
//   velko_storage_probe record --app DIR --disk ROOT --id ID [--files N] [--threads T]
//     A storage manager on one disk at ROOT that is always nearly full, with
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
//
//   velko_storage_probe live --app DIR [--record-dir NAME] [--untick] [--zero-share] [--cover 0|1]
//                            [--cameras N] [--frame-kb K] [--seconds S]
//     The storage page on the machine's own disks, then N live recorders of
//     the program (its recorder, storage manager and record store) fed with
//     H.264 frames of K KB (a key frame group a second, 25 frames a second of
//     stream time, as fast as they are written) until each recorder ended or
//     S seconds passed. --record-dir replaces the record folder name,
//     --untick unticks every disk, --only-data every disk but the data
//     folder's (VELKO_HOME), --zero-share ticks every disk at a share of
//     0 %, and --cover sets the overwrite switch;
//     either saves the page by hand as a user would. Prints "row ROOT
//     CHECKED PERCENT" per disk, "box TEXT" per message box the page showed,
//     "status CAM CODE FOLDER" per recorder report, "told CAM TEXT" for what
//     a failure tells the user, and "fed CAM FRAMES" at the end. --frames N
//     ends each camera's stream after N frames.
//
//   velko_storage_probe check --folder FOLDER
//     Reads back every record file of the folder: "file NAME BYTES END
//     FRAMES LISTED" with END 1 when the file ends in its end record, FRAMES
//     the video frames read and LISTED the frames its filelist entry names;
//     then "free MB" of the folder's disk.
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

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>

#include <atomic>

#include <sys/statvfs.h>

#include <fstream>

#include "filelist.h"
#include "media.h"
#include "messagebox.h"
#include "record_format.h"
#include "qmediarealrecord.h"
#include "recordfailure.h"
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

// A disk that only recordings fill, always nearly full: what the record
// folder "Rec" holds beyond a few files' worth takes the room a recording
// needs, so every new file recycles; removing files gives the room back.
struct FullDisk : IDiskProvider {
  std::string root;
  std::vector<Disk> ListDisks() override { return {Disk{root, false}}; }
  bool Space(const std::string&, uint64_t* freeBytes, uint64_t* totalBytes) override {
    constexpr uint64_t kTotal = 64ull << 20;  // keeps 16 MB per recording
    // Room for the two recordings of a process, and 300 KB more: the files
    // that both processes write at once (up to four of about 20 KB) and the
    // folder's list must fit beside them, or no removal could make the room;
    // a dozen finished files fill the rest, so recycling starts early.
    const uint64_t capacity = 2 * CStorage::ReserveBytes(kTotal) + (300u << 10);
    uint64_t used = 0;
    for (const QFileInfo& f : QDir(QString::fromStdString(root + "Rec")).entryInfoList(QDir::Files))
      used += static_cast<uint64_t>(f.size());
    *freeBytes = used < capacity ? capacity - used : 0;
    *totalBytes = kTotal;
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

bool Flag(int argc, char** argv, const char* name) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

bool WaitReady(QVideoMgr& page) {
  QElapsedTimer waited;
  waited.start();
  while (!page.IsReady() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return page.IsReady();
}

std::string OneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString(); }

int32_t STDCALL OnStatus(int32_t, const char* folder, int32_t status, qmediarealrecord* recorder, void* user) {
  const std::string cam = static_cast<const char*>(user);
  Say("status " + cam + " " + std::to_string(status) + " " + (folder ? folder : ""));
  if (status == RECORD_STATUS_FILE_CREATED) return 0;
  const QString where = QString::fromLocal8Bit(folder ? folder : "");
  const recordfailure::Kind kind =
      recordfailure::Classify(status, recorder ? recorder->LastStoreResult() : 0, where.isEmpty() || QDir(where).exists());
  const QString text = recordfailure::Text(kind, QString::fromStdString(cam), where);
  if (!text.isEmpty()) Say("told " + cam + " " + OneLine(text));
  return 0;
}

// A NAL unit of the type with a start code, `size` bytes in all.
std::vector<uint8_t> Nal(int type, size_t size, uint8_t fill) {
  std::vector<uint8_t> n(std::max<size_t>(size, 6), fill);
  n[0] = n[1] = n[2] = 0;
  n[3] = 1;
  n[4] = static_cast<uint8_t>(0x60 | type);
  return n;
}

int Live(int argc, char** argv) {
  const std::string app = Arg(argc, argv, "--app");
  if (app.empty()) return 2;
  const int cameras = std::max(1, std::atoi(Arg(argc, argv, "--cameras", "1").c_str()));
  const size_t frameBytes = size_t(std::max(1, std::atoi(Arg(argc, argv, "--frame-kb", "32").c_str()))) << 10;
  const int seconds = std::max(1, std::atoi(Arg(argc, argv, "--seconds", "60").c_str()));
  const uint64_t frames = std::strtoull(Arg(argc, argv, "--frames", "0").c_str(), nullptr, 10);
  CStorage storage(QString::fromStdString(app), MachineDisks(), false);
  QVideoMgr page(&storage, nullptr);
  if (!WaitReady(page)) return 4;
  const std::string recordDir = Arg(argc, argv, "--record-dir");
  const std::string cover = Arg(argc, argv, "--cover");
  const bool untick = Flag(argc, argv, "--untick"), onlyData = Flag(argc, argv, "--only-data");
  const bool zeroShare = Flag(argc, argv, "--zero-share");
  if (!recordDir.empty() || !cover.empty() || untick || onlyData || zeroShare) {
    if (!recordDir.empty()) page.findChild<QLineEdit*>(QStringLiteral("edtSavePath"))->setText(QString::fromStdString(recordDir));
    if (!cover.empty()) page.findChild<QCheckBox*>(QStringLiteral("cbDiskOverWrite"))->setChecked(cover == "1");
    if (untick)
      for (const QVideoMgr::DiskRow& row : page.DiskRows()) row.check->setChecked(false);
    if (zeroShare)
      for (const QVideoMgr::DiskRow& row : page.DiskRows()) {
        row.check->setChecked(true);
        row.spin->setValue(0);
      }
    if (onlyData) {
      const QString home = QDir(QString::fromLocal8Bit(qgetenv("VELKO_HOME"))).absolutePath() + QLatin1Char('/');
      for (const QVideoMgr::DiskRow& row : page.DiskRows()) row.check->setChecked(row.root == home);
    }
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    page.on_btnSave_clicked();
    // The save runs on the page's job; its box comes when it is done.
    QList<CMessageBox::Shown> shown;
    QElapsedTimer waited;
    waited.start();
    while (shown.isEmpty() && waited.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      shown += CMessageBox::TakeShown();
    }
    for (const CMessageBox::Shown& box : shown) Say("box " + OneLine(box.text));
  }
  if (!WaitReady(page)) return 4;
  for (const QVideoMgr::DiskRow& row : page.DiskRows())
    Say("row " + row.root.toStdString() + " " + (row.check->isChecked() ? "1" : "0") + " " +
        std::to_string(row.spin->value()));
  Record_local_InitSdk();
  std::vector<std::string> names;
  for (int c = 0; c < cameras; ++c) names.push_back("CAM" + std::to_string(c + 1));
  std::vector<std::unique_ptr<qmediarealrecord>> recorders;
  for (int c = 0; c < cameras; ++c) {
    recorders.emplace_back(new qmediarealrecord(SystemRecordClock(), StorageManagerRecordStorage(&storage)));
    recorders.back()->SetRecordCallback(&OnStatus, const_cast<char*>(names[c].c_str()));
    MEDIA_FILE_S d = Description(names[c]);
    storage.AddRecordCount(1);
    recorders.back()->startRecord(d, nullptr);
  }
  // Each camera's stream: SPS, PPS, IDR, then P frames; 25 frames a second
  // of stream time, fed as fast as the recorder takes them.
  std::vector<std::thread> feeds;
  std::vector<uint64_t> fed(cameras, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int c = 0; c < cameras; ++c)
    feeds.emplace_back([&, c] {
      qmediarealrecord& r = *recorders[c];
      const std::vector<uint8_t> sps = Nal(7, 12, 0x42), pps = Nal(8, 6, 0xce);
      const std::vector<uint8_t> idr = Nal(5, frameBytes, uint8_t(0x80 + c)), p = Nal(1, frameBytes / 4, uint8_t(c));
      uint32_t ms = 0;
      for (uint64_t i = 0; !r.Ended() && std::chrono::steady_clock::now() < deadline && (!frames || i < frames);
           ++i) {
        const bool key = i % 25 == 0;
        if (key) {
          r.InputFrame(MEDIA_FRAME_SPS, sps.data(), uint32_t(sps.size()), ms, 0);
          r.InputFrame(MEDIA_FRAME_PPS, pps.data(), uint32_t(pps.size()), ms, 0);
        }
        const std::vector<uint8_t>& f = key ? idr : p;
        r.InputFrame(key ? MEDIA_FRAME_IDR : MEDIA_FRAME_NON_IDR, f.data(), uint32_t(f.size()), ms, 0);
        ms += 40;
        ++fed[c];
        // Never far ahead of the writer: nothing is dropped for a full queue.
        while (!r.Ended() && r.FramesTaken() + 50 < fed[c] + (fed[c] / 25) * 2 &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (std::thread& t : feeds) t.join();
  // What was fed is written before the recordings are stopped.
  for (int c = 0; c < cameras; ++c)
    while (!recorders[c]->Ended() && recorders[c]->FramesTaken() < fed[c] + (fed[c] + 24) / 25 * 2 &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int c = 0; c < cameras; ++c) {
    recorders[c]->stopRecord();
    storage.AddRecordCount(-1);
    Say("fed " + names[c] + " " + std::to_string(fed[c]));
  }
  recorders.clear();
  Record_local_UnInitSdk();
  return 0;
}

int Check(int argc, char** argv) {
  const std::string folder = Arg(argc, argv, "--folder");
  if (folder.empty()) return 2;
  std::vector<MEDIA_FILE_S> listed;
  velko::filelist::Read(folder, &listed);
  const QStringList names = QDir(QString::fromStdString(folder)).entryList({QStringLiteral("*.vrec")}, QDir::Files,
                                                                             QDir::Name);
  for (const QString& n : names) {
    const std::string name = n.toStdString(), path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    velko::media::EndTail tail{};
    bool end = false;
    if (size >= sizeof tail) {
      in.seekg(static_cast<std::streamoff>(size - sizeof tail));
      in.read(reinterpret_cast<char*>(&tail), sizeof tail);
      end = in && std::memcmp(tail.magic, velko::media::kEndMagic, sizeof tail.magic) == 0 && tail.endOffset < size;
    }
    MEDIA_HANDLE h = 0;
    uint32_t length = 0, count = 0, rate = 0, read = 0;
    if (Record_local_MediaFileOpen(path.c_str(), &h, &length, &count, &rate) == MEDIA_OK) {
      uint32_t type = 0, bytes = 0;
      uint8_t* data = nullptr;
      while (Record_local_MediaFileGetNextFrame(h, &type, &data, &bytes) == MEDIA_OK)
        if (type != MEDIA_FRAME_OTHER && type != MEDIA_FRAME_AUDIO) ++read;
      Record_local_MediaFileClose(h);
    }
    long inList = -1;
    for (const MEDIA_FILE_S& e : listed)
      if (velko::filelist::EntryName(e) == name) inList = static_cast<long>(e.nVideoFrames);
    Say("file " + name + " " + std::to_string(size) + " " + (end ? "1" : "0") + " " + std::to_string(read) + " " +
        std::to_string(inList));
  }
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) == 0)
    Say("free " + std::to_string(uint64_t(st.f_bavail) * st.f_frsize >> 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "check") == 0) {
    QCoreApplication app(argc, argv);
    return Check(argc, argv);
  }
  if (argc > 1 && std::strcmp(argv[1], "live") == 0) {
    QApplication app(argc, argv);
    return Live(argc, argv);
  }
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
