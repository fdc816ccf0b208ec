#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTextCodec>

#include "log.h"
#include "p2p_client_sdk.h"
#include "p2p_md5.h"
#include "passwordcipher.h"
#include "storefile.h"
#include "textcodec.h"
#include "velko_display.h"
#include "velko_sound.h"

namespace {

const char kFileName[] = "velko.ini";
const int kFormat = 1;

QString Env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }
bool EnvSet(const char* name) { return qEnvironmentVariableIsSet(name); }

// "0" off, "1" on, else the fallback.
bool EnvSwitch(const char* name, bool fallback) {
  const QByteArray v = qgetenv(name);
  if (v == "0") return false;
  if (v == "1") return true;
  return fallback;
}

QByteArray RandomKey() {
  QByteArray key(16, '\0');
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), 4);
  return key;
}

}  // namespace

VelkoSettings& VelkoSettings::Instance() {
  static VelkoSettings* instance = new VelkoSettings(GetAppDirPath());
  return *instance;
}

VelkoSettings::VelkoSettings(const QString& folder)
    : m_folder(folder),
      m_path(folder + QLatin1Char('/') + QLatin1String(kFileName)),
      m_digestTag(QStringLiteral(P2P_DIGEST_TAG)) {}

void VelkoSettings::MakeFresh() {
  m_account.clear();
  m_password.clear();
  m_cipherKey = RandomKey();
  m_defaultCameraPassword.clear();
  m_digestTag = QStringLiteral(P2P_DIGEST_TAG);
  m_peerlinkInit.clear();
  m_platformHost.clear();
  m_platformIp.clear();
  m_soundDevice.clear();
  m_displayXVideo = true;
  m_displayShm = true;
}

bool VelkoSettings::ReadFile(QString* why) {
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    return false;
  }
  const QByteArray content = file.readAll();
  file.close();
  if (content.isEmpty()) {
    *why = QStringLiteral("is empty");
    return false;
  }
  if (content.contains('\0')) {
    *why = QStringLiteral("is damaged (binary data)");
    return false;
  }
  m_notText = FirstNonUtf8Line(content);
  QSettings s(m_path, QSettings::IniFormat);
  s.setIniCodec("UTF-8");
  // QSettings reads the file on the first look at its keys; only then does
  // its status tell a file it cannot parse (which it would refuse to write
  // back later).
  s.allKeys();
  if (s.status() != QSettings::NoError) {
    *why = s.status() == QSettings::FormatError ? QStringLiteral("is damaged (not in INI form)")
                                                 : QStringLiteral("cannot be read");
    return false;
  }
  if (s.value(QStringLiteral("Velko/format")).toInt() != kFormat) {
    *why = QStringLiteral("is damaged or not a settings file of this program (no format marker)");
    return false;
  }
  const QString keyHex = s.value(QStringLiteral("Security/cipher_key")).toString();
  QByteArray key = QByteArray::fromHex(keyHex.toLatin1());
  if (!keyHex.isEmpty() && (keyHex.size() != 32 || key.size() != 16 || key.toHex() != keyHex.toLatin1().toLower())) {
    *why = QStringLiteral("is damaged (the cipher key is not 32 hexadecimal digits)");
    return false;
  }
  if (keyHex.isEmpty()) {
    // Whether any camera password is lost by it is the device list's to
    // say: it names each camera whose stored password it cannot read.
    Log(LOG_INFO, "[CLIENT]No cipher key in the settings, a new one was made!!!");
    key = RandomKey();
    m_keyMade = true;
  }
  m_cipherKey = key;
  m_account = s.value(QStringLiteral("Platform/account")).toString();
  m_password = s.value(QStringLiteral("Platform/password")).toString();
  m_platformHost = s.value(QStringLiteral("Platform/host")).toString();
  m_platformIp = s.value(QStringLiteral("Platform/ip")).toString();
  m_defaultCameraPassword = s.value(QStringLiteral("Camera/default_password")).toString();
  m_digestTag = s.value(QStringLiteral("Camera/digest_tag")).toString();
  if (m_digestTag.isEmpty()) m_digestTag = QStringLiteral(P2P_DIGEST_TAG);
  if (m_digestTag.toUtf8().size() > kMaxDigestTagBytes) {
    *why = QStringLiteral("is damaged (the camera digest tag is longer than %1 bytes)").arg(kMaxDigestTagBytes);
    return false;
  }
  m_peerlinkInit = s.value(QStringLiteral("Peerlink/init")).toString();
  m_soundDevice = s.value(QStringLiteral("Sound/device")).toString();
  m_displayXVideo = s.value(QStringLiteral("Display/xvideo"), true).toBool();
  m_displayShm = s.value(QStringLiteral("Display/shm"), true).toBool();
  return true;
}

QString VelkoSettings::FirstNonUtf8Line(const QByteArray& content) {
  QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
  QString group;
  const QList<QByteArray> lines = content.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    utf8->toUnicode(line.constData(), line.size(), &state);
    // Characters beyond the Basic Multilingual Plane (4-byte sequences, such
    // as emoji) are read, but QSettings drops them when it writes.
    const bool beyondBmp = std::any_of(line.begin(), line.end(), [](char c) { return (c & 0xf8) == 0xf0; });
    if (state.invalidChars > 0 || state.remainingChars > 0 || beyondBmp) {
      const int eq = line.indexOf('=');
      const QByteArray key = eq > 0 ? line.left(eq).trimmed() : QByteArray();
      if (!key.isEmpty() && !key.startsWith('[')) {
        QTextCodec::ConverterState keyState(QTextCodec::IgnoreHeader);
        const QString name = utf8->toUnicode(key.constData(), key.size(), &keyState);
        if (keyState.invalidChars == 0 && keyState.remainingChars == 0)
          return group.isEmpty() ? name : QStringLiteral("[%1] %2").arg(group, name);
      }
      return QStringLiteral("line %1").arg(i + 1);
    }
    if (line.startsWith('[') && line.endsWith(']')) group = QString::fromUtf8(line.mid(1, line.size() - 2));
  }
  return QString();
}

bool VelkoSettings::WriteFile() {
  if (!m_writable) return false;
  // QSettings would drop a character beyond the Basic Multilingual Plane:
  // such a value is not written rather than written changed.
  for (const QString* v : {&m_account, &m_password, &m_defaultCameraPassword, &m_digestTag, &m_peerlinkInit,
                           &m_platformHost, &m_platformIp, &m_soundDevice}) {
    if (std::any_of(v->begin(), v->end(), [](QChar c) { return c.isSurrogate(); })) {
      Log(LOG_ERROR, "%s(%d):A setting holds a character beyond the Basic Multilingual Plane, %s is not written!!!",
          "VelkoSettings::Save", __LINE__, ToGbk(m_path).constData());
      return false;
    }
  }
  const QByteArray path = QFile::encodeName(m_path);
  if (velko::sqlitedb::IsReadOnlyFile(path.toStdString())) return false;
  // QSettings writes a new file beside (mode 0600 from the start); it is
  // synced, renamed into place and the folder synced, so a crash leaves the
  // old file or the new one.
  const QByteArray fresh = path + ".new";
  ::unlink(fresh.constData());
  int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  QSettings::Status status;
  {
    QSettings s(QFile::decodeName(fresh), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue(QStringLiteral("Velko/format"), kFormat);
    s.setValue(QStringLiteral("Platform/account"), m_account);
    s.setValue(QStringLiteral("Platform/password"), m_password);
    s.setValue(QStringLiteral("Platform/host"), m_platformHost);
    s.setValue(QStringLiteral("Platform/ip"), m_platformIp);
    s.setValue(QStringLiteral("Security/cipher_key"), QString::fromLatin1(m_cipherKey.toHex()));
    s.setValue(QStringLiteral("Camera/default_password"), m_defaultCameraPassword);
    s.setValue(QStringLiteral("Camera/digest_tag"), m_digestTag);
    s.setValue(QStringLiteral("Peerlink/init"), m_peerlinkInit);
    s.setValue(QStringLiteral("Sound/device"), m_soundDevice);
    s.setValue(QStringLiteral("Display/xvideo"), m_displayXVideo);
    s.setValue(QStringLiteral("Display/shm"), m_displayShm);
    s.sync();
    status = s.status();
  }
  ::chmod(fresh.constData(), 0600);
  fd = ::open(fresh.constData(), O_RDONLY | O_CLOEXEC);
  bool ok = status == QSettings::NoError && fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(fresh.constData(), path.constData()) == 0;
  if (!ok) {
    ::unlink(fresh.constData());
    return false;
  }
  velko::sqlitedb::SyncFolder(QFile::encodeName(m_folder).toStdString());
  return true;
}

VelkoSettings::LoadResult VelkoSettings::Load() {
  m_loaded = LoadImpl();
  return m_loaded;
}

VelkoSettings::LoadResult VelkoSettings::LoadImpl() {
  m_problem.clear();
  m_keptAside.clear();
  m_notText.clear();
  m_openError.clear();
  m_writable = true;
  const QByteArray path = QFile::encodeName(m_path);
  struct stat st {};
  const bool there = ::lstat(path.constData(), &st) == 0;
  if (there) {
    // A file that is there but cannot be opened (another user's, no read
    // right, a folder) is not damaged: it is left as it is, and nothing is
    // written in its place. The settings of this run are not kept.
    QString why;
    const bool isFile = ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!isFile) {
      why = S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a file") : QStringLiteral("is not a file");
    } else {
      const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
      } else {
        ::close(fd);
      }
    }
    if (!why.isEmpty()) {
      MakeFresh();
      m_writable = false;
      m_openError = why;
      m_problem = QStringLiteral("%1 cannot be opened (%2); it was left as it is and the settings hold for this run "
                                 "only").arg(m_path, why);
      Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
      return LoadResult::kUnreadable;
    }
  }
  if (!there) {
    MakeFresh();
    if (!WriteFile()) {
      m_writable = false;
      m_problem = QStringLiteral("%1 cannot be written; the settings hold for this run only").arg(m_path);
      Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
      return LoadResult::kNotWritable;
    }
    Log(LOG_INFO, "[CLIENT]Settings file %s created!!!", ToGbk(m_path).constData());
    return LoadResult::kCreated;
  }
  QString why;
  m_keyMade = false;
  const bool readOnly = velko::sqlitedb::IsReadOnlyFile(path.toStdString());
  if (ReadFile(&why)) {
    if (!m_notText.isEmpty()) {
      // Written back, such a value would come out changed: it is used as
      // far as it reads, and the file is never written.
      if (!readOnly) velko::sqlitedb::MakePrivate(path.toStdString());
      m_writable = false;
      m_problem = QStringLiteral("%1 holds text that is not UTF-8 (%2); it is not changed, and changes of the "
                                 "settings hold for this run only").arg(m_path, m_notText);
      Log(LOG_WARNING, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
      return LoadResult::kNotText;
    }
    if (readOnly) {
      // Read-only: served as it is, never written (nor its mode changed).
      m_writable = false;
      m_problem = QStringLiteral("%1 is read-only; changes of the settings hold for this run only").arg(m_path);
      Log(LOG_WARNING, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
      return LoadResult::kReadOnly;
    }
    velko::sqlitedb::MakePrivate(path.toStdString());
    if (m_keyMade && !WriteFile()) {  // keep the new key, or the next start makes another
      m_writable = false;
      return LoadResult::kNotWritable;
    }
    return LoadResult::kLoaded;
  }
  // Keep the file aside under a new name: nothing of it is lost.
  MakeFresh();
  std::string aside, error;
  if (!velko::sqlitedb::KeepAside(path.toStdString(), &aside, &error)) {
    m_writable = false;
    m_problem = QStringLiteral("%1 %2 and cannot be kept aside (%3); the settings hold for this run only")
                    .arg(m_path, why, QString::fromLocal8Bit(error.c_str()));
    Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
    return LoadResult::kNotWritable;
  }
  m_keptAside = QFile::decodeName(aside.c_str());
  m_problem = QStringLiteral("%1 %2; it was kept as %3 and new settings were made").arg(m_path, why, m_keptAside);
  Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
  if (!WriteFile()) {
    m_writable = false;
    return LoadResult::kNotWritable;
  }
  return LoadResult::kKeptAside;
}

bool VelkoSettings::Save() { return WriteFile(); }

void VelkoSettings::SetPlatformAccount(const QString& account, const QString& password) {
  m_account = account;
  m_password = password;
}

void VelkoSettings::SetDefaultCameraPassword(const QString& password) { m_defaultCameraPassword = password; }

void VelkoSettings::SetDigestTag(const QString& tag) {
  m_digestTag = tag.isEmpty() ? QStringLiteral(P2P_DIGEST_TAG) : tag;
}

void VelkoSettings::SetPlatformServer(const QString& host, const QString& ip) {
  m_platformHost = host;
  m_platformIp = ip;
}

void VelkoSettings::SetDisplayPaths(bool xvideo, bool shm) {
  m_displayXVideo = xvideo;
  m_displayShm = shm;
}

QString VelkoSettings::PeerlinkInit() const {
  return EnvSet("VELKO_PEERLINK_INIT") ? Env("VELKO_PEERLINK_INIT") : m_peerlinkInit;
}
QString VelkoSettings::PlatformHost() const {
  return EnvSet("TUNNIX_PLATFORM_HOST") ? Env("TUNNIX_PLATFORM_HOST") : m_platformHost;
}
QString VelkoSettings::PlatformIp() const {
  return EnvSet("TUNNIX_PLATFORM_IP") ? Env("TUNNIX_PLATFORM_IP") : m_platformIp;
}
QString VelkoSettings::SoundDevice() const {
  const QString env = Env("VELKO_SOUND_DEVICE");
  if (!env.isEmpty()) return env;
  return m_soundDevice.isEmpty() ? QStringLiteral("default") : m_soundDevice;
}
bool VelkoSettings::DisplayXVideo() const { return EnvSwitch("VELKO_DISPLAY_XV", m_displayXVideo); }
bool VelkoSettings::DisplayShm() const { return EnvSwitch("VELKO_DISPLAY_SHM", m_displayShm); }

void VelkoSettings::ApplyToLibraries() const {
  if (m_cipherKey.size() == 16) SetPasswordKey(reinterpret_cast<const uint8_t*>(m_cipherKey.constData()));
  P2P_Client_SDK_Set_Option("digest_tag", m_digestTag.toUtf8().constData());
  if (!EnvSet("VELKO_PEERLINK_INIT") && !m_peerlinkInit.isEmpty())
    P2P_Client_SDK_Set_Option("peerlink_init", m_peerlinkInit.toUtf8().constData());
  if (!EnvSet("TUNNIX_PLATFORM_HOST") && !m_platformHost.isEmpty())
    P2P_Client_SDK_Set_Option("platform_host", m_platformHost.toUtf8().constData());
  if (!EnvSet("TUNNIX_PLATFORM_IP") && !m_platformIp.isEmpty())
    P2P_Client_SDK_Set_Option("platform_ip", m_platformIp.toUtf8().constData());
  if (Env("VELKO_SOUND_DEVICE").isEmpty() && !m_soundDevice.isEmpty())
    velko::sound::SetAlsaDeviceName(m_soundDevice.toStdString());
  velko::display::OpenOptions::SetDefaults(m_displayXVideo, m_displayShm);
}
