// The program's settings, kept in velko.ini in the data folder (GetAppDirPath),
// mode 0600, through QSettings:
//
//   [Velko]    format=1 (marks a file of ours; a higher number is a later
//              VelkoPC's file, read for what this one knows and kept)
//   [Platform] account, password, host, ip       the P2P platform account and server
//   [Security] cipher_key                          the camera-password key, 32 hex digits
//   [Camera]   default_password                    given to cameras added from discovery
//              digest_tag                          the tag the cameras mix into password digests
//   [Peerlink] init                                the connection layer's init string
//   [Sound]    device                              ALSA device name
//   [Display]  xvideo, shm                         drawing paths (true/false)
//
// (Files of older versions may hold a [Remember] group: it is no longer read,
// remembered logins live in the user store, and it goes with the next save.)
//
// The file is read and written by this class itself, so that what a person
// wrote in it stays as written: a save rewrites only the lines of values the
// program changed (and adds the keys it lacks); every other line, comment and
// byte-order mark stays byte for byte. A value is the text after the first
// "=", without the blanks around it; commas, semicolons and quotes inside it
// are part of the text. A value that begins with a double quote is quoted
// text: it ends at the closing quote, and inside it (and in unquoted text)
// the escapes that QSettings writes are read: \\ \" \' \? \a \b \f \n \r \t \v,
// \x with 1 to 4 hexadecimal digits (one UTF-16 unit; a pair of them makes a
// character beyond the Basic Multilingual Plane) and \ with 1 to 3 octal
// digits; any other backslash is text. A value that cannot be used (bytes that
// are not UTF-8, a quote that is not closed, half a character, a zero
// character, a switch that is neither true nor false) is not used and stays
// in the file as written; so does a line that is no setting. Each is named
// in ValueProblems() with its key and what is wrong, and the user is told.
//
// Nothing is compiled in: a fresh file gets a random cipher key and empty
// account fields. Where a library reads an environment variable
// (VELKO_PEERLINK_INIT, TUNNIX_PLATFORM_HOST, TUNNIX_PLATFORM_IP,
// VELKO_SOUND_DEVICE, VELKO_DISPLAY_XV, VELKO_DISPLAY_SHM) the variable wins
// over the file. A damaged file (binary, empty, no format marker, a cipher key
// that is not one; or someone else's) is renamed aside (nothing of it is lost)
// and reported; the program then runs on a fresh file. A file that exists but
// cannot be opened (another user's, no read right, a folder in its place) is
// left alone and reported: the program runs on settings that are not kept. A
// file this process may not write, or (also for root) without its owner's
// write bit, is read and never written. The file is replaced whole: written
// beside, synced, renamed into place and the folder synced.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class VelkoSettings {
 public:
  enum class LoadResult {
    kLoaded,       // the file was read
    kCreated,      // there was no file: a fresh one was written
    kKeptAside,    // the file was damaged or unreadable: renamed aside, a fresh one written
    kNotWritable,  // the file could not be written: the settings hold for this run only
    kReadOnly,     // the file was read; it is read-only: changes hold for this run only
    kUnreadable,   // the file exists but cannot be opened: left alone, new settings for this run only
  };

  // The process's own settings on GetAppDirPath(); Load() it once at start.
  static VelkoSettings& Instance();

  explicit VelkoSettings(const QString& folder);

  LoadResult Load();
  // Writes the values the program changed to the file (mode 0600); every
  // other line stays as it was. False when that failed (then the file is as
  // it was).
  bool Save();

  // What went wrong at Load (empty when nothing did), for the log; the name
  // the damaged file was kept under; what Load did.
  QString Problem() const { return m_problem; }
  QString KeptAsidePath() const { return m_keptAside; }
  // The values of the file that are not used, each as "[group] key: what is
  // wrong" (or "line N: ..."); they stay in the file as written. Set by Load
  // whatever it returns (empty for a file it did not read).
  QStringList ValueProblems() const { return m_valueProblems; }
  // kUnreadable: why the file cannot be opened.
  QString OpenError() const { return m_openError; }
  QString FilePath() const { return m_path; }
  // The file was read (its values are used), whatever Load returned.
  bool FileWasRead() const { return !m_lines.isEmpty(); }
  LoadResult LastLoad() const { return m_loaded; }

  QString PlatformAccount() const { return m_account; }
  QString PlatformPassword() const { return m_password; }
  QByteArray CipherKey() const { return m_cipherKey; }  // 16 bytes
  QString DefaultCameraPassword() const { return m_defaultCameraPassword; }
  void SetPlatformAccount(const QString& account, const QString& password);
  void SetDefaultCameraPassword(const QString& password);
  // The tag mixed into every camera password digest; shared with the camera
  // firmware (default P2P_DIGEST_TAG, at most 63 bytes). Empty sets the default.
  QString DigestTag() const { return m_digestTag; }
  void SetDigestTag(const QString& tag);
  static constexpr int kMaxDigestTagBytes = 63;

  // Effective values: the environment variable when it is set, else the file.
  QString PeerlinkInit() const;
  QString PlatformHost() const;
  QString PlatformIp() const;
  QString SoundDevice() const;
  bool DisplayXVideo() const;
  bool DisplayShm() const;
  // The values as the file holds them.
  void SetPeerlinkInit(const QString& value) { m_peerlinkInit = value; }
  void SetPlatformServer(const QString& host, const QString& ip);
  void SetSoundDevice(const QString& device) { m_soundDevice = device; }
  void SetDisplayPaths(bool xvideo, bool shm);

  // Hands the settings to the libraries through their own calls: the cipher
  // key to the password cipher; the connection layer and platform server to
  // Tunnix, the sound device to the sound layer and the drawing paths to the
  // display layer, each only where its environment variable does not already
  // decide.
  void ApplyToLibraries() const;

 private:
  // One line of the file as read, without its end of line.
  struct Line {
    QByteArray raw;
    QString group;  // the group it lies in
    QString key;    // empty: a group header, comment, blank or a line that is no setting
    bool unended = false;  // the file's last line, without a line end
  };

  struct Entry {
    QString group, key, value;
  };
  // Every value the file keeps, as it would be written now.
  QList<Entry> Entries() const;

  LoadResult LoadImpl();
  bool ReadFile(QString* why);
  // The text of the last line of group/key (null when there is none), with
  // problems named in m_valueProblems.
  QString Value(const QString& group, const QString& key);
  bool Switch(const QString& group, const QString& key, bool fallback);
  void MakeFresh();
  bool WriteFile();
  // The file's content with the values held now.
  QByteArray Compose() const;
  // The end ("\r" or nothing before the "\n") of a line added after
  // lines[i]: that of the nearest line before it that has one, else the
  // file's.
  QByteArray EndAfter(const QList<Line>& lines, int i) const;

  QString m_folder;
  QString m_path;
  QString m_problem;
  QString m_keptAside;
  QStringList m_valueProblems;
  QList<Line> m_lines;      // the file as read (empty for a fresh one)
  QList<Entry> m_loadedEntries;  // the values as the file gave them
  bool m_bom = false;       // it began with a UTF-8 byte-order mark
  bool m_crlf = false;      // most of its lines end in CR LF
  bool m_finalEnd = true;   // its last line ended with a line end
  QString m_openError;  // why an existing file cannot be opened
  bool m_writable = true;
  bool m_keyMade = false;  // Load made a new key for a file without one
  LoadResult m_loaded = LoadResult::kCreated;

  QString m_account;
  QString m_password;
  QByteArray m_cipherKey;
  QString m_defaultCameraPassword;
  QString m_digestTag;
  QString m_peerlinkInit;
  QString m_platformHost;
  QString m_platformIp;
  QString m_soundDevice;
  bool m_displayXVideo = true;
  bool m_displayShm = true;
};
