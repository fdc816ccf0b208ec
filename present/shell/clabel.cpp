#include "clabel.h"

#include <QLinearGradient>
#include <QPainter>

CLabel::CLabel(QWidget* parent) : QLabel(parent) {
  setStyleSheet(QStringLiteral(
      "QWidget {background:transparent;border:0px;color:white;font-weight:bold;font-size:16px};"));
}

void CLabel::setPixmap(const QPixmap& picture) {
  m_picture = picture;
  update();
}

void CLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect r = rect();
  QLinearGradient veil(r.topLeft(), r.bottomLeft());
  veil.setColorAt(0, QColor(m_red, m_green, m_blue, m_alpha));
  painter.setPen(QPen(Qt::NoBrush, 1));
  painter.setBrush(veil);
  painter.drawRect(r);
  if (!m_picture.isNull()) painter.drawPixmap(r, m_picture);
}
