// What the user is told at start about the stores of the data folder: each
// store that was damaged (kept aside, made anew), missing where the program
// had run before, read-only, or that cannot be used; the cameras whose
// stored passwords cannot be opened; and a missing platform account. Every
// text says what was lost and where the old file is; the same is logged.
//
// The program shows the store texts in one message box ("Stored data") before
// the login dialog (settings, users, remembered users) and one after the main
// window has loaded the camera list (camera list, camera passwords, record
// settings, download folder).
#pragma once

#include <QString>
#include <QStringList>

#include "DownloadFolder.h"
#include "devicelist.h"
#include "localusers.h"
#include "settings.h"
#include "storage.h"
#include "userstore.h"

class QWidget;

namespace storenotice {

// The file in the data folder that says the program reached its main window
// there once.
inline constexpr char kRanMarker[] = "velko.ran";

// Looks at the data folder before anything opens a store: whether the
// program ran there before, that is reached its main window (the marker, or
// one of the stores only the main window makes). A start that ended at the
// login does not count: its user stores alone are no sign of lost data.
// Called once by main(); without it nothing counts as missing.
void TakeSnapshot(const QString& dataFolder);
// Writes the marker once the main window is up (false, logged, when it
// cannot be written).
bool MarkRan(const QString& dataFolder);
// For tests: forget the snapshot.
void ResetSnapshot();
bool RanBefore();

// The room the stores of the data folder need beside their files for a
// change (SQLite's -wal and -shm files, a whole-file rewrite).
inline constexpr unsigned long long kDataDiskRoom = 1024ull * 1024;
// The paragraph about the data folder's disk when it is full (less than
// kDataDiskRoom free): what it means and what to free; empty otherwise.
QString DataDiskText(const QString& dataFolder);

// The paragraph about one store; empty when there is nothing to tell.
QString SettingsText(const VelkoSettings& settings);
QString UserStoreText(const UserStoreReport& report, const QByteArray& initialUser);
QString LocalUsersText(const CLocalUsers& users);
QString DeviceStoreText(const DeviceStoreReport& report);
QString StorageText(const CStorage::LoadReport& report);
// download.db, the download folder's store; folder: the folder downloads go
// to now.
QString DownloadFolderText(const downloadfolder::LoadReport& report, const QString& folder);
// license.dat, the P2P library's identity and server-list file, left as it
// was for the reason why.
QString IdentityFileText(const QString& why);
// The cameras (their names) whose stored passwords cannot be opened; with
// settingsUnreadable, because velko.ini could not be opened.
QString SealedPasswordsText(const QStringList& cameras, bool settingsUnreadable = false);
// The platform account notice; empty when an account is set.
QString PlatformAccountText(const QString& account);

// Shows the non-empty paragraphs in one modal message box, titled
// "Stored data" (nothing when all are empty).
void Show(const QStringList& paragraphs);

}  // namespace storenotice
