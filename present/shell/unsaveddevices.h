// The camera list that could not be stored when the program ended (its disk
// full, the store read-only or damaged meanwhile): kept aside in a file of
// its own, the records as the store takes them (passwords sealed), and
// stored at the next start.
//
// It is kept only where no other user can write: in the data folder, or
// where that cannot be written (its disk is full) in a private folder of the
// user (made 0700, owned by the user, not a link). A kept file is opened
// without following links and taken only when it is the user's own (owner,
// no rights for others, one link) and its header names this data folder (its
// path and the folder itself, so that a new folder made at the same path
// never takes an older folder's list). Any other file is not taken and is
// told; a damaged one of the user's is put aside once and told.
#pragma once

#include <QString>
#include <QStringList>

#include "devicelist.h"

namespace unsaveddevices {

// The files the list may be kept in, in the order they are tried.
QStringList Places(const QString& dataFolder);

// A device store on one file: what Keep writes and Restore reads. The header
// names the data folder the list belongs to.
class FileDeviceStore : public IDeviceStore {
 public:
  FileDeviceStore(const QString& path, const QString& dataFolder) : path_(path), dataFolder_(dataFolder) {}
  int ReadDevices(DeviceInfo_s* records, int max, int* count) override;
  int ReplaceDevices(const DeviceInfo_s* records, int count) override;
  QString Error() const { return error_; }
  // After a failed read: the file is not the user's own, or names another
  // data folder (left where it is), rather than damaged.
  bool NotOurs() const { return notOurs_; }

 private:
  QString path_;
  QString dataFolder_;
  QString error_;
  bool notOurs_ = false;
};

// Keeps the list aside; the file it went to, or empty with *why.
QString Keep(const CDeviceList& list, const QString& dataFolder, QString* why);

// Why a store in dataFolder could not be written, as far as the disk says:
// the disk is full, or empty when it has room.
QString FullDiskText(const QString& dataFolder);

struct RestoreResult {
  QString keptAs;       // the file found (empty: none)
  int cameras = 0;      // the cameras it held
  bool stored = false;  // they are in the store now and the file is gone
  bool notOurs = false;  // not taken: another user's file, or another data folder's (left where it is)
  QString damagedAs;    // damaged: put aside under this name (empty when it could not be)
  QString why;          // not taken or damaged: why
};
// Stores a list kept at an earlier exit in store, and removes its file.
RestoreResult Restore(IDeviceStore& store, const QString& dataFolder);

}  // namespace unsaveddevices
