#include "oplogentry.h"

#include <QDateTime>

#include "textcodec.h"

LogInfo_s MakeOperationLogEntry(const char (&user)[32], const QString& text) {
  LogInfo_s entry;
  std::memset(&entry, 0, sizeof(entry));
  SetFieldText(entry.szTime, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1());
  SetFieldText(entry.szUser, FieldText(user));
  SetFieldText(entry.szText, GbkCut(text, static_cast<int>(sizeof(entry.szText)) - 1));
  return entry;
}

QByteArray GbkCut(const QString& text, int maxBytes) {
  QString rest = text;
  QByteArray bytes = ToGbk(rest);
  while (bytes.size() > maxBytes && !rest.isEmpty()) {
    rest.chop(1);
    bytes = ToGbk(rest);
  }
  return bytes;
}
