// The 20-pixel title bar of a live cell: cell number, stream title and the
// Record, Snapshot and Close buttons. GUI thread only, except ResetRecord,
// NormalRecord and AlarmRecord, which may be called from any thread (they
// emit signals whose automatic connections carry the change to the GUI
// thread).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class QVideoHand : public QWidget {
  Q_OBJECT
 public:
  explicit QVideoHand(QWidget* parent = nullptr);
  ~QVideoHand() override;

  // Any thread: the record icon and flags change on the GUI thread.
  void ResetRecord();
  void NormalRecord();
  void AlarmRecord();

  void SetTitle(const QString& title);
  void SetNumber(const QString& number);
  void SetControlsShown(bool shown);

  bool ManualRecord() const { return m_manualRecord; }
  bool AlarmRecording() const { return m_alarmRecord; }

 signals:
  void CloseVideoWinToMul();
  void CapturePicWinToMul();
  void RecordVideoToMul(bool on);
  void SendResetRecord();
  void SendNormalRecord();
  void SendAlarmRecord();

 public slots:
  void CloseVideoWin();
  void CapturePic();
  void RecordVideo();
  void RecvResetRecord();
  void RecvNormalRecord();
  void RecvAlarmRecord();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void RetranslateUi();
  void SetRecordLook(const char* image, bool manual, bool alarm);

  QLabel* m_background = nullptr;
  QLabel* m_number = nullptr;
  QLabel* m_name = nullptr;
  QString m_title;  // the whole title; the label may show it cut with an ellipsis
  void ElideTitle();
  QPushButton* m_record = nullptr;
  QPushButton* m_snapshot = nullptr;
  QPushButton* m_close = nullptr;
  bool m_styled = false;
  bool m_manualRecord = false;
  bool m_alarmRecord = false;
};

