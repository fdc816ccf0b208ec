#include "celltips.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

CCellTips::CCellTips(QTableWidget* table) : QObject(table), m_table(table) {
  // A section resized by a drag changes its neighbour too (the stretched last
  // section gives or takes the difference), and the header settles that
  // neighbour's width only after the signal of the dragged one: the tips are
  // set now and once more when the header has settled.
  QHeaderView* header = table->horizontalHeader();
  connect(header, &QHeaderView::sectionResized, this, [this] {
    Update();
    UpdateLater();
  });
  connect(header, &QHeaderView::geometriesChanged, this, &CCellTips::UpdateLater);
  // Whatever else changed a width, the header is painted again before the
  // user sees it.
  header->viewport()->installEventFilter(this);
  connect(table->model(), &QAbstractItemModel::rowsInserted, this, &CCellTips::UpdateLater);  // once the row's items are set
  connect(table->model(), &QAbstractItemModel::dataChanged, this, &CCellTips::UpdateLater);
  table->viewport()->installEventFilter(this);
}

void CCellTips::UpdateLater() {
  if (m_updatePending) return;
  m_updatePending = true;
  QTimer::singleShot(0, this, [this] {
    m_updatePending = false;
    Update();
  });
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
  // The cell is drawn one pixel narrower than its column where the grid
  // line takes that pixel.
  return need <= table->columnWidth(column) - (table->showGrid() ? 1 : 0);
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

QVector<int> CCellTips::Widths() const {
  QVector<int> widths;
  for (int column = 0; column < m_table->columnCount(); ++column) widths << m_table->columnWidth(column);
  return widths;
}

void CCellTips::Update() {
  m_widths = Widths();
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
  if (watched != m_table->viewport()) {
    if (event->type() == QEvent::Paint && Widths() != m_widths) Update();
    return QObject::eventFilter(watched, event);
  }
  if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) Update();
  if (event->type() == QEvent::ToolTip) {
    // The cell under the pointer is judged as it is now, whatever resized
    // it: the view then shows (or not) the tip set here.
    const QModelIndex index = m_table->indexAt(static_cast<QHelpEvent*>(event)->pos());
    if (QTableWidgetItem* item = index.isValid() ? m_table->item(index.row(), index.column()) : nullptr) {
      const QString tip = Fits(m_table, index.row(), index.column()) ? QString() : item->text();
      if (item->toolTip() != tip) item->setToolTip(tip);
    }
  }
  return QObject::eventFilter(watched, event);
}
