// The live page's stream table: one window record (wndList) and one stream
// record (streamHash) per shown device, under one lock, and the two frame
// callbacks that hand each received frame to the device's pipeline.
//
// The callbacks are given a token of the table as their user pointer, not
// the page: a P2P stream's callback may still run after its stream was
// closed, so the table lives (through a shared pointer the callback takes
// under the registry's lock) as long as a callback needs it, even when the
// page is already gone. A record is taken out of the table before its stream
// is closed and its pipeline destroyed, so no callback reaches a pipeline
// being destroyed.
//
// Lock order: the registry's lock, then streamMutex (the table's lock), then
// the pipeline's queue lock. streamMutex is never held across a call into
// the P2P or RTSP library, nor while a pipeline is destroyed.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CLiveStream.h"
#include "RTSP_Stream_SDK.h"
#include "p2p_client_sdk.h"

// A shown device's cell.
struct PreviewWndInfo_s {
  char szDevId[64] = {};
  char szName[64] = {};
  int32_t hRtsp = 0;       // RTSP handle of an ONVIF device
  int32_t bReconnect = 0;  // 1: the supervisor closed the stream to reconnect it
  int32_t hWnd = 0;        // the cell's id (QVideoOnly::GetVideoWidget)
  int32_t nWin = -1;       // the cell's index in the wall
  bool bStarting = false;  // a start (or re-open) of this device is under way
  uint32_t nSerial = 0;    // this record's own number: a start made for an earlier record (of a cell
                           // closed meanwhile) never takes this one for its own
};

// A shown device's stream.
struct PreviewStreamInfo_s {
  uint8_t bSwitching = 0;  // a P2P stream switch closes the old stream: its frames empty the queue
  int32_t nStream = 0;     // P2P stream choice: 1 sub stream, else main stream
  int32_t hRtsp = 0;
  int32_t hWnd = 0;
  int32_t bOnline = 1;
  int32_t nState = 0;      // supervision state; 0 new
  int32_t bStopNotice = 0;
  char szDevId[64] = {};
  char szCfgText1[64] = {};
  char szCfgText2[64] = {};
  char szAddr[128] = {};
  uint32_t dwStartTick = 0;
  std::shared_ptr<CLiveStream> pStream;
  uint8_t byType = 0;      // 1 P2P, 0 ONVIF
  char szPasswd[64] = {};
  char szLicense[64] = {};  // the whole P2P identifier
  std::shared_ptr<std::vector<P2pStreamDescr_S>> pDescr;  // main stream first, then sub stream

  // The description the stream was opened with (the second for stream
  // choice 1 when the camera reported it), or null.
  const P2pStreamDescr_S* Chosen() const;
};

// The key of a device id as a frame carries it: without a leading
// "urn:uuid:" or "urn:".
QString FrameDeviceKey(const char* id, size_t size);

class LiveStreamTable {
 public:
  // A table registered under a token of its own.
  static std::shared_ptr<LiveStreamTable> Create();
  ~LiveStreamTable();
  LiveStreamTable(const LiveStreamTable&) = delete;
  LiveStreamTable& operator=(const LiveStreamTable&) = delete;

  // The user pointer for the frame callbacks.
  void* Token() const { return token_; }

  // The callbacks (static: the library calls them with the token).
  static int32_t STDCALL P2pCallback(uint32_t stream, const P2pStreamDescr_S* descr, const P2pFrameHead_S* head,
                                     uint32_t kind, const uint8_t* data, uint32_t len, void* user);
  static int STDCALL RtspCallback(int handle, const LiveStreamId* id, const StreamFrameInfo* info, int media,
                                  const uint8_t* data, int len, void* user);

  // Called for each P2P frame handed to a pipeline, on the stream library's
  // thread, under streamMutex, with the device's record (its szDevId, its
  // pipeline), the frame's stream description and head, media (0 video,
  // 1 audio) and the data (valid during the call only): the recording
  // control's hand-off. ONVIF cameras are recorded from a stream of the
  // recorder's own. The tap must not take streamMutex nor call the page.
  using FrameTap = std::function<void(const PreviewStreamInfo_s&, const P2pStreamDescr_S*, const P2pFrameHead_S*,
                                      uint32_t media, const uint8_t* data, uint32_t len)>;
  void SetFrameTap(FrameTap tap);

  std::mutex streamMutex;                        // guards wndList, streamHash and owner
  QList<PreviewWndInfo_s> wndList;               // in the order the devices were first shown
  QHash<QString, PreviewStreamInfo_s> streamHash;
  // The page that receives the pipelines' play status; cleared first thing
  // in its destructor, so a late report finds no page.
  void* owner = nullptr;

  // Under streamMutex: the index of devId in wndList, or -1.
  int FindWnd(const QString& devId) const;

  // The table of a callback's user pointer; null once the table is gone.
  static std::shared_ptr<LiveStreamTable> FromToken(void* user);

 private:
  LiveStreamTable() = default;

  void* token_ = nullptr;
  FrameTap tap_;  // set before streams open
};
