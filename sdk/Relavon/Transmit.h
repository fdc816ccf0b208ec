// CTransmit: the library's one facade. It holds at most one relay client and
// at most one relay server and forwards each Transmit_* call to the part
// that serves it. Made when the library is loaded, deleted by
// Transmit_UnInit.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "RelayClient.h"
#include "RelayServer.h"
#include "Transmit_SDK.h"

namespace relay {

// The server's settings from the environment: VELKO_RELAY_BIND (default
// 127.0.0.1: this host only; 0.0.0.0 or a LAN address serves the LAN),
// VELKO_RELAY_ALLOW (client addresses and networks taken, "A.B.C.D[/N],...";
// default loopback and the private networks), VELKO_RELAY_PORT (default
// 6000; 0 a free port), VELKO_RELAY_DISCOVERY_IP (default: every interface
// that is up), VELKO_RELAY_PROBE_MS (default 5000),
// VELKO_RELAY_MAX_CONNECTIONS (default 64; a relay client holds two),
// VELKO_RELAY_MAX_PER_ADDRESS (default 16), VELKO_RELAY_MAX_STREAMS
// (default 64), VELKO_RELAY_MAX_STREAMS_PER_CONNECTION (default 16),
// VELKO_RELAY_IDLE_S (default 60).
ServerOptions ServerOptionsFromEnvironment();

class CTransmit {
 public:
  CTransmit() = default;
  virtual ~CTransmit();

  // Makes the part of `mode` if it is not there and starts every part that
  // does not run yet; a running part is left as it is.
  virtual int Init(const char* serverIp, int port, int mode);
  virtual int UnInit();
  virtual int StreamRequest(const tag_StreamReqInfo_S* request, unsigned timeoutMs, tag_StreamSigRespInfo_S* reply);
  virtual int DevlistRequest(unsigned timeoutMs);
  virtual int SetStreamCallBack(TransmitStreamCallBack callback, void* user);
  virtual int SetDevlistCallBack(TransmitDevlistCallBack callback, void* user);
  virtual int SetNetCallBack(TransmitNetCallBack callback, void* user);

  CServer* server() const { return server_.load(); }
  CClient* client() const { return client_.load(); }

 private:
  std::mutex init_mu_;  // serialises Init and UnInit
  std::atomic<CClient*> client_{nullptr};
  std::atomic<CServer*> server_{nullptr};
};

// Replaces the facade by a fresh one (tests that run the exports more than
// once in one process).
void ResetFacadeForTesting();
// The current facade, or null after Transmit_UnInit.
CTransmit* FacadeForTesting();

}  // namespace relay
