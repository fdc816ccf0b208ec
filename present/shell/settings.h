// The program's settings, kept in velko.ini in the data folder (GetAppDirPath),
// mode 0600, through QSettings:
//
//   [Velko]    format=1 (marks a file of ours)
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
// Nothing is compiled in: a fresh file gets a random cipher key and empty
// account fields. Where a library reads an environment variable
// (VELKO_PEERLINK_INIT, TUNNIX_PLATFORM_HOST, TUNNIX_PLATFORM_IP,
// VELKO_SOUND_DEVICE, VELKO_DISPLAY_XV, VELKO_DISPLAY_SHM) the variable wins
// over the file. A damaged file (or someone else's) is renamed aside
// (nothing of it is lost) and reported; the program then runs on a fresh
// file. A file that exists but cannot be opened (another user's, no read
// right, a folder in its place) is left alone and reported: the program runs
// on settings that are not kept. A file without its owner's write bit is read
// and never written (also for root), and so is a file holding text that
// would not read back the same once written: bytes that are not UTF-8, or
// characters beyond the Basic Multilingual Plane (QSettings drops them).
// The file is replaced whole: written beside, synced, renamed into place and
// the folder synced.
#pragma once

#include <QByteArray>
#include <QString>

class VelkoSettings {
 public:
  enum class LoadResult {
    kLoaded,       // the file was read
    kCreated,      // there was no file: a fresh one was written
    kKeptAside,    // the file was damaged or unreadable: renamed aside, a fresh one written
    kNotWritable,  // the file could not be written: the settings hold for this run only
    kReadOnly,     // the file was read; it is read-only: changes hold for this run only
    kUnreadable,   // the file exists but cannot be opened: left alone, new settings for this run only
    kNotText,      // the file was read, but holds text it cannot keep (not UTF-8, beyond the BMP): never written
  };

  // The process's own settings on GetAppDirPath(); Load() it once at start.
  static VelkoSettings& Instance();

  explicit VelkoSettings(const QString& folder);

  LoadResult Load();
  // Writes every value to the file (mode 0600). False when that failed, or
  // when a value holds a character beyond the Basic Multilingual Plane
  // (which the file would not keep).
  bool Save();

  // What went wrong at Load (empty when nothing did), for the log; the name
  // the damaged file was kept under; what Load did.
  QString Problem() const { return m_problem; }
  QString KeptAsidePath() const { return m_keptAside; }
  // kNotText: the first place (group and key) whose text cannot be kept.
  QString NotTextAt() const { return m_notText; }
  // kUnreadable: why the file cannot be opened.
  QString OpenError() const { return m_openError; }
  QString FilePath() const { return m_path; }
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
  LoadResult LoadImpl();
  bool ReadFile(QString* why);
  // The first line of the file holding bytes that are not UTF-8 text or
  // characters beyond the Basic Multilingual Plane, as "[group] key" (or its
  // number); empty when there is none.
  static QString FirstNonUtf8Line(const QByteArray& content);
  void MakeFresh();
  bool WriteFile();

  QString m_folder;
  QString m_path;
  QString m_problem;
  QString m_keptAside;
  QString m_notText;    // where the file holds text that cannot be kept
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
