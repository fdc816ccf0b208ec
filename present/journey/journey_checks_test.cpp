// The journey's own checks must fail on the faults they are there to see:
// a downloaded MP4 file that is cut short, and one that is not there.
#include <cstdlib>
#include <ctime>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "journey_checks.h"

namespace journey {
namespace {

TEST(JourneyChecks, Mp4CheckPassesAWholeFileAndRefusesACutOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
  // Index at the front, as the program writes it: a cut file still opens
  // and only decoding finds the loss.
  ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"), QStringLiteral("3"),
                               QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-movflags"),
                               QStringLiteral("+faststart"), whole}),
            0);
  Mp4Facts facts;
  std::string error;
  ASSERT_TRUE(CheckMp4(whole, &facts, &error)) << error;
  EXPECT_EQ(facts.streams, QStringList{QStringLiteral("video:h264")});
  EXPECT_EQ(facts.width, 160);
  EXPECT_NEAR(facts.seconds, 3.0, 0.2);

  QFile in(whole);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  QFile cut(dir.filePath(QStringLiteral("cut.mp4")));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(bytes.left(bytes.size() * 2 / 3));
  cut.close();
  EXPECT_FALSE(CheckMp4(cut.fileName(), &facts, &error)) << "a file cut to two thirds passed";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(CheckMp4(dir.filePath(QStringLiteral("missing.mp4")), &facts, &error));
}

// Whatever the hour in UTC, the journey's zone puts it at midday of the same
// date (a search for "today" holds the last hours).
TEST(JourneyChecks, MiddayZoneIsMiddayOnTheSameDate) {
  const char* before = std::getenv("TZ");
  const std::string kept = before ? before : "";
  // 2025-12-14 00:05, 06:30, 12:00, 23:55 and 2024-02-29 23:59:59 UTC.
  for (const std::time_t utc : {std::time_t{1765670700}, std::time_t{1765693800}, std::time_t{1765713600},
                                std::time_t{1765756500}, std::time_t{1709251199}}) {
    SCOPED_TRACE(utc);
    const std::string zone = MiddayZone(utc);
    setenv("TZ", zone.c_str(), 1);
    tzset();
    struct tm local, world;
    localtime_r(&utc, &local);
    gmtime_r(&utc, &world);
    EXPECT_EQ(local.tm_hour, 12) << zone;
    EXPECT_EQ(local.tm_min, world.tm_min) << zone;
    EXPECT_EQ(local.tm_yday, world.tm_yday) << zone;
    EXPECT_EQ(local.tm_year, world.tm_year) << zone;
  }
  if (before)
    setenv("TZ", kept.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace journey
