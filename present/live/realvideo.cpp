#include "realvideo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "LiveResources.h"
#include "P2pCalls.h"
#include "QVideoOnly.h"
#include "log.h"
#include "messagebox.h"
#include "norvik.h"
#include "p2phandle.h"
#include "passwd.h"
#include "queuedcall.h"
#include "textcodec.h"
#include "tipwidget.h"
#include "ui_realvideo.h"

namespace {

constexpr auto kMonitorPeriod = std::chrono::milliseconds(80);
// The camera's description request is tried again once after this pause.
constexpr auto kDescrRetry = std::chrono::milliseconds(100);
// Room for the descriptions a camera reports (the library writes at most
// as many as it is told there is room for).
constexpr uint32_t kMaxDescriptions = 6;
// The constant parameter record given with every P2P stream request.
const int32_t kOpenParameters[3] = {1, 5, 0};

QString IdOf(const char (&field)[64]) { return QString::fromLatin1(FieldText(field)); }

QString TableButtonStyle(int left, int right, int hoverLeft, int hoverRight) {
  return QStringLiteral(
             "QPushButton{background-color:black;color:white;border-width:0px;"
             "border-image:url(:/live/images/HideH.png) 0 %2 0 %1 stretch stretch;}"
             "QPushButton:hover{border-image:url(:/live/images/HideH.png) 0 %4 0 %3 stretch stretch;}"
             "QPushButton:pressed{border-image:url(:/live/images/HideH.png) 0 %2 0 %1 stretch stretch;}"
             "QToolTip{background-color:white;color:black;}")
      .arg(left)
      .arg(right)
      .arg(hoverLeft)
      .arg(hoverRight);
}

}  // namespace

// The starter threads' shared part. The page owns it with its threads; a
// start the page abandons at its end (an RTSP open cannot be cut short)
// holds it until it has finished, and then touches nothing of the page: the
// page's pointer here is cleared before the page goes, after its records
// have left the table (so a start still running finds its cell gone and
// closes what it opened).
struct realvideo::Starters {
  explicit Starters(std::shared_ptr<LiveStreamTable> t) : table(std::move(t)) {}

  const std::shared_ptr<LiveStreamTable> table;
  std::atomic<int> pending{0};  // starts queued or under way whose outcome the page has not taken

  // Taken after the table's streamMutex where both are held.
  std::mutex lock;  // guards the members below
  realvideo* page = nullptr;  // the page while it lives; null once it goes
  bool stop = false;
  QHash<QString, std::deque<StartJob>> jobs;             // per device, in order
  QHash<QString, std::shared_ptr<std::thread>> threads;  // per device with starts to make
  QHash<QString, StartJob> running;                      // the start each device's thread makes now
  std::vector<std::shared_ptr<std::thread>> ended;        // threads that have ended, to be joined
  QSet<QByteArray> connecting;                            // peers a P2P start is connecting to now

  mutable std::mutex tickLock;  // guards tick
  TickSource tick;

  uint32_t Tick() const {
    TickSource source;
    {
      std::lock_guard<std::mutex> guard(tickLock);
      source = tick;
    }
    if (source) return source();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }

  bool Stopping() {
    std::lock_guard<std::mutex> guard(lock);
    return stop;
  }

  // Runs fn with the page on the GUI thread while the page lives; when it
  // has gone, fn is dropped here.
  void Post(std::function<void(realvideo*)> fn) {
    std::lock_guard<std::mutex> guard(lock);
    if (!page) return;
    realvideo* to = page;
    PostQueued(to, [to, fn = std::move(fn)]() mutable { fn(to); });
  }

  // Pipelines a cell has shown end on the GUI thread only, never under
  // streamMutex: a reference that would be the last one is handed here.
  void EndOnGui(std::shared_ptr<CLiveStream> pipeline) {
    if (pipeline) Post([pipeline](realvideo*) mutable { pipeline.reset(); });
  }
};

realvideo::realvideo(QWidget* parent)
    : QFrame(parent),
      ui(new Ui::realvideo),
      m_table(LiveStreamTable::Create()),
      m_starters(std::make_shared<Starters>(m_table)) {
  m_starters->page = this;
  InitLiveResources();
  RegisterRecordMetaTypes();
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    m_table->owner = this;
  }
  ui->setupUi(this);
  m_capturePath.clear();
  m_bMute = false;

  const int r = RTSP_Stream_SDKInit();
  if (r != 0) Log(LOG_ERROR, "%s(%d):Init failed, ret(%d)!!!", "realvideo::realvideo", __LINE__, r);

  m_wall = new QVideoOnly(this, 4);
  m_wall->setObjectName(QStringLiteral("videoWall"));
  // The page paints its own ground (the main window's colour): in full
  // screen it lies over the main window's bars, which must not show between
  // and around the cells.
  setStyleSheet(QStringLiteral("realvideo{background-color:rgb(43, 47, 51);}"));

  m_alarmTable = new QTableView(this);
  m_alarmTable->setObjectName(QStringLiteral("alarmTable"));
  m_alarmTable->hide();
  LiveAlarms::SetupTable(m_alarmTable);
  m_alarms = new LiveAlarms(this);
  // The recording control takes every live P2P frame a cell gets.
  m_table->SetFrameTap([wall = m_wall](const PreviewStreamInfo_s&, const P2pStreamDescr_S* descr,
                                       const P2pFrameHead_S* head, uint32_t media, const uint8_t* data,
                                       uint32_t len) {
    wall->InputP2pRecordFrame(0, descr, head, static_cast<int32_t>(media), data, static_cast<int32_t>(len));
  });

  m_showTabBtn = new QPushButton(this);
  m_showTabBtn->setObjectName(QStringLiteral("showTabBtn"));
  m_showTabBtn->setStyleSheet(TableButtonStyle(0, 560, 140, 420));
  m_hideTabBtn = new QPushButton(this);
  m_hideTabBtn->setObjectName(QStringLiteral("hideTabBtn"));
  m_hideTabBtn->setStyleSheet(TableButtonStyle(280, 280, 420, 140));
  m_hideTabBtn->hide();

  m_hint = new QLabel(this);
  m_hint->setObjectName(QStringLiteral("fullScreenHint"));
  m_hint->setStyleSheet(QStringLiteral("QLabel{color:white;background-color:rgb(105, 105, 105);}"));
  QFont font = m_hint->font();
  font.setPixelSize(20);
  m_hint->setFont(font);
  m_hint->hide();
  RetranslateUi();

  try {
    m_monitor = std::thread(&realvideo::MonitorThread, this);
  } catch (const std::system_error&) {
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "realvideo::realvideo", __LINE__);
  }

  connect(m_wall, &QVideoOnly::SendVideoWinNum, this, &realvideo::RecvVideoWinNum);
  connect(m_wall, &QVideoOnly::CloseVideoWinToVWin, this, &realvideo::CloseVideoWinFromVOnly);
  connect(this, &realvideo::timeOutClose, this, &realvideo::CloseVideoWinFromVOnly);
  connect(m_wall, &QVideoOnly::CapturePicWinToVWin, this, &realvideo::CapturePicWinFromVOnly);
  connect(this, &realvideo::sendUpdate, m_wall, &QVideoOnly::recvUpdate);
  connect(m_wall, &QVideoOnly::sendRecordCount, this, &realvideo::recvRecordCount);
  connect(m_hideTabBtn, &QPushButton::clicked, this, &realvideo::hideTabBtn_clicked);
  connect(m_showTabBtn, &QPushButton::clicked, this, &realvideo::showTabBtn_clicked);
  connect(this, &realvideo::sendCloseVideoToVOnly, m_wall, &QVideoOnly::RecvCloseVideoFromReal);
  connect(this, &realvideo::sendStopRecord, m_wall, &QVideoOnly::RecvStopRecord);
  connect(m_wall, &QVideoOnly::SendChangeStream, this, &realvideo::RecvChangeStream);
  connect(m_alarms, &LiveAlarms::sendAlarmInfor, this, &realvideo::sendAlarmInfor);
  connect(this, &realvideo::sendAlarmInfor, this, &realvideo::recvAlarmInfo);
  connect(m_alarmTable, &QTableView::doubleClicked, this, &realvideo::StopAlarmRecord);

  m_fade = 1.0;
  m_fadeTimer = new QTimer(this);
  connect(m_fadeTimer, &QTimer::timeout, this, &realvideo::timeOutStay);
}

realvideo::~realvideo() {
  // Every subscription begins to end now, beside the closing of the
  // streams below: a camera slow to answer its unsubscription holds up
  // no stream's close.
  m_alarms->BeginEnd();
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    m_table->owner = nullptr;  // late play-status reports find no page
  }
  m_table->SetFrameTap(nullptr);  // late P2P frames do not reach the wall
  {
    std::lock_guard<std::mutex> lock(m_monitorLock);
    m_stopMonitor = true;
  }
  m_monitorCv.notify_all();
  if (m_monitor.joinable()) m_monitor.join();
  // Starts under way: a P2P start has its connect cut short and is waited
  // for (the P2P library must not be released under it); an RTSP open is
  // abandoned, its thread left to finish on its own.
  std::vector<std::shared_ptr<std::thread>> starters;
  {
    std::lock_guard<std::mutex> lock(m_starters->lock);
    m_starters->stop = true;
    m_starters->jobs.clear();
    for (auto it = m_starters->threads.begin(); it != m_starters->threads.end(); ++it) {
      const auto running = m_starters->running.find(it.key());
      if (running != m_starters->running.end() && running->onvif) {
        it.value()->detach();
      } else {
        starters.push_back(it.value());
      }
    }
    m_starters->threads.clear();
    starters.insert(starters.end(), m_starters->ended.begin(), m_starters->ended.end());
    m_starters->ended.clear();
  }
  // No start begins a connect once stop is set; one that had begun ends at
  // once when cut short (again, until it has: it may not have reached the
  // library yet).
  for (;;) {
    QList<QByteArray> connecting;
    {
      std::lock_guard<std::mutex> lock(m_starters->lock);
      connecting = m_starters->connecting.values();
    }
    if (connecting.isEmpty()) break;
    for (const QByteArray& peer : connecting) P2p().Close_Peer(g_p2pHandle.load(), peer.constData());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& t : starters) t->join();
  m_fadeTimer->stop();
  delete m_fadeTimer;
  m_fadeTimer = nullptr;

  QList<PreviewStreamInfo_s> records;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    records = m_table->streamHash.values();
    m_table->streamHash.clear();
    m_table->wndList.clear();
  }
  {
    // From here on an abandoned start finds no cell and no page.
    std::lock_guard<std::mutex> lock(m_starters->lock);
    m_starters->page = nullptr;
  }
  for (const PreviewStreamInfo_s& record : records) CloseRecord(record);
  // The subscriptions have ended (within the event library's bound) and no
  // alarm comes any more.
  delete m_alarms;
  m_alarms = nullptr;
  delete m_tip;
  delete ui;
}

void realvideo::RetranslateUi() {
  if (auto* alarms = qobject_cast<AlarmTableModel*>(m_alarmTable->model())) alarms->Retranslate();
  m_showTabBtn->setToolTip(tr("Show"));
  m_hideTabBtn->setToolTip(tr("Hide"));
  m_hint->setText(tr("quit_trip"));
  m_hint->adjustSize();
}

void realvideo::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RetranslateUi();
  }
  QFrame::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Layout, full screen, the alarm table's buttons

void realvideo::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const int w = width(), h = height();
  m_wall->setGeometry(1, 1, w - 2, h - 18);
  const double t = 0.7 * (h - 6);
  m_hideTabBtn->setGeometry((w - 142) / 2, static_cast<int>(t), 140, 12);
  m_showTabBtn->setGeometry((w - 142) / 2, h - 18, 140, 12);
  const int top = static_cast<int>(t + 12);
  m_alarmTable->setGeometry(QRect(QPoint(1, top), QPoint(w - 2, h - 6)));
  m_hint->move((w - 2 - m_hint->width()) / 2, 50);
}

void realvideo::setFullScreen(bool on) {
  m_fullScreen = on;
  if (on) {
    m_wall->setGeometry(1, 1, width() - 2, height() - 6);
    m_showTabBtn->hide();
    m_hint->show();
    m_hint->raise();
    m_fade = 1.0;
    m_fadeTimer->start(300);
  } else {
    m_hint->hide();
    m_fadeTimer->stop();
    m_showTabBtn->show();
  }
  m_hideTabBtn->hide();
  m_alarmTable->hide();
}

void realvideo::timeOutStay() {
  m_fade -= 0.1;
  if (m_fade <= 0.0) m_hint->hide();
}

void realvideo::hideTabBtn_clicked() {
  m_showTabBtn->show();
  m_hideTabBtn->hide();
  m_alarmTable->hide();
}

void realvideo::showTabBtn_clicked() {
  m_showTabBtn->hide();
  m_hideTabBtn->show();
  m_alarmTable->show();
  m_alarmTable->raise();
  m_hideTabBtn->raise();
}

void realvideo::btnCount4Clicked() { m_wall->SetWinShowCount(4); }
void realvideo::btnCount8Clicked() { m_wall->SetWinShowCount(8); }
void realvideo::btnCount16Clicked() { m_wall->SetWinShowCount(16); }
void realvideo::btnCount25Clicked() { m_wall->SetWinShowCount(25); }
void realvideo::btnPagePrevClicked() { m_wall->PrevGroup(); }
void realvideo::btnPageNextClicked() { m_wall->NextGroup(); }

int realvideo::Layout() const { return m_wall->ShowCount(); }

// ---------------------------------------------------------------------------
// Starting streams

int32_t realvideo::StartCommon(const DeviceInfo_s& dev, const QString& id, const QString& name, int32_t stream,
                               bool bSelectIfShown, StartJob* job) {
  Log(LOG_INFO, "[PREVIEW]Request start device(%s) stream!!!", FieldText(dev.szDevId).constData());
  job->stream = stream;
  int32_t cellId = 0;
  bool found = false, reconnect = false, starting = false;
  int32_t win = -1;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(id);
    if (i >= 0) {
      found = true;
      reconnect = m_table->wndList[i].bReconnect == 1;
      starting = m_table->wndList[i].bStarting;
      cellId = m_table->wndList[i].hWnd;
      win = m_table->wndList[i].nWin;
      job->serial = m_table->wndList[i].nSerial;
    }
  }
  // A device whose start (or re-open) is under way is only selected: a
  // second request never opens a second stream.
  if (found && (!reconnect || starting)) {
    if (bSelectIfShown || starting) {
      m_wall->SelectWin(cellId);
      Log(LOG_WARNING, "%s(%d):Win(%d) is using!!!", "realvideo::StartStream", __LINE__, cellId);
      return 0;
    }
    Log(LOG_WARNING, "%s(%d):This device(%s) switch stream!!!", "realvideo::StartStream", __LINE__,
        id.toLatin1().constData());
    job->reuse = true;
  } else if (found) {
    Log(LOG_WARNING, "%s(%d):This device(%s) need to reconnect!!!", "realvideo::StartStream", __LINE__,
        id.toLatin1().constData());
    job->reuse = true;
  } else {
    VideoWinInfo_s info;
    info.strDevId = id;
    info.strName = name;
    info.nStream = stream;
    const int32_t r = m_wall->GetVideoWidget(&win, info);
    if (r <= 0) {
      Log(LOG_ERROR, "%s(%d):Get available win failed, ret(%d)!!!", "realvideo::GetAvailableWin", __LINE__, r);
      return r;
    }
    m_wall->SetWinUsed(win, true);
    cellId = r;
  }
  Log(LOG_DETAIL, "%s(%d):Select window(%d)!!!", "realvideo::StartStream", __LINE__, win);
  job->win = win;
  job->cellId = cellId;
  job->window = m_wall->NativeWindow(win);
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(id);
    if (i >= 0) {
      m_table->wndList[i].bStarting = true;
    } else {
      PreviewWndInfo_s w;
      SetFieldText(w.szDevId, id.toLatin1());
      SetFieldText(w.szName, FieldText(dev.szName));
      w.hWnd = cellId;
      w.nWin = win;
      w.bStarting = true;
      w.nSerial = ++m_nextSerial;
      job->serial = w.nSerial;
      m_table->wndList.append(w);
    }
  }
  return 0;
}

int32_t realvideo::StartStream(DeviceInfo_s dev, bool bSelectIfShown) {
  TerminateTexts(&dev);
  StartJob job;
  job.dev = dev;
  const QString id = IdOf(dev.szDevId);
  const int32_t r = StartCommon(dev, id, FromGbk(FieldText(dev.szName)), dev.nStream == 1 ? 1 : 0, bSelectIfShown, &job);
  if (r != 0 || job.win < 0) return r;
  Queue(job);
  return 0;
}

int32_t realvideo::StartStream(DeviceInfo_s dev, OnvifStreamInfo_s info, bool bSelectIfShown) {
  m_lastOnvif = info;
  TerminateTexts(&dev);
  info.szDevId[sizeof info.szDevId - 1] = 0;
  info.szCfgText1[sizeof info.szCfgText1 - 1] = 0;
  info.szCfgText2[sizeof info.szCfgText2 - 1] = 0;
  info.szAddr[sizeof info.szAddr - 1] = 0;
  StartJob job;
  job.onvif = true;
  job.dev = dev;
  job.info = info;
  const QString id = IdOf(info.szDevId);
  const int32_t r = StartCommon(dev, id, FromGbk(FieldText(dev.szName)), info.nChannel, bSelectIfShown, &job);
  if (r != 0 || job.win < 0) return r;
  Queue(job);
  return 0;
}

QString realvideo::JobDevice(const StartJob& job) {
  return job.onvif ? IdOf(job.info.szDevId) : IdOf(job.dev.szDevId);
}

int realvideo::StartsPending() const { return m_starters->pending.load(); }

// Any thread: the job runs on its device's starter thread, after the
// device's earlier jobs.
void realvideo::Queue(StartJob job) {
  const QString id = JobDevice(job);
  Starters& s = *m_starters;
  ++s.pending;
  std::vector<std::shared_ptr<std::thread>> ended;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.stop) {
      --s.pending;
      return;
    }
    ended.swap(s.ended);
    s.jobs[id].push_back(job);
    if (!s.threads.contains(id)) {
      try {
        s.threads.insert(id, std::make_shared<std::thread>(&realvideo::StarterThread, m_starters, id));
      } catch (const std::system_error&) {
        Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "realvideo::StartStream", __LINE__);
        s.jobs.remove(id);
        StartOutcome failed;
        failed.result = -1;
        PostQueued(this, [this, job, failed]() mutable { StartDone(job, std::move(failed)); });
      }
    }
  }
  for (const auto& t : ended) t->join();  // starter threads that have ended
}

void realvideo::StarterThread(const std::shared_ptr<Starters>& starters, const QString& devId) {
  Starters& s = *starters;
  for (;;) {
    StartJob job;
    {
      std::lock_guard<std::mutex> lock(s.lock);
      auto queue = s.jobs.find(devId);
      if (s.stop || queue == s.jobs.end() || queue->empty()) {
        // The device's last start has been made: the thread is joined by
        // the next Queue or the page's end (or, abandoned, by nobody).
        s.jobs.remove(devId);
        s.running.remove(devId);
        if (!s.stop) s.ended.push_back(s.threads.value(devId));
        s.threads.remove(devId);
        return;
      }
      job = queue->front();
      queue->pop_front();
      s.running.insert(devId, job);
    }
    StartOutcome outcome = job.onvif ? RunOnvifStart(s, job) : RunP2pStart(s, job);
    // A page that is gone gets no outcome: what the start made and did not
    // keep (a pipeline no cell has shown) ends here.
    s.Post([job, outcome](realvideo* page) mutable { page->StartDone(job, std::move(outcome)); });
  }
}

// Under streamMutex: the device still has the window record the start was
// made for (the user did not close its cell meanwhile, and the page did not
// end; a cell taken again for the device has a record of its own).
bool realvideo::StillShown(const LiveStreamTable& table, const QString& id, uint32_t serial) {
  const int i = table.FindWnd(id);
  return i >= 0 && table.wndList[i].nSerial == serial;
}

// The device's starter thread: session, descriptions, pipeline, record,
// stream. A re-open (job.reuse) keeps the
// cell, the window record and the pipeline.
realvideo::StartOutcome realvideo::RunP2pStart(Starters& s, const StartJob& job) {
  StartOutcome out;
  const DeviceInfo_s& dev = job.dev;
  const char* peer = dev.szLicense;
  const QString id = IdOf(dev.szDevId);
  const P2pClientHandle handle = g_p2pHandle.load();
  uint32_t status = P2P_SESSION_NONE;
  P2p().Get_Session_Status(handle, peer, &status);
  if (status != P2P_SESSION_CONNECTED) {
    // Named while it runs, so that the page's end can cut it short.
    const QByteArray peerId = FieldText(dev.szLicense);
    {
      std::lock_guard<std::mutex> lock(s.lock);
      if (s.stop) {
        out.result = kStartCancelled;
        return out;
      }
      s.connecting.insert(peerId);
    }
    const int32_t r = P2p().Connect_Peer(handle, peer);
    {
      std::lock_guard<std::mutex> lock(s.lock);
      s.connecting.remove(peerId);
    }
    if (r != 0) {
      Log(LOG_ERROR, "%s(%d):Connect device(%s) failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
          dev.szDevId, r);
      out.result = r < 0 ? r : -1;
      return out;
    }
  }
  Log(LOG_DETAIL, "%s(%d):Get_Session_Status p2pStatu(%d)!!!", "realvideo::StartStream", __LINE__,
      static_cast<int>(status));

  // Room for every description the library can report (it writes no more
  // than the count we give it).
  auto descr = std::make_shared<std::vector<P2pStreamDescr_S>>(kMaxDescriptions);
  std::memset(descr->data(), 0, sizeof(P2pStreamDescr_S) * descr->size());
  uint32_t count = kMaxDescriptions;
  // Held until Open_Stream has used the answer (see P2pDescriptionsLock).
  std::unique_lock<std::mutex> descrLock(P2pDescriptionsLock());
  int32_t r = P2p().Get_StreamDescr(handle, peer, &count, descr->data());
  if (r != 0 && s.Stopping()) {
    out.result = kStartCancelled;  // no second try while the page goes
    return out;
  }
  if (r != 0) {
    descrLock.unlock();  // other cameras' starts go on meanwhile
    std::this_thread::sleep_for(kDescrRetry);
    descrLock.lock();
    count = kMaxDescriptions;
    r = P2p().Get_StreamDescr(handle, peer, &count, descr->data());
    if (r != 0) {
      Log(LOG_ERROR, "%s(%d):Get device(%s) stream descr failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
          dev.szDevId, r);
      out.result = r < 0 ? r : -1;
      return out;
    }
  }
  LogFileOnly(LOG_DETAIL, "%s(%d):P2P_Client_SDK_Get_StreamDescr ret(%d)!!!", "realvideo::StartStream", __LINE__, r);
  Log(LOG_DETAIL, "%s(%d):nStreamNum(%d)!!!", "realvideo::StartStream", __LINE__, static_cast<int>(count));
  if (count == 0 || count > kMaxDescriptions) {
    Log(LOG_WARNING, "%s(%d):nStreamNum(%d)!!!", "realvideo::StartStream", __LINE__, static_cast<int>(count));
    out.result = -1;
    return out;
  }
  descr->resize(count);

  // The stored stream choice: the sub stream when asked for and reported,
  // else the main stream.
  const int32_t nStream = (dev.nStream == 1 && count > 1) ? 1 : 0;
  P2pStreamDescr_S& chosen = (*descr)[nStream];
  chosen.audio_en = 1;

  std::shared_ptr<CLiveStream> pipeline;
  if (!job.reuse) {
    const int32_t videoType = (chosen.trackid == 10 || chosen.trackid == 11) ? 2 : AV_VIDEO_H264;
    // A camera that reports no usable audio sizes gets the common A-law
    // parameters instead of a division by zero.
    AudioParam audio{chosen.aud_track == 24 ? AUDIO_TYPE_ADPCM : AUDIO_TYPE_G711A, 1, 16, 8000};
    if (chosen.aSampleBit > 0 && chosen.aBitRate / chosen.aSampleBit > 0) {
      audio.samplesPerSec = static_cast<int32_t>(chosen.aSampleBit);
      audio.bitsPerSample = static_cast<int32_t>(chosen.aBitRate / chosen.aSampleBit);
    }
    pipeline = std::make_shared<CLiveStream>(job.window, videoType, &audio);
    pipeline->SetWholeFrames(true);
    pipeline->SetStampClock(1000);  // the P2P frame head's stamps: milliseconds, sound and pictures alike
    pipeline->SetPlayStatusCallback(&realvideo::PlayStatusCallBack, s.table->Token());
    // Enter the record before the stream opens, so that its first frames
    // (the key frame) reach the pipeline.
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    if (!StillShown(*s.table, id, job.serial)) {
      out.result = kStartCancelled;
      out.discard = std::move(pipeline);
      return out;
    }
    PreviewStreamInfo_s record;
    record.nStream = dev.nStream;
    record.hWnd = job.cellId;
    record.bOnline = 1;
    std::memcpy(record.szDevId, dev.szDevId, sizeof record.szDevId);
    record.pStream = pipeline;
    record.byType = dev.byType;
    std::memcpy(record.szPasswd, dev.szPasswd, sizeof record.szPasswd);
    std::memcpy(record.szLicense, dev.szLicense, sizeof record.szLicense);
    record.pDescr = descr;
    // A record left behind is never dropped here, under the lock: its
    // pipeline ends on the GUI thread.
    auto old = s.table->streamHash.find(id);
    if (old != s.table->streamHash.end()) s.EndOnGui(std::move(old->pStream));
    s.table->streamHash.insert(id, record);
  }

  r = P2p().Open_Stream(handle, peer, &chosen, LiveStreamTable::P2pCallback, s.table->Token(),
                        const_cast<int32_t*>(kOpenParameters), dev.szPasswd, 0);
  descrLock.unlock();
  if (r < 0) {
    Log(LOG_ERROR, "%s(%d):Open device(%s) stream failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
        dev.szDevId, r);
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    auto it = s.table->streamHash.find(id);
    if (!job.reuse) {
      if (it != s.table->streamHash.end() && it->pStream == pipeline) s.table->streamHash.erase(it);
      out.discard = std::move(pipeline);
    } else if (it != s.table->streamHash.end()) {
      it->bSwitching = 0;  // the cell stays, without a stream
    }
    out.result = r;
    return out;
  }

  // The stream is open: check again that the device is still shown (the
  // user may have closed its cell while the stream opened) and that its
  // record is still the one this start made or re-opens.
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    auto it = s.table->streamHash.find(id);
    const bool ours = it != s.table->streamHash.end() && StillShown(*s.table, id, job.serial) &&
                      (job.reuse || it->pStream == pipeline);
    if (ours) {
      keep = true;
      if (job.reuse) {
        it->nStream = dev.nStream;
        it->nState = PREVIEW_NEW;
        it->bStopNotice = 0;
        it->pDescr = descr;
        it->bSwitching = 0;  // the old stream is closed: frames are taken again
      }
      it->dwStartTick = s.Tick();
      const int i = s.table->FindWnd(id);
      s.table->wndList[i].bReconnect = 0;
    }
  }
  if (!keep) {
    P2p().Close_Stream(handle, peer, &chosen);
    Log(LOG_WARNING, "%s(%d):Device(%s) was closed while its stream opened!!!", "realvideo::StartStream",
        __LINE__, dev.szDevId);
    out.result = kStartCancelled;
    out.discard = std::move(pipeline);
    return out;
  }
  Log(LOG_INFO, "[PREVIEW]Start device(%s) stream finished!!!", dev.szDevId);
  out.discard = std::move(pipeline);  // this thread's reference ends on the GUI thread
  return out;
}

// The device's starter thread: the device manager's stream address, then
// RTSP.
realvideo::StartOutcome realvideo::RunOnvifStart(Starters& s, const StartJob& job) {
  StartOutcome out;
  const OnvifStreamInfo_s& info = job.info;
  const QString id = IdOf(info.szDevId);
  LiveStreamId sid;
  std::memset(&sid, 0, sizeof sid);
  std::memcpy(sid.szDevId, info.szDevId, sizeof sid.szDevId);
  sid.channel = info.nChannel;
  sid.trackId = 1;
  sid.port = info.nPort;

  StreamUriParam_s param;
  std::memset(&param, 0, sizeof param);
  std::memcpy(param.szAddr, info.szAddr, sizeof param.szAddr);
  std::memcpy(param.szBrand, info.szCfgText2, sizeof param.szBrand - 1);
  std::memcpy(param.szProfileToken, info.szCfgText1, sizeof param.szProfileToken);
  param.nChannel = info.nChannel;
  param.nMode = 1;
  param.nTransport = 0;
  StreamUriInfo_s uriInfo;
  std::memset(&uriInfo, 0, sizeof uriInfo);
  Log(LOG_DETAIL, "%s(%d):streaminfo.channel(%d)!!!", "realvideo::StartStream", __LINE__, info.nChannel);
  SDK_NORVIK_GetStreamUri(param, &uriInfo, sid.url);
  sid.url[sizeof sid.url - 1] = 0;
  Log(LOG_DETAIL, "%s(%d):url(%s)!!!", "realvideo::StartStream", __LINE__, sid.url);

  // The pipeline this start makes; once entered, only its record holds it
  // (this thread may be abandoned in the open below and must not end it).
  const CLiveStream* made = nullptr;
  if (!job.reuse) {
    const AudioParam audio{AUDIO_TYPE_G711A, 1, 16, 8000};
    auto pipeline = std::make_shared<CLiveStream>(job.window, AV_VIDEO_H264, &audio);
    made = pipeline.get();
    pipeline->SetPlayStatusCallback(&realvideo::PlayStatusCallBack, s.table->Token());
    // Entered before the stream opens, so that its first units reach it.
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    if (!StillShown(*s.table, id, job.serial)) {
      out.result = kStartCancelled;
      out.discard = std::move(pipeline);
      return out;
    }
    PreviewStreamInfo_s record;
    record.hWnd = job.cellId;
    record.bOnline = 1;
    std::memcpy(record.szDevId, info.szDevId, sizeof record.szDevId);
    std::memcpy(record.szCfgText1, info.szCfgText1, sizeof record.szCfgText1);
    std::memcpy(record.szCfgText2, info.szCfgText2, sizeof record.szCfgText2);
    std::memcpy(record.szAddr, info.szAddr, sizeof record.szAddr);
    record.pStream = std::move(pipeline);
    record.byType = 0;
    auto old = s.table->streamHash.find(id);
    if (old != s.table->streamHash.end()) s.EndOnGui(std::move(old->pStream));
    s.table->streamHash.insert(id, record);
  }
  // The record this start entered leaves the table (when it is still
  // there); its pipeline, which no cell has shown, goes with the outcome.
  auto forget = [&] {
    if (job.reuse) return;
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    auto it = s.table->streamHash.find(id);
    if (it != s.table->streamHash.end() && it->pStream.get() == made) {
      out.discard = std::move(it->pStream);
      s.table->streamHash.erase(it);
    }
  };

  int handle = 0;
  int r = RTSP_OpenLiveSteam(&sid, LiveStreamTable::RtspCallback, s.table->Token(), &handle);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Open device(%s) stream failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
        info.szDevId, r);
    forget();
    out.result = r < 0 ? r : -1;
    return out;
  }
  Log(LOG_DETAIL, "%s(%d):streamhdl(%d)!!!", "realvideo::StartStream", __LINE__, handle);
  r = RTSP_StartLiveSteam(handle);
  if (r != 0) {
    RTSP_CloseLiveSteam(handle, LiveStreamTable::RtspCallback);
    Log(LOG_ERROR, "%s(%d):Start  device(%s) stream failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
        info.szDevId, r);
    forget();
    out.result = r < 0 ? r : -1;
    return out;
  }
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(s.table->streamMutex);
    auto it = s.table->streamHash.find(id);
    if (it != s.table->streamHash.end() && StillShown(*s.table, id, job.serial) &&
        (job.reuse || it->pStream.get() == made)) {
      keep = true;
      const int i = s.table->FindWnd(id);
      s.table->wndList[i].hRtsp = handle;
      s.table->wndList[i].bReconnect = 0;
      it->hRtsp = handle;
      it->nState = PREVIEW_NEW;
      it->bStopNotice = 0;
      it->dwStartTick = s.Tick();
    }
  }
  if (!keep) {
    RTSP_StopLiveSteam(handle);
    RTSP_CloseLiveSteam(handle, LiveStreamTable::RtspCallback);
    Log(LOG_WARNING, "%s(%d):Device(%s) was closed while its stream opened!!!", "realvideo::StartStream",
        __LINE__, info.szDevId);
    forget();
    out.result = kStartCancelled;
    return out;
  }
  Log(LOG_INFO, "[PREVIEW]Start device(%s) stream finished!!!", info.szDevId);
  return out;
}

// GUI thread: the outcome of a start.
void realvideo::StartDone(const StartJob& job, StartOutcome outcome) {
  --m_starters->pending;
  outcome.discard.reset();  // a pipeline the start made and did not use ends here, on the GUI thread
  const QString id = JobDevice(job);
  if (outcome.result == kStartCancelled) return;
  bool ours = false;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    ours = StillShown(*m_table, id, job.serial);
    if (ours) {
      const int i = m_table->FindWnd(id);
      m_table->wndList[i].bStarting = false;
      if (outcome.result != 0 && !job.reuse) m_table->wndList.removeAt(i);
    }
  }
  if (!ours) return;  // closed meanwhile: the close freed the cell
  // A re-open that failed leaves the stream waiting for the next one (the
  // monitor tries again); one that worked changes nothing in the cell.
  if (job.reconnect) return;
  if (outcome.result != 0) {
    if (!job.reuse) m_wall->SetWinUsed(job.win, false);
    const QByteArray name = FieldText(job.dev.szName);
    Log(LOG_ERROR, "%s(%d):Preview device(%s) failed, ret(%d)!!!", "realvideo::StartStream", __LINE__,
        id.toLatin1().constData(), outcome.result);
    emit sendStartFailed(id, outcome.result);
    // The user has gone on meanwhile: a notice instead of a modal box.
    delete m_tip;
    m_tip = new QTipWidget();
    m_tip->setObjectName(QStringLiteral("startFailedTip"));
    m_tip->ShowTip(tr("Client"), tr("Preview(%1) failed !").arg(FromGbk(name)));
    return;
  }
  if (!job.reuse) {
    m_wall->ShowWinVideo(job.win);
  } else {
    m_wall->SetWinStream(job.win, job.stream);  // a switch: the title names the new stream
  }
  m_wall->ShowAlarmRecordState(job.cellId);
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.find(id);
  if (it != m_table->streamHash.end() && it->pStream) {
    it->pStream->SetPause(m_paused);
    it->pStream->SetSound(!m_bMute && id == m_audioDevId);
  }
}

// ---------------------------------------------------------------------------
// Closing, switching, snapshots, sound

void realvideo::CloseRecord(PreviewStreamInfo_s record) {
  if (record.byType != 0) {
    if (const P2pStreamDescr_S* d = record.Chosen()) {
      P2p().Close_Stream(g_p2pHandle.load(), record.szLicense, d);
      Log(LOG_INFO, "[PREVIEW]Close stream %s finished!!!", record.szDevId);
    }
  } else if (record.hRtsp > 0) {
    CloseRtspStream(record.hRtsp);
  }
  record.pDescr.reset();
  record.pStream.reset();  // the pipeline ends here, on the GUI thread
}

void realvideo::CloseVideoWinFromVOnly(QString devId) {
  const QByteArray id = devId.toLatin1();
  Log(LOG_INFO, "[PREVIEW]Request close device(%s) win!!!", id.constData());
  PreviewStreamInfo_s record;
  bool haveRecord = false;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(devId);
    if (i >= 0) {
      m_table->wndList.removeAt(i);
      if (m_table->streamHash.contains(devId)) {
        Log(LOG_INFO, "[PREVIEW]Finded device(%s) from wndList!!!", id.constData());
        record = m_table->streamHash.take(devId);
        haveRecord = true;
      }
    }
  }
  if (haveRecord) {
    CloseRecord(record);
    emit sendUpdate();
  }
  Log(LOG_INFO, "[PREVIEW]Close device(%s) win finished!!!", id.constData());
}

void realvideo::RecvChangeStream(QString devId, int stream) {
  PreviewStreamInfo_s record;
  PreviewWndInfo_s wnd;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(devId);
    if (i >= 0 && m_table->streamHash.contains(devId) && !m_table->wndList[i].bStarting) {
      record = m_table->streamHash.value(devId);
      wnd = m_table->wndList[i];
      found = true;
      if (record.byType != 0 && record.pDescr) m_table->streamHash[devId].bSwitching = 1;
    }
  }
  if (!found) return;
  DeviceInfo_s dev;
  std::memset(&dev, 0, sizeof dev);
  std::memcpy(dev.szDevId, record.szDevId, sizeof dev.szDevId);
  dev.nStream = stream;
  if (record.byType != 0) {
    if (const P2pStreamDescr_S* d = record.Chosen()) {
      P2p().Close_Stream(g_p2pHandle.load(), record.szLicense, d);
      Log(LOG_INFO, "[PREVIEW]Close stream %s finished!!!", record.szDevId);
    }
    dev.byType = record.byType;
    std::memcpy(dev.szName, wnd.szName, sizeof dev.szName);
    std::memcpy(dev.szLicense, record.szLicense, sizeof dev.szLicense);
    std::memcpy(dev.szPasswd, record.szPasswd, sizeof dev.szPasswd);
    emit sendDevProperty(dev);  // the shell stores the new stream choice
    StartStream(dev, false);    // the start clears bSwitching once the new stream is open (or failed)
    return;
  }
  if (record.hRtsp > 0) {
    {
      std::lock_guard<std::mutex> lock(m_table->streamMutex);
      auto it = m_table->streamHash.find(devId);
      if (it != m_table->streamHash.end()) it->hRtsp = 0;
    }
    CloseRtspStream(record.hRtsp);
  }
  OnvifStreamInfo_s info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.szDevId, record.szDevId, sizeof info.szDevId);
  std::memcpy(info.szCfgText2, record.szCfgText2, sizeof info.szCfgText2);
  std::memcpy(info.szCfgText1, record.szCfgText1, sizeof info.szCfgText1);
  std::memcpy(info.szAddr, record.szAddr, sizeof info.szAddr);
  info.nPort = 554;
  std::memcpy(dev.szAddr, record.szAddr, sizeof dev.szAddr);
  StartStream(dev, info, false);
}

void realvideo::CapturePicWinFromVOnly(QString devId, int stream, int cellId) {
  std::shared_ptr<CLiveStream> pipeline;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    auto it = m_table->streamHash.find(devId);
    if (it != m_table->streamHash.end() && it->hWnd == cellId) pipeline = it->pStream;
  }
  // Only the GUI thread destroys pipelines: this one lives through the call.
  if (pipeline) pipeline->CapturePicture(m_capturePath, devId, stream);
}

void realvideo::setMute(bool mute) {
  Log(LOG_INFO, "[PREVIEW]Request mute[%d->%d]!!!", m_bMute ? 1 : 0, mute ? 1 : 0);
  m_bMute = mute;
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  if (mute) {
    for (PreviewStreamInfo_s& r : m_table->streamHash) {
      if (r.pStream) r.pStream->SetSound(false);
    }
  } else if (m_table->FindWnd(m_audioDevId) >= 0) {
    for (auto it = m_table->streamHash.begin(); it != m_table->streamHash.end(); ++it) {
      if (!it->pStream) continue;
      const bool on = it.key() == m_audioDevId;
      if (on) Log(LOG_INFO, "[PREVIEW]Finded device(%s) from streamHash!!!", m_audioDevId.toLatin1().constData());
      it->pStream->SetSound(on);
    }
  }
  Log(LOG_INFO, "[PREVIEW]Request mute[%d] finished!!!", m_bMute ? 1 : 0);
}

void realvideo::RecvVideoWinNum(QString devId) {
  Log(LOG_INFO, "[PREVIEW]Request control device(%s) audio!!!", devId.toLatin1().constData());
  m_audioDevId = devId;
  setMute(m_bMute);
  Log(LOG_INFO, "[PREVIEW]Control device(%s) audio finished!!!", devId.toLatin1().constData());
}

void realvideo::RecvVideoWinPause(bool pause) {
  m_paused = pause;
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  for (PreviewStreamInfo_s& r : m_table->streamHash) {
    if (r.pStream) r.pStream->SetPause(pause);
  }
}

void realvideo::RecvCapPathFromConfig(QString folder) { m_capturePath = folder; }

void realvideo::recvDevStateRequest(QString id) {
  bool shown;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    shown = m_table->FindWnd(id) >= 0;
  }
  emit sendDevStateReslut(shown);
}

void realvideo::setDevInfo(DvrListInfo_s device) {
  if (m_alarms) m_alarms->Subscribe(device);
  m_wall->SetDevInfo(device);
  // The probe calls this on its own thread: the page's copy is made on the
  // GUI thread.
  auto keep = [this, device]() mutable {
    TerminateTexts(&device.devInfo);
    const QByteArray peer = FieldText(device.devInfo.szLicense);
    if (device.devInfo.byType != 0 && !peer.isEmpty()) m_devicesByPeer.insert(peer, device.devInfo);
    // A renamed camera's cell keeps the new name (a stream switch stores it back).
    const QByteArray id = FieldText(device.devInfo.szDevId);
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    for (PreviewWndInfo_s& w : m_table->wndList)
      if (FieldText(w.szDevId) == id) SetFieldText(w.szName, FieldText(device.devInfo.szName));
  };
  if (QThread::currentThread() == thread()) {
    keep();
  } else {
    PostQueued(this, std::move(keep));
  }
}

void realvideo::recvOnLineState(STATE_E state, DvrListInfo_s device) {
  const QString id = IdOf(device.devInfo.szDevId);
  m_wall->SetDeviceOffline(id, state != STATE_ONLINE);  // the cell says so over its last picture
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  if (m_table->FindWnd(id) < 0) return;
  auto it = m_table->streamHash.find(id);
  if (it != m_table->streamHash.end()) it->bOnline = state == STATE_ONLINE ? 1 : 0;
}

void realvideo::recvRecordCount(int count) { emit sendRecordCount(count); }

void realvideo::recvRecordAlarmType(int type) { m_recordAlarmType = type; }

void realvideo::recvAlarmInfo(EVENT_alarm_info alarm) {
  LiveAlarms::Alarm(m_alarmTable, m_wall, m_recordAlarmType, alarm);
}

// A double click on an alarm selects the cell of its camera when an ONVIF
// camera is shown; it stops no recording.
void realvideo::StopAlarmRecord(const QModelIndex& index) {
  const QString devId = LiveAlarms::DeviceOfRow(index);
  if (devId.isEmpty()) return;
  int32_t cellId = 0;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(devId);
    if (i >= 0 && m_table->wndList[i].hRtsp != 0) cellId = m_table->wndList[i].hWnd;
  }
  if (cellId != 0) m_wall->SelectWin(cellId);
}

// ---------------------------------------------------------------------------
// Camera messages

// The device a camera message is about: the shown device whose stored P2P
// identifier is the sender's, else the device list's camera with it.
QString realvideo::DeviceOfPeer(const char* peer, size_t size) const {
  const QByteArray sender(peer, static_cast<int>(strnlen(peer, size)));
  if (sender.isEmpty()) return QString();
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    for (auto it = m_table->streamHash.cbegin(); it != m_table->streamHash.cend(); ++it) {
      if (it->byType != 0 && FieldText(it->szLicense) == sender) return it.key();
    }
  }
  auto known = m_devicesByPeer.constFind(sender);
  return known == m_devicesByPeer.cend() ? QString() : IdOf(known->szDevId);
}

void realvideo::recvP2pMessage(P2pMessage_S message) {
  if (message.nType == 87) StopDevicePreview(&message);
  if (message.nType == 88) RestartStream(&message);
}

void realvideo::StopDevicePreview(const P2pMessage_S* message) {
  const QString id = DeviceOfPeer(message->szId, sizeof message->szId);
  Log(LOG_INFO, "[PREVIEW]Stop device(%s) preview!!!", id.toLatin1().constData());
  if (id.isEmpty()) return;
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.find(id);
  if (it != m_table->streamHash.end()) it->bStopNotice = 1;
}

void realvideo::RestartStream(const P2pMessage_S* message) {
  const QString id = DeviceOfPeer(message->szId, sizeof message->szId);
  const QByteArray idText = id.toLatin1();
  Log(LOG_WARNING, "%s(%d):Password error, device(%s)!!!", "realvideo::RestartStream", __LINE__,
      idText.constData());
  if (id.isEmpty()) return;  // a camera the program does not know
  CMessageBox().showMessage(tr("Client"), tr("Password is error, please enter again!"), false);

  DeviceInfo_s dev;
  std::memset(&dev, 0, sizeof dev);
  dev.byType = 1;
  SetFieldText(dev.szDevId, idText);
  SetFieldText(dev.szLicense, FieldText(message->szId));
  bool shown = false;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    auto it = m_table->streamHash.constFind(id);
    if (it != m_table->streamHash.cend()) dev.nStream = it->nStream;
    const int i = m_table->FindWnd(id);
    if (i >= 0) {
      shown = true;
      std::memcpy(dev.szName, m_table->wndList[i].szName, sizeof dev.szName);
    }
  }
  if (!shown) {
    auto known = m_devicesByPeer.constFind(FieldText(message->szId));
    if (known != m_devicesByPeer.cend()) {
      dev.nStream = known->nStream;
      std::memcpy(dev.szName, known->szName, sizeof dev.szName);
    }
  }
  dev.szName[sizeof dev.szName - 1] = 0;
  if (shown) {
    emit timeOutClose(id);  // direct: the cell, its stream and records are gone after this
    emit sendCloseVideoToVOnly(id);
  }
  QPasswd* prompt = new QPasswd(this);
  prompt->SetDeviceInfo(idText.constData(), dev.szName);
  prompt->exec();
  const QByteArray password = ToGbk(prompt->GetPassword());
  delete prompt;
  if (password.isEmpty()) {
    Log(LOG_WARNING, "%s(%d):Password is null!!!", "realvideo::RestartStream", __LINE__);
    return;
  }
  SetFieldText(dev.szPasswd, password);
  emit sendDevProperty(dev);
  const int32_t r = StartStream(dev, true);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Start device(%s) stream failed, ret(%d)!!!", "realvideo::RestartStream", __LINE__,
        idText.constData(), r);
    CMessageBox().showMessage(tr("Client"), tr("Preview(%1) failed !").arg(FromGbk(FieldText(dev.szName))), false);
  }
  Log(LOG_INFO, "[PREVIEW]Restart device(%s) preview finished!!!", idText.constData());
}

// ---------------------------------------------------------------------------
// Supervision

void realvideo::SetTickSource(TickSource tick) {
  std::lock_guard<std::mutex> lock(m_starters->tickLock);
  m_starters->tick = std::move(tick);
}

uint32_t realvideo::Tick() const { return m_starters->Tick(); }

void realvideo::MonitorThread() {
  Log(LOG_INFO, "[PREVIEW]Start run thread!!!");
  QHash<QString, int32_t> lastCounts;  // this thread only
  std::unique_lock<std::mutex> lock(m_monitorLock);
  while (!m_stopMonitor) {
    lock.unlock();
    MonitorPass(&lastCounts);
    LogStatistics();
    ++m_monitorPasses;
    lock.lock();
    m_monitorCv.wait_for(lock, kMonitorPeriod, [this] { return m_stopMonitor; });
  }
  lock.unlock();
  Log(LOG_INFO, "[PREVIEW]Stop run thread!!!");
}

void realvideo::LogStatistics() {
  const uint32_t now = Tick();
  if (!m_statisticsStarted) {
    m_statisticsStarted = true;
    m_statisticsTick = now;
    return;
  }
  if (now - m_statisticsTick < kStatisticsPeriodMs) return;
  m_statisticsTick = now;
  struct Line {
    QByteArray devId;
    int32_t win;
    CLiveStream::Counters c;
    std::vector<uint32_t> delays;
  };
  std::vector<Line> lines;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    for (auto it = m_table->streamHash.cbegin(); it != m_table->streamHash.cend(); ++it) {
      if (!it->pStream) continue;
      const int i = m_table->FindWnd(it.key());
      lines.push_back(Line{it.key().toLatin1(), i >= 0 ? m_table->wndList[i].nWin : -1, it->pStream->GetCounters(),
                           it->pStream->TakeDelays()});
    }
  }
  for (Line& l : lines) {
    // Video in pictures, audio in frames; the delays are those of the
    // pictures shown since the last line, from arrival to the cell.
    std::sort(l.delays.begin(), l.delays.end());
    auto pct = [&](size_t p) { return l.delays.empty() ? 0u : l.delays[(l.delays.size() - 1) * p / 100]; };
    LogFileOnly(LOG_INFO,
        "[PREVIEW]Stream statistics device(%s) win(%d) tick(%u) video arrived(%llu) shown(%llu) dropped(%llu) "
        "queued(%llu) delay_ms(p50 %u p95 %u max %u) audio arrived(%llu) dropped(%llu)",
        l.devId.constData(), static_cast<int>(l.win), now, static_cast<unsigned long long>(l.c.videoArrived),
        static_cast<unsigned long long>(l.c.videoShown), static_cast<unsigned long long>(l.c.videoDropped),
        static_cast<unsigned long long>(l.c.videoQueued), pct(50), pct(95), pct(100),
        static_cast<unsigned long long>(l.c.audioArrived), static_cast<unsigned long long>(l.c.audioDropped));
  }
}

void realvideo::MonitorPass(QHash<QString, int32_t>* lastCounts) {
  // The copy holds no pipeline: only the GUI thread ends pipelines, so this
  // thread never holds the last reference. A pipeline is named by its
  // address and used only under streamMutex while the table still has it.
  struct Look {
    QString devId;
    PreviewStreamInfo_s record;
    CLiveStream* pipeline;
  };
  std::vector<Look> looks;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    looks.reserve(static_cast<size_t>(m_table->streamHash.size()));
    for (auto it = m_table->streamHash.cbegin(); it != m_table->streamHash.cend(); ++it) {
      Look look{it.key(), *it, it->pStream.get()};
      look.record.pStream.reset();
      looks.push_back(std::move(look));
    }
  }
  for (const Look& look : looks) {
    const QString& devId = look.devId;
    int32_t count = 0;
    {
      std::lock_guard<std::mutex> lock(m_table->streamMutex);
      auto now = m_table->streamHash.constFind(devId);
      if (now == m_table->streamHash.cend() || now->pStream.get() != look.pipeline || !look.pipeline) continue;
      // A start or re-open of the device is under way: it is looked at
      // once that has ended.
      const int i = m_table->FindWnd(devId);
      if (i < 0 || m_table->wndList[i].bStarting) continue;
      count = now->pStream->GetVideoFrameCount();
    }
    if (!lastCounts->contains(devId)) lastCounts->insert(devId, count);
    int32_t& last = (*lastCounts)[devId];
    if (look.record.byType != 0) {
      updateP2pWin(devId, count, last, look.record, look.pipeline);
    } else {
      updateOnvifWin(devId, count, last, look.record, look.pipeline);
    }
  }
}

// The states both kinds of stream share: new, and waiting for the first
// picture.
void realvideo::LookNewOrWaiting(const QString& devId, int32_t count, const PreviewStreamInfo_s& record,
                                 CLiveStream* pipeline) {
  if (record.nState == PREVIEW_NEW) {
    m_wall->SetWinUpdates(devId, count == 0);
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    auto it = m_table->streamHash.find(devId);
    if (it == m_table->streamHash.end() || it->pStream.get() != pipeline) return;
    if (count == 0) {
      it->nState = PREVIEW_WAIT_FRAME;
      it->dwStartTick = Tick();
    } else {
      it->nState = PREVIEW_PLAYING;
    }
    return;
  }
  // PREVIEW_WAIT_FRAME
  if (count == 0) {
    if (Tick() - record.dwStartTick < kFirstFrameTimeoutMs) return;
    Log(LOG_WARNING, "%s(%d):Init device(%s) timeout!!!", "realvideo::updateWin", __LINE__,
        devId.toLatin1().constData());
    {
      std::lock_guard<std::mutex> lock(m_table->streamMutex);
      auto it = m_table->streamHash.find(devId);
      if (it == m_table->streamHash.end() || it->pStream.get() != pipeline) return;
      it->nState = PREVIEW_TIMEOUT;
    }
    emit sendStopRecord(devId);
    emit timeOutClose(devId);
    emit sendCloseVideoToVOnly(devId);
    return;
  }
  m_wall->SetWinUpdates(devId, false);
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.find(devId);
  if (it == m_table->streamHash.end() || it->pStream.get() != pipeline) return;
  it->pStream->SetRedrawIdle(false);
  it->nState = PREVIEW_PLAYING;
}

void realvideo::MarkFramesFlowing(const QString& devId, CLiveStream* pipeline) {
  m_wall->SetWinUpdates(devId, false);
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.find(devId);
  if (it != m_table->streamHash.end() && it->pStream.get() == pipeline) it->pStream->SetRedrawIdle(false);
}

bool realvideo::MarkFramesIdle(const QString& devId, CLiveStream* pipeline, bool* shown) {
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.find(devId);
  if (it == m_table->streamHash.end() || it->pStream.get() != pipeline) return false;
  it->pStream->SetRedrawIdle(true);  // the cell keeps its last picture
  if (shown) *shown = m_table->FindWnd(devId) >= 0;
  return true;
}

// The stream stopped and was closed: it waits to be re-opened.
void realvideo::MarkReconnect(const QString& devId) {
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  const int i = m_table->FindWnd(devId);
  if (i >= 0) {
    m_table->wndList[i].bReconnect = 1;
    m_table->wndList[i].hRtsp = 0;
  }
  auto it = m_table->streamHash.find(devId);
  if (it == m_table->streamHash.end()) return;
  it->nState = PREVIEW_RECONNECT;
  it->dwStartTick = Tick();
  it->pDescr.reset();
  it->hRtsp = 0;
}

void realvideo::updateP2pWin(const QString& devId, int32_t count, int32_t& lastCount,
                             const PreviewStreamInfo_s& record, CLiveStream* pipeline) {
  switch (record.nState) {
    case PREVIEW_NEW:
    case PREVIEW_WAIT_FRAME:
      LookNewOrWaiting(devId, count, record, pipeline);
      return;
    case PREVIEW_PLAYING: {
      if (count != lastCount) {
        lastCount = count;
        MarkFramesFlowing(devId, pipeline);
        return;
      }
      bool shown = false;
      if (!MarkFramesIdle(devId, pipeline, &shown)) return;
      // Frames stopped after the camera announced the stop: close the
      // stream; it is re-opened while the camera is online.
      if (record.bStopNotice == 1 && shown) {
        ClosePeerStream(devId);
        MarkReconnect(devId);
      }
      return;
    }
    case PREVIEW_RECONNECT:
      Reconnect(devId, record);
      return;
    default:
      return;
  }
}

void realvideo::updateOnvifWin(const QString& devId, int32_t count, int32_t& lastCount,
                               const PreviewStreamInfo_s& record, CLiveStream* pipeline) {
  switch (record.nState) {
    case PREVIEW_NEW:
    case PREVIEW_WAIT_FRAME:
      LookNewOrWaiting(devId, count, record, pipeline);
      return;
    case PREVIEW_PLAYING: {
      if (count != lastCount) {
        lastCount = count;
        MarkFramesFlowing(devId, pipeline);
        return;
      }
      if (!MarkFramesIdle(devId, pipeline, nullptr)) return;
      if (record.hRtsp <= 0 || Tick() - record.dwStartTick < kRtspSettleMs) return;
      int status = RTSP_STATUS_OK;
      if (RTSP_GetSteamStatus(record.hRtsp, &status, 0) != 0) status = RTSP_STATUS_OK;  // a failed query is not a break
      if (status != RTSP_STATUS_BROKEN) return;
      int32_t hRtsp = 0;
      {
        std::lock_guard<std::mutex> lock(m_table->streamMutex);
        const int i = m_table->FindWnd(devId);
        if (i < 0) return;
        hRtsp = m_table->wndList[i].hRtsp;
      }
      if (hRtsp > 0) CloseRtspStream(hRtsp);
      MarkReconnect(devId);
      return;
    }
    case PREVIEW_RECONNECT:
      Reconnect(devId, record);
      return;
    default:
      return;
  }
}

// One attempt at a time to open the stream again in its cell, while the
// camera is online; the attempt runs on the device's starter thread.
void realvideo::Reconnect(const QString& devId, const PreviewStreamInfo_s& record) {
  StartJob job;
  job.reuse = true;
  job.reconnect = true;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    const int i = m_table->FindWnd(devId);
    if (i < 0 || record.bOnline != 1 || m_table->wndList[i].bStarting) return;
    m_table->wndList[i].bStarting = true;  // a double-click meanwhile only selects the cell
    job.win = m_table->wndList[i].nWin;
    job.cellId = m_table->wndList[i].hWnd;
    job.serial = m_table->wndList[i].nSerial;
    std::memcpy(job.dev.szName, m_table->wndList[i].szName, 32);
  }
  std::memcpy(job.dev.szDevId, record.szDevId, sizeof job.dev.szDevId);
  if (record.byType != 0) {
    Log(LOG_WARNING, "%s(%d):reconnection device(%s), status(%d)!!!", "realvideo::updateP2pWin", __LINE__,
        record.szDevId, record.bOnline);
    job.dev.nStream = record.nStream;
    job.dev.byType = record.byType;
    std::memcpy(job.dev.szPasswd, record.szPasswd, sizeof job.dev.szPasswd);
    std::memcpy(job.dev.szLicense, record.szLicense, sizeof job.dev.szLicense);
  } else {
    Log(LOG_WARNING, "%s(%d):reconnect device(%s)!!!", "realvideo::updateOnvifWin", __LINE__, record.szDevId);
    job.onvif = true;
    std::memcpy(job.dev.szAddr, record.szAddr, sizeof job.dev.szAddr);
    std::memcpy(job.info.szDevId, record.szDevId, sizeof job.info.szDevId);
    std::memcpy(job.info.szCfgText2, record.szCfgText2, sizeof job.info.szCfgText2);
    std::memcpy(job.info.szCfgText1, record.szCfgText1, sizeof job.info.szCfgText1);
    std::memcpy(job.info.szAddr, record.szAddr, sizeof job.info.szAddr);
    job.info.nPort = 554;
    job.info.nChannel = 0;
  }
  Queue(std::move(job));  // on the device's starter thread: this thread goes on with the others
}

void realvideo::ClosePeerStream(const QString& devId) {
  PreviewStreamInfo_s record;
  {
    std::lock_guard<std::mutex> lock(m_table->streamMutex);
    auto it = m_table->streamHash.find(devId);
    if (it == m_table->streamHash.end() || !it->pDescr) return;
    record = *it;
    record.pStream.reset();  // only the GUI thread ends pipelines: this copy holds none
  }
  if (const P2pStreamDescr_S* d = record.Chosen()) {
    P2p().Close_Stream(g_p2pHandle.load(), record.szLicense, d);
    Log(LOG_INFO, "[PREVIEW]Close stream %s finished!!!", record.szDevId);
  }
}

void realvideo::CloseRtspStream(int32_t hRtsp) {
  RTSP_StopLiveSteam(hRtsp);
  RTSP_CloseLiveSteam(hRtsp, LiveStreamTable::RtspCallback);
  Log(LOG_INFO, "[PREVIEW]Close stream handle(%d) finished!!!", hRtsp);
}

int32_t STDCALL realvideo::PlayStatusCallBack(int32_t status, CLiveStream* stream, void* user) {
  std::shared_ptr<LiveStreamTable> table = LiveStreamTable::FromToken(user);
  if (!table) return 0;
  std::lock_guard<std::mutex> lock(table->streamMutex);
  // The page clears owner under this lock before it goes, so it lives
  // while the lock is held.
  if (table->owner) static_cast<realvideo*>(table->owner)->setPlay(status, stream);
  return 0;
}

// A pipeline's decode thread, under streamMutex (held by the caller).
void realvideo::setPlay(int32_t status, CLiveStream* stream) {
  QString devId;
  for (auto it = m_table->streamHash.cbegin(); it != m_table->streamHash.cend(); ++it) {
    if (it->pStream.get() == stream) devId = it.key();
  }
  if (devId.isEmpty()) {
    Log(LOG_ERROR, "%s(%d):Hash has not contained handle!!!", "realvideo::setPlay", __LINE__);
    return;
  }
  if (status == -1042) return;
  // Queued: the cell and its stream are closed on the GUI thread.
  PostQueued(this, [this, devId] {
    emit timeOutClose(devId);
    emit sendCloseVideoToVOnly(devId);
  });
}

// ---------------------------------------------------------------------------
// What the tests read

QSet<QString> realvideo::Shown() const {
  QSet<QString> ids;
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  for (const PreviewWndInfo_s& w : m_table->wndList) ids.insert(IdOf(w.szDevId));
  return ids;
}

QSet<QString> realvideo::Playing() const {
  QSet<QString> ids;
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  for (const PreviewWndInfo_s& w : m_table->wndList) {
    if (!w.bStarting && m_table->streamHash.contains(IdOf(w.szDevId))) ids.insert(IdOf(w.szDevId));
  }
  return ids;
}

bool realvideo::StreamRecord(const QString& devId, PreviewStreamInfo_s* out) const {
  std::lock_guard<std::mutex> lock(m_table->streamMutex);
  auto it = m_table->streamHash.constFind(devId);
  if (it == m_table->streamHash.cend()) return false;
  *out = *it;
  return true;
}
