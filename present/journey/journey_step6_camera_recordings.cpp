// Step 6: the P2P camera's own recordings listed on the recordings page and
// one played from the camera (moving pictures, a progress bar as long as the
// recording); one downloaded with the download dialog and converted to MP4:
// ffprobe reads the file (H.264 video as long as the recording) and ffmpeg
// decodes it to its end without an error.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <chrono>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

void Step6CameraRecordings(Journey& j) {
  QStringList rows;
  ASSERT_TRUE(SearchRecordings(j, QStringLiteral("Camera"), QString(), &rows));
  // The camera names its recordings "YYMMDD HH:MM:SS.264" (listed with ':').
  const QRegularExpression cameraName(QStringLiteral("^\\d{6} \\d\\d:\\d\\d:\\d\\d\\.264$"));
  QStringList names;
  for (const QString& row : rows) {
    const QString name = row.split(QLatin1Char('|')).value(3);
    EXPECT_TRUE(cameraName.match(name).hasMatch()) << "the user saw: a camera recording listed as \""
                                                   << name.toStdString() << "\"";
    names << name;
  }
  ASSERT_FALSE(names.isEmpty());
  const QString name = names.first();

  // Played from the camera: its length comes with the camera's notice.
  ASSERT_TRUE(PlayRecording(j, name));
  velko::drive::Reply slider;
  ASSERT_TRUE(WaitFor(j, PlayWindow(QStringLiteral("sliderProgress")),
                      [](const velko::drive::Reply& r) { return r.Int("maximum") > 0; }, 60000, &slider))
      << "the user saw: the progress bar of the camera's recording stayed at 00:00\n" << j.Situation();
  const int seconds = slider.Int("maximum");
  ASSERT_TRUE(Saw(j, j.drive.Click(PlayWindow(QStringLiteral("btnClose"))), "the playback window's Close was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(PlayWindow(QStringLiteral("labelFileName")), QStringLiteral("hidden"), 30000),
                  "the playback window still names the recording after Close"));

  // Downloaded: the dialog lists the camera's recordings; the user ticks one
  // (Space on its row) and starts.
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("fileplay/btndownload")), "the Download button was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QDownload"), QStringLiteral("visible"), 30000),
                  "the download dialog did not open"));
  const QString table = QStringLiteral("QDownload/tableWidget");
  velko::drive::Reply listed;
  ASSERT_TRUE(WaitFor(j, table, [&](const velko::drive::Reply& r) { return r.Rows().join(QLatin1Char('\n')).contains(name); },
                      30000, &listed))
      << "the user saw: the download dialog does not list " << name.toStdString() << ": "
      << listed.Rows().join(QStringLiteral("; ")).toStdString();
  const QString folder = j.drive.Read(QStringLiteral("QDownload/pathEdit")).Text("text");
  ASSERT_FALSE(folder.isEmpty()) << "the user saw: the download dialog names no folder";
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(table, name), "the recording's row could not be clicked"));
  ASSERT_TRUE(Saw(j, j.drive.Key(table, QStringLiteral("Space")), "the row took no Space"));
  int row = -1;
  ASSERT_TRUE(WaitFor(j, table, [&](const velko::drive::Reply& r) {
    const QJsonArray all = r.body[QStringLiteral("rows")].toArray();
    for (int i = 0; i < all.size(); ++i) {
      const QJsonObject o = all[i].toObject();
      if (o[QStringLiteral("texts")].toArray().at(3).toString() == name && o[QStringLiteral("checked")].toBool()) {
        row = i;
        return true;
      }
    }
    return false;
  }, 30000)) << "the user saw: Space did not tick " << name.toStdString();
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QDownload/startButton")), "the Start button was not usable"));
  // The row's progress column counts up to 100 % (the picture of the dialog
  // is taken while it counts).
  bool shot = false;
  ASSERT_TRUE(WaitFor(j, table, [&](const velko::drive::Reply& r) {
    const QString progress = r.Rows().value(row).split(QLatin1Char('|')).value(4);
    if (!shot && !progress.isEmpty()) {
      j.Shot(QStringLiteral("download"), QStringLiteral("QDownload"));
      shot = true;
    }
    return progress == QStringLiteral("100%");
  }, 300000, &listed)) << "the user saw: the download stood at \""
                       << listed.Rows().value(row).split(QLatin1Char('|')).value(4).toStdString()
                       << "\" after five minutes\n" << j.Situation();

  // The MP4 file: the listed name without its last suffix and without ':'.
  QString mp4 = name;
  mp4.truncate(mp4.lastIndexOf(QLatin1Char('.')));
  mp4.remove(QLatin1Char(':'));
  mp4 = folder + QLatin1Char('/') + mp4 + QStringLiteral(".mp4");
  const auto written = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!QFileInfo::exists(mp4) && std::chrono::steady_clock::now() < written) BetweenLooks();
  ASSERT_TRUE(QFileInfo::exists(mp4)) << "the user saw: no " << mp4.toStdString() << " after the download; the folder holds "
                                      << QDir(folder).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
  Mp4Facts facts;
  std::string error;
  ASSERT_TRUE(CheckMp4(mp4, &facts, &error)) << "the user saw: the downloaded file does not play: " << error;
  EXPECT_TRUE(facts.streams.contains(QStringLiteral("video:h264"))) << facts.streams.join(QStringLiteral(", ")).toStdString();
  EXPECT_GT(facts.width, 0);
  EXPECT_NEAR(facts.seconds, seconds, 1.5) << "the MP4 file lasts " << facts.seconds << " s, the recording " << seconds << " s";
  j.downloads << mp4;

  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QDownload/closeButton")), "the download dialog could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QDownload"), QStringLiteral("hidden"), 30000),
                  "the download dialog stayed open"));
}

}  // namespace journey
