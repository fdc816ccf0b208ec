// Where the download dialog saves camera recordings: the folder kept in
// download.db in the program's data folder, the default folder, and the
// MP4 file name made from a camera's name of a recording.
//
// download.db is a SQLite file (mode 0600) with one row: the folder as UTF-8
// with "/" separators, of any length. A download.db in the older form, one
// 256-byte record holding the folder as GBK text ended by a 0 byte, is read
// and rewritten as a database. Any other download.db that cannot serve (not
// a database and not such a record, a database SQLite finds damaged, one
// whose folder table this program could not read or write, or someone
// else's database, told by its tables) is kept aside byte for byte as
// "download.db.damaged-<date>-<time>" and a new, empty one is made. A file
// without its owner's write bit is read and never written; one that is there
// but cannot be opened (another user's, a folder in its place) is left alone.
#pragma once

#include <QString>

namespace downloadfolder {

// What Load found.
struct LoadReport {
  enum State {
    kRead,        // read as it was
    kCreated,     // there was none: an empty one was made
    kRenewed,     // it could not serve (keptAs: where it is now; empty when it was empty): a new one was made
    kReadOnly,    // read; it is read-only: another folder is not kept
    kUnopenable,  // it is there but cannot be opened (why): left alone, nothing is kept
    kUnusable,    // it can neither be read nor made anew (why)
  };
  State state = kRead;
  QString keptAs;
  QString why;
};

// The folder kept in the file at path: true with *folder set (empty when the
// file keeps none, or did not exist: it is then created empty); *error then
// says which damaged file was kept aside, or is empty. False with *error when
// the file can be neither read nor made (it is left as it was). *report,
// when given, says what was found.
bool Load(const QString& path, QString* folder, QString* error, LoadReport* report = nullptr);
// Keeps folder in the file at path (replacing what it kept). False with
// *error; a read-only file is never written.
bool Save(const QString& path, const QString& folder, QString* error);

// The folder used when none is kept: "Velko/Download" in the data folder
// when VELKO_HOME names one (the root of the disk record folders use there),
// else in the user's home folder.
QString DefaultFolder();

// Every backslash turned into "/", and no "/" at the end (except "/").
QString Normalise(const QString& folder);

// The MP4 file for a recording listed as listedName, directly inside folder:
// the name without its last suffix, ':' removed, every character other than
// letters, digits, space, '-', '_', '.', '(' and ')' turned into '_', dots
// and spaces at the start and the end removed (empty: "recording"), cut to
// kMaxBaseBytes bytes in the file system's encoding (whole characters),
// then ".mp4". Never a path outside folder: empty when the result would not
// lie directly in it.
constexpr int kMaxBaseBytes = 120;
QString TargetFor(const QString& folder, const QString& listedName);

}  // namespace downloadfolder
