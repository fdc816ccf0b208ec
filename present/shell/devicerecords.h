// The main program's shared records: the stored camera record DeviceInfo_s,
// the camera's configuration block DevConfig_s, the pair DvrListInfo_s that
// the device list holds and the pages receive, the online state STATE_E, the
// operation-log entry LogInfo_s, the ONVIF stream request OnvifStreamInfo_s
// and the camera-message notification P2pMessage_S.
//
// DeviceInfo_s, DevConfig_s, LogInfo_s and OnvifStreamInfo_s keep their exact
// sizes and offsets (they reach the device store). Texts in them are
// NUL-terminated 8-bit (GBK) texts in fixed fields, unused bytes zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QMetaType>

#include "norvik.h"

#pragma pack(push, 1)

// DeviceInfo_s (one camera as the store keeps it), DevConfig_s (a camera's
// configuration block) and LogInfo_s (one operation-log entry) are the
// device manager's records: norvik.h defines them.

// One entry of the device list: the stored record and its configuration.
struct DvrListInfo_s {
  DeviceInfo_s devInfo;
  DevConfig_s devConfig;
};

// The description of an ONVIF camera's stream that the main window hands to
// the live page.
struct OnvifStreamInfo_s {
  char szDevId[64];      // the camera ID
  char szCfgText2[64];   // copy of DevConfig_s text at 132 (szCfgText3)
  char szCfgText1[64];   // copy of DevConfig_s text at 4 (szCfgText1)
  int32_t nPort;         // RTSP port, always 554
  int32_t nChannel;      // always 0
  char szAddr[128];      // the device service address
};

#pragma pack(pop)

static_assert(sizeof(DeviceInfo_s) == 492, "DeviceInfo_s is 492 bytes");
static_assert(offsetof(DeviceInfo_s, szDevId) == 4, "szDevId at 4");
static_assert(offsetof(DeviceInfo_s, szIp) == 68, "szIp at 68");
static_assert(offsetof(DeviceInfo_s, szName) == 100, "szName at 100");
static_assert(offsetof(DeviceInfo_s, szDiscoInfo) == 132, "szDiscoInfo at 132");
static_assert(offsetof(DeviceInfo_s, reserved1) == 196, "reserved block at 196");
static_assert(offsetof(DeviceInfo_s, nStream) == 228, "nStream at 228");
static_assert(offsetof(DeviceInfo_s, bPreview) == 232, "bPreview at 232");
static_assert(offsetof(DeviceInfo_s, szAddr) == 233, "szAddr at 233");
static_assert(offsetof(DeviceInfo_s, byType) == 361, "byType at 361");
static_assert(offsetof(DeviceInfo_s, szPasswd) == 362, "szPasswd at 362");
static_assert(offsetof(DeviceInfo_s, szLicense) == 426, "szLicense at 426");
static_assert(offsetof(DeviceInfo_s, reserved2) == 490, "reserved tail at 490");
static_assert(sizeof(DevConfig_s) == 324, "DevConfig_s is 324 bytes");
static_assert(offsetof(DevConfig_s, szCfgText1) == 4, "first text at 4");
static_assert(offsetof(DevConfig_s, szCfgText2) == 68, "second text at 68");
static_assert(offsetof(DevConfig_s, szCfgText3) == 132, "third text at 132");
static_assert(sizeof(DvrListInfo_s) == 816, "DvrListInfo_s is 816 bytes");
static_assert(offsetof(DvrListInfo_s, devConfig) == 492, "DevConfig_s at 492");
static_assert(sizeof(LogInfo_s) == 308, "LogInfo_s is 308 bytes");
static_assert(offsetof(LogInfo_s, szUser) == 20, "szUser at 20");
static_assert(offsetof(LogInfo_s, szText) == 52, "szText at 52");
static_assert(sizeof(OnvifStreamInfo_s) == 328, "OnvifStreamInfo_s is 328 bytes");
static_assert(offsetof(OnvifStreamInfo_s, szCfgText2) == 64, "szCfgText2 at 64");
static_assert(offsetof(OnvifStreamInfo_s, szCfgText1) == 128, "szCfgText1 at 128");
static_assert(offsetof(OnvifStreamInfo_s, nPort) == 192, "nPort at 192");
static_assert(offsetof(OnvifStreamInfo_s, nChannel) == 196, "nChannel at 196");
static_assert(offsetof(OnvifStreamInfo_s, szAddr) == 200, "szAddr at 200");

// A camera's online state.
enum STATE_E : int32_t {
  STATE_OFFLINE = 0,
  STATE_ONLINE = 1,
};

// Device types of DeviceInfo_s::byType.
enum : uint8_t {
  DEVICE_TYPE_ONVIF = 0,
  DEVICE_TYPE_P2P = 1,
};

// The most cameras the device list (and the store) holds.
constexpr int kMaxDevices = 300;

// One camera message inside the program. The body is a copy made when the
// message arrived; it is shared by every copy of the notification (body keeps
// it alive) and freed after the last receiver has handled it. nParam1 points
// into body; records that carry it never reach a file or the wire.
struct P2pMessage_S {
  char szId[64] = {};              // the sending camera's whole P2P identifier, at most 63 characters
  int32_t nType = 0;               // the message type
  const char* nParam1 = nullptr;   // the body, null for an empty one
  int32_t nParam2 = 0;             // the body's length in bytes
  QByteArray body;                 // owns the bytes nParam1 points to
  uint64_t arrival = 0;            // its place in the order of arrival (p2parrivals.h); 0: never stamped
};

// ---- fixed-field texts ------------------------------------------------------------

// The text of a fixed field: up to its first zero byte, never past its end.
template <size_t N>
QByteArray FieldText(const char (&field)[N]) {
  return QByteArray(field, static_cast<int>(strnlen(field, N)));
}

// Writes text into a fixed field, cut to N - 1 bytes; the rest is zeroed.
template <size_t N>
void SetFieldText(char (&field)[N], const QByteArray& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.constData(), std::min<size_t>(N - 1, static_cast<size_t>(text.size())));
}

// Makes every text field of a record that came from outside NUL-terminated
// within its field.
void TerminateTexts(DeviceInfo_s* record);

Q_DECLARE_METATYPE(DeviceInfo_s)
Q_DECLARE_METATYPE(DvrListInfo_s)
Q_DECLARE_METATYPE(STATE_E)
Q_DECLARE_METATYPE(LogInfo_s)
Q_DECLARE_METATYPE(P2pMessage_S)

// Registers the records above for queued signals (under their own names).
void RegisterRecordMetaTypes();
