/*
 * Breach checks characters before length: it scans from the start and reports the first character
 * that is not a letter a-z or A-Z or a digit. Only when every character passes does it check the
 * length. An empty text passes.
 */
#include "passwordrule.h"

#include <QCoreApplication>

namespace passwordrule {

namespace {

bool Allowed(QChar c) {
  const ushort u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

QString Tr(const char* text) { return QCoreApplication::translate("PasswordRule", text); }

}  // namespace

QString Breach(const QString& password) {
  for (int i = 0; i < password.size(); ++i) {
    const QChar c = password.at(i);
    if (Allowed(c)) continue;
    if (c == QLatin1Char(' ')) return Tr(QT_TRANSLATE_NOOP("PasswordRule", "a space"));
    if (c.isSpace() || c.category() == QChar::Other_Control) return Tr(QT_TRANSLATE_NOOP("PasswordRule", "a blank or control character"));
    // A character outside the Basic Multilingual Plane is named whole.
    const QString shown = c.isHighSurrogate() && i + 1 < password.size() ? password.mid(i, 2) : QString(c);
    return Tr(QT_TRANSLATE_NOOP("PasswordRule", "the character \"%1\"")).arg(shown);
  }
  // The length is counted in UTF-16 units. Because characters are checked first, a 40-character
  // text holding "!" is reported as "the character "!"", not as too long.
  if (password.size() > kMaxChars) return Tr(QT_TRANSLATE_NOOP("PasswordRule", "more than 31 characters"));
  return QString();
}

}  // namespace passwordrule
