// The device list: the cameras the program keeps, in the order they were
// added (which is also the stored order and the tree's order), at most 300,
// one record per camera ID. Passwords are plain text in the list and always
// encrypted in the store.
//
// The list has its own lock (the main window's "list lock": the innermost of
// its three locks); every method takes it, and records leave the list only as
// copies, so the GUI thread and the probe thread may both use it.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <mutex>

#include "devicerecords.h"

// What the store found when it was opened.
struct DeviceStoreReport {
  enum State { kOpened, kCreated, kRenewed, kReadOnly, kUnusable };
  State state = kOpened;
  QString keptAs;       // kRenewed: where the old file is (empty when it was empty)
  QString why;          // kRenewed, kUnusable: what was wrong
  int devicesKept = 0;  // kRenewed: cameras read from the old file
  int logKept = 0;      // kRenewed: operation-log entries read from it
};

// What the device list needs of its store (the device manager, or a test's).
class IDeviceStore {
 public:
  virtual ~IDeviceStore() = default;
  // Copies at most max stored records, in stored order, into records and sets
  // *count. 0, or the store's error (then *count tells what was read).
  virtual int ReadDevices(DeviceInfo_s* records, int max, int* count) = 0;
  // Replaces the stored list by exactly these records, in this order, at once:
  // a failure leaves the old list. 0 or the store's error.
  virtual int ReplaceDevices(const DeviceInfo_s* records, int count) = 0;
  // What opening the store found.
  virtual DeviceStoreReport Report() { return DeviceStoreReport(); }
};

class CDeviceList {
 public:
  enum AddResult { kAdded = 0, kDuplicate = -1, kFull = -2, kNoId = -3 };

  // Fills the (empty) list from the store: at most 300 records in stored
  // order; passwords decoded; bPreview cleared; texts made NUL-terminated; a
  // second record of a camera ID dropped. A password that cannot be decoded
  // (sealed under another key: the settings were made anew) is empty in the
  // list, so the user is asked for it, and its stored form is kept as it was
  // until a new password is entered (SealedIds). Returns the store's result.
  int Load(IDeviceStore& store);
  // Writes the whole list back: each record's password encrypted in a copy
  // (a password that cannot be encrypted is stored empty, never in clear); a
  // camera without a password whose stored form could not be opened keeps
  // that form. Returns the store's result.
  int Save(IDeviceStore& store) const;
  // The cameras whose stored password could not be opened and that have no
  // new one yet, in list order.
  QList<QByteArray> SealedIds() const;

  // Appends a camera (its DevConfig_s as given).
  AddResult Add(const DvrListInfo_s& record);
  // Replaces the record of the same camera ID; false when there is none.
  bool Update(const DvrListInfo_s& record);
  // Changes the record of a camera in place under the list lock; false when
  // there is none. change must not block.
  bool Modify(const QByteArray& devId, const std::function<void(DvrListInfo_s&)>& change);
  // Removes the camera; false when it was not listed.
  bool Remove(const QByteArray& devId);
  // A copy of the first record with this camera ID (exact 8-bit comparison).
  bool Find(const QByteArray& devId, DvrListInfo_s* out) const;
  bool Contains(const QByteArray& devId) const;

  QList<DvrListInfo_s> Snapshot() const;
  int Count() const;
  void Clear();

 private:
  int IndexOfLocked(const QByteArray& devId) const;

  // Drops a kept stored password once the camera has a new one.
  void ForgetSealedLocked(const DvrListInfo_s& item);

  mutable std::mutex m_lock;       // the list lock: guards m_list and m_sealed
  QList<DvrListInfo_s> m_list;
  QMap<QByteArray, QByteArray> m_sealed;  // camera ID -> stored password field that could not be opened
};
