// The search panel of the recordings page: the user picks a camera (or all
// cameras), a time range and a source ("PC": the local record disks;
// "Camera": a P2P camera's own storage), presses "Query" and gets a table of
// recordings; a double-click asks the page to play one.
//
// The local search asks the record store for every record folder the
// storage manager defines. The camera search sends the camera message 10
// and merges the pages the camera answers (11 and 155); a full page (64
// entries) asks for the next one. The session check, connect and send run on
// a thread of the panel's own (one query after the other, in the order they
// were asked for), so the window never waits for the network. Everything
// else runs on the GUI thread.
//
// The download dialog is made, fed and shown through the few members in
// fileplay_download.cpp; without one the "Download" button stays hidden.
#pragma once

#include <QDialog>
#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicerecords.h"
#include "media_file.h"

class CStorage;

namespace Ui {
class fileplay;
}

// The panel's record of a camera (from the device list).
struct DevUrlInfo_s {
  uint8_t byType = 0;
  char szName[32] = {0};
  char szPasswd[64] = {0};
  char szLicense[64] = {0};
  char szAddr[128] = {0};
};

class fileplay : public QFrame {
  Q_OBJECT
 public:
  explicit fileplay(QWidget* parent = nullptr, CStorage* storage = nullptr);
  ~fileplay() override;

  void setDevInfo(DeviceInfo_s device);
  void recvP2pMessage(P2pMessage_S message);

  bool searchLocalFile();
  int GetLocalStorageInfo();
  bool searchDeviceFileWithP2p(bool force, const char* start, const char* end);
  void continueDeviceSearch();
  void updateFileTable(int source);
  void clearFileTable();

  static int GetCodecType(int index, bool video);
  static void GetResolution(int index, uint16_t* width, uint16_t* height);
  // The name a camera recording is listed under: every '.' before the last
  // one becomes ':' (a name without '.' gets one appended).
  static QString DisplayName(const QString& fileName);

  // For tests and the page.
  const QMap<QString, MEDIA_FILE_S>& Results() const { return m_results; }
  QStringList DeviceNames() const { return m_deviceNames; }
  QStringList ListedNames() const { return m_listedNames; }
  bool IsSearching() const { return m_searching; }
  QStringList RecordFolders() const { return m_recordFolders; }
  // The P2P identifier of the camera the last query went to (pages from any
  // other camera are dropped).
  QByteArray SearchedPeer() const { return m_searchPeer; }
  QDialog* DownloadDialog() const { return m_download; }
  // Waits until every query asked for has been sent (or has failed) and its
  // outcome has reached the GUI thread's queue (tests).
  void WaitForQueries();
  // The wall clock the default time range is taken from (tests).
  void SetWallClock(std::function<QDateTime()> now);
  bool RangeSetByUser() const { return m_rangeSetByUser; }

 signals:
  void SendFilePathToPlay(QString name, int source, MEDIA_FILE_S file);
  void SendUpdateToDownload(QByteArray peer, QByteArray password, QMap<QString, MEDIA_FILE_S> results);
  void SendUpdateDeviceComboBox(QString name);
  void SendReplaceDeviceComboBox(QString oldName, QString newName);
  void SendSearchResult(int status, int count);
  void sendDevProperty(DeviceInfo_s device);
  void SendVideoWinPause(bool hold);

 public slots:
  void on_btnsearch_clicked();
  void RecvTableClick(QModelIndex index);
  void RecvIndexChanged(QString text);
  void RecvUpdateDeviceComboBox(QString name);
  void recvDelDevInfo(QString id);
  void on_btndownload_clicked();
  void RecvReplaceDeviceComboBox(QString oldName, QString newName);
  void recvWinCloseSlot();
  void RecvSearchResult(int status, int count);
  void onMyScrollMoved(int value);
  void RecvPauseFromDownload(bool hold);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A camera query on its way to the query thread.
  struct Query {
    std::string peer;
    std::vector<uint8_t> body;
    QString camera;
  };

  void initDeviceComboBox();
  void initForm();
  void RepairRecordFolders();
  CStorage* Storage() const;
  QString FindCameraByName(const QString& name) const;
  void SendQuery(Query query);
  void QueryThread();
  void QueryDone(int result, QString camera, bool connectFailed);
  void SetHeader();
  void PlayRow(int row);

  // The download dialog (fileplay_download.cpp).
  void initDownloadDialog();
  void DownloadDeviceChanged(const DeviceInfo_s& device);
  void DownloadsEnded(const P2pMessage_S& message);

  Ui::fileplay* ui;
  CStorage* m_storage;
  QPointer<QDialog> m_download;  // owned (child of the panel); null while there is none
  QMap<QString, MEDIA_FILE_S> m_results;
  QStringList m_listedNames;
  QStringList m_recordFolders;
  QHash<QString, DevUrlInfo_s> m_urlHash;
  QStringList m_deviceNames;
  bool m_searching = false;
  // The default range: from this time yesterday to the end of today, so that
  // a search just after midnight still finds the evening's recordings. It
  // follows the clock until the user changes a time.
  void SetDefaultRange();
  // "Nothing found" with the camera (or none: every camera) and the range
  // that was searched.
  void ShowNothingFound(const QString& camera, bool onCamera);
  std::function<QDateTime()> m_wallClock;
  bool m_rangeSetByUser = false;
  bool m_settingRange = false;
  QString m_searchedCamera;     // the camera name of the search under way
  QDateTime m_searchedStart, m_searchedEnd;
  QByteArray m_searchPeer;  // the camera the last query went to

  // The query thread: started with the first camera query, stopped and
  // joined by the destructor.
  std::mutex m_queryLock;  // guards m_queries, m_queryRunning, m_queryStop
  std::condition_variable m_queryWake;
  std::deque<Query> m_queries;
  bool m_queryRunning = false;
  bool m_queryStop = false;
  std::thread m_queryThread;

  // The start-up repair of the record folders, joined by the destructor.
  std::atomic<bool> m_repairStop{false};
  std::thread m_repairThread;
};

Q_DECLARE_METATYPE(MEDIA_FILE_S)
