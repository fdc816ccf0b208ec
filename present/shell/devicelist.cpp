/*
 * Keeps the camera list behind one mutex and moves it to and from an IDeviceStore, decoding
 * passwords on Load and encoding them in copies on Save. A password that cannot be decoded is kept
 * in m_sealed under the camera ID with its stored bytes, and Save writes those bytes back while
 * that camera's password is still empty. Update and Modify drop the entry once the camera has a
 * password; Add, Remove and Clear drop it with the camera. Public methods take m_lock, and the
 * ...Locked helpers expect it to be held already.
 */
#include "devicelist.h"

#include <memory>
#include <vector>

#include <QMetaType>

#include "log.h"
#include "passwordcipher.h"

// A zero goes in each text field's last byte, so FieldText and C-string use stay inside the field;
// a text that filled the field loses one byte, e.g. a 64-character ID becomes 63.
void TerminateTexts(DeviceInfo_s* r) {
  r->szDevId[sizeof(r->szDevId) - 1] = '\0';
  r->szIp[sizeof(r->szIp) - 1] = '\0';
  r->szName[sizeof(r->szName) - 1] = '\0';
  r->szDiscoInfo[sizeof(r->szDiscoInfo) - 1] = '\0';
  r->szAddr[sizeof(r->szAddr) - 1] = '\0';
  r->szPasswd[sizeof(r->szPasswd) - 1] = '\0';
  r->szLicense[sizeof(r->szLicense) - 1] = '\0';
}

// Queued signals look up arguments of these types by these names.
void RegisterRecordMetaTypes() {
  qRegisterMetaType<DeviceInfo_s>("DeviceInfo_s");
  qRegisterMetaType<DvrListInfo_s>("DvrListInfo_s");
  qRegisterMetaType<STATE_E>("STATE_E");
  qRegisterMetaType<LogInfo_s>("LogInfo_s");
  qRegisterMetaType<P2pMessage_S>("P2pMessage_S");
}

int CDeviceList::Load(IDeviceStore& store) {
  std::vector<DeviceInfo_s> buffer(kMaxDevices);
  // Zeroed, so records the store leaves unwritten read as empty.
  std::memset(buffer.data(), 0, buffer.size() * sizeof(DeviceInfo_s));
  int count = 0;
  // A failed read still loads what was read; count is clamped to 0..kMaxDevices, so a reported 500
  // becomes 300.
  const int rc = store.ReadDevices(buffer.data(), kMaxDevices, &count);
  if (rc != 0) Log(LOG_ERROR, "%s(%d):GetDevInfo failed, ret(%d)!!!", "Client::Client", __LINE__, rc);
  if (count < 0) count = 0;
  if (count > kMaxDevices) count = kMaxDevices;

  // Appends without clearing, so the list is expected to be empty; the duplicate check also
  // compares against any records already there.
  std::lock_guard<std::mutex> locker(m_lock);
  for (int i = 0; i < count; ++i) {
    DvrListInfo_s item;
    std::memset(&item, 0, sizeof(item));
    item.devInfo = buffer[static_cast<size_t>(i)];
    DeviceInfo_s& d = item.devInfo;
    // The stored password is a whole field of bytes, not a text.
    const QByteArray stored(d.szPasswd, sizeof(d.szPasswd));
    TerminateTexts(&d);
    const QByteArray id = FieldText(d.szDevId);
    // Only the first record of an ID is kept; a later one with the same ID, or one with an empty
    // ID, is dropped along with its password.
    if (id.isEmpty() || IndexOfLocked(id) >= 0) {
      Log(LOG_WARNING, "%s(%d):Stored device(%s) dropped: empty or listed twice!!!", "CDeviceList::Load",
          __LINE__, id.constData());
      continue;
    }
    char plain[kPasswordFieldBytes] = {};
    // Cleared first, so a failed decode leaves an empty password, not the stored bytes.
    std::memset(d.szPasswd, 0, sizeof(d.szPasswd));
    if (DecodePassword(stored.constData(), plain) == PWD_OK) {
      std::memcpy(d.szPasswd, plain, sizeof(d.szPasswd));
    } else {
      // Never use the stored form as the password: it counts as missing, and
      // is stored again as it was until the user enters a new one.
      m_sealed.insert(id, stored);
      Log(LOG_WARNING, "%s(%d):Device(%s) password can't be read, it must be entered again!!!",
          "CDeviceList::Load", __LINE__, id.constData());
    }
    // Wipes the decoded copy from the stack.
    std::memset(plain, 0, sizeof(plain));
    // The preview flag never carries over from the store.
    d.bPreview = 0;
    m_list.append(item);
  }
  return rc;
}

int CDeviceList::Save(IDeviceStore& store) const {
  std::vector<DeviceInfo_s> records;
  QMap<QByteArray, QByteArray> kept;
  {
    // The list and the sealed map are copied under the lock; encoding and writing happen outside
    // it.
    std::lock_guard<std::mutex> locker(m_lock);
    records.reserve(static_cast<size_t>(m_list.size()));
    for (const DvrListInfo_s& item : m_list) records.push_back(item.devInfo);
    kept = m_sealed;
  }
  for (DeviceInfo_s& d : records) {
    const auto keptForm = kept.constFind(FieldText(d.szDevId));
    // The sealed bytes are written back only while the password is still empty; e.g. a camera
    // whose password could not be decoded and was never entered again keeps the same stored bytes
    // across saves.
    if (d.szPasswd[0] == '\0' && keptForm != kept.constEnd()) {
      std::memcpy(d.szPasswd, keptForm->constData(), sizeof(d.szPasswd));
      continue;
    }
    char sealed[kPasswordFieldBytes] = {};
    const int rc = EncodePassword(d.szPasswd, sealed);
    // The plain password is wiped from the copy whatever the result; on failure the field stays
    // zero, so it is stored empty.
    std::memset(d.szPasswd, 0, sizeof(d.szPasswd));
    if (rc == PWD_OK) {
      std::memcpy(d.szPasswd, sealed, sizeof(d.szPasswd));
    } else {
      Log(LOG_ERROR, "%s(%d):Device(%s) password can't be encrypted, stored without it!!!", "CDeviceList::Save",
          __LINE__, FieldText(d.szDevId).constData());
    }
  }
  const int rc = store.ReplaceDevices(records.data(), static_cast<int>(records.size()));
  // The encoded copies are wiped after the write too.
  for (DeviceInfo_s& d : records) std::memset(d.szPasswd, 0, sizeof(d.szPasswd));
  if (rc != 0) Log(LOG_ERROR, "%s(%d):Save device list failed, ret(%d)!!!", "CDeviceList::Save", __LINE__, rc);
  return rc;
}

// Walks m_list, not m_sealed, so the IDs come in list order and only for listed cameras.
QList<QByteArray> CDeviceList::SealedIds() const {
  std::lock_guard<std::mutex> locker(m_lock);
  QList<QByteArray> ids;
  for (const DvrListInfo_s& item : m_list) {
    const QByteArray id = FieldText(item.devInfo.szDevId);
    if (m_sealed.contains(id)) ids.append(id);
  }
  return ids;
}

void CDeviceList::ForgetSealedLocked(const DvrListInfo_s& item) {
  // An empty password leaves the sealed form in place; any non-empty one replaces it for good.
  if (item.devInfo.szPasswd[0] != '\0') m_sealed.remove(FieldText(item.devInfo.szDevId));
}

// Linear search with exact byte comparison over at most 300 records; the first match wins.
int CDeviceList::IndexOfLocked(const QByteArray& devId) const {
  for (int i = 0; i < m_list.size(); ++i)
    if (FieldText(m_list[i].devInfo.szDevId) == devId) return i;
  return -1;
}

CDeviceList::AddResult CDeviceList::Add(const DvrListInfo_s& record) {
  DvrListInfo_s item = record;
  TerminateTexts(&item.devInfo);
  const QByteArray id = FieldText(item.devInfo.szDevId);
  // An empty ID is refused before the lock is taken.
  if (id.isEmpty()) return kNoId;
  std::lock_guard<std::mutex> locker(m_lock);
  // The duplicate check comes first, so a full list still reports kDuplicate for a listed ID.
  if (IndexOfLocked(id) >= 0) return kDuplicate;
  if (m_list.size() >= kMaxDevices) return kFull;
  m_sealed.remove(id);  // a new camera under the ID of one deleted
  m_list.append(item);
  return kAdded;
}

bool CDeviceList::Update(const DvrListInfo_s& record) {
  DvrListInfo_s item = record;
  TerminateTexts(&item.devInfo);
  std::lock_guard<std::mutex> locker(m_lock);
  // The ID comes from the terminated copy, so an ID that filled its field is matched by its first
  // 63 bytes.
  const int i = IndexOfLocked(FieldText(item.devInfo.szDevId));
  if (i < 0) return false;
  m_list[i] = item;
  ForgetSealedLocked(item);
  return true;
}

bool CDeviceList::Modify(const QByteArray& devId, const std::function<void(DvrListInfo_s&)>& change) {
  std::lock_guard<std::mutex> locker(m_lock);
  const int i = IndexOfLocked(devId);
  if (i < 0) return false;
  // change runs while m_lock is held; std::mutex is not recursive, so change must not call back
  // into this list.
  change(m_list[i]);
  // Terminated after change, so whatever it wrote into a field stays inside that field.
  TerminateTexts(&m_list[i].devInfo);
  ForgetSealedLocked(m_list[i]);
  return true;
}

bool CDeviceList::Remove(const QByteArray& devId) {
  std::lock_guard<std::mutex> locker(m_lock);
  const int i = IndexOfLocked(devId);
  if (i < 0) return false;
  m_list.removeAt(i);
  // The sealed form is removed with the camera.
  m_sealed.remove(devId);
  return true;
}

bool CDeviceList::Find(const QByteArray& devId, DvrListInfo_s* out) const {
  std::lock_guard<std::mutex> locker(m_lock);
  const int i = IndexOfLocked(devId);
  if (i < 0) return false;
  // A null out turns Find into a presence check, which Contains uses.
  if (out) *out = m_list[i];
  return true;
}

bool CDeviceList::Contains(const QByteArray& devId) const { return Find(devId, nullptr); }

QList<DvrListInfo_s> CDeviceList::Snapshot() const {
  // A deep copy: the copy shares nothing with the list, which the GUI thread
  // may change while another thread walks the copy.
  std::lock_guard<std::mutex> locker(m_lock);
  QList<DvrListInfo_s> copy;
  copy.reserve(m_list.size());
  for (const DvrListInfo_s& item : m_list) copy.append(item);
  return copy;
}

int CDeviceList::Count() const {
  std::lock_guard<std::mutex> locker(m_lock);
  return m_list.size();
}

void CDeviceList::Clear() {
  std::lock_guard<std::mutex> locker(m_lock);
  m_list.clear();
  // Both maps are emptied together, so a later Load starts from the empty list it expects.
  m_sealed.clear();
}
