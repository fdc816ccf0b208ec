/*
 * Loads and saves the program's settings file (velko.ini in the application folder), changing only
 * the lines whose settings changed and keeping every other line, its bytes, its line end, any BOM
 * and a missing final newline. Load picks a path: create the file, read it, keep a damaged one
 * aside and start fresh, or leave an unopenable or read-only file alone and hold the settings for
 * this run only. ReadFile splits the file into Line records with their group and key, and Value
 * decodes the last matching line. Compose rewrites only values that differ from what was loaded
 * and adds missing keys, and WriteFile stores the result. The getters let environment variables
 * override the file, and ApplyToLibraries hands the settings to the libraries.
 */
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
// Written as [Velko] format. A file with a lower or missing marker is refused, and a higher one is
// read with a warning.
const int kFormat = 1;

// Env gives empty text both for an unset and an empty variable. EnvSet tells them apart, so an
// empty variable still overrides the file where EnvSet is used.
QString Env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }
bool EnvSet(const char* name) { return qEnvironmentVariableIsSet(name); }

// "0" off, "1" on, else the fallback.
bool EnvSwitch(const char* name, bool fallback) {
  // An unset variable, or text such as "true", gives the fallback.
  const QByteArray v = qgetenv(name);
  if (v == "0") return false;
  if (v == "1") return true;
  return fallback;
}

// 16 bytes from the system generator, filled as four 32-bit words. The file stores them as 32
// hexadecimal digits.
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

// Clearing m_lines and m_loadedEntries makes Compose write every entry as a new line under new
// group headers. A fresh file has no BOM, LF line ends and a final newline.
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
  m_lines.clear();
  m_loadedEntries.clear();
  m_bom = false;
  m_crlf = false;
  m_finalEnd = true;
}

namespace {

const char kBom[] = "\xef\xbb\xbf";
const char kOldGroup[] = "Remember";  // no longer read; goes with the next save

bool IsUtf8(const QByteArray& bytes) {
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  // remainingChars catches a sequence cut off at the end, such as a value ending in the first byte
  // of a two-byte letter.
  return state.invalidChars == 0 && state.remainingChars == 0;
}

int HexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  // -1 ends a \x escape's digits.
  return -1;
}

// A value as the file holds it (the text after "=", blanks around it taken
// off) into its text. False with *why when it cannot be used.
bool DecodeValue(const QByteArray& raw, QString* out, QString* why) {
  // Steps: check UTF-8, drop an opening quote, undo escapes up to a closing quote, then refuse a
  // zero character or half a surrogate pair.
  out->clear();
  if (!IsUtf8(raw)) {
    *why = QStringLiteral("its text is not UTF-8");
    return false;
  }
  QString text = QString::fromUtf8(raw);
  const bool quoted = text.startsWith(QLatin1Char('"'));
  if (!quoted && text.startsWith(QLatin1String("@@"))) text.remove(0, 1);  // QSettings doubles a leading @
  int i = quoted ? 1 : 0;
  bool closed = false;
  while (i < text.size()) {
    const QChar c = text.at(i);
    if (quoted && c == QLatin1Char('"')) {
      closed = true;
      ++i;
      break;
    }
    // A backslash as the last character is kept as text.
    if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
      *out += c;
      ++i;
      continue;
    }
    const QChar e = text.at(i + 1);
    static const char kSimple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'\'', '\''}, {'?', '?'}, {'\\', '\\'}};
    bool done = false;
    for (const auto& m : kSimple) {
      if (e == QLatin1Char(m[0])) {
        *out += QLatin1Char(m[1]);
        i += 2;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (e == QLatin1Char('x')) {
      // \x takes 1 to 4 hexadecimal digits: "\x41" gives 'A', and "\x00e9" gives 'é'. With no
      // digit, the backslash falls through and is kept as text.
      int j = i + 2, value = 0;
      while (j < text.size() && j < i + 6 && HexDigit(text.at(j)) >= 0) value = value * 16 + HexDigit(text.at(j++));
      if (j > i + 2) {
        *out += QChar(ushort(value));
        i = j;
        continue;
      }
    } else if (e.unicode() >= '0' && e.unicode() <= '7') {
      // j starts at the first octal digit and takes at most three: "\101" gives 'A'. "\0" gives a
      // zero character, which is refused below.
      int j = i + 1, value = 0;
      while (j < text.size() && j < i + 4 && text.at(j).unicode() >= '0' && text.at(j).unicode() <= '7')
        value = value * 8 + (text.at(j++).unicode() - '0');
      *out += QChar(ushort(value));
      i = j;
      continue;
    }
    // Any other backslash is text (a folder such as C:\data).
    *out += c;
    ++i;
  }
  if (quoted && !closed) {
    *why = QStringLiteral("its quote is not closed");
    return false;
  }
  // Blanks after the closing quote are allowed, and anything else is refused.
  if (quoted && !text.mid(i).trimmed().isEmpty()) {
    *why = QStringLiteral("there is text after its closing quote");
    return false;
  }
  // "\xd800" alone yields a lone high surrogate, which cannot be stored as UTF-8. A high surrogate
  // followed by a low one is a whole character and is skipped as a pair.
  for (int k = 0; k < out->size(); ++k) {
    const QChar c = out->at(k);
    if (c.unicode() == 0) {
      *why = QStringLiteral("it holds a zero character");
      return false;
    }
    if (c.isHighSurrogate() && k + 1 < out->size() && out->at(k + 1).isLowSurrogate()) {
      ++k;
      continue;
    }
    if (c.isSurrogate()) {
      *why = QStringLiteral("an escape in it gives half a character (\\x%1)").arg(c.unicode(), 4, 16, QLatin1Char('0'));
      return false;
    }
  }
  return true;
}

// A text as this class writes it: plain where the reader takes it back as
// it is, else quoted with escapes.
QByteArray EncodeValue(const QString& v) {
  // Plain only when DecodeValue gives the same text back: the reader trims blanks at both ends,
  // and a leading quote or @ would be read specially. A backslash, a control character or a lone
  // surrogate also forces quoting. Example: C:\data becomes "C:\\data".
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  bool plain = v.isEmpty() || (!blank(v.front()) && !blank(v.back()) && !v.startsWith(QLatin1Char('"')) &&
                               !v.startsWith(QLatin1Char('@')));
  for (int i = 0; plain && i < v.size(); ++i) {
    const ushort u = v.at(i).unicode();
    if (u < 0x20 || u == 0x7f || u == '\\' || (v.at(i).isSurrogate() && !(v.at(i).isHighSurrogate() && i + 1 < v.size() &&
                                                                           v.at(i + 1).isLowSurrogate())))
      plain = false;
    if (v.at(i).isHighSurrogate()) ++i;
  }
  if (plain) return v.toUtf8();
  QByteArray out = "\"";
  for (int i = 0; i < v.size(); ++i) {
    const QChar c = v.at(i);
    const ushort u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < v.size() && v.at(i + 1).isLowSurrogate()) {
      out += v.mid(i, 2).toUtf8();
      ++i;
    } else if (u == '\\') {
      out += "\\\\";
    } else if (u == '"') {
      out += "\\\"";
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f || c.isSurrogate()) {
      // Exactly four digits, matching the reader's maximum, so a hexadecimal letter after the
      // escape is not taken into it: U+0001 becomes \x0001.
      out += "\\x" + QByteArray::number(u, 16).rightJustified(4, '0');
    } else {
      out += QString(c).toUtf8();
    }
  }
  return out + "\"";
}

}  // namespace

// m_valueProblems is not cleared here. LoadImpl clears it before each load.
bool VelkoSettings::ReadFile(QString* why) {
  m_lines.clear();
  m_loadedEntries.clear();
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    return false;
  }
  QByteArray content = file.readAll();
  file.close();
  if (content.isEmpty()) {
    *why = QStringLiteral("is empty");
    return false;
  }
  if (content.contains('\0')) {
    *why = QStringLiteral("is damaged (binary data)");
    return false;
  }
  // Remembered so that Compose writes the BOM back.
  m_bom = content.startsWith(kBom);
  if (m_bom) content.remove(0, 3);
  // A rewritten line keeps its own line end; an added one takes that of the
  // line it follows, or the file's (what most of its lines end with).
  const int ends = content.count('\n');
  // Example: 3 newlines, of which 2 are CRLF, gives 4 > 3, so new lines get CRLF. With 1 of 2,
  // they get LF.
  m_crlf = ends > 0 && content.count("\r\n") * 2 > ends;
  m_finalEnd = content.endsWith('\n');
  // Without the chop, split would give an empty last line. Each raw line keeps a trailing \r,
  // because the split is on \n alone.
  if (m_finalEnd) content.chop(1);
  QString group;
  int number = 0;
  for (const QByteArray& raw : content.split('\n')) {
    ++number;
    Line line{raw, group, QString()};
    const QByteArray text = raw.trimmed();
    // Blank and comment lines are kept as text, tagged with the current group, so that Compose can
    // find the end of a group.
    if (text.isEmpty() || text.startsWith(';') || text.startsWith('#')) {
      m_lines.append(line);
      continue;
    }
    if (text.startsWith('[') && text.endsWith(']')) {
      group = QString::fromUtf8(text.mid(1, text.size() - 2).trimmed());
      line.group = group;
      m_lines.append(line);
      continue;
    }
    const int eq = text.indexOf('=');
    const QByteArray key = eq > 0 ? text.left(eq).trimmed() : QByteArray();
    // Lines of the old group are not reported, because Compose drops them.
    if (group != QLatin1String(kOldGroup)) {
      if (eq < 0) {
        m_valueProblems << QStringLiteral("line %1: it is no setting (it has no \"=\")").arg(number);
      } else if (key.isEmpty()) {
        m_valueProblems << QStringLiteral("line %1: it has no key before its \"=\"").arg(number);
      } else if (!IsUtf8(key)) {
        m_valueProblems << QStringLiteral("line %1: its key is not UTF-8 text").arg(number);
      }
    }
    // Only a line with a usable key gets one. Other lines are kept as raw text that no setting
    // matches.
    if (eq > 0 && !key.isEmpty() && IsUtf8(key)) line.key = QString::fromUtf8(key);
    m_lines.append(line);
  }
  // Compose leaves this line without a newline while it stays last.
  if (!m_finalEnd && !m_lines.isEmpty()) m_lines.last().unended = true;

  // The marker says the file is ours and which layout it has. A later
  // layout (a newer VelkoPC's) is read for the settings this program knows;
  // its other lines, the marker's included, stay as they are.
  bool isNumber = false;
  // A missing marker reads as empty, and toInt then fails, so the file is refused.
  const int format = Value(QStringLiteral("Velko"), QStringLiteral("format")).trimmed().toInt(&isNumber);
  if (!isNumber || format < kFormat) {
    *why = QStringLiteral("is damaged or not a settings file of this program (no format marker)");
    return false;
  }
  if (format > kFormat)
    Log(LOG_WARNING, "[CLIENT]The settings file(%s) has the format(%d) of a later VelkoPC, the settings of format(%d) "
        "are read from it and its other lines are kept!!!", QFile::encodeName(m_path).constData(), format, kFormat);
  // A problem recorded while reading cipher_key, such as non-UTF-8 bytes, counts as damage.
  const int problemsBefore = m_valueProblems.size();
  const QString keyHex = Value(QStringLiteral("Security"), QStringLiteral("cipher_key"));
  QByteArray key = QByteArray::fromHex(keyHex.toLatin1());
  // (a key that cannot be read is no key: a new one would take its line)
  if (m_valueProblems.size() != problemsBefore ||
      (!keyHex.isEmpty() && (keyHex.size() != 32 || key.size() != 16 || key.toHex() != keyHex.toLatin1().toLower()))) {
    *why = QStringLiteral("is damaged (the cipher key is not 32 hexadecimal digits)");
    return false;
  }
  const QString tag = Value(QStringLiteral("Camera"), QStringLiteral("digest_tag"));
  // Counted in UTF-8 bytes, so a letter outside ASCII counts 2 to 4.
  if (tag.toUtf8().size() > kMaxDigestTagBytes) {
    *why = QStringLiteral("is damaged (the camera digest tag is longer than %1 bytes)").arg(kMaxDigestTagBytes);
    return false;
  }
  if (keyHex.isEmpty()) {
    // Whether any camera password is lost by it is the device list's to
    // say: it names each camera whose stored password it cannot read.
    Log(LOG_INFO, "[CLIENT]No cipher key in the settings, a new one was made!!!");
    key = RandomKey();
    // m_keyMade makes LoadImpl write the file at once.
    m_keyMade = true;
  }
  m_cipherKey = key;
  m_account = Value(QStringLiteral("Platform"), QStringLiteral("account"));
  m_password = Value(QStringLiteral("Platform"), QStringLiteral("password"));
  m_platformHost = Value(QStringLiteral("Platform"), QStringLiteral("host"));
  m_platformIp = Value(QStringLiteral("Platform"), QStringLiteral("ip"));
  m_defaultCameraPassword = Value(QStringLiteral("Camera"), QStringLiteral("default_password"));
  // An empty tag falls back to the library's default, as SetDigestTag does.
  m_digestTag = tag.isEmpty() ? QStringLiteral(P2P_DIGEST_TAG) : tag;
  m_peerlinkInit = Value(QStringLiteral("Peerlink"), QStringLiteral("init"));
  m_soundDevice = Value(QStringLiteral("Sound"), QStringLiteral("device"));
  m_displayXVideo = Switch(QStringLiteral("Display"), QStringLiteral("xvideo"), true);
  m_displayShm = Switch(QStringLiteral("Display"), QStringLiteral("shm"), true);
  // These are the values as read. Compose rewrites only the lines whose values differ from them.
  m_loadedEntries = Entries();
  for (Entry& e : m_loadedEntries)
    if (e.key == QLatin1String("cipher_key")) e.value = m_keyMade ? keyHex : QString::fromLatin1(key.toHex());  // a key made now is written
  return true;
}

QString VelkoSettings::Value(const QString& group, const QString& key) {
  // Searched from the end, so with a key repeated in a group the last line wins, the same line
  // Compose would rewrite.
  for (int i = m_lines.size() - 1; i >= 0; --i) {
    const Line& line = m_lines[i];
    if (line.key != key || line.group != group) continue;
    const QByteArray raw = line.raw.mid(line.raw.indexOf('=') + 1).trimmed();
    QString text, why;
    // Present but empty gives empty non-null text, and missing or undecodable gives a null
    // QString. The decode problem is recorded in m_valueProblems.
    if (DecodeValue(raw, &text, &why)) return text.isNull() ? QString(QLatin1String("")) : text;
    m_valueProblems << QStringLiteral("[%1] %2: %3").arg(group, key, why);
    return QString();
  }
  return QString();
}

bool VelkoSettings::Switch(const QString& group, const QString& key, bool fallback) {
  // Case-insensitive: "TRUE" and "1" count as true, while "yes" is recorded as a problem and gives
  // the fallback.
  const QString text = Value(group, key).trimmed().toLower();
  if (text.isEmpty()) return fallback;
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  m_valueProblems << QStringLiteral("[%1] %2: it is neither true nor false").arg(group, key);
  return fallback;
}

// Every setting the file holds. The order decides where groups missing from the file are appended.
QList<VelkoSettings::Entry> VelkoSettings::Entries() const {
  auto on = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  return {
      {QStringLiteral("Velko"), QStringLiteral("format"), QString::number(kFormat)},
      {QStringLiteral("Platform"), QStringLiteral("account"), m_account},
      {QStringLiteral("Platform"), QStringLiteral("password"), m_password},
      {QStringLiteral("Platform"), QStringLiteral("host"), m_platformHost},
      {QStringLiteral("Platform"), QStringLiteral("ip"), m_platformIp},
      {QStringLiteral("Security"), QStringLiteral("cipher_key"), QString::fromLatin1(m_cipherKey.toHex())},
      {QStringLiteral("Camera"), QStringLiteral("default_password"), m_defaultCameraPassword},
      {QStringLiteral("Camera"), QStringLiteral("digest_tag"), m_digestTag},
      {QStringLiteral("Peerlink"), QStringLiteral("init"), m_peerlinkInit},
      {QStringLiteral("Sound"), QStringLiteral("device"), m_soundDevice},
      {QStringLiteral("Display"), QStringLiteral("xvideo"), on(m_displayXVideo)},
      {QStringLiteral("Display"), QStringLiteral("shm"), on(m_displayShm)},
  };
}

// Gives the bytes before \n: "\r" or nothing, copied from the nearest line at or before i that has
// its own end. With none, the file's majority line end is used.
QByteArray VelkoSettings::EndAfter(const QList<Line>& lines, int i) const {
  for (int j = std::min(i, static_cast<int>(lines.size()) - 1); j >= 0; --j)
    if (!lines[j].unended) return lines[j].raw.endsWith('\r') ? QByteArray("\r") : QByteArray();
  return m_crlf ? QByteArray("\r") : QByteArray();
}

// The lines come from the file, minus the old group. Entries are then either edited in place or
// inserted, and the result is joined with newlines.
QByteArray VelkoSettings::Compose() const {
  QList<Line> lines;
  for (const Line& line : m_lines)
    if (line.group != QLatin1String(kOldGroup)) lines.append(line);
  // A null key finds the group's last non-blank line of any kind, such as its header, an entry or
  // a comment. A new key is inserted after that line.
  auto lastOf = [&lines](const QString& group, const QString& key) {
    for (int i = lines.size() - 1; i >= 0; --i)
      if (lines[i].group == group && (key.isNull() ? !lines[i].raw.trimmed().isEmpty() : lines[i].key == key))
        return i;
    return -1;
  };
  for (const Entry& e : Entries()) {
    const QByteArray entry = e.key.toUtf8() + '=' + EncodeValue(e.value);
    const int at = lastOf(e.group, e.key);
    if (at >= 0) {
      // A value as it was read keeps its line byte for byte (also one that
      // could not be used); a changed one is written anew.
      bool same = false;
      // An entry missing from m_loadedEntries, such as after MakeFresh, is never the same, so it
      // is written.
      for (const Entry& was : m_loadedEntries)
        if (was.group == e.group && was.key == e.key) same = was.value == e.value;
      // The line keeps its own CRLF or LF end.
      if (!same) lines[at].raw = entry + (lines[at].raw.endsWith('\r') ? QByteArray("\r") : QByteArray());
      continue;
    }
    // A key the file lacks goes after the last line of its group, or into
    // the group added at the end.
    const int after = lastOf(e.group, QString());
    if (after >= 0) {
      lines.insert(after + 1, Line{entry + EndAfter(lines, after), e.group, e.key});
      continue;
    }
    const QByteArray end = lines.isEmpty() ? (m_crlf ? QByteArray("\r") : QByteArray())
                                           : EndAfter(lines, lines.size() - 1);
    // A blank line separates the new group from the text before it, unless the last line is
    // already blank.
    if (!lines.isEmpty() && !lines.last().raw.trimmed().isEmpty()) lines.append(Line{end, QString(), QString()});
    lines.append(Line{'[' + e.group.toUtf8() + ']' + end, e.group, QString()});
    lines.append(Line{entry + end, e.group, e.key});
  }
  QByteArray out = m_bom ? QByteArray(kBom) : QByteArray();
  for (int i = 0; i < lines.size(); ++i) {
    out += lines[i].raw;
    if (i + 1 < lines.size()) {
      // The file's last line had no end: with lines after it now, it gets
      // the end its neighbours have.
      if (lines[i].unended) out += EndAfter(lines, i);
      out += '\n';
    } else if (!lines[i].unended) {
      out += '\n';
    }
  }
  return out;
}

bool VelkoSettings::WriteFile() {
  // m_writable is false for a file that was left alone or could not be written, so Save writes
  // nothing.
  if (!m_writable) return false;
  // Written beside (mode 0600), synced, renamed into place and the folder
  // synced, so a crash leaves the old file or the new one; a file this
  // process may not write is left as it is.
  std::string error;
  if (!velko::sqlitedb::WriteFileAtomically(QFile::encodeName(m_path).toStdString(), Compose().toStdString(), &error)) {
    Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Save", __LINE__, error.c_str());
    return false;
  }
  return true;
}

VelkoSettings::LoadResult VelkoSettings::Load() {
  // m_loaded keeps the result of the last Load.
  m_loaded = LoadImpl();
  return m_loaded;
}

VelkoSettings::LoadResult VelkoSettings::LoadImpl() {
  m_problem.clear();
  m_keptAside.clear();
  m_valueProblems.clear();
  m_openError.clear();
  // Each load starts writable, and each failing path below clears it.
  m_writable = true;
  const QByteArray path = QFile::encodeName(m_path);
  struct stat st {};
  // lstat also succeeds on a link to nothing. stat then fails, so such an entry is treated as not
  // a file and left alone rather than replaced.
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
      // Opened only to test the read right, then closed at once. ReadFile does the reading.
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
  // A missing file gets the defaults written as a new file.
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
  // Checked before reading, so a read-only file is served but never written.
  const bool readOnly = velko::sqlitedb::IsReadOnlyFile(path.toStdString());
  if (ReadFile(&why)) {
    // What cannot be used stays in the file as written; the user is told.
    for (const QString& p : m_valueProblems)
      Log(LOG_WARNING, "%s(%d):%s, %s: not used, left in the file as written!!!", "VelkoSettings::Load", __LINE__,
          ToGbk(m_path).constData(), ToGbk(p).constData());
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
      m_problem = QStringLiteral("%1 was read, but its new cipher key cannot be written; the settings hold for this "
                                 "run only").arg(m_path);
      Log(LOG_ERROR, "%s(%d):%s!!!", "VelkoSettings::Load", __LINE__, ToGbk(m_problem).constData());
      return LoadResult::kNotWritable;
    }
    return LoadResult::kLoaded;
  }
  // Keep the file aside under a new name: nothing of it is lost.
  MakeFresh();
  // Problems found in the damaged file do not concern the fresh settings.
  m_valueProblems.clear();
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

// Setters change only memory. Nothing reaches the file until Save.
bool VelkoSettings::Save() { return WriteFile(); }

void VelkoSettings::SetPlatformAccount(const QString& account, const QString& password) {
  m_account = account;
  m_password = password;
}

void VelkoSettings::SetDefaultCameraPassword(const QString& password) { m_defaultCameraPassword = password; }

// An empty tag stores the library's default rather than nothing.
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
  // A variable that is set overrides the file even when empty.
  return EnvSet("VELKO_PEERLINK_INIT") ? Env("VELKO_PEERLINK_INIT") : m_peerlinkInit;
}
QString VelkoSettings::PlatformHost() const {
  return EnvSet("TUNNIX_PLATFORM_HOST") ? Env("TUNNIX_PLATFORM_HOST") : m_platformHost;
}
QString VelkoSettings::PlatformIp() const {
  return EnvSet("TUNNIX_PLATFORM_IP") ? Env("TUNNIX_PLATFORM_IP") : m_platformIp;
}
QString VelkoSettings::SoundDevice() const {
  // Unlike the other overrides, an empty sound variable does not count, and "default" is used when
  // neither gives a name.
  const QString env = Env("VELKO_SOUND_DEVICE");
  if (!env.isEmpty()) return env;
  return m_soundDevice.isEmpty() ? QStringLiteral("default") : m_soundDevice;
}
bool VelkoSettings::DisplayXVideo() const { return EnvSwitch("VELKO_DISPLAY_XV", m_displayXVideo); }
bool VelkoSettings::DisplayShm() const { return EnvSwitch("VELKO_DISPLAY_SHM", m_displayShm); }

void VelkoSettings::ApplyToLibraries() const {
  // Before Load the key is empty and nothing is passed. After Load it is always 16 bytes.
  if (m_cipherKey.size() == 16) SetPasswordKey(reinterpret_cast<const uint8_t*>(m_cipherKey.constData()));
  P2P_Client_SDK_Set_Option("digest_tag", m_digestTag.toUtf8().constData());
  // A setting overridden by its environment variable, or empty in the file, is not passed to the
  // library.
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
