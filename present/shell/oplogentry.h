// Operation-log entries. The log is read back by this program only, so its
// texts are stored in GB18030 (which reads every GBK byte as GBK does and
// holds every letter the program's languages use), and an entry of the
// program's own stores the English form of its text: it is shown in the
// language the user reads at the time, whatever language it was written in.
#pragma once

#include <QString>
#include <QStringList>

#include "devicerecords.h"

namespace oplog {

// The program's own entries; an argument (a camera, as Camera names it)
// follows the text, after a space where the text ends in a colon.
enum class Form { kUserLogin, kUserExit, kDeviceOnline, kDeviceOffline, kAddDevice, kRemoveDevice, kRename,
                  kChangePassword };

// The stored text of an entry of form with its argument.
QString Text(Form form, const QString& argument = QString());

// A camera as entries name it: the name the user gave it, with its ID in
// brackets ("Front door (DEMO001)"); the ID alone when it has no other name.
QString Camera(const QString& name, const QString& id);

// An entry of now by user with text, cut at a character boundary to the
// 255 bytes its field holds.
LogInfo_s MakeEntry(const char (&user)[32], const QString& text);
LogInfo_s MakeEntry(const QByteArray& user, const QString& text);

// A text field of a stored entry.
QString Decode(const QByteArray& stored);
// An entry's text as the user reads it now: an entry of the program's own,
// written in English or in German (or in German whose letters an older
// program lost to GBK), is translated into the current language; any other
// text is shown as stored.
QString Shown(const QString& storedText);

// The translation files whose languages old entries may be written in
// (default: language/*.qm beside the program).
void SetKnownTranslations(const QStringList& qmFiles);

}  // namespace oplog

LogInfo_s MakeOperationLogEntry(const char (&user)[32], const QString& text);

// The 8-bit (GBK) form of text, cut at a character boundary to at most
// maxBytes: a name or password is never stored with half a character.
QByteArray GbkCut(const QString& text, int maxBytes);
