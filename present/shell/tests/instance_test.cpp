// One VelkoPC per data folder, with the real program: a second start on the
// same folder says so and ends; a start on another folder runs; the lock
// ends with the process that held it, even when it is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>

#include "drive_client.h"
#include "drive_process.h"
#include "instancelock.h"

namespace {

using velko::drive::Client;
using velko::drive::Process;

struct Started {
  Process process;
  Client drive;
};

// VelkoPC on the data folder, with the driver on a socket of the test.
::testing::AssertionResult Start(Started* s, const QString& data, const QString& socket) {
  QDir().mkpath(data);
  std::string error;
  if (!s->process.Start({VELKOPC_BIN},
                        {{"VELKO_HOME", data.toStdString()},
                         {"QT_QPA_PLATFORM", "offscreen"},
                         {"QT_PLUGIN_PATH", VELKO_DRIVE_PLUGIN_PATH},
                         {"QT_QPA_GENERIC_PLUGINS", "velko_drive:" + socket.toStdString()},
                         {"VELKO_SOUND_DEVICE", "null"}},
                        (data + "/out.txt").toStdString(), &error))
    return ::testing::AssertionFailure() << error;
  if (!s->drive.Connect(socket.toStdString(), std::chrono::seconds(60), &error))
    return ::testing::AssertionFailure() << "VelkoPC did not come up: " << error;
  return ::testing::AssertionSuccess();
}

TEST(InstanceLock, ASecondVelkoPcOnOneDataFolderSaysSoAndEnds) {
  QTemporaryDir dir;
  const QString data = dir.path() + "/data";
  Started first;
  ASSERT_TRUE(Start(&first, data, dir.path() + "/first.sock"));
  ASSERT_TRUE(first.drive.Wait(QStringLiteral("userEdit"), QStringLiteral("visible"), 60000).ok)
      << "the first start shows the login";

  Started second;
  ASSERT_TRUE(Start(&second, data, dir.path() + "/second.sock"));
  const velko::drive::Reply box = second.drive.MessageBox(60000);
  ASSERT_TRUE(box.ok) << box.error;
  EXPECT_TRUE(box.Text("text").contains(QStringLiteral("already running"))) << box.Text("text").toStdString();
  EXPECT_TRUE(box.Text("text").contains(data)) << box.Text("text").toStdString();
  ASSERT_TRUE(second.drive.Press(QStringLiteral("OK")).ok);
  int code = -1;
  ASSERT_TRUE(second.process.WaitExit(std::chrono::seconds(60), &code));
  EXPECT_EQ(code, 1);

  // Another data folder is another program.
  Started other;
  ASSERT_TRUE(Start(&other, dir.path() + "/other", dir.path() + "/other.sock"));
  EXPECT_TRUE(other.drive.Wait(QStringLiteral("userEdit"), QStringLiteral("visible"), 60000).ok);
  other.process.Stop();

  // The lock dies with its process, however it ends.
  ::kill(first.process.Pid(), SIGKILL);
  ASSERT_TRUE(first.process.WaitExit(std::chrono::seconds(60), &code));
  CInstanceLock lock;
  EXPECT_EQ(lock.Acquire(data), CInstanceLock::kTaken);
  CInstanceLock again;
  EXPECT_EQ(again.Acquire(data), CInstanceLock::kHeld) << "held by this process now";
  EXPECT_EQ(again.Holder(), static_cast<long>(::getpid()));
}

}  // namespace
