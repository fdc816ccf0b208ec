// The "Change password" page of the device property dialog: changes a P2P
// camera's own password. The new password is checked against the camera's
// rules (6 to 30 letters and digits, not beginning with 0), a session to the
// camera is made sure of and message 34 goes out with the digest of the old
// password. The camera's answer 35 decides: only when it took the new
// password is the changed record handed up (sendDevChangePasswd, stored by
// the main window at once), the operation-log entry made and the user told.
//
// One change at a time: the session set-up and the sending run off the GUI
// thread, and the page then waits for the answer of the camera it asked (an
// answer from any other camera, or with no change waiting, is dropped) for
// at most kAnswerTime on an injectable clock. What is stored is what was
// sent: the name and new password as they stood when the change was asked
// for. Neither password is ever logged.
#pragma once

#include <chrono>
#include <functional>

#include <QFrame>

#include "cameracalls.h"
#include "devicerecords.h"

class QTimer;

namespace Ui {
class QPasswdFrm;
}

class QPasswdFrm : public QFrame {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QPasswdFrm(CameraCalls calls, QWidget* parent = nullptr);
  ~QPasswdFrm() override;

  void SetUserName(const char (&user)[32]);
  void SetDeviceInfo(DeviceInfo_s device);
  // A camera message from the property dialog: 35 goes to changePasswd.
  void recvP2pMessage(const P2pMessage_S& message);
  void changePasswd(const P2pMessage_S& message);
  // Makes sure a session to the camera is up: 0, -101 without a P2P client,
  // else the failed connect's result. Blocks: off the GUI thread only.
  static int32_t ConnectDevice(const CameraCalls& calls, P2pClientHandle handle, const char* peer);

  // ---- for tests -------------------------------------------------------------
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  static constexpr std::chrono::seconds kAnswerTime{20};
  bool Working() const { return m_working; }  // session set-up or sending under way
  bool Waiting() const { return m_waiting; }  // sent; the camera's answer is awaited

 signals:
  void sendLogInfo(LogInfo_s entry);
  void sendDevChangePasswd(DeviceInfo_s device);

 public slots:
  void on_changeButton_clicked();
  // Reports and drops a change whose answer time has passed.
  void ExpireChange();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Sent {
    int stage = 0;  // 0 sent, 1 no session, 2 the send failed
    int32_t rc = 0;
  };

  void Message(const QString& text);
  void SetStatus(const QString& status);
  void SendDone(const Sent& sent);
  void ClearPending();

  Ui::QPasswdFrm* ui;
  CameraCalls m_calls;
  QTimer* m_expiry = nullptr;
  Clock m_clock;
  char m_user[32] = {};
  DeviceInfo_s m_device;   // the camera shown
  DeviceInfo_s m_pending;  // the record to store when the camera takes the change (new name and password)
  std::chrono::steady_clock::time_point m_deadline;
  bool m_working = false;  // GUI thread only, like everything here
  bool m_waiting = false;
};
