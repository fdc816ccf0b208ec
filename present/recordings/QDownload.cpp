#include "QDownload.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CFileDownload.h"
#include "DownloadFolder.h"
#include "log.h"
#include "messagebox.h"
#include "queuedcall.h"
#include "storage.h"
#include "ui_QDownload.h"

namespace {

// The progress column is the last one and takes the rest of the width.
enum Column { kColCheck = 0, kColNumber, kColSize, kColName, kColProgress, kColumns };

const char* const kStyle =
    "QDownload{background-color:rgb(222,222,222);}"
    "QLabel#titleLabel{background-color:rgb(29,34,38);color:white;font-weight:bold;}"
    "QPushButton#closeButton{border:none;border-image:url(:/images/Sys_Close.png);}"
    "QPushButton#closeButton:hover{border-image:url(:/images/Sys_Close_hover.png);}"
    "QPushButton#closeButton:pressed{border-image:url(:/images/Sys_Close_pressed.png);}"
    "QPushButton#browseButton,QPushButton#startButton,QPushButton#stopButton{color:white;"
    "border-image:url(:/images/btnBK.png) 6 6 6 6 stretch stretch;}"
    "QPushButton#browseButton:hover,QPushButton#startButton:hover,QPushButton#stopButton:hover{"
    "border-image:url(:/images/btnBK_hover.png) 6 6 6 6 stretch stretch;}"
    "QPushButton#browseButton:pressed,QPushButton#startButton:pressed,QPushButton#stopButton:pressed{"
    "border-image:url(:/images/btnBK_pressed.png) 6 6 6 6 stretch stretch;}"
    "QPushButton#browseButton:disabled,QPushButton#startButton:disabled{"
    "border-image:url(:/images/btnBK_disabled.png) 6 6 6 6 stretch stretch;}"
    "QLineEdit#pathEdit{border:1px solid rgb(150,150,150);border-radius:4px;background:white;color:black;"
    "padding-left:4px;}"
    "QTableWidget{background-color:white;color:black;gridline-color:rgb(200,200,200);}"
    "QHeaderView::section{background-color:rgb(200,200,200);color:black;border:1px solid rgb(170,170,170);}"
    "QLabel#pathLabel{color:black;}"
    "QLabel#statusLabel{color:black;font-size:11px;}";

QByteArray CameraName(const MEDIA_FILE_S& f) {
  return QByteArray(f.szFile, static_cast<int>(strnlen(f.szFile, 255)));
}

// Stream data of an earlier run while it is being converted: NAME.mp4.tmp
// becomes NAME.converting.stream (NAME-1.converting.stream ... when that
// exists), and the data kept (NAME.stream) or removed once converted. A
// kill in between leaves it under this name, and the next start converts it.
const QString kConvertingSuffix = QStringLiteral(".converting.stream");
// A half-written MP4 file of a killed run while it waits to be removed.
const QString kRemovingSuffix = QStringLiteral(".removing");

std::string ConvertingName(const std::string& target) {
  std::string base = target;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".mp4") == 0) base.resize(base.size() - 4);
  const std::string suffix = QFile::encodeName(kConvertingSuffix).toStdString();
  std::string name = CFileDownload::FitName(base, suffix);
  for (int i = 1; ::access(name.c_str(), F_OK) == 0 && i < 1000; ++i)
    name = CFileDownload::FitName(base, "-" + std::to_string(i) + suffix);
  return name;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files in a folder by their names as the file system holds them
// (bytes, whatever their encoding), in byte order.
std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A file name as the dialog shows it: its UTF-8 characters as they are,
// each byte that is no part of one as \xNN, and control characters (a
// newline in a name) as \n, \r, \t or \xNN, so that every name is told on
// one line and two names never look alike.
QString ShownName(const std::string& bytes) {
  QString out;
  auto escape = [&out](unsigned char b) {
    if (b == '\n') out += QStringLiteral("\\n");
    else if (b == '\r') out += QStringLiteral("\\r");
    else if (b == '\t') out += QStringLiteral("\\t");
    else out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
  };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    for (size_t k = 1; k < n; ++k) {
      if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) n = 0;
    }
    if (n == 1) {
      if (b < 0x20 || b == 0x7F) {
        escape(b);
      } else {
        if (b == '\\') out += QLatin1Char('\\');
        out += QLatin1Char(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    const QString ch = n > 0 ? QString::fromUtf8(bytes.data() + i, static_cast<int>(n)) : QString();
    const bool replacement = ch.contains(QChar(0xFFFD)) && bytes.compare(i, n, "\xEF\xBF\xBD") != 0;
    if (n == 0 || ch.isEmpty() || replacement) {
      escape(b);
      ++i;
      continue;
    }
    out += ch;
    i += n;
  }
  return out;
}

// A name for the line under the table: a long one keeps its beginning and
// its end (the tool tip names it whole).
QString ShortName(const QString& name) {
  constexpr int kMost = 60;
  if (name.size() <= kMost) return name;
  int head = kMost / 2 - 1, tail = kMost / 2 - 1;
  if (name[head - 1].isHighSurrogate()) --head;
  if (name[name.size() - tail].isLowSurrogate()) --tail;
  return name.left(head) + QChar(0x2026) + name.right(tail);
}

}  // namespace

QDownload::QDownload(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), ui(new Ui::QDownload) {
  ui->setupUi(this);
  setModal(true);
  diskSpace_ = [](const QString& folder, float* freeMB, float* totalMB) {
    return CStorage::getDiskSpaceM(folder, freeMB, totalMB);
  };
  chooser_ = [](QWidget* p, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(p, title, start, QFileDialog::ShowDirsOnly);
  };
  GetDownloadPath();
  SaveDownloadPath();
  setStyleSheet(QString::fromLatin1(kStyle));
  ui->pathEdit->setText(downloadPath_);

  QTableWidget* t = ui->tableWidget;
  t->setColumnCount(kColumns);
  RetranslateTable();
  // Size a little wider than 70 pixels: its German header.
  const int widths[kColProgress] = {20, 40, 85, 310};
  for (int c = 0; c < kColProgress; ++c) t->setColumnWidth(c, widths[c]);
  t->horizontalHeader()->setStretchLastSection(true);
  t->horizontalHeader()->setFixedHeight(30);
  t->verticalHeader()->setDefaultSectionSize(18);
  t->verticalHeader()->setHighlightSections(false);
  // The table takes the keyboard: Space ticks or unticks the current row.
  t->setFocusPolicy(Qt::StrongFocus);
  t->installEventFilter(this);
  ui->checkAllCBox->raise();

  // Keyboard: Enter starts, Escape closes (asking while downloading).
  auto* start = new QShortcut(QKeySequence(Qt::Key_Return), this);
  connect(start, &QShortcut::activated, this, [this] {
    if (ui->startButton->isEnabled()) on_startButton_clicked();
  });
  auto* startEnter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  connect(startEnter, &QShortcut::activated, start, &QShortcut::activated);

  connect(this, &QDownload::SendStartDownloadSignal, this, &QDownload::RecvStartDownloadSlot);
  connect(this, &QDownload::SendFinishDownloadSignal, this, &QDownload::RecvFinishDownloadSlot);
  connect(this, &QDownload::SendSelectRow, this, &QDownload::RecvSelectRow);
  RecoverLeftovers();
}

void QDownload::RecoverLeftovers() {
  if (downloadPath_.isEmpty()) return;
  // Names are taken as the file system holds them: a name in no encoding,
  // or as long as a name may be, is dealt with as any other.
  const std::string dir = QFile::encodeName(downloadPath_).toStdString();
  const std::vector<std::string> names = FileNames(dir);
  auto shown = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return ShownName(slash == std::string::npos ? path : path.substr(slash + 1));
  };
  const std::string converting = QFile::encodeName(kConvertingSuffix).toStdString();
  const std::string removing = QFile::encodeName(kRemovingSuffix).toStdString();
  std::vector<std::pair<std::string, std::string>> work;  // stream file to convert, target
  QStringList notMoved;  // leftovers that could not be taken up (named to the user)
  // Stream data that a killed run was converting here: converted again.
  for (const std::string& name : names) {
    if (!EndsWith(name, converting)) continue;
    const std::string path = dir + "/" + name;
    const std::string base = name.substr(0, name.size() - converting.size());
    work.emplace_back(path, CFileDownload::FitName(dir + "/" + base, ".mp4"));
    Log(LOG_WARNING, "[DOWNLOAD]Leftover download(%s) of an earlier run is converted again!!!", path.c_str());
  }
  // The stream data of a download that was killed: it is moved aside at
  // once (a new download of the recording may start), under a name that
  // says it is being converted until it is.
  for (const std::string& name : names) {
    if (!EndsWith(name, ".mp4.tmp")) continue;
    const std::string path = dir + "/" + name;
    const std::string target = path.substr(0, path.size() - 4);
    const std::string moved = ConvertingName(target);
    if (!CFileDownload::RenameNoReplace(path, moved)) {
      Log(LOG_ERROR, "[DOWNLOAD]Leftover file(%s) could not be moved, ret(%d)!!!", path.c_str(), errno);
      notMoved << shown(path);
      continue;
    }
    Log(LOG_WARNING, "[DOWNLOAD]Leftover download(%s) of an earlier run is converted as %s!!!", path.c_str(),
        moved.c_str());
    work.emplace_back(moved, target);
  }
  // A half-written MP4 file of a conversion that was killed cannot be
  // played: it goes (the stream data it came from is converted above when
  // it is still there). It is moved out of the conversions' way first and
  // removed only when the user is told, so that one a killed run had
  // moved is still there to be named by the next.
  std::vector<std::pair<std::string, QString>> halfWritten;  // file to remove, its name as made
  for (const std::string& name : names) {
    if (EndsWith(name, ".mp4.part" + removing))
      halfWritten.emplace_back(dir + "/" + name, ShownName(name.substr(0, name.size() - removing.size())));
  }
  for (const std::string& name : names) {
    if (!EndsWith(name, ".mp4.part")) continue;
    const std::string path = dir + "/" + name;
    const std::string aside = path + removing;
    if (name.size() + removing.size() <= CFileDownload::kMaxNameBytes && CFileDownload::RenameNoReplace(path, aside)) {
      halfWritten.emplace_back(aside, ShownName(name));
    } else {
      halfWritten.emplace_back(path, ShownName(name));
    }
  }
  auto removeHalfWritten = [halfWritten] {
    QStringList removed;
    for (const auto& h : halfWritten) {
      if (std::remove(h.first.c_str()) == 0) {
        removed << h.second;
        Log(LOG_WARNING, "[DOWNLOAD]Half-written file(%s) of an earlier run removed!!!", h.first.c_str());
      } else {
        Log(LOG_ERROR, "[DOWNLOAD]Half-written file(%s) could not be removed, ret(%d)!!!", h.first.c_str(), errno);
      }
    }
    return removed;
  };
  auto removedText = [](const QStringList& removed) {
    return tr("half-written files removed: %1").arg(removed.size()) + QStringLiteral(" (") +
           removed.join(QStringLiteral(", ")) + QStringLiteral(")");
  };
  if (work.empty()) {
    const QStringList removed = removeHalfWritten();
    QStringList line, tip;
    if (!notMoved.isEmpty()) {
      const QString text = tr("Interrupted downloads of an earlier run not converted: %1").arg(notMoved.size());
      line << text + QStringLiteral(" (") + ShortName(notMoved.last()) + QStringLiteral(")");
      tip << text + QStringLiteral(" (") + notMoved.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (!removed.isEmpty()) {
      const QString text = tr("Half-written files of an earlier run removed: %1").arg(removed.size());
      line << text + QStringLiteral(" (") + ShortName(removed.last()) + QStringLiteral(")");
      tip << text + QStringLiteral(" (") + removed.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (!line.isEmpty()) ShowStatus(line.join(QStringLiteral("; ")), tip.join(QStringLiteral("; ")));
    return;
  }
  ShowStatus(tr("Interrupted downloads of an earlier run are being converted: %1").arg(work.size()));
  recovery_ = std::thread([this, work, notMoved, removeHalfWritten, removedText, shown] {
    QStringList converted, partial, notConverted, keptData;
    for (const auto& w : work) {
      // The kill may have cut the download's last chunk: it is converted
      // under the partial name, and takes the recording's own name only
      // when every chunk, to the last, was whole. Neither takes the place
      // of a file already there: each gets the next free name.
      const std::string partialName = CFileDownload::FreeName(CFileDownload::PartialName(w.second));
      ConvertReport report;
      const ConvertOutcome outcome = CFileDownload::ConvertStreamFile(w.first, partialName, &report, true);
      std::string made = partialName;
      if (outcome == ConvertOutcome::kConverted && report.read.end == StreamEnd::kComplete) {
        const std::string whole = CFileDownload::FreeName(w.second);
        if (CFileDownload::RenameNoReplace(partialName, whole)) {
          made = whole;
          Log(LOG_INFO, "[DOWNLOAD]Leftover download(%s) converted whole into %s!!!", w.first.c_str(), whole.c_str());
        } else {
          Log(LOG_ERROR, "[DOWNLOAD]Rename file(%s) failed, ret(%d)!!!", partialName.c_str(), errno);
        }
      }
      if (outcome == ConvertOutcome::kConverted) {
        std::remove(w.first.c_str());
      } else {
        std::string kept = CFileDownload::KeepName(w.second);
        if (!CFileDownload::RenameNoReplace(w.first, kept)) kept = w.first;
        keptData << shown(kept);
      }
      if (outcome == ConvertOutcome::kFailed) {
        notConverted << shown(w.first);
        Log(LOG_ERROR, "[DOWNLOAD]Leftover download(%s) could not be converted; its data is kept!!!", w.first.c_str());
        continue;
      }
      (made == partialName ? partial : converted) << shown(made);
    }
    const QStringList removed = removeHalfWritten();
    PostQueued(this, [this, converted, partial, notConverted, notMoved, keptData, removed, removedText] {
      QStringList text, tip;
      // The line (two lines under the table) names the last file made; the
      // tool tip names every file.
      auto add = [&](const QString& what, const QStringList& names, bool nameInLine) {
        text << (nameInLine ? what + QStringLiteral(" (") + ShortName(names.last()) + QStringLiteral(")") : what);
        tip << what + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
      };
      if (!converted.isEmpty())
        add(tr("Interrupted downloads of an earlier run converted: %1").arg(converted.size()), converted, true);
      if (!partial.isEmpty())
        add(tr("Interrupted downloads of an earlier run kept as partial files: %1").arg(partial.size()), partial, true);
      const QStringList untold = notConverted + notMoved;
      if (!untold.isEmpty()) {
        // The line names one that could not even be taken up (its data
        // lies under its own name); the others' data is named below.
        add(tr("Interrupted downloads of an earlier run not converted: %1").arg(untold.size()), untold,
            !notMoved.isEmpty());
      }
      if (!keptData.isEmpty()) {
        // Beside files made, the data is kept "as well"; either way the
        // line names what was kept, so the user can find it.
        const bool alone = converted.isEmpty() && partial.isEmpty();
        add(alone ? tr("downloaded data kept: %1").arg(keptData.size())
                  : tr("downloaded data kept as well: %1").arg(keptData.size()),
            keptData, true);
      }
      if (!removed.isEmpty()) {
        text << tr("half-written files removed: %1").arg(removed.size());
        tip << removedText(removed);
      }
      if (tip.isEmpty()) tip = text;
      ShowStatus(text.join(QStringLiteral("; ")), tip.join(QStringLiteral("; ")));
    });
  });
}

void QDownload::WaitForRecovery() {
  if (recovery_.joinable()) recovery_.join();
}

QDownload::~QDownload() {
  hide();
  idle_ = true;  // no pause signal from here on
  JoinStarter();
  WaitForRecovery();
  // Every download ends here: each converts what arrived, and is waited for.
  QList<CFileDownload*> running;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    for (auto& job : jobs_) {
      if (job.download != nullptr) running.push_back(job.download);
    }
  }
  for (CFileDownload* d : running) d->stopDownload();
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    for (auto& job : jobs_) job.download = nullptr;
    jobs_.clear();
  }
  qDeleteAll(running);
  delete ui;
}

void QDownload::RetranslateTable() {
  ui->tableWidget->setHorizontalHeaderLabels(
      {QString(), tr("No."), tr("Size(MB)"), tr("File name"), tr("Progress")});
}

void QDownload::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RetranslateTable();
  }
  QDialog::changeEvent(event);
}

// ---------------------------------------------------------------------------
// The folder

void QDownload::GetDownloadPath() {
  dbPath_ = GetAppDirPath() + QStringLiteral("/download.db");
  QString folder, error;
  if (!downloadfolder::Load(dbPath_, &folder, &error)) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QDownload::GetDownloadPath", __LINE__,
        QFile::encodeName(dbPath_).constData(), -1);
    Log(LOG_ERROR, "[DOWNLOAD]download.db: %s", error.toUtf8().constData());
    dbPath_.clear();  // nothing is kept until the user browses
    downloadPath_.clear();
    return;
  }
  if (!error.isEmpty()) Log(LOG_ERROR, "[DOWNLOAD]download.db: %s", error.toUtf8().constData());  // kept aside
  downloadPath_ = folder.isEmpty() ? downloadfolder::DefaultFolder() : folder;
}

bool QDownload::SaveDownloadPath() {
  if (dbPath_.isEmpty()) return false;
  downloadPath_ = downloadfolder::Normalise(downloadPath_);
  if (!downloadPath_.isEmpty()) QDir().mkpath(downloadPath_);
  QString error;
  if (!downloadfolder::Save(dbPath_, downloadPath_, &error)) {
    Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", "QDownload::SaveDownloadPath", __LINE__,
        QFile::encodeName(dbPath_).constData(), -1);
    Log(LOG_ERROR, "[DOWNLOAD]download.db: %s", error.toUtf8().constData());
    return false;
  }
  return true;
}

void QDownload::on_browseButton_clicked() {
  const QString chosen = chooser_(this, tr("Choose a Target Directory"), downloadPath_);
  if (!chosen.isEmpty()) {
    downloadPath_ = chosen;
    if (dbPath_.isEmpty()) dbPath_ = GetAppDirPath() + QStringLiteral("/download.db");
    SaveDownloadPath();
  }
  ui->pathEdit->setText(downloadPath_);
}

// ---------------------------------------------------------------------------
// The table

void QDownload::setDevInfo(const DeviceInfo_s& device) {
  const QByteArray peer(device.szLicense, static_cast<int>(strnlen(device.szLicense, sizeof device.szLicense)));
  if (!peer.isEmpty() && peer == szLicense_)
    szPasswd_ = QByteArray(device.szPasswd, static_cast<int>(strnlen(device.szPasswd, sizeof device.szPasswd)));
}

void QDownload::updateTabelWidget(QByteArray peer, QByteArray password, QMap<QString, MEDIA_FILE_S> files) {
  if (!idle_) return;  // the table stays as it is while downloads run
  szLicense_ = peer.left(static_cast<int>(strnlen(peer.constData(), 63)));
  szPasswd_ = password.left(static_cast<int>(strnlen(password.constData(), 63)));
  files_ = files;
  QTableWidget* t = ui->tableWidget;
  t->setRowCount(0);
  int row = 0;
  for (auto it = files_.constEnd(); it != files_.constBegin();) {
    --it;
    t->insertRow(row);
    auto* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    check->setCheckState(Qt::Unchecked);
    t->setItem(row, kColCheck, check);
    t->setItem(row, kColNumber, new QTableWidgetItem(QString::number(row + 1)));
    t->setItem(row, kColSize,
               new QTableWidgetItem(QString::asprintf("%0.2f", double(it.value().nFileSize) / 1024 / 1024)));
    t->setItem(row, kColName, new QTableWidgetItem(it.key()));
    t->setItem(row, kColProgress, new QTableWidgetItem(QString()));
    for (int c = 0; c < kColumns; ++c) t->item(row, c)->setTextAlignment(Qt::AlignCenter);
    ++row;
  }
  ui->checkAllCBox->setChecked(false);
}

void QDownload::on_checkAllCBox_stateChanged(int state) {
  if (state == Qt::PartiallyChecked) return;
  for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
    ui->tableWidget->item(r, kColCheck)->setCheckState(state == Qt::Checked ? Qt::Checked : Qt::Unchecked);
}

void QDownload::RecvSelectRow(int row) { ui->tableWidget->selectRow(row); }

void QDownload::ShowRowText(int row, const QString& text, const QString& tip) {
  QTableWidgetItem* item = ui->tableWidget->item(row, kColProgress);
  if (item == nullptr) return;
  item->setText(text);
  item->setToolTip(tip);
}

void QDownload::UpdateProgress(const QString& key, int percent) {
  int row = -1;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end() || it->stopping) return;
    row = it->row;
  }
  ShowRowText(row, QString::number(std::min(percent, 100)) + QLatin1Char('%'));
}

// ---------------------------------------------------------------------------
// Jobs

int QDownload::JobCount() {
  std::unique_lock<std::mutex> lock(jobsMutex_);
  return jobs_.size();
}

void QDownload::SetControlsEnabled(bool enable) {
  if (idle_ == enable) return;
  idle_ = enable;
  ui->checkAllCBox->setEnabled(enable);
  ui->startButton->setEnabled(enable);
  ui->browseButton->setEnabled(enable);
  ui->tableWidget->setEnabled(enable);
  emit sendVideoWinPause(!enable);
}

void QDownload::on_startButton_clicked() {
  if (!idle_) return;
  if (!downloadPath_.isEmpty()) QDir().mkpath(downloadPath_);
  SetControlsEnabled(false);
  if (!recovery_.joinable()) ShowStatus(QString());
  // The jobs are made without the lock (nothing else changes them while the
  // controls are disabled and no download runs) and put in at once.
  QHash<QString, DownloadJob_S> made;
  QSet<QString> targets;
  QTableWidget* t = ui->tableWidget;
  for (int row = 0; row < t->rowCount(); ++row) {
    ShowRowText(row, QString());
    if (t->item(row, kColCheck)->checkState() != Qt::Checked) continue;
    const QString name = t->item(row, kColName)->text();
    auto f = files_.constFind(name);
    if (f == files_.constEnd()) continue;
    QString target = downloadfolder::TargetFor(downloadPath_, name);
    if (target.isEmpty()) {
      Log(LOG_WARNING, "[DOWNLOAD]No file name in the folder for the recording(%s)!!!", name.toUtf8().constData());
      continue;
    }
    // Two names that give one file name: the later one gets a number.
    for (int n = 2; targets.contains(target); ++n)
      target = downloadfolder::TargetFor(downloadPath_, name.left(name.lastIndexOf(QLatin1Char('.'))) +
                                                            QStringLiteral(" (%1).x").arg(n));
    targets.insert(target);
    const QByteArray camera = CameraName(f.value());
    DownloadJob_S job;
    job.row = row;
    job.state = kWaiting;
    job.szLicense = szLicense_;
    job.szTarget = QFile::encodeName(target);
    job.size = f.value().nFileSize;
    made.insert(QString::fromLatin1(camera), job);
  }
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    jobs_ = made;
  }
  if (made.isEmpty()) {
    SetControlsEnabled(true);
  } else {
    emit SendStartDownloadSignal();
  }
}

void QDownload::RecvStartDownloadSlot() {
  if (idle_) return;
  QString key;
  DownloadJob_S job;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->state != kWaiting) return;  // one at a time: the next starts when this one ends
    }
    // The waiting jobs in the order of their rows.
    int best = -1;
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (best < 0 || it->row < best) {
        best = it->row;
        key = it.key();
      }
    }
    if (key.isEmpty()) {
      lock.unlock();
      SetControlsEnabled(true);
      return;
    }
    job = jobs_.value(key);
  }

  // Room for the recording and 10 MB more in the folder's file system.
  float freeMB = 0, totalMB = 0;
  diskSpace_(QFileInfo(QFile::decodeName(job.szTarget)).absolutePath(), &freeMB, &totalMB);
  if ((double(freeMB) - 10) * 1024 * 1024 <= double(job.size)) {
    Log(LOG_WARNING, "%s(%d):Download failed, disk is full!!!", "QDownload::RecvStartDownloadSlot", __LINE__);
    CMessageBox().showMessage(tr("Download"), tr("Download failed, disk is full !"), false);
    SetControlsEnabled(true);
    return;  // the waiting jobs stay
  }

  auto* download = new CFileDownload();
  download->SetFileSize(job.size);
  download->SetCallback(&QDownload::DownloadNotify, this);
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    it->state = kStarting;
    it->download = download;
  }
  // The connect may block: it runs on the starter thread, never here.
  JoinStarter();
  const QByteArray peer = job.szLicense;
  const QByteArray password = szPasswd_;
  const QByteArray name = key.toLatin1().left(255);
  const QByteArray target = job.szTarget;
  starter_ = std::thread([this, download, key, peer, password, name, target] {
    const int r = download->startDownload(peer.constData(), password.constData(), name.constData(),
                                          target.constData());
    PostQueued(this, [this, key, download, r] { StartDone(key, download, r); });
  });
}

void QDownload::JoinStarter() {
  if (starter_.joinable()) starter_.join();
}

void QDownload::StartDone(const QString& key, CFileDownload* download, int result) {
  JoinStarter();
  bool ours = false, stopping = false;
  int row = -1;
  QByteArray target;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    if (it != jobs_.end() && it->download == download && it->ended) {
      jobs_.erase(it);  // its end came first: below it is waited for and deleted
    } else if (it != jobs_.end() && it->download == download) {
      ours = true;
      stopping = it->stopping;
      row = it->row;
      target = it->szTarget;
      if (result == 0) {
        it->state = kRunning;
      } else {
        jobs_.erase(it);
      }
    }
  }
  if (!ours) {
    // It ended before its start was told: its thread has ended or ends now.
    download->stopDownload();
    delete download;
  } else if (result != 0) {
    Log(LOG_WARNING, "%s(%d):Download file(%s) failed, ret(%d)!!!", "QDownload::RecvStartDownloadSlot", __LINE__,
        target.constData(), result);
    ShowRowText(row, stopping ? QString() : tr("Failed"));
    delete download;
  } else if (stopping) {
    // Stopped while it started: it converts what came (nothing, or little)
    // and its end removes it.
    download->RequestStop();
    return;
  } else {
    emit SendSelectRow(row);
    Log(LOG_INFO, "[DOWNLOAD]Start file(%s) success!!!", target.constData());
    return;
  }
  if (JobCount() == 0) {
    SetControlsEnabled(true);
  } else {
    emit SendStartDownloadSignal();
  }
}

int QDownload::DownloadNotify(uint32_t total, uint32_t received, int code, CFileDownload* download, void* user) {
  static_cast<QDownload*>(user)->setDownload(total, received, code, download);
  return 0;
}

void QDownload::setDownload(uint32_t total, uint32_t received, int code, CFileDownload* download) {
  QString key;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->download == download) {
        key = it.key();
        break;
      }
    }
    if (key.isEmpty()) {
      Log(LOG_WARNING, "%s(%d):Can't find handle!!!", "QDownload::setDownload", __LINE__);
      return;
    }
  }
  // A recording listed without a size counts as whole once it has ended.
  const int percent = total > 0 ? static_cast<int>(uint64_t(received) * 100 / total) : 0;
  if (code == kDownloadProgress) {
    PostQueued(this, [this, key, percent] { UpdateProgress(key, percent); });
    return;
  }
  if (code == kDownloadConverting) {
    PostQueued(this, [this, key] {
      int row = -1;
      {
        std::unique_lock<std::mutex> lock(jobsMutex_);
        auto it = jobs_.find(key);
        if (it == jobs_.end()) return;
        row = it->row;
      }
      ShowRowText(row, tr("Converting"));
    });
    return;
  }
  if (code == kDownloadEnded) {
    // The row shows how it ended before the job goes (both queued, in order).
    const DownloadResult result = download->Result();
    PostQueued(this, [this, key, result] { ShowEnd(key, result); });
    emit SendFinishDownloadSignal(key);  // queued: emitted on the download's thread
  }
}

QStringList QDownload::LossTexts(const ConvertReport& r) {
  QStringList parts;
  if (r.PicturesLost() > 0)
    parts << tr("%1 of %n picture(s)", nullptr, static_cast<int>(std::min<uint32_t>(r.PicturesIn(), INT32_MAX)))
                 .arg(r.writer.picturesWritten);
  if (r.SoundLost() > 0) {
    const double rate = r.sampleRate > 0 ? r.sampleRate : 8000.0;
    const QString lostSeconds = QString::number(static_cast<double>(r.SoundLost()) / rate, 'f', 1);
    if (r.SoundLost() >= r.SoundIn()) {
      parts << tr("no sound (%1 s lost)").arg(lostSeconds);
    } else {
      parts << tr("%1 s of %2 s of sound lost")
                   .arg(lostSeconds, QString::number(static_cast<double>(r.SoundIn()) / rate, 'f', 1));
    }
  }
  if (r.read.unknownStretches > 0) {
    const uint64_t bytes = r.read.unknownBytes;
    const QString size = bytes <= uint64_t(INT32_MAX) ? tr("%n byte(s)", nullptr, static_cast<int>(bytes))
                                                     : tr("%1 bytes").arg(bytes);
    parts << tr("%n part(s) of the file not understood (%1)", nullptr,
                static_cast<int>(std::min<uint32_t>(r.read.unknownStretches, INT32_MAX)))
                 .arg(size);
  }
  if (r.TailLost()) {
    parts << (r.read.cutType == 1   ? tr("the last picture is cut short")
              : r.read.cutType == 2 ? tr("the last sound chunk is cut short")
                                    : tr("the file ends inside a chunk"));
  }
  if (r.read.end == StreamEnd::kReadError) parts << tr("the file could not be read to its end");
  if (parts.isEmpty()) parts << tr("the MP4 file could not take everything");
  return parts;
}

void QDownload::ShowEnd(const QString& key, const DownloadResult& r) {
  int row = -1;
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return;
    row = it->row;
    // Stopped before its end (a stop that came after the whole recording
    // changed nothing), or before anything came.
    stopped = r.end == DownloadEnd::kStopped || (it->stopping && r.end == DownloadEnd::kNothing);
    it->stopping = true;  // the row keeps this text
  }
  const QString name = ui->tableWidget->item(row, kColName) ? ui->tableWidget->item(row, kColName)->text() : key;
  const EndText text = DescribeEnd(name, r, stopped);
  ShowRowText(row, text.cell, text.tip);
  ShowStatus(text.line, name + QStringLiteral(": ") + text.tip);
}

QDownload::EndText QDownload::DescribeEnd(const QString& name, const DownloadResult& r, bool stopped) {
  const QString mp4 = QFile::decodeName(QByteArray::fromStdString(r.mp4));
  const QString kept = QFile::decodeName(QByteArray::fromStdString(r.kept));
  const int percent = r.total > 0 ? static_cast<int>(std::min<uint64_t>(100, uint64_t(r.received) * 100 / r.total)) : 0;
  // What did not reach the MP4 file, per kind, and what it holds that no
  // player can show.
  const QStringList lost = r.outcome == ConvertOutcome::kPartial ? LossTexts(r.report) : QStringList();
  const QString lostText = lost.join(QStringLiteral("; "));
  QStringList notes;
  if (r.outcome != ConvertOutcome::kFailed && r.report.writer.picturesBeforeKeyFrame > 0)
    notes << tr("%n picture(s) before the first key frame cannot be shown", nullptr,
                static_cast<int>(std::min<uint32_t>(r.report.writer.picturesBeforeKeyFrame, INT32_MAX)));
  // The row's cell, its tool tip (whole sentences, whole paths) and the
  // line under the table (the state and the names of the files kept).
  QString cell, tip, head;
  auto andLost = [&](const QString& text) { return lost.isEmpty() ? text : text + QStringLiteral("; ") + lostText; };
  if (r.outcome == ConvertOutcome::kFailed && !kept.isEmpty()) {
    cell = head = tr("Not converted");
    tip = tr("The recording could not be converted into an MP4 file. "
             "The downloaded data is kept in:\n%1").arg(kept);
  } else if (r.end == DownloadEnd::kFileFailed) {
    cell = tr("Failed");
    head = tip = tr("The file could not be made in the folder.");
  } else if (stopped) {
    cell = tr("Stopped");
    if (mp4.isEmpty()) {
      head = tip = tr("Stopped before anything was received.");
    } else {
      head = andLost(tr("Stopped at %1%").arg(percent));
      tip = tr("Stopped at %1%. The part received is kept in:\n%2").arg(percent).arg(mp4);
      if (!lost.isEmpty()) tip += QStringLiteral("\n") + lostText;
    }
  } else if (r.end == DownloadEnd::kNothing) {
    cell = tr("No data");
    head = tip = tr("The camera sent nothing for 10 seconds.");
  } else if (r.end == DownloadEnd::kSilent) {
    cell = tr("Incomplete");
    head = andLost(tr("The camera stopped sending at %1%").arg(percent));
    tip = tr("The camera stopped sending at %1%. The part received is kept in:\n%2").arg(percent).arg(mp4);
    if (!lost.isEmpty()) tip += QStringLiteral("\n") + lostText;
  } else if (r.end == DownloadEnd::kWriteFailed) {
    cell = tr("Failed");
    head = tr("The downloaded data could not be written to the disk.");
    tip = mp4.isEmpty() ? head
                        : tr("The downloaded data could not be written to the disk. "
                             "The part received is kept in:\n%1").arg(mp4);
  } else if (r.outcome == ConvertOutcome::kFailed) {
    cell = tr("Failed");
    head = tip = tr("The recording could not be converted into an MP4 file.");
  } else if (r.outcome == ConvertOutcome::kPartial) {
    cell = tr("Incomplete");
    head = tr("Incomplete: %1").arg(lostText);
    tip = tr("Not everything could be converted: %1. The MP4 file is %2. The downloaded data is kept in:\n%3")
              .arg(lostText, mp4, kept);
  } else {
    cell = QStringLiteral("100%");
    head = tr("Downloaded to %1").arg(QFileInfo(mp4).fileName());
    tip = tr("Downloaded to:\n%1").arg(mp4);
  }
  if (!notes.isEmpty()) {
    head += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
    tip += QStringLiteral("\n") + notes.join(QStringLiteral("; "));
  }
  const bool whole = cell == QStringLiteral("100%");
  QStringList files;
  if (!mp4.isEmpty() && !whole) files << QFileInfo(mp4).fileName();
  if (!kept.isEmpty()) files << QFileInfo(kept).fileName();
  QString line = name + QStringLiteral(": ") + head;
  if (!files.isEmpty()) line += QStringLiteral(" \u2013 ") + tr("kept: %1").arg(files.join(QStringLiteral(", ")));
  return EndText{cell, line, tip};
}

void QDownload::ShowStatus(const QString& line, const QString& tip) {
  ui->statusLabel->setText(line);
  QString full = tip.isEmpty() ? line : tip;
  full.replace(QLatin1Char('\n'), QLatin1Char(' '));
  ui->statusLabel->setToolTip(full);
}

QString QDownload::StatusText() const { return ui->statusLabel->toolTip(); }
QString QDownload::StatusLine() const { return ui->statusLabel->text(); }

void QDownload::RecvFinishDownloadSlot(QString key) {
  RemoveDownload(key);
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    if (it != jobs_.end() && it->ended) return;  // StartDone goes on
  }
  if (JobCount() == 0) {
    SetControlsEnabled(true);
  } else {
    emit SendStartDownloadSignal();
  }
}

void QDownload::RemoveDownload(const QString& key) {
  CFileDownload* download = nullptr;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    auto it = jobs_.find(key);
    if (it == jobs_.end()) return;
    if (it->state == kStarting) {
      // Its start has not been told yet: StartDone removes it.
      it->ended = true;
      return;
    }
    download = it->download;
  }
  // Outside the lock: the wait ends a thread whose last notification takes it.
  if (download != nullptr) download->stopDownload();
  std::unique_lock<std::mutex> lock(jobsMutex_);
  jobs_.remove(key);
  lock.unlock();
  delete download;
}

void QDownload::StopAllDownloads() {
  QList<CFileDownload*> stopping;
  QList<int> rows;
  {
    std::unique_lock<std::mutex> lock(jobsMutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->state == kWaiting) {
        it = jobs_.erase(it);
        continue;
      }
      if (!it->stopping) {
        it->stopping = true;
        rows.push_back(it->row);
        // A starting one is stopped by StartDone once its start returns.
        if (it->state == kRunning) stopping.push_back(it->download);
      }
      ++it;
    }
  }
  for (int row : rows) ShowRowText(row, tr("Stopping"));
  // The running download stops its camera at once and converts what came;
  // its end notification removes it and enables the controls.
  for (CFileDownload* d : stopping) d->RequestStop();
  if (JobCount() == 0 && !idle_) SetControlsEnabled(true);
}

void QDownload::CameraDownloadsEnded(const QByteArray& peer) {
  Log(LOG_INFO, "[DOWNLOAD]Device(%s) ended its downloads, %d file(s) still listed!!!", peer.constData(), JobCount());
}

void QDownload::on_stopButton_clicked() {
  if (!idle_) StopAllDownloads();
}

void QDownload::on_closeButton_clicked() {
  if (idle_) {
    // Not close(): that comes back here through reject() while the window
    // is closing, and the window stays.
    QDialog::reject();
    return;
  }
  const int answer =
      CMessageBox().showMessage(tr("Download"), tr("It is downloading, are you sure you want to close?"), true);
  if (answer == QMessageBox::No) return;
  hide();
  StopAllDownloads();
  close();
}

void QDownload::reject() { on_closeButton_clicked(); }

bool QDownload::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->tableWidget && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    const int row = ui->tableWidget->currentRow();
    if (row >= 0 && ui->tableWidget->isEnabled()) {
      QTableWidgetItem* check = ui->tableWidget->item(row, kColCheck);
      check->setCheckState(check->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Dragging the frameless window by its title bar

void QDownload::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void QDownload::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && dragging_ && dragOffset_.y() < ui->titleLabel->height()) {
    move(event->globalPos() - dragOffset_);
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void QDownload::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}
