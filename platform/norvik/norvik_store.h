// The device manager's store: norvik.db with the device list (whole 492-byte
// records in their order) and the operation log (whole 308-byte entries in
// write order). One mutex serialises every call on the connection.
#pragma once

#include <mutex>
#include <string>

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

  int WriteLog(const LogInfo_s& entry);
  int ReadLog(LogInfo_s* entries, int max, int* count);

  struct Report {
    sqlitedb::OpenReport open;
    int devicesKept = 0;
    int logKept = 0;
  };
  Report LastReport();

 private:
  void LogFailure(const char* what);

  std::mutex mutex_;     // guards db_ and report_
  sqlitedb::Db db_;
  Report report_;
};

}  // namespace norvik
}  // namespace velko
