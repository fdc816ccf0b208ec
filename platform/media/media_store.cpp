// The store's runtime (clock, sync interval and accounting, the idle-sync
// thread, the handle table) and the exported calls, which check their
// arguments and forward to a writer or reader; plus the query and repair of
// a record folder.
#include "media_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "filelist.h"

namespace velko {
namespace media {
namespace {

class SystemClock : public Clock {
 public:
  int64_t WallMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t SteadyMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::mutex g_clockMutex;  // guards g_clock (the pointer)
std::shared_ptr<Clock> g_clock = std::make_shared<SystemClock>();
std::atomic<int64_t> g_syncIntervalMs{1000};

std::atomic<uint64_t> g_syncs{0};
std::atomic<uint64_t> g_syncNs{0};
std::atomic<uint64_t> g_syncMaxNs{0};

// The handle table: every open writer and reader under its handle.
struct Open {
  std::shared_ptr<RecordWriter> writer;
  std::shared_ptr<RecordReader> reader;
};
std::mutex g_handlesMutex;  // guards g_handles and g_nextHandle
std::map<MEDIA_HANDLE, Open> g_handles;
MEDIA_HANDLE g_nextHandle = 1;

MEDIA_HANDLE AddHandle(Open open) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  const MEDIA_HANDLE h = g_nextHandle++;
  g_handles.emplace(h, std::move(open));
  return h;
}

Open FindHandle(MEDIA_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  const auto it = g_handles.find(h);
  return it == g_handles.end() ? Open{} : it->second;
}

Open TakeHandle(MEDIA_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  const auto it = g_handles.find(h);
  if (it == g_handles.end()) return Open{};
  Open open = std::move(it->second);
  g_handles.erase(it);
  return open;
}

// The idle-sync thread.
std::mutex g_syncerMutex;  // guards g_syncer and g_syncerStop
std::condition_variable g_syncerWake;
std::thread g_syncer;
bool g_syncerStop = false;

void SyncerLoop() {
  std::unique_lock<std::mutex> lock(g_syncerMutex);
  while (!g_syncerStop) {
    g_syncerWake.wait_for(lock, std::chrono::milliseconds(250));
    if (g_syncerStop) break;
    lock.unlock();
    SyncIdleWriters();
    lock.lock();
  }
}

std::mutex g_queryMutex;  // guards g_queryResult
std::vector<MEDIA_FILE_S> g_queryResult;

time_t LocalSeconds(const MEDIA_TIME_S& t, bool end) {
  if (t.year == 0) return end ? static_cast<time_t>(INT64_MAX / 2) : 0;
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::string FieldText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// The entry a repaired or unlisted file gets: its header's description with
// the totals found.
MEDIA_FILE_S EntryFor(const std::string& name, const FileScan& scan, uint64_t size) {
  MEDIA_FILE_S e = scan.header.desc;
  filelist::SetEntryName(&e, name);
  e.nFileSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  e.nStartTime = static_cast<uint32_t>(scan.header.startWallMs / 1000);
  const uint64_t endMs = scan.endWallMs ? scan.endWallMs : scan.header.startWallMs + scan.lastTimeMs;
  e.nEndTime = static_cast<uint32_t>(endMs / 1000);
  e.nDurationMs = scan.lastTimeMs;
  e.nVideoFrames = scan.videoFrames;
  if (scan.alarmType >= 0) e.nAlarmType = static_cast<uint16_t>(scan.alarmType);
  return e;
}

// The start time in a file's name (camera_yyyyMMdd-hhmmss[_n].vrec, local
// time) and the camera ID before it; false when the name has none.
bool NameParts(const std::string& name, std::string* camera, int64_t* startWallMs) {
  for (size_t at = name.rfind('_'); at != std::string::npos && at > 0; at = name.rfind('_', at - 1)) {
    struct tm tm {};
    char dash = 0;
    int n = 0;
    if (std::sscanf(name.c_str() + at + 1, "%4d%2d%2d%c%2d%2d%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &dash,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &n) != 7 || dash != '-' || n != 15)
      continue;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) continue;
    *camera = name.substr(0, at);
    *startWallMs = static_cast<int64_t>(t) * 1000;
    return true;
  }
  return false;
}

// A header for a file whose header and copy are both damaged: the
// description of its list entry when it had one, else what its name and its
// records tell.
FileHeader RebuiltHeader(const std::string& name, const MEDIA_FILE_S* listed, const FileScan& scan, time_t mtime) {
  FileHeader h{};
  std::memcpy(h.magic, kFileMagic, sizeof kFileMagic);
  h.version = kFormatVersion;
  h.headerSize = kHeaderSize;
  std::string camera;
  int64_t start = 0;
  if (listed) {
    h.desc = *listed;
    start = int64_t{listed->nStartTime} * 1000;
  } else {
    if (!NameParts(name, &camera, &start)) start = int64_t{mtime} * 1000 - scan.lastTimeMs;
    std::strncpy(h.desc.szDevId, camera.c_str(), sizeof h.desc.szDevId - 1);
    h.desc.nVersion = 2;
    h.desc.nVideoCode = 2;
    h.desc.nAudioCode = 107;  // the recorder keeps sound as 16-bit PCM
    h.desc.nSampleRate = 8000;
    h.desc.nBitsPerSample = 16;
    h.desc.nChannels = 1;
    const uint64_t fps = scan.lastTimeMs ? (uint64_t{scan.videoFrames} * 1000 + scan.lastTimeMs / 2) / scan.lastTimeMs : 0;
    h.desc.nFrameRate = fps >= 1 && fps <= 120 ? static_cast<int32_t>(fps) : 25;
  }
  h.startWallMs = start > 0 ? static_cast<uint64_t>(start) : 0;
  filelist::SetEntryName(&h.desc, name);
  SealHeader(&h);
  return h;
}

// Entry of a file that cannot be read: its list entry, or what the file
// system tells; no frames.
MEDIA_FILE_S UnreadableEntry(const std::string& name, const MEDIA_FILE_S* listed, const struct stat& st) {
  MEDIA_FILE_S e{};
  std::string camera;
  int64_t start = 0;
  if (listed) {
    e = *listed;
  } else {
    if (NameParts(name, &camera, &start)) std::strncpy(e.szDevId, camera.c_str(), sizeof e.szDevId - 1);
    e.nStartTime = static_cast<uint32_t>(start > 0 ? start / 1000 : st.st_mtime);
  }
  filelist::SetEntryName(&e, name);
  e.nFileSize = st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  if (e.nEndTime == 0) e.nEndTime = std::max<uint32_t>(e.nStartTime, static_cast<uint32_t>(st.st_mtime));
  e.nVideoFrames = 0;
  e.nDurationMs = 0;
  return e;
}

// Renames an unreadable file to a name of its own beside it, which no search
// lists and no repair looks into; "" when that fails.
std::string KeepAside(const std::string& folder, const std::string& name) {
  for (int i = 1; i < 1000; ++i) {
    const std::string aside = name + kAsideSuffix + (i > 1 ? "-" + std::to_string(i) : "");
    struct stat st {};
    if (::lstat((folder + "/" + aside).c_str(), &st) == 0) continue;
    if (::rename((folder + "/" + name).c_str(), (folder + "/" + aside).c_str()) != 0) return "";
    return aside;
  }
  return "";
}

// Looks at one record file: a damaged header is restored (from its copy, or
// rebuilt), and a file without a clean end is ended behind its last whole
// record (damaged records before it stay where they are; readers step over
// them). A file that cannot be read at all is kept aside. Returns its entry
// for the list, under the name it has afterwards.
MEDIA_FILE_S RepairFile(const std::string& folder, const std::string& name, const MEDIA_FILE_S* listed) {
  const std::string path = folder + "/" + name;
  struct stat st {};
  ::lstat(path.c_str(), &st);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "media: repair: cannot open %s (%s); left as it is and listed\n", path.c_str(),
                 std::strerror(errno));
    return UnreadableEntry(name, listed, st);
  }
  FileScan scan;
  if (!ReadHeaderAndEnd(fd, &scan)) {
    ::close(fd);
    const std::string aside = KeepAside(folder, name);
    if (aside.empty()) {
      std::fprintf(stderr, "media: repair: %s cannot be read (no header, no whole record); renaming it failed (%s), "
                   "listed as it is\n", path.c_str(), std::strerror(errno));
      return UnreadableEntry(name, listed, st);
    }
    std::fprintf(stderr, "media: repair: %s cannot be read (no header, no whole record); kept aside as %s/%s\n",
                 path.c_str(), folder.c_str(), aside.c_str());
    return UnreadableEntry(aside, listed, st);
  }
  uint64_t size = scan.fileSize;
  bool ok = true;
  std::string done;
  if (!scan.clean) {
    KeyTracker tracker;
    ScanRecords(fd, kHeaderSize, scan.fileSize, ScanMode::kVerify, &scan, &tracker);
  }
  if (scan.headerState != HeaderState::kGood) {
    const bool fromCopy = scan.headerState == HeaderState::kFromCopy;
    if (!fromCopy) scan.header = RebuiltHeader(name, listed, scan, st.st_mtime);
    ok = ::pwrite(fd, &scan.header, sizeof scan.header, 0) == static_cast<ssize_t>(sizeof scan.header);
    done += fromCopy ? "header restored from its copy" : listed ? "header rebuilt from its list entry"
                                                                 : "header rebuilt from its name and records";
  }
  if (!scan.clean) {
    EndSummary summary{};
    summary.videoFrames = scan.videoFrames;
    summary.records = scan.records;
    summary.durationMs = scan.lastTimeMs;
    summary.alarmType = scan.alarmType >= 0 ? scan.alarmType : scan.header.desc.nAlarmType;
    summary.endWallMs = scan.header.startWallMs + scan.lastTimeMs;
    summary.flags = kEndCounted;
    scan.endWallMs = summary.endWallMs;
    const std::string end = MakeEndRecord(summary, scan.keys, scan.goodEnd, scan.lastTimeMs, scan.records);
    ok = ok && ::ftruncate(fd, static_cast<off_t>(scan.goodEnd)) == 0 &&
         ::pwrite(fd, end.data(), end.size(), static_cast<off_t>(scan.goodEnd)) == static_cast<ssize_t>(end.size());
    size = ok ? scan.goodEnd + end.size() : scan.fileSize;
    char text[256];
    std::snprintf(text, sizeof text, "%sended after %u frames at %llu, %u damaged record(s) skipped (%llu bytes), "
                  "%llu bytes cut from the tail", done.empty() ? "" : "; ", scan.records,
                  static_cast<unsigned long long>(scan.goodEnd), scan.skipped,
                  static_cast<unsigned long long>(scan.skippedBytes),
                  static_cast<unsigned long long>(scan.fileSize - scan.goodEnd));
    done += text;
  }
  if (!done.empty()) {
    ok = SyncFile(fd) && ok;
    std::fprintf(stderr, "media: repair: %s: %s%s\n", path.c_str(), done.c_str(), ok ? "" : ", but writing failed");
  }
  ::close(fd);
  return EntryFor(name, scan, size);
}

// A clean file's totals were written at its close; damage since then (a
// bad block, a flipped bit) makes readers read fewer frames than they say.
// The first repair that sees the file walks its records once, checking
// each, and writes what can be read into its end record (and marks it
// counted, so that later repairs trust it). The end record keeps its place.
void CountCleanFile(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;  // the repair names it
  FileScan scan;
  if (!ReadHeaderAndEnd(fd, &scan) || !scan.clean || (scan.endFlags & kEndCounted)) {
    ::close(fd);
    return;
  }
  const uint64_t endOffset = scan.goodEnd;
  const uint64_t endSize = scan.fileSize - endOffset;
  FileScan walked;
  walked.header = scan.header;
  KeyTracker tracker;
  ScanRecords(fd, kHeaderSize, endOffset, ScanMode::kVerify, &walked, &tracker);
  const bool same = walked.videoFrames == scan.videoFrames && walked.records == scan.records &&
                    walked.keys.size() == scan.keys.size() &&
                    std::equal(walked.keys.begin(), walked.keys.end(), scan.keys.begin(),
                               [](const Key& a, const Key& b) { return a.videoIndex == b.videoIndex && a.offset == b.offset; });
  EndSummary summary{};
  summary.videoFrames = walked.videoFrames;
  summary.records = walked.records;
  summary.durationMs = same ? scan.lastTimeMs : walked.lastTimeMs;
  summary.alarmType = scan.alarmType;
  summary.endWallMs = scan.endWallMs;
  summary.flags = kEndCounted;
  const std::string end = MakeEndRecord(summary, walked.keys, endOffset, scan.endHead.timeMs, scan.endHead.seq);
  // Written over the old one; a crash between the two steps leaves a file
  // without a clean end, which the repair then ends again.
  bool ok = ::pwrite(fd, end.data(), end.size(), static_cast<off_t>(endOffset)) == static_cast<ssize_t>(end.size());
  if (ok && end.size() < endSize) ok = ::ftruncate(fd, static_cast<off_t>(endOffset + end.size())) == 0;
  ok = SyncFile(fd) && ok;
  if (!same || !ok) {
    std::fprintf(stderr, "media: repair: %s: %u frames (%u video) said its end, %u (%u video) can be read, "
                 "%u damaged record(s) skipped (%llu bytes); %s\n", path.c_str(), scan.records, scan.videoFrames,
                 walked.records, walked.videoFrames, walked.skipped,
                 static_cast<unsigned long long>(walked.skippedBytes),
                 ok ? "its end record now counts what can be read" : "writing its end record failed");
  }
  ::close(fd);
}

}  // namespace

std::shared_ptr<const Clock> CurrentClock() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  return g_clock;
}

void SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

int64_t SyncIntervalMs() { return g_syncIntervalMs.load(); }
void SetSyncIntervalMs(int64_t ms) { g_syncIntervalMs.store(ms); }

bool SyncFile(int fd) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = ::fdatasync(fd) == 0;
  const uint64_t ns = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  g_syncs.fetch_add(1);
  g_syncNs.fetch_add(ns);
  uint64_t max = g_syncMaxNs.load();
  while (ns > max && !g_syncMaxNs.compare_exchange_weak(max, ns)) {
  }
  return ok;
}

void SyncIdleWriters() {
  std::vector<std::shared_ptr<RecordWriter>> writers;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    for (const auto& h : g_handles)
      if (h.second.writer) writers.push_back(h.second.writer);
  }
  for (const auto& w : writers) w->SyncIfDue();
}

SyncStats GetSyncStats() { return SyncStats{g_syncs.load(), g_syncNs.load(), g_syncMaxNs.load()}; }

void ResetSyncStats() {
  g_syncs = 0;
  g_syncNs = 0;
  g_syncMaxNs = 0;
}

}  // namespace media
}  // namespace velko

using namespace velko::media;
namespace filelist = velko::filelist;

extern "C" {

int32_t STDCALL Record_local_InitSdk(void) {
  std::lock_guard<std::mutex> lock(g_syncerMutex);
  if (!g_syncer.joinable()) {
    g_syncerStop = false;
    g_syncer = std::thread(SyncerLoop);
  }
  return MEDIA_OK;
}

int32_t STDCALL Record_local_UnInitSdk(void) {
  std::thread syncer;
  {
    std::lock_guard<std::mutex> lock(g_syncerMutex);
    g_syncerStop = true;
    syncer.swap(g_syncer);
  }
  g_syncerWake.notify_all();
  if (syncer.joinable()) syncer.join();
  SyncIdleWriters();
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileCreat(const MEDIA_FILE_S* description, const char* folder,
                                            MEDIA_HANDLE* handle, uint32_t* word) {
  if (!description || !folder || !*folder || !handle) return MEDIA_ERR_PARAM;
  std::shared_ptr<RecordWriter> writer;
  const int r = RecordWriter::Create(*description, folder, &writer);
  if (r != MEDIA_OK) return r;
  *handle = AddHandle(Open{writer, nullptr});
  if (word) *word = 0;
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileWrite(MEDIA_HANDLE handle, int32_t type, const uint8_t* data, uint32_t length) {
  const Open open = FindHandle(handle);
  if (!open.writer) return MEDIA_ERR_HANDLE;
  if (type < 0) return MEDIA_ERR_PARAM;
  return open.writer->Write(static_cast<uint32_t>(type), data, length);
}

int32_t STDCALL Record_local_setMediaFileAlarmType(MEDIA_HANDLE handle, int32_t alarmType) {
  const Open open = FindHandle(handle);
  if (!open.writer) return MEDIA_ERR_HANDLE;
  return open.writer->SetAlarmType(alarmType);
}

int32_t STDCALL Record_local_MediaFileClose(MEDIA_HANDLE handle) {
  const Open open = TakeHandle(handle);
  if (open.writer) return open.writer->Close();
  if (open.reader) {
    open.reader->Close();
    return MEDIA_OK;
  }
  return MEDIA_ERR_HANDLE;
}

int32_t STDCALL Record_local_MediaFileOpen(const char* path, MEDIA_HANDLE* handle, uint32_t* length,
                                           uint32_t* frameCount, uint32_t* frameRate) {
  if (!path || !*path || !handle) return MEDIA_ERR_PARAM;
  std::shared_ptr<RecordReader> reader;
  const int r = RecordReader::Open(std::string(path, strnlen(path, 4096)), &reader);
  if (r != MEDIA_OK) return r;
  if (length) *length = reader->videoFrames();
  if (frameCount) *frameCount = reader->videoFrames();
  if (frameRate) *frameRate = reader->frameRate();
  *handle = AddHandle(Open{nullptr, reader});
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileGetNextFrame(MEDIA_HANDLE handle, uint32_t* type, uint8_t** data,
                                                   uint32_t* length) {
  if (!type || !data || !length) return MEDIA_ERR_PARAM;
  const Open open = FindHandle(handle);
  if (!open.reader) return MEDIA_ERR_HANDLE;
  return open.reader->Next(type, data, length);
}

int32_t STDCALL Record_local_MediaFileSeek(MEDIA_HANDLE handle, uint32_t position, int32_t mode) {
  if (mode != 1 && mode != 2) return MEDIA_ERR_PARAM;
  const Open open = FindHandle(handle);
  if (!open.reader) return MEDIA_ERR_HANDLE;
  open.reader->RequestSeek(position, mode == 2);
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileGetDuration(MEDIA_HANDLE handle, uint32_t* durationMs) {
  if (!durationMs) return MEDIA_ERR_PARAM;
  const Open open = FindHandle(handle);
  if (!open.reader) return MEDIA_ERR_HANDLE;
  *durationMs = open.reader->durationMs();
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileQuery(MEDIA_QUERY_S query, MEDIA_QUERY_RESULT_S* result) {
  if (!result) return MEDIA_ERR_PARAM;
  result->count = 0;
  result->files = nullptr;
  const std::string folder = FieldText(query.szFolder, sizeof query.szFolder);
  if (folder.empty()) return MEDIA_ERR_PARAM;
  std::vector<MEDIA_FILE_S> entries;
  if (filelist::Read(folder, &entries) != filelist::kOk) return MEDIA_ERR_LIST;
  const std::string devId = FieldText(query.szDevId, sizeof query.szDevId);
  const time_t from = LocalSeconds(query.stStart, false);
  const time_t to = LocalSeconds(query.stEnd, true);
  const time_t now = static_cast<time_t>(CurrentClock()->WallMs() / 1000);
  std::vector<MEDIA_FILE_S> found;
  for (const MEDIA_FILE_S& e : entries) {
    const std::string name = filelist::EntryName(e);
    if (!EndsWith(name, kRecordSuffix)) continue;  // no name, or a file set aside
    if (query.nDevFlag == 1 && FieldText(e.szDevId, sizeof e.szDevId) != devId) continue;
    const time_t start = static_cast<time_t>(e.nStartTime);
    // A file still being recorded lasts until now.
    const time_t end = e.nEndTime ? static_cast<time_t>(e.nEndTime) : std::max(start, now);
    if (start > to || end < from) continue;
    struct stat st {};
    if (::stat((folder + "/" + name).c_str(), &st) != 0) continue;
    found.push_back(e);
  }
  std::lock_guard<std::mutex> lock(g_queryMutex);
  g_queryResult = std::move(found);
  result->count = static_cast<int32_t>(g_queryResult.size());
  result->files = g_queryResult.empty() ? nullptr : g_queryResult.data();
  return MEDIA_OK;
}

int32_t STDCALL Record_local_MediaFileRepair(const char* folderText) {
  if (!folderText || !*folderText) return MEDIA_ERR_PARAM;
  const std::string folder = folderText;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return MEDIA_ERR_FOLDER;
  // Clean files are counted first, without the list's lock: reading a large
  // file holds up no recorder that starts a file meanwhile.
  if (DIR* d = ::opendir(folder.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (EndsWith(name, kRecordSuffix) && filelist::IsPlainName(name)) names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      struct stat fst {};
      if (::lstat((folder + "/" + name).c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
      if (!filelist::IsBusy(folder, name)) CountCleanFile(folder, name);
    }
  }
  const int r = filelist::Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    std::map<std::string, MEDIA_FILE_S> listed;  // the first entry of each name
    for (const MEDIA_FILE_S& e : entries) {
      const std::string name = filelist::EntryName(e);
      if (!name.empty()) listed.emplace(name, e);
    }
    // The record files in the folder, each looked at (and ended) once, by
    // the name they had.
    std::map<std::string, MEDIA_FILE_S> files;
    std::vector<std::string> busy;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!EndsWith(name, kRecordSuffix) || !filelist::IsPlainName(name)) continue;
        struct stat fst {};
        if (::lstat((folder + "/" + name).c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
        if (filelist::IsBusy(folder, name)) {
          busy.push_back(name);
          continue;
        }
        const auto it = listed.find(name);
        files[name] = RepairFile(folder, name, it == listed.end() ? nullptr : &it->second);
      }
      ::closedir(d);
    }
    // Listed files keep their place; files set aside are listed under their
    // new names (recycling removes them in their turn); entries of files
    // that are gone are dropped; files being written keep their entries.
    std::vector<MEDIA_FILE_S> kept;
    for (const MEDIA_FILE_S& e : entries) {
      const std::string name = filelist::EntryName(e);
      if (std::find(busy.begin(), busy.end(), name) != busy.end()) {
        kept.push_back(e);
        continue;
      }
      const auto it = files.find(name);
      if (it != files.end()) {
        kept.push_back(it->second);
        files.erase(it);
        continue;
      }
      struct stat fst {};
      if (!name.empty() && !EndsWith(name, kRecordSuffix) &&
          ::lstat((folder + "/" + name).c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) {
        kept.push_back(e);  // set aside by an earlier repair
        continue;
      }
      std::fprintf(stderr, "media: repair: %s lists \"%s\", which is no record file here; entry dropped\n",
                   folder.c_str(), FieldText(e.szFile, sizeof e.szFile).c_str());
    }
    // Record files missing from the list join it, oldest first.
    std::vector<MEDIA_FILE_S> unlisted;
    for (const auto& f : files) unlisted.push_back(f.second);
    std::stable_sort(unlisted.begin(), unlisted.end(),
                     [](const MEDIA_FILE_S& a, const MEDIA_FILE_S& b) { return a.nStartTime < b.nStartTime; });
    for (const MEDIA_FILE_S& e : unlisted) {
      std::fprintf(stderr, "media: repair: %s/%s was not listed; added\n", folder.c_str(),
                   filelist::EntryName(e).c_str());
      kept.push_back(e);
    }
    entries.swap(kept);
    return true;
  });
  return r == filelist::kOk ? MEDIA_OK : MEDIA_ERR_LIST;
}

}  // extern "C"
