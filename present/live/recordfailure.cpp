/*
 * Turns a recorder's failure report into a kind of failure and the translated text the user is
 * shown. Classify first takes the recorder statuses that tell the whole story, and otherwise reads
 * the store's result to tell a full disk, a removed file or folder and a folder that cannot be
 * made apart. Text words the chosen kind with the camera and the folder.
 */
#include "recordfailure.h"

#include <QCoreApplication>
#include <QDir>

#include "media.h"
#include "qmediarealrecord.h"

namespace recordfailure {

Kind Classify(int32_t status, int32_t storeResult, bool folderThere) {
  switch (status) {
    case RECORD_STATUS_FILE_CREATED:
    case RECORD_STATUS_ALARM_LIMIT:
      return Kind::kNone;
    case RECORD_STATUS_NO_FOLDER:
      return Kind::kNoRoom;
    case RECORD_STATUS_NO_DISK:
      return Kind::kNoDisk;
    // A failed write keeps the storeResult it was given, so the store's result of that write
    // decides the kind below.
    case RECORD_STATUS_WRITE_FAILED:
      break;
    default:
      storeResult = status;  // the store's error from making the file
      break;
  }
  // Example: a failed write with MEDIA_ERR_DELETED gives kFileRemoved when the folder still exists
  // and kFolderGone when it does not; an unknown result gives kWriteError or kFolderGone the same
  // way.
  switch (storeResult) {
    case MEDIA_ERR_FULL:
      return Kind::kDiskFull;
    case MEDIA_ERR_DELETED:
      return folderThere ? Kind::kFileRemoved : Kind::kFolderGone;
    case MEDIA_ERR_FOLDER:
      return Kind::kFolderNotMade;
    default:
      // A file that could not be made because its folder went away meanwhile.
      return folderThere ? Kind::kWriteError : Kind::kFolderGone;
  }
}

QString Text(Kind kind, const QString& camera, const QString& folder) {
  // QT_TRANSLATE_NOOP marks each string for extraction under "QVideoOnly", and this lambda looks
  // it up in that same context, so the two names must stay equal.
  const auto tr = [](const char* text) { return QCoreApplication::translate("QVideoOnly", text); };
  // The folder is shown with the platform's separators, e.g. backslashes on Windows.
  const QString where = QDir::toNativeSeparators(folder);
  switch (kind) {
    case Kind::kNone:
      return QString();
    case Kind::kNoRoom:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: every record disk is full, and no older "
                                                "recording may be overwritten or removing them would not make room "
                                                "(Config, Config Storage)."))
          .arg(camera);
    case Kind::kNoDisk:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 did not start: no disk is ticked with a share "
                                                "above 0 %, so nothing can be written (Config, Config Storage)."))
          .arg(camera);
    case Kind::kDiskFull:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: the disk of the record folder %2 is "
                                                "full."))
          .arg(camera, where);
    case Kind::kFolderGone:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: the record folder %2 was removed while "
                                                "it was recorded into. The folder was made again; start the "
                                                "recording again to go on."))
          .arg(camera, where);
    case Kind::kFileRemoved:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: its record file in %2 was deleted "
                                                "while it was written."))
          .arg(camera, where);
    case Kind::kFolderNotMade:
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: the record folder %2 cannot be "
                                                "made."))
          .arg(camera, where);
    case Kind::kWriteError:
      // (Not "the log says why": the log may lie on the disk that failed.)
      return tr(QT_TRANSLATE_NOOP("QVideoOnly", "The recording of %1 stopped: its record file in %2 cannot be "
                                                "written. Check that the disk of that folder is there, has room "
                                                "and may be written to, then start the recording again."))
          .arg(camera, where);
  }
  // Every enumerator returns inside the switch, so this is reached only for a value outside the
  // enum.
  return QString();
}

}  // namespace recordfailure
