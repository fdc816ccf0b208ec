// The device manager's store: norvik.db with the device list (whole 492-byte
// records in their order) and the operation log (whole 308-byte entries in
// write order). One mutex serialises every call on the connection.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "norvik.h"
#include "sqlitedb.h"
#include "storefile.h"

namespace velko {
namespace norvik {

class Store {
 public:
  // Opens or creates <folder>/norvik.db (one that cannot serve is kept
  // aside, see norvik.h). 0 or a NorvikError.
  int Open(const std::string& folder);
  void Close();

  int ReadDevices(DeviceInfo_s* records, int max, int* count);
  int AddDevice(const DeviceInfo_s& record);
  int ReplaceDevices(const DeviceInfo_s* records, int count);

  // An entry the store cannot take now (its disk full) is held in memory,
  // up to kMaxHeldLog, and written with the next change that succeeds, at
  // the next read, or at Close, once there is room; read meanwhile, it comes
  // after the stored entries. WriteLog still says it was not stored.
  int WriteLog(const LogInfo_s& entry);
  int ReadLog(LogInfo_s* entries, int max, int* count);
  // Entries held and not stored yet.
  int HeldLogEntries();
  static constexpr size_t kMaxHeldLog = 1000;

  struct Report {
    sqlitedb::OpenReport open;
    int devicesKept = 0;
    int logKept = 0;
  };
  Report LastReport();

 private:
  void LogFailure(const char* what);
  bool WriteHeldLog();  // under mutex_; true when nothing is held any more

  std::mutex mutex_;     // guards db_ and report_
  sqlitedb::Db db_;
  Report report_;
  std::vector<LogInfo_s> heldLog_;
};

}  // namespace norvik
}  // namespace velko
