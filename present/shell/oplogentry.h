// An operation-log entry made by a dialog: the local time, the logged-in
// user and the entry's text in the 8-bit codec (at most 255 bytes).
#pragma once

#include <QString>

#include "devicerecords.h"

LogInfo_s MakeOperationLogEntry(const char (&user)[32], const QString& text);

// The 8-bit (GBK) form of text, cut at a character boundary to at most
// maxBytes: a name or password is never stored with half a character.
QByteArray GbkCut(const QString& text, int maxBytes);
