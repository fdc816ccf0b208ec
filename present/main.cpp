// VelkoPC: the IP-camera client.
#include <QApplication>
#include <QTranslator>

#include "crashhandler.h"
#include "log.h"
#include "settings.h"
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
  return 0;
}
