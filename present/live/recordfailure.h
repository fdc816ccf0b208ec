// What the user is told when a recording fails: the recorder's report (its
// status and the record store's result behind it) turned into what failed,
// and the text of the message box.
#pragma once

#include <cstdint>

#include <QString>

namespace recordfailure {

enum class Kind {
  kNone,          // nothing to tell (a file was made, the alarm recording's time is up)
  kNoRoom,        // every record disk is full: overwriting is off, or removing older recordings would not make room
  kNoDisk,        // no record disk is ticked (or present): nothing can be written
  kDiskFull,      // the disk of the record folder ran full while a file was written or made
  kFolderGone,    // the record folder was removed while a file was written into it
  kFileRemoved,   // the record file was deleted while it was written
  kFolderNotMade, // the record folder cannot be made
  kWriteError,    // any other failure to make or write the file
};

// status: the recorder's report (RecordStatus_E or the store's error from
// making a file); storeResult: the recorder's LastStoreResult(); folderThere:
// the record folder exists now.
Kind Classify(int32_t status, int32_t storeResult, bool folderThere);

// The message box text (translated in the context QVideoOnly) for a camera
// and the folder of its record file; empty for kNone.
QString Text(Kind kind, const QString& camera, const QString& folder);

}  // namespace recordfailure
