#include "QVideoOnly.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <cstring>
#include <QThread>
#include <QPointer>
#include <QTimer>

#include "LiveResources.h"
#include "log.h"
#include "messagebox.h"
#include "qmultivideo.h"
#include "queuedcall.h"
#include "textcodec.h"
#include "ui_QVideoOnly.h"

namespace {

// A cell's title: the device's name and its stream, counted from 1.
QString CellTitle(const VideoWinInfo_s& e) { return e.strName + QStringLiteral("-") + QString::number(e.nStream + 1); }

int Wrap(int i) { return ((i % QVideoOnly::kWinCount) + QVideoOnly::kWinCount) % QVideoOnly::kWinCount; }

bool ValidWin(int32_t win) { return static_cast<uint32_t>(win) < static_cast<uint32_t>(QVideoOnly::kWinCount); }

}  // namespace

QVideoOnly::QVideoOnly(QWidget* parent, int32_t showCount)
    : QFrame(parent), ui(new Ui::QVideoOnly), m_showCount(showCount) {
  InitLiveResources();
  ui->setupUi(this);
  for (int i = 0; i < m_winCount; ++i) {
    m_cells[i] = new qmultivideo(this);
    m_cells[i]->setObjectName(QStringLiteral("cell%1").arg(i + 1));
    m_cells[i]->SetNumber(QString::number(i + 1));
    m_cells[i]->setFocusPolicy(Qt::ClickFocus);
  }
  InitWins();
  InitMenu();
}

QVideoOnly::~QVideoOnly() {
  StopAllRecords();
  for (qmultivideo*& cell : m_cells) {
    delete cell;
    cell = nullptr;
  }
  delete ui;
}

void QVideoOnly::InitWins() {
  m_groupStart = 0;
  m_maxMode = false;
  m_maxCell = nullptr;
  m_groupEnd = m_showCount - 1;
  m_curWin = 0;
  m_top = new QLabel(this);
  m_top->setObjectName(QStringLiteral("frameTop"));
  m_left = new QLabel(this);
  m_left->setObjectName(QStringLiteral("frameLeft"));
  m_right = new QLabel(this);
  m_right->setObjectName(QStringLiteral("frameRight"));
  m_bottom = new QLabel(this);
  m_bottom->setObjectName(QStringLiteral("frameBottom"));
  for (int i = 0; i < m_winCount; ++i) {
    VideoWinInfo_s info;
    info.hWnd = m_cells[i]->Play()->CellId();
    {
      std::lock_guard<std::mutex> lock(m_winMutex);
      m_winHash.insert(i, info);
    }
    connect(m_cells[i], &qmultivideo::CapturePicWinToVOnly, this, &QVideoOnly::CapturePicWinFromMul);
    connect(m_cells[i], &qmultivideo::CloseVideoWinToVOnly, this, &QVideoOnly::CloseVideoWinFromMul);
    connect(m_cells[i], &qmultivideo::RecordVideoToVideo, this, &QVideoOnly::RecordVideoFromMul);
  }
  connect(this, &QVideoOnly::SendRecordFailed, this, &QVideoOnly::RecvRecordFailed);
  connect(this, &QVideoOnly::SendStopRecord, this, &QVideoOnly::RecvStopRecord);
}

void QVideoOnly::InitMenu() {
  m_menu = new QMenu(this);
  m_menu->setObjectName(QStringLiteral("wallMenu"));
  m_menu->setStyleSheet(QStringLiteral(
      "QMenu {background-color:gray; border:1px solid black; color:white;}QMenu::item:selected{background-color:blue;}"));
  const QIcon check(QStringLiteral(":/live/images/check.png"));
  auto add = [this](const char* name, void (QVideoOnly::*slot)()) {
    QAction* a = m_menu->addAction(QString());
    a->setObjectName(QLatin1String(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  m_actClose = add("actionClose", &QVideoOnly::CloseVideo);
  m_actCloseAll = add("actionCloseAll", &QVideoOnly::CloseAllVideo);
  m_actSnapshot = add("actionSnapshot", &QVideoOnly::SnapPicture);
  m_actRecord = add("actionRecord", &QVideoOnly::RecordVideo);
  m_actHd = add("actionHighDefinition", &QVideoOnly::SelectHdAction);
  m_actSd = add("actionStandardDefinition", &QVideoOnly::SelectSdAction);
  for (QAction* a : {m_actRecord, m_actHd, m_actSd}) {
    a->setIcon(check);
    a->setIconVisibleInMenu(false);
  }
  RetranslateMenu();
}

void QVideoOnly::RetranslateMenu() {
  m_actClose->setText(tr("Close"));
  m_actCloseAll->setText(tr("Closed all"));
  m_actSnapshot->setText(tr("Snapshot"));
  m_actRecord->setText(tr("Record"));
  m_actHd->setText(tr("Hight definition"));
  m_actSd->setText(tr("Standard definition"));
}

void QVideoOnly::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RetranslateMenu();
  }
  QFrame::changeEvent(event);
}

qmultivideo* QVideoOnly::Cell(int32_t win) const { return ValidWin(win) ? m_cells[win] : nullptr; }

VideoWinInfo_s QVideoOnly::WinInfo(int32_t win) const {
  std::lock_guard<std::mutex> lock(m_winMutex);
  return m_winHash.value(win);
}

std::uintptr_t QVideoOnly::NativeWindow(int32_t win) {
  return ValidWin(win) ? m_cells[win]->Play()->NativeHandle() : 0;
}

int QVideoOnly::FindCell(int32_t cellId) const {
  for (int i = 0; i < m_winCount; ++i) {
    std::lock_guard<std::mutex> lock(m_winMutex);
    if (m_winHash.value(i).hWnd == cellId) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Cells for the live page

int32_t QVideoOnly::GetVideoWidget(int32_t* win, VideoWinInfo_s info) {
  if (!ValidWin(info.nStream)) {
    Log(LOG_ERROR, "%s(%d):win(%d) is error!!!", "QVideoOnly::GetVideoWidget", __LINE__, info.nStream);
    return -3;
  }
  for (int i = 0; i < m_winCount; ++i) {
    bool same;
    {
      std::lock_guard<std::mutex> lock(m_winMutex);
      const VideoWinInfo_s& e = m_winHash[i];
      same = e.bUsed && e.strDevId == info.strDevId && e.nStream == info.nStream;
    }
    if (same) {
      if (win) *win = i;
      m_cells[i]->SetHandShown(false);
      m_cells[i]->UpdateLayout();
      Log(LOG_WARNING, "%s(%d):win(%d) is used!!!", "QVideoOnly::GetVideoWidget", __LINE__, info.nStream);
      return -2;
    }
  }
  for (int i = 0; i < m_winCount; ++i) {
    int32_t id = 0;
    {
      std::lock_guard<std::mutex> lock(m_winMutex);
      VideoWinInfo_s& e = m_winHash[i];
      if (e.bUsed) continue;
      e.bUsed = true;
      e.strDevId = info.strDevId;
      e.strName = info.strName;
      e.nStream = info.nStream;
      id = e.hWnd;
    }
    if (win) *win = i;
    Log(LOG_INFO, "[VIDEO]Get video win(%d) success!!!", id);
    return id;
  }
  return -1;
}

void QVideoOnly::SetWinUsed(int32_t win, bool used) {
  if (!ValidWin(win)) {
    Log(LOG_ERROR, "%s(%d):win(%d) is error!!!", "QVideoOnly::SetWinUsed", __LINE__, win);
    return;
  }
  std::lock_guard<std::mutex> lock(m_winMutex);
  m_winHash[win].bUsed = used;
}

void QVideoOnly::SetWinStream(int32_t win, int32_t stream) {
  if (!ValidWin(win)) return;
  VideoWinInfo_s e;
  {
    std::lock_guard<std::mutex> lock(m_winMutex);
    VideoWinInfo_s& entry = m_winHash[win];
    if (!entry.bUsed) return;
    entry.nStream = stream;
    e = entry;
  }
  m_cells[win]->SetTitle(CellTitle(e));
}

void QVideoOnly::ShowWinVideo(int32_t win) {
  if (!ValidWin(win)) return;
  VideoWinInfo_s e;
  {
    std::lock_guard<std::mutex> lock(m_winMutex);
    e = m_winHash.value(win);
  }
  if (!e.bUsed) return;
  qmultivideo* cell = m_cells[win];
  cell->SetHandShown(true);
  cell->SetNameShown(false);
  cell->SetUpdates(false);
  cell->SetTitle(CellTitle(e));
  cell->SetOffline(m_offline.contains(e.strDevId));
  emit SendVideoWinNum(e.strDevId);
  SetCurrentWin(win);
}

void QVideoOnly::SetWinUpdates(const QString& devId, bool enable) {
  QVector<int> cells;
  for (int i = 0; i < m_winCount; ++i) {
    std::lock_guard<std::mutex> lock(m_winMutex);
    const VideoWinInfo_s& e = m_winHash[i];
    if (e.bUsed && e.strDevId == devId) cells.push_back(i);
  }
  if (cells.isEmpty()) return;
  auto apply = [this, cells, enable] {
    for (int i : cells) m_cells[i]->SetUpdates(enable);
  };
  if (QThread::currentThread() == thread()) {
    apply();
  } else {
    PostQueued(this, apply);  // dropped if the wall is gone
  }
}

void QVideoOnly::SelectWin(int32_t cellId) {
  Log(LOG_INFO, "[Video]Request select win(%d)!!!", cellId);
  const int i = FindCell(cellId);
  if (i >= 0) {
    Log(LOG_INFO, "[Video]Finded win(%d)!!!", cellId);
    VideoWinInfo_s e = WinInfo(i);
    if (e.bUsed && i != m_curWin) {
      Log(LOG_INFO, "[Video]The win(%d) is not current win!!!", cellId);
      emit SendVideoWinNum(e.strDevId);
      SetCurrentWin(i);
    }
  }
  Log(LOG_INFO, "[Video]Select win(%d) finished!!!", cellId);
}

void QVideoOnly::SetDevInfo(DvrListInfo_s info) {
  if (QThread::currentThread() != thread()) {
    PostQueued(this, [this, info] { SetDevInfo(info); });
    return;
  }
  TerminateTexts(&info.devInfo);
  VideoDevInfo_s dev;
  dev.nStream = info.devInfo.nStream;
  dev.byType = info.devInfo.byType;
  std::memcpy(dev.szAddr, info.devInfo.szAddr, sizeof dev.szAddr);
  std::memcpy(dev.szIp, info.devInfo.szIp, sizeof dev.szIp);
  std::memcpy(dev.szLicense, info.devInfo.szLicense, sizeof dev.szLicense);
  dev.config = info.devConfig;
  dev.strName = FromGbk(FieldText(info.devInfo.szName));
  const QString key = QString::fromLatin1(FieldText(info.devInfo.szDevId));
  m_devHash[key] = dev;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (!m_recordHash.contains(key)) m_recordHash.insert(key, VideoRecordInfo_s());
  }
  // A renamed camera's cells show the new name at once.
  const QString name = FromGbk(FieldText(info.devInfo.szName));
  for (int i = 0; i < m_winCount; ++i) {
    VideoWinInfo_s e;
    {
      std::lock_guard<std::mutex> lock(m_winMutex);
      VideoWinInfo_s& entry = m_winHash[i];
      if (!entry.bUsed || entry.strDevId != key || entry.strName == name) continue;
      entry.strName = name;
      e = entry;
    }
    m_cells[i]->SetTitle(CellTitle(e));
  }
}

// ---------------------------------------------------------------------------
// Closing, snapshots, menu

void QVideoOnly::FreeCell(int i) {
  {
    std::lock_guard<std::mutex> lock(m_winMutex);
    m_winHash[i].bUsed = false;
  }
  m_cells[i]->SetHandShown(false);
  m_cells[i]->SetOffline(false);
  m_cells[i]->UpdateLayout();
  m_cells[i]->SetUpdates(true);
}

void QVideoOnly::SetDeviceOffline(const QString& devId, bool offline) {
  if (offline) {
    m_offline.insert(devId);
  } else {
    m_offline.remove(devId);
  }
  for (int i = 0; i < m_winCount; ++i) {
    const VideoWinInfo_s e = WinInfo(i);
    if (e.bUsed && e.strDevId == devId) m_cells[i]->SetOffline(offline);
  }
}

void QVideoOnly::MakeCurrentAndAnnounce(int i) {
  if (i == m_curWin) return;
  const VideoWinInfo_s e = WinInfo(i);
  emit SendVideoWinNum(e.strDevId);
  SetCurrentWin(i);
}

void QVideoOnly::CloseVideoWinFromMul(int cellId) {
  Log(LOG_INFO, "[VIDEO]Request close win(%d)!!!", cellId);
  const int i = FindCell(cellId);
  const VideoWinInfo_s e = i >= 0 ? WinInfo(i) : VideoWinInfo_s();
  if (i >= 0 && e.bUsed) {
    Log(LOG_INFO, "[VIDEO]Finded win(%d), and win is used!!!", cellId);
    MakeCurrentAndAnnounce(i);
    const VideoRecordInfo_s rec = RecordInfo(e.strDevId);
    // A P2P device records from the stream of its cell: closing the cell
    // ends its recording, an alarm recording too. An ONVIF device's alarm
    // recording has a stream of its own and goes on.
    const bool ownStream = m_devHash.value(e.strDevId).byType != 1;
    if (rec.bRecord) {
      if (rec.bAlarm && ownStream) {
        if (CMessageBox().showMessage(tr("Close the video"),
                                      tr("The client will run in the background because a alarm video is under "
                                         "recording.Are you sure you want to close?"),
                                      true) == QMessageBox::No) {
          Log(LOG_WARNING, "%s(%d):It's alarm record, return!!!", "QVideoOnly::CloseVideoWinFromMul", __LINE__);
          return;
        }
      } else {
        if (CMessageBox().showMessage(tr("Close the video"),
                                      tr("A running record will be stopped after closing the client. Are you sure "
                                         "to close it?"),
                                      true) == QMessageBox::No) {
          Log(LOG_WARNING, "%s(%d):It's normal record, return!!!", "QVideoOnly::CloseVideoWinFromMul", __LINE__);
          return;
        }
        emit SendStopRecord(e.strDevId);
      }
    }
    // The box ran an event loop: the cell may have been freed meanwhile.
    if (WinInfo(i).bUsed && WinInfo(i).strDevId == e.strDevId) {
      FreeCell(i);
      emit CloseVideoWinToVWin(e.strDevId);
    }
  }
  update();
  Log(LOG_INFO, "[VIDEO]Close win(%d) finished!!!", cellId);
}

void QVideoOnly::CloseVideo() {
  m_menu->hide();
  CloseVideoWinFromMul(WinInfo(m_curWin).hWnd);
}

void QVideoOnly::CloseAllVideo() {
  m_menu->hide();
  Log(LOG_INFO, "[VIDEO]Request close all video!!!");
  int recording = 0;
  for (int i = 0; i < m_winCount; ++i) {
    const VideoWinInfo_s e = WinInfo(i);
    if (e.bUsed && RecordInfo(e.strDevId).bRecord) ++recording;
  }
  Log(LOG_INFO, "[VIDEO]Current record count(%d)!!!", recording);
  if (recording > 0 &&
      CMessageBox().showMessage(
          tr("Close the video"),
          tr("%1 running record will be stopped after closing. Are you sure to close it?").arg(recording),
          true) == QMessageBox::No) {
    Log(LOG_INFO, "[VIDEO]Has been recording, return!!!");
    return;
  }
  for (int i = 0; i < m_winCount; ++i) {
    const VideoWinInfo_s e = WinInfo(i);
    if (!e.bUsed) continue;
    if (RecordInfo(e.strDevId).bRecord) emit SendStopRecord(e.strDevId);
    FreeCell(i);
    emit CloseVideoWinToVWin(e.strDevId);
  }
  Log(LOG_INFO, "[VIDEO]Close all video finish!!!");
}

void QVideoOnly::RecvCloseVideoFromReal(QString devId) {
  const QByteArray id = devId.toLatin1();
  Log(LOG_INFO, "[VIDEO]Request close device(%s)!!!", id.constData());
  for (int i = 0; i < m_winCount; ++i) {
    const VideoWinInfo_s e = WinInfo(i);
    if (!e.bUsed || e.strDevId != devId) continue;
    Log(LOG_INFO, "[VIDEO]Finded device(%s), and win is used!!!", id.constData());
    FreeCell(i);
  }
  Log(LOG_INFO, "[VIDEO]Close device(%s) finished!!!", id.constData());
}

void QVideoOnly::recvUpdate() { update(); }

void QVideoOnly::CapturePicWinFromMul(int cellId) {
  const int i = FindCell(cellId);
  if (i < 0) return;
  VideoWinInfo_s e = WinInfo(i);
  Log(LOG_INFO, "[VIDEO]Finded the capture win(%d), device(%s)!!!", cellId, e.strDevId.toLatin1().constData());
  MakeCurrentAndAnnounce(i);
  e = WinInfo(i);
  emit CapturePicWinToVWin(e.strDevId, e.nStream, e.hWnd);
}

void QVideoOnly::SnapPicture() {
  if (WinInfo(m_curWin).bUsed) m_cells[m_curWin]->Hand()->CapturePic();
}

void QVideoOnly::RecordVideo() {
  if (WinInfo(m_curWin).bUsed) m_cells[m_curWin]->Hand()->RecordVideo();
}

void QVideoOnly::ChangeDefinition(bool high) {
  const VideoWinInfo_s e = WinInfo(m_curWin);
  if (!e.bUsed || !m_devHash.contains(e.strDevId)) return;
  const VideoDevInfo_s dev = m_devHash.value(e.strDevId);
  if (dev.byType == 0) return;
  const bool onSd = dev.nStream == 1;
  if (high != onSd) return;  // already on the asked definition
  const bool recorded = RecordInfo(e.strDevId).bRecord;
  if (recorded) emit SendStopRecord(e.strDevId);
  emit SendChangeStream(e.strDevId, high ? 0 : 1);
  if (recorded) {
    // Recording starts again once the switch has been handled, from the
    // event loop rather than from a nested one.
    QPointer<qmultivideo> cell = m_cells[m_curWin];
    QTimer::singleShot(0, this, [cell] {
      if (cell) cell->RecordVideoFromHand(true);
    });
  }
}

void QVideoOnly::SelectHdAction() { ChangeDefinition(true); }

void QVideoOnly::SelectSdAction() { ChangeDefinition(false); }

void QVideoOnly::PrepareMenu() {
  m_actRecord->setIconVisibleInMenu(m_cells[m_curWin]->Hand()->ManualRecord());
  const VideoWinInfo_s e = WinInfo(m_curWin);
  if (e.bUsed && m_devHash.contains(e.strDevId)) {
    const bool sd = m_devHash.value(e.strDevId).nStream == 1;
    m_actHd->setIconVisibleInMenu(!sd);
    m_actSd->setIconVisibleInMenu(sd);
  } else {
    m_actHd->setIconVisibleInMenu(false);
    m_actSd->setIconVisibleInMenu(false);
  }
}

// ---------------------------------------------------------------------------
// Layout

QVector<QRect> QVideoOnly::GridRects(int width, int height, int count) {
  int columns = 2, rows = 2;
  if (count == 8 || count == 16) columns = rows = 4;
  if (count == 25) columns = rows = 5;
  const int cellW = (width - (4 * columns + 4)) / columns;
  const int cellH = (height - (4 * rows + 4)) / rows;
  auto at = [&](int c, int r) { return QRect(4 + c * (cellW + 4), 4 + r * (cellH + 4), cellW, cellH); };
  QVector<QRect> rects;
  if (count == 8) {
    rects.push_back(QRect(4, 4, 3 * cellW + 8, 3 * cellH + 8));
    for (const QPoint& p : {QPoint(3, 0), QPoint(3, 1), QPoint(3, 2), QPoint(0, 3), QPoint(1, 3), QPoint(2, 3),
                            QPoint(3, 3)}) {
      rects.push_back(at(p.x(), p.y()));
    }
    return rects;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) rects.push_back(at(c, r));
  }
  return rects;
}

QRect QVideoOnly::MaxRect() const { return QRect(4, 4, width() - 8, height() - 8); }

bool QVideoOnly::InGroup(int win) const { return Wrap(win - m_groupStart) < m_showCount; }

void QVideoOnly::SetWinShowCount(int32_t count) {
  if (count != 4 && count != 8 && count != 16 && count != 25) {
    Log(LOG_ERROR, "%s(%d):Win show count(%d) is error!!!", "QVideoOnly::SetWinShowCount", __LINE__, count);
    return;
  }
  m_showCount = count;
  Log(LOG_INFO, "[VIDEO]Win show count(%d)!!!", count);
  if (m_maxMode && !m_inDoubleClick) {
    m_cells[m_curWin]->setGeometry(MaxRect());
    PaintBlue(true);
    return;
  }
  m_groupEnd = Wrap(m_groupStart + count - 1);
  m_maxMode = false;
  m_maxCell = nullptr;
  const QVector<QRect> rects = GridRects(width(), height(), count);
  int index = m_groupStart;
  for (const QRect& r : rects) {
    m_cells[index]->setGeometry(r);
    m_cells[index]->show();
    index = Wrap(index + 1);
  }
  for (int k = count; k < m_winCount; ++k) {
    m_cells[index]->hide();
    index = Wrap(index + 1);
  }
  if (m_cells[m_curWin]->isHidden()) {
    PaintBlue(false);
  } else {
    PaintBlue(true);
  }
}

void QVideoOnly::PaintBlue(bool show) {
  if (!show) {
    for (QLabel* l : {m_top, m_left, m_right, m_bottom}) l->setGeometry(0, 0, 0, 0);
    return;
  }
  if (!ValidWin(m_curWin)) {
    Log(LOG_ERROR, "%s(%d):Video num is error, num(%d)!!!", "QVideoOnly::PaintBlue", __LINE__, m_curWin);
    return;
  }
  if (m_cells[m_curWin]->isHidden()) {
    Log(LOG_WARNING, "%s(%d):Video is hidden, num(%d)!!!", "QVideoOnly::PaintBlue", __LINE__, m_curWin);
    return;
  }
  const QRect g = m_cells[m_curWin]->geometry();
  const int x = g.x(), y = g.y(), w = g.width(), h = g.height();
  m_top->setGeometry(x - 2, y - 2, w + 4, 2);
  m_left->setGeometry(x - 2, y, 2, h);
  m_right->setGeometry(x + w, y, 2, h);
  m_bottom->setGeometry(x - 2, y + h, w + 4, 2);
  for (QLabel* l : {m_top, m_left, m_right, m_bottom}) l->raise();
}

void QVideoOnly::SetCurrentWin(int32_t win) {
  if (!ValidWin(win)) return;
  if (m_maxMode) {
    if (win != m_curWin) ShowMaxWin(win);
    return;
  }
  m_curWin = win;
  PaintBlue(true);
}

void QVideoOnly::ShowMaxWin(int32_t win) {
  if (!ValidWin(win)) return;
  m_cells[m_curWin]->hide();
  m_curWin = win;
  m_maxCell = m_cells[win];
  m_maxCell->setGeometry(MaxRect());
  m_maxCell->show();
  PaintBlue(true);
}

void QVideoOnly::StepMaxWin(bool next) {
  const int left = m_curWin;
  m_curWin = Wrap(m_curWin + (next ? 1 : -1));
  if (!InGroup(m_curWin)) {
    m_groupStart = m_curWin;
    m_groupEnd = Wrap(m_curWin + m_showCount - 1);
  }
  m_cells[m_curWin]->hide();
  m_cells[left]->hide();
  m_maxCell = m_cells[m_curWin];
  m_maxCell->setGeometry(MaxRect());
  m_maxCell->show();
  if (WinInfo(m_curWin).bUsed) m_maxCell->UpdateLayout();
  PaintBlue(true);
}

void QVideoOnly::NextGroup() {
  if (m_maxMode) {
    StepMaxWin(true);
  } else {
    if (m_showCount == m_winCount) return;
    const int old = m_groupStart;
    m_groupStart = Wrap(m_groupStart + m_showCount);
    for (int k = 0; k < m_showCount; ++k) {
      const int from = Wrap(old + k), to = Wrap(m_groupStart + k);
      const QRect g = m_cells[from]->geometry();
      m_cells[from]->hide();
      m_cells[to]->hide();
      m_cells[to]->setGeometry(g);
      m_cells[to]->show();
      m_groupEnd = to;
    }
    m_curWin = Wrap(m_curWin + m_showCount);
    PaintBlue(true);
  }
  const VideoWinInfo_s e = WinInfo(m_curWin);
  if (e.bUsed) emit SendVideoWinNum(e.strDevId);
}

void QVideoOnly::PrevGroup() {
  if (m_maxMode) {
    StepMaxWin(false);
  } else {
    if (m_showCount == m_winCount) return;
    const int old = m_groupEnd;
    m_groupEnd = Wrap(m_groupEnd - m_showCount);
    for (int k = 0; k < m_showCount; ++k) {
      const int from = Wrap(old - k), to = Wrap(m_groupEnd - k);
      const QRect g = m_cells[from]->geometry();
      m_cells[from]->hide();
      m_cells[to]->hide();
      m_cells[to]->setGeometry(g);
      m_cells[to]->show();
      m_groupStart = to;
    }
    m_curWin = Wrap(m_curWin - m_showCount);
    PaintBlue(true);
  }
  const VideoWinInfo_s e = WinInfo(m_curWin);
  if (e.bUsed) emit SendVideoWinNum(e.strDevId);
}

void QVideoOnly::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (!m_styled) {
    m_styled = true;
    for (QLabel* l : {m_top, m_left, m_right, m_bottom}) {
      l->setStyleSheet(QStringLiteral("QLabel{background-color:rgb(0,128,255);}"));
    }
    PaintBlue(false);
  }
  SetWinShowCount(m_showCount);
}

int QVideoOnly::CellAt(const QPoint& pos) const {
  for (QWidget* w = childAt(pos); w != nullptr && w != this; w = w->parentWidget()) {
    for (int i = 0; i < m_winCount; ++i) {
      if (w == m_cells[i]) return i;
    }
  }
  // A cell that took the focus with the click.
  for (int i = 0; i < m_winCount; ++i) {
    if (m_cells[i]->hasFocus()) return i;
  }
  return -1;
}

void QVideoOnly::mousePressEvent(QMouseEvent* event) {
  const int i = CellAt(event->pos());
  if (i >= 0) {
    const VideoWinInfo_s e = WinInfo(i);
    if (e.bUsed && i != m_curWin) emit SendVideoWinNum(e.strDevId);
    m_curWin = i;
    PaintBlue(true);
  }
  if (event->button() == Qt::RightButton) {
    PrepareMenu();
    m_menu->exec(QCursor::pos());
  }
}

void QVideoOnly::mouseDoubleClickEvent(QMouseEvent* event) {
  m_inDoubleClick = true;
  const int i = CellAt(event->pos());
  if ((event->buttons() & Qt::LeftButton || event->button() == Qt::LeftButton) && i >= 0) {
    if (m_maxMode && m_cells[i] == m_maxCell) {
      SetWinShowCount(m_showCount);
    } else {
      m_maxMode = true;
      m_maxCell = m_cells[i];
      m_maxCell->setGeometry(MaxRect());
      const VideoWinInfo_s e = WinInfo(i);
      if (e.bUsed && i != m_curWin) emit SendVideoWinNum(e.strDevId);
      m_curWin = i;
      for (int k = 0; k < m_winCount; ++k) {
        if (k != i) m_cells[k]->hide();
      }
      m_maxCell->show();
      PaintBlue(true);
    }
  }
  m_inDoubleClick = false;
}
