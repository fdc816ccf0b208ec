// VelkoPC: the IP-camera client.
#include <cstring>

#include <QApplication>
#include <QTranslator>

#include "client.h"
#include "crashhandler.h"
#include "log.h"
#include "login.h"
#include "messagebox.h"
#include "platformstores.h"
#include "screeninfo.h"
#include "settings.h"
#include "style.h"
#include "textcodec.h"
#include "version.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QTranslator translator;

  // Texts inside records, on the wire and in the log are GBK (textcodec.h);
  // the locale's codec stays as the system has it, for file names.
  Log(LOG_INFO, "============>Start Velko #compile time:%s #version:%s<============", __DATE__, kVelkoVersion);
  Log(LOG_INFO, "Installation directory(%s)!!!", ToGbk(GetAppDirPath()).constData());
  QCoreApplication::addLibraryPath(GetAppDirPath() + QStringLiteral("/plugins"));
  InstallCrashHandler();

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
  if (!settings.Problem().isEmpty()) {
    const QString text =
        settings.KeptAsidePath().isEmpty()
            ? QCoreApplication::translate("main", "The settings file %1 cannot be read or written. "
                                                  "The program runs with new settings that are not kept.")
                  .arg(settings.FilePath())
            : QCoreApplication::translate("main", "The settings file was damaged. It was kept as %1 and new "
                                                  "settings were made; camera passwords must be entered again.")
                  .arg(settings.KeptAsidePath());
    CMessageBox().showMessage(QCoreApplication::translate("main", "Settings"), text, false);
  }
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
  Log(LOG_INFO, "Start Client ...!!!");
  const int result = app.exec();
  delete client;
  delete login;
  return result;
}
