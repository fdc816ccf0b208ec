/*
 * Tests the log writer. A LogFile writes a header line to each new file, then one timestamped,
 * level-tagged line per Write, each ending in CR LF. Before a line is written, a file that has
 * reached kRollOverBytes is moved to the backup path. Lines from concurrent threads stay whole.
 * Lines a refusing disk turns away are held and written by a later Write or Flush, and any beyond
 * kMaxHeldBytes are counted. The free function Log is checked for its shared process file, its
 * console echo and its message cutting, and GetAppDirPath for how it picks the data folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "log.h"
#include "shell_test_util.h"

namespace {

using shelltest::ReadAll;

// Matches the first line of every new log file: the fixed text and a date-time with seconds, with
// nothing else on the line.
const QRegularExpression kHeader(QStringLiteral("^Log File Created On: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));

// Builds the pattern for one logged line: a bracketed date-time, then [level:N], then the message
// escaped so that its brackets or dots match literally. Level 2 with "after" must read exactly
// "[YYYY-MM-DD hh:mm:ss][level:2]after".
QRegularExpression LinePattern(int level, const QString& message) {
  return QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[level:%1\\]%2$")
                                .arg(level)
                                .arg(QRegularExpression::escape(message)));
}

// The file's lines; each must end with CR LF (checked here).
QList<QByteArray> CrlfLines(const QByteArray& content) {
  // Splits the content at each CR LF. A tail without CR LF fails the test and is dropped, so a
  // torn last line is never counted as a line.
  QList<QByteArray> lines;
  int start = 0;
  while (start < content.size()) {
    int end = content.indexOf("\r\n", start);
    EXPECT_GE(end, 0) << "line without CR LF at byte " << start;
    if (end < 0) break;
    QByteArray line = content.mid(start, end - start);
    // A bare CR or LF inside a line fails the check, since every line end must be the CR LF pair.
    EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << line.constData();
    lines.append(line);
    // Skips the two bytes of CR LF. For "ab\r\ncd\r\n" the lines are "ab" and "cd", and start
    // stops at 8, the content size.
    start = end + 2;
  }
  return lines;
}

TEST(LogFile, NewFileStartsWithHeaderThenFormattedLines) {
  QTemporaryDir dir;
  LogFile log(dir.path() + QStringLiteral("/deep/log"));  // missing parents are created
  log.Write("first", 0);
  log.Write("second \xD6\xD0\xCE\xC4", 4);  // GBK bytes go in unchanged
  // Three lines are expected: the header the first Write puts into a new file, then one line per
  // Write.
  const QByteArray content = ReadAll(log.LogPath());
  const QList<QByteArray> lines = CrlfLines(content);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(kHeader.match(QString::fromLatin1(lines[0])).hasMatch()) << lines[0].constData();
  EXPECT_TRUE(LinePattern(0, QStringLiteral("first")).match(QString::fromLatin1(lines[1])).hasMatch());
  // Compared as raw bytes, so the message's non-ASCII bytes must appear exactly as they were
  // passed in.
  EXPECT_TRUE(lines[2].endsWith("][level:4]second \xD6\xD0\xCE\xC4"));
}

// The size test comes before the line: a file at the limit is moved to the
// backup (replacing the old one) and the line opens a new file.
TEST(LogFile, RollsOverOnceTheFileReachesTheLimit) {
  struct Case {
    qint64 size;
    bool rolls;
  };
  // One byte under the limit keeps writing to the same file, while exactly kRollOverBytes moves
  // it, so the check is size at or above the limit.
  for (const Case& c : {Case{LogFile::kRollOverBytes - 1, false}, Case{LogFile::kRollOverBytes, true}}) {
    QTemporaryDir dir;
    LogFile log(dir.path());
    log.Write("before", 0);
    // Sets the size directly, so the case needs no real lines to reach the limit.
    ASSERT_EQ(::truncate(QFile::encodeName(log.LogPath()).constData(), c.size), 0);  // sparse
    // A known old backup shows whether the roll-over replaced it.
    ASSERT_TRUE(shelltest::WriteAll(log.BackupPath(), "old backup\r\n"));
    log.Write("after", 2);
    const QByteArray current = ReadAll(log.LogPath());
    if (c.rolls) {
      // The backup now holds the whole rolled file, and the old backup's text is gone.
      EXPECT_EQ(QFileInfo(log.BackupPath()).size(), c.size);
      const QList<QByteArray> lines = CrlfLines(current);
      ASSERT_EQ(lines.size(), 2);
      EXPECT_TRUE(kHeader.match(QString::fromLatin1(lines[0])).hasMatch());
      EXPECT_TRUE(LinePattern(2, QStringLiteral("after")).match(QString::fromLatin1(lines[1])).hasMatch());
    } else {
      EXPECT_EQ(ReadAll(log.BackupPath()), QByteArray("old backup\r\n"));
      // Without a roll-over the line is appended, so the file only grows.
      EXPECT_GT(current.size(), c.size);
      EXPECT_TRUE(current.endsWith("]after\r\n"));
    }
  }
}

TEST(LogFile, EightThreadsWriteWholeLines) {
  QTemporaryDir dir;
  LogFile log(dir.path());
  // Each thread writes 40 + 7t copies of its own letter, so any interleaving inside a line shows
  // up as a broken pattern or a wrong run of letters.
  const int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        QByteArray m = "thread " + QByteArray::number(t) + " line " + QByteArray::number(i) + " " +
                       QByteArray(40 + t * 7, char('a' + t));
        log.Write(m.constData(), 3);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const QList<QByteArray> lines = CrlfLines(ReadAll(log.LogPath()));
  // One header plus 8 × 200 = 1600 message lines: no line may be lost or split.
  ASSERT_EQ(lines.size(), 1 + kThreads * kLines);
  // Holds, for each thread, the line number expected next from it.
  std::vector<int> next(kThreads, 0);
  const QRegularExpression re(QStringLiteral("^\\[[^\\]]+\\]\\[level:3\\]thread (\\d) line (\\d+) ([a-z]+)$"));
  for (int i = 1; i < lines.size(); ++i) {
    auto m = re.match(QString::fromLatin1(lines[i]));
    ASSERT_TRUE(m.hasMatch()) << lines[i].constData();
    const int t = m.captured(1).toInt();
    EXPECT_EQ(m.captured(2).toInt(), next[t]++);  // each thread's lines in its order
    EXPECT_EQ(m.captured(3), QString(40 + t * 7, QLatin1Char('a' + t)));
  }
}

// Log itself: the process's file under VELKO_HOME, and the console.
TEST(Log, CutsLongMessagesAndKeepsHighLevelsOnTheConsole) {
  // Log writes to log/<name>.log under GetAppDirPath(). That file is shared by every Log test in
  // the process, so the checks look only at its last lines.
  const QString path = GetAppDirPath() + QStringLiteral("/log/Velko.log");
  const std::string longText(2000, 'x');
  testing::internal::CaptureStdout();
  Log(LOG_ERROR, "%s", longText.c_str());
  Log(5, "console only %d", 5);
  Log(-1, "negative level %d", -1);
  const std::string console = testing::internal::GetCapturedStdout();

  // The 2000-byte message is cut to kMaxMessage bytes, both on the console and in the file.
  const std::string cut = std::string(LogFile::kMaxMessage, 'x');
  // Level 5 goes to the console only and a negative level goes to both. Each console line ends in
  // a bare LF.
  EXPECT_EQ(console, cut + "\nconsole only 5\nnegative level -1\n");
  const QList<QByteArray> lines = CrlfLines(ReadAll(path));
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith("][level:2]" + QByteArray::fromStdString(cut)));
  EXPECT_TRUE(lines.last().endsWith("][level:-1]negative level -1"));
  // The level-5 message never reached the file.
  EXPECT_FALSE(ReadAll(path).contains("console only"));
}

TEST(Log, TrailingLineEndsOfAMessageAreDropped) {
  testing::internal::CaptureStdout();
  Log(LOG_INFO, "Exit Login ...\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exit Login ...\n");
  const QByteArray content = ReadAll(GetAppDirPath() + QStringLiteral("/log/Velko.log"));
  // The message's own LF is dropped before CR LF is added, so the file gets no empty line, while
  // the console still shows a single line end.
  EXPECT_TRUE(content.endsWith("]Exit Login ...\r\n")) << content.right(60).constData();
}

TEST(Log, ConsoleShowsGbkMessagesAsUtf8) {
  testing::internal::CaptureStdout();
  Log(LOG_INFO, "camera %s", "\xD6\xD0\xCE\xC4");  // "中文" in GBK
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "camera \xE4\xB8\xAD\xE6\x96\x87\n");
}

TEST(GetAppDirPath, VelkoHomeWinsAndHasNoTrailingSeparator) {
  const QByteArray saved = qgetenv("VELKO_HOME");
  QTemporaryDir dir;
  // Two trailing slashes are added to show that the result is cut back to the folder itself.
  qputenv("VELKO_HOME", QFile::encodeName(dir.path()) + "//");
  EXPECT_EQ(GetAppDirPath(), dir.path());
  qunsetenv("VELKO_HOME");
  // Without the variable, the folder of the running executable is used, found through the
  // /proc/self/exe link.
  EXPECT_EQ(GetAppDirPath(), QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
  // Restores the variable for the later tests that read the shared log file.
  qputenv("VELKO_HOME", saved);
}

// A log file on a full disk (here the log file's name leads to /dev/full,
// which refuses every write as a full disk does): the lines are held, in
// order, and written whole once the file takes them again.
TEST(LogFile, LinesAFullDiskRefusesAreWrittenWhenThereIsRoom) {
  QTemporaryDir dir;
  LogFile log(dir.path() + QStringLiteral("/log"));
  ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(log.LogPath()).constData()), 0);
  log.Write("CDeviceList::Save(98) failed, ret(-1)!!!", 2);
  log.Write("Device list kept as(/tmp/x)!!!", 2);
  // Flush returns false while held lines are still unwritten.
  EXPECT_FALSE(log.Flush());
  log.Write("Stop Velko", 0);
  // Room again: the next line brings the held ones with it.
  ASSERT_EQ(::unlink(QFile::encodeName(log.LogPath()).constData()), 0);
  log.Write("after", 0);
  EXPECT_TRUE(log.Flush());
  const QList<QByteArray> lines = CrlfLines(ReadAll(log.LogPath()));
  // The header plus four lines, in the order they were written. The new file's header comes before
  // the held lines.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(kHeader.match(QString::fromLatin1(lines[0])).hasMatch());
  EXPECT_TRUE(lines[1].endsWith("][level:2]CDeviceList::Save(98) failed, ret(-1)!!!"));
  EXPECT_TRUE(lines[2].endsWith("][level:2]Device list kept as(/tmp/x)!!!"));
  EXPECT_TRUE(lines[3].endsWith("][level:0]Stop Velko"));
  EXPECT_TRUE(lines[4].endsWith("][level:0]after"));
}

// What cannot be held is counted and the count written with the rest; the
// first line once the file takes lines again is written after them, whether
// it comes by itself or after a flush.
TEST(LogFile, LinesBeyondWhatIsHeldAreCounted) {
  for (const bool flushFirst : {true, false}) {
    SCOPED_TRACE(flushFirst ? "flushed first" : "the next line first");
    QTemporaryDir dir;
    LogFile log(dir.path() + QStringLiteral("/log"));
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(log.LogPath()).constData()), 0);
    const QByteArray message(1000, 'x');
    // Ten more 1000-byte lines than kMaxHeldBytes can hold, so some must be dropped and counted.
    const int lines = LogFile::kMaxHeldBytes / 1000 + 10;
    for (int i = 0; i < lines; ++i) log.Write(message.constData(), 0);
    ASSERT_EQ(::unlink(QFile::encodeName(log.LogPath()).constData()), 0);
    if (flushFirst) EXPECT_TRUE(log.Flush());
    log.Write("first line with room again", 0);
    const QList<QByteArray> written = CrlfLines(ReadAll(log.LogPath()));
    ASSERT_GE(written.size(), 4);
    EXPECT_TRUE(written.last().endsWith("][level:0]first line with room again")) << written.last().constData();
    const QByteArray count = written[written.size() - 2];
    // The count line is written at level 3, just before the first line written with room again.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\]\\[level:3\\](\\d+) log lines were lost"))
                                          .match(QString::fromLatin1(count));
    ASSERT_TRUE(m.hasMatch()) << count.constData();
    // Lines written, minus the header, the count line and the last line, plus the counted losses,
    // must equal every line tried. With 1003 lines written, the count must be the tried lines
    // minus 1000.
    EXPECT_EQ(static_cast<int>(written.size()) - 3 + m.captured(1).toInt(), lines);
  }
}

}  // namespace
