// The playback wall of the recordings page: a fixed number of playback
// windows (qmultivideopb). For every recording the search asks to play, the
// wall picks a window, makes the right player (qlocalfileplay for a local
// record file, qdevicefileplay for a camera's recording), starts it on the
// window's surface and relays the window's pause, seek, speed, close and
// snapshot requests to it. Progress reports come back from the players'
// threads; a poller thread watches every 80 ms whether each playing window
// still receives pictures and has a stalled one keep its last picture.
//
// Threads and locks: playLock_ (re-entrant) guards the play records' players
// and states; the players' threads (their progress callback) and the poller
// take it, and reach widgets only through queued signals or posted calls. A
// player is never waited for (Stop(true), delete) while playLock_ is held:
// its thread may be waiting for the lock inside the callback. Players are
// made and deleted on the GUI thread only.
#pragma once

#include <QFrame>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "devicerecords.h"
#include "media_file.h"
#include "qmediaplay.h"

class QLabel;
class QTipWidget;
class qmultivideopb;

namespace Ui {
class qvideoonlypb;
}

// The play record of one window (key: the window surface's cell id).
struct PlayWinInfo_s {
  qmediaplay* pPlayer = nullptr;  // owned by the wall; may stay after its file ended
  char szDevId[64] = {0};         // camera ID of the file playing
  char szLicense[32] = {0};       // P2P identifier of that camera; message 14 is matched against it
  uint32_t nChannel = 0;          // the recording's channel (snapshot names)
  int32_t nIndex = 0;             // window index, fixed
  bool bPlaying = false;
  bool bProgress = false;         // the first progress report of the file was handled
  int32_t nRange = 0;             // the length in seconds the window's range was last set to
  int32_t nLastFrames = 0;        // the player's count at the last poll
  int32_t nPicState = 0;          // 1 waiting for the first picture, 2 running, 3 stalled
  QString strFile;                // the name the file was started under; empty when free
  uint32_t nGeneration = 0;       // grows with every reset and start (a deferred start checks it)
  bool bDecodeErrorLogged = false;
  // The file has played to its end: the window stands paused at its last
  // picture and Play (or the file's name from the list) plays it again from
  // its start. A seek makes it an ordinary paused window.
  bool bEnded = false;
  int32_t nSource = 0;            // the file's source and record, kept to play it again
  MEDIA_FILE_S file{};
};

// A camera as the wall knows it (from the device list).
struct PlayDevInfo_s {
  uint8_t byType = 0;          // 1 P2P camera, 0 ONVIF camera
  char szAddr[128] = {0};
  char szIp[32] = {0};
  char szLicense[32] = {0};    // the first 32 bytes of the P2P identifier
  char szPasswd[64] = {0};
  DevConfig_s config{};
};

class qvideoonlypb : public QFrame {
  Q_OBJECT
 public:
  // The time a camera is given between the end of one playback and the
  // start of the next (the start waits for it on a timer, not the GUI
  // thread).
  static constexpr int kCameraRestartMs = 500;

  // poller false leaves the poller thread out (tests call PollOnce).
  qvideoonlypb(QWidget* parent, int32_t winCount, bool poller = true);
  ~qvideoonlypb() override;

  void SetDevInfo(DvrListInfo_s device);
  void SetCapPath(const QString& folder);
  // source 0: a local record file (the file record holds its path);
  // 1: a recording on the camera of file.szDevId.
  void playFile(QString name, int32_t source, MEDIA_FILE_S file);
  // Camera message 14 (the recording's length in seconds).
  void HandleP2pMessage(P2pMessage_S message);

  static int32_t PlayCallback(int32_t total, int32_t current, int32_t code, qmediaplay* player, void* user);

  // One pass of the poller (the thread runs it every 80 ms).
  void PollOnce();

  // Snapshot notices go to the sliding notice; a test puts a function in its
  // place (title, text, picture path; empty for a failure).
  using NoticeFunction = std::function<void(const QString& title, const QString& text, const QString& picture)>;
  static void SetNoticeFunction(NoticeFunction fn);

  // For tests and the page.
  int32_t WinCount() const { return m_winCount; }
  qmultivideopb* Cell(int index) const;
  int32_t CurrentWin() const { return m_curWin; }
  bool IsMaxMode() const { return m_maxMode; }
  // A copy of a window's record (under the lock).
  PlayWinInfo_s Record(int index);
  // Whether a start is waiting for the camera.
  bool StartPending() const { return m_pendingStarts > 0; }

 signals:
  void SendValue(int index, int value);
  void SendPlayView(int index, bool on);
  void SendUpdate();
  void SendMsgbox(QString title, QString text);
  void SendRange(int index, int total);

 public slots:
  void RecvValue(int index, int value);
  void RecvPlayView(int index, bool on);
  void RecvRange(int index, int total);
  void RecvValueFromMul(int cell, int value);
  void RecvSeekFromMul(int cell, bool down);
  void RecvPauseFromMul(int cell, bool paused);
  void RecvSpeedFromMul(int cell, float speed);
  void RecvCloseFromMul(int cell);
  void RecvSnapFromMul(int cell);
  void RecvPauseFromClient(bool hold);
  void RecvUpdate();
  void RecvMsgbox(QString title, QString text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void CreateWins();
  void InitWins();
  void LayoutWins();
  void PaintBlue();
  void ShowMaxWin(int index);
  void ResetWin(int cell, bool on);
  void CallbackResetWin(int cell, bool on);
  void ResetPlayHash(int cell);
  void OnPlayCallback(int32_t total, int32_t current, int32_t code, qmediaplay* player);
  // Takes the free window `cell` for the file and starts it there (after the
  // camera's moment when waitForCamera).
  void StartFileIn(int cell, const QString& name, int32_t source, const MEDIA_FILE_S& file,
                   const PlayDevInfo_s& device, bool waitForCamera);
  // Plays the ended file of window `cell` again from its start, in the same window.
  void RestartWin(int cell);
  // GUI thread: the window's file has played to its end.
  void ShowEnded(int cell, uint32_t generation);
  void StartInWindow(int cell, uint32_t generation, QString name, int32_t source, MEDIA_FILE_S file,
                     PlayDevInfo_s device);
  int FocusedIndex() const;
  void SelectWindow(int index);
  void MyUpdateThread();
  void SetSurfaceUpdates(int index, bool on);
  void Notice(const QString& title, const QString& text, const QString& picture);

  Ui::qvideoonlypb* ui;
  qmultivideopb** m_cells = nullptr;
  QTipWidget* m_tip = nullptr;
  const int32_t m_winCount;
  bool m_inDoubleClick = false;
  std::atomic<bool> m_exit{false};
  QLabel* m_frameTop = nullptr;
  QLabel* m_frameLeft = nullptr;
  QLabel* m_frameRight = nullptr;
  QLabel* m_frameBottom = nullptr;
  QHash<int32_t, PlayWinInfo_s> m_playHash;  // keys fixed at construction; records under playLock_
  std::thread m_poller;
  int32_t m_curWin = 0;
  bool m_styled = false;
  qmultivideopb* m_maxCell = nullptr;
  bool m_maxMode = false;
  std::recursive_mutex playLock_;  // guards the records of m_playHash
  std::mutex exitLock_;            // with exitCv_: wakes the poller at once on exit
  std::condition_variable exitCv_;
  QHash<QString, PlayDevInfo_s> m_streamHash;
  QString m_snapDir;
  int m_pendingStarts = 0;
};
