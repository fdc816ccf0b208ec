#include "oplogentry.h"

#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QTextCodec>
#include <QTranslator>

#include "textcodec.h"

namespace oplog {

namespace {

constexpr char kContext[] = "OperationLog";

struct FormText {
  const char* head;  // before the argument
  const char* tail;  // after it (null: none)
  bool argument;
};

// In the order of Form.
const FormText kForms[] = {
    {QT_TRANSLATE_NOOP("OperationLog", "User login"), nullptr, false},
    {QT_TRANSLATE_NOOP("OperationLog", "User exit"), nullptr, false},
    {QT_TRANSLATE_NOOP("OperationLog", "Device:"), QT_TRANSLATE_NOOP("OperationLog", " Online"), true},
    {QT_TRANSLATE_NOOP("OperationLog", "Device:"), QT_TRANSLATE_NOOP("OperationLog", " Offline"), true},
    {QT_TRANSLATE_NOOP("OperationLog", "Add device:"), nullptr, true},
    {QT_TRANSLATE_NOOP("OperationLog", "Remove device:"), nullptr, true},
    {QT_TRANSLATE_NOOP("OperationLog", "Rename:"), nullptr, true},
    {QT_TRANSLATE_NOOP("OperationLog", "Change Password:"), nullptr, true},
};

QTextCodec* Codec() {
  static QTextCodec* codec = [] {
    QTextCodec* c = QTextCodec::codecForName("GB18030");
    return c ? c : QTextCodec::codecForName("UTF-8");
  }();
  return codec;
}

QByteArray EncodeCut(const QString& text, int maxBytes) {
  QString rest = text;
  QByteArray bytes = Codec()->fromUnicode(rest);
  while (bytes.size() > maxBytes && !rest.isEmpty()) {
    rest.chop(rest.size() >= 2 && rest.at(rest.size() - 1).isLowSurrogate() ? 2 : 1);
    bytes = Codec()->fromUnicode(rest);
  }
  return bytes;
}

std::mutex g_knownMutex;
bool g_knownSet = false;
bool g_knownLoaded = false;
QStringList g_knownFiles;
std::vector<std::unique_ptr<QTranslator>> g_known;  // loaded on first use
QHash<QString, QStringList> g_renderings;             // by text and current language

// Every rendering of a source text an entry may hold: the English text, the
// current translation, the one of each known language, and each of those as
// an older program stored it (GBK, where a letter it could not hold became
// "?").
QStringList Renderings(const char* source) {
  QStringList all{QString::fromLatin1(source), QCoreApplication::translate(kContext, source)};
  std::lock_guard<std::mutex> lock(g_knownMutex);
  // Worked out once per text and current language: a page reads thousands.
  const QString key = all.at(0) + QChar(1) + all.at(1);
  const auto hit = g_renderings.constFind(key);
  if (hit != g_renderings.constEnd() && g_knownLoaded) return *hit;
  {
    if (!g_knownLoaded) {
      g_knownLoaded = true;
      QStringList files = g_knownFiles;
      if (!g_knownSet) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/language/");
        files = QStringList{dir + QStringLiteral("translate_en.qm"), dir + QStringLiteral("translate_en2gm.qm")};
      }
      for (const QString& f : files) {
        auto t = std::make_unique<QTranslator>();
        if (t->load(f)) g_known.push_back(std::move(t));
      }
    }
    for (const auto& t : g_known) {
      const QString text = t->translate(kContext, source);
      if (!text.isEmpty()) all << text;
    }
  }
  const int n = all.size();
  for (int i = 0; i < n; ++i) all << FromGbk(ToGbk(all.at(i)));
  all.removeDuplicates();
  g_renderings.insert(key, all);
  return all;
}

}  // namespace

QString Camera(const QString& name, const QString& id) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty() || trimmed == id) return id;
  return QStringLiteral("%1 (%2)").arg(trimmed, id);
}

// The head and the argument: a head that ends in a colon is followed by a
// space, as text is written ("Rename: Garden (DEMO002)").
namespace {
QString Joined(const QString& head, const QString& argument) {
  if (argument.isEmpty() || !(head.endsWith(QLatin1Char(':')) || head.endsWith(QChar(0xFF1A)))) return head + argument;
  return head + QLatin1Char(' ') + argument;
}
}  // namespace

QString Text(Form form, const QString& argument) {
  const FormText& f = kForms[static_cast<int>(form)];
  QString text = QString::fromLatin1(f.head);
  if (f.argument) text = Joined(text, argument);
  if (f.tail) text += QString::fromLatin1(f.tail);
  return text;
}

LogInfo_s MakeEntry(const QByteArray& user, const QString& text) {
  LogInfo_s entry;
  std::memset(&entry, 0, sizeof(entry));
  SetFieldText(entry.szTime, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1());
  SetFieldText(entry.szUser, user.left(static_cast<int>(sizeof(entry.szUser)) - 1));
  SetFieldText(entry.szText, EncodeCut(text, static_cast<int>(sizeof(entry.szText)) - 1));
  return entry;
}

LogInfo_s MakeEntry(const char (&user)[32], const QString& text) { return MakeEntry(FieldText(user), text); }

QString Decode(const QByteArray& stored) { return Codec()->toUnicode(stored); }

QString Shown(const QString& storedText) {
  for (const FormText& f : kForms) {
    const QStringList heads = Renderings(f.head);
    const QStringList tails = f.tail ? Renderings(f.tail) : QStringList{QString()};
    for (const QString& head : heads) {
      if (!storedText.startsWith(head)) continue;
      for (const QString& tail : tails) {
        if (!storedText.endsWith(tail) || storedText.size() < head.size() + tail.size()) continue;
        QString argument = storedText.mid(head.size(), storedText.size() - head.size() - tail.size());
        if (!f.argument && !argument.isEmpty()) continue;
        // Older programs wrote the argument right after the colon.
        if (argument.startsWith(QLatin1Char(' '))) argument.remove(0, 1);
        QString shown = Joined(QCoreApplication::translate(kContext, f.head), argument);
        if (f.tail) shown += QCoreApplication::translate(kContext, f.tail);
        return shown;
      }
    }
  }
  return storedText;
}

void SetKnownTranslations(const QStringList& qmFiles) {
  std::lock_guard<std::mutex> lock(g_knownMutex);
  g_knownSet = true;
  g_knownFiles = qmFiles;
  g_known.clear();
  g_knownLoaded = false;
  g_renderings.clear();
}

}  // namespace oplog

LogInfo_s MakeOperationLogEntry(const char (&user)[32], const QString& text) { return oplog::MakeEntry(user, text); }

QByteArray GbkCut(const QString& text, int maxBytes) {
  QString rest = text;
  QByteArray bytes = ToGbk(rest);
  while (bytes.size() > maxBytes && !rest.isEmpty()) {
    rest.chop(1);
    bytes = ToGbk(rest);
  }
  return bytes;
}
