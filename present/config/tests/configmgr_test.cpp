// The settings dialog: its pages and buttons, the entries it passes to the
// log page (also from other threads), the entries it writes itself and the
// values it relays between the storage page, the storage manager and the
// main window.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "configmgr.h"
#include "logmgr.h"
#include "messagebox.h"
#include "usermgr.h"
#include "videomgr.h"

namespace {

using configtest::Entry;
using configtest::Machine;

class ConfigDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    machine.AddDisk("data");
    storage = machine.Storage();
    services.storage = storage.get();
    services.writeLog = [this](const LogInfo_s& e) {
      std::lock_guard<std::mutex> lock(mutex);
      written << QString::fromLatin1(FieldText(e.szText));
      writerThreads << std::this_thread::get_id();
    };
  }
  void TearDown() override { CMessageBox::ResetSeam(); }

  QTableWidget* Table(QConfigMgr& d) { return d.LogPage()->findChild<QTableWidget*>(QStringLiteral("tableWidget")); }
  QPushButton* Button(QConfigMgr& d, const char* name) {
    return d.findChild<QPushButton*>(QString::fromLatin1(name));
  }

  Machine machine;
  std::unique_ptr<CStorage> storage;
  ConfigServices services;
  std::mutex mutex;  // guards the two below (the store may be written from any thread)
  QStringList written;
  QList<std::thread::id> writerThreads;
};

TEST_F(ConfigDialogTest, PageButtonsShowOnePageEach) {
  QConfigMgr dialog(services);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  QWidget* pages[] = {dialog.UserPage(), dialog.StoragePage(), dialog.LogPage()};
  const char* buttons[] = {"userButton", "videoButton", "logButton"};
  auto expectShown = [&](int shown, const char* what) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pages[i]->isVisible(), i == shown) << what << " page " << i;
      EXPECT_EQ(Button(dialog, buttons[i])->isChecked(), i == shown) << what << " button " << i;
      // Every page fills the area right of the buttons and below the title.
      EXPECT_EQ(pages[i]->geometry(), QRect(QPoint(129, 35), QPoint(698, 434))) << what << " page " << i;
    }
  };
  expectShown(0, "at start");
  EXPECT_TRUE(dialog.UserPage()->isAncestorOf(QApplication::focusWidget()));
  for (int target : {2, 1, 1, 0, 2}) {
    QTest::mouseClick(Button(dialog, buttons[target]), Qt::LeftButton);
    expectShown(target, buttons[target]);
  }
  // The keyboard: Ctrl+PgDown and Ctrl+PgUp go round the pages.
  QTest::keyClick(&dialog, Qt::Key_PageDown, Qt::ControlModifier);
  expectShown(0, "Ctrl+PgDown");
  QTest::keyClick(&dialog, Qt::Key_PageUp, Qt::ControlModifier);
  expectShown(2, "Ctrl+PgUp");
  QTest::mouseClick(Button(dialog, "closeButton"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}

// The storage page's fields that cannot be typed into (the record folder,
// the snapshot folder) look so: no well of their own over the page, grey
// text. A click on one of them (or elsewhere on the page) leaves the share
// box the user was in: what is typed next goes nowhere. (The record folder
// looked editable, and "2" typed "into it" set the focused share to 2 %.)
TEST_F(ConfigDialogTest, TheStoragePagesFixedFieldsLookSoAndTakeNoKeysAway) {
  QConfigMgr dialog(services);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QApplication::setActiveWindow(&dialog);
  QTest::mouseClick(Button(dialog, "videoButton"), Qt::LeftButton);
  QVideoMgr* page = dialog.StoragePage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->IsReady() && !page->DiskRows().isEmpty(); }, 60000));
  QSpinBox* share = page->DiskRows().at(0).spin;

  const QImage shown = dialog.grab().toImage();
  for (const char* name : {"edtSavePath", "capturelineEdit"}) {
    SCOPED_TRACE(name);
    auto* field = page->findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_TRUE(field && !field->isEnabled() && !field->text().isEmpty());
    const QRect r(field->mapTo(&dialog, QPoint(0, 0)), field->size());
    const QColor inside = shown.pixelColor(r.right() - 6, r.center().y());
    const QColor around = shown.pixelColor(r.right() - 6, r.top() - 3);
    EXPECT_LE(std::abs(inside.lightness() - around.lightness()), 6)
        << "a well of its own: " << inside.name().toStdString() << " on " << around.name().toStdString();
    int darkest = 255;
    for (int x = r.left() + 3; x < r.left() + r.width() / 2; ++x)
      for (int y = r.top() + 3; y < r.bottom() - 2; ++y) darkest = std::min(darkest, shown.pixelColor(x, y).lightness());
    EXPECT_GT(darkest, 60) << "its text is as black as an editable field's";
    EXPECT_LT(darkest, 180) << "no text to read";
  }

  // The user chooses the share box and selects its value, then clicks the
  // record folder and types.
  QTest::mouseClick(share, Qt::LeftButton);
  ASSERT_TRUE(share->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == share);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
  const int before = share->value();
  auto* folder = page->findChild<QLineEdit*>(QStringLiteral("edtSavePath"));
  QTest::mouseClick(folder, Qt::LeftButton, Qt::NoModifier, QPoint(20, folder->height() / 2));
  QWidget* keys = QApplication::focusWidget();
  QTest::keyClicks(keys ? keys : &dialog, QStringLiteral("2"));
  QTest::keyClick(keys ? keys : &dialog, Qt::Key_Return);
  EXPECT_EQ(share->value(), before) << "the keys went into the share box";
  EXPECT_FALSE(share->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(ConfigDialogTest, DragsOnlyByTheTitleStrip) {
  QConfigMgr dialog(services);
  dialog.move(100, 100);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  struct Case {
    const char* what;
    QPoint press;  // in the dialog
    bool moves;
  } const cases[] = {{"title strip", QPoint(300, 10), true}, {"below the title", QPoint(300, 200), false}};
  for (const Case& c : cases) {
    const QPoint start = dialog.pos();
    QWidget* target = dialog.childAt(c.press) ? dialog.childAt(c.press) : &dialog;
    const QPoint local = target->mapFrom(&dialog, c.press);
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
    QMouseEvent move(QEvent::MouseMove, local + QPoint(40, 30), target->mapToGlobal(local + QPoint(40, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, local + QPoint(40, 30));
    EXPECT_EQ(dialog.pos() != start, c.moves) << c.what;
  }
}

// Entries that other threads log reach the log page and its store on the
// GUI thread, each thread's in its order.
TEST_F(ConfigDialogTest, EntriesFromWorkerThreadsArriveInOrderOnTheGuiThread) {
  QConfigMgr dialog(services);
  constexpr int kPerThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t)
    workers.emplace_back([&dialog, t] {
      for (int i = 0; i < kPerThread; ++i)
        dialog.recvLogInfo(Entry("t", "u", QByteArray("T") + QByteArray::number(t) + "-" + QByteArray::number(i)));
    });
  for (std::thread& w : workers) w.join();
  QTRY_COMPARE_WITH_TIMEOUT(Table(dialog)->rowCount(), 2 * kPerThread, 30000);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(written.size(), 2 * kPerThread);
  for (const std::thread::id& id : writerThreads) EXPECT_EQ(id, std::this_thread::get_id());
  int next[2] = {0, 0};
  for (const QString& text : written) {
    const int t = text.mid(1, 1).toInt();
    EXPECT_EQ(text, QStringLiteral("T%1-%2").arg(t).arg(next[t])) << "out of order";
    ++next[t];
  }
  // The table holds the same entries, newest at the top.
  EXPECT_EQ(Table(dialog)->item(0, 2)->text(), written.last());
  EXPECT_EQ(Table(dialog)->item(2 * kPerThread - 1, 2)->text(), written.first());
}

TEST_F(ConfigDialogTest, DeletingACameraWritesTheRemoveEntryWithTheUser) {
  QConfigMgr dialog(services);
  char user[32] = "U";
  dialog.SetUserInfo(user);
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  dialog.recvDelDevInfo(QStringLiteral("CAM-X"));
  QTableWidget* table = Table(dialog);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("U"));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Remove device: CAM-X"));
  const QDateTime at = QDateTime::fromString(table->item(0, 0)->text(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  EXPECT_TRUE(at.isValid());
  EXPECT_GE(at, before);
  EXPECT_LE(at, QDateTime::currentDateTime());
  EXPECT_EQ(written, QStringList{QStringLiteral("Remove device: CAM-X")});
  // Where the name is known, the entry names the camera by it and its ID.
  dialog.SetCameraNames([](const QString& id) { return id == QLatin1String("CAM-Y") ? QStringLiteral("Garden") : QString(); });
  dialog.recvDelDevInfo(QStringLiteral("CAM-Y"));
  EXPECT_EQ(written.last(), QStringLiteral("Remove device: Garden (CAM-Y)"));
  // The user page shows the same user.
  EXPECT_EQ(dialog.UserPage()->findChild<QLineEdit*>(QStringLiteral("usrnameLineEdit"))->text(), QStringLiteral("U"));
}

TEST_F(ConfigDialogTest, RelaysTheStoragePageAndTheRecordCount) {
  QConfigMgr dialog(services);
  QSignalSpy paths(&dialog, &QConfigMgr::sendCapPathToClient);
  QSignalSpy alarms(&dialog, &QConfigMgr::sendRecordAlarmType);
  EXPECT_EQ(dialog.GetCapturePath(), storage->GetCapturePath());
  int type = -1;
  dialog.GetRecordAlarmType(&type);
  EXPECT_EQ(type, 0);
  // The start-up save, after the disk scan, relays what it saved; so does
  // every save by hand.
  ASSERT_TRUE(configtest::WaitReady(dialog.StoragePage()));
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QTest::mouseClick(dialog.StoragePage()->findChild<QPushButton*>(QStringLiteral("btnSave")), Qt::LeftButton);
  ASSERT_TRUE(configtest::WaitReady(dialog.StoragePage()));
  ASSERT_EQ(paths.size(), 2);
  for (const QList<QVariant>& p : paths) EXPECT_EQ(p[0].toString(), storage->GetCapturePath());
  ASSERT_EQ(alarms.size(), 2);
  EXPECT_EQ(alarms[1][0].toInt(), 0);

  dialog.recvRecordCount(-1);
  EXPECT_EQ(storage->GetRecordCount(), 0) << "-1 with no recording leaves 0";
  dialog.recvRecordCount(1);
  dialog.recvRecordCount(1);
  dialog.recvRecordCount(-1);
  EXPECT_EQ(storage->GetRecordCount(), 1);
}

// Without a storage manager (the main window's tests) the dialog keeps one
// of its own on the data folder that lists no disk.
TEST_F(ConfigDialogTest, WithoutAStorageManagerTheStoragePageHasNoDisk) {
  ConfigServices bare;
  QConfigMgr dialog(bare);
  ASSERT_TRUE(configtest::WaitReady(dialog.StoragePage()));
  EXPECT_TRUE(dialog.StoragePage()->DiskRows().isEmpty());
  EXPECT_TRUE(dialog.GetCapturePath().isEmpty());
}

}  // namespace
