// The main program's log: one function, Log, callable from any thread.
//
// Every message goes to the console; levels up to 4 (and negative ones) also
// go to log/Velko.log under the program's data folder, which rolls over to
// log/Velko-1.log at 15 MiB. Levels: 0 information, 1 fatal, 2 error,
// 3 warning, 4 detail; higher levels reach the console only.
//
// Messages are 8-bit text (GBK where they carry names); they never carry a
// password.
#pragma once

#include <mutex>
#include <QString>

enum LogLevel {
  LOG_INFO = 0,
  LOG_FATAL = 1,
  LOG_ERROR = 2,
  LOG_WARNING = 3,
  LOG_DETAIL = 4,
};

// Formats the message (cut to 1023 characters), echoes it to the console and,
// for levels up to 4, appends it to the log file.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a line that tells the user at the console nothing to act on
// (a trace, a count, a condition the program handles itself): it goes to the
// log file only, at any level.
void LogFileOnly(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The program's folder: the environment variable VELKO_HOME when it is set and
// not empty (every data file then lives there), else the folder of the running
// program. Never ends with a separator.
QString GetAppDirPath();

// The rolling log file. Instance() is the process's own, under
// GetAppDirPath() + "/log"; tests may build their own on any folder.
class LogFile {
 public:
  static constexpr qint64 kRollOverBytes = 0xF00000;  // 15 MiB
  static constexpr int kMaxMessage = 1023;            // characters kept of one message

  // Created on the first call (the start banner in main(), before any other
  // thread exists); never destroyed.
  static LogFile& Instance();

  explicit LogFile(const QString& folder);
  // Sets up the folder (created with its parents) and the two paths.
  void Init(const QString& folder);
  // Appends "[yyyy-MM-dd hh:mm:ss][level:N]message" and CR LF. A line the
  // file does not take (its disk is full) is held in memory, up to
  // kMaxHeldBytes, and written before the next line once the file takes it
  // again; lines beyond that are counted, and the count is written with them.
  void Write(const char* message, int level);
  // Writes the held lines now, if the file takes them; true when none are
  // left held (called as the program ends).
  bool Flush();
  static constexpr int kMaxHeldBytes = 1 << 20;

  QString LogPath() const { return m_logPath; }
  QString BackupPath() const { return m_backupPath; }

 private:
  std::mutex m_lock;  // guards the file: its creation, roll-over and every append
  QString m_logPath;
  QString m_backupPath;
  QByteArray m_held;         // lines the file did not take yet, in order
  qint64 m_heldDropped = 0;  // lines lost beyond kMaxHeldBytes

  bool WriteHeld();  // under m_lock
};
