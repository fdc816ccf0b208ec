// The camera list that could not be stored when the program ended (its disk
// full, the store damaged meanwhile): a change not yet stored, kept aside in
// a file of its own (the records as the store takes them, passwords sealed)
// together with the version of the stored list it was made on.
//
// The kept list never outranks the store. At the next start it is stored
// only onto the very list it was kept from (same version); while it cannot
// be stored (the disk still full) it is what the user sees, and its file
// stays byte for byte until a save of the camera list succeeds, which
// withdraws it. A list kept from a stored list that changed since is not
// taken: it is put aside and told. An exit with nothing unsaved writes
// nothing. So no camera the user deleted comes back and no camera the user
// added is lost, whatever the order of full-disk exits, starts and frees.
//
// It is kept only where no other user can write: in the data folder, or
// where that cannot be written (its disk is full) in a private folder of the
// user (0700, the user's own, not a link). A missing private folder is made
// only inside a folder of the user's own (or a shared one with the sticky
// bit, such as /tmp): root with another user's HOME makes and writes nothing
// in that home. A kept file is opened without following links and taken
// only when it is the user's own (owner, no rights for others, one link) and
// its header names this data folder as a user sees it (its path, owner and
// birth time: a folder made anew at the same path is another folder, the
// same folder mounted through another device is the same). Any other file
// is not taken and is told; a damaged one of the user's is put aside once
// and told.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "devicelist.h"

namespace unsaveddevices {

// The files the list may be kept in, in the order they are tried.
QStringList Places(const QString& dataFolder);

// The version of the list a store holds: a digest of its records as read.
// Empty when the store cannot be read.
QByteArray StoredVersion(IDeviceStore& store);

// A device store on one file: what Keep writes and a start reads. The header
// names the data folder the list belongs to and the stored version it was
// kept over.
class FileDeviceStore : public IDeviceStore {
 public:
  FileDeviceStore(const QString& path, const QString& dataFolder, const QByteArray& over = QByteArray())
      : path_(path), dataFolder_(dataFolder), over_(over) {}
  int ReadDevices(DeviceInfo_s* records, int max, int* count) override;
  int ReplaceDevices(const DeviceInfo_s* records, int count) override;
  QString Error() const { return error_; }
  // After a failed read: the file is not the user's own, or names another
  // data folder (left where it is), rather than damaged.
  bool NotOurs() const { return notOurs_; }
  // After a failed read: an earlier version kept it, without the stored
  // version it replaces.
  bool Older() const { return older_; }
  // After a read: the stored version the list was kept over.
  QByteArray Over() const { return over_; }

 private:
  QString path_;
  QString dataFolder_;
  QByteArray over_;
  QString error_;
  bool notOurs_ = false;
  bool older_ = false;
};

// Why a store in dataFolder could not be written, as far as the disk says:
// the disk is full, or empty when it has room.
QString FullDiskText(const QString& dataFolder);

struct RestoreResult {
  QString keptAs;        // the file found (empty: none)
  int cameras = 0;       // the cameras it held
  bool stored = false;   // they are in the store now and the file is gone
  bool shown = false;    // not stored now (the store cannot be written): shown, the file stays as it is
  bool notOurs = false;  // not taken: another user's file, or another data folder's (left where it is)
  bool superseded = false;  // not taken: the stored list changed after it was kept, or an earlier version kept
                            // it (put aside as damagedAs)
  bool waiting = false;  // not taken: the stored list cannot be read now (left as it is)
  QString damagedAs;     // damaged or superseded: put aside under this name (empty when it could not be)
  QString why;           // not taken or damaged: why
};

// The kept list of one data folder through one run of the program.
class KeptList {
 public:
  // At start: stores a list kept at an earlier exit when it was kept from
  // the list the store holds, and fills the (empty) list with what the user
  // sees: the store's list, or the kept one where it cannot be stored now.
  RestoreResult Start(IDeviceStore& store, const QString& dataFolder, CDeviceList* list);
  // What a list holds, to tell whether it changed (any records but the
  // preview flag).
  static QByteArray Mark(const CDeviceList& list);
  // After the list (its Mark taken before the save) was stored: a kept file
  // is withdrawn, and later kept lists supersede the version stored now.
  void Stored(IDeviceStore& store, const QByteArray& mark);
  // The list holds what the store does not: it must be stored at exit.
  bool Unstored(const CDeviceList& list) const { return Mark(list) != storedMark_; }
  // The list is kept aside as it is already (shown at start, not changed
  // since): an exit that cannot store it leaves the file as it is.
  bool AlreadyKept(const CDeviceList& list) const { return !keptAt_.isEmpty() && Mark(list) == keptMark_; }
  // Keeps the list aside over the stored version; the file it went to, or
  // empty with *why.
  QString Keep(const CDeviceList& list, QString* why);

 private:
  QString folder_;
  QByteArray over_;        // the stored version as last read or written
  QByteArray storedMark_;  // Mark of the list the store holds (empty: the store holds less)
  QString keptAt_;         // the kept file shown at start and not stored yet
  QByteArray keptMark_;    // its Mark
  QString waiting_;        // a kept file left untaken at start: never replaced in this run
};

}  // namespace unsaveddevices
