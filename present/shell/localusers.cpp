#include "localusers.h"

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include "devicerecords.h"
#include "log.h"
#include "textcodec.h"

bool CLocalUsers::Read() {
  m_records.clear();
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) {
    QFile create(m_path);
    if (!create.open(QIODevice::WriteOnly)) {
      Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QLogin::GetLocalUsr", __LINE__,
          ToGbk(m_path).constData(), errno);
      return false;
    }
    return true;
  }
  const QByteArray content = file.readAll();
  const int count = content.size() / static_cast<int>(sizeof(LocalUsr_s));
  Log(LOG_INFO, "[LOGIN]User count is %d!!!", count);
  for (int i = 0; i < count; ++i) {
    LocalUsr_s r;
    std::memcpy(&r, content.constData() + i * sizeof(LocalUsr_s), sizeof(r));
    r.szUser[sizeof(r.szUser) - 1] = '\0';
    r.szPassword[sizeof(r.szPassword) - 1] = '\0';
    m_records.append(r);
  }
  return true;
}

bool CLocalUsers::Save(const LocalUsr_s& record) {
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

  QSaveFile file(m_path);
  bool ok = file.open(QIODevice::WriteOnly);
  for (int i = 0; ok && i < records.size(); ++i)
    ok = file.write(reinterpret_cast<const char*>(&records[i]), sizeof(LocalUsr_s)) == sizeof(LocalUsr_s);
  if (ok) ok = file.commit();
  if (!ok) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QLogin::SaveUsrInfo", __LINE__,
        ToGbk(m_path).constData(), errno);
    return false;
  }
  QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
  m_records = records;
  return true;
}

QByteArray NewRememberToken() {
  QByteArray raw(18, '\0');
  for (char& c : raw) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
  return raw.toBase64();  // 24 characters
}

QByteArray RememberTokenHash(const QByteArray& token) {
  return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}
