// The camera-password prompt: shows a camera's ID and name and takes its
// password. An empty answer means the user gave up.
//
// Tests answer it instead of a person: SetNextPassword queues answers; while
// one is queued, exec() shows nothing, records the camera it was asked for
// and returns at once with that answer.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

namespace Ui {
class QPasswd;
}

class QPasswd : public QDialog {
  Q_OBJECT
 public:
  explicit QPasswd(QWidget* parent = nullptr);
  ~QPasswd() override;

  // camera ID and name: 8-bit (GBK) texts.
  void SetDeviceInfo(const char* devId, const char* name);
  QString GetPassword() const { return m_password; }
  int exec() override;

  // ---- the seam for tests ------------------------------------------------
  static void SetNextPassword(const QString& password);
  // The (ID, name) pairs the answered prompts were asked for; cleared.
  static QList<QPair<QString, QString>> TakeAsked();
  static void ResetSeam();

 public slots:
  void on_confirmButton_clicked();
  void on_cancelButton_clicked();
  void on_closeButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Ui::QPasswd* ui;
  QString m_password;
};
