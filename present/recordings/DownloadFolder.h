// Where the download dialog saves camera recordings: the folder kept in
// download.db in the program's data folder, the default folder, and the
// MP4 file name made from a camera's name of a recording.
//
// download.db is a SQLite file (mode 0600) with one row: the folder as UTF-8
// with "/" separators, of any length. A download.db in the older form, one
// 256-byte record holding the folder as GBK text ended by a 0 byte, is read
// and rewritten as a database. Any other download.db that cannot serve (not
// a database and not such a record, a database SQLite finds damaged, or one
// whose folder table this program could not read or write) is kept aside
// byte for byte as "download.db.damaged-<date>-<time>" and a new, empty one
// is made.
#pragma once

#include <QString>

namespace downloadfolder {

// The folder kept in the file at path: true with *folder set (empty when the
// file keeps none, or did not exist: it is then created empty); *error then
// says which damaged file was kept aside, or is empty. False with *error when
// the file can be neither read nor made (it is left as it was).
bool Load(const QString& path, QString* folder, QString* error);
// Keeps folder in the file at path (replacing what it kept). False with *error.
bool Save(const QString& path, const QString& folder, QString* error);

// The folder used when none is kept: "Velko/Download" in the user's home
// folder (the root of the system disk the record disks use).
QString DefaultFolder();

// Every backslash turned into "/", and no "/" at the end (except "/").
QString Normalise(const QString& folder);

// The MP4 file for a recording listed as listedName, directly inside folder:
// the name without its last suffix, ':' removed, every character other than
// letters, digits, space, '-', '_', '.', '(' and ')' turned into '_', dots
// and spaces at the start and the end removed (empty: "recording"), cut to
// 120 characters, then ".mp4". Never a path outside folder: empty when the
// result would not lie directly in it.
QString TargetFor(const QString& folder, const QString& listedName);

}  // namespace downloadfolder
