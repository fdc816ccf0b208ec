// CTransmit and the Transmit_* exports. The exports check the facade and
// forward; the facade forwards to the client or the server.
#include "Transmit.h"

#include <cstdlib>
#include <string>

#include "RelayLog.h"

namespace relay {

namespace {

// Made when the library is loaded; deleted by Transmit_UnInit.
std::atomic<CTransmit*> g_facade{new CTransmit()};

bool EnvNumber(const char* name, long min, long max, long* out) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return false;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < min || n > max) {
    Log("[Relavon] %s=\"%s\" ignored\n", name, v);
    return false;
  }
  *out = n;
  return true;
}

}  // namespace

ServerOptions ServerOptionsFromEnvironment() {
  ServerOptions o;
  if (const char* bind = std::getenv("VELKO_RELAY_BIND")) {
    if (*bind != '\0') o.bind_ip = bind;
  }
  long n;
  if (EnvNumber("VELKO_RELAY_PORT", 0, 65535, &n)) o.port = static_cast<uint16_t>(n);
  if (const char* ip = std::getenv("VELKO_RELAY_DISCOVERY_IP")) o.discovery_ip = ip;
  if (EnvNumber("VELKO_RELAY_PROBE_MS", 100, 3600000, &n)) o.probe_interval = std::chrono::milliseconds(n);
  if (EnvNumber("VELKO_RELAY_MAX_CONNECTIONS", 1, 1000, &n)) o.max_clients = static_cast<size_t>(n);
  if (EnvNumber("VELKO_RELAY_MAX_PER_ADDRESS", 1, 1000, &n)) o.max_per_address = static_cast<size_t>(n);
  if (EnvNumber("VELKO_RELAY_MAX_STREAMS", 1, RTSP_MAX_STREAMS, &n)) o.max_streams = static_cast<size_t>(n);
  if (EnvNumber("VELKO_RELAY_MAX_STREAMS_PER_CONNECTION", 1, RTSP_MAX_STREAMS, &n)) {
    o.max_streams_per_connection = static_cast<size_t>(n);
  }
  if (EnvNumber("VELKO_RELAY_MAX_STREAMS_PER_ADDRESS", 1, RTSP_MAX_STREAMS, &n)) {
    o.max_streams_per_address = static_cast<size_t>(n);
  }
  if (EnvNumber("VELKO_RELAY_IDLE_S", 1, 86400, &n)) o.idle_timeout = std::chrono::seconds(n);
  if (const char* allow = std::getenv("VELKO_RELAY_ALLOW")) {
    std::vector<Network> nets;
    if (*allow == '\0') {
      // Set but empty: the default.
    } else if (ParseNetworks(allow, &nets)) {
      o.allow = nets;
    } else {
      // A list that cannot be read lets nobody in rather than everybody.
      Log("[Relavon] VELKO_RELAY_ALLOW=\"%s\" cannot be read: no client is taken\n", allow);
      o.allow.clear();
    }
  }
  return o;
}

CTransmit::~CTransmit() { UnInit(); }

int CTransmit::Init(const char* serverIp, int port, int mode) {
  if (mode != TRANSMIT_MODE_CLIENT && mode != TRANSMIT_MODE_SERVER) return -1;
  std::lock_guard<std::mutex> lock(init_mu_);
  if (mode == TRANSMIT_MODE_SERVER && server_ == nullptr) server_ = new CServer(ServerOptionsFromEnvironment());
  if (mode == TRANSMIT_MODE_CLIENT && client_ == nullptr) client_ = new CClient();
  if (CServer* s = server_.load(); s != nullptr && !s->running()) {
    int rc = s->Start();
    if (rc != 0) return rc;
  }
  if (CClient* c = client_.load(); c != nullptr) {
    int rc = c->Init(serverIp, port);
    if (rc != 0) return rc;
  }
  return 0;
}

int CTransmit::UnInit() {
  std::lock_guard<std::mutex> lock(init_mu_);
  if (CClient* c = client_.exchange(nullptr)) {
    c->UnInit();
    delete c;
  }
  if (CServer* s = server_.exchange(nullptr)) {
    s->Stop();
    delete s;
  }
  return 0;
}

int CTransmit::StreamRequest(const tag_StreamReqInfo_S* request, unsigned timeoutMs, tag_StreamSigRespInfo_S* reply) {
  CClient* c = client_.load();
  return c != nullptr ? c->StreamRequest(request, timeoutMs, reply) : -1;
}

int CTransmit::DevlistRequest(unsigned timeoutMs) {
  CClient* c = client_.load();
  return c != nullptr ? c->DevlistRequest(timeoutMs) : -1;
}

int CTransmit::SetStreamCallBack(TransmitStreamCallBack callback, void* user) {
  CClient* c = client_.load();
  return c != nullptr ? c->SetStreamCallBack(callback, user) : -1;
}

int CTransmit::SetDevlistCallBack(TransmitDevlistCallBack callback, void* user) {
  CClient* c = client_.load();
  return c != nullptr ? c->SetDevlistCallBack(callback, user) : -1;
}

int CTransmit::SetNetCallBack(TransmitNetCallBack callback, void* user) {
  CServer* s = server_.load();
  return s != nullptr ? s->SetNetCallBack(callback, user) : -1;
}

void ResetFacadeForTesting() {
  CTransmit* old = g_facade.exchange(new CTransmit());
  delete old;
}

CTransmit* FacadeForTesting() { return g_facade.load(); }

}  // namespace relay

using relay::g_facade;

extern "C" VELKO_EXPORT int STDCALL Transmit_Init(const char* serverIp, int port, int mode) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->Init(serverIp, port, mode) : -1;
}

extern "C" VELKO_EXPORT int STDCALL Transmit_UnInit(void) {
  relay::CTransmit* t = g_facade.exchange(nullptr);
  if (t != nullptr) {
    t->UnInit();
    delete t;
  }
  return 0;
}

extern "C" VELKO_EXPORT int STDCALL Transmit_Stream_Request(const tag_StreamReqInfo_S* request, unsigned timeoutMs,
                                                            tag_StreamSigRespInfo_S* reply) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->StreamRequest(request, timeoutMs, reply) : -1;
}

extern "C" VELKO_EXPORT int STDCALL Transmit_Devlist_Request(unsigned timeoutMs) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->DevlistRequest(timeoutMs) : -1;
}

extern "C" VELKO_EXPORT int STDCALL Set_Transmit_Stream_CallBack(TransmitStreamCallBack callback, void* user) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->SetStreamCallBack(callback, user) : -1;
}

extern "C" VELKO_EXPORT int STDCALL Set_Transmit_Devlist_CallBack(TransmitDevlistCallBack callback, void* user) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->SetDevlistCallBack(callback, user) : -1;
}

extern "C" VELKO_EXPORT int STDCALL Set_Transmit_Net_CallBack(TransmitNetCallBack callback, void* user) {
  relay::CTransmit* t = g_facade.load();
  return t != nullptr ? t->SetNetCallBack(callback, user) : -1;
}
