// Every test program of the shell runs with VELKO_HOME on a fresh temporary
// folder, set before anything logs, and removed at the end.
#include <cstdlib>
#include <string>

#include <QDir>
#include <QTemporaryDir>

namespace {

struct TestHome {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/velko-shell-test-XXXXXX")};
  TestHome() { setenv("VELKO_HOME", dir.path().toUtf8().constData(), 1); }
};

TestHome g_home;

}  // namespace
