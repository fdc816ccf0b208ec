#include "videomgr.h"

#include <algorithm>
#include <cstring>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

#include "backgroundjob.h"
#include "log.h"
#include "messagebox.h"
#include "storage.h"
#include "ui_videomgr.h"

namespace {

constexpr char kDefaultRecordDir[] = "Velko/Record";

// Places of a disk row's widgets, relative to the row's left edge (x, width,
// height). A root is a mount point or the home folder rather than a drive
// letter, so the check box is wider than a drive letter needs and its text
// is cut in the middle when it does not fit (the whole root is its tool tip).
constexpr int kRowHeight = 30;
constexpr int kCheckX = 0, kCheckW = 150, kCheckH = 15;
constexpr int kSliderX = 156, kSliderW = 90, kSliderH = 20;
constexpr int kSpinX = 252, kSpinW = 50, kSpinH = 20;
constexpr int kLabelX = 308, kLabelW = 212, kLabelH = 20;
constexpr int kRowWidth = kLabelX + kLabelW;

QString DefaultChooser(QWidget* parent, const QString& caption, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

}  // namespace

QVideoMgr::QVideoMgr(CStorage* storage, FolderChooser chooseFolder, QWidget* parent)
    : QFrame(parent),
      ui(new Ui::QVideoMgr),
      m_storage(storage),
      m_chooseFolder(chooseFolder ? std::move(chooseFolder) : FolderChooser(&DefaultChooser)) {
  ui->setupUi(this);
  m_job = new CBackgroundJob(this);
  setStyleSheet(QStringLiteral(
      "QGroupBox{border:2px solid gray;border-radius:5px;margin-top:8px;color:black;}"
      "QGroupBox::title{subcontrol-origin:margin;left:10px;padding:0px 3px;color:black;}"
      "QLineEdit{border:1px groove gray;border-radius:5px;padding:0px 4px;}"
      // A field the user cannot type into has no white well and grey text.
      "QLineEdit:disabled{background:transparent;color:rgb(96, 96, 96);border:1px solid rgb(175, 175, 175);}"
      "QLabel{color:black;} QCheckBox{color:black;}"
      "QSlider::groove:horizontal{height:4px;background:rgb(160, 160, 160);border-radius:2px;}"
      "QSlider::handle:horizontal{background:rgb(77, 82, 86);width:10px;margin:-5px 0px;border-radius:3px;}"
      "QScrollArea, QWidget#diskRows{background:transparent;}"));
  // The rows sit in a strip below the record folder field that scrolls when
  // the machine has more disks than the group shows.
  m_rowArea = new QScrollArea(ui->storageGBox);
  m_rowArea->setObjectName(QStringLiteral("diskArea"));
  m_rowArea->setFrameShape(QFrame::NoFrame);
  m_rowArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_rowArea->setWidgetResizable(false);
  m_rowBox = new QWidget;
  m_rowBox->setObjectName(QStringLiteral("diskRows"));
  m_rowArea->setWidget(m_rowBox);
  m_status = new QLabel(ui->storageGBox);
  m_status->setObjectName(QStringLiteral("diskStatus"));
  m_status->setWordWrap(true);
  for (QWidget* w : std::initializer_list<QWidget*>{ui->cbDiskOverWrite, ui->btnSave, ui->pathButton})
    w->setFocusPolicy(Qt::TabFocus);
  // A click on the page outside its fields (its fixed fields included) takes
  // the keyboard along: keys typed then go to no share box the user left.
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QVideoMgr::SendCreatDiskProc, this, &QVideoMgr::RecvCreatDiskProc, Qt::DirectConnection);
  InitStorageConfig();
}

QVideoMgr::~QVideoMgr() {
  m_job->Wait();  // a scan or save under way uses the storage manager
  delete ui;
}

struct QVideoMgr::Pending {
  QString capture;
  StorSettings settings;
};

void QVideoMgr::InitStorageConfig() {
  ui->capturelineEdit->setText(m_storage->GetCapturePath());
  ShowStoredSwitches(m_storage->GetStorConfig());  // known without the disks
  ui->btnSave->setEnabled(false);
  PlaceBelowRows();
  ShowStatus();
  // Every mounted disk is asked for its space: not on the GUI thread.
  CStorage* storage = m_storage;
  m_job->Run<bool>(
      [storage] {
        if (!storage->DisksScanned()) storage->ScanDisks();
        return true;
      },
      [this](bool) {
        m_scanned = true;
        // The default capture folder lies on a disk: it is known now.
        if (ui->capturelineEdit->text().isEmpty()) ui->capturelineEdit->setText(m_storage->GetCapturePath());
        emit SendCreatDiskProc();
        ShowStatus();
        StartSave(false);
      });
}

bool QVideoMgr::IsReady() const { return m_ready && !m_job->Busy(); }

void QVideoMgr::ShowStatus() {
  if (!m_scanned) {
    m_status->setText(tr("Looking for disks..."));
  } else if (m_rows.isEmpty()) {
    m_status->setText(tr("No disk was found that recordings can be saved on."));
  }
  m_status->setVisible(!m_scanned || m_rows.isEmpty());
}

QString QVideoMgr::DiskLabelText(int kind, float freeG, float totalG) const {
  QString text = QString::asprintf("(%0.2fG/%0.2fG", double(freeG), double(totalG));
  if (kind == 1) {
    text += tr(" Local disk)");
  } else if (kind == 2) {
    text += tr(" Removable disk)");
  } else {
    Log(LOG_WARNING, "Unknow disk type(%d)!!!", kind);
    text += tr(" Unknown type)");
  }
  return text;
}

void QVideoMgr::RecvCreatDiskProc() {
  if (!m_rows.isEmpty()) return;  // built once
  const QList<DiskInfo> disks = m_storage->GetDiskList();
  const StorSettings stored = m_storage->GetStorConfig();
  int y = 0;
  for (const DiskInfo& disk : disks) {
    const DiskQuota* quota = nullptr;
    for (const DiskQuota& q : stored.quotas)
      if (std::string(q.root, strnlen(q.root, sizeof q.root)) == disk.key) {
        quota = &q;
        break;
      }
    DiskRow row;
    row.root = disk.root;
    row.key = disk.key;
    row.check = new QCheckBox(m_rowBox);
    row.slider = new QSlider(Qt::Horizontal, m_rowBox);
    row.spin = new QSpinBox(m_rowBox);
    row.label = new QLabel(m_rowBox);
    const QString n = QString::number(m_rows.size());
    row.check->setObjectName(QStringLiteral("diskCheck") + n);
    row.slider->setObjectName(QStringLiteral("diskSlider") + n);
    row.spin->setObjectName(QStringLiteral("diskSpin") + n);
    row.label->setObjectName(QStringLiteral("diskLabel") + n);
    row.check->setGeometry(kCheckX, y, kCheckW, kCheckH);
    row.slider->setGeometry(kSliderX, y, kSliderW, kSliderH);
    row.spin->setGeometry(kSpinX, y, kSpinW, kSpinH);
    row.label->setGeometry(kLabelX, y, kLabelW, kLabelH);
    row.check->setFocusPolicy(Qt::TabFocus);
    row.slider->setFocusPolicy(Qt::NoFocus);
    row.check->setText(row.check->fontMetrics().elidedText(disk.root, Qt::ElideMiddle, kCheckW - 22));
    row.check->setToolTip(disk.root);
    row.slider->setRange(0, 100);
    row.spin->setRange(0, 100);
    row.spin->setSuffix(QStringLiteral("%"));
    QSlider* slider = row.slider;
    QSpinBox* spin = row.spin;
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    row.label->setText(DiskLabelText(disk.kind, disk.freeG, disk.totalG));
    row.label->setToolTip(row.label->text());
    if (quota) {
      row.check->setChecked(quota->enabled == 1);
      row.spin->setValue(quota->percent);
    } else {
      // A new disk is ticked with a share that holds several recordings.
      row.check->setChecked(true);
      row.spin->setValue(disk.kind == 1 ? CStorage::DefaultPercent(disk.totalG) : 0);
    }
    m_rows.append(row);
    m_rowKinds.append(disk.kind);
    m_rowSpace << disk.freeG << disk.totalG;
    y += kRowHeight;
  }
  PlaceBelowRows();
  ShowStoredSwitches(stored);
}

void QVideoMgr::ShowStoredSwitches(const StorSettings& stored) {
  // Stored settings (a file saved before, with or without disks) or the
  // defaults of a first start.
  const QByteArray storedDir(stored.config.recordDir,
                             static_cast<int>(strnlen(stored.config.recordDir, sizeof stored.config.recordDir)));
  if (stored.config.diskCount != 0 || !storedDir.isEmpty()) {
    ui->cbDiskOverWrite->setChecked(stored.config.cover == 1);
    ui->edtSavePath->setText(QFile::decodeName(storedDir));
  } else {
    ui->cbDiskOverWrite->setChecked(true);
    ui->edtSavePath->setText(QString::fromLatin1(kDefaultRecordDir));
  }
}

void QVideoMgr::PlaceBelowRows() {
  // The record folder field's bottom inside the group, then one row height
  // per row shown (one for the status line while there is no row).
  const int fieldBottom = ui->edtSavePath->geometry().bottom() + 1;
  const int shown = std::max(1, std::min(m_rows.size(), kVisibleRows));
  // A scroll bar takes its width from the labels.
  const int scrollWidth = m_rows.size() > kVisibleRows ? m_rowArea->verticalScrollBar()->sizeHint().width() : 0;
  for (DiskRow& row : m_rows) row.label->resize(kLabelW - scrollWidth, kLabelH);
  m_rowBox->resize(kRowWidth - scrollWidth, m_rows.size() * kRowHeight);
  m_rowArea->setGeometry(ui->edtSavePath->x(), fieldBottom + 10, kRowWidth, shown * kRowHeight);
  m_status->setGeometry(ui->edtSavePath->x(), fieldBottom + 10, kRowWidth, kRowHeight);
  const int rowsEnd = fieldBottom + shown * kRowHeight;
  ui->cbDiskOverWrite->setGeometry(20, rowsEnd + 10, 490, 15);
  ui->btnSave->setGeometry(20, rowsEnd + 40, 100, 25);
}

QVideoMgr::Pending QVideoMgr::TakeSettings() {
  emit sendRecordAlarmType(m_storage->GetRecordAlarmType());
  Pending p;
  p.capture = ui->capturelineEdit->text();
  emit SendCapPathToConfig(p.capture);
  // Saved even without a disk row: the capture path must be kept.
  StorSettings& settings = p.settings;
  const QByteArray dir = QFile::encodeName(ui->edtSavePath->text()).left(sizeof settings.config.recordDir - 1);
  std::memcpy(settings.config.recordDir, dir.constData(), static_cast<size_t>(dir.size()));
  settings.config.cover = ui->cbDiskOverWrite->isChecked() ? 1 : 0;
  settings.config.diskCount = m_rows.size();
  settings.quotas.resize(m_rows.size());
  for (int i = 0; i < m_rows.size(); ++i) {
    DiskQuota& q = settings.quotas[i];
    std::memset(&q, 0, sizeof q);
    std::memcpy(q.root, m_rows[i].key.data(), std::min(m_rows[i].key.size(), sizeof q.root - 1));
    q.enabled = m_rows[i].check->isChecked() ? 1 : 0;
    q.percent = static_cast<int16_t>(m_rows[i].spin->value());
  }
  Log(LOG_INFO, "Save storage, count(%d), cover(%d), path(%s)!!!", settings.config.diskCount,
      settings.config.cover, settings.config.recordDir);
  return p;
}

bool QVideoMgr::SaveStorageConfig() {
  const Pending p = TakeSettings();
  return m_storage->SaveStorageConfig(p.capture, p.settings);
}

void QVideoMgr::StartSave(bool byHand) {
  const Pending p = TakeSettings();
  ui->btnSave->setEnabled(false);
  CStorage* storage = m_storage;
  // storage.db is written and synced, record folders are made: off the GUI thread.
  m_job->Run<bool>([storage, p] { return storage->SaveStorageConfig(p.capture, p.settings); },
                   [this, byHand](bool ok) { SaveDone(ok, byHand); });
}

void QVideoMgr::SaveDone(bool ok, bool byHand) {
  ui->btnSave->setEnabled(true);
  m_ready = true;
  emit sendSaved(ok);
  if (!byHand) return;
  const QString title = tr("Save");
  if (!ok) {
    CMessageBox().showMessage(title, tr("Failed to open the storage configuration file!"), false);
    return;
  }
  Log(LOG_INFO, "%s(%d):Save storage settings successfully!!!", "QVideoMgr::on_btnSave_clicked", __LINE__);
  if (!RecordsSomewhere()) {
    // Saved as asked, but the user must know that Record will write nothing.
    Log(LOG_WARNING, "%s(%d):No disk is ticked for recordings!!!", "QVideoMgr::on_btnSave_clicked", __LINE__);
    CMessageBox().showMessage(title,
                              tr("The storage settings were saved, but no disk is ticked with a share above 0 %: "
                                 "nothing can be recorded until a disk is ticked."),
                              false);
    return;
  }
  CMessageBox().showMessage(
      title, tr("Save storage set successfully. It will take effect from next recording starts."), false);
}

bool QVideoMgr::RecordsSomewhere() const {
  for (const DiskRow& row : m_rows)
    if (CStorage::IsRecordDisk(row.check->isChecked(), row.spin->value())) return true;
  return false;
}

void QVideoMgr::on_btnSave_clicked() {
  if (!m_ready || m_job->Busy()) return;  // the button is disabled meanwhile
  StartSave(true);
}

void QVideoMgr::on_pathButton_clicked() {
  const QString folder = m_chooseFolder(this, tr("Select the folder"), ui->capturelineEdit->text());
  if (folder.isEmpty()) {
    Log(LOG_WARNING, "%s(%d):Has not select any directory!!!", "QVideoMgr::on_pathButton_clicked", __LINE__);
    return;
  }
  ui->capturelineEdit->setText(folder);
}

void QVideoMgr::AddRecordCount(int change) { m_storage->AddRecordCount(change); }

void QVideoMgr::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    ShowStatus();
    for (int i = 0; i < m_rows.size(); ++i) {
      m_rows[i].label->setText(DiskLabelText(m_rowKinds[i], m_rowSpace[2 * i], m_rowSpace[2 * i + 1]));
      m_rows[i].label->setToolTip(m_rows[i].label->text());
    }
  }
  QFrame::changeEvent(event);
}
