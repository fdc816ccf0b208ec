// The `filelist` of a record folder: one MEDIA_FILE_S per record file, oldest
// first, the file's name (relative to the folder) at offset 64.
//
// The record store appends to it as it creates files and updates an entry
// when a file is closed; the storage manager deletes the oldest files and
// drops their entries when a disk is full. Both go through this module, so
// that neither loses the other's changes, also when several processes record
// into one folder:
//
//  - one lock per folder (the same folder however it is spelled) around
//    every read-modify-write of its list, held against the threads of this
//    process and against other processes;
//  - every rewrite goes to a temporary file that is synced and then renamed
//    over the list, so a crash leaves the old list or the new one, never a
//    mix or a cut one;
//  - the files being written are marked busy, for every process; recycling
//    and repair leave them and their entries alone.
//
// The locks across processes are open-file-description locks on the
// folder's `filelist.lock` (byte 0: the list; one byte per busy file name,
// placed by a hash of the name). They end with the process that holds them,
// so a file whose writer died is no longer busy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media_file.h"

namespace velko {
namespace filelist {

constexpr char kFileName[] = "filelist";
constexpr char kLockName[] = "filelist.lock";

enum Result : int {
  kOk = 0,
  kIoError = -1,    // the list could not be read or written (logged with errno)
  kBadFolder = -2,  // empty folder name
};

// True for a name that stays inside its folder: not empty, not "." or "..",
// no '/', no control characters.
bool IsPlainName(const std::string& name);

// The entry's file name when it is a plain name, else "" (an entry from a
// damaged or foreign list never steers a path).
std::string EntryName(const MEDIA_FILE_S& entry);

// Sets the entry's file name (offset 64; the rest of the field zeroed).
void SetEntryName(MEDIA_FILE_S* entry, const std::string& name);

// Reads the folder's list: every whole record in order; a missing list is
// empty, a shorter tail is ignored.
int Read(const std::string& folder, std::vector<MEDIA_FILE_S>* entries);

// Under the folder's lock: reads the list, lets edit change it, and writes it
// back when edit returns true. The lock is held while edit runs, so edit may
// delete record files without a recorder's entry slipping in between.
int Edit(const std::string& folder, const std::function<bool(std::vector<MEDIA_FILE_S>& entries)>& edit);

// Appends one entry.
int Append(const std::string& folder, const MEDIA_FILE_S& entry);
// Replaces the entry with the same file name, or appends it when none has it.
int Update(const std::string& folder, const MEDIA_FILE_S& entry);

// Marks a record file as being written (or no longer). False when the name
// is already marked (by this process or another): the writer must take
// another name. The folder must exist.
bool MarkBusy(const std::string& folder, const std::string& name);
void ClearBusy(const std::string& folder, const std::string& name);
// The file is being written by this process or another.
bool IsBusy(const std::string& folder, const std::string& name);

enum RemoveResult : int {
  kRemoved = 0,
  kBusy = 1,         // being written: left alone
  kMissing = 2,      // no such file
  kNotRemoved = 3,   // not a plain file, or the deletion failed (errno kept)
};
// Deletes the record file `name` of the folder unless it is being written;
// no writer can mark it busy while this runs. *size: its size when it was
// removed. Meant to run inside Edit, so the entry goes with the file.
RemoveResult RemoveIdle(const std::string& folder, const std::string& name, uint64_t* size);

// The key the module uses for a folder: its real path when it exists, else
// the text without trailing slashes.
std::string FolderKey(const std::string& folder);

}  // namespace filelist
}  // namespace velko
