// The settings dialog of the main program: a frameless dialog with a title
// strip, a close button and a column of three page buttons for its pages:
// users (QUserMgr), storage (QVideoMgr) and the operation log (QLogMgr).
//
// It is also the junction through which the shell reaches its pages: every
// operation-log entry passes through recvLogInfo to the log page (entries
// from other threads are queued to the GUI thread, in their order); it
// writes the "Remove device:" entry; it relays the snapshot folder and the
// record alarm type from the storage page to the main window's pages and the
// recording count to the storage manager; it keeps the logged-in user's name.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

#include "configservices.h"
#include "devicerecords.h"

class QLogMgr;
class QUserMgr;
class QVideoMgr;

namespace Ui {
class QConfigMgr;
}

class QConfigMgr : public QDialog {
  Q_OBJECT
 public:
  explicit QConfigMgr(const ConfigServices& services, QWidget* parent = nullptr);
  ~QConfigMgr() override;

  // The record alarm type and the snapshot folder of the storage manager.
  void GetRecordAlarmType(int* type) const;
  QString GetCapturePath() const;
  // The logged-in user: NUL-terminated 8-bit text in a 32-byte field.
  void SetUserInfo(const char* user);
  // Where the "Remove device:" entry finds the name of a camera by its ID
  // (asked before the camera leaves the list); empty: none.
  void SetCameraNames(std::function<QString(const QString& devId)> names) { m_cameraNames = std::move(names); }

  QUserMgr* UserPage() const { return m_userMgr; }
  QVideoMgr* StoragePage() const { return m_videoMgr; }
  QLogMgr* LogPage() const { return m_logMgr; }

 signals:
  void sendLogInfo(LogInfo_s info);
  void sendCapPathToClient(QString path);
  void sendRecordAlarmType(int type);

 public slots:
  void on_closeButton_clicked();
  void on_userButton_clicked();
  void on_videoButton_clicked();
  void on_logButton_clicked();
  // May be called on any thread.
  void recvLogInfo(LogInfo_s info);
  // A camera is being deleted: the "Remove device:" entry naming it.
  void recvDelDevInfo(QString devId);
  void recvCapPathFromVMgr(QString path);
  void recvRecordAlarmType(int type);
  // +1 a recording started, -1 one stopped.
  void recvRecordCount(int change);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowPage(int page);
  void PlacePages();

  Ui::QConfigMgr* ui;
  std::unique_ptr<CStorage> m_ownStorage;  // when no storage manager was given
  CStorage* m_storage;
  QUserMgr* m_userMgr = nullptr;
  QVideoMgr* m_videoMgr = nullptr;
  QLogMgr* m_logMgr = nullptr;
  char m_user[32] = {};
  std::function<QString(const QString& devId)> m_cameraNames;
};
