// What the settings dialog and its pages need from outside: the operation
// log's store, the local user store, the storage manager and the folder
// chooser. Real() binds the program's own (the device manager, the login
// layer, CStorage::Instance(), Qt's folder chooser); tests hand in their own.
#pragma once

#include <functional>

#include <QString>

#include "devicerecords.h"

class CStorage;
class IUserStore;
class QWidget;

struct ConfigServices {
  // Copies the stored operation log, oldest first, into entries (room for
  // max) and sets *count. 0, or a failure (the count says what was read).
  // Empty: there is no stored log.
  std::function<int(LogInfo_s* entries, int max, int* count)> readLog;
  // Appends one entry to the stored log. Empty: entries are only shown.
  std::function<void(const LogInfo_s& entry)> writeLog;
  // The local user store whose passwords the user page changes. Null: the
  // login layer's store.
  IUserStore* users = nullptr;
  // The storage manager. Null: one of the dialog's own on the data folder
  // that lists no disk (the main window's tests).
  CStorage* storage = nullptr;
  // Asks for a folder; an empty answer means the user cancelled. Empty: Qt's
  // folder chooser.
  std::function<QString(QWidget* parent, const QString& caption, const QString& start)> chooseFolder;
  // Rows the operation log page keeps (the newest); the store keeps as many.
  int logRows = NORVIK_LOG_KEEP;

  static ConfigServices Real();
};
