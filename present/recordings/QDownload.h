// QDownload: the dialog in which the user downloads recordings of one P2P
// camera as MP4 files. The search panel makes it once, fills its table after
// every answer page of the camera (updateTabelWidget) and shows it modally.
// The user ticks rows, may choose the folder (kept in download.db), and
// presses "Start": the ticked recordings download one after another with
// CFileDownload, each row showing its progress. While downloads run the
// controls are disabled and the playback wall is asked to hold its players
// (sendVideoWinPause).
//
// Each row ends with what its download left: 100 %, "Stopped" or
// "Incomplete" with the partial file, "Not converted" or "Failed" with
// where the downloaded data is; the line under the table says it in full.
// At its start the dialog deals with what a killed run left in the folder:
// a half-written MP4 (".mp4.part") is removed, the stream data of a
// download (".mp4.tmp") is converted into a partial file.
//
// Threads: the GUI thread runs every slot. A download's start (the connect
// to the camera, which may block for seconds, and the request) runs on a
// starter thread of the dialog's own, one at a time; its result comes back
// queued. Each download's thread reports through DownloadNotify; progress and
// the end travel to the GUI thread queued. jobsMutex_ guards jobs_ and is
// held only to look at or change the table of jobs: never across a nested
// event loop, a P2P call or a wait for a thread.
#pragma once

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "CFileDownload.h"
#include "devicerecords.h"
#include "media_file.h"

namespace Ui {
class QDownload;
}

struct DownloadJob_S {
  int row = 0;                      // the table row
  uint8_t state = 0;                // kWaiting, kStarting, kRunning
  QByteArray szLicense;             // the camera's P2P identifier
  QByteArray szTarget;              // the MP4 path (file-name encoding)
  uint32_t size = 0;                // the recording's size in bytes
  CFileDownload* download = nullptr;  // while starting or running
  bool stopping = false;            // asked to stop, or its row shows its end; its end is awaited
  bool ended = false;               // it ended before its start was told (StartDone removes it)
};

class QDownload : public QDialog {
  Q_OBJECT
 public:
  static constexpr uint8_t kWaiting = 0;
  static constexpr uint8_t kRunning = 1;
  static constexpr uint8_t kStarting = 2;

  // Space a folder's file system has (MB free and total; 0, or -1 when it
  // cannot be told), and the folder chooser: seams for tests.
  using DiskSpaceFn = std::function<int(const QString& folder, float* freeMB, float* totalMB)>;
  using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

  explicit QDownload(QWidget* parent = nullptr);
  ~QDownload() override;

  // A camera's record changed: a new password for the camera shown.
  void setDevInfo(const DeviceInfo_s& device);
  // Stops the running download (it converts what arrived and then ends) and
  // drops the waiting ones.
  void StopAllDownloads();
  // The camera ended its downloads (message 73): logged; the running
  // download ends by its own end block, its size or its silence, and the
  // waiting ones go on.
  void CameraDownloadsEnded(const QByteArray& peer);

  QString DownloadPath() const { return downloadPath_; }
  // The line under the table: what the last download that ended left
  // (StatusLine), in full with whole paths (StatusText, its tool tip).
  QString StatusText() const;
  QString StatusLine() const;
  // Waits until the leftovers of an earlier run are dealt with (tests).
  void WaitForRecovery();
  bool IsIdle() const { return idle_; }
  int JobCount();
  void SetDiskSpace(DiskSpaceFn fn) { diskSpace_ = std::move(fn); }
  void SetFolderChooser(FolderChooser fn) { chooser_ = std::move(fn); }

  // What a row and the line under the table say when a download ended
  // (stopped: by the user): the row's cell, the line, the row's tool tip.
  struct EndText {
    QString cell, line, tip;
  };
  static EndText DescribeEnd(const QString& name, const DownloadResult& result, bool stopped);

  // The notify callback given to every download (user: the dialog).
  static int DownloadNotify(uint32_t total, uint32_t received, int code, CFileDownload* download, void* user);

 signals:
  void SendStartDownloadSignal();
  void SendFinishDownloadSignal(QString key);
  void SendSelectRow(int row);
  void sendVideoWinPause(bool hold);

 public slots:
  void on_closeButton_clicked();
  void on_browseButton_clicked();
  void on_startButton_clicked();
  void on_stopButton_clicked();
  void on_checkAllCBox_stateChanged(int state);
  void updateTabelWidget(QByteArray peer, QByteArray password, QMap<QString, MEDIA_FILE_S> files);
  void RecvStartDownloadSlot();
  void RecvFinishDownloadSlot(QString key);
  void RecvSelectRow(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void reject() override;  // Escape: as the close button
  bool eventFilter(QObject* watched, QEvent* event) override;  // Space on the table
  void changeEvent(QEvent* event) override;

 private:
  void GetDownloadPath();
  bool SaveDownloadPath();
  void SetControlsEnabled(bool enable);
  void RemoveDownload(const QString& key);
  void UpdateProgress(const QString& key, int percent);
  void ShowRowText(int row, const QString& text, const QString& tip = QString());
  void setDownload(uint32_t total, uint32_t received, int code, CFileDownload* download);
  void StartDone(const QString& key, CFileDownload* download, int result);
  void ShowEnd(const QString& key, const DownloadResult& result);
  // What a conversion did not bring into the MP4 file, per kind.
  static QStringList LossTexts(const ConvertReport& report);
  void ShowStatus(const QString& line, const QString& tip = QString());
  void RecoverLeftovers();
  void JoinStarter();
  void RetranslateTable();

  Ui::QDownload* ui;
  bool idle_ = true;             // no download runs and the controls are enabled
  QByteArray szLicense_;         // the camera shown
  QByteArray szPasswd_;          // its password (never logged)
  QString dbPath_;               // download.db
  bool dragging_ = false;
  QPoint dragOffset_;
  QString downloadPath_;
  QMap<QString, MEDIA_FILE_S> files_;  // the recordings listed, by displayed name
  std::mutex jobsMutex_;               // guards jobs_
  QHash<QString, DownloadJob_S> jobs_;  // by the camera's name of the recording
  std::thread starter_;                 // the start of one download (GUI thread joins)
  std::thread recovery_;                // converts an earlier run's leftovers (GUI thread joins)
  DiskSpaceFn diskSpace_;
  FolderChooser chooser_;
};
