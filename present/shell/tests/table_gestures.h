// A user's gestures on a table, for tests: a column resized by dragging its
// header boundary with the mouse, and the tool tip shown where the pointer
// rests on a cell.
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QTableWidget>
#include <QToolTip>

namespace shelltest {

// Drags the boundary at the right edge of a header section by dx pixels with
// the mouse, as a user resizes a column, and lets the header settle.
inline void DragSectionEdge(QHeaderView* header, int section, int dx) {
  QWidget* area = header->viewport();
  const QPoint from(header->sectionViewportPosition(section) + header->sectionSize(section) - 1, header->height() / 2);
  auto send = [area](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, area->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(area, &event);
  };
  send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 4; ++step) {
    send(QEvent::MouseMove, from + QPoint(dx * step / 4, 0), Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Rests the pointer on a cell: the tool tip the user then sees (empty: none).
// The tip stays shown.
inline QString TipShownAt(QTableWidget* table, int row, int column) {
  QToolTip::hideText();
  const QPoint at = table->visualItemRect(table->item(row, column)).center();
  QHelpEvent event(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
  QApplication::sendEvent(table->viewport(), &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace shelltest
