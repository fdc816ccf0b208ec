// The device tree of the main window: a press or double-click on an item
// makes it current and is announced; on empty space nothing happens.
#pragma once

#include <QTreeWidget>

class QTreeWid : public QTreeWidget {
  Q_OBJECT
 public:
  explicit QTreeWid(QWidget* parent = nullptr);

 signals:
  void treeLeftMousePress(QTreeWidgetItem* item);
  void MouseDoublePress(QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
