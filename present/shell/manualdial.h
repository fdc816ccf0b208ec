// The manual add: a P2P camera by its camera ID, a name and its password.
// The ID's form is checked, a listed ID refused, the platform asked for the
// camera's P2P identifier, a session to the camera brought up and the camera
// itself asked to judge the password (message 125, then 16). Its first answer
// (126 or 17) decides: a right password hands a new camera record to the
// add-device dialog (sendManualInfo), a wrong one is reported and the dialog
// stays open with what the user typed.
//
// The platform query, the session set-up and the sending run off the GUI
// thread (CBackgroundJob); one check runs at a time. An answer counts only
// when it comes from the camera that was asked and echoes the sequence
// number of one of the two checks; a check the camera has not answered
// within the answer time (injectable clock) is reported and dropped.
#pragma once

#include <chrono>
#include <functional>

#include <QDialog>
#include <QList>

#include "cameracalls.h"
#include "devicerecords.h"

class CBackgroundJob;
class QTimer;

namespace Ui {
class QManualDial;
}

// One check whose messages went out, waiting for the camera's answer.
struct ManualAddInfo_s {
  char szName[32];      // the typed name, 8-bit, at most 31 bytes
  char szLicense[64];   // the camera's P2P identifier: the peer of every call
  char szDevId[64];     // the typed ID, 7 characters, first letter upper case
  char szPasswd[64];    // the typed password (memory only, never logged)
};

class QManualDial : public QDialog {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QManualDial(CameraCalls calls, QWidget* parent = nullptr);
  ~QManualDial() override;

  // Handles a camera message the add-device dialog forwards (17 and 126).
  void handleP2pMessage(const P2pMessage_S& message);
  // Makes sure a session to the camera is up: 0, -101 without a P2P client,
  // else the failed connect's result. Blocks: off the GUI thread only.
  int32_t connectDevice(P2pClientHandle handle, const char* peer) { return ConnectDevice(m_calls, handle, peer); }
  static int32_t ConnectDevice(const CameraCalls& calls, P2pClientHandle handle, const char* peer);
  void checkPasswd(const P2pMessage_S& message);

  // ---- for tests -------------------------------------------------------------
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  static constexpr std::chrono::seconds kAnswerTime{20};
  int PendingCount() const { return m_pending.size(); }
  // A check is under way (querying, sending or waiting for the answer).
  bool Checking() const;
  // The platform query, the session set-up or the sending is under way.
  bool Working() const { return m_running; }
  // Numbers of the last check's two messages (125, 16).
  QPair<uint32_t, uint32_t> LastNumbers() const { return m_lastNumbers; }

 signals:
  void sendManualInfo(DvrListInfo_s device);

 public slots:
  void on_addButton_clicked();
  void on_cancelButton_clicked();
  void on_closeButton_clicked();
  void updateDevList(QList<DvrListInfo_s> devices);
  void recvDelDevInfo(QString devId);
  // Reports and drops the checks whose answer time has passed.
  void ExpireChecks();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Pending {
    ManualAddInfo_s info;
    uint32_t numbers[2];  // the sequence numbers of messages 125 and 16
    std::chrono::steady_clock::time_point deadline;
  };
  // A check that one answer completed: the camera answers both of its
  // messages, and the other answer is expected, not news.
  struct Answered {
    QByteArray license;
    int32_t kind;  // the message type of the answer that completed it
    std::chrono::steady_clock::time_point deadline;
  };
  struct Lookup {
    int stage = 0;  // 0 done, 1 platform query failed, 2 no identifier, 3 connect failed
    int32_t rc = 0;
    QByteArray license;
  };
  struct Sent {
    int32_t rc125 = 0;
    int32_t rc16 = 0;
  };

  void Message(const QString& text);
  void SetChecking(const QString& status);
  void LookupDone(const ManualAddInfo_s& info, unsigned attempt);
  void SendDone(const ManualAddInfo_s& info, const Sent& result);
  int FindListed(const QByteArray& devId) const;
  void Finish();  // clears the fields and closes the dialog
  std::chrono::steady_clock::time_point Now() const;

  Ui::QManualDial* ui;
  CameraCalls m_calls;
  QTimer* m_expiry = nullptr;
  Clock m_clock;
  QList<DvrListInfo_s> m_devices;  // lookups only
  QList<Pending> m_pending;        // oldest first
  QList<Answered> m_answered;      // until their deadlines
  QPair<uint32_t, uint32_t> m_lastNumbers{0, 0};
  unsigned m_attempt = 0;          // counts Adds; a result of an abandoned one is dropped
  bool m_running = false;          // the current Add's query or sending is under way
};
