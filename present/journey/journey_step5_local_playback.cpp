// Step 5: the recording of step 4 found on the recordings page by its
// camera and the day, and played in the playback wall: its pictures move
// while it plays and stand still while it is paused; a seek moves the
// position 10 s and playing goes on from there; at one eighth of the
// speed the position moves at most about an eighth as fast as time passes.
// A click on the progress bar while paused takes position, time and picture
// to the clicked place.
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <QFileInfo>
#include <chrono>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

namespace {

int SliderValue(Journey& j, int* maximum = nullptr) {
  const velko::drive::Reply r = j.drive.Read(PlayWindow(QStringLiteral("sliderProgress")), 0);
  if (maximum != nullptr) *maximum = r ? r.Int("maximum") : -1;
  return r ? r.Int("value") : -1;
}

// A picture of the window's video surface.
bool Picture(Journey& j, const QString& name, QImage* image) {
  const QString path = j.work + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!j.drive.Grab(PlayWindow(QStringLiteral("QVideoPlay")), path, true)) return false;
  return image->load(path);
}

// The speed the window's (hidden) speed label names becomes text.
::testing::AssertionResult SpeedIs(Journey& j, const QString& text) {
  velko::drive::Reply last;
  if (WaitFor(j, PlayWindow(QStringLiteral("labelSpeed")),
              [&](const velko::drive::Reply& r) { return r.Text("text") == text; }, 30000, &last)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the speed is " << last.Text("text").toStdString() << ", not "
                                       << text.toStdString();
}

}  // namespace

void Step5LocalPlayback(Journey& j) {
  ASSERT_FALSE(j.recordings.isEmpty()) << "step 4 made no recording";
  const QFileInfo file(j.recordings.first());
  QStringList rows;
  ASSERT_TRUE(SearchRecordings(j, QStringLiteral("PC"), file.fileName(), &rows));
  for (const QString& row : rows) {
    const QStringList cells = row.split(QLatin1Char('|'));
    if (cells.value(3) == file.fileName()) {
      EXPECT_NEAR(cells.value(1).toDouble(), file.size() / 1048576.0, 0.011)
          << "the user saw: the size column (MB) of " << row.toStdString();
    }
  }
  ASSERT_TRUE(PlayRecording(j, file.fileName()));
  j.Shot(QStringLiteral("playback"), QStringLiteral("Client"));
  std::vector<RecordFile> listed;
  std::string error;
  ASSERT_TRUE(RecordFiles(file.absolutePath(), j.p2p.id, &listed, &error)) << error;
  int seconds = -1;
  for (const RecordFile& f : listed) {
    if (f.path == file.absoluteFilePath()) seconds = int(f.durationMs / 1000);
  }
  int maximum = 0;
  SliderValue(j, &maximum);
  EXPECT_NEAR(maximum, seconds, 2) << "the user saw: the progress bar spans " << maximum << " s of a recording of "
                                   << seconds << " s";

  // Pause: the picture and the position stand still for as long as the user
  // looks; Play: they move again.
  const QString play = PlayWindow(QStringLiteral("btnPlay"));
  ASSERT_TRUE(Saw(j, j.drive.Click(play), "the Pause button could not be clicked"));
  ASSERT_TRUE(TooltipSays(j, play, QStringLiteral("Play"), 30000)) << "(after Pause)";
  QImage still, later;
  const auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool stands = false;
  while (!stands && std::chrono::steady_clock::now() < settled) {
    ASSERT_TRUE(Picture(j, QStringLiteral("paused-a"), &still));
    BetweenLooks();
    ASSERT_TRUE(Picture(j, QStringLiteral("paused-b"), &later));
    stands = Changed(still, later) < 0.01;
  }
  ASSERT_TRUE(stands) << "the user saw: the picture went on moving for a minute after Pause\n" << j.Situation();
  int pausedAt = SliderValue(j, &maximum);
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < 3000) {
    BetweenLooks();
    ASSERT_TRUE(Picture(j, QStringLiteral("paused-c"), &later));
    ASSERT_LT(Changed(still, later), 0.01) << "the user saw: the paused picture changed";
    ASSERT_EQ(SliderValue(j), pausedAt) << "the user saw: the position moved while paused";
  }

  // A click on the progress bar's groove while paused, away from its handle
  // (a quarter or three quarters along): the position, the time beside the
  // bar and the picture go there.
  {
    const QString bar = PlayWindow(QStringLiteral("sliderProgress"));
    const velko::drive::Reply shape = j.drive.Grab(bar, j.work + QStringLiteral("/slider.png"));
    ASSERT_TRUE(Saw(j, shape, "the progress bar could not be looked at"));
    const double share = pausedAt > maximum / 2 ? 0.25 : 0.75;
    const int x = int(share * shape.Int("width")), wanted = int(share * maximum + 0.5);
    ASSERT_TRUE(Saw(j, j.drive.ClickAt(bar, x, shape.Int("height") / 2), "the progress bar could not be clicked"));
    velko::drive::Reply moved;
    ASSERT_TRUE(WaitFor(j, bar, [&](const velko::drive::Reply& r) { return std::abs(r.Int("value") - wanted) <= 1; },
                        30000, &moved))
        << "the user saw: a click " << int(share * 100) << " % along the bar left the position at " << moved.Int("value")
        << " s, not about " << wanted << " s of " << maximum;
    pausedAt = moved.Int("value");
    const QString time = QStringLiteral("%1:%2").arg(pausedAt / 60, 2, 10, QLatin1Char('0')).arg(pausedAt % 60, 2, 10,
                                                                                                   QLatin1Char('0'));
    EXPECT_TRUE(WaitFor(j, PlayWindow(QStringLiteral("labelElapsed")),
                        [&](const velko::drive::Reply& r) { return r.Text("text") == time; }, 30000))
        << "the user saw: the time beside the bar does not say " << time.toStdString();
    QImage there;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    double change = 0;
    while (change < 0.05 && std::chrono::steady_clock::now() < until) {
      BetweenLooks();
      ASSERT_TRUE(Picture(j, QStringLiteral("paused-groove"), &there));
      change = Changed(still, there);
    }
    EXPECT_GE(change, 0.05) << "the user saw: the paused picture stayed where it was after the click on the bar";
    EXPECT_EQ(SliderValue(j), pausedAt) << "the user saw: the position moved on while paused";
  }

  // Seek while paused: Right (Left when the end is near: a slow machine may
  // have played most of the file by now) moves the position 10 s at once;
  // once playing again the player reports positions from there on (one that
  // had not moved would report positions from where it paused).
  const bool forward = pausedAt + 10 <= maximum - 1;
  ASSERT_TRUE(forward || pausedAt >= 5) << "the recording is too short to seek in (" << maximum << " s)";
  const QString key = forward ? QStringLiteral("Right") : QStringLiteral("Left");
  ASSERT_TRUE(Saw(j, j.drive.Click(PlayWindow()), "the playback window could not be clicked"));
  ASSERT_TRUE(Saw(j, j.drive.Key(PlayWindow(), key), "the window took no " + key.toStdString() + " key"));
  velko::drive::Reply slider;
  ASSERT_TRUE(WaitFor(j, PlayWindow(QStringLiteral("sliderProgress")),
                      [&](const velko::drive::Reply& r) { return r.Int("value") != pausedAt; }, 30000, &slider))
      << "the user saw: " << key.toStdString() << " did not move the position from " << pausedAt << " s";
  const int target = slider.Int("value");
  EXPECT_EQ(target, forward ? pausedAt + 10 : std::max(0, pausedAt - 10))
      << "the user saw: " << key.toStdString() << " moved the position from " << pausedAt << " s to " << target;
  ASSERT_TRUE(Saw(j, j.drive.Click(play), "the Play button could not be clicked"));
  ASSERT_TRUE(TooltipSays(j, play, QStringLiteral("Pause"), 30000)) << "(after Play)";
  // The first position reported after Play.
  ASSERT_TRUE(WaitFor(j, PlayWindow(QStringLiteral("sliderProgress")),
                      [&](const velko::drive::Reply& r) { return r.Int("value") != target; }, 60000, &slider))
      << "the user saw: the position stood at " << target << " s for a minute of playing";
  const int after = slider.Int("value");
  ASSERT_TRUE(LiveIn(j, PlayWindow(), file.fileName(), 120000)) << "(after Play)";
  EXPECT_GE(after, target) << "the user saw: after seeking to " << target << " s the position went back to " << after
                           << " s";
  if (!forward) {
    EXPECT_LT(after, pausedAt) << "the user saw: after seeking back to " << target
                               << " s playing went on from where it paused (" << after << " s)";
  }

  // One eighth of the speed ("-" three times): over some seconds the position
  // moves about an eighth of them (a slow machine only moves it less).
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Saw(j, j.drive.Key(PlayWindow(), QStringLiteral("-")), "the window took no - key"));
  }
  ASSERT_TRUE(SpeedIs(j, QStringLiteral("X1/8")));
  const int slowFrom = SliderValue(j);
  watch.restart();
  while (watch.elapsed() < 8000) BetweenLooks();
  const int slowTo = SliderValue(j);
  EXPECT_LE(slowTo - slowFrom, int(watch.elapsed() / 8000.0 * 1.25) + 2)
      << "the user saw: at one eighth of the speed the position moved from " << slowFrom << " s to " << slowTo
      << " s in " << watch.elapsed() << " ms";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Saw(j, j.drive.Key(PlayWindow(), QStringLiteral("+")), "the window took no + key"));
  }
  ASSERT_TRUE(SpeedIs(j, QStringLiteral("X1")));

  ASSERT_TRUE(Saw(j, j.drive.Click(PlayWindow(QStringLiteral("btnClose"))), "the playback window's Close was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(PlayWindow(QStringLiteral("labelFileName")), QStringLiteral("hidden"), 30000),
                  "the playback window still names the recording after Close"));
}

}  // namespace journey
