#include "treewid.h"

#include <QMouseEvent>

QTreeWid::QTreeWid(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("deviceTree"));
  setFocusPolicy(Qt::NoFocus);
  setHeaderHidden(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setStyleSheet(QStringLiteral(
      "QTreeWidget{background-color:rgb(43,47,51);color:white;border:0px;}"
      "QTreeWidget::item{height:25px;}"
      "QTreeWidget::item:hover{background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
      "stop:0 rgb(120,120,120),stop:0.8 rgb(34,34,34));}"
      "QTreeWidget::item:selected{background-color:rgb(0,128,255);}"));
}

void QTreeWid::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->pos());
  if (!item) return;
  setCurrentItem(item);
  emit treeLeftMousePress(item);
  QTreeWidget::mousePressEvent(event);
}

void QTreeWid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->pos());
  if (!item) return;
  setCurrentItem(item);
  emit MouseDoublePress(item);
  QTreeWidget::mouseDoubleClickEvent(event);
}
