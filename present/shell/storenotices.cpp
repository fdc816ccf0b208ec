/*
 * Turns the load reports of the program's stores (settings, user store, remembered users, camera
 * list, record settings, download folder, identity file) into translated paragraphs for the user,
 * and logs each one. TakeSnapshot records, before those stores are opened, whether the data folder
 * held anything of the program, and the Text functions read that snapshot. A store found missing
 * is therefore reported only when the program ran there before, so a first start stays quiet. A
 * new data folder on a full disk gets a single paragraph from UserStoreText, and DataDiskText then
 * stays empty. Show gathers the non-empty paragraphs into one message box.
 */
#include "storenotices.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "log.h"
#include "messagebox.h"
#include "textcodec.h"

namespace storenotice {

namespace {

// True when the data folder shows that a start reached the main window. Every "was missing" notice
// depends on it, and ResetSnapshot sets it back to false.
bool g_ranBefore = false;
// The data folder the snapshot was taken of, and whether anything of the
// program was stored there before this start.
QString g_folder;
// Covers more than g_ranBefore: it starts from that flag, and the user stores that a login-only
// start makes also set it.
bool g_heldData = false;

// The free space on the disk of folder, when it is less than the stores
// need; -1 when there is room or the disk cannot be asked.
long long ScarceRoom(const QString& folder) {
  // A failing statvfs is read as "room", so a disk that cannot be asked never raises a notice.
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return -1;
  // f_bavail counts the blocks an unprivileged user may still write, and f_frsize is their size.
  // For example, 1000 blocks of 4096 bytes give 4096000 bytes, which is reported only when it is
  // below kDataDiskRoom.
  const unsigned long long free = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  // A disk with 0 bytes free returns 0, not -1, so callers test for >= 0 to mean "scarce".
  return free >= kDataDiskRoom ? -1 : static_cast<long long>(free);
}

// A data folder made at this start on a full disk: nothing of it can be
// lost, the user store alone says what happened.
bool FreshOnFullDisk(const QString& folder) {
  // All three conditions must hold. The folder must be the exact string the snapshot was taken of,
  // nothing may have been stored there before, and the disk must be short of room. After
  // ResetSnapshot, g_folder is empty and the answer is always false.
  return !g_folder.isEmpty() && folder == g_folder && !g_heldData && ScarceRoom(folder) >= 0;
}

// The context matches the one given to QT_TRANSLATE_NOOP below, so the strings marked there are
// found in the translation at run time.
QString Tr(const char* text) { return QCoreApplication::translate("StoreNotice", text); }

// An empty text logs nothing, so every Text function can call this whether or not it built a
// notice.
void LogNotice(const QString& text) {
  if (!text.isEmpty()) Log(LOG_WARNING, "[CLIENT]Store notice: %s!!!", ToGbk(text).constData());
}

}  // namespace

// Call this before any store is opened or created. Otherwise a file the program has just made
// would count as data from an earlier run, and first-start notices would appear.
void TakeSnapshot(const QString& dataFolder) {
  // Only a start that reached the main window counts: a start that ended at
  // the login made the user stores alone, and the main window's stores are
  // not missing there but never made.
  g_ranBefore = QFileInfo::exists(dataFolder + QLatin1Char('/') + QLatin1String(kRanMarker));
  // Any of the main window's own stores is enough to count as an earlier run, even when the marker
  // file is absent.
  for (const char* name : {"norvik.db", "storage.db", "download.db"})
    if (QFileInfo::exists(dataFolder + QLatin1Char('/') + QLatin1String(name))) g_ranBefore = true;
  g_folder = dataFolder;
  // A folder that ran before also held data, so g_heldData starts from g_ranBefore and can only
  // grow.
  g_heldData = g_ranBefore;
  // These stores exist after a start that ended at the login. They mark the folder as holding
  // data, but they do not mean the program ran there before.
  for (const char* name : {"users.db", "localusr.db", "velko.ini"})
    if (QFileInfo::exists(dataFolder + QLatin1Char('/') + QLatin1String(name))) g_heldData = true;
}

// Writes the marker that TakeSnapshot looks for on later starts. Returns true when the marker was
// already there or was written. On failure it logs the reason and returns false.
bool MarkRan(const QString& dataFolder) {
  const QString path = dataFolder + QLatin1Char('/') + QLatin1String(kRanMarker);
  // An existing marker is left untouched, so its content and timestamp stay those of the first
  // run.
  if (QFileInfo::exists(path)) return true;
  QFile file(path);
  // A write of 0 or -1 bytes counts as a failure, just as a failed open does.
  const bool made = file.open(QIODevice::WriteOnly) &&
                    file.write("VelkoPC reached its main window with this data folder; from now on a missing store "
                               "here is told at start.\n") > 0;
  if (!made)
    Log(LOG_WARNING, "[CLIENT]The marker(%s) cannot be written: %s!!!", ToGbk(path).constData(),
        ToGbk(file.errorString()).constData());
  return made;
}

// Clears the snapshot, so FreshOnFullDisk answers false and no store counts as missing until
// TakeSnapshot runs again.
void ResetSnapshot() {
  g_ranBefore = false;
  g_folder.clear();
  g_heldData = false;
}

bool RanBefore() { return g_ranBefore; }

// Gives a paragraph only when the data folder's disk is short of room. It is empty when there is
// room, when statvfs fails, or when the folder is new, because UserStoreText covers that case.
QString DataDiskText(const QString& dataFolder) {
  const long long free = ScarceRoom(dataFolder);
  if (free < 0) return QString();
  // Nothing stored there yet, so nothing is lost: the user store's
  // paragraph says what the full disk means for this start.
  if (FreshOnFullDisk(dataFolder)) return QString();
  // The free bytes are shown in KB and the needed room in MB. For example, 524288 bytes free
  // appear as "512 KB".
  const QString text =
      Tr(QT_TRANSLATE_NOOP("StoreNotice", "The disk of the data folder %1 is full (%2 KB free). The stored data was "
                           "opened and nothing of it is lost, but changes (the camera list, passwords, remembered "
                           "logins, settings, the operation log) may not be kept until there is room again. Free "
                           "at least %3 MB on that disk (for example old recordings or downloads, or files you no "
                           "longer need), then start VelkoPC again."))
          .arg(QDir::toNativeSeparators(dataFolder))
          .arg(free / 1024)
          .arg(kDataDiskRoom / (1024 * 1024));
  LogNotice(text);
  return text;
}

QString SettingsText(const VelkoSettings& settings) {
  QString text;
  // Only kCreated depends on g_ranBefore. Every other non-loaded state is always reported, because
  // the file existed but could not be used as it was.
  switch (settings.LastLoad()) {
    case VelkoSettings::LoadResult::kLoaded:
      break;
    case VelkoSettings::LoadResult::kCreated:
      if (g_ranBefore)
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file velko.ini was missing, so new settings were made. The platform account and "
                  "the other settings must be set again, and stored camera passwords must be entered again "
                  "(putting the old velko.ini back opens them again)."));
      break;
    case VelkoSettings::LoadResult::kKeptAside:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file velko.ini was damaged. It was kept as %1 and new settings were made. The "
                "platform account and the other settings must be set again, and camera passwords stored under "
                "the old settings must be entered again (putting the old file back as velko.ini opens them "
                "again)."))
                 .arg(settings.KeptAsidePath());
      break;
    case VelkoSettings::LoadResult::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file velko.ini is read-only: its settings are used, but changes to them are not "
                "kept."));
      break;
    case VelkoSettings::LoadResult::kUnreadable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file %1 cannot be opened (%2). It was left as it is, and the program runs "
                "without its settings: the platform account is not set, camera passwords stored under it cannot "
                "be opened, and changes of the settings are not kept. Check the file's owner and rights, then "
                "start VelkoPC again."))
                 .arg(settings.FilePath(), settings.OpenError());
      break;
    case VelkoSettings::LoadResult::kNotWritable:
      // Three cases, checked in order. If the file was read, its settings hold but changes are not
      // written. If it was not read and nothing was kept aside, it is neither readable nor
      // writable. Otherwise a damaged file was kept aside, but the new one could not be written.
      text = settings.FileWasRead()
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file %1 was read and its settings are used, but it cannot be "
                      "written: changes of the settings, and the new key for camera passwords, hold for this run only."))
                       .arg(settings.FilePath())
             : settings.KeptAsidePath().isEmpty()
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file %1 cannot be read or written. The program runs with new settings that "
                      "are not kept."))
                       .arg(settings.FilePath())
                 : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The settings file velko.ini was damaged. It was kept as %1, but new settings cannot be "
                      "written: they hold for this run only."))
                       .arg(settings.KeptAsidePath());
      break;
  }
  // Value problems are reported on top of any load state, including kLoaded. They are joined with
  // "; ", so two problems read "a; b".
  const QStringList problems = settings.ValueProblems();
  if (!problems.isEmpty()) {
    // The space only separates this text from a state paragraph that comes before it. On its own
    // it starts the text with no leading blank.
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += Tr(QT_TRANSLATE_NOOP("StoreNotice", "These values in the settings file %1 cannot be used, so the program runs as if "
                                 "they were not set; they were left in the file as written: %2. Mend them there "
                                 "and start VelkoPC again."))
                .arg(settings.FilePath(), problems.join(QStringLiteral("; ")));
  }
  LogNotice(text);
  return text;
}

// The initial-account sentence is built once here, but it is used only for a store that was
// created or renewed with a new initial account.
QString UserStoreText(const UserStoreReport& report, const QByteArray& initialUser) {
  const QString initial =
      Tr(QT_TRANSLATE_NOOP("StoreNotice", "It now has the initial account \"%1\" with its initial password (see Help on the login dialog)."))
          .arg(FromGbk(initialUser));
  QString text;
  // This branch comes before the report's state: on a new folder with a full disk, only the two
  // texts below can be returned.
  if (FreshOnFullDisk(g_folder)) {
    // One paragraph for a data folder made at this start on a full disk.
    const long long free = ScarceRoom(g_folder);
    text = report.state == UserStoreReport::kUnusable
               ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The data folder %1 is new, and its disk is full (%2 KB free): the "
                                      "user store users.db cannot be made there, so nobody can log in. Nothing was "
                                      "stored there before, so nothing is lost. Free at least %3 MB on that disk (for "
                                      "example old recordings or downloads, or files you no longer need), then start "
                                      "VelkoPC again."))
               : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The data folder %1 is new, and its disk is full (%2 KB free): "
                                      "what is done now (the camera list, passwords, remembered logins, settings, "
                                      "the operation log) may not be kept. Free at least %3 MB on that disk (for "
                                      "example old recordings or downloads, or files you no longer need), then start "
                                      "VelkoPC again."));
    // The folder, the free KB and the needed MB fill %1, %2 and %3 in turn, in the same units
    // DataDiskText uses.
    text = text.arg(QDir::toNativeSeparators(g_folder)).arg(free / 1024).arg(kDataDiskRoom / (1024 * 1024));
    // In this branch the reason is logged even when the state itself would give no paragraph,
    // unlike the check after the switch.
    if (!report.why.isEmpty()) Log(LOG_ERROR, "[CLIENT]users.db: %s!!!", ToGbk(report.why).constData());
    LogNotice(text);
    return text;
  }
  switch (report.state) {
    case UserStoreReport::kOpened:
      break;
    case UserStoreReport::kCreated:
      // A missing store on a folder that never reached the main window is normal (a first start or
      // a login-only start), so it gives no paragraph.
      if (g_ranBefore) text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db was missing, so a new one was made.")) + QLatin1Char(' ') + initial;
      break;
    case UserStoreReport::kRenewed:
      // An empty keptAs means the old file was empty: nothing was kept aside, and no count of
      // recovered accounts applies.
      if (report.keptAs.isEmpty()) {
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db was empty, so a new one was made."));
      } else {
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db was damaged. It was kept as %1 and a new one was made.")).arg(report.keptAs);
        // The count is added only when at least one account was recovered, so a damaged file that
        // yielded none gets no "0 accounts" sentence.
        if (report.usersKept > 0)
          text += QLatin1Char(' ') + Tr(QT_TRANSLATE_NOOP("StoreNotice", "Accounts that could still be read from it: %1.")).arg(report.usersKept);
      }
      if (report.initialMade) text += QLatin1Char(' ') + initial;
      // Every renewal ends remembered logins, so this sentence is added whichever way the store
      // was renewed.
      text += QLatin1Char(' ') + Tr(QT_TRANSLATE_NOOP("StoreNotice", "Remembered logins have ended."));
      break;
    case UserStoreReport::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db is read-only: logging in works, but password changes and remembered "
                "logins are not kept."));
      break;
    case UserStoreReport::kUnusable:
      text = report.why.isEmpty()
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db cannot be opened or made, so nobody can log in. The log "
                      "(log/Velko.log) says why."))
                 : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The user store users.db cannot be opened (%1). It was left as it is, so nobody can "
                      "log in until it can be opened again."))
                       .arg(report.why);
      break;
  }
  // The reason goes to the log only alongside a paragraph, so a kOpened store with a reason set
  // leaves no error line.
  if (!report.why.isEmpty() && !text.isEmpty())
    Log(LOG_ERROR, "[CLIENT]users.db: %s!!!", ToGbk(report.why).constData());
  LogNotice(text);
  return text;
}

QString LocalUsersText(const CLocalUsers& users) {
  QString text;
  switch (users.LastRead()) {
    case CLocalUsers::State::kRead:
      break;
    case CLocalUsers::State::kCreated:
      if (g_ranBefore)
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The list of users remembered on this computer, localusr.db, was missing: remembered logins "
                  "and languages start anew."));
      break;
    case CLocalUsers::State::kRenewed:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The list of users remembered on this computer, localusr.db, was damaged. It was kept as %1 and "
                "a new one was made with the users that could still be read from it: %2."))
                 .arg(users.KeptAsidePath())
                 .arg(users.Records().size());
      break;
    case CLocalUsers::State::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The list of users remembered on this computer, localusr.db, is read-only: remembered logins "
                "and languages are not updated."));
      break;
    case CLocalUsers::State::kUnopenable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The list of users remembered on this computer, localusr.db, cannot be opened (%1). It was "
                "left as it is: no login is remembered this time, and none is kept."))
                 .arg(users.Problem().section(QStringLiteral(": "), -1));
      break;
    case CLocalUsers::State::kFailed:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The list of users remembered on this computer, localusr.db, can be neither read nor made: no "
                "login is remembered."));
      break;
  }
  LogNotice(text);
  return text;
}

QString DeviceStoreText(const DeviceStoreReport& report) {
  QString text;
  switch (report.state) {
    case DeviceStoreReport::kOpened:
      break;
    case DeviceStoreReport::kCreated:
      if (g_ranBefore)
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db was missing, so a new one was made: the camera "
                  "list starts empty."));
      break;
    case DeviceStoreReport::kRenewed:
      // As with users.db, an empty keptAs means an empty file was replaced and there are no
      // recovered counts to report.
      if (report.keptAs.isEmpty()) {
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db was empty, so a new one was made: the camera list "
                  "starts empty."));
      } else {
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db was damaged. It was kept as %1 and a new one was "
                  "made with what could still be read from it: %2 cameras and %3 operation log entries."))
                   .arg(report.keptAs)
                   .arg(report.devicesKept)
                   .arg(report.logKept);
      }
      break;
    case DeviceStoreReport::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db is read-only: the cameras are shown, but changes to "
                "the camera list and new operation log entries are not kept."));
      break;
    case DeviceStoreReport::kUnusable:
      text = report.why.isEmpty()
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db cannot be opened or made: cameras added now are "
                      "not kept. The log (log/Velko.log) says why."))
                 : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The camera list and operation log norvik.db cannot be opened (%1). It was left as it "
                      "is: the camera list starts empty, and cameras added now are not kept."))
                       .arg(report.why);
      break;
  }
  // Same rule as for users.db: the reason is logged only when a paragraph was built.
  if (!report.why.isEmpty() && !text.isEmpty())
    Log(LOG_ERROR, "[CLIENT]norvik.db: %s!!!", ToGbk(report.why).constData());
  LogNotice(text);
  return text;
}

QString StorageText(const CStorage::LoadReport& report) {
  QString text;
  switch (report.state) {
    case CStorage::LoadReport::kRead:
      break;
    case CStorage::LoadReport::kCreated:
      // A missing file is what a first start finds; where the program ran
      // before, the user's record settings are gone.
      if (g_ranBefore)
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db was missing, so a new one was made: the record "
                  "and snapshot folders and the record disks are back to their defaults. Please check them (Config, "
                  "Config Storage)."));
      break;
    case CStorage::LoadReport::kRenewed:
      // settingsKept decides whether the record and snapshot folders came over. Only then is the
      // number of disk records that were kept shown.
      text = report.settingsKept
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db was damaged. It was kept as %1 and a new one was "
                      "made with what could still be read from it: the record and snapshot folders and %2 record "
                      "disk settings. Please check them (Config, Config Storage)."))
                       .arg(QFile::decodeName(QByteArray::fromStdString(report.keptAs)))
                       .arg(report.disksKept)
                 : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db was damaged. It was kept as %1 and a new one was "
                      "made: the record and snapshot folders and the record disks are back to their defaults. "
                      "Please check them (Config, Config Storage)."))
                       .arg(QFile::decodeName(QByteArray::fromStdString(report.keptAs)));
      break;
    case CStorage::LoadReport::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db is read-only: its settings are used, but changes to "
                "them are not kept."));
      break;
    case CStorage::LoadReport::kUnopenable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db cannot be opened (%1). It was left as it is: the "
                "default record settings hold for this run, and changes to them are not kept."))
                 .arg(QString::fromLocal8Bit(report.why.c_str()));
      break;
    case CStorage::LoadReport::kUnusable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The record settings file storage.db can be neither read nor kept aside: the default "
                "record settings hold for this run. The log (log/Velko.log) says why."));
      break;
  }
  if (!report.why.empty() && !text.isEmpty()) Log(LOG_ERROR, "[CLIENT]storage.db: %s!!!", report.why.c_str());
  LogNotice(text);
  return text;
}

QString DownloadFolderText(const downloadfolder::LoadReport& report, const QString& folder) {
  // Converted once, so every paragraph shows the folder with the platform's own separators.
  const QString where = QDir::toNativeSeparators(folder);
  QString text;
  switch (report.state) {
    case downloadfolder::LoadReport::kRead:
      break;
    case downloadfolder::LoadReport::kCreated:
      if (g_ranBefore)
        text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db was missing, so a new one was made: recordings are "
                  "downloaded into %1 until another folder is chosen."))
                   .arg(where);
      break;
    case downloadfolder::LoadReport::kRenewed:
      text = report.keptAs.isEmpty()
                 ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db was empty, so a new one was made: recordings are "
                      "downloaded into %1 until another folder is chosen."))
                       .arg(where)
                 : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db was damaged. It was kept as %1 and a new one was "
                      "made: recordings are downloaded into %2 until another folder is chosen."))
                       .arg(report.keptAs, where);
      break;
    case downloadfolder::LoadReport::kReadOnly:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db is read-only: recordings are downloaded into %1, "
                "and another folder chosen is not kept."))
                 .arg(where);
      break;
    case downloadfolder::LoadReport::kUnopenable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db cannot be opened (%1). It was left as it is: "
                "recordings are downloaded into %2, and another folder chosen is not kept."))
                 .arg(report.why, where);
      break;
    case downloadfolder::LoadReport::kUnusable:
      text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The download folder file download.db cannot be used (%1): recordings are downloaded "
                "into %2, and another folder chosen is not kept."))
                 .arg(report.why, where);
      break;
  }
  if (!report.why.isEmpty() && !text.isEmpty())
    Log(LOG_ERROR, "[CLIENT]download.db: %s!!!", report.why.toUtf8().constData());
  LogNotice(text);
  return text;
}

// An empty reason means the identity file is usable, and no paragraph is given.
QString IdentityFileText(const QString& why) {
  if (why.isEmpty()) return QString();
  const QString text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "The P2P identity file license.dat cannot be used: %1. It was left as it is; the "
                          "platform's server list is not kept, so each start asks the default platform server."))
                           .arg(why);
  LogNotice(text);
  return text;
}

// No cameras means no paragraph. settingsUnreadable picks between two cases: passwords that open
// again once velko.ini is readable, and passwords that must be entered again.
QString SealedPasswordsText(const QStringList& cameras, bool settingsUnreadable) {
  if (cameras.isEmpty()) return QString();
  const QString text =
      settingsUnreadable
          ? Tr(QT_TRANSLATE_NOOP("StoreNotice", "The stored passwords of these cameras cannot be opened while the settings file velko.ini "
                 "cannot be opened: %1. They are kept as they are; once velko.ini can be read again they open "
                 "again."))
                .arg(cameras.join(QStringLiteral(", ")))
          : Tr(QT_TRANSLATE_NOOP("StoreNotice", "The stored passwords of these cameras cannot be opened with the current settings "
                 "(velko.ini) and must be entered again: %1. Until a new password is entered, the "
                 "stored one is kept as it is."))
                .arg(cameras.join(QStringLiteral(", ")));
  LogNotice(text);
  return text;
}

// The notice is given only when the account is empty. A set account gives no paragraph, whatever
// its value.
QString PlatformAccountText(const QString& account) {
  if (!account.isEmpty()) return QString();
  const QString text = Tr(QT_TRANSLATE_NOOP("StoreNotice", "No P2P platform account is set: cameras added by ID stay offline until "
                          "Platform/account and Platform/password are set in velko.ini (see the README)."));
  LogNotice(text);
  return text;
}

// Empty paragraphs, from stores that had nothing to report, are dropped. When none is left, no box
// is shown at all; otherwise the paragraphs are joined with a blank line between them.
void Show(const QStringList& paragraphs) {
  QStringList shown;
  for (const QString& p : paragraphs)
    if (!p.isEmpty()) shown.append(p);
  if (shown.isEmpty()) return;
  CMessageBox().showMessage(Tr(QT_TRANSLATE_NOOP("StoreNotice", "Stored data")), shown.join(QStringLiteral("\n\n")), false);
}

}  // namespace storenotice
