/*
 * Stands in for a P2P client library in tests. Constructing an instance makes it the process-wide
 * current instance and installs a table of static call functions through SetP2pCalls; destruction
 * removes both. Each static call finds the current instance, checks its arguments, appends a Call
 * to a log under lock_, and answers from per-peer Camera state that the test sets up with
 * AddCamera, SetReachable, DropSession and the hooks. OpenStream, StartPlayback and StartDownload
 * register callbacks that PushFrame and PushRecordData invoke later. Tests read the log with
 * Calls, CallsNamed and WaitForCalls, which wakes whenever Record notifies changed_.
 */
#include "FakeP2p.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
// The static call functions get no instance argument, so they reach the fake through this pointer.
// While it is null, every call returns P2P_ERR_INVALID_PARAM.
std::atomic<FakeP2p*> g_current{nullptr};

// An empty peer string counts as bad, just like a null one.
bool BadArgs(P2pClientHandle handle, const char* peer) { return handle == nullptr || peer == nullptr || !*peer; }

// Fills only name and peer; each caller adds number, channel, text or body as its call needs.
FakeP2p::Call NewCall(const char* name, const char* peer) {
  FakeP2p::Call call;
  call.name = name;
  call.peer = peer;
  return call;
}
}  // namespace

FakeP2p::FakeP2p() {
  // The pointer is set before the table is installed, so a call arriving through the table already
  // finds this instance. The destructor does the same steps in reverse order.
  g_current = this;
  SetP2pCalls(&Table());
}

FakeP2p::~FakeP2p() {
  SetP2pCalls(nullptr);
  g_current = nullptr;
}

FakeP2p* FakeP2p::Current() { return g_current.load(); }

// A function-local static keeps the table's address valid for as long as SetP2pCalls holds it. The
// entry order must follow the field order of P2pCalls.
const P2pCalls& FakeP2p::Table() {
  static const P2pCalls table = {GetSessionStatus, ConnectPeer,   ClosePeer,    DeliverMsg,    GetStreamDescr,
                                 OpenStream,       CloseStream,   StartPlayback, StopPlayback, StartDownload,
                                 StopDownload};
  return table;
}

P2pStreamDescr_S FakeP2p::Description(const std::string& devid, uint32_t channel, uint32_t track) {
  P2pStreamDescr_S d;
  // Zeroing first and copying at most size-1 bytes keeps devid terminated even when the ID is too
  // long and gets truncated.
  std::memset(&d, 0, sizeof d);
  std::strncpy(d.devid, devid.c_str(), sizeof d.devid - 1);
  d.channel = channel;
  d.trackid = track;
  d.aud_track = 5;
  d.vframeRate = 25;
  // Channel 0 is described as 1280x720; every other channel is described as 640x360.
  d.videoWidth = channel == 0 ? 1280 : 640;
  d.videoHeight = channel == 0 ? 720 : 360;
  d.aBitRate = 128000;
  d.aSampleFreq = 8000;
  d.aSampleBit = 8000;
  return d;
}

void FakeP2p::AddCamera(const Camera& camera) {
  std::lock_guard<std::mutex> lock(lock_);
  // Replaces any earlier camera that has the same peer.
  cameras_[camera.peer] = camera;
}

void FakeP2p::SetReachable(const std::string& peer, bool reachable) {
  std::lock_guard<std::mutex> lock(lock_);
  // operator[] creates a default-constructed camera if the peer is unknown. DropSession does the
  // same.
  cameras_[peer].reachable = reachable;
}

void FakeP2p::DropSession(const std::string& peer) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only clears connected. It records no Close_Peer and leaves open streams and receivers in
  // place.
  cameras_[peer].connected = false;
}

void FakeP2p::SetConnectHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  connectHook_ = std::move(hook);
}

void FakeP2p::SetDescriptionsHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  descrHook_ = std::move(hook);
}

// The caller must already hold lock_. The notify wakes WaitForCalls and any ConnectPeer blocked on
// a hanging camera.
void FakeP2p::Record(Call call) {
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

bool FakeP2p::PushFrame(const std::string& peer, uint32_t channel, uint32_t kind, const uint8_t* data,
                        uint32_t length, uint32_t timeStamp) {
  // The shared_ptr is copied under the lock and the callback runs without it. This lets the
  // callback call back into the fake, and it keeps the Stream alive even if CloseStream erases it
  // meanwhile. Returns false when no stream is open for that peer and channel.
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = streams_.find({peer, channel});
    if (it == streams_.end()) return false;
    stream = it->second;
  }
  P2pFrameHead_S head{kind, timeStamp, 0, 0};
  stream->callback(0, &stream->request, &head, kind, data, length, stream->user);
  return true;
}

bool FakeP2p::PushRecordData(const std::string& peer, const std::string& fileName, uint32_t kind,
                             const uint8_t* data, uint32_t length, uint32_t position) {
  // Same pattern as PushFrame, keyed by peer and file name.
  std::shared_ptr<Receiver> receiver;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = receivers_.find({peer, fileName});
    if (it == receivers_.end()) return false;
    receiver = it->second;
  }
  receiver->callback(kind, data, length, position, receiver->user);
  return true;
}

bool FakeP2p::StreamOpen(const std::string& peer, uint32_t channel) const {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_.count({peer, channel}) != 0;
}

int FakeP2p::OpenCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return opens_;
}

std::vector<FakeP2p::Call> FakeP2p::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

std::vector<FakeP2p::Call> FakeP2p::CallsNamed(const std::string& name) const {
  std::vector<Call> out;
  // Filters a snapshot from Calls, so the lock is not held while copying matches.
  for (const Call& c : Calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

bool FakeP2p::WaitForCalls(const std::string& name, size_t count, int limitMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  // The predicate counts the whole log, so calls made before the wait also count. It is rechecked
  // after every notify. The method returns false if count is not reached within limitMs.
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
    size_t n = 0;
    for (const Call& c : calls_) n += c.name == name;
    return n >= count;
  });
}

// --- the calls -------------------------------------------------------------

int32_t STDCALL FakeP2p::GetSessionStatus(P2pClientHandle handle, const char* peer, uint32_t* status) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer) || status == nullptr) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(self->lock_);
  auto it = self->cameras_.find(peer);
  *status = (it != self->cameras_.end() && it->second.connected) ? P2P_SESSION_CONNECTED : P2P_SESSION_NONE;
  self->Record(NewCall("Get_Session_Status", peer));
  return 0;
}

int32_t STDCALL FakeP2p::ConnectPeer(P2pClientHandle handle, const char* peer) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer)) return P2P_ERR_INVALID_PARAM;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(self->lock_);
    self->Record(NewCall("Connect_Peer", peer));
    hook = self->connectHook_;
  }
  // The hook runs without the lock, so it can reconfigure the fake (for example SetReachable)
  // before the result is decided.
  if (hook) hook(peer);
  std::unique_lock<std::mutex> lock(self->lock_);
  // The camera is looked up again after the hook, because the hook may have added or changed it.
  auto it = self->cameras_.find(peer);
  if (it != self->cameras_.end() && it->second.connectHangs) {
    // Only Close_Peer calls recorded after this point end the hang. wait_for releases lock_, so
    // other calls can proceed. The call returns -1 whether a close arrived or the minute ran out.
    const size_t from = self->calls_.size();
    const auto closed = [&] {
      for (size_t i = from; i < self->calls_.size(); ++i)
        if (self->calls_[i].name == "Close_Peer" && self->calls_[i].peer == peer) return true;
      return false;
    };
    self->changed_.wait_for(lock, std::chrono::minutes(1), closed);
    return -1;
  }
  // An unknown or unreachable camera fails without touching connected.
  if (it == self->cameras_.end() || !it->second.reachable) return -1;
  it->second.connected = true;
  return 0;
}

int32_t STDCALL FakeP2p::ClosePeer(P2pClientHandle handle, const char* peer) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer)) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(self->lock_);
  // The call is recorded and returns 0 even for an unknown peer.
  self->Record(NewCall("Close_Peer", peer));
  auto it = self->cameras_.find(peer);
  if (it != self->cameras_.end()) it->second.connected = false;
  return 0;
}

int32_t STDCALL FakeP2p::DeliverMsg(P2pClientHandle handle, const char* peer, uint32_t type, const void* body,
                                    uint32_t length) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer)) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(self->lock_);
  // The message is recorded even when delivery then fails. A null body records an empty body,
  // whatever length says.
  Call call = NewCall("Deliver_Msg", peer);
  call.number = type;
  if (body != nullptr) {
    const auto* p = static_cast<const uint8_t*>(body);
    call.body.assign(p, p + length);
  }
  self->Record(std::move(call));
  auto it = self->cameras_.find(peer);
  if (it == self->cameras_.end() || !it->second.connected) return P2P_ERR_SOCKET_CLOSED;
  // On success the result is length plus 24; for example, a 100-byte body returns 124.
  return static_cast<int32_t>(length) + 24;
}

int32_t STDCALL FakeP2p::GetStreamDescr(P2pClientHandle handle, const char* peer, uint32_t* count,
                                        P2pStreamDescr_S* out) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer) || count == nullptr || out == nullptr) return P2P_ERR_INVALID_PARAM;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(self->lock_);
    self->Record(NewCall("Get_StreamDescr", peer));
    auto it = self->cameras_.find(peer);
    // Failures return before the cache or the hook is touched, so an earlier answer stays in
    // descrCache_.
    if (it == self->cameras_.end() || !it->second.connected || it->second.descriptions.empty()) return -1;
    // As the library: *count on entry is the room (1..6), any other value two.
    const uint32_t room = (*count >= 1 && *count <= 6) ? *count : 2;
    const auto& all = it->second.descriptions;
    const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(all.size()));
    for (uint32_t i = 0; i < n; ++i) out[i] = all[i];
    *count = n;
    // The library keeps this answer, and only this one, for Open_Stream.
    self->descrCache_.assign(all.begin(), all.begin() + std::min<size_t>(all.size(), 6));
    hook = self->descrHook_;
  }
  // The hook runs after the lock is released, so it may call into the fake.
  if (hook) hook(peer);
  return 0;
}

int32_t STDCALL FakeP2p::OpenStream(P2pClientHandle handle, const char* peer, P2pStreamDescr_S* request,
                                    P2pStreamCallback cb, void* user, void* context, const char* password,
                                    uint32_t resolution) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer) || request == nullptr || cb == nullptr) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(self->lock_);
  Call call = NewCall("Open_Stream", peer);
  call.channel = request->channel;
  // A null password is recorded as an empty string. The camera password is compared against that
  // recorded text.
  call.text = password ? password : "";
  self->Record(call);
  auto it = self->cameras_.find(peer);
  if (it == self->cameras_.end() || !it->second.connected) return -1;
  // As the library: the request must be among the descriptions of the last
  // Get_StreamDescr answer (same channel, track and device ID).
  const bool described =
      std::any_of(self->descrCache_.begin(), self->descrCache_.end(), [&](const P2pStreamDescr_S& d) {
        return d.channel == request->channel && d.trackid == request->trackid &&
               std::strncmp(d.devid, request->devid, sizeof d.devid) == 0;
      });
  if (!described) return -1;
  // An empty camera password accepts any password.
  if (!it->second.password.empty() && it->second.password != call.text) return -1;
  // A nonzero openResult is returned as is, before any stream is registered.
  if (it->second.openResult != 0) return it->second.openResult;
  // The digest is filled with zero hex digits, truncated by snprintf to the size of the digest
  // field.
  std::snprintf(request->digest, sizeof request->digest, "%032x", 0);
  // The stored request is a copy. Opening the same peer and channel again replaces the earlier
  // stream and its callback.
  self->streams_[{peer, call.channel}] = std::make_shared<Stream>(Stream{*request, cb, user});
  // Counts successful opens only.
  ++self->opens_;
  return 0;
}

int32_t STDCALL FakeP2p::CloseStream(P2pClientHandle handle, const char* peer, const P2pStreamDescr_S* request) {
  FakeP2p* self = Current();
  if (self == nullptr || BadArgs(handle, peer) || request == nullptr) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(self->lock_);
  Call call = NewCall("Close_Stream", peer);
  call.channel = request->channel;
  self->Record(call);
  // Streams are keyed by peer and channel only, so trackid plays no part in matching. Returns -1
  // when nothing is open.
  return self->streams_.erase({peer, call.channel}) ? 0 : -1;
}

int32_t FakeP2p::StartReceiver(const char* name, P2pClientHandle handle, const char* peer, const char* file,
                               P2pRecordDataCallback cb, void* user, uint32_t number, const char* password,
                               bool download) {
  // Shared by playback and download; number holds either the position or the download number. The
  // camera's connection state is not checked. A later start for the same peer and file replaces
  // the receiver, whatever its kind.
  if (BadArgs(handle, peer) || cb == nullptr || file == nullptr) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(lock_);
  Call call = NewCall(name, peer);
  call.number = number;
  call.text = file;
  Record(call);
  receivers_[{peer, file}] = std::make_shared<Receiver>(Receiver{cb, user, download});
  (void)password;
  return 0;
}

int32_t FakeP2p::StopReceiver(const char* name, P2pClientHandle handle, const char* peer, const char* file,
                              bool download) {
  if (BadArgs(handle, peer) || file == nullptr) return P2P_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(lock_);
  Call call = NewCall(name, peer);
  call.text = file;
  Record(call);
  auto it = receivers_.find({peer, file});
  // A kind mismatch fails, so Stop_Download cannot end a playback and Stop_Playback cannot end a
  // download. The call is recorded in either case.
  if (it == receivers_.end() || it->second->download != download) return -1;
  receivers_.erase(it);
  return 0;
}

int32_t STDCALL FakeP2p::StartPlayback(P2pClientHandle handle, const char* peer, const char* file,
                                       P2pRecordDataCallback cb, void* user, uint32_t position, const char* password) {
  FakeP2p* self = Current();
  // The wrappers check the instance here because StartReceiver and StopReceiver are member
  // functions that need one.
  if (self == nullptr) return P2P_ERR_INVALID_PARAM;
  return self->StartReceiver("Start_Playback", handle, peer, file, cb, user, position, password, false);
}

int32_t STDCALL FakeP2p::StopPlayback(P2pClientHandle handle, const char* peer, const char* file) {
  FakeP2p* self = Current();
  if (self == nullptr) return P2P_ERR_INVALID_PARAM;
  return self->StopReceiver("Stop_Playback", handle, peer, file, false);
}

int32_t STDCALL FakeP2p::StartDownload(P2pClientHandle handle, const char* peer, const char* file,
                                       P2pRecordDataCallback cb, void* user, uint32_t number, const char* password) {
  FakeP2p* self = Current();
  if (self == nullptr) return P2P_ERR_INVALID_PARAM;
  return self->StartReceiver("Start_Download", handle, peer, file, cb, user, number, password, true);
}

int32_t STDCALL FakeP2p::StopDownload(P2pClientHandle handle, const char* peer, const char* file) {
  FakeP2p* self = Current();
  if (self == nullptr) return P2P_ERR_INVALID_PARAM;
  return self->StopReceiver("Stop_Download", handle, peer, file, true);
}
