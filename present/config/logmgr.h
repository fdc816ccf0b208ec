// The operation log page of the settings dialog: a read-only table of every
// entry (time, user, text), newest at the top. At construction it reads the
// stored log back; each new entry is stored first and then shown at the top.
//
// The table keeps the newest ConfigServices::logRows entries (as many as the
// store keeps): a program that runs for months does not grow without end.
// GUI thread only: entries from other threads reach recvLogInfo through a
// queued connection (the settings dialog makes it).
#pragma once

#include <QFrame>

#include "configservices.h"
#include "devicerecords.h"

namespace Ui {
class QLogMgr;
}

class QLogMgr : public QFrame {
  Q_OBJECT
 public:
  explicit QLogMgr(const ConfigServices& services, QWidget* parent = nullptr);
  ~QLogMgr() override;

  int RowLimit() const { return m_rowLimit; }

 public slots:
  // Stores the entry and shows it at the top.
  void recvLogInfo(LogInfo_s info);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SetHeaderTexts();
  void FillRow(int row, const LogInfo_s& info);

  Ui::QLogMgr* ui;
  std::function<void(const LogInfo_s&)> m_writeLog;
  int m_rowLimit;
};
