// A fake P2P library behind the calls the pages make (P2pCalls.h), for tests
// of the live page, the players, the search and the download:
//
//   FakeP2p p2p;                       // installed until it is destroyed
//   FakeP2p::Camera cam;
//   cam.peer = "VNQ-000001-ABCDE";
//   cam.password = "secret";
//   cam.descriptions = {FakeP2p::Description("CAM1", 0, 3), FakeP2p::Description("CAM1", 1, 4)};
//   p2p.AddCamera(cam);
//   ... the page opens a stream ...
//   p2p.PushFrame(cam.peer, 0, 1, data, size, timeStamp);  // on the test's thread
//
// Like the library, it keeps the last answer of Get_StreamDescr only (one
// for every camera together) and Open_Stream fails (-1) for a request that
// answer does not describe. Like the library, a stream's callback may still run after Close_Stream
// has returned (PushFrame takes the receiver under the lock and calls it
// without), so tests see the same hazards the pages must handle. Every call
// is recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "P2pCalls.h"

class FakeP2p {
 public:
  struct Camera {
    std::string peer;       // the P2P identifier
    std::string password;   // empty: every password is accepted
    bool reachable = true;  // Connect_Peer succeeds
    // Connect_Peer waits (like a connect to a camera that is offline) until
    // Close_Peer ends it, at once and with a failure (at most a minute).
    bool connectHangs = false;
    bool connected = false; // a session is up already
    std::vector<P2pStreamDescr_S> descriptions;  // empty: Get_StreamDescr fails (-1)
    int32_t openResult = 0;                      // Open_Stream's result when the password fits
  };

  struct Call {
    std::string name;  // "Open_Stream", "Close_Stream", "Deliver_Msg", ...
    std::string peer;
    uint32_t channel = 0;     // streams: the request's channel
    uint32_t number = 0;      // messages: the type; playback: the start position
    std::string text;         // playback and download: the file name; Open_Stream: the password
    std::vector<uint8_t> body;  // messages
  };

  FakeP2p();   // installs its calls
  ~FakeP2p();  // puts the library's calls back
  FakeP2p(const FakeP2p&) = delete;
  FakeP2p& operator=(const FakeP2p&) = delete;

  // A description as a camera reports it: the ID in devid, the channel and
  // track, 25 fps, 1280x720, A-law at 8000 Hz, 16 bits.
  static P2pStreamDescr_S Description(const std::string& devid, uint32_t channel, uint32_t track);

  void AddCamera(const Camera& camera);
  void SetReachable(const std::string& peer, bool reachable);
  void DropSession(const std::string& peer);
  // Connect_Peer runs this (on the caller's thread) before it answers, for
  // tests that hold a connect while something else happens.
  void SetConnectHook(std::function<void(const std::string& peer)> hook);
  // Get_StreamDescr runs this (on the caller's thread) after it has answered.
  void SetDescriptionsHook(std::function<void(const std::string& peer)> hook);

  // Calls the callback of the open stream (peer, channel) with one frame
  // (kind 1 video, 2 audio). False when no such stream is open.
  bool PushFrame(const std::string& peer, uint32_t channel, uint32_t kind, const uint8_t* data, uint32_t length,
                 uint32_t timeStamp);
  // Calls the playback or download receiver of (peer, file name).
  bool PushRecordData(const std::string& peer, const std::string& fileName, uint32_t kind, const uint8_t* data,
                      uint32_t length, uint32_t position);

  bool StreamOpen(const std::string& peer, uint32_t channel) const;
  int OpenCount() const;  // Open_Stream calls that opened a stream
  std::vector<Call> Calls() const;
  std::vector<Call> CallsNamed(const std::string& name) const;
  // Waits (at most `limit`) until a call of that name has been made `count`
  // times in all.
  bool WaitForCalls(const std::string& name, size_t count, int limitMs = 10000) const;

  // The calls as the table the pages use.
  static const P2pCalls& Table();

 private:
  struct Stream {
    P2pStreamDescr_S request;
    P2pStreamCallback callback;
    void* user;
  };
  struct Receiver {
    P2pRecordDataCallback callback;
    void* user;
    bool download;
  };

  static FakeP2p* Current();
  static int32_t STDCALL GetSessionStatus(P2pClientHandle, const char*, uint32_t*);
  static int32_t STDCALL ConnectPeer(P2pClientHandle, const char*);
  static int32_t STDCALL ClosePeer(P2pClientHandle, const char*);
  static int32_t STDCALL DeliverMsg(P2pClientHandle, const char*, uint32_t, const void*, uint32_t);
  static int32_t STDCALL GetStreamDescr(P2pClientHandle, const char*, uint32_t*, P2pStreamDescr_S*);
  static int32_t STDCALL OpenStream(P2pClientHandle, const char*, P2pStreamDescr_S*, P2pStreamCallback, void*,
                                    void*, const char*, uint32_t);
  static int32_t STDCALL CloseStream(P2pClientHandle, const char*, const P2pStreamDescr_S*);
  static int32_t STDCALL StartPlayback(P2pClientHandle, const char*, const char*, P2pRecordDataCallback, void*,
                                       uint32_t, const char*);
  static int32_t STDCALL StopPlayback(P2pClientHandle, const char*, const char*);
  static int32_t STDCALL StartDownload(P2pClientHandle, const char*, const char*, P2pRecordDataCallback, void*,
                                       uint32_t, const char*);
  static int32_t STDCALL StopDownload(P2pClientHandle, const char*, const char*);

  int32_t StartReceiver(const char* name, P2pClientHandle handle, const char* peer, const char* file,
                        P2pRecordDataCallback cb, void* user, uint32_t number, const char* password, bool download);
  int32_t StopReceiver(const char* name, P2pClientHandle handle, const char* peer, const char* file, bool download);
  void Record(Call call);  // under lock_

  mutable std::mutex lock_;  // guards every member below
  mutable std::condition_variable changed_;
  std::map<std::string, Camera> cameras_;
  std::map<std::pair<std::string, uint32_t>, std::shared_ptr<Stream>> streams_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Receiver>> receivers_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> connectHook_;
  std::function<void(const std::string&)> descrHook_;
  std::vector<P2pStreamDescr_S> descrCache_;  // the last answer of Get_StreamDescr
  int opens_ = 0;
};
