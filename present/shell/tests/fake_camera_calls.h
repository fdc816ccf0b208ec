// A stand-in for the P2P library and the device manager behind CameraCalls:
// camera IDs the platform knows, cameras that connect or not, the messages
// sent (recorded in order), configuration blocks per service address. Its
// calls run on the dialogs' worker threads; everything is under one lock.
// A gate holds the blocking calls (and each send, once recorded) until the
// test opens it.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>

#include "cameracalls.h"
#include "cameramessages.h"

namespace shelltest {

class FakeCameraCalls {
 public:
  struct Sent {
    std::string peer;
    uint32_t type;
    QByteArray body;
  };

  std::map<std::string, std::string> licenses;  // camera ID -> P2P identifier
  int32_t licenseError = 0;                     // when not 0: every lookup answers it
  int32_t connectResult = 0;
  int32_t deliverResult = 0;                    // when negative: every send fails with it
  std::map<std::string, DevConfig_s> configs;   // service address -> block; others fail with -5
  std::map<std::string, int32_t> configErrors;  // service address -> the failure its check gives
  bool haveHandle = true;

  CameraCalls Calls() {
    CameraCalls c;
    c.handle = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return haveHandle ? reinterpret_cast<P2pClientHandle>(0x1) : nullptr;
    };
    c.getDeviceLicense = [this](P2pClientHandle, const char* id, char* out) {
      WaitGate();
      std::lock_guard<std::mutex> lock(mutex_);
      lookups_.push_back(id);
      if (licenseError) return licenseError;
      auto it = licenses.find(id);
      if (it == licenses.end()) return int32_t(3);  // the platform's "unknown camera": no identifier
      std::strncpy(out, it->second.c_str(), 63);
      return int32_t(0);
    };
    c.getSessionStatus = [](P2pClientHandle, const char*, uint32_t* status) {
      *status = 0;
      return int32_t(0);
    };
    c.connectPeer = [this](P2pClientHandle, const char*) {
      std::lock_guard<std::mutex> lock(mutex_);
      return connectResult;
    };
    // A closed gate holds a send after it was recorded (the camera may
    // answer before the sender hears that it went out).
    c.deliverMsg = [this](P2pClientHandle, const char* peer, uint32_t type, const void* body, uint32_t length) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deliverResult < 0) return deliverResult;
        sent_.push_back({peer, type, QByteArray(static_cast<const char*>(body), int(length))});
        changed_.notify_all();
      }
      WaitGate();
      return int32_t(24 + length);
    };
    c.getDevConfig = [this](const char* addr, DevConfig_s* config) {
      WaitGate();
      std::lock_guard<std::mutex> lock(mutex_);
      configQueries_.push_back(addr);
      auto failure = configErrors.find(addr);
      if (failure != configErrors.end()) return failure->second;
      auto it = configs.find(addr);
      if (it == configs.end()) return -5;
      *config = it->second;
      return 0;
    };
    return c;
  }

  static DevConfig_s Config(const char* profile, const char* model, const char* maker) {
    DevConfig_s c;
    std::memset(&c, 0, sizeof(c));
    std::strncpy(c.szCfgText1, profile, 63);
    std::strncpy(c.szCfgText2, model, 63);
    std::strncpy(c.szCfgText3, maker, 63);
    return c;
  }

  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  std::vector<Sent> SentMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> Lookups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookups_;
  }
  std::vector<std::string> ConfigQueries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return configQueries_;
  }
  void Set(const std::function<void(FakeCameraCalls&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(*this);
  }

 private:
  void WaitGate() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return gateOpen_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  std::vector<Sent> sent_;
  std::vector<std::string> lookups_;
  std::vector<std::string> configQueries_;
};

// A camera's answer to a password check: the result at byte 40, with the
// request's head (digest and number) echoed, or, as many cameras answer,
// zero bytes in its place (echo false).
inline P2pMessage_S PasswordAnswer(const std::string& peer, uint32_t type, const QByteArray& request, int32_t result,
                                   int length = cammsg::kPwdAnswerBytes, bool echo = true) {
  P2pMessage_S m;
  std::strncpy(m.szId, peer.c_str(), sizeof(m.szId) - 1);
  m.nType = static_cast<int32_t>(type);
  QByteArray body(cammsg::kPwdAnswerBytes, '\0');
  if (echo) std::memcpy(body.data(), request.constData(), 40);
  cammsg::WriteLe32(body.data() + 40, static_cast<uint32_t>(result));
  m.body = body.left(length);
  m.nParam1 = m.body.constData();
  m.nParam2 = m.body.size();
  return m;
}

}  // namespace shelltest
