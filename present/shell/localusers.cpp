#include "localusers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QFile>
#include <QFileInfo>

#include "devicerecords.h"
#include "log.h"
#include "storefile.h"
#include "textcodec.h"

namespace {

// A text field as the program writes it: a text without control characters,
// ended within the field and followed by zero bytes only.
template <size_t N>
bool TextField(const char (&field)[N]) {
  const size_t n = strnlen(field, N);
  if (n == N) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(field[i]) < 0x20 || field[i] == 0x7f) return false;
  for (size_t i = n; i < N; ++i)
    if (field[i] != 0) return false;
  return true;
}

}  // namespace

bool CLocalUsers::IsSound(const LocalUsr_s& r) {
  // The password field holds text only when the login was remembered.
  const bool password = r.bRemember == 1 ? r.szPassword[0] != '\0' : r.szPassword[0] == '\0';
  return TextField(r.szUser) && r.szUser[0] != '\0' && TextField(r.szPassword) && r.bRemember <= 1 && password &&
         r.reserved[0] == 0 && r.reserved[1] == 0 && r.reserved[2] == 0 && (r.nLanguage == 0 || r.nLanguage == 1);
}

bool CLocalUsers::Read() {
  m_records.clear();
  m_keptAside.clear();
  m_problem.clear();
  const QByteArray path = QFile::encodeName(m_path);
  QFile file(m_path);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      m_problem = QStringLiteral("%1 cannot be made: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
      Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QLogin::GetLocalUsr", __LINE__,
          ToGbk(m_path).constData(), errno);
      m_state = State::kFailed;
      return false;
    }
    ::close(fd);
    velko::sqlitedb::SyncFolder(velko::sqlitedb::FolderOf(path.toStdString()));
    m_state = State::kCreated;
    return true;
  }
  // A file that is there but cannot be opened (another user's, no read
  // right, a folder in its place) is left as it is: nothing is remembered
  // this time, and nothing is written in its place.
  const bool isFile = ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
  if (!isFile || !file.open(QIODevice::ReadOnly)) {
    const QString why = !isFile ? (S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file")
                                                       : QStringLiteral("it is not a file"))
                                : file.errorString();
    m_problem = QStringLiteral("%1 cannot be opened: %2").arg(m_path, why);
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QLogin::GetLocalUsr", __LINE__,
        ToGbk(m_path).constData(), errno);
    m_state = State::kUnopenable;
    return false;
  }
  const QByteArray content = file.readAll();
  file.close();
  const int count = content.size() / static_cast<int>(sizeof(LocalUsr_s));
  LogFileOnly(LOG_INFO, "[LOGIN]Remembered login count is %d!!!", count);
  // The records are the program's only when every whole one is: a file of
  // another kind may hold blocks that look like records by chance, and
  // nothing of it is taken over.
  int unsound = 0;
  for (int i = 0; i < count; ++i) {
    LocalUsr_s r;
    std::memcpy(&r, content.constData() + i * sizeof(LocalUsr_s), sizeof(r));
    if (IsSound(r)) {
      m_records.append(r);
    } else {
      ++unsound;
    }
  }
  if (unsound > 0) m_records.clear();
  const int tail = content.size() % static_cast<int>(sizeof(LocalUsr_s));
  const bool readOnly = velko::sqlitedb::IsReadOnlyFile(path.toStdString());
  if (unsound == 0 && tail == 0) {
    if (!readOnly) velko::sqlitedb::MakePrivate(path.toStdString());
    m_state = readOnly ? State::kReadOnly : State::kRead;
    return true;
  }
  // Nothing of it is lost: the file is kept aside whole, and what is sound
  // goes on in a new one.
  const QString why = unsound != 0 ? QStringLiteral("is not the program's (%1 of its %2 records are not)").arg(unsound).arg(count)
                                   : QStringLiteral("ends in a partial record of %1 bytes").arg(tail);
  std::string aside, error;
  if (!velko::sqlitedb::KeepAside(path.toStdString(), &aside, &error)) {
    m_problem = QStringLiteral("%1 %2 and cannot be kept aside (%3)").arg(m_path, why, QString::fromLocal8Bit(error.c_str()));
    Log(LOG_ERROR, "%s(%d):%s!!!", "CLocalUsers::Read", __LINE__, ToGbk(m_problem).constData());
    // What is sound is still served; the file is not rewritten.
    m_state = State::kReadOnly;
    return true;
  }
  m_keptAside = QFile::decodeName(aside.c_str());
  m_problem = QStringLiteral("%1 %2; it was kept as %3, %4 records were kept")
                  .arg(m_path, why, m_keptAside)
                  .arg(m_records.size());
  Log(LOG_ERROR, "%s(%d):%s!!!", "CLocalUsers::Read", __LINE__, ToGbk(m_problem).constData());
  if (!Write(m_records)) Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "CLocalUsers::Read", __LINE__,
                             ToGbk(m_path).constData(), errno);
  m_state = State::kRenewed;
  return true;
}

bool CLocalUsers::Write(const QList<LocalUsr_s>& records) {
  std::string bytes;
  for (const LocalUsr_s& r : records) bytes.append(reinterpret_cast<const char*>(&r), sizeof(LocalUsr_s));
  std::string error;
  return velko::sqlitedb::WriteFileAtomically(QFile::encodeName(m_path).toStdString(), bytes, &error);
}

bool CLocalUsers::Save(const LocalUsr_s& record) {
  // A record the reader would not take back (a name with control characters,
  // say) would make the whole file look foreign at the next start.
  if (!IsSound(record)) {
    Log(LOG_ERROR, "%s(%d):Login of user(%s) not remembered: it cannot be stored!!!", "QLogin::SaveUsrInfo", __LINE__,
        FieldText(record.szUser).toHex().constData());
    return false;
  }
  QList<LocalUsr_s> records = m_records;
  const QByteArray user = FieldText(record.szUser);
  bool replaced = false;
  for (LocalUsr_s& r : records) {
    if (FieldText(r.szUser) == user) {
      r = record;
      replaced = true;
      break;
    }
  }
  if (!replaced) records.append(record);
  if (m_state == State::kReadOnly || m_state == State::kUnopenable || !Write(records)) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QLogin::SaveUsrInfo", __LINE__,
        ToGbk(m_path).constData(), errno);
    return false;
  }
  m_records = records;
  return true;
}
