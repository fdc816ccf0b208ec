/*
 * Runs a grid of playback windows: it starts a local or camera recording in a chosen window,
 * drives that window's player from its controls, and lays out and selects the windows. m_playHash
 * is keyed by each window's cell id and guarded by the recursive playLock_. Each record holds the
 * window's player, file, flags and a generation counter; delayed starts and end notices compare
 * against that counter so stale ones drop out. Player threads report through PlayCallback and the
 * poller thread polls frame counts. Both touch records only under the lock and reach widgets
 * through self-connected signals or PostQueued. A player is stopped with the waiting Stop(true)
 * only while the lock is free, and is unhooked under the lock before it is deleted.
 */
#include "qvideoonlypb.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <vector>

#include "QVideoHandPb.h"
#include "QVideoPlay.h"
#include "QVideoSlide.h"
#include "log.h"
#include "messagebox.h"
#include "qdevicefileplay.h"
#include "qlocalfileplay.h"
#include "qmultivideopb.h"
#include "queuedcall.h"
#include "tipwidget.h"
#include "ui_qvideoonlypb.h"

namespace {

// The pause between two PollOnce passes; the destructor's notify cuts a wait short.
constexpr auto kPollPeriod = std::chrono::milliseconds(80);

std::mutex g_noticeLock;  // guards g_notice
// One hook shared by every instance, since it is a namespace global; SetNoticeFunction sets it and
// Notice reads it.
qvideoonlypb::NoticeFunction g_notice;

// Reads a fixed-size char field that may lack a terminator. It stops at the first NUL or after
// size bytes, whichever comes first, and decodes with the local 8-bit codec.
QString FieldText(const char* field, size_t size) { return QString::fromLocal8Bit(field, static_cast<int>(strnlen(field, size))); }

// A camera ID as part of a file name: only letters, digits, '-', '_' and
// '.', never starting with a dot.
QString SafeName(const QString& id) {
  // Each character outside the allowed set becomes '_', so "cam/1" gives "cam_1". A leading dot is
  // replaced the same way, an empty ID gives "camera", and the result is cut to 64 characters.
  QString safe;
  for (const QChar c : id) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                    u == '_' || u == '.';
    safe.append(ok ? c : QChar('_'));
  }
  while (safe.startsWith(QChar('.'))) safe[0] = QChar('_');
  if (safe.isEmpty()) safe = QStringLiteral("camera");
  return safe.left(64);
}

// Zeroes the whole destination, then copies at most N-1 bytes up to the source's first NUL. The
// destination therefore ends in a NUL even when the source field is full.
template <size_t N>
void CopyField(char (&to)[N], const char* from, size_t fromSize) {
  std::memset(to, 0, N);
  std::memcpy(to, from, std::min(N - 1, strnlen(from, fromSize)));
}

}  // namespace

// A window count of zero or less is raised to 1. A failed thread start is only logged; the widget
// then works without frame polling.
qvideoonlypb::qvideoonlypb(QWidget* parent, int32_t winCount, bool poller)
    : QFrame(parent), ui(new Ui::qvideoonlypb), m_winCount(winCount > 0 ? winCount : 1) {
  ui->setupUi(this);
  CreateWins();
  InitWins();
  // Cleared before the poller starts, because its loop reads the flag at once.
  m_exit = false;
  if (poller) {
    try {
      m_poller = std::thread(&qvideoonlypb::MyUpdateThread, this);
    } catch (const std::system_error&) {
      Log(LOG_ERROR, "%s(%d):Create thread fail!!!", "qvideoonlypb::qvideoonlypb", __LINE__);
    }
  }
  // These signals are emitted from player and poller threads. Qt's automatic connection queues
  // them to the GUI thread this widget lives on, where the slots touch widgets.
  connect(this, &qvideoonlypb::SendValue, this, &qvideoonlypb::RecvValue);
  connect(this, &qvideoonlypb::SendPlayView, this, &qvideoonlypb::RecvPlayView);
  connect(this, &qvideoonlypb::SendUpdate, this, &qvideoonlypb::RecvUpdate);
  connect(this, &qvideoonlypb::SendMsgbox, this, &qvideoonlypb::RecvMsgbox);
  connect(this, &qvideoonlypb::SendRange, this, &qvideoonlypb::RecvRange);
  // Each window's requests arrive carrying its cell id, which is the key of m_playHash.
  for (int i = 0; i < m_winCount; ++i) {
    qmultivideopb* cell = m_cells[i];
    connect(cell, &qmultivideopb::SendValueToVideo, this, &qvideoonlypb::RecvValueFromMul);
    connect(cell, &qmultivideopb::SendSeekToVideo, this, &qvideoonlypb::RecvSeekFromMul);
    connect(cell, &qmultivideopb::SendPauseToVideo, this, &qvideoonlypb::RecvPauseFromMul);
    connect(cell, &qmultivideopb::SendSpeedToVideo, this, &qvideoonlypb::RecvSpeedFromMul);
    connect(cell, &qmultivideopb::SendCloseToVideo, this, &qvideoonlypb::RecvCloseFromMul);
    connect(cell, &qmultivideopb::SendSnapToVideo, this, &qvideoonlypb::RecvSnapFromMul);
  }
}

qvideoonlypb::~qvideoonlypb() {
  {
    // The poller is ended first so PollOnce no longer walks the records while the players are torn
    // down.
    std::lock_guard<std::mutex> lock(exitLock_);
    m_exit = true;
  }
  exitCv_.notify_all();
  if (m_poller.joinable()) m_poller.join();
  // Stop every player (waiting, without the lock), then take them out.
  std::vector<qmediaplay*> players;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it)
      if (it->pPlayer) players.push_back(it->pPlayer);
  }
  for (qmediaplay* p : players) p->Stop(true);
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    // Pointers are cleared under the lock before delete, so a late callback that looks players up
    // by pointer finds no record.
    for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it) it->pPlayer = nullptr;
  }
  for (qmediaplay* p : players) delete p;
  for (int i = 0; i < m_winCount; ++i) delete m_cells[i];
  delete[] m_cells;
  delete m_tip;
  delete ui;
}

// Replaces the hook for all instances; an empty function brings back the built-in tip widget.
void qvideoonlypb::SetNoticeFunction(NoticeFunction fn) {
  std::lock_guard<std::mutex> lock(g_noticeLock);
  g_notice = std::move(fn);
}

void qvideoonlypb::Notice(const QString& title, const QString& text, const QString& picture) {
  // The hook is copied under the lock and called without it, so a hook may itself call
  // SetNoticeFunction without deadlocking on the non-recursive mutex.
  NoticeFunction fn;
  {
    std::lock_guard<std::mutex> lock(g_noticeLock);
    fn = g_notice;
  }
  if (fn) {
    fn(title, text, picture);
    return;
  }
  // Only one tip widget exists at a time: the previous one is deleted before the new one is shown.
  delete m_tip;
  m_tip = new QTipWidget();
  if (picture.isEmpty()) {
    m_tip->ShowTip(title, text);
  } else {
    m_tip->ShowTipWithPixmap(title, text, picture);
  }
}

void qvideoonlypb::CreateWins() {
  m_cells = new qmultivideopb*[m_winCount];
  for (int i = 0; i < m_winCount; ++i) {
    auto* cell = new qmultivideopb(this);
    cell->setObjectName(QStringLiteral("playWin%1").arg(i + 1));
    cell->SetNumber(QStringLiteral("%1").arg(i + 1));
    // Click focus lets FocusedIndex find the clicked window and lets the window receive keys.
    cell->setFocusPolicy(Qt::ClickFocus);
    m_cells[i] = cell;
    // The record is keyed by the surface's cell id, and nIndex holds the window's position in
    // m_cells. Code below looks records up both ways: Record by position, callbacks and controls
    // by key.
    PlayWinInfo_s record;
    record.nIndex = i;
    m_playHash.insert(cell->CellId(), record);
  }
}

void qvideoonlypb::InitWins() {
  // Four thin labels make up the border that PaintBlue places around the current window;
  // resizeEvent sets their colour on the first resize.
  auto frame = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    return label;
  };
  m_frameTop = frame("frameTop");
  m_frameLeft = frame("frameLeft");
  m_frameRight = frame("frameRight");
  m_frameBottom = frame("frameBottom");
  m_curWin = 0;
  m_maxCell = nullptr;
  m_maxMode = false;
  m_inDoubleClick = false;
  m_styled = false;
}

// Returns null for any index outside 0..m_winCount-1, so callers passing -1 or a stale index do
// nothing.
qmultivideopb* qvideoonlypb::Cell(int index) const {
  return index >= 0 && index < m_winCount ? m_cells[index] : nullptr;
}

// Searches linearly by position and returns a copy, or a default record when no window has that
// index.
PlayWinInfo_s qvideoonlypb::Record(int index) {
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  for (auto it = m_playHash.cbegin(); it != m_playHash.cend(); ++it)
    if (it->nIndex == index) return *it;
  return PlayWinInfo_s();
}

// The key is the device ID. A second call for the same ID replaces the earlier entry; only the log
// line differs.
void qvideoonlypb::SetDevInfo(DvrListInfo_s device) {
  PlayDevInfo_s info;
  info.byType = device.devInfo.byType;
  CopyField(info.szAddr, device.devInfo.szAddr, sizeof device.devInfo.szAddr);
  CopyField(info.szIp, device.devInfo.szIp, sizeof device.devInfo.szIp);
  CopyField(info.szLicense, device.devInfo.szLicense, sizeof device.devInfo.szLicense);
  CopyField(info.szPasswd, device.devInfo.szPasswd, sizeof device.devInfo.szPasswd);
  info.config = device.devConfig;
  const QString key = FieldText(device.devInfo.szDevId, sizeof device.devInfo.szDevId);
  const QByteArray id = key.toLocal8Bit();
  if (!m_streamHash.contains(key)) {
    LogFileOnly(LOG_INFO, "[PLAYBACK]Insert device(%s) to streamHash!!!", id.constData());
  } else {
    Log(LOG_INFO, "[PLAYBACK]Update device(%s) to streamHash!!!", id.constData());
  }
  m_streamHash.insert(key, info);
}

void qvideoonlypb::SetCapPath(const QString& folder) { m_snapDir = folder; }

// In the maximized view, selecting another window swaps which one fills the area; in the grid it
// only moves the border.
void qvideoonlypb::SelectWindow(int index) {
  if (m_maxMode) {
    if (m_curWin != index) ShowMaxWin(index);
  } else {
    m_curWin = index;
    PaintBlue();
  }
}

void qvideoonlypb::playFile(QString name, int32_t source, MEDIA_FILE_S file) {
  const QByteArray nameText = name.toLocal8Bit();
  Log(LOG_INFO, "[PLAYBACK]Request play file(%s)!!!", nameText.constData());
  // The same name playing already: select its window; a window whose file
  // has played to its end plays it again.
  {
    // Cell ids double as flags here and below: 0 stands for none found.
    int ended = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(playLock_);
      for (auto it = m_playHash.cbegin(); it != m_playHash.cend(); ++it) {
        if (it->bPlaying && it->strFile == name) {
          const int index = it->nIndex;
          // playLock_ is recursive, so callees here may take it again.
          SelectWindow(index);
          if (it->bEnded && it->pPlayer) {
            ended = it.key();
            break;
          }
          Log(LOG_WARNING, "[PLAYBACK]The file(%s) is playing, index(%d)!!!", nameText.constData(), index);
          return;
        }
      }
    }
    // The restart runs after the lock is released, because it stops the player with the waiting
    // Stop(true).
    if (ended) {
      RestartWin(ended);
      return;
    }
  }
  const QString devId = FieldText(file.szDevId, sizeof file.szDevId);
  PlayDevInfo_s device;
  if (m_streamHash.contains(devId)) {
    // An unknown device leaves a default PlayDevInfo_s, and the camera check below reads its
    // byType.
    device = m_streamHash.value(devId);
  } else {
    Log(LOG_WARNING, "%s(%d):Hash has not contained device(%s)!!!", "qvideoonlypb::playFile", __LINE__,
        devId.toLocal8Bit().constData());
  }
  // A camera plays one recording to us at a time: the one playing ends
  // first, and the camera gets a moment before the next request.
  bool waitForCamera = false;
  // Only source 1 from a device with a nonzero byType takes this path; local files never wait.
  if (source == 1 && device.byType != 0) {
    int busy = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(playLock_);
      for (auto it = m_playHash.cbegin(); it != m_playHash.cend(); ++it) {
        if (it->bPlaying && it->pPlayer) {
          // The first window met with a live player is closed, whatever file it plays, and the new
          // start is delayed.
          busy = it.key();
          break;
        }
      }
    }
    if (busy) {
      ResetWin(busy, false);
      waitForCamera = true;
    }
  }
  // The window: the first free one by index, else the last one met.
  int chosen = 0;
  qmediaplay* old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    // Indexes are scanned in order, so with windows 0 and 2 free, window 0 is taken. A free window
    // may still hold a player; it is detached here and deleted once the lock is released.
    for (int index = 0; index < m_winCount && !chosen; ++index) {
      for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it) {
        if (it->nIndex == index && !it->bPlaying) {
          chosen = it.key();
          old = it->pPlayer;
          it->pPlayer = nullptr;
          break;
        }
      }
    }
    // When no window is free, the hash's iteration order decides: the last key visited is used.
    if (!chosen)
      for (auto it = m_playHash.cbegin(); it != m_playHash.cend(); ++it) chosen = it.key();
  }
  delete old;  // an ended player; its thread has stopped by itself
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    if (m_playHash.value(chosen).bPlaying) {
      // Every window plays: the chosen one is reset below.
    }
  }
  // The reset runs without the lock held, since it waits for the player to stop.
  if (m_playHash.value(chosen).bPlaying) ResetWin(chosen, false);
  StartFileIn(chosen, name, source, file, device, waitForCamera);
}

void qvideoonlypb::StartFileIn(int chosen, const QString& name, int32_t source, const MEDIA_FILE_S& file,
                               const PlayDevInfo_s& device, bool waitForCamera) {
  uint32_t generation;
  {
    // The window is taken for this file now, so that another request in the
    // meantime sees it playing.
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    PlayWinInfo_s& r = m_playHash[chosen];
    // Bumping nGeneration makes any delayed StartInWindow or queued ShowEnded made for this
    // window's earlier file stale.
    generation = ++r.nGeneration;
    r.bPlaying = true;
    r.strFile = name;
    r.bProgress = false;
    r.bEnded = false;
    r.nSource = source;
    r.file = file;
    // Setting state 1 restarts PollOnce's frame watch for the new file.
    r.nPicState = 1;
    r.nLastFrames = 0;
    r.bDecodeErrorLogged = false;
    CopyField(r.szDevId, file.szDevId, sizeof file.szDevId);
    CopyField(r.szLicense, device.szLicense, sizeof device.szLicense);
    r.nChannel = file.nChannel;
  }
  if (!waitForCamera) {
    StartInWindow(chosen, generation, name, source, file, device);
    return;
  }
  // m_pendingStarts counts starts still waiting for the timer.
  ++m_pendingStarts;
  QPointer<qvideoonlypb> self(this);
  // The timer is tied to this widget, so Qt drops it if the widget is destroyed first.
  QTimer::singleShot(kCameraRestartMs, this, [this, chosen, generation, name, source, file, device] {
    --m_pendingStarts;
    StartInWindow(chosen, generation, name, source, file, device);
  });
}

// Only a window still marked playing and ended is restarted. The name, source and file are copied
// under the lock because ResetWin clears the stored name.
void qvideoonlypb::RestartWin(int cell) {
  QString name;
  int32_t source = 0;
  MEDIA_FILE_S file{};
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    auto it = m_playHash.find(cell);
    if (it == m_playHash.end() || !it->bPlaying || !it->bEnded) return;
    name = it->strFile;
    source = it->nSource;
    file = it->file;
  }
  Log(LOG_INFO, "[PLAYBACK]Play file(%s) again from its start, win(%d)!!!", name.toLocal8Bit().constData(), cell);
  const QString devId = FieldText(file.szDevId, sizeof file.szDevId);
  // The device is looked up again by the file's device ID; an unknown ID gives a default entry.
  const PlayDevInfo_s device = m_streamHash.value(devId);
  ResetWin(cell, false);
  // The camera has just ended this playback: it gets its moment first.
  StartFileIn(cell, name, source, file, device, source == 1 && device.byType != 0);
}

// Runs on the GUI thread through PostQueued from OnPlayCallback. A generation mismatch means the
// window was reset or restarted after the end was reported, so nothing happens.
void qvideoonlypb::ShowEnded(int cell, uint32_t generation) {
  int index = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    auto it = m_playHash.find(cell);
    if (it == m_playHash.end() || it->nGeneration != generation || !it->bEnded || !it->pPlayer) return;
    // It stands still at its last picture, as a paused window does.
    it->pPlayer->Pause(true);
    index = it->nIndex;
  }
  if (qmultivideopb* c = Cell(index)) c->Hand()->ShowPaused(true);
}

void qvideoonlypb::StartInWindow(int cell, uint32_t generation, QString name, int32_t source, MEDIA_FILE_S file,
                                 PlayDevInfo_s device) {
  int index;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    const PlayWinInfo_s& r = m_playHash[cell];
    // The window was closed or taken by another file while the camera was
    // given its moment.
    if (r.nGeneration != generation || !r.bPlaying || r.pPlayer) return;
    index = r.nIndex;
  }
  qmediaplay* player;
  // Source 0 plays a local recording. Any other source plays from the device through a peer built
  // from the stored license and password.
  if (source == 0) {
    player = new qlocalfileplay();
  } else {
    PlaybackPeer_S peer{};
    peer.bValid = 1;
    std::memcpy(peer.szLicense, device.szLicense, sizeof peer.szLicense);
    std::memcpy(peer.szPasswd, device.szPasswd, sizeof peer.szPasswd);
    player = new qdevicefileplay(peer);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    // The player is stored before StartPlay because OnPlayCallback finds the window by player
    // pointer; otherwise the first reports would be dropped.
    m_playHash[cell].pPlayer = player;
  }
  qmultivideopb* window = m_cells[index];
  window->Hand()->SetFileName(name);
  // Surface repaints stop while the player draws into the native handle; RecvPlayView and PollOnce
  // switch them later.
  window->Play()->enableUpdates(false);

  char record[256];
  // The file field goes into a 256-byte buffer whose last byte is forced to NUL, the form
  // StartPlay takes and the failure log prints.
  std::memcpy(record, file.szFile, sizeof record);
  record[sizeof record - 1] = '\0';
  AudioParam audio{};
  if (source == 0) {
    // The recorder keeps every recording's sound as 16-bit PCM.
    audio.codec = AUDIO_TYPE_PCM;
  } else {
    // Device audio codes other than the three listed fall back to G711A.
    switch (file.nAudioCode) {
      case 105: audio.codec = AUDIO_TYPE_G726; break;
      case 106: audio.codec = AUDIO_TYPE_ADPCM; break;
      case 107: audio.codec = AUDIO_TYPE_PCM; break;
      default: audio.codec = AUDIO_TYPE_G711A; break;
    }
  }
  // Channel count, sample width and rate come from the file entry as they stand, for both sources.
  audio.channels = file.nChannels;
  audio.bitsPerSample = file.nBitsPerSample;
  audio.samplesPerSec = file.nSampleRate;
  // Any video code other than 4 is played as H264.
  const int videoType = file.nVideoCode == 4 ? 2 : AV_VIDEO_H264;
  // The callback is set first: the thread's first reports must not be lost.
  player->SetCallback(&qvideoonlypb::PlayCallback, this);
  const int r = player->StartPlay(record, videoType, &audio, file.nFrameRate, window->Play()->NativeHandle());
  // A failed start undoes the window's claim: the record is freed, its generation moves on, and
  // the surface repaints again.
  if (r != 0) {
    {
      std::lock_guard<std::recursive_mutex> lock(playLock_);
      PlayWinInfo_s& rec = m_playHash[cell];
      rec.pPlayer = nullptr;
      rec.bPlaying = false;
      rec.strFile.clear();
      rec.bProgress = false;
      std::memset(rec.szLicense, 0, sizeof rec.szLicense);
      ++rec.nGeneration;
    }
    delete player;
    window->Play()->enableUpdates(true);
    Log(LOG_ERROR, "%s(%d):Play file(%s) failed!!!", "qvideoonlypb::playFile", __LINE__, record);
    return;
  }
  Log(LOG_INFO, "[PLAYBACK]Play file(%s) success!!!", name.toLocal8Bit().constData());
}

// A static trampoline handed to the player. user is the pointer passed to SetCallback, and the
// return value is always 0.
int32_t qvideoonlypb::PlayCallback(int32_t total, int32_t current, int32_t code, qmediaplay* player, void* user) {
  static_cast<qvideoonlypb*>(user)->OnPlayCallback(total, current, code, player);
  return 0;
}

// Runs on the player's thread and holds playLock_ throughout. This is why ResetPlayHash and the
// destructor wait for players only after releasing that lock.
void qvideoonlypb::OnPlayCallback(int32_t total, int32_t current, int32_t code, qmediaplay* player) {
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  int cell = 0;
  for (auto it = m_playHash.cbegin(); it != m_playHash.cend(); ++it)
    if (it->pPlayer == player) cell = it.key();
  if (!cell) {
    // A player that is still being set up, or no longer in any window.
    Log(LOG_WARNING, "[PLAYBACK]Has not finded the play handle!!!");
    return;
  }
  PlayWinInfo_s& r = m_playHash[cell];
  if (code != kPlayProgress && code != kPlayEnded) {
    // A frame the decoder refused: the player goes on with the next one (a
    // camera's playback often begins with pictures whose reference is
    // missing), so the window stays.
    if (!r.bDecodeErrorLogged) {
      r.bDecodeErrorLogged = true;
      Log(LOG_WARNING, "[PLAYBACK]Picture of win(%d) not decoded, ret(%d)!!!", r.nIndex, code);
    }
    return;
  }
  // Reports for a window already marked free are ignored.
  if (!r.bPlaying) return;
  // The first progress report switches the window to its playing view and sends the first range.
  // If total later changes, for example from 3600 to 3720, the range is sent again, each time
  // before that report's value.
  if (!r.bProgress) {
    CallbackResetWin(cell, true);
    r.bProgress = true;
    r.nRange = total;
    emit SendRange(r.nIndex, total);
  } else if (total != r.nRange) {
    // A camera's length may come after its first pictures were shown: the
    // window's range follows it (sent from the player's thread like the
    // first one, so the two reach the window in order).
    r.nRange = total;
    emit SendRange(r.nIndex, total);
  }
  // Every progress or end report moves the slider through the queued SendValue.
  emit SendValue(r.nIndex, current);
  // The end is handled once per start, because bEnded blocks repeats. The generation captured here
  // lets ShowEnded ignore a report that a restart has overtaken.
  if (code == kPlayEnded && !r.bEnded) {
    r.bEnded = true;
    Log(LOG_INFO, "[PLAYBACK]File of win(%d) played to its end!!!", r.nIndex);
    const uint32_t generation = r.nGeneration;
    PostQueued(this, [this, cell, generation] { ShowEnded(cell, generation); });
  }
}

// Called from OnPlayCallback with playLock_ already held; the mutex is recursive. With on false it
// marks the window free but keeps the player pointer, and uses the non-waiting Stop(false) because
// the lock is held.
void qvideoonlypb::CallbackResetWin(int cell, bool on) {
  Log(LOG_INFO, "[PLAYBACK]Request callback reset win(%d)!!!", cell);
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  if (!m_playHash.contains(cell)) {
    Log(LOG_ERROR, "[PLAYBACK]Hash has not contained win(%d)!!!", cell);
    return;
  }
  PlayWinInfo_s& r = m_playHash[cell];
  if (!on) {
    if (r.pPlayer) r.pPlayer->Stop(false);
    r.bPlaying = false;
    r.bProgress = false;
    r.strFile.clear();
    std::memset(r.szLicense, 0, sizeof r.szLicense);
    emit SendUpdate();
  }
  emit SendPlayView(r.nIndex, on);
  Log(LOG_INFO, "[PLAYBACK]Reset win(%d) finish, index(%d)!!!", cell, r.nIndex);
}

// With on false, the player is stopped and deleted, the record cleared and the whole widget
// repainted. In both cases SendPlayView updates the window's controls.
void qvideoonlypb::ResetWin(int cell, bool on) {
  Log(LOG_INFO, "[PLAYBACK]Request reset win(%d)!!!", cell);
  if (!m_playHash.contains(cell)) {
    Log(LOG_ERROR, "[PLAYBACK]Hash has not contained win(%d)!!!", cell);
    return;
  }
  if (!on) {
    ResetPlayHash(cell);
    emit SendUpdate();
  }
  const int index = m_playHash.value(cell).nIndex;
  emit SendPlayView(index, on);
  Log(LOG_INFO, "[PLAYBACK]Reset win(%d) finish, index(%d)!!!", cell, index);
}

// Must be called without playLock_ held: Stop(true) waits for the player's thread, and that
// thread's callback takes this lock.
void qvideoonlypb::ResetPlayHash(int cell) {
  Log(LOG_INFO, "[PLAYBACK]Request reset play win(%d)!!!", cell);
  if (!m_playHash.contains(cell)) {
    Log(LOG_ERROR, "%s(%d):[PLAYBACK]Hash has not contained win(%d)!!!", "qvideoonlypb::ResetPlayHash", __LINE__,
        cell);
    return;
  }
  qmediaplay* player;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    player = m_playHash[cell].pPlayer;
  }
  if (player) {
    player->Stop(true);  // without the lock: its thread may be waiting for it
    {
      std::lock_guard<std::recursive_mutex> lock(playLock_);
      m_playHash[cell].pPlayer = nullptr;
    }
    delete player;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    PlayWinInfo_s& r = m_playHash[cell];
    r.bPlaying = false;
    r.bProgress = false;
    r.strFile.clear();
    std::memset(r.szLicense, 0, sizeof r.szLicense);
    // This generation step drops delayed starts and end notices made for the file just closed.
    ++r.nGeneration;
  }
  Log(LOG_INFO, "[PLAYBACK]Reset play win(%d) finished!!!", cell);
}

// A GUI-thread slot for the queued signal; Cell rejects an out-of-range index.
void qvideoonlypb::RecvValue(int index, int value) {
  if (qmultivideopb* c = Cell(index)) c->Slide()->SetValue(value);
}

void qvideoonlypb::RecvRange(int index, int total) {
  if (qmultivideopb* c = Cell(index)) c->Slide()->SetRange(0, total);
}

// With on set, the window becomes current, its bar shows playing, its slider appears (which also
// lets qmultivideopb take keys) and the surface stops repainting over the video. Off reverses
// these, except the selection.
void qvideoonlypb::RecvPlayView(int index, bool on) {
  qmultivideopb* c = Cell(index);
  if (!c) return;
  if (on) SelectWindow(index);
  c->Hand()->SetPlaying(on);
  c->Slide()->SetShown(on);
  c->Play()->enableUpdates(!on);
}

// The window's requests reach its player only while a file plays there.
#define WITH_PLAYING_PLAYER(cell, action)                                   \
  do {                                                                      \
    std::lock_guard<std::recursive_mutex> lock_(playLock_);                 \
    auto it_ = m_playHash.find(cell);                                       \
    if (it_ == m_playHash.end() || !it_->pPlayer || !it_->bPlaying) break;  \
    qmediaplay* player = it_->pPlayer;                                      \
    action;                                                                 \
  } while (0)

// A seek in a window whose file has ended makes it an ordinary paused one:
// Play goes on from the place chosen.
void qvideoonlypb::RecvValueFromMul(int cell, int value) {
  // Clearing bEnded also keeps a later Play from restarting the file from its start.
  WITH_PLAYING_PLAYER(cell, it_->bEnded = false; player->Seek(value));
}
void qvideoonlypb::RecvSeekFromMul(int cell, bool down) {
  WITH_PLAYING_PLAYER(cell, it_->bEnded = false; player->SetSeeking(down));
}

// Play in a window whose file has ended plays it again from its start.
void qvideoonlypb::RecvPauseFromMul(int cell, bool paused) {
  bool again = false;
  // The restart runs after the macro's lock is released, because it stops the old player with the
  // waiting Stop(true).
  WITH_PLAYING_PLAYER(cell, if (it_->bEnded && !paused) again = true; else player->Pause(paused));
  if (again) RestartWin(cell);
}
void qvideoonlypb::RecvSpeedFromMul(int cell, float speed) { WITH_PLAYING_PLAYER(cell, player->SetSpeed(speed)); }

// The check is made under the lock and the close without it, as ResetWin waits for the player.
void qvideoonlypb::RecvCloseFromMul(int cell) {
  bool playing = false;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    auto it = m_playHash.find(cell);
    playing = it != m_playHash.end() && it->pPlayer && it->bPlaying;
  }
  if (playing) ResetWin(cell, false);
}

// Holds or resumes every playing player at once, unlike the per-window pause.
void qvideoonlypb::RecvPauseFromClient(bool hold) {
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it)
    if (it->pPlayer && it->bPlaying) it->pPlayer->Hold(hold);
}

void qvideoonlypb::RecvUpdate() { update(); }

void qvideoonlypb::RecvMsgbox(QString title, QString text) { CMessageBox().showMessage(title, text, false); }

void qvideoonlypb::RecvSnapFromMul(int cell) {
  Log(LOG_INFO, "[PLAYBACK]Request snap win(%d)!!!", cell);
  qmediaplay* player = nullptr;
  QString devId;
  uint32_t channel = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(playLock_);
    auto it = m_playHash.find(cell);
    if (it != m_playHash.end() && it->pPlayer && it->bPlaying) {
      player = it->pPlayer;
      devId = FieldText(it->szDevId, sizeof it->szDevId);
      channel = it->nChannel;
    }
  }
  // The player is made and deleted on this thread only: it lives on here.
  if (player) {
    if (!QDir(m_snapDir).exists()) {
      Log(LOG_WARNING, "%s(%d):Create snap dir(%s)!!!", "qvideoonlypb::RecvSnapFromMul", __LINE__,
          m_snapDir.toLocal8Bit().constData());
      QDir().mkpath(m_snapDir);
    }
    // The name pattern is <dir>/<SafeName(ID)>-<channel>-<yyyyMMdd-hhmmss>.bmp. For example, dir
    // /snap, ID "cam 1" and channel 2 give /snap/cam_1-2-<date>-<time>.bmp.
    const QString path = m_snapDir + QStringLiteral("/") + SafeName(devId) + QStringLiteral("-") +
                         QString::number(channel) + QStringLiteral("-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                         QStringLiteral(".bmp");
    // The path is encoded for the file system before it is passed to the player.
    const QByteArray local = QFile::encodeName(path);
    // With no snapshot folder set, the capture is not tried and the result is -1, which leads to
    // the failure notice.
    const int r = m_snapDir.isEmpty() ? -1 : player->CapPicture(local.constData());
    if (r == 0) {
      Notice(tr("Snapshot"), tr("Snapshot saved to:") + path, path);
      Log(LOG_INFO, "[PLAYBACK]Snap file(%s) success!!!", local.constData());
    } else {
      Log(LOG_ERROR, "%s(%d):Snap file(%s) failed, ret(%d)!!!", "qvideoonlypb::RecvSnapFromMul", __LINE__,
          local.constData(), r);
      Notice(tr("Snapshot"), tr("Failed to capture image,errorno:%1").arg(r), QString());
    }
  }
  Log(LOG_INFO, "[PLAYBACK]Snap win(%d) finished!!!", cell);
}

// Reads a length in seconds from the first 4 bytes of the parameter, in host byte order. It hands
// the length to the first player whose window's license matches the message ID exactly, in length
// and bytes. Other message types, short parameters and an empty ID change nothing.
void qvideoonlypb::HandleP2pMessage(P2pMessage_S message) {
  if (message.nType != 14 || message.nParam1 == nullptr || message.nParam2 < 4) return;
  uint32_t seconds = 0;
  std::memcpy(&seconds, message.nParam1, 4);
  const size_t idLen = strnlen(message.szId, sizeof message.szId);
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it) {
    if (it->pPlayer && idLen > 0 && strnlen(it->szLicense, sizeof it->szLicense) == idLen &&
        std::memcmp(it->szLicense, message.szId, idLen) == 0) {
      it->pPlayer->SetLength(static_cast<int>(seconds));
      return;
    }
  }
}

void qvideoonlypb::SetSurfaceUpdates(int index, bool on) {
  // A widget call: made on the GUI thread.
  PostQueued(this, [this, index, on] {
    if (qmultivideopb* c = Cell(index)) c->Play()->enableUpdates(on);
  });
}

// Each pass reads every playing player's frame count and moves its nPicState. State 1 keeps the
// surface repainting while the count is 0 and stops repaints once it is not. In state 2, each
// change in the count turns SetShowLastFrame off and stores the count, and a repeat enters state
// 3. State 3 turns SetShowLastFrame on while the count repeats and returns to 2 when it changes.
// Example: counts 0, 5, 9, 9, 9 give states 1, 2, 2, 3, 3.
void qvideoonlypb::PollOnce() {
  std::lock_guard<std::recursive_mutex> lock(playLock_);
  for (auto it = m_playHash.begin(); it != m_playHash.end(); ++it) {
    PlayWinInfo_s& r = *it;
    if (!r.pPlayer || !r.bPlaying) continue;
    const int n = r.pPlayer->GetCurrentFrame();
    switch (r.nPicState) {
      case 1:
        if (n == 0) {
          SetSurfaceUpdates(r.nIndex, true);
        } else {
          r.nPicState = 2;
          SetSurfaceUpdates(r.nIndex, false);
        }
        break;
      case 2:
        if (n == r.nLastFrames) {
          r.nPicState = 3;
        } else {
          r.pPlayer->SetShowLastFrame(false);
          r.nLastFrames = n;
        }
        break;
      case 3:
        if (n == r.nLastFrames) {
          r.pPlayer->SetShowLastFrame(true);
        } else {
          r.nPicState = 2;
        }
        break;
      default:
        break;
    }
  }
}

void qvideoonlypb::MyUpdateThread() {
  // The exit lock is released during PollOnce so the destructor can set m_exit without waiting out
  // a pass. The predicate wait wakes early on the destructor's notify and ignores spurious
  // wakeups.
  std::unique_lock<std::mutex> lock(exitLock_);
  while (!m_exit) {
    lock.unlock();
    PollOnce();
    lock.lock();
    exitCv_.wait_for(lock, kPollPeriod, [this] { return m_exit.load(); });
  }
}

// --- layout and selection ------------------------------------------------------

void qvideoonlypb::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The border colour is applied once, on the first resize.
  if (!m_styled) {
    m_styled = true;
    const QString style = QStringLiteral("QLabel{background-color:rgb(0,128,255);}");
    for (QLabel* l : {m_frameTop, m_frameLeft, m_frameRight, m_frameBottom}) l->setStyleSheet(style);
  }
  LayoutWins();
}

void qvideoonlypb::LayoutWins() {
  const int w = width(), h = height();
  // A maximized window keeps filling the area, 4 px in from each edge, across resizes. During a
  // double-click this branch is skipped so that the grid comes back.
  if (!m_inDoubleClick && m_maxMode && m_curWin >= 0 && m_curWin < m_winCount) {
    m_cells[m_curWin]->setGeometry(4, 4, qMax(0, w - 8), qMax(0, h - 8));
    PaintBlue();
    return;
  }
  // Reaching the grid clears the maximized mode.
  m_maxMode = false;
  int columns = 1, rows = 1;
  // A count not listed gives one column and one row, so only window 0 is placed and the rest are
  // hidden. With 8 windows the 4 by 4 grid fills only its first two rows.
  switch (m_winCount) {
    case 4: columns = rows = 2; break;
    case 8:
    case 16: columns = rows = 4; break;
    case 25: columns = rows = 5; break;
    case 32: columns = 8; rows = 4; break;
    case 33:
    case 36: columns = rows = 6; break;
    case 64: columns = rows = 8; break;
    default: break;
  }
  // A 4 px gap surrounds every cell. Example: width 808 and 2 columns give cw = (808 - 12) / 2 =
  // 398, so the columns sit at x 4 and 406.
  const int cw = qMax(0, (w - (4 * columns + 4)) / columns);
  const int ch = qMax(0, (h - (4 * rows + 4)) / rows);
  for (int i = 0; i < m_winCount; ++i) {
    const int r = i / columns, c = i % columns;
    if (r >= rows) {
      m_cells[i]->hide();
      continue;
    }
    m_cells[i]->setGeometry(4 + c * (cw + 4), 4 + r * (ch + 4), cw, ch);
    m_cells[i]->show();
  }
  PaintBlue();
}

// Places the four 2 px labels just outside the current window's rectangle and raises them above
// it. Example: a window at (4,4) sized 398x300 has right 401 and bottom 303, so the top bar starts
// at x 2 with width 402.
void qvideoonlypb::PaintBlue() {
  if (m_curWin < 0 || m_curWin >= m_winCount) return;
  const QRect g = m_cells[m_curWin]->geometry();
  const int x1 = g.left(), y1 = g.top(), x2 = g.right(), y2 = g.bottom();
  m_frameLeft->setGeometry(x1 - 2, y1, 2, y2 - y1 + 1);
  m_frameRight->setGeometry(x2 + 1, y1, 2, y2 - y1 + 1);
  m_frameTop->setGeometry(x1 - 2, y1 - 2, x2 - x1 + 5, 2);
  m_frameBottom->setGeometry(x1 - 2, y2 + 1, x2 - x1 + 5, 2);
  for (QLabel* l : {m_frameTop, m_frameLeft, m_frameRight, m_frameBottom}) {
    l->show();
    l->raise();
  }
}

// Called from SelectWindow in the maximized view. It hides the old window and shows the new one at
// (0,0) with 2 px cut from width and height, leaving m_maxMode as it is.
void qvideoonlypb::ShowMaxWin(int index) {
  if (index < 0 || index >= m_winCount) return;
  if (m_curWin >= 0 && m_curWin < m_winCount) m_cells[m_curWin]->hide();
  m_curWin = index;
  m_maxCell = m_cells[index];
  m_maxCell->setGeometry(0, 0, qMax(0, width() - 2), qMax(0, height() - 2));
  m_maxCell->show();
  PaintBlue();
}

// Finds the window that holds keyboard focus, itself or through a child, and returns -1 when focus
// is elsewhere or absent. The click focus set in CreateWins makes this the clicked window.
int qvideoonlypb::FocusedIndex() const {
  QWidget* focus = QApplication::focusWidget();
  for (int i = 0; i < m_winCount; ++i)
    if (focus && (focus == m_cells[i] || m_cells[i]->isAncestorOf(focus))) return i;
  return -1;
}

void qvideoonlypb::mousePressEvent(QMouseEvent* event) {
  const int index = FocusedIndex();
  if (index >= 0) {
    m_curWin = index;
    PaintBlue();
  }
  QFrame::mousePressEvent(event);
}

void qvideoonlypb::mouseDoubleClickEvent(QMouseEvent* event) {
  // m_inDoubleClick stays set while the branch runs, so LayoutWins builds the grid instead of
  // keeping the maximized window.
  m_inDoubleClick = true;
  const int index = FocusedIndex();
  if ((event->buttons() & Qt::LeftButton) && index >= 0) {
    // Double-clicking the maximized window returns to the grid. Double-clicking any other window
    // maximizes it, 4 px in from each edge, and hides all the others.
    if (m_cells[index] == m_maxCell && m_maxMode) {
      LayoutWins();
    } else {
      m_maxMode = true;
      m_maxCell = m_cells[index];
      m_curWin = index;
      for (int i = 0; i < m_winCount; ++i)
        if (i != index) m_cells[i]->hide();
      m_maxCell->setGeometry(4, 4, qMax(0, width() - 8), qMax(0, height() - 8));
      m_maxCell->show();
      PaintBlue();
    }
  }
  m_inDoubleClick = false;
  QFrame::mouseDoubleClickEvent(event);
}
