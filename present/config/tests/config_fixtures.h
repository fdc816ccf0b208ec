// Fixtures of the settings dialog's tests: disks that are folders of a
// temporary directory (with the space the test says), a storage manager on
// them, and log entries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "devicerecords.h"
#include "storage.h"
#include "videomgr.h"

namespace configtest {

constexpr uint64_t GB = 1ull << 30;

struct FakeDisks : IDiskProvider {
  struct D {
    std::string root;
    bool system;
    uint64_t freeBytes;
    uint64_t totalBytes;
  };
  std::mutex mutex;  // guards disks
  std::vector<D> disks;

  std::vector<Disk> ListDisks() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Disk> out;
    for (const D& d : disks) out.push_back(Disk{d.root, d.system});
    return out;
  }
  bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const D& d : disks)
      if (path.compare(0, d.root.size(), d.root) == 0) {
        *freeBytes = d.freeBytes;
        *totalBytes = d.totalBytes;
        return true;
      }
    return false;
  }
};

// A machine of the test: the program's folder and disks in a temporary
// directory. Storage() makes a storage manager as the program would at its
// start (a fresh one reads storage.db again).
struct Machine {
  QTemporaryDir dir;
  QString app = dir.path() + QStringLiteral("/app");
  std::shared_ptr<FakeDisks> disks = std::make_shared<FakeDisks>();

  Machine() { QDir().mkpath(app); }
  std::string AddDisk(const std::string& name, bool system = false, uint64_t freeBytes = 100 * GB,
                      uint64_t totalBytes = 200 * GB) {
    const std::string root = dir.path().toStdString() + "/" + name + "/";
    QDir().mkpath(QString::fromStdString(root));
    std::lock_guard<std::mutex> lock(disks->mutex);
    disks->disks.push_back({root, system, freeBytes, totalBytes});
    return root;
  }
  void RemoveDisk(const std::string& root) {
    std::lock_guard<std::mutex> lock(disks->mutex);
    for (auto it = disks->disks.begin(); it != disks->disks.end(); ++it)
      if (it->root == root) {
        disks->disks.erase(it);
        return;
      }
  }
  std::unique_ptr<CStorage> Storage(bool scanNow = true) const {
    return std::unique_ptr<CStorage>(new CStorage(app, disks, scanNow));
  }
};

// Lets the GUI thread run until the storage page's disk scan and save are
// done (they run off the GUI thread).
inline bool WaitReady(QVideoMgr* page) {
  QElapsedTimer t;
  t.start();
  while (!page->IsReady() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return page->IsReady();
}

inline LogInfo_s Entry(const QByteArray& time, const QByteArray& user, const QByteArray& text) {
  LogInfo_s e;
  std::memset(&e, 0, sizeof e);
  SetFieldText(e.szTime, time);
  SetFieldText(e.szUser, user);
  SetFieldText(e.szText, text);
  return e;
}

}  // namespace configtest
