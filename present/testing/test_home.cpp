#include <cstdlib>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "log.h"
#include "style.h"
#include "test_log.h"

namespace {

struct TestHome {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/velko-present-test-XXXXXX")};
  TestHome() {
    setenv("VELKO_HOME", dir.path().toUtf8().constData(), 1);
    setenv("VELKO_SOUND_DEVICE", "null", 0);  // tests play no sound
  }
};

TestHome g_home;

// One QApplication in the program's style for the whole test program.
class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "velko_present_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    ApplyVelkoStyle(app_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const g_app = testing::AddGlobalTestEnvironment(new AppEnvironment);
qint64 g_mark = 0;  // log file size at the last Clear

QByteArray ReadLog() {
  QFile f(GetAppDirPath() + QStringLiteral("/log/Velko.log"));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

}  // namespace

namespace testlog {

void Clear() { g_mark = ReadLog().size(); }

bool Contains(const std::string& piece) {
  return ReadLog().mid(g_mark).contains(QByteArray::fromStdString(piece));
}

}  // namespace testlog
