/*
 * Tests the device and user stores against real files in a temporary folder. The device-list test
 * saves a CDeviceList through NorvikDeviceStore twice, loads it into a fresh list, then reads
 * every file the store left for passwords in clear. The user-store tests point VELKO_HOME and the
 * login variables at the temporary folder before Init, so Init creates the first user from them.
 * They then check each login, token and password-change result, clear the login variables and set
 * VELKO_HOME back to its saved value.
 */
#include <cstring>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "devicelist.h"
#include "norvik.h"
#include "passwordcipher.h"
#include "platformstores.h"
#include "shell_test_util.h"

namespace {

// Builds one P2P camera with a name that mixes non-ASCII bytes and both quote characters, so the
// round trip must keep bytes and quoting intact.
DvrListInfo_s Camera(const QByteArray& id, const QByteArray& password) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, "\xC9\xE3\xCF\xF1\xBB\xFA '" + id + "\"");  // GBK and quotes
  SetFieldText(d.devInfo.szPasswd, password);
  d.devInfo.byType = DEVICE_TYPE_P2P;
  return d;
}

// The device list through the real device manager: order, names and
// passwords come back, and the store's file never holds a password in clear.
TEST(NorvikDeviceStore, DeviceListRoundTripsThroughTheDeviceManager) {
  QTemporaryDir dir;
  ASSERT_EQ(SDK_NORVIK_Init(QFile::encodeName(dir.path()).constData()), 0);
  // A fixed key is set before the store is built, and cleared at the end, so the password cipher
  // has a key for every save and load in this test.
  const uint8_t key[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  SetPasswordKey(key);
  NorvikDeviceStore store;
  CDeviceList list;
  for (const char* id : {"CAM-3", "CAM-1", "CAM-2"}) list.Add(Camera(id, QByteArray("pw-of-") + id));
  ASSERT_EQ(list.Save(store), 0);
  // The second save must replace the first set, not add to it: the load below expects only CAM-3
  // and CAM-2, in the order they were added.
  list.Remove("CAM-1");
  ASSERT_EQ(list.Save(store), 0);

  CDeviceList loaded;
  ASSERT_EQ(loaded.Load(store), 0);
  const QList<DvrListInfo_s> got = loaded.Snapshot();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(FieldText(got[0].devInfo.szDevId), QByteArray("CAM-3"));
  EXPECT_EQ(FieldText(got[1].devInfo.szDevId), QByteArray("CAM-2"));
  EXPECT_EQ(FieldText(got[1].devInfo.szPasswd), QByteArray("pw-of-CAM-2"));
  // The expected name is rebuilt with Camera rather than written out, so its bytes are stated
  // once.
  EXPECT_EQ(FieldText(got[1].devInfo.szName), FieldText(Camera("CAM-2", "").devInfo.szName));
  SDK_NORVIK_UnInit();
  // Every password starts with "pw-of-", so finding that text in any file, even the removed
  // CAM-1's, means a password was written in clear.
  for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
    EXPECT_FALSE(shelltest::ReadAll(dir.path() + QLatin1Char('/') + f).contains("pw-of-")) << f.toStdString();
  ClearPasswordKey();
}

TEST(LocalUserStore, LoginResultsOfTheUserStore) {
  const QByteArray savedHome = qgetenv("VELKO_HOME");
  QTemporaryDir dir;
  qputenv("VELKO_HOME", QFile::encodeName(dir.path()));
  qputenv("VELKO_LOGIN_USER", "keeper");
  qputenv("VELKO_LOGIN_PASSWORD", "first-pass");
  LocalUserStore store;
  ASSERT_EQ(store.Init(), 0);
  EXPECT_EQ(store.Users(), QList<QByteArray>{"keeper"});
  EXPECT_EQ(store.InitialUser(), QByteArray("keeper"));
  EXPECT_EQ(store.Login("keeper", "first-pass"), USER_OK);
  EXPECT_EQ(store.Login("keeper", "wrong"), USER_WRONG_PASSWORD);
  EXPECT_EQ(store.Login("nobody", "x"), USER_NO_SUCH_USER);
  EXPECT_EQ(store.ChangePassword("keeper", "first-pass", "second-pass"), USER_OK);
  EXPECT_EQ(store.Login("keeper", "second-pass"), USER_OK);
  store.UnInit();
  qunsetenv("VELKO_LOGIN_USER");
  qunsetenv("VELKO_LOGIN_PASSWORD");
  qputenv("VELKO_HOME", savedHome);
}

// The store compares the whole typed text: a text that begins with a stored
// 31-byte password, or with a name, is not that password or that user.
TEST(LocalUserStore, TextsLongerThanTheStoreHoldsAreNeverCut) {
  const QByteArray savedHome = qgetenv("VELKO_HOME");
  QTemporaryDir dir;
  qputenv("VELKO_HOME", QFile::encodeName(dir.path()));
  // At 31 bytes the user name fills the store's limit, so the `user + "X"` login below is 32 bytes
  // and must not be cut back to a match.
  qputenv("VELKO_LOGIN_USER", "Init-User-1234567890123456789ab");  // 31 bytes
  qputenv("VELKO_LOGIN_PASSWORD", "Init-Pass-1");
  LocalUserStore store;
  ASSERT_EQ(store.Init(), 0);
  const QByteArray user = "Init-User-1234567890123456789ab";
  const QByteArray full = "Q1w2E3r4T5y6U7i8O9p0A1s2D3f4G5h";
  ASSERT_EQ(full.size(), 31);
  ASSERT_EQ(store.ChangePassword(user, "Init-Pass-1", full), USER_OK);
  EXPECT_EQ(store.Login(user, full), USER_OK);
  // The cases are several bytes longer, one byte longer, much longer, one byte shorter, the full
  // password followed by a NUL and more, and 300 bytes. All are refused as wrong passwords.
  struct Case { QByteArray password; int want; } cases[] = {
      {full + "XYZ", USER_WRONG_PASSWORD}, {full + "0", USER_WRONG_PASSWORD},
      {full + "-anything at all!", USER_WRONG_PASSWORD}, {full.left(30), USER_WRONG_PASSWORD},
      {full + QByteArray(1, '\0') + "x", USER_WRONG_PASSWORD}, {QByteArray(300, 'Q'), USER_WRONG_PASSWORD}};
  for (const Case& c : cases) {
    EXPECT_EQ(store.Login(user, c.password), c.want) << c.password.constData();
    // A refused password must not yield a token either.
    EXPECT_TRUE(store.NewToken(user, c.password).isEmpty()) << c.password.constData();
    // Nor does a change take it as the old password.
    EXPECT_EQ(store.ChangePassword(user, c.password, "Other1"), c.want) << c.password.constData();
  }
  EXPECT_EQ(store.Login(user + "X", full), USER_NO_SUCH_USER);
  EXPECT_EQ(store.Login("nobody", full + "X"), USER_NO_SUCH_USER);
  EXPECT_EQ(store.ChangePassword("nobody", full + "X", "Other1"), USER_NO_SUCH_USER);
  // A token that was never issued is refused.
  EXPECT_EQ(store.LoginWithToken(user, QByteArray(40, 'a')), USER_TOKEN_REFUSED);
  EXPECT_EQ(store.Login(user, full), USER_OK);  // nothing above changed it
  store.UnInit();
  qunsetenv("VELKO_LOGIN_USER");
  qunsetenv("VELKO_LOGIN_PASSWORD");
  qputenv("VELKO_HOME", savedHome);
}

}  // namespace
