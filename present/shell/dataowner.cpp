/*
 * Decides whose the data folder is and which entries in it belong to another user, and turns both
 * findings into translated notices. FolderOwner resolves the deepest existing part of the path
 * before asking for its owner, so RootRefusalText judges the real folder a link leads to.
 * ForeignEntries walks the folder's first levels and compares each entry's owner with the
 * effective user, and ForeignEntriesText names what it found. The refusal applies only to root,
 * and the listing only to everyone else.
 */
#include "dataowner.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace dataowner {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("DataOwner", text); }

constexpr int kMaxNamed = 20;

// lstat, not stat: a link is judged by its own owner, not by its target's. False when the path
// cannot be examined, and then *uid is left as it was.
bool OwnerOf(const QString& path, uid_t* uid) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  *uid = st.st_uid;
  return true;
}

}  // namespace

uid_t FolderOwner(const QString& folder) {
  // Judged where the folder really is: a link (of root's or anyone's) to
  // another user's folder leads into that user's folder. The deepest part of
  // the path that exists is resolved, links and all; its owner is the one.
  QString path = QDir::cleanPath(QDir(folder).absolutePath());
  // Climbs one part at a time until realpath succeeds; e.g. a missing /home/ann/velko/data is
  // tried as /home/ann/velko, then /home/ann. At "/" path() returns the same string, and 0 is
  // returned.
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved)) {
      uid_t uid = 0;
      // A failed owner lookup also yields 0, which RootRefusalText treats as root's own folder.
      return OwnerOf(QFile::decodeName(resolved), &uid) ? uid : 0;
    }
    const QString up = QFileInfo(path).path();
    if (up == path) return 0;
    path = up;
  }
}

QString UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r puts the entry's strings into buf; an error or a missing entry falls back to
  // "#<uid>", e.g. "#1001".
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
  return QStringLiteral("#%1").arg(uid);
}

QString RootRefusalText(const QString& folder) {
  if (::geteuid() != 0) return QString();
  const uid_t owner = FolderOwner(folder);
  if (owner == 0) return QString();
  return Tr(QT_TRANSLATE_NOOP("DataOwner", "VelkoPC runs as root here, but its data folder %1 belongs to the user %2. What it "
            "would write there (settings, users, camera list, logs, recordings) would belong to root, and %2 could "
            "no longer use it. VelkoPC does not start as root on another user's data folder: please start it as %2."))
      .arg(QDir::toNativeSeparators(folder), UserName(owner));
}

QStringList ForeignEntries(const QString& folder) {
  QStringList found;
  const uid_t me = ::geteuid();
  // Every file root meets would count as its own here; the root case belongs to RootRefusalText.
  if (me == 0) return found;
  const QDir base(folder);
  // The data folder with its log and record folders; not the whole disk.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  int looked = 0;
  // The walk ends after 5000 entries looked at or kMaxNamed names found, whichever comes first.
  while (it.hasNext() && looked < 5000 && found.size() < kMaxNamed) {
    const QString path = it.next();
    ++looked;
    const QString relative = base.relativeFilePath(path);
    // Entries with more than three slashes in their relative path (e.g. a/b/c/d/e) are skipped but
    // still count toward the 5000, and the iterator still descends below them.
    if (relative.count(QLatin1Char('/')) > 3) continue;
    uid_t owner = me;
    // owner starts as me, so an entry that lstat cannot read is never reported.
    if (OwnerOf(path, &owner) && owner != me) found << relative;
  }
  return found;
}

QString ForeignEntriesText(const QString& folder, const QStringList& entries) {
  if (entries.isEmpty()) return QString();
  uid_t owner = 0;
  // The notice names the first entry's owner only; if lstat fails, owner stays 0 and root's name
  // is used.
  OwnerOf(QDir(folder).filePath(entries.first()), &owner);
  return Tr(QT_TRANSLATE_NOOP("DataOwner", "These files in the data folder %1 belong to %2, not to you (%3), most likely left "
            "by a run of VelkoPC as %2 (for example with sudo): %4. VelkoPC reads what it may but cannot change "
            "them, so what they hold (settings, logins, record settings, recordings) is not kept. To give them "
            "back to you, run: sudo chown -R %3 \"%1\""))
      .arg(QDir::toNativeSeparators(folder), UserName(owner), UserName(::geteuid()),
           entries.join(QStringLiteral(", ")));
}

}  // namespace dataowner
