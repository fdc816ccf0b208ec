#include "textcodec.h"

#include <QTextCodec>

QTextCodec* GbkCodec() {
  static QTextCodec* codec = [] {
    QTextCodec* c = QTextCodec::codecForName("GBK");
    return c ? c : QTextCodec::codecForName("ISO-8859-1");
  }();
  return codec;
}

namespace {
// Reads GBK as GBK does, and the four-byte forms GBK lacks.
QTextCodec* ReadCodec() {
  static QTextCodec* codec = [] {
    QTextCodec* c = QTextCodec::codecForName("GB18030");
    return c ? c : GbkCodec();
  }();
  return codec;
}
}  // namespace

QByteArray ToGbk(const QString& text) { return GbkCodec()->fromUnicode(text); }
QString FromGbk(const QByteArray& text) { return ReadCodec()->toUnicode(text); }
QString FromGbk(const char* text) { return ReadCodec()->toUnicode(text ? text : ""); }
QByteArray ToGb18030(const QString& text) { return ReadCodec()->fromUnicode(text); }
