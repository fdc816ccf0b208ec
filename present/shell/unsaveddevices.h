// The camera list that could not be stored when the program ended (its disk
// full, the store read-only or damaged meanwhile): kept aside in a file of
// its own, the records as the store takes them (passwords sealed), and
// stored at the next start. It is kept in the data folder, or where that
// cannot be written (its disk is full) in the temporary folder, which the
// next start looks at too.
#pragma once

#include <QString>
#include <QStringList>

#include "devicelist.h"

namespace unsaveddevices {

// The files the list may be kept in, in the order they are tried.
QStringList Places(const QString& dataFolder);

// A device store on one file: what Keep writes and Restore reads.
class FileDeviceStore : public IDeviceStore {
 public:
  explicit FileDeviceStore(const QString& path) : path_(path) {}
  int ReadDevices(DeviceInfo_s* records, int max, int* count) override;
  int ReplaceDevices(const DeviceInfo_s* records, int count) override;
  QString Error() const { return error_; }

 private:
  QString path_;
  QString error_;
};

// Keeps the list aside; the file it went to, or empty with *why.
QString Keep(const CDeviceList& list, const QString& dataFolder, QString* why);

// Why a store in dataFolder could not be written, as far as the disk says:
// the disk is full, or empty when it has room.
QString FullDiskText(const QString& dataFolder);

struct RestoreResult {
  QString keptAs;    // the file found (empty: none)
  int cameras = 0;   // the cameras it held
  bool stored = false;  // they are in the store now and the file is gone
};
// Stores a list kept at an earlier exit in store, and removes its file.
RestoreResult Restore(IDeviceStore& store, const QString& dataFolder);

}  // namespace unsaveddevices
