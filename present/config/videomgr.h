// The storage settings page of the settings dialog: the snapshot folder
// (capture path) and, for every record disk the storage manager lists,
// whether recordings go onto it and what share of it they may fill, with the
// overwrite switch and the record folder name. Save writes them through the
// storage manager; the page also saves once while it is built, which builds
// the manager's record-disk list (new disks enter ticked at 20 %, disks that
// are gone drop out).
//
// GUI thread only; the storage manager has its own lock against the
// recorders' threads.
#pragma once

#include <functional>

#include <QFrame>
#include <QString>
#include <QVector>

class CStorage;
class QCheckBox;
class QLabel;
class QScrollArea;
class QSlider;
class QSpinBox;
class QWidget;

namespace Ui {
class QVideoMgr;
}

class QVideoMgr : public QFrame {
  Q_OBJECT
 public:
  using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

  // storage: the storage manager (not owned); chooseFolder: asks the user for
  // a folder (empty: Qt's folder chooser).
  QVideoMgr(CStorage* storage, FolderChooser chooseFolder, QWidget* parent = nullptr);
  ~QVideoMgr() override;

  void InitStorageConfig();
  // Relays the record alarm type and the capture path, then saves the page's
  // settings. False when the storage manager could not store them.
  bool SaveStorageConfig();
  // +1 when a recording starts, -1 when one stops.
  void AddRecordCount(int change);

  // One row per disk of the storage manager's list, in its order.
  struct DiskRow {
    QString root;  // the disk's root as the storage manager names it
    QCheckBox* check = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    QLabel* label = nullptr;
  };
  const QVector<DiskRow>& DiskRows() const { return m_rows; }

  // Rows shown without scrolling; more scroll inside the storage group.
  static constexpr int kVisibleRows = 5;

 signals:
  void SendCreatDiskProc();
  void SendCapPathToConfig(QString path);
  void sendRecordAlarmType(int type);

 public slots:
  void on_btnSave_clicked();
  void RecvCreatDiskProc();
  void on_pathButton_clicked();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString DiskLabelText(int kind, float freeG, float totalG) const;
  void PlaceBelowRows();

  Ui::QVideoMgr* ui;
  CStorage* m_storage;
  FolderChooser m_chooseFolder;
  QScrollArea* m_rowArea = nullptr;
  QWidget* m_rowBox = nullptr;
  QVector<DiskRow> m_rows;
  QVector<int> m_rowKinds;     // disk kind of each row, for its label
  QVector<float> m_rowSpace;   // free and total GB of each row, two per row
};
