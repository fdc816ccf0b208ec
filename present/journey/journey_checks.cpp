/*
 * Reads back what the program left behind, and drives the recordings page, for the journey's
 * steps. Record folders are read through velko::filelist and the record store's media reader. MP4
 * files are read by the ffprobe and ffmpeg tools, which Run starts. The demo set's pid and log
 * files are read straight from disk. Widget checks read the drive again and again, with
 * BetweenLooks between reads, until a deadline. Failures come back as false, an empty value or an
 * AssertionFailure with a reason, so the callers decide how to assert.
 */
#include "journey_checks.h"

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "filelist.h"
#include "media.h"

namespace journey {

namespace {

// Stops at the first NUL but never reads past size, so a fixed-size char array that fills its
// whole length still gives a bounded string.
QString Field(const char* text, size_t size) { return QString::fromLatin1(text, int(strnlen(text, size))); }

// Runs a tool to its end (a generous limit: a loaded machine is slow) and
// gives its standard output and error.
bool Run(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err, std::string* error) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(60000)) {
    *error = program.toStdString() + " does not start (scripts/setup.sh installs it with ffmpeg)";
    return false;
  }
  // Ten minutes to finish; when that runs out, the process is killed and given 30 seconds to go,
  // so no tool is left running behind the test.
  if (!p.waitForFinished(600000)) {
    p.kill();
    p.waitForFinished(30000);
    *error = program.toStdString() + " did not end within 10 minutes";
    return false;
  }
  *out = p.readAllStandardOutput();
  *err = p.readAllStandardError();
  // A crash counts as failure even when its exit code happens to be 0. The reason keeps at most
  // 400 characters of trimmed standard error.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    *error = program.toStdString() + " failed (exit " + std::to_string(p.exitCode()) +
             "): " + err->trimmed().left(400).toStdString();
    return false;
  }
  return true;
}

}  // namespace

bool RecordFiles(const QString& folder, const QString& camera, std::vector<RecordFile>* files, std::string* error) {
  // Cleared first, so every early return, success or failure, leaves no entries from an earlier
  // call.
  files->clear();
  // A folder with no list has recorded nothing yet: this is success with an empty result, not an
  // error.
  if (!QFile::exists(folder + QStringLiteral("/filelist"))) return true;
  std::vector<MEDIA_FILE_S> entries;
  const int r = velko::filelist::Read(QFile::encodeName(folder).toStdString(), &entries);
  if (r != velko::filelist::kOk) {
    *error = "the record folder's list " + folder.toStdString() + "/filelist cannot be read (" + std::to_string(r) + ")";
    return false;
  }
  for (const MEDIA_FILE_S& e : entries) {
    RecordFile f;
    f.camera = Field(e.szDevId, sizeof e.szDevId);
    // Entries of other cameras in the same folder are skipped.
    if (f.camera != camera) continue;
    f.path = folder + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(velko::filelist::EntryName(e)));
    f.startUtc = e.nStartTime;
    f.endUtc = e.nEndTime;
    f.durationMs = e.nDurationMs;
    f.videoFrames = e.nVideoFrames;
    f.alarmType = e.nAlarmType;
    files->push_back(f);
  }
  // Stable, so files with the same start second keep the order the list gave them.
  std::stable_sort(files->begin(), files->end(),
                   [](const RecordFile& a, const RecordFile& b) { return a.startUtc < b.startUtc; });
  return true;
}

bool RecordedMs(const QString& path, uint32_t* ms, std::string* error) {
  MEDIA_HANDLE h = 0;
  uint32_t length = 0, frames = 0, rate = 0;
  const QByteArray local = QFile::encodeName(path);
  int r = Record_local_MediaFileOpen(local.constData(), &h, &length, &frames, &rate);
  if (r != MEDIA_OK) {
    *error = "the record file " + path.toStdString() + " cannot be opened (" + std::to_string(r) + ")";
    return false;
  }
  r = Record_local_MediaFileGetDuration(h, ms);
  // Closed before the duration result is checked, so the handle is released on both paths.
  Record_local_MediaFileClose(h);
  if (r != MEDIA_OK) {
    *error = "the record file " + path.toStdString() + " tells no length (" + std::to_string(r) + ")";
    return false;
  }
  return true;
}

// Facts are reset first. If ffmpeg fails later, the values that ffprobe filled in stay in *facts.
bool CheckMp4(const QString& path, Mp4Facts* facts, std::string* error) {
  *facts = Mp4Facts();
  QByteArray out, err;
  if (!Run(QStringLiteral("ffprobe"),
           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration:stream=codec_type,codec_name,width,height"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1"), path},
           &out, &err, error)) {
    return false;
  }
  // One "key=value" a line; a stream's codec_name comes before its codec_type.
  QString codec;
  // Example: the lines "codec_name=h264" then "codec_type=video" add "video:h264", because the
  // codec last seen is paired with the next type.
  for (const QByteArray& line : out.split('\n')) {
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    const QString key = QString::fromUtf8(line.left(eq)), value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    if (key == QLatin1String("codec_name")) {
      codec = value;
    } else if (key == QLatin1String("codec_type")) {
      facts->streams << value + QLatin1Char(':') + codec;
    } else if (key == QLatin1String("width") && value.toInt() > 0) {
      facts->width = value.toInt();
    } else if (key == QLatin1String("height") && value.toInt() > 0) {
      facts->height = value.toInt();
    } else if (key == QLatin1String("duration")) {
      facts->seconds = value.toDouble();
    }
  }
  if (facts->streams.isEmpty()) {
    *error = "ffprobe finds no stream in " + path.toStdString();
    return false;
  }
  // Decodes the whole file into the null muxer. At level error, any text on standard error means
  // damage, even when ffmpeg exits with 0. The buffers from ffprobe are overwritten.
  if (!Run(QStringLiteral("ffmpeg"),
           {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
           &out, &err, error)) {
    return false;
  }
  if (!err.trimmed().isEmpty()) {
    *error = "ffmpeg reports errors decoding " + path.toStdString() + ": " + err.trimmed().left(400).toStdString();
    return false;
  }
  return true;
}

pid_t DemoPid(const Journey& j, const QString& name) {
  QFile f(j.demo + QLatin1Char('/') + name + QStringLiteral(".pid"));
  // A missing or unreadable pid file gives 0. Content that is not a number also gives 0, through
  // toLong.
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return pid_t(f.readAll().trimmed().toLong());
}

QString DemoLine(const Journey& j, const QString& name, const QString& prefix, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // do-while: the log is read at least once, even with a timeout of 0. It is reread in full on
  // each pass, because it grows while the demo programs run.
  do {
    QFile f(j.demo + QLatin1Char('/') + name + QStringLiteral(".log"));
    if (f.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix.toUtf8())) return QString::fromUtf8(line.trimmed());
      }
    }
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return QString();
}

bool WaitFor(Journey& j, const QString& widget, const std::function<bool(const velko::drive::Reply&)>& check,
             int timeoutMs, velko::drive::Reply* last) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The state is read before the deadline is checked, so a timeout of 0 still gives one read.
    // check is called only when the reply is valid. *last gets failed replies too.
    const velko::drive::Reply r = j.drive.Read(widget, 0);
    if (last != nullptr) *last = r;
    if (r && check(r)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    BetweenLooks();
  }
}

::testing::AssertionResult TooltipSays(Journey& j, const QString& widget, const QString& tip, int timeoutMs) {
  velko::drive::Reply last;
  // On failure, the message shows the last tooltip read, next to the one wanted.
  if (WaitFor(j, widget, [&](const velko::drive::Reply& r) { return r.Text("tooltip") == tip; }, timeoutMs, &last)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the user saw: " << widget.toStdString() << " says \""
                                       << last.Text("tooltip").toStdString() << "\" instead of \"" << tip.toStdString()
                                       << "\"\n" << j.Situation();
}

::testing::AssertionResult SearchRecordings(Journey& j, const QString& source, const QString& want,
                                            QStringList* rows) {
  ::testing::AssertionResult ok = Saw(j, j.drive.Click(QStringLiteral("Client/btnVideoSearch")),
                                      "the recordings button was not usable");
  if (!ok) return ok;
  ok = Saw(j, j.drive.Choose(QStringLiteral("fileplay/videoSourceComBo"), source),
           "the recordings page offers no source \"" + source.toStdString() + "\"");
  if (!ok) return ok;
  ok = Saw(j, j.drive.Choose(QStringLiteral("fileplay/idComboBox"), j.p2p.name),
           "the recordings page does not list the camera " + j.p2p.name.toStdString());
  if (!ok) return ok;
  // Searched again now and then: a camera may answer late on a busy machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  do {
    ok = Saw(j, j.drive.Click(QStringLiteral("fileplay/btnsearch")), "the Search button was not usable");
    if (!ok) return ok;
    const auto answer = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      // Waits before the first read, so the click has time to show in the table.
      BetweenLooks();
      std::string none;
      // A timeout of 0 looks only at a message box already open. Any message during a search ends
      // the search as a failure.
      const QString box = MessageText(j, 0, &none);
      if (!box.isEmpty()) {
        return ::testing::AssertionFailure() << "the user saw the message \"" << box.toStdString()
                                             << "\" after searching " << source.toStdString() << "\n"
                                             << j.Situation();
      }
      const velko::drive::Reply table = j.drive.Read(QStringLiteral("fileplay/tableWidget"), 0);
      *rows = table ? table.Rows() : QStringList();
      for (const QString& row : *rows) {
        const QStringList cells = row.split(QLatin1Char('|'));
        // Cell 2 is the source and cell 3 the file name. value() gives an empty string for a short
        // row. Example: "1|12.5|PC|a.mp4" matches source "PC" with want "" or "a.mp4".
        if (cells.value(2) == source && (want.isEmpty() || cells.value(3) == want)) {
          return ::testing::AssertionSuccess();
        }
      }
    } while (std::chrono::steady_clock::now() < answer);
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the user saw: searching " << source.toStdString() << " for "
                                       << j.p2p.name.toStdString() << " lists \""
                                       << rows->join(QStringLiteral("; ")).toStdString() << "\", not "
                                       << (want.isEmpty() ? std::string("any recording") : want.toStdString())
                                       << "\n" << j.Situation();
}

QString PlayWindow(const QString& part) {
  const QString window = QStringLiteral("videosearch/playWin1");
  // PlayWindow() gives "videosearch/playWin1"; PlayWindow("labelFileName") gives
  // "videosearch/playWin1/labelFileName".
  return part.isEmpty() ? window : window + QLatin1Char('/') + part;
}

::testing::AssertionResult PlayRecording(Journey& j, const QString& name) {
  ::testing::AssertionResult ok =
      Saw(j, j.drive.ClickItem(QStringLiteral("fileplay/tableWidget"), name, QStringLiteral("double_click")),
          "the recording " + name.toStdString() + " could not be double-clicked");
  if (!ok) return ok;
  // The label must show the file's name within 60 seconds. Only then is the whole window handed to
  // LiveIn, with a limit of 120 seconds.
  ok = Saw(j, j.drive.Wait(PlayWindow(QStringLiteral("labelFileName")), QStringLiteral("text"), 60000, name),
           "the playback window does not name " + name.toStdString());
  if (!ok) return ok;
  return LiveIn(j, PlayWindow(), name, 120000);
}

::testing::AssertionResult PrivateFolder(const QString& folder) {
  // The folder itself is checked as well as everything below it. Hidden and system entries are
  // included, so dotfiles count too.
  QStringList all{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) all.append(it.next());
  QStringList offenders;
  for (const QString& path : all) {
    struct stat st {};
    // Symbolic links are skipped, because lstat reports the link's own mode. Entries that cannot
    // be stat'ed are skipped as well.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    // 077 selects the group and other bits. The mode is printed in octal: a file at 0644 shows as
    // "path (644)".
    if (st.st_mode & 077) offenders.append(QStringLiteral("%1 (%2)").arg(path).arg(st.st_mode & 0777, 0, 8));
  }
  if (offenders.isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "readable by others in the data folder: "
                                       << offenders.join(QStringLiteral(", ")).toStdString();
}

}  // namespace journey
