#include "norvik_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace velko {
namespace norvik {

using sqlitedb::Statement;

namespace {

std::vector<sqlitedb::TableShape> Tables() {
  return {{"devices", {"pos", "record"}, {}, "CREATE TABLE IF NOT EXISTS devices(pos INTEGER PRIMARY KEY, record BLOB NOT NULL)", {}},
          {"oplog", {"id", "entry"}, {}, "CREATE TABLE IF NOT EXISTS oplog(id INTEGER PRIMARY KEY, entry BLOB NOT NULL)", {}}};
}

// Carries the whole records that can still be read from a damaged file into
// the new one, in their order, up to the stores' capacities.
void Salvage(sqlitedb::Db& old, sqlitedb::Db& fresh, int* devices, int* entries) {
  fresh.Transaction([&] {
    Statement q(old, "SELECT record FROM devices ORDER BY pos");
    Statement ins(fresh, "INSERT INTO devices(pos, record) VALUES(?, ?)");
    while (*devices < NORVIK_MAX_DEVICES && q.Step() == Statement::kRow) {
      size_t size = 0;
      const void* blob = q.ColumnBlob(0, &size);
      if (size != sizeof(DeviceInfo_s)) continue;
      ins.Reset();
      if (ins.BindInt(1, *devices + 1).BindBlob(2, blob, size).Run()) ++*devices;
    }
    return true;
  });
  fresh.Transaction([&] {
    // The newest entries: read them all (oldest first), keep the last ones.
    std::vector<std::string> read;
    Statement q(old, "SELECT entry FROM oplog ORDER BY id");
    while (q.Step() == Statement::kRow) {
      size_t size = 0;
      const void* blob = q.ColumnBlob(0, &size);
      if (size == sizeof(LogInfo_s)) read.emplace_back(static_cast<const char*>(blob), size);
    }
    const size_t first = read.size() > NORVIK_LOG_KEEP ? read.size() - NORVIK_LOG_KEEP : 0;
    Statement ins(fresh, "INSERT INTO oplog(id, entry) VALUES(?, ?)");
    for (size_t i = first; i < read.size(); ++i) {
      ins.Reset();
      if (ins.BindInt(1, *entries + 1).BindBlob(2, read[i].data(), read[i].size()).Run()) ++*entries;
    }
    return true;
  });
}

}  // namespace

void Store::LogFailure(const char* what) {
  std::fprintf(stderr, "norvik: %s failed: %s\n", what, db_.error().c_str());
}

int Store::Open(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_.Close();
  report_ = Report();
  if (folder.empty()) {
    report_.open.why = "no folder";
    return NORVIK_ERR_PARAM;
  }
  int devices = 0, entries = 0;
  report_.open = sqlitedb::OpenStore(&db_, folder + "/norvik.db", Tables(),
                                     [&](sqlitedb::Db& old, sqlitedb::Db& fresh) { Salvage(old, fresh, &devices, &entries); });
  report_.devicesKept = devices;
  report_.logKept = entries;
  switch (report_.open.state) {
    case sqlitedb::OpenState::kUnusable:
      std::fprintf(stderr, "norvik: open failed: %s\n", report_.open.why.c_str());
      db_.Close();
      return NORVIK_ERR_STORE;
    case sqlitedb::OpenState::kRenewed:
      std::fprintf(stderr, "norvik: %s could not serve (%s); kept as %s, %d cameras and %d log entries read from it\n",
                   (folder + "/norvik.db").c_str(), report_.open.why.c_str(), report_.open.keptAs.c_str(), devices,
                   entries);
      break;
    default:
      break;
  }
  return NORVIK_OK;
}

Store::Report Store::LastReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

void Store::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_.IsOpen() && !WriteHeldLog())
    std::fprintf(stderr, "norvik: %zu operation log entries could not be stored\n", heldLog_.size());
  heldLog_.clear();
  db_.Close();
}

int Store::HeldLogEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(heldLog_.size());
}

bool Store::WriteHeldLog() {
  if (heldLog_.empty()) return true;
  if (!db_.IsOpen()) return false;
  const bool ok = db_.Transaction([&] {
    for (const LogInfo_s& entry : heldLog_) {
      Statement ins(db_, "INSERT INTO oplog(id, entry) VALUES((SELECT coalesce(max(id), 0) + 1 FROM oplog), ?)");
      if (!ins.BindBlob(1, &entry, sizeof entry).Run()) return false;
    }
    // Ids run without gaps (only the oldest are ever deleted), so the newest
    // NORVIK_LOG_KEEP entries are those above max - NORVIK_LOG_KEEP.
    Statement prune(db_, "DELETE FROM oplog WHERE id <= (SELECT max(id) FROM oplog) - ?");
    return prune.BindInt(1, NORVIK_LOG_KEEP).Run();
  });
  if (ok) heldLog_.clear();
  return ok;
}

int Store::ReadDevices(DeviceInfo_s* records, int max, int* count) {
  *count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return NORVIK_ERR_NOT_INIT;
  Statement q(db_, "SELECT pos, record FROM devices ORDER BY pos");
  int n = 0;
  Statement::StepResult r = Statement::kDone;
  while (n < max && (r = q.Step()) == Statement::kRow) {
    size_t size = 0;
    const void* blob = q.ColumnBlob(1, &size);
    if (size != sizeof(DeviceInfo_s)) {
      std::fprintf(stderr, "norvik: device record at position %lld has %zu bytes, skipped\n",
                   static_cast<long long>(q.ColumnInt(0)), size);
      continue;
    }
    std::memcpy(&records[n++], blob, sizeof(DeviceInfo_s));
  }
  if (r == Statement::kError) {
    LogFailure("reading the device list");
    return NORVIK_ERR_STORE;
  }
  *count = n;
  return NORVIK_OK;
}

int Store::AddDevice(const DeviceInfo_s& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return NORVIK_ERR_NOT_INIT;
  int result = NORVIK_ERR_STORE;
  db_.Transaction([&] {
    Statement n(db_, "SELECT count(*) FROM devices");
    if (n.Step() != Statement::kRow) return false;
    if (n.ColumnInt(0) >= NORVIK_MAX_DEVICES) {
      result = NORVIK_ERR_FULL;
      return false;
    }
    Statement ins(db_, "INSERT INTO devices(pos, record) VALUES((SELECT coalesce(max(pos), 0) + 1 FROM devices), ?)");
    if (!ins.BindBlob(1, &record, sizeof record).Run()) return false;
    result = NORVIK_OK;
    return true;
  });
  if (result == NORVIK_ERR_STORE) LogFailure("adding a device");
  return result;
}

int Store::ReplaceDevices(const DeviceInfo_s* records, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return NORVIK_ERR_NOT_INIT;
  const bool ok = db_.Transaction([&] {
    if (!db_.Exec("DELETE FROM devices")) return false;
    Statement ins(db_, "INSERT INTO devices(pos, record) VALUES(?, ?)");
    for (int i = 0; i < count; ++i) {
      ins.Reset();
      if (!ins.BindInt(1, i + 1).BindBlob(2, &records[i], sizeof(DeviceInfo_s)).Run()) return false;
    }
    return true;
  });
  if (!ok) {
    LogFailure("replacing the device list");
    return NORVIK_ERR_STORE;
  }
  return NORVIK_OK;
}

int Store::WriteLog(const LogInfo_s& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return NORVIK_ERR_NOT_INIT;
  // In write order after those held before it: the log keeps its order.
  if (heldLog_.size() < kMaxHeldLog) {
    heldLog_.push_back(entry);
  } else {
    std::fprintf(stderr, "norvik: an operation log entry was lost: %zu are held already\n", heldLog_.size());
  }
  if (!WriteHeldLog()) {
    LogFailure("writing the operation log");
    return NORVIK_ERR_STORE;
  }
  return NORVIK_OK;
}

int Store::ReadLog(LogInfo_s* entries, int max, int* count) {
  *count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return NORVIK_ERR_NOT_INIT;
  WriteHeldLog();  // there may be room again
  const int held = static_cast<int>(std::min<size_t>(heldLog_.size(), static_cast<size_t>(max)));
  Statement q(db_, "SELECT id, entry FROM (SELECT id, entry FROM oplog ORDER BY id DESC LIMIT ?) ORDER BY id");
  q.BindInt(1, max - held);
  int n = 0;
  Statement::StepResult r = Statement::kDone;
  while (n < max && (r = q.Step()) == Statement::kRow) {
    size_t size = 0;
    const void* blob = q.ColumnBlob(1, &size);
    if (size != sizeof(LogInfo_s)) {
      std::fprintf(stderr, "norvik: log entry %lld has %zu bytes, skipped\n", static_cast<long long>(q.ColumnInt(0)),
                   size);
      continue;
    }
    std::memcpy(&entries[n++], blob, sizeof(LogInfo_s));
  }
  if (r == Statement::kError) {
    LogFailure("reading the operation log");
    return NORVIK_ERR_STORE;
  }
  // The held ones are the newest.
  for (size_t i = heldLog_.size() - static_cast<size_t>(held); i < heldLog_.size(); ++i) entries[n++] = heldLog_[i];
  *count = n;
  return NORVIK_OK;
}

}  // namespace norvik
}  // namespace velko
