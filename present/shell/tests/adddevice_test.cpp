// The add-device dialog: the discovery table, the roads of an add run, moved
// cameras, what goes to the main window, and one run at a time.
#include <cstring>

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "adddevice.h"
#include "fake_camera_calls.h"
#include "shell_test_util.h"
#include "manualdial.h"
#include "messagebox.h"
#include "settings.h"
#include "textcodec.h"

namespace {

using shelltest::FakeCameraCalls;

DeviceInfo_s Found(const char* id, const char* ip, const char* addr) {
  DeviceInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.szDevId, id);
  SetFieldText(d.szIp, ip);
  SetFieldText(d.szAddr, addr);
  return d;
}

DvrListInfo_s Listed(const char* id, const char* ip, const char* name) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szIp, ip);
  SetFieldText(d.devInfo.szName, name);
  return d;
}

const char kLongId[] = "5f0c3c3e-2a6b-4c1e-9d7a-0123456789ab";

class AddDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    VelkoSettings::Instance().SetDefaultCameraPassword(QStringLiteral("246"));
    fake.licenses = {{"A000001", "PEER-A1"}};
    fake.configs = {{"http://192.0.2.8/onvif/device_service", FakeCameraCalls::Config("prof8", "M8", "Maker")},
                    {"http://192.0.2.9/onvif/device_service", FakeCameraCalls::Config("prof9", "M9", "Maker")},
                    {"http://192.0.2.60/onvif/device_service", FakeCameraCalls::Config("new", "M6", "Maker")}};
    dialog = std::make_unique<QAddDevice>(fake.Calls());
    dialog->SetUserInfo("admin");
    dialog->SetDevList({Listed("ONVIF-06", "192.0.2.6", "Hall"), Listed("ONVIF-07", "192.0.2.7", "Stairs")});
  }
  void TearDown() override {
    dialog.reset();
    VelkoSettings::Instance().SetDefaultCameraPassword(QString());
    CMessageBox::ResetSeam();
  }
  QTableWidget* Table() { return dialog->findChild<QTableWidget*>(QStringLiteral("tableWidget")); }
  void Offer(std::vector<DeviceInfo_s> found) {
    dialog->RecvSearchReslutFromClient(int(found.size()), found.empty() ? nullptr : found.data());
  }
  QStringList Ids() {
    QStringList ids;
    for (int r = 0; r < Table()->rowCount(); ++r) ids << Table()->item(r, 1)->text();
    return ids;
  }
  void Check(int row) { Table()->item(row, 0)->setCheckState(Qt::Checked); }
  // Presses Add and waits for the run; the messages it showed.
  QStringList Add() {
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->Adding(); }, 30000));
    QStringList texts;
    for (const CMessageBox::Shown& s : CMessageBox::TakeShown()) {
      EXPECT_EQ(s.title, QStringLiteral("Add Device"));
      texts << s.text;
    }
    CMessageBox::ResetSeam();
    return texts;
  }

  FakeCameraCalls fake;
  std::unique_ptr<QAddDevice> dialog;
};

TEST_F(AddDeviceTest, TheTableOffersWhatIsNotListedAndCheckAllTicksEveryRow) {
  Offer({Found("ONVIF-06", "192.0.2.6", "http://192.0.2.6/x"), Found("A000001", "192.0.2.1", "http://192.0.2.1/x"),
         Found("A000001", "192.0.2.1", "http://192.0.2.1/x")});
  EXPECT_EQ(Ids(), (QStringList{"A000001", "A000001"}));  // a camera reported twice is listed twice
  EXPECT_EQ(Table()->item(0, 2)->text(), QStringLiteral("192.0.2.1"));
  EXPECT_EQ(Table()->item(0, 3)->text(), QStringLiteral("http://192.0.2.1/x"));
  auto* all = dialog->findChild<QCheckBox*>(QStringLiteral("checkAllCBox"));
  all->setChecked(true);
  EXPECT_EQ(Table()->item(1, 0)->checkState(), Qt::Checked);
  all->setChecked(false);
  EXPECT_EQ(Table()->item(0, 0)->checkState(), Qt::Unchecked);
  // Space ticks the current row from the keyboard.
  Table()->setCurrentCell(1, 1);
  QTest::keyClick(Table(), Qt::Key_Space);
  EXPECT_EQ(Table()->item(1, 0)->checkState(), Qt::Checked);
  Offer({});
  EXPECT_EQ(Table()->rowCount(), 0);
}

TEST_F(AddDeviceTest, NothingCheckedIsRefusedAndNothingLeaves) {
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  for (bool withRows : {false, true}) {
    Offer(withRows ? std::vector<DeviceInfo_s>{Found("A000001", "192.0.2.1", "u")} : std::vector<DeviceInfo_s>{});
    EXPECT_EQ(Add(), QStringList{QStringLiteral("Please select one or more devices to add!")});
  }
  EXPECT_EQ(list.size(), 0);
  EXPECT_TRUE(fake.Lookups().empty());
}

// The road each ID takes, the name and kind it gets, and the default
// password (plain in what goes up; the main window encrypts it when it stores).
TEST_F(AddDeviceTest, EachIdTakesItsRoad) {
  struct Case {
    const char* id;
    const char* addr;
    uint8_t type;
    QByteArray name;
    QByteArray license;
    QByteArray profile;
  };
  const Case cases[] = {
      {"A000001", "http://192.0.2.1/onvif/device_service", DEVICE_TYPE_P2P, "Velko_A000001", "PEER-A1", ""},
      {"a000001", "http://192.0.2.1/onvif/device_service", DEVICE_TYPE_P2P, "Velko_a000001", "", ""},
      {"A0000001", "http://192.0.2.8/onvif/device_service", DEVICE_TYPE_ONVIF, "M8 192.0.2.1", "", "prof8"},
      {"1000001", "http://192.0.2.9/onvif/device_service", DEVICE_TYPE_ONVIF, "M9 192.0.2.1", "", "prof9"},
      {kLongId, "http://192.0.2.9/onvif/device_service", DEVICE_TYPE_ONVIF, "M9 192.0.2.1", "", "prof9"},
  };
  fake.licenses["a000001"] = "PEER-a1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dialog->SetDevList({});
    Offer({Found(c.id, "192.0.2.1", c.addr)});
    Check(0);
    QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
    QSignalSpy log(dialog.get(), &QAddDevice::sendLogInfo);
    EXPECT_EQ(Add(), QStringList{QStringLiteral("Device %1 was added.").arg(QString::fromLatin1(c.name))});
    ASSERT_EQ(list.size(), 1);
    const auto sent = list[0][0].value<QList<DvrListInfo_s>>();
    ASSERT_EQ(sent.size(), 1);
    const DeviceInfo_s& d = sent[0].devInfo;
    EXPECT_EQ(d.byType, c.type);
    EXPECT_EQ(FieldText(d.szName), c.name);
    EXPECT_EQ(FieldText(d.szPasswd), QByteArray("246"));
    EXPECT_EQ(FieldText(d.szIp), QByteArray("192.0.2.1"));
    EXPECT_EQ(FieldText(d.szAddr), QByteArray(c.addr));
    if (c.type == DEVICE_TYPE_P2P) {
      EXPECT_EQ(FieldText(d.szLicense), c.license.isEmpty() ? QByteArray("PEER-a1") : c.license);
    } else {
      EXPECT_EQ(FieldText(sent[0].devConfig.szCfgText1), c.profile);
    }
    ASSERT_EQ(log.size(), 1);
    const LogInfo_s entry = log[0][0].value<LogInfo_s>();
    EXPECT_EQ(FieldText(entry.szText), QByteArray("Add device: ") + c.name + " (" + c.id + ")");
    EXPECT_EQ(FieldText(entry.szUser), QByteArray("admin"));
    EXPECT_EQ(dialog->DevList().size(), 1);
  }
}

// An ONVIF camera's default name is readable: its model (else its maker)
// and its address, within the name's 31 bytes, the address whole, the
// camera's text reduced to printable whole characters; its ID stays as it
// was found. (It was named by the first 31 characters of its ID, a UUID.)
TEST_F(AddDeviceTest, AnOnvifCameraIsNamedByItsModelAndAddress) {
  const QByteArray longModel = "NetCam Pro 4K Outdoor Bullet Camera with IR";
  const QString chinese = QString::fromUtf8("\xe7\xbd\x91\xe7\xbb\x9c\xe6\x91\x84\xe5\x83\x8f\xe6\x9c\xba"
                                            "\xe9\xab\x98\xe6\xb8\x85\xe7\x89\x88\xe6\x9c\xac");  // 10 characters
  const QString korean = QString::fromUtf8("\xec\xb9\xb4\xeb\xa9\x94\xeb\x9d\xbc \xf0\x9f\x93\xb7");
  const struct {
    QByteArray model;
    const char* maker;
    const char* ip;
    QByteArray name;
  } cases[] = {
      {"VK-100", "Velko", "192.0.2.61", "VK-100 192.0.2.61"},
      {"", "Velko", "192.0.2.61", "Velko 192.0.2.61"},
      {"  ", "", "192.0.2.61", "192.0.2.61"},
      {longModel, "", "192.0.2.161", "NetCam Pro 4K 192.0.2.161"},
      {"Cam\t\x01One\n", "", "192.0.2.61", "Cam One 192.0.2.61"},
      {"Kamera S\xc3\xbc" "d", "", "192.0.2.61", ToGb18030(QString::fromUtf8("Kamera S\xc3\xbc" "d 192.0.2.61"))},
      {chinese.toUtf8(), "", "192.0.2.161", ToGb18030(chinese.left(9) + QStringLiteral(" 192.0.2.161"))},
      // Letters GBK has no form for (Hangul, a letter beyond 16 bits) keep theirs.
      {korean.toUtf8(), "", "192.0.2.61", ToGb18030(korean + QStringLiteral(" 192.0.2.61"))},
      {"VK-100", "Velko", "", QByteArray(kLongId).left(31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.constData());
    const QByteArray name =
        QAddDevice::DefaultOnvifName(FakeCameraCalls::Config("p", c.model.constData(), c.maker), c.ip, kLongId);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 31);
    EXPECT_FALSE(FromGbk(name).contains(QLatin1Char('?'))) << "a letter lost";
  }
  // Through the dialog: found by discovery, added, named so, its ID whole.
  fake.configs["http://192.0.2.61/onvif/device_service"] = FakeCameraCalls::Config("p61", "VK-100", "Velko");
  Offer({Found(kLongId, "192.0.2.61", "http://192.0.2.61/onvif/device_service")});
  Check(0);
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  EXPECT_EQ(Add(), QStringList{QStringLiteral("Device VK-100 192.0.2.61 was added.")});
  ASSERT_EQ(list.size(), 1);
  const auto sent = list[0][0].value<QList<DvrListInfo_s>>();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(FieldText(sent[0].devInfo.szName), QByteArray("VK-100 192.0.2.61"));
  EXPECT_EQ(FieldText(sent[0].devInfo.szDevId), QByteArray(kLongId));
}

// Cameras found on one host (several encoders on their own ports, a
// recorder's channels on one port) get default names that tell them apart:
// the port, and the channel where the port is shared too; a camera alone
// on its host keeps the plain address; the IDs stay as found.
TEST_F(AddDeviceTest, CamerasOnOneHostAreNamedApart) {
  const char* const urls[] = {"http://127.0.0.1:8001/onvif/device_service",
                              "http://127.0.0.1:8002/onvif/device_service",
                              "http://127.0.0.1:8002/onvif/device_service?ch=2", "http://127.0.0.1/onvif/device_service",
                              "http://192.0.2.61/onvif/device_service"};
  const char* const ids[] = {"uuid-enc-1", "uuid-rec-1", "uuid-rec-2", "uuid-plain", "uuid-alone"};
  const char* const ips[] = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "192.0.2.61"};
  const QStringList names = {QStringLiteral("VK-100 127.0.0.1:8001"), QStringLiteral("VK-100 127.0.0.1:8002 ch1"),
                             QStringLiteral("VK-100 127.0.0.1:8002 ch2"), QStringLiteral("VK-100 127.0.0.1:80"),
                             QStringLiteral("VK-100 192.0.2.61")};
  std::vector<DeviceInfo_s> found;
  for (int i = 0; i < 5; ++i) {
    fake.configs[urls[i]] = FakeCameraCalls::Config("p", "VK-100", "Velko");
    found.push_back(Found(ids[i], ips[i], urls[i]));
  }
  Offer(found);
  // Only some are added: the others found still tell the names apart.
  for (int row : {0, 2, 3, 4}) Check(row);
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  const QStringList shown = Add();
  ASSERT_EQ(list.size(), 1);
  const auto sent = list[0][0].value<QList<DvrListInfo_s>>();
  ASSERT_EQ(sent.size(), 4);
  int n = 0;
  for (int row : {0, 2, 3, 4}) {
    SCOPED_TRACE(ids[row]);
    EXPECT_EQ(QString::fromLatin1(FieldText(sent[n].devInfo.szName)), names[row]);
    EXPECT_EQ(FieldText(sent[n].devInfo.szDevId), QByteArray(ids[row]));
    EXPECT_TRUE(shown.join('\n').contains(QStringLiteral("Device %1 was added.").arg(names[row])))
        << shown.join('|').toStdString();
    ++n;
  }
}

// One run: a failing P2P lookup and a failing ONVIF camera each have their
// message, the others are added; a camera already added by an earlier press
// says so; a listed camera that moved takes its new address and
// configuration silently and does not count as added.
TEST_F(AddDeviceTest, OneRunReportsEachCameraAndUpdatesMovedOnes) {
  fake.licenses.erase("A000001");
  Offer({Found("A000001", "192.0.2.1", "http://192.0.2.1/x"),               // the platform knows no identifier
         Found("ONVIF-0X", "192.0.2.99", "http://192.0.2.99/onvif/device_service"),  // no answer
         Found("ONVIF-08", "192.0.2.8", "http://192.0.2.8/onvif/device_service"),
         Found("ONVIF-09", "192.0.2.9", "http://192.0.2.9/onvif/device_service")});
  for (int r = 0; r < 4; ++r) Check(r);
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  EXPECT_EQ(Add(), QStringList{QStringLiteral("Failed to add device,id:[A000001]\n"
                                              "Failed to add device,id:[ONVIF-0X] The camera did not answer in time.\n"
                                              "Device M8 192.0.2.8 was added.\n"
                                              "Device M9 192.0.2.9 was added.")});
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0][0].value<QList<DvrListInfo_s>>().size(), 2);

  // The table keeps its rows and marks: a second press finds them added.
  list.clear();
  Table()->item(0, 0)->setCheckState(Qt::Unchecked);
  Table()->item(1, 0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(Add(), (QStringList{"Device [ONVIF-08] has been added, the name is [M8 192.0.2.8].\n"
                                "Device [ONVIF-09] has been added, the name is [M9 192.0.2.9]."}));
  EXPECT_EQ(list.size(), 0);

  // ONVIF-06 moved to another address, ONVIF-07 to one where nothing answers
  // (rows offered before the cameras were listed).
  dialog->SetDevList({});
  Offer({Found("ONVIF-06", "192.0.2.60", "http://192.0.2.60/onvif/device_service"),
         Found("ONVIF-07", "192.0.2.70", "http://192.0.2.70/onvif/device_service")});
  dialog->SetDevList({Listed("ONVIF-06", "192.0.2.6", "Hall"), Listed("ONVIF-07", "192.0.2.7", "Stairs")});
  Check(0);
  Check(1);
  EXPECT_EQ(Add(), QStringList{QStringLiteral("Failed to add device,id:[ONVIF-07] The camera did not answer in time.")});
  ASSERT_EQ(list.size(), 1);
  const auto moved = list[0][0].value<QList<DvrListInfo_s>>();
  ASSERT_EQ(moved.size(), 1);
  EXPECT_EQ(FieldText(moved[0].devInfo.szName), QByteArray("Hall"));
  EXPECT_EQ(FieldText(moved[0].devInfo.szIp), QByteArray("192.0.2.60"));
  EXPECT_EQ(FieldText(moved[0].devConfig.szCfgText1), QByteArray("new"));
  // The failed one keeps its old address, so the next run tries again.
  EXPECT_EQ(FieldText(dialog->DevList()[1].devInfo.szIp), QByteArray("192.0.2.7"));
}

TEST_F(AddDeviceTest, ADeletedCameraIsOfferedAgainAndTheManualDialogHearsOfIt) {
  QSignalSpy deleted(dialog.get(), &QAddDevice::sendDelDevInfo);
  dialog->recvDelDevInfo(QStringLiteral("ONVIF-06"));
  ASSERT_EQ(deleted.size(), 1);
  Offer({Found("ONVIF-06", "192.0.2.6", "http://192.0.2.60/onvif/device_service")});
  EXPECT_EQ(Ids(), QStringList{"ONVIF-06"});
  EXPECT_EQ(dialog->DevList().size(), 1);
}

// The manual dialog's result: a new camera goes up; the same record again
// changes nothing; a new password for a listed one goes up.
TEST_F(AddDeviceTest, ManualResultsGoUpOnlyWhenTheyChangeSomething) {
  DvrListInfo_s m;
  std::memset(&m, 0, sizeof(m));
  SetFieldText(m.devInfo.szDevId, "B000002");
  SetFieldText(m.devInfo.szName, "Back");
  SetFieldText(m.devInfo.szPasswd, "111");
  SetFieldText(m.devInfo.szLicense, "PEER-B2");
  m.devInfo.byType = DEVICE_TYPE_P2P;
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  QSignalSpy log(dialog.get(), &QAddDevice::sendLogInfo);
  dialog->RecvManualInfo(m);
  dialog->RecvManualInfo(m);
  SetFieldText(m.devInfo.szPasswd, "222");
  dialog->RecvManualInfo(m);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(FieldText(list[1][0].value<QList<DvrListInfo_s>>()[0].devInfo.szPasswd), QByteArray("222"));
  EXPECT_EQ(log.size(), 1);  // "Add device:" once
  EXPECT_EQ(dialog->DevList().size(), 3);
}

// While a run's queries are under way Add starts nothing more, also when the
// click comes from the event loop of a message box.
TEST_F(AddDeviceTest, NoSecondRunWhileOneIsUnderWay) {
  Offer({Found("ONVIF-08", "192.0.2.8", "http://192.0.2.8/onvif/device_service")});
  Check(0);
  fake.CloseGate();
  auto* add = dialog->findChild<QPushButton*>(QStringLiteral("addButton"));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(dialog->Adding());
  EXPECT_FALSE(add->isEnabled());
  dialog->on_addButton_clicked();
  QSignalSpy list(dialog.get(), &QAddDevice::sendDevList);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  fake.OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Adding(); }, 30000));
  EXPECT_EQ(fake.ConfigQueries().size(), 1u);
  EXPECT_EQ(list.size(), 1);
  EXPECT_TRUE(add->isEnabled());
}

}  // namespace
