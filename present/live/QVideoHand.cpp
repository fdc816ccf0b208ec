#include "QVideoHand.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "LiveResources.h"
#include "messagebox.h"

namespace {

const char kToolTipStyle[] = "QToolTip{padding: 0px;background-color: white;color: black;}";

// A button drawn from a strip of three 20-pixel states: normal, under the
// mouse, pressed.
QString StripButtonStyle(const char* image) {
  const QString url = QStringLiteral(":/live/images/") + QLatin1String(image);
  return QStringLiteral(
             "QPushButton{border-image:url(%1) 0 40 0 0 stretch stretch;border-width:0px;}"
             "QPushButton:hover{border-image:url(%1) 0 20 0 20 stretch stretch;border-style:outset;}"
             "QPushButton:pressed{border-image:url(%1) 0 0 0 40 stretch stretch;border-style:inset;}")
             .arg(url) +
         QLatin1String(kToolTipStyle);
}

}  // namespace

QVideoHand::QVideoHand(QWidget* parent) : QWidget(parent) {
  InitLiveResources();
  setObjectName(QStringLiteral("QVideoHand"));
  m_background = new QLabel(this);
  m_background->setObjectName(QStringLiteral("labelBackground"));
  m_number = new QLabel(this);
  m_number->setObjectName(QStringLiteral("labelNumber"));
  m_name = new QLabel(this);
  m_name->setObjectName(QStringLiteral("labelName"));
  m_record = new QPushButton(this);
  m_record->setObjectName(QStringLiteral("btnRecord"));
  m_snapshot = new QPushButton(this);
  m_snapshot->setObjectName(QStringLiteral("btnSnapshot"));
  m_close = new QPushButton(this);
  m_close->setObjectName(QStringLiteral("btnClose"));
  for (QPushButton* b : {m_record, m_snapshot, m_close}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->hide();
  }
  m_name->hide();
  RetranslateUi();

  connect(m_close, &QPushButton::clicked, this, &QVideoHand::CloseVideoWin);
  connect(m_snapshot, &QPushButton::clicked, this, &QVideoHand::CapturePic);
  connect(m_record, &QPushButton::clicked, this, &QVideoHand::RecordVideo);
  // Automatic connections: a call from another thread is carried out on the
  // GUI thread, the title bar's own.
  connect(this, &QVideoHand::SendResetRecord, this, &QVideoHand::RecvResetRecord);
  connect(this, &QVideoHand::SendNormalRecord, this, &QVideoHand::RecvNormalRecord);
  connect(this, &QVideoHand::SendAlarmRecord, this, &QVideoHand::RecvAlarmRecord);
}

QVideoHand::~QVideoHand() = default;

void QVideoHand::RetranslateUi() {
  m_snapshot->setToolTip(tr("Snapshot"));
  m_close->setToolTip(tr("Close"));
  m_record->setToolTip(m_manualRecord ? tr("Stop recording") : m_alarmRecord ? tr("Alarm recording") : tr("Record"));
}

void QVideoHand::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) RetranslateUi();
  QWidget::changeEvent(event);
}

void QVideoHand::ResetRecord() { emit SendResetRecord(); }
void QVideoHand::NormalRecord() { emit SendNormalRecord(); }
void QVideoHand::AlarmRecord() { emit SendAlarmRecord(); }

void QVideoHand::SetTitle(const QString& title) {
  m_title = title;
  ElideTitle();
}

// A title longer than its room ends in an ellipsis; the whole title is the
// tool tip.
void QVideoHand::ElideTitle() {
  if (!isVisible()) {  // not laid out yet: its resize on showing cuts it
    m_name->setText(m_title);
    m_name->setToolTip(QString());
    return;
  }
  const int room = std::max(0, std::min(200, width() - 60 - 17));
  const QString shown = m_name->fontMetrics().elidedText(m_title, Qt::ElideRight, room);
  m_name->setText(shown);
  m_name->setToolTip(shown == m_title ? QString() : m_title);
}

void QVideoHand::SetNumber(const QString& number) { m_number->setText(number); }

void QVideoHand::SetControlsShown(bool shown) {
  for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_record),
                     static_cast<QWidget*>(m_snapshot), static_cast<QWidget*>(m_close)}) {
    w->setVisible(shown);
  }
}

void QVideoHand::CloseVideoWin() { emit CloseVideoWinToMul(); }

void QVideoHand::CapturePic() { emit CapturePicWinToMul(); }

void QVideoHand::RecordVideo() {
  if (m_alarmRecord) {
    CMessageBox().showMessage(
        tr("Record"), tr("Manual recording can not be executed , as there is an alarm vieo recording under going."),
        false);
    return;
  }
  m_manualRecord = !m_manualRecord;
  emit RecordVideoToMul(m_manualRecord);
}

void QVideoHand::SetRecordLook(const char* image, bool manual, bool alarm) {
  m_manualRecord = manual;
  m_alarmRecord = alarm;
  m_record->setStyleSheet(QStringLiteral("QPushButton{border-image:url(:/live/images/%1);}").arg(QLatin1String(image)) +
                          QLatin1String(kToolTipStyle));
  RetranslateUi();
}

void QVideoHand::RecvResetRecord() { SetRecordLook("record_stop.png", false, false); }
void QVideoHand::RecvNormalRecord() { SetRecordLook("record_normal.png", true, false); }
void QVideoHand::RecvAlarmRecord() { SetRecordLook("record_alarm.png", false, true); }

void QVideoHand::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ElideTitle();
}

void QVideoHand::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_styled) {
    m_styled = true;
    setStyleSheet(QStringLiteral(
        "QLabel,QPushButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(0,0,0),"
        "stop:1 rgb(55,55,55));color:white;border:none;}"));
    m_snapshot->setStyleSheet(StripButtonStyle("videoTitleCatch.png"));
    m_close->setStyleSheet(StripButtonStyle("videoTitleClose.png"));
    RecvResetRecord();
  }
  const int w = width(), h = height();
  m_background->setGeometry(0, 0, w, h);
  m_number->setGeometry(2, 0, 15, h);
  m_name->setGeometry(17, 0, std::max(0, std::min(200, w - 60 - 17)), h);
  ElideTitle();
  m_record->setGeometry(w - 60, 0, 20, h);
  m_snapshot->setGeometry(w - 40, 0, 20, h);
  m_close->setGeometry(w - 20, 0, 20, h);
}
