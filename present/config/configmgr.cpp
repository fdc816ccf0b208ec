#include "configmgr.h"

#include <cstring>

#include <QDateTime>
#include <QFileDialog>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include "log.h"
#include "oplogentry.h"
#include "logmgr.h"
#include "platformstores.h"
#include "storage.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_configmgr.h"
#include "usermgr.h"
#include "videomgr.h"

namespace {

// The page buttons: white text on dark slate, grey when hovered, blue when
// pressed or checked.
const char kPageButtonStyle[] =
    "QPushButton{border-image:none;border:none;background-color:rgb(47, 79, 79);color:white;}"
    "QPushButton:hover{border-image:none;background-color:rgb(118, 118, 118);}"
    "QPushButton:pressed, QPushButton:checked{border-image:none;background-color:rgb(0, 128, 255);}";

// A machine without disks, for a dialog that was given no storage manager.
class NoDisks : public IDiskProvider {
 public:
  std::vector<Disk> ListDisks() override { return {}; }
  bool Space(const std::string&, uint64_t*, uint64_t*) override { return false; }
};

IUserStore* LocalUsers() {
  static LocalUserStore store;
  return &store;
}

}  // namespace

ConfigServices ConfigServices::Real() {
  ConfigServices s;
  s.readLog = [](LogInfo_s* entries, int max, int* count) {
    *count = 0;
    if (max < NORVIK_MAX_LOG_READ) return static_cast<int>(NORVIK_ERR_PARAM);
    int32_t n = 0;
    const int ret = SDK_NORVIK_ReadLog(entries, &n);
    *count = n;
    return ret;
  };
  s.writeLog = [](const LogInfo_s& entry) { SDK_NORVIK_WriteLog(entry); };
  s.users = LocalUsers();
  s.storage = CStorage::Instance();
  return s;
}

QConfigMgr::QConfigMgr(const ConfigServices& services, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QConfigMgr), m_storage(services.storage) {
  RegisterRecordMetaTypes();
  ui->setupUi(this);
  setStyleSheet(QStringLiteral("QDialog#QConfigMgr{background-color:rgb(222, 222, 222);color:black;}"
                               "QLabel#titleLabel{color:white;background-color:rgb(29, 34, 38);}"
                               "QGroupBox#groupBox{background-color:rgb(36, 36, 36);border:1px solid rgb(43, 47, 51);"
                               "margin:0px;padding:0px;}"));
  for (QPushButton* b : {ui->userButton, ui->videoButton, ui->logButton})
    b->setStyleSheet(QString::fromLatin1(kPageButtonStyle));
  new CTitleDrag(this, ui->titleLabel->height());
  if (!m_storage) {
    m_ownStorage.reset(new CStorage(GetAppDirPath(), std::make_shared<NoDisks>()));
    m_storage = m_ownStorage.get();
  }
  m_userMgr = new QUserMgr(services.users ? services.users : LocalUsers(), this);
  m_videoMgr = new QVideoMgr(m_storage, services.chooseFolder, this);
  m_logMgr = new QLogMgr(services, this);
  m_userMgr->setObjectName(QStringLiteral("userPage"));
  m_videoMgr->setObjectName(QStringLiteral("storagePage"));
  m_logMgr->setObjectName(QStringLiteral("logPage"));
  ShowPage(0);
  PlacePages();
  // Automatic: an entry sent on the GUI thread is shown and stored at once
  // (so the last one before the program ends is not left in the event
  // queue); one from another thread is queued to the GUI thread, in order.
  connect(this, &QConfigMgr::sendLogInfo, m_logMgr, &QLogMgr::recvLogInfo, Qt::AutoConnection);
  connect(m_videoMgr, &QVideoMgr::SendCapPathToConfig, this, &QConfigMgr::recvCapPathFromVMgr);
  connect(m_videoMgr, &QVideoMgr::sendRecordAlarmType, this, &QConfigMgr::recvRecordAlarmType);
  // The page buttons take no focus: Ctrl+PgDown and Ctrl+PgUp switch pages.
  auto* next = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_PageDown), this);
  auto* previous = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_PageUp), this);
  connect(next, &QShortcut::activated, this, [this] {
    ShowPage(ui->userButton->isChecked() ? 1 : ui->videoButton->isChecked() ? 2 : 0);
  });
  connect(previous, &QShortcut::activated, this, [this] {
    ShowPage(ui->userButton->isChecked() ? 2 : ui->videoButton->isChecked() ? 0 : 1);
  });
}

QConfigMgr::~QConfigMgr() {
  // The pages go before a storage manager of the dialog's own.
  delete m_userMgr;
  delete m_videoMgr;
  delete m_logMgr;
  delete ui;
}

void QConfigMgr::ShowPage(int page) {
  QPushButton* buttons[] = {ui->userButton, ui->videoButton, ui->logButton};
  QWidget* pages[] = {m_userMgr, m_videoMgr, m_logMgr};
  for (int i = 0; i < 3; ++i) {
    buttons[i]->setChecked(i == page);
    pages[i]->setVisible(i == page);
  }
  pages[page]->setFocus();
}

void QConfigMgr::on_closeButton_clicked() { close(); }
void QConfigMgr::on_userButton_clicked() { ShowPage(0); }
void QConfigMgr::on_videoButton_clicked() { ShowPage(1); }
void QConfigMgr::on_logButton_clicked() { ShowPage(2); }

void QConfigMgr::recvLogInfo(LogInfo_s info) { emit sendLogInfo(info); }

void QConfigMgr::recvDelDevInfo(QString devId) {
  const QString name = m_cameraNames ? m_cameraNames(devId) : QString();
  emit sendLogInfo(oplog::MakeEntry(m_user, oplog::Text(oplog::Form::kRemoveDevice, oplog::Camera(name, devId))));
}

void QConfigMgr::recvCapPathFromVMgr(QString path) { emit sendCapPathToClient(path); }
void QConfigMgr::recvRecordAlarmType(int type) { emit sendRecordAlarmType(type); }
void QConfigMgr::recvRecordCount(int change) { m_videoMgr->AddRecordCount(change); }

void QConfigMgr::GetRecordAlarmType(int* type) const {
  if (type) *type = m_storage->GetRecordAlarmType();
}

QString QConfigMgr::GetCapturePath() const { return m_storage->GetCapturePath(); }

void QConfigMgr::SetUserInfo(const char* user) {
  std::memset(m_user, 0, sizeof m_user);
  if (user) std::memcpy(m_user, user, strnlen(user, sizeof m_user - 1));
  m_userMgr->SetUserInfo(m_user);
}

void QConfigMgr::resizeEvent(QResizeEvent* event) {
  PlacePages();
  QDialog::resizeEvent(event);
}

void QConfigMgr::PlacePages() {
  // From the last column of the button column to one pixel short of the
  // right edge, from below the title strip to the bottom edge.
  const int x = ui->groupBox->geometry().right();
  const int y = ui->titleLabel->height();
  const QRect area(x, y, width() - 1 - x, height() - y);
  for (QWidget* page : std::initializer_list<QWidget*>{m_userMgr, m_videoMgr, m_logMgr})
    if (page) page->setGeometry(area);
}

void QConfigMgr::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QDialog::changeEvent(event);
}
