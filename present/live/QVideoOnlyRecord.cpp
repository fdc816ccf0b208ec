// The wall's recording control: manual recordings from a cell's record
// button, alarm recordings from the live page's alarms, one recorder per
// device. A P2P device's recording is fed from its live stream (the live
// page hands every frame it queues for a cell to InputP2pRecordFrame); an
// ONVIF device's recording opens an RTSP stream of its own (track 3).
//
// Threads: the slots and beginToRecord on the GUI thread; the blocking part
// of a start (stream description, stream address, opening the stream) on the
// record starter thread; the feeds on the stream libraries' threads; the
// recorders' reports on their threads.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cstring>

#include "P2pCalls.h"
#include "QVideoHand.h"
#include "QVideoOnly.h"
#include "RTSP_Stream_SDK.h"
#include "log.h"
#include "messagebox.h"
#include "norvik.h"
#include "p2phandle.h"
#include "qmultivideo.h"
#include "recordfailure.h"
#include "queuedcall.h"

namespace {

constexpr int kFailureGatherMs = 300;  // failures within this time share one box
constexpr int32_t kRecordTrack = 3;  // keeps the recording stream apart from the live one
constexpr int32_t kRtspPort = 554;
constexpr int32_t kRecordAudioAlaw = 104;
constexpr int32_t kRecordAudioAdpcm = 106;
constexpr uint32_t kAdpcmTrack = 24;

template <size_t N>
void CopyField(char (&field)[N], const QByteArray& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.constData(), std::min<size_t>(N - 1, size_t(text.size())));
}

// A stream address for a log line: without a user and password.
QByteArray LoggableUrl(const char* url) {
  QByteArray u(url);
  const int scheme = u.indexOf("://");
  if (scheme < 0) return u;
  const int hostStart = scheme + 3;
  int end = u.indexOf('/', hostStart);
  if (end < 0) end = u.size();
  const int at = u.lastIndexOf('@', end - 1);
  if (at >= hostStart) u.replace(hostStart, at + 1 - hostStart, "***@");
  return u;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

int32_t QVideoOnly::AlarmTypeOfEvent(int32_t alarmEvent) {
  switch (alarmEvent) {
    case 1: return 2;  // video block
    case 2: return 3;  // I/O alarm
    case 3: return 1;  // motion detection
    default: return kAlarmOver;
  }
}

MEDIA_FILE_S QVideoOnly::P2pRecordDescription(const QByteArray& devId, int32_t alarmType,
                                              const P2pStreamDescr_S& descr, ParamSets_S* paramSets) {
  MEDIA_FILE_S d{};
  CopyField(d.szDevId, devId);
  d.nAlarmType = static_cast<uint16_t>(alarmType);
  d.nChannel = 0;
  d.nVersion = 2;
  d.nAudioCode = descr.aud_track == kAdpcmTrack ? kRecordAudioAdpcm : kRecordAudioAlaw;
  d.nVideoCode = (descr.trackid == 10 || descr.trackid == 11) ? 4 : 2;
  d.nFrameRate = descr.vframeRate;
  d.nWidth = static_cast<uint16_t>(descr.videoWidth);
  d.nHeight = static_cast<uint16_t>(descr.videoHeight);
  // The cameras report their sample rate in aSampleBit; a camera that
  // reports none records as 8000 Hz, 16 bits.
  if (descr.aSampleBit != 0) {
    d.nSampleRate = static_cast<int32_t>(descr.aSampleBit);
    d.nBitsPerSample = static_cast<int32_t>(descr.aBitRate / descr.aSampleBit);
  } else {
    d.nSampleRate = 8000;
    d.nBitsPerSample = 16;
  }
  d.nChannels = 1;
  if (paramSets) {
    static_assert(sizeof(ParamSets_S) == 46, "parameter sets as the description carries them");
    std::memcpy(paramSets, &descr.spslen, sizeof(ParamSets_S));
  }
  return d;
}

QString QVideoOnly::RecordKeyOfStreamId(const char* devid, size_t size) {
  const QByteArray id(devid, int(strnlen(devid, size)));
  if (id.startsWith("urn:uuid:")) return QString::fromLatin1(id.mid(9));
  if (id.startsWith("urn:")) return QString::fromLatin1(id.mid(4));
  return QString::fromLatin1(id);
}

// ---------------------------------------------------------------------------
// Recorders

void QVideoOnly::SetRecorderFactory(RecorderFactory factory) { m_recorderFactory = std::move(factory); }

std::shared_ptr<qmediarealrecord> QVideoOnly::NewRecorder() {
  if (m_recorderFactory) return m_recorderFactory();
  return std::make_shared<qmediarealrecord>();
}

VideoRecordInfo_s QVideoOnly::RecordInfo(const QString& devId) {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  return m_recordHash.value(devId);
}

void QVideoOnly::SetRecordInfo(const QString& devId, VideoRecordInfo_s info) {
  std::shared_ptr<qmediarealrecord> old;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    VideoRecordInfo_s& r = m_recordHash[devId];
    if (r.recorder != info.recorder) old = std::move(r.recorder);
    r = std::move(info);
  }
  // old goes here, outside the lock its thread may wait for.
}

void QVideoOnly::SetRecordLook(const QString& devId, RecordLook look) {
  for (int i = 0; i < m_winCount; ++i) {
    const VideoWinInfo_s e = WinInfo(i);
    if (!e.bUsed || e.strDevId != devId) continue;
    QVideoHand* hand = m_cells[i]->Hand();
    switch (look) {
      case RecordLook::kIdle: hand->ResetRecord(); break;
      case RecordLook::kManual: hand->NormalRecord(); break;
      case RecordLook::kAlarm: hand->AlarmRecord(); break;
    }
  }
}

bool QVideoOnly::IsShown(const QString& devId) const {
  std::lock_guard<std::mutex> lock(m_winMutex);
  for (const VideoWinInfo_s& e : m_winHash)
    if (e.bUsed && e.strDevId == devId) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Beginning a recording

bool QVideoOnly::beginToRecord(const QString& devId, int32_t alarmType, std::function<void(bool)> done) {
  const QByteArray id = devId.toLatin1();
  if (m_recordStarting.contains(devId)) {
    Log(LOG_WARNING, "%s(%d):Device(%s) recording is starting already!!!", "QVideoOnly::beginToRecord", __LINE__,
        id.constData());
    return false;
  }
  if (!m_devHash.contains(devId)) {
    Log(LOG_ERROR, "%s(%d):Hash has not contained device(%s)!!!", "QVideoOnly::beginToRecord", __LINE__,
        id.constData());
    return false;
  }
  // The device's last recorder goes before its next one is made, outside
  // the lock (its thread may be waiting for it).
  std::shared_ptr<qmediarealrecord> old;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    old = std::move(m_recordHash[devId].recorder);
    m_recordHash[devId].recorder.reset();
  }
  old.reset();

  RecordJob job;
  job.devId = devId;
  job.fileId = id.contains("urn:") ? id.mid(9) : id;
  job.fileId.truncate(63);
  job.alarmType = alarmType;
  job.dev = m_devHash.value(devId);
  Log(LOG_INFO, "[RECORD]Begin device(%s) recording!!!", job.fileId.constData());
  if (job.dev.byType == 1 && !IsShown(devId)) {
    // A P2P device records what its live stream brings: without one there
    // is nothing to record.
    Log(LOG_ERROR, "%s(%d):Device(%s) has no live stream to record!!!", "QVideoOnly::beginToRecord", __LINE__,
        id.constData());
    return false;
  }
  if (NewRecorder()->NoRecordDisk()) {
    // Nothing can be written: refused before the button shows a recording,
    // and the user is told at once.
    Log(LOG_ERROR, "%s(%d):No record disk is ticked, %s is not recorded!!!", "QVideoOnly::beginToRecord", __LINE__,
        id.constData());
    RecvRecordFailed(devId, static_cast<int>(recordfailure::Kind::kNoDisk), QString());
    return false;
  }
  m_recordStarting.insert(devId, std::move(done));
  {
    std::lock_guard<std::mutex> lock(m_recordJobsLock);
    if (!m_recordStarter.joinable()) m_recordStarter = std::thread([this] { RecordStarterThread(); });
    m_recordJobs.push_back(job);
  }
  m_recordJobsCv.notify_one();
  return true;
}

void QVideoOnly::RecordStarterThread() {
  for (;;) {
    RecordJob job;
    {
      std::unique_lock<std::mutex> lock(m_recordJobsLock);
      m_recordJobsCv.wait(lock, [this] { return m_stopRecordStarter || !m_recordJobs.empty(); });
      if (m_recordJobs.empty()) return;  // stopping with nothing left
      job = m_recordJobs.front();
      m_recordJobs.pop_front();
    }
    RecordStart_s start;
    const bool ok = PrepareRecord(job, &start);
    PostQueued(this, [this, start, ok] { FinishRecordStart(start, ok); });
  }
}

bool QVideoOnly::PrepareRecord(const RecordJob& job, RecordStart_s* start) {
  const char* id = job.fileId.constData();
  start->devId = job.devId;
  start->alarmType = job.alarmType;
  if (job.dev.byType == 1) {
    Log(LOG_INFO, "[RECORD]Get device(%s) stream descr!!!", id);
    P2pStreamDescr_S descr[2]{};
    uint32_t count = 2;
    int32_t r = 0;
    {
      // The answer replaces the one a live start may be about to open from.
      std::lock_guard<std::mutex> lock(P2pDescriptionsLock());
      r = P2p().Get_StreamDescr(g_p2pHandle.load(), job.dev.szLicense, &count, descr);
    }
    if (r != 0 || count == 0) {
      Log(LOG_ERROR, "%s(%d):Get device(%s) stream descr failed, ret(%d)!!!", "QVideoOnly::beginToRecord", __LINE__,
          id, r);
      return false;
    }
    // The sub stream's description when the device shows its sub stream
    // and reported one; else the main stream's.
    uint32_t index = job.dev.nStream == 1 ? 1 : 0;
    if (index >= std::min<uint32_t>(count, 2)) {
      Log(LOG_WARNING, "[RECORD]Device(%s) reported %u stream descr, recording the first!!!", id, count);
      index = 0;
    }
    start->description = P2pRecordDescription(job.fileId, job.alarmType, descr[index], &start->paramSets);
    start->hStream = 0;
    return true;
  }

  StreamUriParam_s param{};
  std::memcpy(param.szAddr, job.dev.szAddr, sizeof param.szAddr);
  param.szAddr[sizeof param.szAddr - 1] = '\0';
  std::memcpy(param.szBrand, job.dev.config.szCfgText3, sizeof param.szBrand);
  param.szBrand[sizeof param.szBrand - 1] = '\0';
  std::memcpy(param.szProfileToken, job.dev.config.szCfgText1, sizeof param.szProfileToken);
  param.szProfileToken[sizeof param.szProfileToken - 1] = '\0';
  param.nChannel = 0;
  param.nMode = 1;
  param.nTransport = 0;
  Log(LOG_INFO, "[RECORD]Get device(%s) stream uri!!!", id);
  StreamUriInfo_s info{};
  LiveStreamId sid{};
  int32_t r = SDK_NORVIK_GetStreamUri(param, &info, sid.url);
  sid.url[sizeof sid.url - 1] = '\0';
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Get device(%s) stream uri failed, ret(%d)!!!", "QVideoOnly::beginToRecord", __LINE__, id,
        r);
    return false;
  }
  CopyField(sid.szDevId, job.fileId);
  sid.channel = 0;
  sid.trackId = kRecordTrack;
  std::memcpy(sid.ip, job.dev.szIp, sizeof sid.ip);
  sid.ip[sizeof sid.ip - 1] = '\0';
  sid.port = kRtspPort;
  Log(LOG_INFO, "[RECORD]Open stream, uri(%s)!!!", LoggableUrl(sid.url).constData());
  int handle = 0;
  r = RTSP_OpenLiveSteam(&sid, &QVideoOnly::RtspRecordCallback, this, &handle);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Open device(%s) stream failed, ret(%d)!!!", "QVideoOnly::beginToRecord", __LINE__, id, r);
    return false;
  }
  Log(LOG_INFO, "[RECORD]Start device(%s) stream, handle(%d)!!!", id, handle);
  r = RTSP_StartLiveSteam(handle);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Start device(%s) stream failed, ret(%d)!!!", "QVideoOnly::beginToRecord", __LINE__, id,
        r);
    StopRecordStream(handle);
    return false;
  }
  MEDIA_FILE_S& d = start->description;
  CopyField(d.szDevId, job.fileId);
  d.nAlarmType = static_cast<uint16_t>(job.alarmType);
  d.nChannel = 0;
  d.nVersion = 2;
  d.nAudioCode = kRecordAudioAlaw;
  d.nVideoCode = 2;
  d.nFrameRate = info.nFrameRate;
  d.nWidth = static_cast<uint16_t>(info.nWidth);
  d.nHeight = static_cast<uint16_t>(info.nHeight);
  d.nSampleRate = 8000;
  d.nBitsPerSample = 16;  // 128000 / 8000
  d.nChannels = 1;
  start->hStream = handle;
  return true;
}

void QVideoOnly::FinishRecordStart(RecordStart_s start, bool ok) {
  const QByteArray id = start.devId.toLatin1();
  auto it = m_recordStarting.find(start.devId);
  if (it == m_recordStarting.end() || m_closingRecords) {
    // Stopped while it started (or the wall is going): nothing records.
    if (ok) StopRecordStream(start.hStream);
    Log(LOG_INFO, "[RECORD]Device(%s) recording stopped while starting!!!", id.constData());
    return;
  }
  std::function<void(bool)> done = std::move(it.value());
  m_recordStarting.erase(it);
  if (!ok) {
    if (done) done(false);
    return;
  }
  std::shared_ptr<qmediarealrecord> recorder = NewRecorder();
  if (recorder->NoRecordDisk()) {
    // Nothing can be written: the button never shows a recording, the user
    // is told at once.
    Log(LOG_ERROR, "%s(%d):No record disk is ticked, %s is not recorded!!!", "QVideoOnly::FinishRecordStart", __LINE__,
        id.constData());
    StopRecordStream(start.hStream);
    if (done) done(false);
    RecvRecordFailed(start.devId, static_cast<int>(recordfailure::Kind::kNoDisk), QString());
    return;
  }
  recorder->SetRecordCallback(&QVideoOnly::RecordStatusProc, this);
  std::shared_ptr<qmediarealrecord> old;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    VideoRecordInfo_s& r = m_recordHash[start.devId];
    old = std::move(r.recorder);
    r.recorder = recorder;
    r.hStream = start.hStream;
    r.bRecord = true;
    r.bAlarm = start.alarmType != 0;
  }
  old.reset();
  emit sendRecordCount(1);
  recorder->startRecord(start.description, start.hStream == 0 ? &start.paramSets : nullptr);
  Log(LOG_INFO, "[RECORD]Begin device(%s) recording finished!!!", id.constData());
  if (done) done(true);
}

void QVideoOnly::StopRecordStream(int32_t handle) {
  Log(LOG_INFO, "[RECORD]Request stop recording, handle(%d)!!!", handle);
  if (handle == 0) return;
  RTSP_StopLiveSteam(handle);
  RTSP_CloseLiveSteam(handle, &QVideoOnly::RtspRecordCallback);
}

// ---------------------------------------------------------------------------
// Requests

void QVideoOnly::RecordVideoFromMul(int cellId, bool on) {
  Log(LOG_INFO, "[RECORD]Request control recording, (%d, %d)!!!", cellId, on ? 1 : 0);
  const int i = FindCell(cellId);
  QString devId;
  if (i >= 0) {
    devId = WinInfo(i).strDevId;
    Log(LOG_INFO, "[RECORD]Finded device(%s) from winHash!!!", devId.toLatin1().constData());
    MakeCurrentAndAnnounce(i);
  }
  const QByteArray id = devId.toLatin1();
  if (!m_devHash.contains(devId)) {
    Log(LOG_WARNING, "[RECORD]Hash has not contained device(%s)!!!", id.constData());
    if (i >= 0) m_cells[i]->Hand()->ResetRecord();  // the button must not show a recording that is not there
  } else if (on) {
    const bool recording = RecordInfo(devId).bRecord;
    if (!recording && !m_recordStarting.contains(devId)) {
      QPointer<QVideoOnly> self(this);
      const bool started = beginToRecord(devId, 0, [self, devId](bool ok) {
        if (self) self->SetRecordLook(devId, ok ? RecordLook::kManual : RecordLook::kIdle);
      });
      SetRecordLook(devId, started ? RecordLook::kManual : RecordLook::kIdle);
    }
  } else {
    const VideoRecordInfo_s rec = RecordInfo(devId);
    if ((rec.recorder && rec.bRecord) || m_recordStarting.contains(devId)) emit SendStopRecord(devId);
  }
  Log(LOG_INFO, "[RECORD]Control recording finished, device(%s)!!!", id.constData());
}

void QVideoOnly::RecordAlarmStream(const QString& devId, int32_t alarmEvent) {
  const QByteArray id = devId.toLatin1();
  bool known = m_devHash.contains(devId);
  if (known) {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    known = m_recordHash.contains(devId);
  }
  if (!known) {
    Log(LOG_WARNING, "%s(%d):Hash has not contained device(%s)!!!", "QVideoOnly::RecordAlarmStream", __LINE__,
        id.constData());
    return;
  }
  const int32_t type = AlarmTypeOfEvent(alarmEvent);
  const VideoRecordInfo_s rec = RecordInfo(devId);
  if (type == kAlarmOver) {
    if (rec.bRecord && rec.bAlarm && rec.recorder) emit SendStopRecord(devId);
    return;
  }
  if (rec.bRecord) {
    if (!rec.bAlarm && rec.recorder && rec.recorder->SetAlarmType(type) == 0) {
      {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        auto it = m_recordHash.find(devId);
        if (it != m_recordHash.end() && it->recorder == rec.recorder) it->bAlarm = true;
      }
      SetRecordLook(devId, RecordLook::kAlarm);
    }
    return;  // an alarm recording that runs goes on unchanged
  }
  if (m_recordStarting.contains(devId)) return;  // its start is under way
  QPointer<QVideoOnly> self(this);
  const bool started = beginToRecord(devId, type, [self, devId](bool ok) {
    if (self) self->SetRecordLook(devId, ok ? RecordLook::kAlarm : RecordLook::kIdle);
  });
  SetRecordLook(devId, started ? RecordLook::kAlarm : RecordLook::kIdle);
}

void QVideoOnly::StopAlarmStream(const QString& devId) {
  if (!m_devHash.contains(devId)) return;
  const VideoRecordInfo_s rec = RecordInfo(devId);
  if (rec.bRecord && rec.bAlarm) emit SendStopRecord(devId);
}

void QVideoOnly::ShowAlarmRecordState(int32_t cellId) {
  const int i = FindCell(cellId);
  if (i < 0) return;
  const VideoRecordInfo_s rec = RecordInfo(WinInfo(i).strDevId);
  if (rec.bRecord && rec.bAlarm) m_cells[i]->Hand()->AlarmRecord();
}

void QVideoOnly::RecvStopRecord(QString devId) {
  const QByteArray id = devId.toLatin1();
  // A start under way is called off; its stream is closed when it comes back.
  auto starting = m_recordStarting.find(devId);
  if (starting != m_recordStarting.end()) {
    std::function<void(bool)> done = std::move(starting.value());
    m_recordStarting.erase(starting);
    Log(LOG_INFO, "[RECORD]Request to stop record, device(%s) while starting!!!", id.constData());
    if (done) done(false);
  }
  std::shared_ptr<qmediarealrecord> recorder;
  int32_t handle = 0;
  bool wasRecording = false;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    auto it = m_recordHash.find(devId);
    if (it == m_recordHash.end()) {
      Log(LOG_ERROR, "%s(%d):Hash has not contained device(%s)!!!", "QVideoOnly::RecvStopRecord", __LINE__,
          id.constData());
      return;
    }
    if (!it->recorder) {
      Log(LOG_WARNING, "%s(%d):Record handle is invalid, device(%s)!!!", "QVideoOnly::RecvStopRecord", __LINE__,
          id.constData());
      return;
    }
    Log(LOG_INFO, "[RECORD]Request to stop record, device(%s)!!!", id.constData());
    recorder = it->recorder;  // stays attached until the next recording
    handle = it->hStream;
    wasRecording = it->bRecord;
    it->bRecord = false;
    it->bAlarm = false;
    it->hStream = 0;
  }
  StopRecordStream(handle);
  if (handle != 0) {
    std::lock_guard<std::mutex> feed(m_feedLock);
    m_rtspFeeds.remove(handle);
  }
  recorder->stopRecord();
  if (wasRecording) emit sendRecordCount(-1);
  SetRecordLook(devId, RecordLook::kIdle);
  Log(LOG_INFO, "[RECORD]Stop device(%s) record finished!!!", id.constData());
}

QString QVideoOnly::DeviceName(const QString& devId) const {
  const QString name = m_devHash.value(devId).strName.trimmed();
  return name.isEmpty() ? devId : name;
}

void QVideoOnly::RecvRecordFailed(QString devId, int kind, QString folder) {
  const QString text = recordfailure::Text(static_cast<recordfailure::Kind>(kind), DeviceName(devId), folder);
  if (text.isEmpty() || m_failuresPending.contains(text)) return;
  m_failuresPending << text;
  if (m_failureShown) return;  // the open box (or the one about to open) tells it too
  m_failureShown = true;
  // Recorders that fail together report one after another: the box waits a
  // moment so that it tells them all.
  QPointer<QVideoOnly> self(this);
  QTimer::singleShot(kFailureGatherMs, this, [self] {
    if (self) self->ShowRecordFailures();
  });
}

void QVideoOnly::ShowRecordFailures() {
  // Failures that come while a box is open are told in the next one.
  while (!m_failuresPending.isEmpty()) {
    const QStringList told = m_failuresPending;
    m_failuresPending.clear();
    const QString text = told.size() == 1
                             ? told.first()
                             : tr("%1 recordings stopped:").arg(told.size()) + QStringLiteral("\n\n") +
                                   told.join(QStringLiteral("\n\n"));
    CMessageBox().showMessage(tr("Recording"), text, false);
  }
  m_failureShown = false;
}

void QVideoOnly::StopAllRecords() {
  m_closingRecords = true;
  {
    std::lock_guard<std::mutex> lock(m_recordJobsLock);
    m_stopRecordStarter = true;
    m_recordJobs.clear();
  }
  m_recordJobsCv.notify_all();
  if (m_recordStarter.joinable()) m_recordStarter.join();
  // Starts that came back meanwhile close their streams.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  m_recordStarting.clear();
  std::vector<std::pair<int32_t, std::shared_ptr<qmediarealrecord>>> running;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    for (VideoRecordInfo_s& r : m_recordHash) {
      if (r.recorder || r.hStream != 0) running.emplace_back(r.hStream, std::move(r.recorder));
      r = VideoRecordInfo_s();
    }
  }
  for (auto& [handle, recorder] : running) {
    StopRecordStream(handle);
    if (recorder) recorder->stopRecord();
    recorder.reset();
  }
  std::lock_guard<std::mutex> feed(m_feedLock);
  m_rtspFeeds.clear();
}

// ---------------------------------------------------------------------------
// Feeds and reports

void QVideoOnly::InputP2pRecordFrame(uint32_t, const P2pStreamDescr_S* descr, const P2pFrameHead_S* head,
                                     int32_t media, const uint8_t* data, int32_t length) {
  if (!descr || !data || length <= 0) return;
  const QString devId = RecordKeyOfStreamId(descr->devid, sizeof descr->devid);
  std::lock_guard<std::mutex> feed(m_feedLock);
  std::lock_guard<std::mutex> lock(m_recordMutex);
  auto it = m_recordHash.constFind(devId);
  // A device with a stream of its own (ONVIF) records from that one.
  if (it == m_recordHash.constEnd() || !it->bRecord || !it->recorder || it->hStream != 0) return;
  qmediarealrecord::InputP2pFrame(it->recorder.get(), media == 1, head ? head->timestamp : 0, data,
                                  static_cast<uint32_t>(length));
}

int STDCALL QVideoOnly::RtspRecordCallback(int handle, const LiveStreamId*, const StreamFrameInfo* info, int media,
                                           const uint8_t* data, int len, void* user) {
  if (user) static_cast<QVideoOnly*>(user)->InputRtspRecordFrame(handle, info, media, data, len);
  return 0;
}

void QVideoOnly::InputRtspRecordFrame(int handle, const StreamFrameInfo* info, int media, const uint8_t* data,
                                      int len) {
  if (!data || len <= 0 || handle == 0) return;
  std::lock_guard<std::mutex> feed(m_feedLock);
  std::lock_guard<std::mutex> lock(m_recordMutex);
  for (const VideoRecordInfo_s& r : m_recordHash) {
    if (r.hStream != handle) continue;
    if (r.bRecord && r.recorder)
      m_rtspFeeds[handle].Input(r.recorder.get(), media, info ? info->nalType : -1, info ? info->timestamp : 0, data,
                                static_cast<uint32_t>(len));
    return;
  }
}

int32_t STDCALL QVideoOnly::RecordStatusProc(int32_t fileCount, const char* folder, int32_t status,
                                             qmediarealrecord* recorder, void* user) {
  if (user) static_cast<QVideoOnly*>(user)->recvRecord(fileCount, folder, status, recorder);
  return 0;
}

void QVideoOnly::recvRecord(int32_t, const char* folder, int32_t status, qmediarealrecord* recorder) {
  std::lock_guard<std::mutex> cb(m_recordCbLock);
  QString devId;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    for (auto it = m_recordHash.constBegin(); it != m_recordHash.constEnd(); ++it) {
      if (it->recorder.get() == recorder) {
        devId = it.key();
        break;
      }
    }
  }
  if (devId.isEmpty() || status == RECORD_STATUS_FILE_CREATED) return;
  Log(LOG_ERROR, "%s(%d):Device(%s) Record failed, ret(%d)!!!", "QVideoOnly::recvRecord", __LINE__,
      devId.toLatin1().constData(), status);
  // What failed, told the user: a full disk, a folder or file removed
  // under the recorder (a removed folder is made again at once), a file
  // that cannot be written. The alarm limit is no fault: no box.
  const QString where = QFile::decodeName(folder ? folder : "");
  const bool folderThere = !where.isEmpty() && QFileInfo(where).isDir();
  const recordfailure::Kind kind = recordfailure::Classify(status, recorder ? recorder->LastStoreResult() : 0,
                                                           folderThere || where.isEmpty());
  if (kind == recordfailure::Kind::kFolderGone && !QDir().mkpath(where))
    Log(LOG_ERROR, "%s(%d):Record dir(%s) cannot be made again!!!", "QVideoOnly::recvRecord", __LINE__,
        QFile::encodeName(where).constData());
  // Both reach the GUI thread queued: the recorder is never stopped from
  // its own thread.
  emit SendStopRecord(devId);
  if (kind != recordfailure::Kind::kNone) emit SendRecordFailed(devId, static_cast<int>(kind), where);
}
