// The main window's recordings page: the search panel (fileplay) on the left
// and the playback wall (qvideoonlypb, one window) on the right under the
// title "Playback". It passes the main window's device records, snapshot
// folder, camera messages, deletions, close notice and pause requests to
// them, and their requests (play a recording, store a changed camera) up.
// GUI thread only.
#pragma once

#include <QFrame>
#include <QString>

#include "devicerecords.h"
#include "media_file.h"

class CStorage;
class fileplay;
class qvideoonlypb;

namespace Ui {
class videosearch;
}

class videosearch : public QFrame {
  Q_OBJECT
 public:
  // storage: the storage manager to take the record folders from (null: the
  // program's).
  explicit videosearch(QWidget* parent = nullptr, CStorage* storage = nullptr);
  ~videosearch() override;

  void setDevInfo(DvrListInfo_s device);

  fileplay* SearchPanel() const { return m_fileplay; }
  qvideoonlypb* Wall() const { return m_wall; }

  // For tests of the main window.
  bool IsPaused() const { return m_paused; }
  int WinCloseCount() const { return m_winCloses; }
  QString CapturePath() const { return m_capturePath; }

 signals:
  void sendDelDevInfo(QString id);
  void sendWinCloseSignal();
  void sendDevProperty(DeviceInfo_s device);
  void sendVideoWinPause(bool hold);

 public slots:
  void RecvFilePathFromTable(QString name, int source, MEDIA_FILE_S file);
  void RecvCapPathFromConfig(QString folder);
  void recvP2pMessage(P2pMessage_S message);
  void recvDelDevInfo(QString id);
  void recvWinCloseSlot();
  void recvDevProperty(DeviceInfo_s device);
  void RecvVideoWinPause(bool hold);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Ui::videosearch* ui;
  fileplay* m_fileplay = nullptr;
  qvideoonlypb* m_wall = nullptr;
  bool m_paused = false;
  int m_winCloses = 0;
  QString m_capturePath;
};
