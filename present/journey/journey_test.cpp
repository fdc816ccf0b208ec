// The journey of a camera owner through VelkoPC, step by step (journey.h).
// It runs the program under an Xvfb of its own; without Xvfb it is skipped.
// VELKO_JOURNEY_SHOTS=FOLDER saves the screenshots of the README there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>

#include "journey.h"

namespace journey {
namespace {

constexpr int kPorts = 9;  // the demo set's ports from the base on

bool PortFree(int port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return free;
}

// A base below the kernel's range of passing ports whose ports are all free
// now, over TCP and UDP.
int FreePortBase() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(2000, 2900);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = pick(random) * 10;
    bool free = true;
    for (int p = base; p < base + kPorts && free; ++p) free = PortFree(p, SOCK_STREAM) && PortFree(p, SOCK_DGRAM);
    if (free) return base;
  }
  return 0;
}

class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    journey::Journey& j = m_journey;
    // The journey and everything it starts (the demo set's cameras,
    // VelkoPC) live at midday of a zone of their own, whatever the hour:
    // the cameras date their recordings up to half an hour back, and the
    // searches ask for "today".
    const char* zone = std::getenv("TZ");
    m_hadZone = zone != nullptr;
    if (m_hadZone) m_zone = zone;
    const std::string midday = MiddayZone(std::time(nullptr));
    setenv("TZ", midday.c_str(), 1);
    tzset();
    std::cout << "[ journey  ] time zone " << midday << std::endl;
    j.root = m_dir.path();
    // An X server of the journey's own: the program's windows cover the
    // screen, and the cells' pictures are read from it, so no other test's
    // window may share it.
    const QString xlog = j.root + QStringLiteral("/xvfb.log");
    std::string error;
    if (!m_xvfb.Start({"/usr/bin/env", "Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       "-noreset"},
                      {}, xlog.toStdString(), &error)) {
      GTEST_SKIP() << "no Xvfb: " << error;
    }
    QString number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (number.isEmpty() && m_xvfb.Running() && std::chrono::steady_clock::now() < until) {
      QFile f(xlog);
      // The display's number on a line of its own, among the server's notes.
      for (const QByteArray& raw : f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>()) {
        const QByteArray line = raw.trimmed();
        bool digits = !line.isEmpty();
        for (char c : line) digits = digits && c >= '0' && c <= '9';
        if (digits) number = QString::fromLatin1(line);
      }
      if (number.isEmpty()) BetweenLooks();
    }
    if (number.isEmpty()) GTEST_SKIP() << "Xvfb did not start (see " << xlog.toStdString() << ")";
    j.display = QStringLiteral(":") + number;
    j.home = j.root + QStringLiteral("/velko-home");
    j.userHome = j.root + QStringLiteral("/user-home");
    j.demo = j.root + QStringLiteral("/demo-set");
    j.work = j.root + QStringLiteral("/work");
    j.socket = j.root + QStringLiteral("/drive.sock");
    j.shots = qEnvironmentVariable("VELKO_JOURNEY_SHOTS");
    for (const QString& d : {j.home, j.userHome, j.demo, j.work}) {
      ASSERT_TRUE(QDir().mkpath(d));
    }
    if (!j.shots.isEmpty()) {
      ASSERT_TRUE(QDir().mkpath(j.shots));
    }
    j.portBase = FreePortBase();
    ASSERT_NE(j.portBase, 0) << "no free ports for the demo set";

    const int rc = velko::drive::RunToEnd(
        {"/bin/bash", DEMO_SET_SCRIPT, "start", "--dir", j.demo.toStdString(), "--base",
         std::to_string(j.portBase), "--bin", VELKO_BIN_DIR, "--home", j.home.toStdString()},
        {}, (j.root + QStringLiteral("/demo-set.log")).toStdString(), std::chrono::minutes(5), &error);
    m_demoStarted = true;
    QFile script(j.root + QStringLiteral("/demo-set.log"));
    script.open(QIODevice::ReadOnly);
    ASSERT_EQ(rc, 0) << "the demo set did not start: " << error << "\n" << script.readAll().toStdString();
    QFile env(j.demo + QStringLiteral("/demo.env"));
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    for (const QByteArray& line : env.readAll().split('\n')) {
      const int eq = line.indexOf('=');
      if (eq > 0) j.demoEnv[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
  }

  void TearDown() override {
    m_journey.drive.Close();
    m_journey.velko.Stop();
    if (m_demoStarted) {
      std::string error;
      velko::drive::RunToEnd({"/bin/bash", DEMO_SET_SCRIPT, "stop", "--dir", m_journey.demo.toStdString()}, {},
                             (m_journey.root + QStringLiteral("/demo-set.log")).toStdString(),
                             std::chrono::minutes(2), &error);
    }
    m_xvfb.Stop();
    if (m_hadZone)
      setenv("TZ", m_zone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    if (HasFailure()) {
      m_dir.setAutoRemove(false);
      std::cout << "the journey's folders (logs, pictures) are kept in " << m_dir.path().toStdString() << "\n";
    }
  }

  QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/velko-journey-XXXXXX")};
  velko::drive::Process m_xvfb;
  journey::Journey m_journey;
  bool m_demoStarted = false;
  bool m_hadZone = false;  // the TZ the journey found, given back at its end
  std::string m_zone;
};

// Runs one step; the journey stops at the first step that failed.
#define JOURNEY_STEP(function)                                                        \
  do {                                                                                \
    std::cout << "[ journey  ] " #function << std::endl;                              \
    function(m_journey);                                                              \
    if (HasFatalFailure()) {                                                          \
      std::cout << "[ journey  ] stopped at " #function << std::endl;                 \
      return;                                                                         \
    }                                                                                 \
  } while (false)

TEST_F(JourneyTest, ACameraOwnersDay) {
  JOURNEY_STEP(Step1FirstStartAndLogin);
  JOURNEY_STEP(Step2AddCameras);
  JOURNEY_STEP(Step3LiveWall);
  JOURNEY_STEP(Step4Recording);
  JOURNEY_STEP(Step5LocalPlayback);
  JOURNEY_STEP(Step6CameraRecordings);
  JOURNEY_STEP(Step7SettingsAndLogs);
  JOURNEY_STEP(Step8CloseAndStartAgain);
}

}  // namespace
}  // namespace journey
