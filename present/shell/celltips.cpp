#include "celltips.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

CCellTips::CCellTips(QTableWidget* table) : QObject(table), m_table(table) {
  connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { Update(); });
  connect(table->model(), &QAbstractItemModel::rowsInserted, this, [this] {
    QTimer::singleShot(0, this, &CCellTips::Update);  // once the row's items are set
  });
  connect(table->model(), &QAbstractItemModel::dataChanged, this, [this] {
    QTimer::singleShot(0, this, &CCellTips::Update);
  });
  table->viewport()->installEventFilter(this);
}

CCellTips* CCellTips::Attach(QTableWidget* table) {
  if (auto* existing = table->findChild<CCellTips*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new CCellTips(table);
}

bool CCellTips::Fits(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  if (!item || item->text().isEmpty()) return true;
  const QFont font = item->data(Qt::FontRole).isValid() ? item->font() : table->font();
  // The item's own margins, as the style draws them on either side.
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  const int need = QFontMetrics(font).horizontalAdvance(item->text()) + 2 * margin;
  return need <= table->columnWidth(column);
}

void CCellTips::FitColumns(QTableWidget* table) {
  QHeaderView* header = table->horizontalHeader();
  header->setStretchLastSection(true);
  // The table's own width: its viewport has no size of its own before the
  // table is first laid out.
  const int cap = std::max(60, table->width() / 3);
  for (int column = 0; column + 1 < table->columnCount(); ++column) {
    header->setSectionResizeMode(column, QHeaderView::Interactive);
    table->resizeColumnToContents(column);
    if (table->columnWidth(column) > cap) table->setColumnWidth(column, cap);
  }
}

void CCellTips::Update() {
  for (int row = 0; row < m_table->rowCount(); ++row) {
    for (int column = 0; column < m_table->columnCount(); ++column) {
      QTableWidgetItem* item = m_table->item(row, column);
      if (!item) continue;
      const QString tip = Fits(m_table, row, column) ? QString() : item->text();
      if (item->toolTip() != tip) item->setToolTip(tip);
    }
  }
}

bool CCellTips::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) Update();
  return QObject::eventFilter(watched, event);
}
