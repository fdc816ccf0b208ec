// The main window with its settings dialog: the Config button opens it, the
// window's log entries and deletions reach the log page, and the snapshot
// folder, the record alarm type and the recording count travel between the
// dialog and the main window's pages.
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "client.h"
#include "config_fixtures.h"
#include "configmgr.h"
#include "logmgr.h"
#include "messagebox.h"
#include "realvideo.h"
#include "videomgr.h"
#include "videosearch.h"

namespace {

using configtest::Machine;

class NoCameras : public IDeviceStore {
 public:
  int ReadDevices(DeviceInfo_s*, int, int* count) override {
    *count = 0;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return 0; }
};

TEST(MainWindowSettings, ConfigButtonLogEntriesAndRelays) {
  CMessageBox::ResetSeam();
  Machine machine;
  const std::string disk = machine.AddDisk("data");
  std::unique_ptr<CStorage> storage = machine.Storage();
  NoCameras store;
  QStringList written;
  ClientServices services;
  services.eventStartup = [](const char*) { return 0; };
  services.discoveryStartup = [](const char*) { return 0; };
  services.discoverySetCallback = [](void*) { return 0; };
  services.discoveryCleanup = [] { return 0; };
  services.norvikInit = [](const char*) { return 0; };
  services.norvikUnInit = [] { return 0; };
  services.writeLog = [&written](const LogInfo_s& e) { written << QString::fromLatin1(FieldText(e.szText)); };
  services.deviceStore = &store;
  services.config.storage = storage.get();
  services.config.readLog = [](LogInfo_s* entries, int, int* count) {
    entries[0] = configtest::Entry("2026-01-01 00:00:00", "admin", "Earlier");
    *count = 1;
    return 0;
  };
  Client client("192.0.2.10", nullptr, services);
  QConfigMgr* dialog = client.ConfigDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parent(), &client);
  QTableWidget* table = dialog->LogPage()->findChild<QTableWidget*>(QStringLiteral("tableWidget"));

  // The pages start with the storage manager's snapshot folder.
  const QString capture = QString::fromStdString(disk) + QStringLiteral("Velko/Capture");
  EXPECT_EQ(client.LivePage()->CapturePath(), capture);
  EXPECT_EQ(client.RecordingsPage()->CapturePath(), capture);
  EXPECT_EQ(client.LivePage()->RecordAlarmType(), 0);

  // The login entry is stored and shown above the stored one.
  client.setLoginUser("admin");
  EXPECT_EQ(written, QStringList{QStringLiteral("User login")});
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("User login"));
  EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("Earlier"));

  // A deletion writes the remove entry with the user.
  emit client.sendDelDevInfo(QStringLiteral("CAM-9"));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Remove device: CAM-9"));
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("admin"));

  // The live page's recording count reaches the storage manager.
  client.LivePage()->recvRecordCount(1);
  EXPECT_EQ(storage->GetRecordCount(), 1);

  // The Config button runs the dialog; a save there hands the pages the path.
  client.show();
  auto* config = client.findChild<QPushButton*>(QStringLiteral("btnConfigManage"));
  ASSERT_TRUE(config->isEnabled());
  bool shown = false;
  ASSERT_TRUE(configtest::WaitReady(dialog->StoragePage()));
  QTimer::singleShot(0, dialog, [&] {
    shown = dialog->isVisible() && dialog->isModal();
    client.LivePage()->RecvCapPathFromConfig(QString());
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(dialog->StoragePage()->findChild<QPushButton*>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_TRUE(configtest::WaitReady(dialog->StoragePage()));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  });
  QTest::mouseClick(config, Qt::LeftButton);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(client.LivePage()->CapturePath(), capture);
  CMessageBox::ResetSeam();
}

}  // namespace
