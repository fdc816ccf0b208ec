// The storage settings page of the settings dialog: the snapshot folder
// (capture path) and, for every record disk the storage manager lists,
// whether recordings go onto it and what share of it they may fill, with the
// overwrite switch and the record folder name. Save writes them through the
// storage manager; the page also saves once while it is built, which builds
// the manager's record-disk list (new disks enter ticked at 20 %, disks that
// are gone drop out).
//
// The page lives on the GUI thread; the disk scan and every save (they write
// and sync files) run on its background job, and the rows appear when the
// scan is done. The storage manager has its own lock against the recorders'
// threads.
#pragma once

#include <functional>
#include <string>

#include <QFrame>
#include <QString>
#include <QVector>

class CBackgroundJob;
class CStorage;
class QCheckBox;
class QLabel;
class QScrollArea;
class QSlider;
class QSpinBox;
class QWidget;
struct StorSettings;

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

  // Shows the capture path and starts the disk scan; the rows and the
  // start-up save follow when it is done.
  void InitStorageConfig();
  // Relays the record alarm type and the capture path, then saves the page's
  // settings, waiting for the save. False when the storage manager could not
  // store them.
  bool SaveStorageConfig();
  // True once the disks were scanned, the rows built and the start-up save
  // done, and no save is under way.
  bool IsReady() const;
  // +1 when a recording starts, -1 when one stops.
  void AddRecordCount(int change);

  // One row per disk of the storage manager's list, in its order.
  struct DiskRow {
    QString root;     // the disk's root (the check box's text and tool tip)
    std::string key;  // the name storage.db gives the disk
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
  // The start-up save or a save by hand is done (ok: stored).
  void sendSaved(bool ok);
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
  // The page's settings as the storage manager takes them; emits the two
  // relays first.
  struct Pending;
  Pending TakeSettings();
  // Saves on the background job; byHand: report the outcome to the user.
  void StartSave(bool byHand);
  void SaveDone(bool ok, bool byHand);
  void ShowStatus();
  // Some row is ticked with a share above 0 %: recordings have a disk.
  bool RecordsSomewhere() const;
  // The overwrite switch and the record folder name as stored.
  void ShowStoredSwitches(const StorSettings& stored);

  Ui::QVideoMgr* ui;
  CStorage* m_storage;
  FolderChooser m_chooseFolder;
  CBackgroundJob* m_job = nullptr;
  QLabel* m_status = nullptr;  // "Looking for disks" while the scan runs, or why there is no row
  bool m_scanned = false;
  bool m_ready = false;  // rows built and the start-up save done
  QScrollArea* m_rowArea = nullptr;
  QWidget* m_rowBox = nullptr;
  QVector<DiskRow> m_rows;
  QVector<int> m_rowKinds;     // disk kind of each row, for its label
  QVector<float> m_rowSpace;   // free and total GB of each row, two per row
};
