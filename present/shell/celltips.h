// Whole texts in tables: a cell too narrow for its text carries that text as
// its tool tip, so the user can read what the cell cuts. The tips follow the
// columns: they are set again whenever a column or the table changes size,
// and the cell under the pointer is judged again when its tip is asked for.
#pragma once

#include <QObject>
#include <QVector>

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
  // Update once the events now queued (a header settling its sections) are done.
  void UpdateLater();
  QVector<int> Widths() const;
  QTableWidget* m_table;
  bool m_updatePending = false;
  QVector<int> m_widths;  // the column widths the tips were last set for
};
