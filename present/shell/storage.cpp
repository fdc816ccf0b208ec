#include "storage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>

#include "disklist.h"
#include "filelist.h"
#include "log.h"
#include "storefile.h"

namespace {

constexpr size_t kHeaderSize = 300;  // alarm type, capture path, StorConfig
constexpr size_t kCaptureSize = 256;
constexpr size_t kLegacyQuotaSize = 224;  // the earlier layout: a 220-byte root, enabled, percent
constexpr size_t kRootSize = sizeof(DiskUse::root);
constexpr char kDefaultRecordDir[] = "Velko/Record";
constexpr char kCaptureDir[] = "Velko/Capture";

std::string Utf8(const QString& s) { return QFile::encodeName(s).toStdString(); }
QString FromUtf8(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A field that ends within its bytes and holds no control character.
template <size_t N>
bool PlainText(const char (&field)[N]) {
  const size_t n = strnlen(field, N);
  return n < N && std::none_of(field, field + n, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A record folder name that stays below its disk root: relative, no ".."
// component; backslashes read as separators.
bool SafeRecordDir(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return false;
  size_t start = 0;
  while (start <= dir.size()) {
    const size_t end = std::min(dir.find('/', start), dir.size());
    const std::string part = dir.substr(start, end - start);
    if (part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    start = end + 1;
  }
  return true;
}

bool MakePath(const std::string& path) {
  return !path.empty() && QDir().mkpath(FromUtf8(path));
}

bool SpaceOf(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  *totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return true;
}

bool WriteFully(int fd, const void* data, size_t size) {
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

class MachineDiskProvider : public IDiskProvider {
 public:
  explicit MachineDiskProvider(std::shared_ptr<disklist::Machine> machine) : m_machine(std::move(machine)) {}
  std::vector<Disk> ListDisks() override {
    std::vector<std::string> notes;
    std::vector<Disk> disks;
    for (const disklist::Disk& d : disklist::ListDisks(*m_machine, &notes)) {
      Log(LOG_INFO, "[STORAGE]Disk(%s), %s on %s%s%s!!!", d.root.c_str(), d.fsType.c_str(), d.source.c_str(),
          d.home ? ", home folder" : "", d.system ? ", system disk" : "");
      disks.push_back(Disk{d.root, d.system, d.home});
    }
    for (const std::string& n : notes) Log(LOG_WARNING, "%s(%d):Other disk: %s!!!", "MachineDisks", __LINE__, n.c_str());
    return disks;
  }
  bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    return SpaceOf(path, freeBytes, totalBytes);
  }

 private:
  const std::shared_ptr<disklist::Machine> m_machine;
};

}  // namespace

std::shared_ptr<IDiskProvider> MachineDisks() {
  return std::make_shared<MachineDiskProvider>(std::shared_ptr<disklist::Machine>(disklist::RealMachine()));
}

std::shared_ptr<IDiskProvider> MachineDisks(std::shared_ptr<disklist::Machine> machine) {
  return std::make_shared<MachineDiskProvider>(std::move(machine));
}

CStorage* CStorage::Instance() {
  static std::mutex creation;
  static CStorage* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new CStorage(GetAppDirPath(), MachineDisks(), false);
  return instance;
}

CStorage::CStorage(const QString& appDir, std::shared_ptr<IDiskProvider> disks, bool scanNow)
    : m_provider(std::move(disks)) {
  m_path = Utf8(appDir) + "/storage.db";
  {
    std::lock_guard<std::mutex> lock(m_lock);
    GetLocalStorageInfo();
  }
  if (scanNow) ScanDisks();
}

std::string CStorage::DiskKey(const std::string& root) {
  if (root.size() < sizeof(DiskQuota::root)) return root;
  // FNV-1a, six letters of base 32 (30 bits): a clash between the few
  // disks of one machine is as good as impossible, and ScanDisks settles one.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : root) h = (h ^ c) * 1099511628211ull;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string key = "#";
  for (int i = 0; i < 6; ++i, h >>= 5) key += kLetters[h & 31];
  return key;
}

void CStorage::GetLocalStorageInfo() {
  QFile file(FromUtf8(m_path));
  struct stat st {};
  if (::lstat(m_path.c_str(), &st) != 0) {
    // A missing file is made empty (the user's alone): the settings stay zero.
    m_report.state = LoadReport::kCreated;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CStorage::GetLocalStorageInfo", __LINE__,
          m_path.c_str(), errno);
    } else {
      ::close(fd);
    }
    return;
  }
  // A file that is there but cannot be opened (another user's, no read
  // right, a folder in its place) is left as it is and never written.
  const bool isFile = ::stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!isFile || !file.open(QIODevice::ReadOnly)) {
    const int err = errno;
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CStorage::GetLocalStorageInfo", __LINE__,
        m_path.c_str(), err);
    m_report.state = LoadReport::kUnopenable;
    m_report.why = !isFile ? (S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a file")
                           : "it cannot be read: " + std::string(std::strerror(err));
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  if (bytes.isEmpty()) return;  // made at a first start that saved nothing yet
  // What makes the file one the program would not have written; empty while
  // it can serve as it is.
  std::string damage;
  if (static_cast<size_t>(bytes.size()) < kHeaderSize) {
    damage = "it is " + std::to_string(bytes.size()) + " bytes, shorter than its fixed part";
  } else {
    ReadSettings(bytes, &damage);
  }
  const bool readOnly = velko::sqlitedb::IsReadOnlyFile(m_path);
  if (damage.empty()) {
    if (readOnly) m_report.state = LoadReport::kReadOnly;
    return;
  }
  Log(LOG_ERROR, "[STORAGE]%s cannot serve: %s!!!", m_path.c_str(), damage.c_str());
  std::string aside, error;
  if (!velko::sqlitedb::KeepAside(m_path, &aside, &error)) {
    Log(LOG_ERROR, "[STORAGE]%s cannot be kept aside: %s!!!", m_path.c_str(), error.c_str());
    m_report.state = LoadReport::kUnusable;
    m_report.why = damage + "; it cannot be kept aside: " + error;
    return;
  }
  m_report.state = LoadReport::kRenewed;
  m_report.keptAs = aside;
  m_report.why = damage;
  m_report.disksKept = m_quotas.size();
  m_report.settingsKept = !m_capture.empty() || m_config.recordDir[0] != '\0';
  // The new file holds what could still be read.
  if (!WriteFile(m_alarmType, m_capture, m_config, m_quotas))
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CStorage::GetLocalStorageInfo", __LINE__,
        m_path.c_str(), errno);
  Log(LOG_WARNING, "[STORAGE]%s was kept as %s; the new one keeps %d disk records!!!", m_path.c_str(), aside.c_str(),
      m_report.disksKept);
}

void CStorage::ReadSettings(const QByteArray& bytes, std::string* damage) {
  // The fixed part: texts must end within their fields and hold no control
  // characters, else none of it is the program's.
  char capture[kCaptureSize];
  std::memcpy(capture, bytes.constData() + 4, sizeof capture);
  StorConfig config;
  std::memcpy(&config, bytes.constData() + 4 + kCaptureSize, sizeof config);
  const std::string capturePath = Slashes(FieldText(capture));
  const bool absolute = capturePath.empty() || capturePath[0] == '/' ||
                        (capturePath.size() > 2 && std::isalpha(static_cast<unsigned char>(capturePath[0])) &&
                         capturePath[1] == ':' && capturePath[2] == '/');  // written by the Windows program
  if (!PlainText(capture) || !absolute || !PlainText(config.recordDir) || (config.cover != 0 && config.cover != 1)) {
    *damage = "its fixed part is not the program's (capture path, record folder, overwrite switch)";
    return;
  }
  std::memcpy(&m_alarmType, bytes.constData(), sizeof m_alarmType);
  m_capture = capturePath;
  m_config = config;
  std::string dir = Slashes(FieldText(m_config.recordDir));
  if (!dir.empty() && !SafeRecordDir(dir)) {
    Log(LOG_WARNING, "%s(%d):Record dir(%s) leaves its disk, %s used!!!", "CStorage::GetLocalStorageInfo", __LINE__,
        dir.c_str(), kDefaultRecordDir);
    dir = kDefaultRecordDir;
  }
  SetField(m_config.recordDir, dir);
  const size_t tail = bytes.size() - kHeaderSize;
  // The earlier layout held each disk's whole root in a 224-byte record;
  // such a file is told by its size, which its disk count then explains.
  const bool legacy = m_config.diskCount > 0 && tail == kLegacyQuotaSize * static_cast<size_t>(m_config.diskCount);
  const size_t recordSize = legacy ? kLegacyQuotaSize : sizeof(DiskQuota);
  const size_t records = tail / recordSize;
  if (m_config.diskCount < 0 || tail != recordSize * static_cast<size_t>(m_config.diskCount))
    *damage = "its disk count (" + std::to_string(m_config.diskCount) + ") does not match the " +
              std::to_string(tail) + " bytes of disk records";
  // The table holds the sound records that are there, whatever diskCount says.
  const size_t count = std::min<size_t>(records, m_config.diskCount < 0 ? 0 : m_config.diskCount);
  if (legacy)
    Log(LOG_INFO, "[STORAGE]%s holds %zu disk records of the earlier layout, read as disk keys!!!", m_path.c_str(),
        count);
  m_quotas.clear();
  for (size_t i = 0; i < count; ++i) {
    const char* at = bytes.constData() + kHeaderSize + i * recordSize;
    DiskQuota q{};
    if (legacy) {
      const size_t rootSize = kLegacyQuotaSize - 4;
      const std::string root(at, strnlen(at, rootSize));
      std::memcpy(&q.enabled, at + rootSize, 2);
      std::memcpy(&q.percent, at + rootSize + 2, 2);
      if (root.size() < rootSize) SetField(q.root, DiskKey(root));
    } else {
      std::memcpy(&q, at, sizeof q);
      if (!std::memchr(q.root, 0, sizeof q.root)) q.root[0] = '\0';
    }
    if (q.root[0] == '\0' || q.enabled > 1 || q.percent < 0 || q.percent > 100) {
      *damage = "disk record " + std::to_string(i + 1) + " is out of range";
      continue;
    }
    m_quotas.append(q);
  }
  m_config.diskCount = static_cast<int32_t>(m_quotas.size());
}

void CStorage::ScanDisks() {
  std::lock_guard<std::mutex> saving(m_saveLock);
  // Every disk is asked outside m_lock: a slow disk never holds up a caller.
  QList<DiskInfo> disks;
  QString systemRoot;
  for (const IDiskProvider::Disk& d : m_provider->ListDisks()) {
    if (d.root.empty() || d.root.back() != '/' || d.root.size() >= kRootSize) {
      Log(LOG_WARNING, "%s(%d):Disk root(%s) cannot be used, skipped!!!", "CStorage::ScanDisks", __LINE__,
          d.root.c_str());
      continue;
    }
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!m_provider->Space(d.root, &freeBytes, &totalBytes)) {
      Log(LOG_ERROR, "%s(%d):Get disk(%s) freeSpace failed!!!", "CStorage::ScanDisks", __LINE__, d.root.c_str());
      continue;
    }
    DiskInfo info;
    info.kind = 1;
    info.root = FromUtf8(d.root);
    info.key = DiskKey(d.root);
    // Two roots whose hashes meet: the later one takes the next free key.
    for (int salt = 1; std::any_of(disks.begin(), disks.end(), [&](const DiskInfo& o) { return o.key == info.key; });
         ++salt)
      info.key = DiskKey(d.root + "#" + std::to_string(salt) + std::string(sizeof(DiskQuota::root), '#'));
    info.freeG = static_cast<float>(double(freeBytes) / (1u << 30));
    info.totalG = static_cast<float>(double(totalBytes) / (1u << 30));
    disks.append(info);
    if (d.system) systemRoot = info.root;
  }
  // The system disk is listed last, as it is filled last.
  for (int i = 0; i < disks.size(); ++i)
    if (disks[i].root == systemRoot && !systemRoot.isEmpty()) {
      disks.append(disks.takeAt(i));
      break;
    }
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_disks = disks;
    m_systemRoot = systemRoot;
    m_scanned = true;
    InitCapturePath();
    if (m_saved) InitStorSize(&folders);
  }
  MakeRecordFolders(folders, "CStorage::ScanDisks");
}

bool CStorage::DisksScanned() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_scanned;
}

bool CStorage::WaitSaved(std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_savedCv.wait_for(lock, wait, [this] { return m_saved; });
}

void CStorage::InitCapturePath() {
  if (!m_capture.empty() || m_disks.isEmpty()) return;
  // The first disk other than the system disk; the system disk when it is alone.
  QString root = m_disks.first().root;
  for (const DiskInfo& d : m_disks)
    if (d.root != m_systemRoot) {
      root = d.root;
      break;
    }
  m_capture = Utf8(root) + kCaptureDir;
  if (m_capture.size() >= kCaptureSize) m_capture.clear();
}

void CStorage::InitStorSize(std::vector<std::string>* folders) {
  m_current = 0;
  ++m_usesGeneration;
  m_uses.clear();
  for (const DiskQuota& q : m_quotas) {
    const std::string key = FieldText(q.root);
    const DiskInfo* disk = nullptr;
    for (const DiskInfo& d : m_disks)
      if (d.key == key) disk = &d;
    if (!disk) {
      Log(LOG_WARNING, "%s(%d):Can't find disk(%s)!!!", "CStorage::InitStorSize", __LINE__, key.c_str());
      continue;
    }
    if (!IsRecordDisk(q.enabled != 0, q.percent)) continue;
    DiskUse use{};
    SetField(use.root, Utf8(disk->root));
    SetField(use.key, key);
    const int percent = std::max(0, std::min(100, static_cast<int>(q.percent)));
    use.quotaG = disk->totalG * percent / 100;
    m_uses.append(use);
    folders->push_back(RecordFolder(use));
  }
  // The system disk is filled last.
  for (int i = 0; i < m_uses.size(); ++i) {
    if (FromUtf8(FieldText(m_uses[i].root)) == m_systemRoot && !m_systemRoot.isEmpty()) {
      m_uses.append(m_uses.takeAt(i));
      break;
    }
  }
}

void CStorage::MakeRecordFolders(const std::vector<std::string>& folders, const char* caller) {
  for (const std::string& folder : folders)
    if (!MakePath(folder))
      Log(LOG_ERROR, "%s(%d):Create Dir(%s) failed, ret(%d)!!!", caller, __LINE__, folder.c_str(), errno);
}

std::string CStorage::RecordFolder(const DiskUse& disk) const {
  return FieldText(disk.root) + FieldText(m_config.recordDir);
}

CStorage::LoadReport CStorage::GetLoadReport() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_report;
}

StorSettings CStorage::GetStorConfig() const {
  std::lock_guard<std::mutex> lock(m_lock);
  StorSettings s;
  s.config = m_config;
  s.quotas = m_quotas;
  return s;
}

QStringList CStorage::GetRecordFolders() const {
  std::lock_guard<std::mutex> lock(m_lock);
  QStringList folders;
  for (const DiskQuota& q : m_quotas)
    for (const DiskInfo& d : m_disks)
      if (d.key == FieldText(q.root)) {
        folders << d.root + FromUtf8(FieldText(m_config.recordDir));
        break;
      }
  return folders;
}

bool CStorage::WriteFile(int32_t alarmType, const std::string& capture, const StorConfig& config,
                         const QVector<DiskQuota>& quotas) {
  std::string bytes(kHeaderSize + quotas.size() * sizeof(DiskQuota), '\0');
  std::memcpy(&bytes[0], &alarmType, sizeof alarmType);
  std::memcpy(&bytes[4], capture.data(), std::min(capture.size(), kCaptureSize - 1));
  std::memcpy(&bytes[4 + kCaptureSize], &config, sizeof config);
  for (int i = 0; i < quotas.size(); ++i)
    std::memcpy(&bytes[kHeaderSize + i * sizeof(DiskQuota)], &quotas[i], sizeof(DiskQuota));
  // The old settings stay whole until the new ones are on the disk.
  const std::string tmp = m_path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteFully(fd, bytes.data(), bytes.size()) && ::fdatasync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), m_path.c_str()) != 0) {
    const int why = ok ? errno : err;
    ::unlink(tmp.c_str());
    errno = why;
    return false;
  }
  // The rename holds once the folder is synced.
  const size_t slash = m_path.rfind('/');
  const int dir = ::open(slash == std::string::npos ? "." : m_path.substr(0, slash + 1).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool CStorage::SaveStorageConfig(const QString& capturePath, const StorSettings& settings) {
  std::lock_guard<std::mutex> saving(m_saveLock);
  StorConfig config = settings.config;
  std::string dir = Slashes(FieldText(config.recordDir));
  if (!SafeRecordDir(dir)) {
    Log(LOG_ERROR, "%s(%d):Record dir(%s) is not a folder below the disks!!!", "CStorage::SaveStorageConfig",
        __LINE__, dir.c_str());
    return false;
  }
  SetField(config.recordDir, dir);
  QVector<DiskQuota> quotas = settings.quotas;
  const int count = std::max(0, std::min(config.diskCount, static_cast<int32_t>(quotas.size())));
  quotas.resize(count);
  config.diskCount = count;
  for (DiskQuota& q : quotas) q.root[sizeof q.root - 1] = '\0';
  std::string capture = Slashes(Utf8(capturePath));
  if (capture.size() >= kCaptureSize) {
    Log(LOG_ERROR, "%s(%d):Capture path(%s) is too long!!!", "CStorage::SaveStorageConfig", __LINE__,
        capture.c_str());
    return false;
  }
  if (!capture.empty() && !MakePath(capture))
    Log(LOG_WARNING, "%s(%d):Create Dir(%s) failed, ret(%d)!!!", "CStorage::SaveStorageConfig", __LINE__,
        capture.c_str(), errno);
  bool readOnly = velko::sqlitedb::IsReadOnlyFile(m_path);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    readOnly = readOnly || m_report.state == LoadReport::kUnopenable;
  }
  if (readOnly) {
    Log(LOG_WARNING, "[STORAGE]%s is read-only or cannot be opened: the settings hold for this run only!!!",
        m_path.c_str());
  } else if (!WriteFile(0, capture, config, quotas)) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CStorage::SaveStorageConfig", __LINE__,
        m_path.c_str(), errno);
    return false;
  }
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_alarmType = 0;
    m_capture = capture;
    m_config = config;
    m_quotas = quotas;
    InitStorSize(&folders);
    InitCapturePath();
    m_saved = true;
  }
  m_savedCv.notify_all();
  MakeRecordFolders(folders, "CStorage::InitStorSize");
  return !readOnly;
}

QString CStorage::GetCapturePath() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return FromUtf8(m_capture);
}

int CStorage::GetRecordAlarmType() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_alarmType;
}

void CStorage::AddRecordCount(int change) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_recordCount = std::max(0, m_recordCount + change);
}

int CStorage::GetRecordCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_recordCount;
}

QList<DiskInfo> CStorage::GetDiskList() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_disks;
}

QList<DiskUse> CStorage::GetDiskUseList() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_uses;
}

int CStorage::getDiskSpaceG(const QString& path, float* freeG, float* totalG) {
  uint64_t f = 0, t = 0;
  if (!freeG || !totalG || !SpaceOf(Utf8(path), &f, &t)) {
    Log(LOG_ERROR, "%s(%d):Get disk(%s) freeSpace failed!!!", "CStorage::getDiskSpaceG", __LINE__,
        Utf8(path).c_str());
    return -1;
  }
  *freeG = static_cast<float>(double(f) / (1u << 30));
  *totalG = static_cast<float>(double(t) / (1u << 30));
  return 0;
}

int CStorage::getDiskSpaceM(const QString& path, float* freeM, float* totalM) {
  uint64_t f = 0, t = 0;
  if (!freeM || !totalM || !SpaceOf(Utf8(path), &f, &t)) {
    Log(LOG_ERROR, "%s(%d):Get disk(%s) freeSpace failed!!!", "CStorage::getDiskSpaceM", __LINE__,
        Utf8(path).c_str());
    return -1;
  }
  *freeM = static_cast<float>(double(f) / (1u << 20));
  *totalM = static_cast<float>(double(t) / (1u << 20));
  return 0;
}

double CStorage::GetRecordDirSizeG(const std::string& folder) const {
  const QDir dir(FromUtf8(folder));
  double size = 0;
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
    size += double(f.size()) / (1u << 30);
  return size;
}

uint64_t CStorage::ReserveBytes(uint64_t totalBytes) {
  constexpr uint64_t kMB = 1ull << 20;
  return std::min<uint64_t>(std::max<uint64_t>(totalBytes / 16, kMinReserveMB * kMB), kReserveMBPerRecording * kMB);
}

int CStorage::DefaultPercent(float totalG) {
  const double total = double(totalG) * (1ull << 30);
  return total * 0.2 >= 4.0 * double(ReserveBytes(static_cast<uint64_t>(total))) ? 20 : 90;
}

namespace {

// What a record disk holds and what a recording needs there, in bytes.
struct Room {
  double quota = 0;    // the disk's share for recordings
  double inFolder = 0; // what the record folder holds
  double free = 0;     // what the user can still write on the disk
  double reserve = 0;  // the room the recordings in progress need
  // Room once `removed` bytes of recordings are gone.
  bool Enough(double removed) const { return quota > inFolder - removed + reserve && free + removed >= reserve; }
};

Room MeasureRoom(IDiskProvider& provider, const DiskUse& disk, double inFolderG, int recordCount) {
  uint64_t f = 0, t = 0;
  const bool known = provider.Space(FieldText(disk.root), &f, &t);
  Room room;
  room.quota = double(disk.quotaG) * (1ull << 30);
  room.inFolder = inFolderG * (1ull << 30);
  room.free = known ? double(f) : 0.0;
  room.reserve = double(std::max(recordCount, 1)) * double(CStorage::ReserveBytes(t));
  return room;
}

}  // namespace

bool CStorage::HasRoom(const DiskUse& disk, const std::string& folder, int recordCount) const {
  // Room for the recordings in progress, and at least for the file about to
  // start (a disk with no space left has no room even when the count, which
  // the live page raises through a queued signal, still reads 0). The free
  // space is the disk's, asked at its root: a record folder the user
  // removed does not make the disk full.
  const Room room = MeasureRoom(*m_provider, disk, GetRecordDirSizeG(folder), recordCount);
  return room.Enough(0);
}

bool CStorage::CoverFile(const DiskUse& disk, const std::string& folder, int recordCount) {
  Log(LOG_INFO, "[STORAGE]Request cover record!!!");
  const Room room = MeasureRoom(*m_provider, disk, GetRecordDirSizeG(folder), recordCount);
  if (room.Enough(0)) return true;  // the disk has room: nothing to remove
  const std::string list = folder + "/" + velko::filelist::kFileName;
  if (!QFile::exists(FromUtf8(list))) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CStorage::CoverFile", __LINE__, list.c_str(), ENOENT);
    return false;
  }
  bool made = false;
  // Under the list's lock, which other processes recording into the folder
  // take too: a file being written, here or there, is never deleted.
  const int r = velko::filelist::Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    if (entries.empty()) {
      Log(LOG_WARNING, "%s(%d):Filelist is empty!!!", "CStorage::CoverFile", __LINE__);
      return false;
    }
    // The oldest idle files, as few as make the room; an entry whose file is
    // gone (or whose name would leave the folder) goes with them.
    std::vector<bool> drop(entries.size(), false);
    std::vector<size_t> remove;
    double removable = 0;
    for (size_t i = 0; i < entries.size() && !room.Enough(removable); ++i) {
      const std::string name = velko::filelist::EntryName(entries[i]);
      if (name.empty()) {
        Log(LOG_WARNING, "%s(%d):Filelist entry(%.255s) is not a file name, dropped!!!", "CStorage::CoverFile",
            __LINE__, entries[i].szFile);
        drop[i] = true;
        continue;
      }
      if (velko::filelist::IsBusy(folder, name)) continue;
      struct stat st {};
      if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Log(LOG_WARNING, "%s(%d):Remove file(%s/%s) failed!!!", "CStorage::CoverFile", __LINE__, folder.c_str(),
            name.c_str());
        drop[i] = true;
        continue;
      }
      remove.push_back(i);
      removable += double(st.st_size);
    }
    if (!room.Enough(removable)) {
      // The disk was filled by more than recordings: removing them all would
      // not make the room, so every one stays.
      Log(LOG_WARNING,
          "%s(%d):Removing %zu older recordings (%.1f MB) would not make room for a recording (%.1f MB free, "
          "%.1f MB needed), nothing removed!!!",
          "CStorage::CoverFile", __LINE__, remove.size(), removable / (1 << 20), room.free / (1 << 20),
          room.reserve / (1 << 20));
      return false;
    }
    uint64_t freed = 0;
    for (size_t i : remove) {
      const std::string name = velko::filelist::EntryName(entries[i]);
      const std::string path = folder + "/" + name;
      uint64_t size = 0;
      const velko::filelist::RemoveResult removed = velko::filelist::RemoveIdle(folder, name, &size);
      if (removed == velko::filelist::kRemoved) {
        freed += size;
        drop[i] = true;
        Log(LOG_INFO, "[STORAGE]Disk is full, remove file(%s)!!!", path.c_str());
      } else if (removed != velko::filelist::kBusy) {
        drop[i] = true;
        Log(LOG_WARNING, "%s(%d):Remove file(%s) failed!!!", "CStorage::CoverFile", __LINE__, path.c_str());
      }
    }
    Log(LOG_INFO, "[STORAGE]Disk is full, remove size(%lf)!!!", double(freed));
    std::vector<MEDIA_FILE_S> kept;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!drop[i]) kept.push_back(entries[i]);
    entries.swap(kept);
    made = true;
    return true;
  });
  if (r != velko::filelist::kOk) {
    Log(LOG_ERROR, "%s(%d):Rewrite file(%s) failed!!!", "CStorage::CoverFile", __LINE__, list.c_str());
    return false;
  }
  if (made) Log(LOG_INFO, "[STORAGE]Cover record finished!!!");
  return made;
}

int CStorage::getRecordSavePath(char* folder) {
  if (!folder) return -1;
  std::lock_guard<std::mutex> picking(m_pickLock);
  // The state is copied, the disks are asked and recycled without m_lock,
  // and the outcome is put back unless a save rebuilt the list meanwhile.
  QList<DiskUse> uses;
  StorConfig config{};
  bool coverState = false;
  int current = 0, recordCount = 0;
  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    uses = m_uses;
    config = m_config;
    coverState = m_coverState;
    current = m_current;
    recordCount = m_recordCount;
    generation = m_usesGeneration;
  }
  if (uses.isEmpty()) return -1;
  const auto folderOf = [&](int i) { return FieldText(uses[i].root) + FieldText(config.recordDir); };
  const auto hasRoom = [&](int i) { return HasRoom(uses[i], folderOf(i), recordCount); };
  const auto store = [&] {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_usesGeneration == generation) m_current = current;
    m_coverState = m_coverState || coverState;
  };
  if (current < 0 || current >= uses.size()) current = 0;
  if (!coverState || config.cover == 0) {
    while (!hasRoom(current)) {
      Log(LOG_WARNING, "%s(%d):Current disk(%d) is full, need to switch!!!", "CStorage::getRecordSavePath", __LINE__,
          current);
      if (++current < uses.size()) continue;
      current = 0;
      coverState = true;
      if (config.cover == 0) {
        Log(LOG_WARNING, "%s(%d):Current disk(%d) is full, can't cover!!!", "CStorage::getRecordSavePath", __LINE__,
            current);
        store();
        return -1;
      }
      Log(LOG_WARNING, "%s(%d):Current disk(%d) is full, cover!!!", "CStorage::getRecordSavePath", __LINE__,
          current);
      if (!CoverFile(uses[0], folderOf(0), recordCount)) {
        store();
        return -1;
      }
      break;
    }
  } else if (!hasRoom(current)) {
    Log(LOG_WARNING, "%s(%d):Current disk(%d) is full, need to switch!!!", "CStorage::getRecordSavePath", __LINE__,
        current);
    if (++current >= uses.size()) {
      Log(LOG_WARNING, "%s(%d):Current disk(%d) is full, cover!!!", "CStorage::getRecordSavePath", __LINE__,
          current);
      current = 0;
    }
    // Recycling that cannot make room (the disk is filled by more than
    // recordings) ends here: the files stay and the caller is told.
    if (!CoverFile(uses[current], folderOf(current), recordCount)) {
      store();
      return -1;
    }
  }
  store();
  const std::string path = folderOf(current);
  // A record folder removed while the program runs is made again here,
  // before the next file needs it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const bool made = MakePath(path);
    Log(made ? LOG_WARNING : LOG_ERROR, "%s(%d):Record dir(%s) was missing, %s!!!", "CStorage::getRecordSavePath",
        __LINE__, path.c_str(), made ? "made again" : "cannot be made");
  }
  std::memset(folder, 0, 256);
  std::memcpy(folder, path.data(), std::min<size_t>(path.size(), 255));
  Log(LOG_INFO, "[STORAGE]Current record dir(%s)!!!", path.c_str());
  return 0;
}
