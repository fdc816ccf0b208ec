// Seams of the record store for tests and benchmarks: the clocks, the sync
// interval and the idle sync, and what syncing has cost.
#pragma once

#include <cstdint>
#include <memory>

namespace velko {
namespace media {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t WallMs() const = 0;    // ms since 1970 (UTC): names and times of files
  virtual int64_t SteadyMs() const = 0;  // monotonic ms: frame times and sync intervals
};

// Installs a clock for the whole store (null: the system's clocks).
void SetClock(std::shared_ptr<Clock> clock);
// The longest time a written frame stays unsynced (default 1000 ms).
void SetSyncIntervalMs(int64_t ms);
// Syncs every file being written whose last sync is older than the interval
// (what the idle-sync thread does every 250 ms).
void SyncIdleWriters();

struct SyncStats {
  uint64_t syncs = 0;
  uint64_t totalNs = 0;  // time spent in fdatasync, all threads
  uint64_t maxNs = 0;
};
SyncStats GetSyncStats();
void ResetSyncStats();

}  // namespace media
}  // namespace velko
