// The operation log page on the device manager's real store (norvik.db in a
// temporary folder) and on scripted stores.
#include <string>
#include <vector>

#include <QTableWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "configmgr.h"
#include "logmgr.h"
#include "oplogentry.h"
#include "test_log.h"

namespace {

using configtest::Entry;

// The device manager's store in a folder of its own, for one test.
class NorvikStore {
 public:
  NorvikStore() { EXPECT_EQ(SDK_NORVIK_Init(dir_.path().toUtf8().constData()), 0); }
  ~NorvikStore() { SDK_NORVIK_UnInit(); }
  std::vector<LogInfo_s> Read() {
    std::vector<LogInfo_s> entries(NORVIK_MAX_LOG_READ);
    int32_t count = 0;
    EXPECT_EQ(SDK_NORVIK_ReadLog(entries.data(), &count), 0);
    entries.resize(static_cast<size_t>(count));
    return entries;
  }

 private:
  QTemporaryDir dir_;
};

QStringList Row(QTableWidget* table, int row) {
  QStringList cells;
  for (int c = 0; c < 3; ++c) cells << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
  return cells;
}

QTableWidget* Table(QLogMgr& page) { return page.findChild<QTableWidget*>(QStringLiteral("tableWidget")); }

TEST(LogPage, ShowsTheStoreNewestFirstAndStoresEachNewEntry) {
  NorvikStore store;
  {
    QLogMgr empty(ConfigServices::Real());
    EXPECT_EQ(Table(empty)->rowCount(), 0);
    EXPECT_EQ(Table(empty)->columnCount(), 3);
    EXPECT_EQ(Table(empty)->horizontalHeaderItem(2)->text(), QStringLiteral("Content"));
  }
  for (const char* text : {"A", "B", "C"}) SDK_NORVIK_WriteLog(Entry("2026-01-02 03:04:05", "admin", text));
  QLogMgr page(ConfigServices::Real());
  QTableWidget* table = Table(page);
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(Row(table, 0), (QStringList{"2026-01-02 03:04:05", "admin", "C"}));
  EXPECT_EQ(Row(table, 2)[2], QStringLiteral("A"));

  page.recvLogInfo(Entry("2026-01-02 03:04:06", "admin", "D"));
  EXPECT_EQ(Row(table, 0)[2], QStringLiteral("D"));
  EXPECT_EQ(Row(table, 1)[2], QStringLiteral("C"));
  const std::vector<LogInfo_s> stored = store.Read();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_STREQ(stored.back().szText, "D");
  EXPECT_EQ(table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
  EXPECT_EQ(table->item(0, 1)->textAlignment(), int(Qt::AlignCenter));
}

TEST(LogPage, DecodesTheFieldsAndKeepsLongTextsReadable) {
  ConfigServices services;
  // The user is GBK ("用户"), the time Latin-1; the text fills its field.
  const QByteArray longText(255, 'x');
  LogInfo_s full = Entry("2026-01-02 03:04:05", "\xd3\xc3\xbb\xa7", longText);
  // A time field without its terminator is read to the field's end only.
  std::memset(full.szTime, '9', sizeof full.szTime);
  services.readLog = [&](LogInfo_s* entries, int, int* count) {
    entries[0] = full;
    *count = 1;
    return 0;
  };
  QLogMgr page(services);
  QTableWidget* table = Table(page);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(Row(table, 0)[0], QString(20, QLatin1Char('9')));
  EXPECT_EQ(Row(table, 0)[1], QString::fromUtf8("\xe7\x94\xa8\xe6\x88\xb7"));
  EXPECT_EQ(table->item(0, 2)->toolTip().size(), 255);
}

// The table keeps as many rows as the store keeps entries: the newest.
TEST(LogPage, RowsStayBoundedAndAFailedReadShowsWhatWasRead) {
  ConfigServices services;
  services.logRows = 3;
  QStringList written;
  services.readLog = [](LogInfo_s* entries, int max, int* count) {
    EXPECT_EQ(max, NORVIK_MAX_LOG_READ);
    for (int i = 0; i < 5; ++i) entries[i] = Entry("t", "u", QByteArray("old") + QByteArray::number(i));
    *count = 5;
    return NORVIK_ERR_STORE;
  };
  services.writeLog = [&](const LogInfo_s& e) { written << QString::fromLatin1(FieldText(e.szText)); };
  testlog::Clear();
  QLogMgr page(services);
  EXPECT_TRUE(testlog::Contains("QLogMgr::QLogMgr"));
  EXPECT_TRUE(testlog::Contains("ReadLog failed, ret(-3)!!!"));
  QTableWidget* table = Table(page);
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(Row(table, 0)[2], QStringLiteral("old4"));
  EXPECT_EQ(Row(table, 2)[2], QStringLiteral("old2"));
  for (int i = 0; i < 4; ++i) page.recvLogInfo(Entry("t", "u", QByteArray("new") + QByteArray::number(i)));
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(Row(table, 0)[2], QStringLiteral("new3"));
  EXPECT_EQ(Row(table, 2)[2], QStringLiteral("new1"));
  EXPECT_EQ(written.size(), 4);
}

// At the real bound the page and the store agree: both keep the newest
// NORVIK_LOG_KEEP entries.
TEST(LogPage, AtTheStoresBoundPageAndStoreKeepTheSameEntries) {
  NorvikStore store;
  for (int i = 0; i < NORVIK_LOG_KEEP; ++i)
    ASSERT_EQ(SDK_NORVIK_WriteLog(Entry("t", "u", QByteArray::number(i))), 0);
  QLogMgr page(ConfigServices::Real());
  EXPECT_EQ(page.RowLimit(), NORVIK_LOG_KEEP);
  QTableWidget* table = Table(page);
  ASSERT_EQ(table->rowCount(), NORVIK_LOG_KEEP);
  page.recvLogInfo(Entry("t", "u", "newest"));
  page.recvLogInfo(Entry("t", "u", "newer still"));
  ASSERT_EQ(table->rowCount(), NORVIK_LOG_KEEP);
  EXPECT_EQ(Row(table, 0)[2], QStringLiteral("newer still"));
  EXPECT_EQ(Row(table, NORVIK_LOG_KEEP - 1)[2], QStringLiteral("2"));
  const std::vector<LogInfo_s> stored = store.Read();
  ASSERT_EQ(stored.size(), size_t(NORVIK_LOG_KEEP));
  EXPECT_STREQ(stored.front().szText, "2");
}

// Entries keep every letter (GB18030 in the store, where GBK lost the "ä" of
// "Gerät") and show in the language the user reads now: the program's own
// entries, written in English, in German, or in German an older program
// stored as GBK, follow the current language, with a space after the colon
// also where an older program wrote none; other texts show as stored.
TEST(LogPage, EntriesKeepEveryLetterAndShowInTheCurrentLanguage) {
  oplog::SetKnownTranslations({QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en.qm"),
                               QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en2gm.qm")});
  NorvikStore store;
  const char user[32] = "admin";
  // What the program writes now.
  const LogInfo_s online = oplog::MakeEntry(user, oplog::Text(oplog::Form::kDeviceOnline, QStringLiteral("DEMO001")));
  const LogInfo_s free = oplog::MakeEntry(user, QStringLiteral("Notiz: Gr\u00f6\u00dfe \u00e4ndern \u8bbe\u5907 \U0001F600"));
  // What older programs wrote: German, whole (a GBK letter) or with its
  // "ä" lost to "?", and English.
  const LogInfo_s oldGerman = Entry("t", "admin", "Benutzer angemeldet");
  const LogInfo_s oldLost = Entry("t", "admin", "Ger?t:DEMO002 online");
  const LogInfo_s oldEnglish = Entry("t", "admin", "Add device:DEMO003");
  for (const LogInfo_s& e : {online, free, oldGerman, oldLost, oldEnglish}) ASSERT_EQ(SDK_NORVIK_WriteLog(e), 0);
  const std::vector<LogInfo_s> stored = store.Read();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(FieldText(stored[0].szText), QByteArray("Device: DEMO001 Online"));
  EXPECT_EQ(oplog::Decode(FieldText(stored[1].szText)), QStringLiteral("Notiz: Gr\u00f6\u00dfe \u00e4ndern \u8bbe\u5907 \U0001F600"))
      << "a letter was lost on the way to the store";

  struct Lang {
    const char* qm;
    QStringList rows;  // newest first
  } const langs[] = {
      {"/translate_en.qm",
       {QStringLiteral("Add device: DEMO003"), QStringLiteral("Device: DEMO002 Online"), QStringLiteral("User login"),
        QStringLiteral("Notiz: Gr\u00f6\u00dfe \u00e4ndern \u8bbe\u5907 \U0001F600"), QStringLiteral("Device: DEMO001 Online")}},
      {"/translate_en2gm.qm",
       {QStringLiteral("Ger\u00e4t hinzugef\u00fcgt: DEMO003"), QStringLiteral("Ger\u00e4t: DEMO002 online"),
        QStringLiteral("Benutzer angemeldet"), QStringLiteral("Notiz: Gr\u00f6\u00dfe \u00e4ndern \u8bbe\u5907 \U0001F600"),
        QStringLiteral("Ger\u00e4t: DEMO001 online")}},
  };
  QTranslator translator;
  for (const Lang& l : langs) {
    SCOPED_TRACE(l.qm);
    ASSERT_TRUE(translator.load(QStringLiteral(VELKO_LANGUAGE_DIR) + QLatin1String(l.qm)));
    QCoreApplication::installTranslator(&translator);
    QLogMgr page(ConfigServices::Real());
    QTableWidget* table = Table(page);
    ASSERT_EQ(table->rowCount(), 5);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(Row(table, r)[2], l.rows[r]) << "row " << r;
    // A page already shown follows a change of language.
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(Row(table, 4)[2], QStringLiteral("Device: DEMO001 Online"));
  }
  oplog::SetKnownTranslations({});
}

}  // namespace
