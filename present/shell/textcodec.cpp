#include "textcodec.h"

#include <QTextCodec>

QTextCodec* GbkCodec() {
  static QTextCodec* codec = [] {
    QTextCodec* c = QTextCodec::codecForName("GBK");
    return c ? c : QTextCodec::codecForName("ISO-8859-1");
  }();
  return codec;
}

QByteArray ToGbk(const QString& text) { return GbkCodec()->fromUnicode(text); }
QString FromGbk(const QByteArray& text) { return GbkCodec()->toUnicode(text); }
QString FromGbk(const char* text) { return GbkCodec()->toUnicode(text ? text : ""); }
