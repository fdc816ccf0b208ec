// The device property dialog: one camera of the device list, with the page
// "Camera Editor" (QRenameFrm: name and stored password) and the page
// "Change password" (QPasswdFrm: the camera's own password). It stores
// nothing itself: a confirmed change goes up as a DeviceInfo_s
// (sendDevProperty) to the main window, which stores the whole list and then
// refreshes this dialog (UpdateDevInfo); operation-log entries go up as
// sendLogInfo. Its copy of the device list comes from the main window
// (SetDevList), the one owner of the list.
#pragma once

#include <QDialog>
#include <QList>

#include "cameracalls.h"
#include "devicerecords.h"

class QRenameFrm;
class QPasswdFrm;

namespace Ui {
class QPropertyDial;
}

class QPropertyDial : public QDialog {
  Q_OBJECT
 public:
  explicit QPropertyDial(CameraCalls calls, QWidget* parent = nullptr);
  ~QPropertyDial() override;

  void SetUserName(const char (&user)[32]);
  void SetDevList(const QList<DvrListInfo_s>& devices);
  // The camera to show next: both pages are filled from its record; an ID the
  // copy does not hold leaves them as they are.
  void SetDevId(const QString& devId);
  // A camera record the main window stored.
  void UpdateDevInfo(DvrListInfo_s device);

  // ---- for tests -------------------------------------------------------------
  QRenameFrm* RenameForm() const { return m_rename; }
  QPasswdFrm* PasswordForm() const { return m_passwd; }
  QList<DvrListInfo_s> DevList() const { return m_devices; }

 signals:
  void sendDevProperty(DeviceInfo_s device);
  void sendLogInfo(LogInfo_s entry);

 public slots:
  void on_closeButton_clicked();
  void on_editorButton_clicked();
  void on_passwdButton_clicked();
  void recvDevProperty(DeviceInfo_s device);
  void recvDelDevInfo(QString devId);
  void recvLogInfo(LogInfo_s entry);
  void recvP2pMessage(P2pMessage_S message);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int FindListed(const QByteArray& devId) const;
  void FillForms(const DeviceInfo_s& device);
  void PlaceForms();

  Ui::QPropertyDial* ui;
  QRenameFrm* m_rename = nullptr;
  QPasswdFrm* m_passwd = nullptr;
  QList<DvrListInfo_s> m_devices;  // plain passwords
};
