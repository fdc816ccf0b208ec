#include "titledrag.h"

#include <QMouseEvent>
#include <QWidget>

CTitleDrag::CTitleDrag(QWidget* window, int titleHeight)
    : QObject(window), m_window(window), m_titleHeight(titleHeight) {
  window->installEventFilter(this);
}

bool CTitleDrag::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      m_offset = e->globalPos() - m_window->frameGeometry().topLeft();
      m_dragging = m_offset.y() < m_titleHeight;
      return false;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!m_dragging || !(e->buttons() & Qt::LeftButton)) return false;
      m_window->move(e->globalPos() - m_offset);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) m_dragging = false;
      return false;
    default:
      return false;
  }
}
