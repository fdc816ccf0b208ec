// Whose the data folder is, and what in it belongs to someone else.
//
// Run as root on a data folder that belongs to another user (sudo ./VelkoPC
// beside the user's own program), the program would leave its stores, logs
// and recordings to root, and the folder's owner could no longer use them:
// it refuses to start there and says why, before it writes anything. Run as
// its owner on a folder in which an earlier run as another user (root) left
// files, it names them, and how to give them back, before the login.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace dataowner {

// The owner of the folder, or of the nearest folder above it that exists.
uid_t FolderOwner(const QString& folder);

// The user's name for uid ("#<uid>" when it has none).
QString UserName(uid_t uid);

// Root (effective user 0) on a folder that belongs to another user: the text
// that says why the program does not start there. Empty otherwise.
QString RootRefusalText(const QString& folder);

// For a process that is not root: the files and folders in the data folder
// (down to its record folders) that belong to another user, relative to the
// folder, at most 20. Empty for root.
QStringList ForeignEntries(const QString& folder);

// The notice that names them (empty when there are none).
QString ForeignEntriesText(const QString& folder, const QStringList& entries);

}  // namespace dataowner
