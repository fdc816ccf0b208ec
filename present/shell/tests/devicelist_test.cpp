#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "devicelist.h"
#include "passwordcipher.h"

namespace {

// A store in memory that keeps the records byte for byte, as the device
// manager would.
class MemoryStore : public IDeviceStore {
 public:
  std::vector<DeviceInfo_s> records;
  int readResult = 0;
  int replaceResult = 0;
  int replaceCalls = 0;

  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    for (const DeviceInfo_s& r : records) {
      if (*count >= max) break;
      out[(*count)++] = r;
    }
    return readResult;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
    ++replaceCalls;
    if (replaceResult != 0) return replaceResult;
    records.assign(in, in + count);
    return 0;
  }
  QByteArray Bytes() const {
    return QByteArray(reinterpret_cast<const char*>(records.data()),
                      static_cast<int>(records.size() * sizeof(DeviceInfo_s)));
  }
};

DvrListInfo_s Camera(const QByteArray& id, const QByteArray& password, uint8_t type = DEVICE_TYPE_P2P) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, "name of " + id);
  SetFieldText(d.devInfo.szPasswd, password);
  SetFieldText(d.devInfo.szLicense, "peer-" + id);
  d.devInfo.byType = type;
  d.devInfo.nStream = 1;
  SetFieldText(d.devConfig.szCfgText1, "profile");
  return d;
}

QList<QByteArray> Ids(const QList<DvrListInfo_s>& list) {
  QList<QByteArray> ids;
  for (const DvrListInfo_s& d : list) ids.append(FieldText(d.devInfo.szDevId));
  return ids;
}

class DeviceListTest : public testing::Test {
 protected:
  void SetUp() override {
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    SetPasswordKey(key);
  }
  void TearDown() override { ClearPasswordKey(); }
  MemoryStore store;
};

// Save and load keep the order (also after a deletion), never put a password
// in the store in clear, clear bPreview and leave DevConfig_s unstored.
TEST_F(DeviceListTest, SaveThenLoadKeepsOrderAndSealsPasswords) {
  CDeviceList list;
  const QByteArray ids[] = {"CAM-A", "CAM-B", "CAM-C", "CAM-D"};
  for (const QByteArray& id : ids) {
    DvrListInfo_s d = Camera(id, "secret-" + id);
    d.devInfo.bPreview = 1;
    ASSERT_EQ(list.Add(d), CDeviceList::kAdded);
  }
  ASSERT_TRUE(list.Remove("CAM-B"));
  ASSERT_EQ(list.Save(store), 0);

  const QByteArray bytes = store.Bytes();
  EXPECT_FALSE(bytes.contains("secret-"));
  EXPECT_FALSE(bytes.contains("profile"));
  ASSERT_EQ(store.records.size(), 3u);
  EXPECT_EQ(store.records[0].bPreview, 1);  // stored as it was; cleared at load

  CDeviceList loaded;
  ASSERT_EQ(loaded.Load(store), 0);
  const QList<DvrListInfo_s> got = loaded.Snapshot();
  EXPECT_EQ(Ids(got), (QList<QByteArray>{"CAM-A", "CAM-C", "CAM-D"}));
  for (const DvrListInfo_s& d : got) {
    EXPECT_EQ(FieldText(d.devInfo.szPasswd), "secret-" + FieldText(d.devInfo.szDevId));
    EXPECT_EQ(d.devInfo.bPreview, 0);
    EXPECT_EQ(d.devInfo.nStream, 1);
    EXPECT_EQ(FieldText(d.devConfig.szCfgText1), QByteArray());
  }
  // The list in memory keeps its plain passwords after a save.
  DvrListInfo_s a;
  ASSERT_TRUE(list.Find("CAM-A", &a));
  EXPECT_EQ(FieldText(a.devInfo.szPasswd), QByteArray("secret-CAM-A"));
}

TEST_F(DeviceListTest, PasswordsThatCannotBeSealedAreStoredEmpty) {
  CDeviceList list;
  ASSERT_EQ(list.Add(Camera("LONG", QByteArray("pppp\x01pppp"))), CDeviceList::kAdded);  // no dialog gives it
  ASSERT_EQ(list.Add(Camera("OK", "123")), CDeviceList::kAdded);
  ClearPasswordKey();
  ASSERT_EQ(list.Add(Camera("NOKEY", "456")), CDeviceList::kAdded);
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  SetPasswordKey(key);
  ASSERT_EQ(list.Save(store), 0);
  ASSERT_EQ(store.records.size(), 3u);
  EXPECT_EQ(FieldText(store.records[0].szPasswd), QByteArray());
  EXPECT_NE(FieldText(store.records[1].szPasswd), QByteArray());
  EXPECT_FALSE(store.Bytes().contains(QByteArray("pppp\x01pppp")));
}

// Passwords sealed under another key (the settings were made anew) cannot be
// opened: they are asked for again, and stored as they were until the user
// enters a new one, so putting the old settings back opens them again.
TEST_F(DeviceListTest, PasswordsUnderAnotherKeyStayStoredUntilANewOneIsEntered) {
  const uint8_t oldKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const uint8_t newKey[16] = {42};
  {
    CDeviceList list;
    for (const auto& c : {Camera("CAM-A", "aaa"), Camera("CAM-B", QByteArray(63, 'b')), Camera("CAM-C", "")})
      ASSERT_EQ(list.Add(c), CDeviceList::kAdded);
    ASSERT_EQ(list.Save(store), 0);
  }
  const std::vector<DeviceInfo_s> sealedOld = store.records;
  auto field = [](const DeviceInfo_s& d) { return QByteArray(d.szPasswd, sizeof(d.szPasswd)); };

  SetPasswordKey(newKey);
  CDeviceList list;
  ASSERT_EQ(list.Load(store), 0);
  EXPECT_EQ(list.SealedIds(), (QList<QByteArray>{"CAM-A", "CAM-B"}));
  for (const DvrListInfo_s& d : list.Snapshot()) EXPECT_EQ(FieldText(d.devInfo.szPasswd), QByteArray());
  // Saved again and again, the old stored forms stay byte for byte.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(list.Save(store), 0);
    EXPECT_EQ(field(store.records[0]), field(sealedOld[0]));
    EXPECT_EQ(field(store.records[1]), field(sealedOld[1]));
  }
  // The probe's refresh of a record keeps it; a new password replaces it.
  ASSERT_TRUE(list.Modify("CAM-A", [](DvrListInfo_s& d) { SetFieldText(d.devInfo.szIp, "192.0.2.7"); }));
  DvrListInfo_s b;
  ASSERT_TRUE(list.Find("CAM-B", &b));
  SetFieldText(b.devInfo.szPasswd, "new-b");
  ASSERT_TRUE(list.Update(b));
  EXPECT_EQ(list.SealedIds(), QList<QByteArray>{"CAM-A"});
  ASSERT_EQ(list.Save(store), 0);
  EXPECT_EQ(field(store.records[0]), field(sealedOld[0]));
  EXPECT_NE(field(store.records[1]), field(sealedOld[1]));

  // The old key back: the kept one opens; the new one is sealed under the new key.
  SetPasswordKey(oldKey);
  CDeviceList back;
  ASSERT_EQ(back.Load(store), 0);
  DvrListInfo_s a;
  ASSERT_TRUE(back.Find("CAM-A", &a));
  EXPECT_EQ(FieldText(a.devInfo.szPasswd), QByteArray("aaa"));
  EXPECT_EQ(back.SealedIds(), QList<QByteArray>{"CAM-B"});
}

// What the store holds is outside input: unreadable passwords count as
// missing, texts are cut at their field, doubles and empty IDs are dropped.
TEST_F(DeviceListTest, LoadCopesWithWhatTheStoreHolds) {
  DeviceInfo_s plainPassword = Camera("PLAIN", "123").devInfo;  // a password never sealed
  DeviceInfo_s unterminated = Camera("FULL", "").devInfo;
  std::memset(unterminated.szName, 'n', sizeof(unterminated.szName));
  std::memset(unterminated.szPasswd, 'A', sizeof(unterminated.szPasswd));
  DeviceInfo_s twice = Camera("PLAIN", "").devInfo;
  DeviceInfo_s noId = Camera("", "").devInfo;
  store.records = {plainPassword, unterminated, twice, noId};

  CDeviceList list;
  ASSERT_EQ(list.Load(store), 0);
  const QList<DvrListInfo_s> got = list.Snapshot();
  ASSERT_EQ(Ids(got), (QList<QByteArray>{"PLAIN", "FULL"}));
  EXPECT_EQ(FieldText(got[0].devInfo.szPasswd), QByteArray());  // asked again, never "123"
  EXPECT_EQ(FieldText(got[1].devInfo.szPasswd), QByteArray());
  EXPECT_EQ(FieldText(got[1].devInfo.szName), QByteArray(31, 'n'));
  EXPECT_EQ(FieldText(got[0].devInfo.szName), QByteArray("name of PLAIN"));
}

TEST_F(DeviceListTest, LoadTakesAtMost300AndGoesOnAfterAStoreError) {
  for (int i = 0; i < 305; ++i) store.records.push_back(Camera("CAM" + QByteArray::number(i), "").devInfo);
  CDeviceList full;
  full.Load(store);
  EXPECT_EQ(full.Count(), kMaxDevices);
  EXPECT_EQ(FieldText(full.Snapshot().last().devInfo.szDevId), QByteArray("CAM299"));

  store.records.resize(2);
  store.readResult = -5;
  CDeviceList partial;
  EXPECT_EQ(partial.Load(store), -5);
  EXPECT_EQ(partial.Count(), 2);
}

TEST_F(DeviceListTest, AddKeepsTheInvariants) {
  CDeviceList list;
  for (int i = 0; i < kMaxDevices; ++i)
    ASSERT_EQ(list.Add(Camera("ID" + QByteArray::number(i), "")), CDeviceList::kAdded);
  EXPECT_EQ(list.Add(Camera("ID7", "")), CDeviceList::kDuplicate);
  EXPECT_EQ(list.Add(Camera("ID300", "")), CDeviceList::kFull);
  EXPECT_EQ(list.Add(Camera("", "")), CDeviceList::kNoId);
  ASSERT_TRUE(list.Remove("ID0"));
  EXPECT_EQ(list.Add(Camera("ID300", "")), CDeviceList::kAdded);
  EXPECT_EQ(FieldText(list.Snapshot().last().devInfo.szDevId), QByteArray("ID300"));
  EXPECT_FALSE(list.Contains("id7"));  // IDs compare exactly
  EXPECT_TRUE(list.Contains("ID7"));

  DvrListInfo_s changed = Camera("ID7", "new");
  SetFieldText(changed.devInfo.szName, "renamed");
  EXPECT_TRUE(list.Update(changed));
  EXPECT_FALSE(list.Update(Camera("NOPE", "")));
  DvrListInfo_s got;
  ASSERT_TRUE(list.Find("ID7", &got));
  EXPECT_EQ(FieldText(got.devInfo.szName), QByteArray("renamed"));
  EXPECT_EQ(Ids(list.Snapshot()).indexOf("ID7"), 6);  // in place
}

TEST_F(DeviceListTest, AFailedSaveIsReported) {
  CDeviceList list;
  list.Add(Camera("A", "1"));
  store.replaceResult = -3;
  EXPECT_EQ(list.Save(store), -3);
  EXPECT_EQ(store.replaceCalls, 1);
}

}  // namespace
