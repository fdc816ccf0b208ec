// The camera simulator in a child process and a P2P client of the test's own
// on a real session to it, for the tests of the camera player, the camera
// search and the download: the client's handle is put where the recordings
// subsystem reads it, and the camera's messages are collected.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraRecordList.h"
#include "P2pCalls.h"
#include "RecordingsP2p.h"
#include "p2p_client_sdk.h"
#include "p2p_md5.h"
#include "peerlink_fixture.h"

namespace rectest {

struct CamMessage {
  uint32_t type;
  std::vector<uint8_t> body;
  std::string peer;
};

class CamsimSession {
 public:
  static constexpr const char* kPassword = "admin123";

  // Starts the camera with the extra options and connects to it. ok() tells.
  explicit CamsimSession(std::vector<std::string> extra = {}) {
    if (!dir_.ok()) return;
    setenv("VELKO_PEERLINK_INIT", dir_.init_string().c_str(), 1);
    char tmpl[] = "/tmp/recordings_camsim.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return;
    folder_ = d;
    id_ = peerlink::testkit::unique_id("RECCAM");
    std::vector<std::string> argv = {CAMSIM_BIN, "--id", id_, "--dir", folder_, "--password", kPassword};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!camera_.start(argv, {"VELKO_PEERLINK_INIT=" + dir_.init_string()})) return;
    P2pInitParam_S param{};
    param.type = 19;
    std::strcpy(param.account, "tester");
    if (P2P_Client_SDK_Init(&param, "127.0.0.1", folder_.c_str(), &handle_) != 0) return;
    P2P_Client_SDK_Set_MsgCB(handle_, &CamsimSession::OnMessage, this);
    // The camera makes its clip before it listens: try until it answers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int r = -1;
    while ((r = P2P_Client_SDK_Connect_Peer(handle_, id_.c_str())) != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (r != 0) return;
    SetRecordingsP2pHandle(handle_);
    ok_ = true;
  }

  ~CamsimSession() {
    SetRecordingsP2pHandle(nullptr);
    if (handle_) P2P_Client_SDK_UnInit(handle_);
    camera_.stop();
    if (!folder_.empty()) (void)system(("rm -rf '" + folder_ + "'").c_str());
  }

  bool ok() const { return ok_; }
  const std::string& id() const { return id_; }
  P2pClientHandle handle() const { return handle_; }

  // Every recording of the camera, newest first, as its first page lists
  // them (the entries of message 155).
  std::vector<std::vector<uint8_t>> Recordings() {
    const size_t before = Count(155);
    const uint32_t number = 4242;
    const auto body = BuildRecordQuery(kPassword, P2P_DIGEST_TAG, number, "2000-01-01 00:00:00",
                                       "2099-12-31 23:59:59");
    if (P2P_Client_SDK_Deliver_Msg(handle_, id_.c_str(), 10, body.data(), static_cast<uint32_t>(body.size())) < 0)
      return {};
    if (!WaitMessage(155, before + 1)) return {};
    const CamMessage m = Last(155);
    RecordPage page;
    if (!ParseRecordPage(155, m.body.data(), static_cast<uint32_t>(m.body.size()), &page)) return {};
    return page.entries;
  }

  std::vector<CamMessage> Messages() {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
  }
  size_t Count(uint32_t type) {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (const auto& x : messages_) n += x.type == type;
    return n;
  }
  CamMessage Last(uint32_t type) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
      if (it->type == type) return *it;
    return {};
  }
  bool WaitMessage(uint32_t type, size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& x : messages_) n += x.type == type;
      return n >= count;
    });
  }
  // Messages also go here (on the library's thread) when set.
  void SetForward(std::function<void(const CamMessage&)> fn) {
    std::lock_guard<std::mutex> lock(m_);
    forward_ = std::move(fn);
  }

 private:
  static int32_t STDCALL OnMessage(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                   void* user) {
    auto* self = static_cast<CamsimSession*>(user);
    CamMessage m{type, std::vector<uint8_t>(body, body + (body ? length : 0)), peer ? peer : ""};
    std::function<void(const CamMessage&)> forward;
    {
      std::lock_guard<std::mutex> lock(self->m_);
      self->messages_.push_back(m);
      forward = self->forward_;
      self->cv_.notify_all();
    }
    if (forward) forward(m);
    return 0;
  }

  peerlink::testkit::LocalDirectory dir_;
  peerlink::testkit::ChildProcess camera_;
  std::string folder_, id_;
  P2pClientHandle handle_ = nullptr;
  bool ok_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<CamMessage> messages_;
  std::function<void(const CamMessage&)> forward_;
};

}  // namespace rectest
