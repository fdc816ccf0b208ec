/*
 * The operation log page builds a read-only three-column table and fills it from the stored log
 * with the newest entry on top. Each recvLogInfo writes the entry to the store first, puts it in
 * row 0 and then trims rows past the limit. Each content cell keeps its stored text under
 * Qt::UserRole, so changeEvent can compute the shown text again after a change of language.
 */
#include "logmgr.h"

#include <algorithm>
#include <vector>

#include <QHeaderView>
#include <QResizeEvent>
#include <QTableWidgetItem>

#include "log.h"
#include "oplogentry.h"
#include "textcodec.h"
#include "ui_logmgr.h"

namespace {
constexpr int kColumns = 3;
}

QLogMgr::QLogMgr(const ConfigServices& services, QWidget* parent)
    : QFrame(parent),
      ui(new Ui::QLogMgr),
      m_writeLog(services.writeLog),
      m_rowLimit(std::max(1, services.logRows)) {
  ui->setupUi(this);
  QTableWidget* table = ui->tableWidget;
  table->setColumnCount(kColumns);
  SetHeaderTexts();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setFocusPolicy(Qt::NoFocus);
  table->setColumnWidth(0, 150);  // the whole time in the program's font
  table->setColumnWidth(1, 80);
  table->setColumnWidth(2, 200);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setFixedHeight(30);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(18);
  table->setStyleSheet(QStringLiteral(
      "QTableView {background:rgb(255, 255, 255);color:black;border-color:rgb(34, 34, 34);} "
      "QTableView::item:selected {background-color:gray;color:black;}"));
  table->horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView:section {background-color:rgb(222, 222, 222);color:black;border:1px solid #505050;}"));

  // The stored log, oldest first: the newest ends at the top.
  std::vector<LogInfo_s> stored(NORVIK_MAX_LOG_READ);
  std::fill(stored.begin(), stored.end(), LogInfo_s{});
  int count = 0;
  if (services.readLog) {
    const int ret = services.readLog(stored.data(), static_cast<int>(stored.size()), &count);
    if (ret != 0) Log(LOG_ERROR, "%s(%d):ReadLog failed, ret(%d)!!!", "QLogMgr::QLogMgr", __LINE__, ret);
  }
  // A reader that reports a negative count, or more than the buffer holds, cannot index past the
  // vector: the count is clamped to the range from 0 to its size.
  count = std::max(0, std::min(count, static_cast<int>(stored.size())));
  const int shown = std::min(count, m_rowLimit);
  table->setRowCount(shown);
  // Row 0 takes stored[count - 1], the newest entry. With count 5 and a limit of 3, rows 0 to 2
  // show entries 4, 3 and 2, and entries 1 and 0 are left out.
  for (int row = 0; row < shown; ++row) FillRow(row, stored[static_cast<size_t>(count - 1 - row)]);
}

QLogMgr::~QLogMgr() { delete ui; }

void QLogMgr::SetHeaderTexts() {
  ui->tableWidget->setHorizontalHeaderLabels({tr("Time"), tr("User"), tr("Content")});
}

void QLogMgr::FillRow(int row, const LogInfo_s& info) {
  auto* time = new QTableWidgetItem(QString::fromLatin1(FieldText(info.szTime)));
  auto* user = new QTableWidgetItem(oplog::Decode(FieldText(info.szUser)));
  // The stored text is kept with the row, so that the row follows a change
  // of language.
  const QString stored = oplog::Decode(FieldText(info.szText));
  const QString text = oplog::Shown(stored);
  auto* content = new QTableWidgetItem(text);
  // This is the decoded text before Shown; changeEvent runs it through Shown again in the new
  // language.
  content->setData(Qt::UserRole, stored);
  time->setTextAlignment(Qt::AlignCenter);
  user->setTextAlignment(Qt::AlignCenter);
  content->setToolTip(text);
  ui->tableWidget->setItem(row, 0, time);
  ui->tableWidget->setItem(row, 1, user);
  ui->tableWidget->setItem(row, 2, content);
}

void QLogMgr::recvLogInfo(LogInfo_s info) {
  // Without a writer the entry is only shown.
  if (m_writeLog) m_writeLog(info);
  QTableWidget* table = ui->tableWidget;
  // Because new rows go in at the top, cutting the row count trims only the oldest rows at the
  // bottom.
  table->insertRow(0);
  FillRow(0, info);
  // The oldest rows go once the table holds as many as the store keeps.
  if (table->rowCount() > m_rowLimit) table->setRowCount(m_rowLimit);
}

void QLogMgr::resizeEvent(QResizeEvent* event) {
  // This leaves a margin of 6 pixels on each side of the table.
  ui->tableWidget->setGeometry(6, 6, width() - 12, height() - 12);
  QFrame::resizeEvent(event);
}

void QLogMgr::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    // The header labels are set again through tr, in the new language.
    SetHeaderTexts();
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
      QTableWidgetItem* content = ui->tableWidget->item(row, 2);
      if (!content) continue;
      const QString text = oplog::Shown(content->data(Qt::UserRole).toString());
      content->setText(text);
      content->setToolTip(text);
    }
  }
  QFrame::changeEvent(event);
}
