// Whole texts in tables: a cell too narrow for its text carries that text as
// its tool tip, so the user can read what the cell cuts. The tips follow the
// columns: they are set again whenever a column or the table changes size.
#pragma once

#include <QObject>

class QTableWidget;

// Keeps the tool tips of the table's cells: a cell whose text does not fit
// its column gets the whole text as its tool tip, one that fits gets none.
// Lives as a child of the table.
class CCellTips : public QObject {
  Q_OBJECT

 public:
  static CCellTips* Attach(QTableWidget* table);
  // Sets the tips now (after rows were added).
  void Update();
  // True when the cell's text fits its column.
  static bool Fits(const QTableWidget* table, int row, int column);
  // Sizes every column but the last to its header and cells (none wider than
  // a third of the table) and leaves the rest of the width to the last one,
  // which stretches.
  static void FitColumns(QTableWidget* table);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit CCellTips(QTableWidget* table);
  QTableWidget* m_table;
};
