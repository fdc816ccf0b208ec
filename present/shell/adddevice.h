// The add-device dialog: the cameras ONVIF discovery found that are not in
// the device list yet, each with a check box, and the add run over the
// checked ones. A camera whose ID has the form of a P2P camera ID (7
// characters, a letter first) gets its P2P identifier from the platform and
// the name "Velko_<ID>"; any other is an ONVIF camera, named after its ID,
// whose configuration is read from its device service. Both get the default
// camera password of the settings. A listed camera whose address changed
// gets its new address and configuration. The manual add (QManualDial) is
// opened from here.
//
// The main window owns the device list and stores it: this dialog keeps a
// copy only to know what is listed, and hands every camera it adds or changes
// to the main window (sendDevList), which stores the list at once. The
// platform and camera queries of a run happen off the GUI thread; one run at
// a time.
#pragma once

#include <QDialog>
#include <QList>

#include "cameracalls.h"
#include "devicerecords.h"

class QManualDial;

namespace Ui {
class QAddDevice;
}

class QAddDevice : public QDialog {
  Q_OBJECT
 public:
  explicit QAddDevice(CameraCalls calls, QWidget* parent = nullptr);
  ~QAddDevice() override;

  void SetUserInfo(const char* user);
  // The main window's device list (at start and before each run of the dialog).
  void SetDevList(const QList<DvrListInfo_s>& devices);
  // A camera record the main window changed (rename, password).
  void UpdateDevInfo(DvrListInfo_s device);

  // ---- for tests -------------------------------------------------------------
  QManualDial* ManualDialog() const { return m_manual; }
  QList<DvrListInfo_s> DevList() const { return m_devices; }
  bool Adding() const { return m_adding; }

  // A camera ID that takes the P2P road: 7 characters, an ASCII letter first.
  static bool IsP2pCameraId(const QByteArray& id);

  // The name an ONVIF camera found by discovery gets (8-bit text of at most
  // 31 bytes): its model (else its maker) and its address, the address
  // always whole; its ID only when it has no address.
  static QByteArray DefaultOnvifName(const DevConfig_s& config, const QByteArray& ip, const QByteArray& id);
  // The address part of that name for the camera found at `ip` with the
  // service address `addr`, among all the cameras found (ip, service
  // address): the IP alone when no other found camera shares it; else with
  // the service port ("192.0.2.7:8001"), and, for cameras that share the
  // port too (a recorder's channels), with the channel by their order among
  // them ("192.0.2.7:80 ch2").
  static QByteArray OnvifPlace(const QByteArray& ip, const QByteArray& addr,
                               const QList<QPair<QByteArray, QByteArray>>& found);

  // Why the check of an ONVIF camera (the device manager's configuration
  // query) failed, for the user (translated; empty for a result without a
  // reason of its own) and for the log (English).
  static QString CheckFailureReason(int32_t rc);
  static const char* CheckFailureLogText(int32_t rc);
  static QString WithReason(const QString& failed, int32_t rc);

 signals:
  void sendLogInfo(LogInfo_s info);
  // Cameras added or changed, to be taken into the device list and stored.
  void sendDevList(QList<DvrListInfo_s> devices);
  void sendDelDevInfo(QString devId);

 public slots:
  void on_closeButton_clicked();
  void on_exitButton_clicked();
  void on_addButton_clicked();
  void on_manualButton_clicked();
  void on_checkAllCBox_stateChanged(int state);
  // The last discovery result (records valid during the call only).
  void RecvSearchReslutFromClient(int count, DeviceInfo_s* records);
  void RecvManualInfo(DvrListInfo_s device);
  void recvDelDevInfo(QString devId);
  void recvP2pMessage(P2pMessage_S message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Road { kListedSameIp, kMoved, kP2p, kOnvif };
  struct RowJob {
    QByteArray id, ip, addr;
    QByteArray place;        // ONVIF: the address part of its default name
    Road road = Road::kOnvif;
    int32_t rc = 0;          // the query's result
    QByteArray license;      // P2P: the identifier
    DevConfig_s config;      // ONVIF and moved: the configuration block
  };

  void SetHeaderLabels();
  int FindListed(const QByteArray& devId) const;
  void ApplyRun(QList<RowJob> jobs, int selected);
  LogInfo_s MakeLogInfo(const QString& text) const;
  void SetBusy(bool busy, const QString& status);

  Ui::QAddDevice* ui;
  CameraCalls m_calls;
  QManualDial* m_manual = nullptr;
  char m_user[32] = {};
  QList<DvrListInfo_s> m_devices;  // the cameras known to be listed, plain passwords
  bool m_adding = false;           // a run is under way
};
