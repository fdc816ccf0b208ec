// Fuzz target: the camera list kept aside at an exit that could not store it
// (norvik-unsaved.devices), as a start reads it.
//
// Checked: a file is taken only when its header names this data folder (its
// path and identity) and it holds whole records, at most 300; what is taken
// is written back and read again unchanged, with the stored version it was
// kept over; a start stores it only onto the list of that version, and
// otherwise leaves the store as it was.
//
// Input: a byte (odd: the file begins with this data folder's own header,
// up to its "over" line), then the rest of the file.
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "shell_fuzz.h"
#include "unsaveddevices.h"

namespace {

class MemoryStore : public IDeviceStore {
 public:
  std::vector<DeviceInfo_s> records;
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    for (const DeviceInfo_s& r : records)
      if (*count < max) out[(*count)++] = r;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
    records.assign(in, in + count);
    return 0;
  }
};

DeviceInfo_s Camera(const char* id) {
  DeviceInfo_s d;
  std::memset(&d, 0, sizeof d);
  std::strcpy(d.szDevId, id);
  std::strcpy(d.szName, id);
  return d;
}

// The header this data folder's own files begin with, up to "over ".
QByteArray OwnHeader(const QString& folder) {
  const QString path = folder + QStringLiteral("/header.devices");
  unsaveddevices::FileDeviceStore file(path, folder, "x");
  file.ReplaceDevices(nullptr, 0);
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  QFile::remove(path);
  return bytes.left(bytes.indexOf("over "));
}

bool Same(const std::vector<DeviceInfo_s>& a, const std::vector<DeviceInfo_s>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  MemoryStore store;
  store.records = {Camera("CAM1"), Camera("CAM2")};
  const std::string version = unsaveddevices::StoredVersion(store).toStdString();
  for (const int n : {0, 1, 2}) {
    velko_fuzz::Writer w;
    w.Byte(1).Raw("over " + version + "\n");
    const uint32_t count = static_cast<uint32_t>(n);
    w.Raw(&count, 4);
    for (int i = 0; i < n; ++i) w.Raw(&store.records[static_cast<size_t>(i)], sizeof(DeviceInfo_s));
    seeds.Add(w);
  }
  seeds.Add(std::string("\x00VelkoPC unsaved camera list 2\nfolder /x\nid 1:2\n", 47));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString home = QString::fromStdString(shell_fuzz::Home());
  QDir().mkpath(home);
  static const QByteArray header = OwnHeader(home);
  velko_fuzz::Reader in(data, size);
  const bool own = in.Byte() & 1;
  const velko_fuzz::Bytes rest = in.Rest();
  QByteArray bytes = own ? header : QByteArray();
  bytes.append(reinterpret_cast<const char*>(rest.data()), static_cast<int>(rest.size()));
  const QString path = unsaveddevices::Places(home).first();
  {
    QFile f(path);
    VELKO_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  // Read as a start reads it.
  std::vector<DeviceInfo_s> records(kMaxDevices);
  int count = -1;
  unsaveddevices::FileDeviceStore file(path, home);
  const int rc = file.ReadDevices(records.data(), kMaxDevices, &count);
  if (rc == 0) {
    VELKO_FUZZ_CHECK(count >= 0 && count <= kMaxDevices);
    VELKO_FUZZ_CHECK(bytes.startsWith(header));
    VELKO_FUZZ_CHECK(!file.Over().isEmpty());
    VELKO_FUZZ_CHECK(bytes.size() ==
                     header.size() + 6 + file.Over().size() + 4 + count * static_cast<int>(sizeof(DeviceInfo_s)));
    records.resize(static_cast<size_t>(count));
    // Written back and read again: the same.
    const QString again = home + QStringLiteral("/again.devices");
    unsaveddevices::FileDeviceStore out(again, home, file.Over());
    VELKO_FUZZ_CHECK(out.ReplaceDevices(records.data(), count) == 0);
    std::vector<DeviceInfo_s> back(kMaxDevices);
    int n = -1;
    unsaveddevices::FileDeviceStore reread(again, home);
    VELKO_FUZZ_CHECK(reread.ReadDevices(back.data(), kMaxDevices, &n) == 0);
    back.resize(static_cast<size_t>(n));
    VELKO_FUZZ_CHECK(Same(back, records));
    VELKO_FUZZ_CHECK(reread.Over() == file.Over());
    QFile::remove(again);
  } else {
    VELKO_FUZZ_CHECK(count == 0);
    VELKO_FUZZ_CHECK(!file.Error().isEmpty());
  }

  // A start: the store changes only when the file was kept over its list.
  MemoryStore store;
  store.records = {Camera("CAM1"), Camera("CAM2")};
  const std::vector<DeviceInfo_s> before = store.records;
  const QByteArray version = unsaveddevices::StoredVersion(store);
  unsaveddevices::KeptList kept;
  CDeviceList shown;
  const unsaveddevices::RestoreResult result = kept.Start(store, home, &shown);
  if (!result.stored) VELKO_FUZZ_CHECK(Same(store.records, before));
  if (result.stored) VELKO_FUZZ_CHECK(rc == 0 && file.Over() == version);
  // Whatever is left (a file put aside, or the file) goes before the next input.
  QDir dir(home);
  for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
  return 0;
}
