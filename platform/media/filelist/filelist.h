// The `filelist` of a record folder: one MEDIA_FILE_S per record file, oldest
// first, the file's name (relative to the folder) at offset 64.
//
// The record store appends to it as it creates files and updates an entry
// when a file is closed; the storage manager deletes the oldest files and
// drops their entries when a disk is full. Both go through this module, so
// that neither loses the other's changes:
//
//  - one lock per folder (the same folder however it is spelled) around
//    every read-modify-write of its list;
//  - every rewrite goes to a temporary file that is synced and then renamed
//    over the list, so a crash leaves the old list or the new one, never a
//    mix or a cut one;
//  - the files being written are marked busy; recycling leaves them and their
//    entries alone.
//
// The lock is for the threads of one process (the program runs once per
// data folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media_file.h"

namespace velko {
namespace filelist {

constexpr char kFileName[] = "filelist";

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

// Marks a record file as being written (or no longer). Recycling must not
// delete a busy file.
void MarkBusy(const std::string& folder, const std::string& name);
void ClearBusy(const std::string& folder, const std::string& name);
bool IsBusy(const std::string& folder, const std::string& name);

// The key the module uses for a folder: its real path when it exists, else
// the text without trailing slashes.
std::string FolderKey(const std::string& folder);

}  // namespace filelist
}  // namespace velko
