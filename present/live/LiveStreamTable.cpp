#include "LiveStreamTable.h"

#include <cstring>
#include <map>
#include <mutex>

#include "log.h"

namespace {
// The tables by token. Never destroyed: a start the page abandoned may drop
// the last reference to its table while the process ends.
struct Registry {
  std::mutex lock;  // guards the two below
  std::map<uintptr_t, std::weak_ptr<LiveStreamTable>> tables;
  uintptr_t nextToken = 1;
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}
}  // namespace

const P2pStreamDescr_S* PreviewStreamInfo_s::Chosen() const {
  if (!pDescr || pDescr->empty()) return nullptr;
  if (nStream == 1 && pDescr->size() > 1) return &(*pDescr)[1];
  return &(*pDescr)[0];
}

QString FrameDeviceKey(const char* id, size_t size) {
  QByteArray text(id, static_cast<int>(strnlen(id, size)));
  if (text.startsWith("urn:uuid:")) {
    text = text.mid(9);
  } else if (text.startsWith("urn:")) {
    text = text.mid(4);
  }
  return QString::fromLatin1(text);
}

std::shared_ptr<LiveStreamTable> LiveStreamTable::Create() {
  std::shared_ptr<LiveStreamTable> table(new LiveStreamTable());
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  table->token_ = reinterpret_cast<void*>(r.nextToken++);
  r.tables[reinterpret_cast<uintptr_t>(table->token_)] = table;
  return table;
}

LiveStreamTable::~LiveStreamTable() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.tables.erase(reinterpret_cast<uintptr_t>(token_));
}

std::shared_ptr<LiveStreamTable> LiveStreamTable::FromToken(void* user) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  auto it = r.tables.find(reinterpret_cast<uintptr_t>(user));
  return it == r.tables.end() ? nullptr : it->second.lock();
}

void LiveStreamTable::SetFrameTap(FrameTap tap) {
  std::lock_guard<std::mutex> lock(streamMutex);
  tap_ = std::move(tap);
}

int LiveStreamTable::FindWnd(const QString& devId) const {
  const QByteArray id = devId.toLatin1();
  for (int i = 0; i < wndList.size(); ++i) {
    if (std::strncmp(wndList[i].szDevId, id.constData(), sizeof wndList[i].szDevId) == 0 &&
        static_cast<size_t>(id.size()) < sizeof wndList[i].szDevId) {
      return i;
    }
  }
  return -1;
}

int32_t STDCALL LiveStreamTable::P2pCallback(uint32_t, const P2pStreamDescr_S* descr, const P2pFrameHead_S* head,
                                             uint32_t kind, const uint8_t* data, uint32_t len, void* user) {
  if (len == 0 || static_cast<int32_t>(len) < 0 || data == nullptr || descr == nullptr || head == nullptr) {
    Log(LOG_ERROR, "%s(%d):Size(%d) failed!!!", "realvideo::StreamCallback", __LINE__, static_cast<int>(len));
    return -1;
  }
  std::shared_ptr<LiveStreamTable> table = FromToken(user);
  if (!table) return 0;
  const QString key = FrameDeviceKey(descr->devid, sizeof descr->devid);
  std::lock_guard<std::mutex> lock(table->streamMutex);
  auto it = table->streamHash.find(key);
  if (it == table->streamHash.end() || !it->pStream) return 0;  // not (or no longer) entered
  if (it->bSwitching) {
    it->pStream->ClearFrames();
    return 0;
  }
  // Only frames of the stream the record opened (the camera may report a
  // single stream whatever the stored choice).
  const P2pStreamDescr_S* opened = it->Chosen();
  if (opened == nullptr || descr->channel != opened->channel) return 0;
  const uint32_t media = kind == 2 ? 1 : 0;
  it->pStream->SetCurrentFrame(data, len, media, head->dataType, head->timestamp);
  if (table->tap_) table->tap_(*it, descr, head, media, data, len);
  return 0;
}

int STDCALL LiveStreamTable::RtspCallback(int, const LiveStreamId* id, const StreamFrameInfo* info, int media,
                                          const uint8_t* data, int len, void* user) {
  if (len <= 0 || data == nullptr || id == nullptr || info == nullptr) {
    Log(LOG_ERROR, "%s(%d):Size(%d) failed!!!", "realvideo::StreamCallback", __LINE__, len);
    return -1;
  }
  std::shared_ptr<LiveStreamTable> table = FromToken(user);
  if (!table) return 0;
  const QString key = FrameDeviceKey(id->szDevId, sizeof id->szDevId);
  std::lock_guard<std::mutex> lock(table->streamMutex);
  auto it = table->streamHash.find(key);
  if (it == table->streamHash.end() || !it->pStream) return 0;
  it->pStream->SetCurrentFrame(data, static_cast<uint32_t>(len), media == RTSP_MEDIA_VIDEO ? 0 : 1,
                               static_cast<uint32_t>(info->nalType), info->timestamp);
  return 0;
}
