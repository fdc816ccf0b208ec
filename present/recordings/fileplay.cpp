/*
 * Lists recordings for a chosen time range, either from the record folders on this PC or from a
 * camera over P2P, and hands the picked file to playback with its media description. Devices
 * arrive through setDevInfo into m_urlHash, which is keyed by device id. Their names feed the
 * device combo box, and m_deviceNames mirrors that box index for index. A search fills m_results,
 * a map from display name to file. updateFileTable shows the entries not yet in m_listedNames.
 * Camera searches go to a worker thread that connects to the camera and sends the query. Reply
 * pages come back through recvP2pMessage, and RecvSearchResult asks for the next page, asks again
 * for a password, or reports that nothing was found. The destructor stops the query thread and the
 * repair thread before the record SDK is uninitialised.
 */
#include "fileplay.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidgetItem>

#include <cstring>
#include <ctime>
#include <random>

#include "CameraRecordList.h"
#include "P2pCalls.h"
#include "RecordingsP2p.h"
#include "log.h"
#include "media.h"
#include "messagebox.h"
#include "p2p_md5.h"
#include "passwd.h"
#include "queuedcall.h"
#include "settings.h"
#include "storage.h"
#include "textcodec.h"
#include "ui_fileplay.h"

namespace {

// The untranslated text marks the all-devices entry inside m_deviceNames, while the combo box
// shows the translated text. Comparisons are made against the untranslated form, so they still
// hold after a language switch.
const char kAllDevices[] = QT_TRANSLATE_NOOP("fileplay", "All Devices");

QString AllDevices() { return QCoreApplication::translate("fileplay", kAllDevices); }

// The device structures hold fixed-size arrays that may have no terminating zero. strnlen stops at
// size, so a 32-byte array filled to the end gives exactly 32 bytes before the GBK decoding.
QString Field(const char* text, size_t size) { return FromGbk(QByteArray(text, static_cast<int>(strnlen(text, size)))); }

template <size_t N>
void SetField(char (&to)[N], const char* from, size_t fromSize) {
  std::memset(to, 0, N);
  std::memcpy(to, from, std::min(N - 1, strnlen(from, fromSize)));
}

void ShowMessage(const QString& title, const QString& text) { CMessageBox().showMessage(title, text, false); }

// The same text is shown to the user and sent to cameras as the limits of a search, so the format
// must stay the one the query builder expects.
QString TimeText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Each field is copied from the local date and time as it stands, with no time zone conversion;
// anything finer than seconds is dropped.
MEDIA_TIME_S MediaTime(const QDateTime& t) {
  MEDIA_TIME_S m{};
  m.year = static_cast<uint16_t>(t.date().year());
  m.month = static_cast<uint8_t>(t.date().month());
  m.day = static_cast<uint8_t>(t.date().day());
  m.hour = static_cast<uint16_t>(t.time().hour());
  m.minute = static_cast<uint8_t>(t.time().minute());
  m.second = static_cast<uint8_t>(t.time().second());
  return m;
}

}  // namespace

fileplay::fileplay(QWidget* parent, CStorage* storage) : QFrame(parent), ui(new Ui::fileplay), m_storage(storage) {
  // These registrations let the two types travel through queued signal connections, such as the
  // list handed to the download dialog.
  qRegisterMetaType<MEDIA_FILE_S>("MEDIA_FILE_S");
  qRegisterMetaType<QMap<QString, MEDIA_FILE_S>>("QMap<QString,MEDIA_FILE_S>");
  // setupUi must run first, because every init step below works on the widgets it creates.
  ui->setupUi(this);
  initDeviceComboBox();
  initForm();
  // This initialises the record SDK and starts the background repair of the record folders.
  RepairRecordFolders();
  // recvP2pMessage reports each page through this signal, so the follow-up search runs from the
  // panel's event handling.
  connect(this, &fileplay::SendSearchResult, this, &fileplay::RecvSearchResult);
}

fileplay::~fileplay() {
  {
    // The stop flag is set and the pending queries are dropped under the lock, so the worker's
    // wait predicate sees both together and returns at its next wait.
    std::lock_guard<std::mutex> lock(m_queryLock);
    m_queryStop = true;
    m_queries.clear();
  }
  m_queryWake.notify_all();
  // A query inside the P2P library's connect is waited for.
  if (m_queryThread.joinable()) m_queryThread.join();
  // The repair thread checks this flag between folders and between its 100 ms waits for the save,
  // so the join lasts at most one folder's repair.
  m_repairStop = true;
  if (m_repairThread.joinable()) m_repairThread.join();
  // The SDK is released only after both threads that call into it have been joined.
  Record_local_UnInitSdk();
  delete m_download;
  delete ui;
}

// When no storage was passed in, the shared instance is used.
CStorage* fileplay::Storage() const { return m_storage ? m_storage : CStorage::Instance(); }

// This leaves the all-devices marker as the only entry. Index i of m_deviceNames must always match
// item i of idComboBox, and every method below that edits the box edits the list at the same
// index.
void fileplay::initDeviceComboBox() {
  m_results.clear();
  m_listedNames.clear();
  m_deviceNames = QStringList{QString::fromLatin1(kAllDevices)};
  ui->idComboBox->clear();
  ui->idComboBox->addItem(AllDevices());
  ui->idComboBox->setCurrentIndex(0);
}

// Kept apart so that changeEvent can set the labels again after retranslateUi.
void fileplay::SetHeader() {
  ui->tableWidget->setHorizontalHeaderLabels(
      {tr("No."), tr("Size(MB)"), tr("Video source"), tr("File name")});
}

void fileplay::initForm() {
  initDownloadDialog();
  ui->btndownload->hide();
  QTableWidget* t = ui->tableWidget;
  t->setColumnCount(4);
  SetHeader();
  t->setColumnWidth(0, 50);
  // Wider than the form's 70 and 80 so that the German headers fit.
  t->setColumnWidth(1, 90);
  t->setColumnWidth(2, 100);
  t->setColumnWidth(3, 300);
  t->horizontalHeader()->setFixedHeight(30);
  t->horizontalHeader()->setStretchLastSection(true);
  t->verticalHeader()->setDefaultSectionSize(18);
  t->verticalHeader()->hide();
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The table is reached with the keyboard too: Tab, arrows, Enter plays.
  t->setFocusPolicy(Qt::StrongFocus);
  // This must be set before SetDefaultRange, which calls it.
  m_wallClock = [] { return QDateTime::currentDateTime(); };
  SetDefaultRange();
  for (QDateTimeEdit* edit : {ui->timeRangeStart, ui->timeRangeEnd}) {
    // SetDefaultRange raises m_settingRange around its own edits. Only an edit by the user
    // therefore fixes the range, and from then on SetDefaultRange is no longer applied
    // automatically.
    connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
      if (!m_settingRange) m_rangeSetByUser = true;
    });
  }
  setStyleSheet(QStringLiteral(
      "QFrame#fileplay{background-color:rgb(43,47,51);}"
      "QLabel{color:white;}"
      "QTableWidget{background-color:rgb(43,47,51);color:white;selection-background-color:rgb(0,128,255);}"
      "QHeaderView::section{background-color:rgb(43,47,51);color:white;border:1px solid #505050;}"));
  // The buttons take the program's button pictures (its style sheet).
  connect(t, &QTableWidget::doubleClicked, this, &fileplay::RecvTableClick);
  t->installEventFilter(this);  // Enter plays the current row
  // Index 1 is Camera because the items are added as PC and then Camera below. Adding the first
  // item fires this with "PC"; the marker is already present from initDeviceComboBox, so that call
  // only hides the download button.
  connect(ui->videoSourceComBo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { RecvIndexChanged(index == 1 ? QStringLiteral("Camera") : QStringLiteral("PC")); });
  connect(this, &fileplay::SendUpdateDeviceComboBox, this, &fileplay::RecvUpdateDeviceComboBox);
  connect(this, &fileplay::SendReplaceDeviceComboBox, this, &fileplay::RecvReplaceDeviceComboBox);
  // The slot is empty, so this connection has no effect.
  connect(t->verticalScrollBar(), &QScrollBar::valueChanged, this, &fileplay::onMyScrollMoved);
  ui->videoSourceComBo->addItem(tr("PC"));
  ui->videoSourceComBo->addItem(tr("Camera"));
}

void fileplay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    SetHeader();
    ui->videoSourceComBo->setItemText(0, tr("PC"));
    ui->videoSourceComBo->setItemText(1, tr("Camera"));
    // Item 0 is relabelled only while it is the marker. In Camera mode the marker has been
    // removed, and item 0 is then a device name that must keep its text.
    if (!m_deviceNames.isEmpty() && m_deviceNames[0] == QLatin1String(kAllDevices))
      ui->idComboBox->setItemText(0, AllDevices());
  }
  QFrame::changeEvent(event);
}

void fileplay::RepairRecordFolders() {
  // Initialised here on the GUI thread, before the repair thread that uses the SDK is started.
  Record_local_InitSdk();
  // The record folders are known once the storage manager has looked at the
  // disks and the start-up save has run; the repairs then run here, off the
  // GUI thread, one folder after the other.
  CStorage* storage = Storage();
  m_repairThread = std::thread([this, storage] {
    // Polling in 100 ms steps, rather than waiting once, lets a stop request from the destructor
    // end the wait quickly even if the save never completes.
    while (!m_repairStop && !storage->WaitSaved(std::chrono::milliseconds(100))) {
    }
    for (const QString& folder : storage->GetRecordFolders()) {
      if (m_repairStop) break;
      Record_local_MediaFileRepair(QFile::encodeName(folder).constData());
    }
  });
}

void fileplay::setDevInfo(DeviceInfo_s d) {
  // The device id is the key of m_urlHash; the GBK form is used only for the log lines.
  const QString key = Field(d.szDevId, sizeof d.szDevId);
  const QByteArray id = ToGbk(key);
  auto it = m_urlHash.find(key);
  if (it != m_urlHash.end()) {
    DevUrlInfo_s& s = *it;
    // Name, password, license and address are compared; byType is only copied when one of these
    // differs.
    const bool same = strncmp(s.szName, d.szName, sizeof s.szName) == 0 &&
                      strncmp(s.szPasswd, d.szPasswd, sizeof s.szPasswd) == 0 &&
                      strncmp(s.szLicense, d.szLicense, sizeof s.szLicense) == 0 &&
                      strncmp(s.szAddr, d.szAddr, sizeof s.szAddr) == 0;
    if (same) {
      Log(LOG_INFO, "[PLAYBACK]Device(%s) info is same!!!", id.constData());
      return;
    }
    // The old name is read before the fields are overwritten, because the combo entry is found by
    // that name.
    const QString oldName = Field(s.szName, sizeof s.szName);
    s.byType = d.byType;
    SetField(s.szPasswd, d.szPasswd, sizeof d.szPasswd);
    SetField(s.szName, d.szName, sizeof d.szName);
    SetField(s.szLicense, d.szLicense, sizeof d.szLicense);
    SetField(s.szAddr, d.szAddr, sizeof d.szAddr);
    // The combo box is changed through signals so that its slots run on the panel's thread
    // whenever this is called from another thread (Qt's automatic connection).
    emit SendReplaceDeviceComboBox(oldName, Field(s.szName, sizeof s.szName));
    DownloadDeviceChanged(d);
    return;
  }
  DevUrlInfo_s s;
  s.byType = d.byType;
  SetField(s.szPasswd, d.szPasswd, sizeof d.szPasswd);
  SetField(s.szName, d.szName, sizeof d.szName);
  SetField(s.szLicense, d.szLicense, sizeof d.szLicense);
  SetField(s.szAddr, d.szAddr, sizeof d.szAddr);
  m_urlHash.insert(key, s);
  Log(LOG_INFO, "[PLAYBACK]Insert device(%s) to urlHash!!!", id.constData());
  emit SendUpdateDeviceComboBox(Field(s.szName, sizeof s.szName));
}

// Names are the link between the combo box and m_urlHash, so a second device with a name already
// listed gets no entry of its own.
void fileplay::RecvUpdateDeviceComboBox(QString name) {
  if (m_deviceNames.contains(name)) {
    Log(LOG_ERROR, "%s(%d):List has contained name(%s)!!!", "fileplay::RecvUpdateDeviceComboBox", __LINE__,
        ToGbk(name).constData());
    return;
  }
  // addItem into an empty box would select the new item; restoring the index keeps the user's
  // choice.
  const int current = ui->idComboBox->currentIndex();
  m_deviceNames.append(name);
  ui->idComboBox->addItem(name);
  ui->idComboBox->setCurrentIndex(current);
}

void fileplay::RecvReplaceDeviceComboBox(QString oldName, QString newName) {
  const int i = m_deviceNames.indexOf(oldName);
  if (i < 0) {
    Log(LOG_ERROR, "%s(%d):List has not contained name(%s)!!!", "fileplay::RecvReplaceDeviceComboBox", __LINE__,
        ToGbk(oldName).constData());
    return;
  }
  const int current = ui->idComboBox->currentIndex();
  m_deviceNames[i] = newName;
  // Removing and inserting at the same index keeps m_deviceNames and the box aligned.
  ui->idComboBox->removeItem(i);
  ui->idComboBox->insertItem(i, newName);
  ui->idComboBox->setCurrentIndex(current);
}

void fileplay::recvDelDevInfo(QString id) {
  const QByteArray idText = ToGbk(id);
  Log(LOG_INFO, "[PLAYBACK]Request delete device(%s)!!!", idText.constData());
  auto it = m_urlHash.find(id);
  if (it == m_urlHash.end()) {
    Log(LOG_ERROR, "%s(%d):Hash has not contained device(%s)!!!", "fileplay::recvDelDevInfo", __LINE__,
        idText.constData());
    return;
  }
  // The name is read before erase, which invalidates the iterator.
  const QString name = Field(it->szName, sizeof it->szName);
  m_urlHash.erase(it);
  const int i = m_deviceNames.indexOf(name);
  if (i < 0) {
    Log(LOG_ERROR, "%s(%d):List has not contained name(%s)!!!", "fileplay::recvDelDevInfo", __LINE__,
        ToGbk(name).constData());
    return;
  }
  const int current = ui->idComboBox->currentIndex();
  m_deviceNames.removeAt(i);
  ui->idComboBox->removeItem(i);
  // If the removed entry was selected, the selection falls back to item 0; entries after it move
  // up by one. For example, with item 3 selected and item 1 removed, the selection becomes 2.
  ui->idComboBox->setCurrentIndex(i == current ? 0 : (current > i ? current - 1 : current));
  Log(LOG_INFO, "[PLAYBACK]Delete device(%s) finished!!!", idText.constData());
}

void fileplay::RecvIndexChanged(QString text) {
  // The rows listed are the other source's: they go, and so does a camera
  // search still under way (its later pages are not listened to) and the
  // download dialog's copy of its list.
  if (ui->tableWidget->rowCount() > 0 || !m_results.isEmpty() || m_searching || !m_searchPeer.isEmpty()) {
    Log(LOG_INFO, "[PLAYBACK]Source changed to %s, the list of the other source is cleared!!!",
        text.toLatin1().constData());
    // This must be read before m_searchPeer is cleared, since only a camera list had been passed
    // to the download dialog.
    const bool hadCameraList = !m_searchPeer.isEmpty();
    clearFileTable();
    m_searching = false;
    m_searchPeer.clear();
    // The dialog is sent an empty peer, an empty password and the now-empty list, so it drops the
    // camera's files.
    if (hadCameraList) emit SendUpdateToDownload(QByteArray(), QByteArray(), m_results);
  }
  if (text == QLatin1String("Camera")) {
    // A camera search needs one named camera, so the all-devices marker is taken out in Camera
    // mode.
    ui->btndownload->setVisible(m_download != nullptr);
    const int i = m_deviceNames.indexOf(QString::fromLatin1(kAllDevices));
    if (i >= 0) {
      const int current = ui->idComboBox->currentIndex();
      m_deviceNames.removeAt(i);
      ui->idComboBox->removeItem(i);
      ui->idComboBox->setCurrentIndex(i == current ? 0 : current - 1);
    }
  } else {
    ui->btndownload->hide();
    if (!m_deviceNames.contains(QString::fromLatin1(kAllDevices))) {
      const int current = ui->idComboBox->currentIndex();
      // Inserting at 0 pushes every entry down by one, so the index is raised to keep the same
      // device selected. For example, entry 2 becomes entry 3.
      m_deviceNames.insert(0, QString::fromLatin1(kAllDevices));
      ui->idComboBox->insertItem(0, AllDevices());
      ui->idComboBox->setCurrentIndex(current + 1);
    }
  }
}

// Lets the clock be replaced; the range is worked out again unless the user has already edited it.
void fileplay::SetWallClock(std::function<QDateTime()> now) {
  m_wallClock = std::move(now);
  if (!m_rangeSetByUser) SetDefaultRange();
}

void fileplay::SetDefaultRange() {
  // Example: at 14:37:52 the start becomes yesterday at 14:37:00, with the seconds dropped, and
  // the end becomes today at 23:59:59.
  const QDateTime now = m_wallClock();
  QDateTime start = now.addSecs(-86400);
  start.setTime(QTime(start.time().hour(), start.time().minute()));
  // The guard stops the dateTimeChanged handlers from taking these two edits as the user's.
  m_settingRange = true;
  ui->timeRangeStart->setDateTime(start);
  ui->timeRangeEnd->setDateTime(QDateTime(now.date(), QTime(23, 59, 59)));
  m_settingRange = false;
}

void fileplay::showEvent(QShowEvent* event) {
  // Worked out on every show, so a panel opened again on a later day gets a current range.
  if (!m_rangeSetByUser) SetDefaultRange();
  QFrame::showEvent(event);
}

void fileplay::ShowNothingFound(const QString& camera, bool onCamera) {
  const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  // These are the limits stored when the search began, not what the widgets show now.
  const QString from = m_searchedStart.toString(format), to = m_searchedEnd.toString(format);
  QString text;
  // There are three messages: a camera search, a PC search over all devices (empty name), or a PC
  // search for one device.
  if (onCamera) {
    text = tr("Camera %1 has no recordings from %2 to %3.").arg(camera, from, to);
  } else if (camera.isEmpty()) {
    text = tr("This PC has no recordings from %1 to %2.").arg(from, to);
  } else {
    text = tr("This PC has no recordings of %1 from %2 to %3.").arg(camera, from, to);
  }
  ShowMessage(tr("Search Files"), text);
}

void fileplay::on_btnsearch_clicked() {
  if (!m_rangeSetByUser) SetDefaultRange();  // the clock may have passed midnight since
  const QDateTime start = ui->timeRangeStart->dateTime(), end = ui->timeRangeEnd->dateTime();
  // The comparison is in whole seconds, so a start equal to the end is accepted.
  if (start.toSecsSinceEpoch() > end.toSecsSinceEpoch()) {
    ShowMessage(tr("Search Files"), tr("Start time can not later than the end of time!"));
    return;
  }
  clearFileTable();
  // These are stored before the search, for ShowNothingFound and for camera replies that arrive
  // later.
  m_searchedStart = start;
  m_searchedEnd = end;
  m_searchedCamera = ui->idComboBox->currentText();
  if (ui->videoSourceComBo->currentIndex() == 0) {
    // Only a search that found something fills the table; source 0 marks the rows as PC.
    if (searchLocalFile()) updateFileTable(0);
    return;
  }
  // The camera search only sends the query here; rows arrive later through recvP2pMessage.
  searchDeviceFileWithP2p(false, TimeText(start).toLatin1().constData(), TimeText(end).toLatin1().constData());
}

void fileplay::clearFileTable() {
  // The rows, the results and the listed names are always cleared together, so m_listedNames never
  // names a row that is not shown.
  ui->tableWidget->setRowCount(0);
  m_results.clear();
  m_listedNames.clear();
}

void fileplay::updateFileTable(int source) {
  QTableWidget* t = ui->tableWidget;
  int r = t->rowCount();
  // QMap keeps its keys in ascending order, so walking from the end lists the greatest name first.
  // m_listedNames then ends with the smallest name, which continueDeviceSearch reads as the
  // earliest time.
  for (auto it = m_results.end(); it != m_results.begin();) {
    --it;
    // Each camera page calls this again, so names already shown are skipped and only new ones are
    // added below the existing rows.
    if (m_listedNames.contains(it.key())) continue;
    m_listedNames.append(it.key());
    t->insertRow(r);
    // Numbering continues from the current row count. The size is in MB: 5242880 bytes gives
    // "5.00".
    const QString cells[4] = {QString::number(r + 1),
                              QString::asprintf("%0.2f", it.value().nFileSize * (1.0 / 1024) * (1.0 / 1024)),
                              source == 0 ? QStringLiteral("PC") : QStringLiteral("Camera"), it.key()};
    // A local recording still being written has no size in its folder's
    // list yet: it says so, with the size it has reached.
    const MEDIA_FILE_S& file = it.value();
    // Only PC rows are checked. An end time of 0 with a start time set means the file is still
    // being written.
    const bool underWay = source == 0 && file.nEndTime == 0 && file.nStartTime != 0;
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c < 3) item->setTextAlignment(Qt::AlignCenter);
      if (c == 1 && underWay) {
        const QString path = FromGbk(QByteArray(file.szFile, static_cast<int>(strnlen(file.szFile, sizeof file.szFile))));
        item->setText(tr("recording"));
        item->setToolTip(tr("Still being recorded: %1 MB so far")
                             .arg(QString::asprintf("%0.2f", QFileInfo(path).size() * (1.0 / 1024) * (1.0 / 1024))));
      }
      // The shown text is translated, while UserRole keeps the untranslated "PC" or "Camera" that
      // PlayRow compares against.
      if (c == 2) item->setText(source == 0 ? tr("PC") : tr("Camera"));
      item->setData(Qt::UserRole, cells[c]);
      t->setItem(r, c, item);
    }
    ++r;
  }
}

void fileplay::RecvTableClick(QModelIndex index) {
  if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model()) return;
  PlayRow(index.row());
}

void fileplay::PlayRow(int row) {
  QTableWidgetItem* source = ui->tableWidget->item(row, 2);
  QTableWidgetItem* name = ui->tableWidget->item(row, 3);
  // The UserRole value of column 2 tells PC from camera, so a row without it cannot be played.
  if (!source || !name || name->text().isEmpty() || source->data(Qt::UserRole).toString().isEmpty()) return;
  const QString key = name->text();
  if (!m_results.contains(key)) {
    Log(LOG_INFO, "Map has not contains file(%s)!!!", ToGbk(key).constData());
    return;
  }
  // The file name in column 3 is the key of m_results; 0 means a PC file and 1 a camera file.
  emit SendFilePathToPlay(key, source->data(Qt::UserRole).toString() == QLatin1String("PC") ? 0 : 1,
                          m_results.value(key));
}

bool fileplay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->tableWidget && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter is used up even when no row is current, so it never reaches the table.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (ui->tableWidget->currentRow() >= 0) PlayRow(ui->tableWidget->currentRow());
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void fileplay::onMyScrollMoved(int) {}

void fileplay::RecvPauseFromDownload(bool hold) { emit SendVideoWinPause(hold); }

void fileplay::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const QRect g = ui->tableWidget->geometry();
  // The table keeps its top edge and fills the frame, leaving 3 px on the left, 5 px on the right
  // and 6 px below; qMax stops the sizes from going negative in a small frame.
  ui->tableWidget->setGeometry(3, g.top(), qMax(0, width() - 5 - 3), qMax(0, height() - 6 - g.top()));
}

// --- local search -----------------------------------------------------------------

int fileplay::GetLocalStorageInfo() {
  // Cleared first, so a failed lookup never leaves the folders of an earlier search in place.
  m_recordFolders.clear();
  const StorSettings cfg = Storage()->GetStorConfig();
  // Success only needs at least one disk in the configuration; an empty folder list is reported by
  // the caller.
  if (cfg.config.diskCount > 0) {
    m_recordFolders = Storage()->GetRecordFolders();
    return 0;
  }
  Log(LOG_WARNING, "%s(%d):There is not a valid storage configuration file!!!", "fileplay::GetLocalStorageInfo",
      __LINE__);
  ShowMessage(tr("Recordings Management"),
              tr("There is not a valid storage configuration file,please set it up in the configurations menu."));
  return -1;
}

QString fileplay::FindCameraByName(const QString& name) const {
  QString found;
  for (auto it = m_urlHash.cbegin(); it != m_urlHash.cend(); ++it)
    if (Field(it->szName, sizeof it->szName) == name) found = it.key();
  return found;
}

bool fileplay::searchLocalFile() {
  Log(LOG_INFO, "[PLAYBACK]Start searching local recordings!!!");
  const QString box = ui->idComboBox->currentText();
  const int r = GetLocalStorageInfo();
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):GetLocalStorageInfo failed, ret(%d)!!!", "fileplay::searchLocalFile", __LINE__, r);
    return false;
  }
  if (m_recordFolders.isEmpty()) {
    Log(LOG_ERROR, "%s(%d):No information of records in the configuration file!!!", "fileplay::searchLocalFile",
        __LINE__);
    ShowMessage(tr("Search Files"), tr("No information of records in the configuration file!"));
    return false;
  }
  MEDIA_QUERY_S query;
  std::memset(&query, 0, sizeof query);
  QString camera;
  // The search is filtered by device when a device row is selected, or when the marker is absent
  // and every row is a device.
  if (ui->idComboBox->currentIndex() > 0 || !m_deviceNames.contains(QString::fromLatin1(kAllDevices))) {
    if (box.isEmpty()) {
      ShowMessage(tr("Search Files"), tr("Please select a device or check all of devices!"));
      return false;
    }
    query.nDevFlag = 1;
    camera = FindCameraByName(box);
    const QByteArray id = camera.toLatin1();
    // The length is capped at the field size minus one, and the memset above leaves the rest zero.
    std::memcpy(query.szDevId, id.constData(), std::min<size_t>(id.size(), sizeof query.szDevId - 1));
  }
  const QDateTime start = ui->timeRangeStart->dateTime(), end = ui->timeRangeEnd->dateTime();
  query.stStart = MediaTime(start);
  query.stEnd = MediaTime(end);
  const QByteArray cameraText = ToGbk(camera);
  Log(LOG_INFO, "[PLAYBACK]Device(%s)!!!", cameraText.constData());
  Log(LOG_INFO, "[PLAYBACK]Start time(%s)!!!", TimeText(start).toLatin1().constData());
  Log(LOG_INFO, "[PLAYBACK]End time(%s)!!!", TimeText(end).toLatin1().constData());
  for (const QString& folder : m_recordFolders) {
    MEDIA_QUERY_RESULT_S answer{0, nullptr};
    const QByteArray folderText = QFile::encodeName(folder);
    // The query is reused for every folder, so the previous folder's path is wiped first.
    std::memset(query.szFolder, 0, sizeof query.szFolder);
    std::memcpy(query.szFolder, folderText.constData(), std::min<size_t>(folderText.size(), sizeof query.szFolder - 1));
    const int q = Record_local_MediaFileQuery(query, &answer);
    if (q != 0) {
      Log(LOG_WARNING, "%s(%d):Query dir(%s) failed, ret(%d)", "fileplay::searchLocalFile", __LINE__,
          folderText.constData(), q);
      continue;
    }
    for (int i = 0; i < answer.count && answer.files; ++i) {
      const MEDIA_FILE_S& f = answer.files[i];
      const QByteArray fileName(f.szFile, static_cast<int>(strnlen(f.szFile, sizeof f.szFile)));
      const QString name = QFile::decodeName(fileName);
      // A name from the folder's list never steers a path out of the folder.
      if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
          name == QLatin1String(".."))
        continue;
      // A name already found in an earlier folder is kept from that folder; later copies are
      // ignored.
      if (m_results.contains(name)) continue;
      // The table needs the full path, so the bare name in the entry is replaced by folder plus
      // name. Paths over 255 bytes are skipped.
      const QByteArray path = folderText + "/" + fileName;
      if (path.size() > 255) continue;
      MEDIA_FILE_S entry = f;
      std::memset(entry.szFile, 0, sizeof entry.szFile);
      std::memcpy(entry.szFile, path.constData(), path.size());
      m_results.insert(name, entry);
    }
  }
  if (m_results.isEmpty()) {
    Log(LOG_WARNING, "%s(%d):Device has no records!!!", "fileplay::searchLocalFile", __LINE__);
    m_searchedStart = start;
    m_searchedEnd = end;
    // The device is named in the message only when the search was filtered by device.
    ShowNothingFound(camera.isEmpty() ? QString() : box, false);
    return false;
  }
  Log(LOG_INFO, "[PLAYBACK]Searching device(%s) local recordings finished!!!", cameraText.constData());
  return true;
}

// --- camera search ---------------------------------------------------------------

int fileplay::GetCodecType(int index, bool video) {
  // The camera's codec index is mapped to the media codes: for video, index 1 selects one code and
  // every other index the other; for audio, indexes 1 to 3 each have their own code and anything
  // else gets the default.
  if (video) return index == 1 ? 4 : 2;
  switch (index) {
    case 1: return 103;
    case 2: return 105;
    case 3: return 106;
    default: return 104;
  }
}

void fileplay::GetResolution(int index, uint16_t* width, uint16_t* height) {
  static const uint16_t sizes[][2] = {{1280, 720}, {640, 360}, {1280, 960}, {1920, 1080}, {704, 576}, {352, 288}};
  // Indexes 0 to 5 select from the table; any other index falls back to 640x360, the same as index
  // 1.
  const bool known = index >= 0 && index < 6;
  *width = known ? sizes[index][0] : 640;
  *height = known ? sizes[index][1] : 360;
}

QString fileplay::DisplayName(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Every dot before the extension becomes a colon, so "a.b.c.mp4" gives "a:b:c.mp4", and "clip"
  // gives "clip.". The colons make the times in camera names match the pattern in
  // continueDeviceSearch.
  if (dot < 0) return fileName + QLatin1Char('.');
  QString base = fileName.left(dot);
  base.replace(QLatin1Char('.'), QLatin1Char(':'));
  return base + fileName.mid(dot);
}

bool fileplay::searchDeviceFileWithP2p(bool force, const char* start, const char* end) {
  Log(LOG_INFO, "[PLAYBACK]Start searching device recordings!!!");
  const QString box = ui->idComboBox->currentText();
  // m_deviceNames holds the untranslated marker, so this works in any language.
  if (box.isEmpty() || m_deviceNames.value(ui->idComboBox->currentIndex()) == QLatin1String(kAllDevices)) {
    ShowMessage(tr("Search Files"), tr("Please select a device!"));
    return false;
  }
  const QString camera = FindCameraByName(box);
  const QByteArray cameraText = ToGbk(camera);
  // A device whose byType is 0 is refused, as is a name with no device behind it.
  if (camera.isEmpty() || m_urlHash.value(camera).byType == 0) {
    Log(LOG_WARNING, "%s(%d):Query device(%s) recordings failed!!!", "fileplay::searchDeviceFileWithP2p", __LINE__,
        cameraText.constData());
    ShowMessage(tr("Search Files"), tr("Failed to query the recordings on the device video."));
    return false;
  }
  DevUrlInfo_s& dev = m_urlHash[camera];
  const bool noPassword = dev.szPasswd[0] == '\0';
  // The user is asked for a password when none is stored, or when force is set after a camera
  // rejected the stored one.
  if (noPassword || force) {
    if (noPassword) ShowMessage(tr("Client"), tr("Camera password not provided,please input."));
    QPasswd prompt(this);
    prompt.SetDeviceInfo(cameraText.constData(), dev.szName);
    prompt.exec();
    // The password is cut to 63 bytes so that it fits the field with its zero.
    const QByteArray typed = prompt.GetPassword().toLatin1().left(63);
    // A cancelled or empty prompt ends the request with no search and no message, and m_searching
    // is left as it was.
    if (typed.isEmpty()) return true;
    SetField(dev.szPasswd, typed.constData(), static_cast<size_t>(typed.size()));
    DeviceInfo_s changed;
    std::memset(&changed, 0, sizeof changed);
    SetField(changed.szDevId, cameraText.constData(), static_cast<size_t>(cameraText.size()));
    SetField(changed.szName, dev.szName, sizeof dev.szName);
    SetField(changed.szLicense, dev.szLicense, sizeof dev.szLicense);
    SetField(changed.szPasswd, dev.szPasswd, sizeof dev.szPasswd);
    // The new password is passed on, so the owner of the device list can store it too.
    emit sendDevProperty(changed);
  }
  // The number only varies the digest; it is no secret.
  std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
  const uint32_t number = random() % 32768;
  const std::string password(dev.szPasswd, strnlen(dev.szPasswd, sizeof dev.szPasswd));
  Query query;
  // The tag the cameras mix into the digest is a setting shared with them.
  const QByteArray tag = VelkoSettings::Instance().DigestTag().toUtf8();
  query.body = BuildRecordQuery(password, tag.toStdString(), number, start, end);
  query.peer.assign(dev.szLicense, strnlen(dev.szLicense, sizeof dev.szLicense));
  query.camera = camera;
  Log(LOG_INFO, "[PLAYBACK]Device(%s)!!!", cameraText.constData());
  Log(LOG_INFO, "[PLAYBACK]Start time(%s)!!!", start);
  Log(LOG_INFO, "[PLAYBACK]End time(%s)!!!", end);
  // This is set before the query is queued, so that a reply arriving at any time is matched
  // against this camera.
  m_searchPeer = QByteArray::fromStdString(query.peer);
  m_searching = true;
  SendQuery(std::move(query));
  return true;
}

void fileplay::SendQuery(Query query) {
  {
    std::lock_guard<std::mutex> lock(m_queryLock);
    m_queries.push_back(std::move(query));
  }
  m_queryWake.notify_all();
  // The worker is started on the first query and then runs until the destructor stops it.
  if (!m_queryThread.joinable()) m_queryThread = std::thread([this] { QueryThread(); });
}

// The session check, the connect (which may take the P2P library's whole
// connect time) and the send, one query after the other.
void fileplay::QueryThread() {
  std::unique_lock<std::mutex> lock(m_queryLock);
  for (;;) {
    // The lock is held only while a query is taken and the flags are changed; the network calls
    // below run without it, so SendQuery never waits for a connect.
    m_queryWake.wait(lock, [this] { return m_queryStop || !m_queries.empty(); });
    if (m_queryStop) return;
    Query q = std::move(m_queries.front());
    m_queries.pop_front();
    // m_queryRunning lets WaitForQueries tell an empty queue from a query still in progress.
    m_queryRunning = true;
    lock.unlock();
    const P2pClientHandle handle = RecordingsP2pHandle();
    uint32_t status = 0;
    P2p().Get_Session_Status(handle, q.peer.c_str(), &status);
    int result = 0;
    bool connectFailed = false;
    // The peer is connected only when the session status read is not 3; otherwise the message is
    // sent on the existing session.
    if (status != 3) {
      result = P2p().Connect_Peer(handle, q.peer.c_str());
      connectFailed = result != 0;
    }
    if (!connectFailed)
      result = P2p().Deliver_Msg(handle, q.peer.c_str(), kMsgSearchRecord, q.body.data(),
                                 static_cast<uint32_t>(q.body.size()));
    const QString camera = q.camera;
    // Dropped with the panel when it is gone (the destructor joins this
    // thread first, and a destroyed object's queued calls are discarded).
    PostQueued(this, [this, result, camera, connectFailed] { QueryDone(result, camera, connectFailed); });
    lock.lock();
    m_queryRunning = false;
    m_queryWake.notify_all();
  }
}

// This returns once the queue is empty and no query is running, or once the worker has been told
// to stop.
void fileplay::WaitForQueries() {
  std::unique_lock<std::mutex> lock(m_queryLock);
  m_queryWake.wait(lock, [this] { return m_queryStop || (m_queries.empty() && !m_queryRunning); });
}

void fileplay::QueryDone(int result, QString camera, bool connectFailed) {
  const QByteArray cameraText = ToGbk(camera);
  // Success only means the message was delivered. The list arrives later through recvP2pMessage,
  // so m_searching stays set; a failure clears it and tells the user.
  if (!connectFailed && result >= 0) {
    Log(LOG_INFO, "[PLAYBACK]Searching device recordings finished!!!");
    return;
  }
  m_searching = false;
  if (connectFailed) {
    Log(LOG_ERROR, "%s(%d):Connect device(%s) failed, ret(%d)!!!", "fileplay::searchDeviceFileWithP2p", __LINE__,
        cameraText.constData(), result);
  } else {
    Log(LOG_ERROR, "%s(%d):Deliver message to device(%s) failed, ret(%d)!!!", "fileplay::searchDeviceFileWithP2p",
        __LINE__, cameraText.constData(), result);
  }
  ShowMessage(tr("Search Files"), tr("Failed to query the recordings on the device video."));
}

void fileplay::recvP2pMessage(P2pMessage_S m) {
  if (m.nType == static_cast<int32_t>(kMsgDownloadEnd)) {
    DownloadsEnded(m);
    return;
  }
  if (m.nType != static_cast<int32_t>(kMsgRecordList) && m.nType != static_cast<int32_t>(kMsgRecordListMore)) return;
  const QByteArray sender(m.szId, static_cast<int>(strnlen(m.szId, sizeof m.szId)));
  // Only the camera the last query went to is listened to: a page from
  // another camera would mix its recordings (and its password state) into
  // this search. The sender field holds at most 31 characters.
  if (m_searchPeer.isEmpty() || sender.isEmpty() ||
      sender != m_searchPeer.left(static_cast<int>(sizeof m.szId) - 1)) {
    Log(LOG_WARNING, "%s(%d):Recording list from device(%s), not the device searched, dropped!!!",
        "fileplay::recvP2pMessage", __LINE__, sender.constData());
    return;
  }
  // nParam1 carries the address of the payload and nParam2 its length; without a payload the
  // length is 0 and the parser rejects the page.
  const uint32_t length = m.nParam1 && m.nParam2 > 0 ? static_cast<uint32_t>(m.nParam2) : 0;
  RecordPage page;
  if (!ParseRecordPage(static_cast<uint32_t>(m.nType), reinterpret_cast<const uint8_t*>(m.nParam1), length,
                       &page)) {
    Log(LOG_WARNING, "%s(%d):Recording list of %u bytes from device(%s) is too short, dropped!!!",
        "fileplay::recvP2pMessage", __LINE__, length, sender.constData());
    return;
  }
  // A page that announces more entries than it carries is cut or damaged:
  // none of it is trusted.
  if (page.count > 0 && static_cast<size_t>(page.count) != page.entries.size()) {
    Log(LOG_WARNING, "%s(%d):Recording list from device(%s) announces %d entries and holds %zu, dropped!!!",
        "fileplay::recvP2pMessage", __LINE__, sender.constData(), page.count, page.entries.size());
    return;
  }
  // A page with no entries only reports its status, which covers both a rejected password and the
  // end of the list.
  if (page.count <= 0) {
    emit SendSearchResult(static_cast<int>(page.status), page.count);
    return;
  }
  QString camera;
  QByteArray password;
  // The password is looked up by license so that the download dialog receives it along with the
  // list.
  for (auto it = m_urlHash.cbegin(); it != m_urlHash.cend(); ++it) {
    const QByteArray license(it->szLicense, static_cast<int>(strnlen(it->szLicense, sizeof it->szLicense)));
    if (license.left(static_cast<int>(sizeof m.szId) - 1) == sender) {
      camera = it.key();
      password = QByteArray(it->szPasswd, static_cast<int>(strnlen(it->szPasswd, sizeof it->szPasswd)));
      break;
    }
  }
  const bool longForm = m.nType == static_cast<int32_t>(kMsgRecordListMore);
  const QByteArray cameraId = ToGbk(camera);
  int added = 0;
  for (const std::vector<uint8_t>& e : page.entries) {
    const std::string fileName = RecordEntryName(e);
    // A name must have 1 to 63 bytes; the fields that follow it are read from fixed offsets.
    if (fileName.empty() || fileName.size() >= 64) {
      Log(LOG_WARNING, "%s(%d):Recording without a name from device(%s) skipped!!!", "fileplay::recvP2pMessage",
          __LINE__, sender.constData());
      continue;
    }
    MEDIA_FILE_S f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.szDevId, cameraId.constData(), std::min<size_t>(cameraId.size(), sizeof f.szDevId - 1));
    std::memcpy(f.szFile, e.data(), e.size());
    // From offset 64: the file size (4 bytes), the resolution index at 68 and the frame rate at
    // 69. The long form adds the video and audio codec indexes at 70 and 71, the bit rate at 72
    // and the sample rate at 76.
    std::memcpy(&f.nFileSize, e.data() + 64, 4);
    f.nVideoCode = GetCodecType(longForm ? e[70] : 0, true);
    f.nAudioCode = GetCodecType(longForm ? e[71] : 0, false);
    f.nFrameRate = e[69];
    GetResolution(e[68], &f.nWidth, &f.nHeight);
    f.nSampleRate = 8000;
    f.nBitsPerSample = 16;
    if (longForm) {
      uint32_t bitRate = 0, sampleRate = 0;
      std::memcpy(&bitRate, e.data() + 72, 4);
      std::memcpy(&sampleRate, e.data() + 76, 4);
      f.nSampleRate = static_cast<int32_t>(sampleRate);
      // A camera that reports no sample rate: 16 bits.
      f.nBitsPerSample = sampleRate ? static_cast<int32_t>(bitRate / sampleRate) : 16;
    }
    f.nChannels = 1;
    const QString name = DisplayName(FromGbk(QByteArray(fileName.data(), static_cast<int>(fileName.size()))));
    // Names already known are not counted, so added holds only new files.
    if (!m_results.contains(name)) {
      m_results.insert(name, f);
      ++added;
    }
  }
  emit SendUpdateToDownload(sender, password, m_results);
  updateFileTable(1);
  // A full page that adds nothing new would only ask for itself again.
  if (added == 0 && page.count >= kRecordPageFull) {
    Log(LOG_WARNING, "%s(%d):Recording list from device(%s) added nothing, search ends!!!",
        "fileplay::recvP2pMessage", __LINE__, sender.constData());
    m_searching = false;
  }
  emit SendSearchResult(static_cast<int>(page.status), page.count);
}

// A page shorter than a full one is the last page, so the search ends; continueDeviceSearch then
// returns without asking for more.
void fileplay::RecvSearchResult(int status, int count) {
  if (count < kRecordPageFull) m_searching = false;
  // Any status other than 0 is taken as a rejected password: the user is asked again, and the
  // search restarts over the range in the widgets.
  if (status != 0) {
    Log(LOG_WARNING, "%s(%d):Camera password is incorrect, need to research!!!", "fileplay::RecvSearchResult",
        __LINE__);
    ShowMessage(tr("Search Files"), tr("Camera password is incorrect, please input the correct password"));
    searchDeviceFileWithP2p(true, TimeText(ui->timeRangeStart->dateTime()).toLatin1().constData(),
                            TimeText(ui->timeRangeEnd->dateTime()).toLatin1().constData());
  } else if (count > 0) {
    continueDeviceSearch();
  } else if (m_results.isEmpty()) {
    // (A last, empty page after listed ones is no "no records".)
    Log(LOG_WARNING, "Device has no records!!!");
    ShowNothingFound(m_searchedCamera, true);
  }
}

void fileplay::continueDeviceSearch() {
  // Nothing more is asked for once the source has changed or the search has ended, whether by a
  // short page, a failure or a page that added nothing.
  if (ui->videoSourceComBo->currentIndex() != 1 || !m_searching) return;
  if (m_listedNames.isEmpty()) return;
  const QString start = TimeText(ui->timeRangeStart->dateTime());
  // The next page ends at the time written in the last name listed:
  // "YYMMDD HH:MM:SS..." gives "20YY-MM-DD HH:MM:SS" (what follows the
  // seconds, such as the file's suffix, is no part of a time).
  static const QRegularExpression named(QStringLiteral("^(\\d\\d)(\\d\\d)(\\d\\d)\\S* (\\d\\d:\\d\\d:\\d\\d)"));
  // The last listed name is the earliest one, because updateFileTable lists in descending order.
  // Each new page therefore covers from the range start up to the oldest recording shown so far.
  const QRegularExpressionMatch match = named.match(m_listedNames.last());
  if (!match.hasMatch()) {
    Log(LOG_WARNING, "%s(%d):Recording name(%s) tells no time, search ends!!!", "fileplay::continueDeviceSearch",
        __LINE__, ToGbk(m_listedNames.last()).constData());
    m_searching = false;
    return;
  }
  // The two-digit year gets "20" in front of it; the start stays the range start from the widget.
  const QString end = QStringLiteral("20%1-%2-%3 %4")
                          .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4));
  searchDeviceFileWithP2p(false, start.toLatin1().constData(), end.toLatin1().constData());
}
