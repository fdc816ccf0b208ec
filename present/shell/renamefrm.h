// The "Camera Editor" page of the device property dialog: the name and the
// stored password of one camera, changed in the program only (nothing goes
// to the camera). Confirm hands the changed record up (sendDevRename), which
// the main window stores before the call returns, then makes the
// operation-log entry and tells the user.
//
// The stored password is shown and kept whole: the field takes as much as
// the record holds (63 bytes), and an unchanged field stores the record's
// bytes as they are.
#pragma once

#include <QFrame>

#include "devicerecords.h"

namespace Ui {
class QRenameFrm;
}

class QRenameFrm : public QFrame {
  Q_OBJECT
 public:
  explicit QRenameFrm(QWidget* parent = nullptr);
  ~QRenameFrm() override;

  void SetUserName(const char (&user)[32]);
  void SetDeviceInfo(DeviceInfo_s device);
  DeviceInfo_s DeviceInfo() const { return m_device; }

 signals:
  void sendDevRename(DeviceInfo_s device);
  void sendLogInfo(LogInfo_s entry);

 public slots:
  void on_confirmButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Message(const QString& text);

  Ui::QRenameFrm* ui;
  char m_user[32] = {};
  DeviceInfo_s m_device;  // the camera shown, its password plain
};
