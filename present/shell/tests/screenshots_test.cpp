// Pictures of each form in English and German, for a person to look at:
//   VELKO_SCREENSHOTS=/some/folder build/bin/velko_shell_tests --gtest_filter='Screenshots*'
// (under Xvfb with QT_QPA_PLATFORM=xcb for native drawing). Without the
// variable the pictures go to a temporary folder and are only checked to exist.
#include <cstring>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QPainter>
#include <QScreen>
#include <QTreeWidget>
#include <QTranslator>
#include <gtest/gtest.h>

#include "aboutdlg.h"
#include "adddevice.h"
#include "alarmsearch.h"
#include "cameramessages.h"
#include "fake_camera_calls.h"
#include "manualdial.h"
#include "client.h"
#include "devicelist.h"
#include "login.h"
#include "messagebox.h"
#include "norvik.h"
#include "p2parrivals.h"
#include "passwd.h"
#include "passwdfrm.h"
#include "propertydial.h"
#include "settings.h"
#include "dataowner.h"
#include "shell_test_util.h"
#include "table_gestures.h"
#include "storenotices.h"
#include "tipwidget.h"
#include "treewid.h"
#include "userstore.h"

namespace {

// OneUserStore is a user store with the single user "admin". Every login fails with a wrong
// password, and every password change succeeds. That is enough for the login form to draw.
class OneUserStore : public IUserStore {
 public:
  int Init() override { return 0; }
  void UnInit() override {}
  QList<QByteArray> Users() override { return {"admin"}; }
  int Login(const QByteArray&, const QByteArray&) override { return USER_WRONG_PASSWORD; }
  int ChangePassword(const QByteArray&, const QByteArray&, const QByteArray&) override { return 0; }
  QByteArray InitialUser() override { return "admin"; }
};

// Parameter 0 gives English pictures and 1 gives German ones. Every test saves into the chosen
// folder under a name ending in the language.
class Screenshots : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    // The VELKO_SCREENSHOTS folder is used when set. Otherwise the temporary folder is used, which
    // is removed with the fixture.
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
    // The translation file is looked up in the language folder beside the test program.
    const QString qm = QCoreApplication::applicationDirPath() +
                       (GetParam() == 1 ? QStringLiteral("/language/translate_en2gm.qm")
                                        : QStringLiteral("/language/translate_en.qm"));
    // A translation that fails to load fails the test, rather than saving English pictures under
    // the German name.
    ASSERT_TRUE(translator_.load(qm));
    QCoreApplication::installTranslator(&translator_);
  }
  // The translator is removed so the next parameter starts without it.
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  // Shows the widget, waits until it is exposed and processes events so that layout and painting
  // are done. It then grabs the widget to name_lang.png and reads the file back: a width over 100
  // shows that a real picture was written.
  void Save(QWidget* w, const char* name) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QString path = folder_ + QStringLiteral("/%1_%2.png").arg(QLatin1String(name), Lang());
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
    EXPECT_GT(QImage(path).width(), 100);
  }
  QString Lang() const { return GetParam() == 1 ? QStringLiteral("de") : QStringLiteral("en"); }

  QTemporaryDir temp_;
  QString folder_;
  QTranslator translator_;
};

TEST_P(Screenshots, LoginAboutAndNotice) {
  OneUserStore store;
  QLogin login(&store);
  Save(&login, "login");
  // After the settings button is clicked, the login window is grabbed a second time.
  login.findChild<QPushButton*>(QStringLiteral("setButton"))->click();
  Save(&login, "login_settings");
  // The help button opens a modal box whose own event loop blocks click(). A zero timer fires
  // inside that loop, while the box is the active modal widget, grabs it and presses Ok so that
  // click() returns. The same pattern recurs below.
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "login_help");
    box->button(QMessageBox::Ok)->click();
  });
  login.findChild<QPushButton*>(QStringLiteral("helpButton"))->click();
  QAboutDlg about;
  Save(&about, "about");
  QPasswd prompt;
  prompt.SetDeviceInfo("CAM0001", "Entrance");
  Save(&prompt, "password_prompt");
  QTipWidget tip;
  tip.ShowTipWithPixmap(QStringLiteral("Snapshot"), QStringLiteral("The picture was saved."),
                        QStringLiteral(":/images/loginTitle.png"));
  // The move timer is stopped so the notice holds still while it is grabbed.
  tip.MoveTimer()->stop();
  Save(&tip, "notice");
  // The message box, grabbed while it runs and then answered.
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "message");
    // This box is closed with No.
    box->button(QMessageBox::No)->click();
  });
  CMessageBox().showMessage(QCoreApplication::translate("QLogin", "Login"),
                            QCoreApplication::translate("QLogin", "Username does not exist!"), true);
  // A report of many cameras: the text scrolls, the button stays on the screen.
  QStringList lines;
  // 80 lines, each with a number padded with zeros to seven digits, so 1 becomes 0000001.
  for (int i = 0; i < 80; ++i)
    lines << QCoreApplication::translate("QAddDevice", "Failed to add device,id:[%1]").arg(i + 1, 7, 10, QChar('0'));
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "message_long");

    box->button(QMessageBox::Ok)->click();
  });
  CMessageBox().showMessage(QCoreApplication::translate("QAddDevice", "Add Device"), lines.join(QLatin1Char('\n')),
                            false);
}

// What the user is told about damaged stores, cameras whose passwords must be
// entered again, an ended remembered login and a missing platform account.
TEST_P(Screenshots, StoredDataNotices) {
  QTemporaryDir data;
  // A velko.ini of 100 bytes of 0x01 is a damaged settings file for SettingsText to report.
  ASSERT_TRUE(shelltest::WriteAll(data.path() + QStringLiteral("/velko.ini"), QByteArray(100, '\x01')));
  VelkoSettings settings(data.path());
  settings.Load();
  // The reports are filled by hand. Only their texts are shown, so the paths and counts are just
  // for display.
  UserStoreReport users;
  users.state = UserStoreReport::kRenewed;
  users.keptAs = QStringLiteral("/home/anna/velko/users.db.damaged-20240501-101500");
  users.initialMade = true;
  DeviceStoreReport devices;
  devices.state = DeviceStoreReport::kRenewed;
  devices.keptAs = QStringLiteral("/home/anna/velko/norvik.db.damaged-20240501-101502");
  devices.devicesKept = 12;
  devices.logKept = 340;
  // The notices are grouped as the program shows them: before the login and after it.
  const QStringList before = {storenotice::SettingsText(settings), storenotice::UserStoreText(users, "admin")};
  CStorage::LoadReport record;
  record.state = CStorage::LoadReport::kRenewed;
  record.keptAs = "/home/anna/velko/storage.db.damaged-20240501-101503";
  const QStringList after = {storenotice::DeviceStoreText(devices),
                             storenotice::SealedPasswordsText({QStringLiteral("Front door"), QStringLiteral("Garden")}),
                             storenotice::StorageText(record)};
  // Stores that are there but cannot be opened: left as they are.
  QTemporaryDir unopened;
  // velko.ini is made as a folder, so it exists but cannot be opened as a file.
  ASSERT_TRUE(QDir().mkpath(unopened.path() + QStringLiteral("/velko.ini")));
  VelkoSettings unreadable(unopened.path());
  unreadable.Load();
  UserStoreReport noUsers;
  noUsers.state = UserStoreReport::kUnusable;
  noUsers.why = QStringLiteral("it cannot be read: Permission denied");
  DeviceStoreReport noDevices;
  noDevices.state = DeviceStoreReport::kUnusable;
  noDevices.why = QStringLiteral("it is a folder, not a file");
  downloadfolder::LoadReport noDownloads;
  noDownloads.state = downloadfolder::LoadReport::kUnopenable;
  noDownloads.why = QStringLiteral("it cannot be read: Permission denied");
  const QStringList cannotOpen = {
      storenotice::SettingsText(unreadable), storenotice::UserStoreText(noUsers, "admin"),
      storenotice::DeviceStoreText(noDevices),
      storenotice::SealedPasswordsText({QStringLiteral("Front door")}, true),
      storenotice::DownloadFolderText(noDownloads, QStringLiteral("/home/anna/velko/Velko/Download")),
      storenotice::IdentityFileText(QStringLiteral("/home/anna/velko/log/license.dat cannot be opened: Permission denied"))};
  // Values of velko.ini that cannot be used, and files another user left.
  QTemporaryDir hand;
  ASSERT_TRUE(shelltest::WriteAll(hand.path() + QStringLiteral("/velko.ini"),
                                  "[Velko]\nformat=1\n[Platform]\naccount=\"demo\nhost=\\xd83d\n[Display]\nshm=maybe\n"));
  // An empty storage.db is one of the files named to ForeignEntriesText.
  ASSERT_TRUE(shelltest::WriteAll(hand.path() + QStringLiteral("/storage.db"), QByteArray()));
  VelkoSettings handWritten(hand.path());
  handWritten.Load();
  const QStringList owned = {
      dataowner::ForeignEntriesText(hand.path(), {QStringLiteral("storage.db"), QStringLiteral("localusr.db"),
                                                  QStringLiteral("log/license.dat")}),
      storenotice::SettingsText(handWritten)};
  // A camera list kept at a full-disk exit, shown at a start on the still
  // full disk; a data folder made anew on a full disk.
  const QStringList kept = {
      QCoreApplication::translate("Client", "The camera list could not be stored when VelkoPC last ended; it was kept "
                                            "as %1. It cannot be stored now either (%2): the kept list (%3 cameras) "
                                            "is shown, and it stays kept until a change of the camera list can be "
                                            "stored.")
          .arg(QStringLiteral("/home/anna/.cache/velko/5f0c2a91d3e4b7a8-unsaved.devices"),
               QCoreApplication::translate("UnsavedDevices", "the disk of the data folder %1 is full (%2 KB free)")
                   .arg(QStringLiteral("/media/anna/velko"))
                   .arg(0))
          .arg(2),
      QCoreApplication::translate("StoreNotice", "The data folder %1 is new, and its disk is full (%2 KB free): the "
                                                 "user store users.db cannot be made there, so nobody can log in. "
                                                 "Nothing was stored there before, so nothing is lost. Free at least "
                                                 "%3 MB on that disk (for example old recordings or downloads, or "
                                                 "files you no longer need), then start VelkoPC again.")
          .arg(QStringLiteral("/media/anna/velko"))
          .arg(0)
          .arg(1)};
  // Each pair is a list of notices and the picture's name. The timer is queued before Show,
  // because Show blocks in its box until Ok is pressed. name is a string literal, so the lambda
  // may keep the pointer.
  for (const auto& shot : {std::make_pair(owned, "stored_data_owner_and_values"),
                           std::make_pair(kept, "stored_data_kept_camera_list"),
                           std::make_pair(before, "stored_data_before_login"),
                           std::make_pair(after, "stored_data_after_login"),
                           std::make_pair(cannotOpen, "stored_data_cannot_open")}) {
    const char* name = shot.second;
    QTimer::singleShot(0, [this, name] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      Save(box, name);
      box->button(QMessageBox::Ok)->click();
    });
    storenotice::Show(shot.first);
  }
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "remembered_login_ended");
    box->button(QMessageBox::Ok)->click();
  });
  CMessageBox().showMessage(QCoreApplication::translate("QLogin", "Login"),
                            QCoreApplication::translate("QLogin", "The remembered login has ended: the password was "
                                                                  "changed or the user store was made anew. Please "
                                                                  "enter the password."),
                            false);
  // The platform account notice is shown with an empty account, as a tip and not as a box.
  QTipWidget tip;
  tip.ShowTip(QCoreApplication::translate("Client", "P2P platform"), storenotice::PlatformAccountText(QString()));
  tip.MoveTimer()->stop();
  Save(&tip, "notice_platform_account");
}

// The main window after a login, with three cameras (one online).
class ThreeCameras : public IDeviceStore {
 public:
  // Writes up to three records, fewer if max is smaller, counting each one written. The IDs are
  // CAM-1 to CAM-3, and every record is P2P. Replacing is accepted and ignored.
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    const char* names[] = {"Entrance", "Parking lot", "Warehouse"};
    *count = 0;
    for (int i = 0; i < 3 && i < max; ++i) {
      std::memset(&out[i], 0, sizeof(DeviceInfo_s));
      SetFieldText(out[i].szDevId, "CAM-" + QByteArray::number(i + 1));
      SetFieldText(out[i].szName, names[i]);
      out[i].byType = DEVICE_TYPE_P2P;
      ++*count;
    }
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return 0; }
};

TEST_P(Screenshots, MainWindow) {
  ThreeCameras store;
  // Every library start is stubbed to return 0, so no discovery or device manager runs. The
  // cameras come only from store.
  ClientServices services;
  services.eventStartup = [](const char*) { return 0; };
  services.discoveryStartup = [](const char*) { return 0; };
  services.discoverySetCallback = [](void*) { return 0; };
  services.discoveryCleanup = [] { return 0; };
  services.norvikInit = [](const char*) { return 0; };
  services.norvikUnInit = [] { return 0; };
  services.deviceStore = &store;
  Client client("192.0.2.10", nullptr, services);
  client.setLoginUser("admin");
  // Only CAM-1 is online, and the other two are drawn offline.
  client.SetDeviceState("CAM-1", STATE_ONLINE);
  // A fixed size keeps the pictures alike from run to run.
  client.setGeometry(0, 0, 1275, 720);
  Save(&client, "main_window");
  client.on_btnMute_clicked();  // the crossed speaker of a muted wall
  Save(&client, "main_window_muted");
}

// An offline ONVIF camera's tool tip in the device tree says why the check
// failed (the tool tip is drawn onto the window's picture where it shows).
class OnvifCamera : public IDeviceStore {
 public:
  // Writes the two records only when max leaves room for both. Otherwise it reports none.
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    if (max < 2) return 0;
    std::memset(out, 0, 2 * sizeof(DeviceInfo_s));
    SetFieldText(out[0].szDevId, "CAM-1");
    SetFieldText(out[0].szName, "Entrance");
    out[0].byType = DEVICE_TYPE_P2P;
    // The ID is the UUID that the discovery entry in the test carries after its urn:uuid: prefix.
    SetFieldText(out[1].szDevId, "3fa1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b");
    SetFieldText(out[1].szName, "Garage");
    out[1].byType = DEVICE_TYPE_ONVIF;
    *count = 2;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return 0; }
};

TEST_P(Screenshots, DeviceTreeFailureReason) {
  OnvifCamera store;
  ClientServices services;
  services.eventStartup = [](const char*) { return 0; };
  services.discoveryStartup = [](const char*) { return 0; };
  services.discoverySetCallback = [](void*) { return 0; };
  services.discoveryCleanup = [] { return 0; };
  services.norvikInit = [](const char*) { return 0; };
  services.norvikUnInit = [] { return 0; };
  // Every configuration request fails with NORVIK_ERR_LOGIN, the failure whose reason the tool tip
  // is expected to give.
  services.getDevConfig = [](const char*, DevConfig_s*) { return int(NORVIK_ERR_LOGIN); };
  // With an hour's pause, only ProbeNow checks the cameras during the test.
  services.probePause = std::chrono::hours(1);
  services.deviceStore = &store;
  Client client("192.0.2.10", nullptr, services);
  client.setLoginUser("admin");
  client.SetDeviceState("CAM-1", STATE_ONLINE);
  DiscoveryInfo_s seen;
  std::memset(&seen, 0, sizeof(seen));
  std::strncpy(seen.szEndpoint, "urn:uuid:3fa1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b", sizeof(seen.szEndpoint) - 1);
  std::strncpy(seen.szIp, "192.168.1.30", sizeof(seen.szIp) - 1);
  std::strncpy(seen.szAddr, "http://192.168.1.30/onvif/device_service", sizeof(seen.szAddr) - 1);
  // The discovery callback is called directly with one entry and the client as its context.
  Client::DeviceInfoCallback(&seen, 1, 1, &client);
  client.ProbeNow();
  // Index 1 of the state list is Garage, following the order of store.
  QTreeWidgetItem* garage = client.StateList()[1].item;
  const QString reason = QCoreApplication::translate("QAddDevice", "The camera demands a login: allow ONVIF access "
                                                                   "without a login on the camera.");
  // The reason ends the tool tip. Text before it is not checked, and the check may take up to 20
  // s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return garage->toolTip(0).endsWith(reason); }, 20000))
      << garage->toolTip(0).toStdString();
  client.setGeometry(0, 0, 1275, 720);
  client.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&client));
  QTreeWidget* tree = client.DeviceTree();
  const QRect row = tree->visualItemRect(garage);
  // The tip is shown at the row's center and then found as the visible top-level QTipLabel.
  QToolTip::showText(tree->viewport()->mapToGlobal(row.center()), garage->toolTip(0), tree);
  QWidget* tip = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    return tip != nullptr;
  }, 20000));
  // The tip is a window of its own, so the client's grab lacks it. It is painted onto the picture
  // at its position mapped into the client's coordinates.
  QImage picture = client.grab().toImage();
  {
    QPainter painter(&picture);
    painter.drawPixmap(client.mapFromGlobal(tip->mapToGlobal(QPoint(0, 0))), tip->grab());
  }
  const QString path = folder_ + QStringLiteral("/device_tree_reason_%1.png").arg(Lang());
  ASSERT_TRUE(picture.save(path)) << path.toStdString();
  QToolTip::hideText();
  // The client's threads are stopped before it is destroyed at the end of the scope.
  client.StopThreads();
}

// The add-device dialog with three cameras found (one ticked) and the manual
// add with what a user typed.
TEST_P(Screenshots, AddDeviceAndManualAdd) {
  QAddDevice add{CameraCalls()};
  DeviceInfo_s found[3];
  std::memset(found, 0, sizeof(found));
  const char* ids[] = {"A000188", "3fa1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b", "7c2e9a10-4d3b-4e8f-9a6c-1b2d3e4f5a6b"};
  for (int i = 0; i < 3; ++i) {
    SetFieldText(found[i].szDevId, ids[i]);
    SetFieldText(found[i].szIp, "192.168.1." + QByteArray::number(20 + i));
    SetFieldText(found[i].szAddr, "http://192.168.1." + QByteArray::number(20 + i) + "/onvif/device_service");
  }
  // Three search results are fed in directly, and row 1 is ticked by hand.
  add.RecvSearchReslutFromClient(3, found);
  add.findChild<QTableWidget*>(QStringLiteral("tableWidget"))->item(1, 0)->setCheckState(Qt::Checked);
  Save(&add, "add_device");
  QManualDial* manual = add.ManualDialog();
  manual->findChild<QLineEdit*>(QStringLiteral("idLineEdit"))->setText(QStringLiteral("A000188"));
  manual->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral("Front door"));
  manual->findChild<QLineEdit*>(QStringLiteral("passwdLineEdit"))->setText(QStringLiteral("secret"));
  Save(manual, "manual_add");
}

// The message of an add run whose ONVIF cameras failed, each with its reason.
TEST_P(Screenshots, AddDeviceFailureReasons) {
  shelltest::FakeCameraCalls fake;
  const char* ids[] = {"3fa1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b", "7c2e9a10-4d3b-4e8f-9a6c-1b2d3e4f5a6b",
                       "9d1f6a52-3b7e-4c0d-a1e2-5f6a7b8c9d0e"};
  // Each camera's address is given a failure in configErrors, so each fails for a different
  // reason.
  const int32_t failures[] = {NORVIK_ERR_LOGIN, NORVIK_ERR_UNREACHABLE, NORVIK_ERR_ANSWER};
  DeviceInfo_s found[3];
  std::memset(found, 0, sizeof(found));
  for (int i = 0; i < 3; ++i) {
    SetFieldText(found[i].szDevId, ids[i]);
    SetFieldText(found[i].szIp, "192.168.1." + QByteArray::number(30 + i));
    const QByteArray addr = "http://192.168.1." + QByteArray::number(30 + i) + "/onvif/device_service";
    SetFieldText(found[i].szAddr, addr);
    fake.configErrors[addr.toStdString()] = failures[i];
  }
  QAddDevice add{fake.Calls()};
  add.RecvSearchReslutFromClient(3, found);
  add.findChild<QCheckBox*>(QStringLiteral("checkAllCBox"))->setChecked(true);
  add.show();
  bool grabbed = false;
  // The box appears only once the add run reaches it, so a 20 ms timer polls for it. grabbed keeps
  // it to the first box only.
  QTimer checker;
  QObject::connect(&checker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || grabbed) return;
    grabbed = true;
    Save(box, "add_device_failures");
    box->button(QMessageBox::Ok)->click();
  });
  checker.start(20);
  add.findChild<QPushButton*>(QStringLiteral("addButton"))->click();
  // Done once the box was grabbed and the add run has ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return grabbed && !add.Adding(); }, 20000));
}

// The property dialog on both pages, and the alarm log search with the
// answer of a camera.
// The P2P camera the property and alarm log pictures show.
DvrListInfo_s FrontDoor() {
  DvrListInfo_s camera;
  std::memset(&camera, 0, sizeof(camera));
  SetFieldText(camera.devInfo.szDevId, "A000188");
  SetFieldText(camera.devInfo.szName, "Front door");
  SetFieldText(camera.devInfo.szPasswd, "secret");
  SetFieldText(camera.devInfo.szLicense, "PEER-A188");
  camera.devInfo.byType = DEVICE_TYPE_P2P;
  return camera;
}

// The camera answers the alarm log search once its query has gone out: one
// batch of (type, time) entries, then the end.
void AnswerSearch(QAlarmSearch* search, const char* peer, const std::vector<std::pair<uint32_t, uint32_t>>& alarms) {
  // Waits until the query has gone out: the worker is idle and the search is waiting. The batch is
  // a 4-byte count followed by 52-byte entries, each with the type at 0, the time at 4 and the
  // index at 8. Two alarms give 4 + 2 × 52 = 108 bytes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !search->Working() && search->Searching(); }, 30000));
  QByteArray body(4, '\0');
  cammsg::WriteLe32(body.data(), static_cast<uint32_t>(alarms.size()));
  for (size_t i = 0; i < alarms.size(); ++i) {
    QByteArray item(52, '\0');
    cammsg::WriteLe32(item.data(), alarms[i].first);
    cammsg::WriteLe32(item.data() + 4, alarms[i].second);
    cammsg::WriteLe32(item.data() + 8, uint32_t(i));
    body += item;
  }
  // Message 129 carries the batch, and 130 carries a fixed 4-byte body.
  for (int type : {129, 130}) {
    P2pMessage_S m;
    // Each message is stamped with its arrival, as the search's messages arrive.
    m.arrival = p2parrivals::Stamp();
    std::strcpy(m.szId, peer);
    m.nType = type;
    m.body = type == 129 ? body : QByteArray("\x02\0\0\0", 4);
    m.nParam1 = m.body.constData();
    m.nParam2 = m.body.size();
    search->recvP2pMessage(m);
  }
}

TEST_P(Screenshots, PropertyAndAlarmLog) {
  const DvrListInfo_s camera = FrontDoor();
  // The dialog runs on the real camera calls. It is only drawn, and no change is pressed.
  QPropertyDial property{CameraCalls()};
  property.SetDevList({camera});
  property.SetDevId(QStringLiteral("A000188"));
  Save(&property, "property_rename");
  property.on_passwdButton_clicked();
  // Only the old password is typed, to show a half-filled page.
  property.PasswordForm()->findChild<QLineEdit*>(QStringLiteral("oldpassLineEdit"))->setText(QStringLiteral("secret"));
  Save(&property, "property_password");

  shelltest::FakeCameraCalls fake;
  QAlarmSearch search(fake.Calls());
  search.setDevInfo(camera);
  DvrListInfo_s onvif;  // not offered: the dialog says why
  std::memset(&onvif, 0, sizeof(onvif));
  SetFieldText(onvif.devInfo.szDevId, "urn:uuid:5f0c");
  SetFieldText(onvif.devInfo.szName, "Porch");
  onvif.devInfo.byType = DEVICE_TYPE_ONVIF;
  search.setDevInfo(onvif);
  search.show();
  search.findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
  // Six alarms of six types. Alarm i is dated i + 1 hours before now, so the first is 3600 s old.
  const uint32_t types[] = {2, 1, 31, 11, 12, 32};
  const uint32_t now = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
  std::vector<std::pair<uint32_t, uint32_t>> alarms;
  for (int i = 0; i < 6; ++i) alarms.emplace_back(types[i], now - 3600 * uint32_t(i + 1));
  AnswerSearch(&search, "PEER-A188", alarms);
  Save(&search, "alarm_log");

  // The user drags the Time|Alarm Type boundary so that the types are cut,
  // and rests the pointer on one: its tool tip says it whole. The tip is a
  // window of its own, so the screen is grabbed.
  auto* table = search.findChild<QTableWidget*>(QStringLiteral("alarmTable"));
  shelltest::DragSectionEdge(table->horizontalHeader(), 2, table->horizontalHeader()->sectionSize(3) - 70);
  // Row 1's type cell must give a tool tip once the column is cut.
  EXPECT_FALSE(shelltest::TipShownAt(table, 1, 3).isEmpty());
  QCoreApplication::processEvents();
  // The offscreen platform has no screen to grab. The area reaches 200 pixels right of and 40
  // below the dialog, so that a tip sticking out of it is caught.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {  // a screen to grab
    const QRect area = search.frameGeometry().adjusted(0, 0, 200, 40);
    const QPixmap screen =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = folder_ + QStringLiteral("/alarm_log_cut_tip_%1.png").arg(Lang());
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
  }
  QToolTip::hideText();
}

// The alarm log opened at 23:57 and kept open: Search after midnight lists
// the alarm of 00:00:29 (the range follows the clock).
TEST_P(Screenshots, AlarmLogAfterMidnight) {
  const DvrListInfo_s camera = FrontDoor();
  shelltest::FakeCameraCalls fake;
  QAlarmSearch search(fake.Calls());
  QDateTime wall(QDate(2026, 12, 16), QTime(23, 57, 0));
  // The search reads the time only from wall, so the test moves across midnight at once.
  search.SetWallClock([&] { return wall; });
  search.setDevInfo(camera);
  search.show();
  // One Ok is queued in case the search shows a box. The seam is reset at the end in case it went
  // unused.
  CMessageBox::SetNextAnswer(QMessageBox::Ok);  // should the search say anything
  search.findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
  // The evening alarm lies 17 minutes before the dialog is opened at 23:57.
  const uint32_t evening = static_cast<uint32_t>(QDateTime(QDate(2026, 12, 16), QTime(23, 40, 5)).toSecsSinceEpoch());
  AnswerSearch(&search, "PEER-A188", {{2, evening}});
  // The clock moves to 40 seconds after midnight. The second search is answered with both alarms,
  // including one from 29 seconds after midnight.
  wall = QDateTime(QDate(2026, 12, 17), QTime(0, 0, 40));
  search.findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
  const uint32_t night = static_cast<uint32_t>(QDateTime(QDate(2026, 12, 17), QTime(0, 0, 29)).toSecsSinceEpoch());
  AnswerSearch(&search, "PEER-A188", {{2, evening}, {1, night}});
  Save(&search, "alarm_log_after_midnight");
  CMessageBox::ResetSeam();
}

// A camera opened while it is coming up (soon after the login): what the
// user is told.
TEST_P(Screenshots, CameraComingUp) {
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "camera_coming_up");
    box->button(QMessageBox::Ok)->click();
  });
  CMessageBox().showMessage(
      QCoreApplication::translate("Client", "Preview"),
      QCoreApplication::translate("Client", "Camera %1 is coming up: its connection is still being checked. Its live "
                                            "view starts as soon as it is online.")
          .arg(QStringLiteral("Front door")),
      false);
}

// Two instances, named English and German instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "German" : "English");
                         });

}  // namespace
