// 8-bit texts of the program: records, camera messages and the log file are
// GBK; file names and the console are UTF-8 (the locale's codec is left as
// the system has it, so that file names keep working).
#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// The GBK codec (never null: falls back to Latin-1 when Qt has none).
QTextCodec* GbkCodec();
QByteArray ToGbk(const QString& text);
QString FromGbk(const QByteArray& text);
QString FromGbk(const char* text);

// Texts only this program reads back (camera names; the operation log keeps
// its own) are GB18030: GBK's bytes read as in GBK, and every letter has a
// form. FromGbk reads them too (GB18030 is how GBK bytes are read).
QByteArray ToGb18030(const QString& text);
// The bytes a camera name takes in its record (at most 31).
constexpr int kMaxNameBytes = 31;
