// Every test program of the shell runs with VELKO_HOME on a fresh temporary
// folder (set before anything logs, removed at the end), and with one
// QApplication in the program's style.
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "settings.h"
#include "style.h"

namespace {

struct TestHome {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/velko-shell-test-XXXXXX")};
  TestHome() { setenv("VELKO_HOME", dir.path().toUtf8().constData(), 1); }
};

TestHome g_home;

class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "velko_shell_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    ApplyVelkoStyle(app_);
    VelkoSettings::Instance().Load();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const g_app = testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
