// The exported calls: each checks its arguments and forwards to the store or
// to the camera backend.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "norvik.h"
#include "norvik_backend.h"
#include "norvik_store.h"

namespace velko {
namespace norvik {
namespace {

// One store for the whole process, created on first use; every exported store call goes through
// it.
Store& TheStore() {
  static Store store;
  return store;
}

// Installed at start and whenever a null backend is set, so a camera query without a real backend
// fails with NORVIK_ERR_UNREACHABLE instead of dereferencing null.
class UnreachableBackend : public ICameraBackend {
 public:
  int QueryConfig(const std::string&, CameraConfig*) override { return NORVIK_ERR_UNREACHABLE; }
  int QueryStreamUri(const StreamRequest&, StreamAnswer*) override { return NORVIK_ERR_UNREACHABLE; }
};

std::mutex g_backendMutex;  // guards g_backend (the pointer, not the calls)
std::shared_ptr<ICameraBackend> g_backend = std::make_shared<UnreachableBackend>();

// Returns a copy of the shared pointer taken under the lock. The query then runs without the lock,
// and the backend stays alive even if SetCameraBackend replaces it meanwhile.
std::shared_ptr<ICameraBackend> CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  return g_backend;
}

// The text of a fixed field, never past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field with no NUL gives all N bytes and nothing past them.
  return std::string(field, strnlen(field, N));
}

// Copies text into a fixed field with its NUL; false when it does not fit.
template <size_t N>
bool PutText(char (&field)[N], const std::string& text) {
  // Text must leave room for the NUL and hold no NUL of its own. Example: N 64 takes 63 bytes and
  // refuses 64. The memset zeroes the rest of the field.
  if (text.size() >= N || text.find('\0') != std::string::npos) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

// A URI a stream library can be handed: printable ASCII without spaces.
bool CleanUri(const std::string& uri) {
  // The length limit leaves room for the NUL in the NORVIK_URL_SIZE-byte url buffer. The byte test
  // refuses control bytes, space, DEL and every non-ASCII byte.
  if (uri.empty() || uri.size() >= NORVIK_URL_SIZE) return false;
  for (unsigned char c : uri)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

std::shared_ptr<ICameraBackend> SetCameraBackend(std::shared_ptr<ICameraBackend> backend) {
  // Null means no backend: the unreachable one is installed instead.
  if (!backend) backend = std::make_shared<UnreachableBackend>();
  std::lock_guard<std::mutex> lock(g_backendMutex);
  // The swap hands the previous backend back to the caller, so its release happens outside the
  // lock.
  g_backend.swap(backend);
  return backend;
}

}  // namespace norvik
}  // namespace velko

using namespace velko::norvik;

extern "C" {

int32_t STDCALL SDK_NORVIK_Init(const char* appDir) {
  if (!appDir || !*appDir) return NORVIK_ERR_PARAM;
  return TheStore().Open(appDir);
}

int32_t STDCALL SDK_NORVIK_UnInit(void) {
  TheStore().Close();
  return NORVIK_OK;
}

int32_t STDCALL SDK_NORVIK_GetStoreReport(NorvikStoreReport_s* report) {
  if (!report) return NORVIK_ERR_PARAM;
  const Store::Report r = TheStore().LastReport();
  // Clears every field first; the snprintf calls cut over-long texts and always terminate them.
  std::memset(report, 0, sizeof *report);
  switch (r.open.state) {
    case velko::sqlitedb::OpenState::kOpened: report->nState = NORVIK_STORE_OPENED; break;
    case velko::sqlitedb::OpenState::kCreated: report->nState = NORVIK_STORE_CREATED; break;
    case velko::sqlitedb::OpenState::kRenewed: report->nState = NORVIK_STORE_RENEWED; break;
    case velko::sqlitedb::OpenState::kReadOnly: report->nState = NORVIK_STORE_READ_ONLY; break;
    case velko::sqlitedb::OpenState::kUnusable: report->nState = NORVIK_STORE_UNUSABLE; break;
  }
  report->nDevicesKept = r.devicesKept;
  report->nLogKept = r.logKept;
  std::snprintf(report->szKeptAs, sizeof report->szKeptAs, "%s", r.open.keptAs.c_str());
  std::snprintf(report->szWhy, sizeof report->szWhy, "%s", r.open.why.c_str());
  return NORVIK_OK;
}

int32_t STDCALL SDK_NORVIK_GetDevInfo(DeviceInfo_s* records, int32_t* count) {
  if (!records || !count) return NORVIK_ERR_PARAM;
  int n = 0;
  // *count is set from n after both success and failure.
  const int r = TheStore().ReadDevices(records, NORVIK_MAX_DEVICES, &n);
  *count = n;
  return r;
}

// Empties the list through the same one-transaction path as ReplaceDevAll with count 0.
int32_t STDCALL SDK_NORVIK_DelDevAll(void) { return TheStore().ReplaceDevices(nullptr, 0); }

int32_t STDCALL SDK_NORVIK_AddDevice(DeviceInfo_s record) { return TheStore().AddDevice(record); }

int32_t STDCALL SDK_NORVIK_ReplaceDevAll(const DeviceInfo_s* records, int32_t count) {
  // records may be null only when count is 0.
  if (count < 0 || count > NORVIK_MAX_DEVICES || (count > 0 && !records)) return NORVIK_ERR_PARAM;
  return TheStore().ReplaceDevices(records, count);
}

int32_t STDCALL SDK_NORVIK_WriteLog(LogInfo_s entry) { return TheStore().WriteLog(entry); }

int32_t STDCALL SDK_NORVIK_ReadLog(LogInfo_s* entries, int32_t* count) {
  if (!entries || !count) return NORVIK_ERR_PARAM;
  int n = 0;
  const int r = TheStore().ReadLog(entries, NORVIK_MAX_LOG_READ, &n);
  *count = n;
  return r;
}

int32_t STDCALL SDK_NORVIK_GetDevConfig(const char* serviceAddr, DevConfig_s* config) {
  if (!serviceAddr || !config) return NORVIK_ERR_PARAM;
  const size_t len = strnlen(serviceAddr, 128);
  // A length of 128 means no NUL within the first 128 bytes, which is longer than the 127 allowed.
  if (len == 0 || len == 128) return NORVIK_ERR_PARAM;
  CameraConfig answer;
  const int r = CurrentBackend()->QueryConfig(std::string(serviceAddr, len), &answer);
  // A backend's negative code is passed on, and any positive nonzero code becomes
  // NORVIK_ERR_UNREACHABLE.
  if (r != NORVIK_OK) return r < 0 ? r : NORVIK_ERR_UNREACHABLE;
  DevConfig_s filled{};
  // The answer is built in a local block and copied only once all three texts fit, so *config is
  // untouched on any failure.
  if (!PutText(filled.szCfgText1, answer.profileToken) || !PutText(filled.szCfgText2, answer.model) ||
      !PutText(filled.szCfgText3, answer.manufacturer))
    return NORVIK_ERR_ANSWER;
  *config = filled;
  return NORVIK_OK;
}

int32_t STDCALL SDK_NORVIK_GetStreamUri(StreamUriParam_s param, StreamUriInfo_s* info, char* url) {
  if (!info || !url) return NORVIK_ERR_PARAM;
  StreamRequest request;
  request.serviceAddr = FieldText(param.szAddr);
  request.brand = FieldText(param.szBrand);
  request.profileToken = FieldText(param.szProfileToken);
  request.channel = param.nChannel;
  request.mode = param.nMode;
  request.transport = param.nTransport;
  // Only the address is required; the brand and the profile token may be empty.
  if (request.serviceAddr.empty()) return NORVIK_ERR_PARAM;
  StreamAnswer answer;
  const int r = CurrentBackend()->QueryStreamUri(request, &answer);
  if (r != NORVIK_OK) return r < 0 ? r : NORVIK_ERR_UNREACHABLE;
  if (!CleanUri(answer.uri)) return NORVIK_ERR_ANSWER;
  *info = answer.info;
  // Copies the URI with its NUL; CleanUri has limited the size to at most NORVIK_URL_SIZE - 1
  // bytes.
  std::memcpy(url, answer.uri.c_str(), answer.uri.size() + 1);
  return NORVIK_OK;
}

}  // extern "C"
