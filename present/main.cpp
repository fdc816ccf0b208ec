// VelkoPC: the IP-camera client.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTranslator>

#include "client.h"
#include "crashhandler.h"
#include "dataowner.h"
#include "instancelock.h"
#include "log.h"
#include "login.h"
#include "PictalDebug.h"
#include "messagebox.h"
#include "platformstores.h"
#include "screeninfo.h"
#include "settings.h"
#include "storefile.h"
#include "storenotices.h"
#include "style.h"
#include "textcodec.h"
#include "version.h"

int main(int argc, char* argv[]) {
  // What the program and its libraries write (stores, logs, the P2P
  // library's files, snapshots and recordings) is its user's alone: no file
  // or folder it makes is readable by the group or others.
  ::umask(077);
  QApplication app(argc, argv);
  QTranslator translator;
  // (without a log line: before the refusal below nothing may be written)
  auto loadTranslation = [&translator](bool quiet) {
    // In the language its user chose at the last login here, else the system's.
    const QString language = QLogin::ChosenLanguage(quiet) == 1 ? QStringLiteral("translate_en2gm.qm")
                                                                 : QStringLiteral("translate_en.qm");
    if (translator.load(QCoreApplication::applicationDirPath() + QStringLiteral("/language/") + language))
      QCoreApplication::installTranslator(&translator);
  };

  // Root on another user's data folder: whatever it wrote there (from the
  // first log line on) would be root's, and the folder's owner could no
  // longer use it. It says why and writes nothing: the text is taken once,
  // and the language is chosen without a log line.
  const QString rootRefusal = dataowner::RootRefusalText(GetAppDirPath());
  if (!rootRefusal.isEmpty()) {
    loadTranslation(true);
    QString why = dataowner::RootRefusalText(GetAppDirPath());  // now in the user's language
    if (why.isEmpty()) why = rootRefusal;
    std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    ApplyVelkoStyle(&app);
    CMessageBox().showMessage(QStringLiteral("VelkoPC"), why, false);
    return 1;
  }

  // Texts inside records, on the wire and in the log are GBK (textcodec.h);
  // the locale's codec stays as the system has it, for file names.
  Log(LOG_INFO, "============>Start Velko #compile time:%s #version:%s<============", __DATE__, kVelkoVersion);
  LogFileOnly(LOG_INFO, "Installation directory(%s)!!!", ToGbk(GetAppDirPath()).constData());
  QCoreApplication::addLibraryPath(GetAppDirPath() + QStringLiteral("/plugins"));
  InstallCrashHandler();
  // The decode library's debugger output is for the log, not the console.
  pictal::SetDebugSink([](const char* text) { LogFileOnly(LOG_INFO, "%s", text); });

  // The data folder is the user's alone; what it held before this run
  // decides which missing store is worth a word.
  std::string folderError;
  if (!velko::sqlitedb::PrivateFolder(QFile::encodeName(GetAppDirPath()).toStdString(), &folderError))
    Log(LOG_ERROR, "%s(%d):%s!!!", "main", __LINE__, folderError.c_str());

  // One VelkoPC per data folder: a second one would share its stores and
  // recycle the files the first is recording.
  CInstanceLock instance;
  const CInstanceLock::Result held = instance.Acquire(GetAppDirPath());
  if (held == CInstanceLock::kHeld) {
    Log(LOG_WARNING, "VelkoPC is already running for the data folder(%s), pid(%ld), exit!!!",
        ToGbk(GetAppDirPath()).constData(), instance.Holder());
    loadTranslation(false);
    ApplyVelkoStyle(&app);
    CMessageBox().showMessage(
        QStringLiteral("VelkoPC"),
        QCoreApplication::translate("main", "VelkoPC is already running for the data folder %1.")
            .arg(QDir::toNativeSeparators(GetAppDirPath())),
        false);
    return 1;
  }
  if (held == CInstanceLock::kUnavailable)
    Log(LOG_WARNING, "Lock file(%s) cannot be made, errno(%d): a second VelkoPC would not be stopped!!!",
        ToGbk(instance.Path()).constData(), errno);
  storenotice::TakeSnapshot(GetAppDirPath());
  // What an earlier run as another user (root) left here, by name.
  const QStringList foreign = dataowner::ForeignEntries(GetAppDirPath());
  const QString foreignText = dataowner::ForeignEntriesText(GetAppDirPath(), foreign);
  if (!foreignText.isEmpty())
    Log(LOG_WARNING, "[CLIENT]Files of another user in the data folder(%s): %s!!!", ToGbk(GetAppDirPath()).constData(),
        ToGbk(foreign.join(QStringLiteral(", "))).constData());

  VelkoSettings& settings = VelkoSettings::Instance();
  settings.Load();
  settings.ApplyToLibraries();
  ApplyVelkoStyle(&app);

  const QRect screen = ScreenInfo::Instance().GetCurrentScreenRect();
  Log(LOG_INFO, "Start Login, desktop(%d,%d,%d,%d)!!!", screen.x(), screen.y(), screen.width(), screen.height());
  LocalUserStore users;
  auto* login = new QLogin(&users);
  login->move(screen.left() + (screen.width() - login->width()) / 2,
              screen.top() + (screen.height() - login->height()) / 2);
  login->InitLanguage(&app, &translator);
  // The stores the login needs, each with what was lost and where the old
  // file is; the camera list follows once the main window has loaded it.
  storenotice::Show({storenotice::DataDiskText(GetAppDirPath()), foreignText, storenotice::SettingsText(settings), storenotice::UserStoreText(users.Report(), users.InitialUser()),
                     storenotice::LocalUsersText(login->LocalUsers())});
  login->exec();
  if (!login->IsLogin()) {
    Log(LOG_INFO, "Exit Login ...\n");
    delete login;
    return 0;
  }
  char user[32] = {}, password[32] = {}, localIp[32] = {};
  login->GetLoginInfo(user, password, localIp);
  Log(LOG_INFO, "user(%s), ip(%s)!!!", user, localIp);

  auto* client = new Client(localIp);
  client->setLoginUser(user);
  client->startP2PRegister(user, password, localIp);
  client->show();
  storenotice::MarkRan(GetAppDirPath());
  Log(LOG_INFO, "Start Client ...!!!");
  const int result = app.exec();
  delete client;
  delete login;
  // Lines the log file did not take (its disk full) get a last chance.
  LogFile::Instance().Flush();
  return result;
}
