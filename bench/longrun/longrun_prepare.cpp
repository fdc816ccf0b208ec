// Prepares a data folder of the main program for the long run, through the
// program's own settings and device-list code, so that no dialog is needed:
//
//   longrun_prepare --home FOLDER --cameras N --id-prefix PREFIX --peer-prefix PREFIX
//                   --account NAME --account-password PW --platform-ip IP --peerlink-init TEXT
//
// velko.ini gets the platform account and server, the connection layer's
// init string and the silent sound device (its cipher key made at first
// load as the program makes it); the device store gets N P2P cameras:
// camera ID PREFIX0001..., P2P identifier PEERPREFIX0001..., name cam01...,
// password pw01... (stored encrypted, as the program stores it).
// Prints "prepared N cameras in FOLDER".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include "devicelist.h"
#include "devicerecords.h"
#include "log.h"
#include "norvik.h"
#include "platformstores.h"
#include "settings.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: longrun_prepare --home FOLDER --cameras N --id-prefix PREFIX --peer-prefix PREFIX\n"
               "                       --account NAME --account-password PW --platform-ip IP --peerlink-init TEXT\n");
  return 2;
}

QByteArray Numbered(const std::string& prefix, int n, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", width, n);
  return QByteArray::fromStdString(prefix + digits);
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, idPrefix, peerPrefix, account, accountPassword, platformIp, peerlinkInit;
  int cameras = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--home") home = v;
    else if (a == "--cameras") cameras = std::atoi(v);
    else if (a == "--id-prefix") idPrefix = v;
    else if (a == "--peer-prefix") peerPrefix = v;
    else if (a == "--account") account = v;
    else if (a == "--account-password") accountPassword = v;
    else if (a == "--platform-ip") platformIp = v;
    else if (a == "--peerlink-init") peerlinkInit = v;
    else return Usage();
  }
  if (argc % 2 != 1 || home.empty() || cameras < 1 || cameras > 300 || idPrefix.empty() || peerPrefix.empty())
    return Usage();
  setenv("VELKO_HOME", home.c_str(), 1);
  QCoreApplication app(argc, argv);

  VelkoSettings& settings = VelkoSettings::Instance();
  const VelkoSettings::LoadResult loaded = settings.Load();
  if (loaded == VelkoSettings::LoadResult::kNotWritable) {
    std::fprintf(stderr, "longrun_prepare: %s\n", settings.Problem().toLocal8Bit().constData());
    return 1;
  }
  settings.SetPlatformAccount(QString::fromStdString(account), QString::fromStdString(accountPassword));
  settings.SetPlatformServer(QString(), QString::fromStdString(platformIp));
  settings.SetPeerlinkInit(QString::fromStdString(peerlinkInit));
  settings.SetSoundDevice(QStringLiteral("null"));
  if (!settings.Save()) {
    std::fprintf(stderr, "longrun_prepare: cannot write %s\n", settings.FilePath().toLocal8Bit().constData());
    return 1;
  }
  settings.ApplyToLibraries();  // the cipher key, for the stored passwords

  if (SDK_NORVIK_Init(QFile::encodeName(GetAppDirPath()).constData()) != 0) {
    std::fprintf(stderr, "longrun_prepare: the device store cannot be opened in %s\n", home.c_str());
    return 1;
  }
  CDeviceList list;
  for (int n = 1; n <= cameras; ++n) {
    DvrListInfo_s device;
    std::memset(&device, 0, sizeof device);
    device.devInfo.byType = DEVICE_TYPE_P2P;
    SetFieldText(device.devInfo.szDevId, Numbered(idPrefix, n, 4));
    SetFieldText(device.devInfo.szLicense, Numbered(peerPrefix, n, 4));
    SetFieldText(device.devInfo.szName, Numbered("cam", n, 2));
    SetFieldText(device.devInfo.szPasswd, Numbered("pw", n, 2));
    if (list.Add(device) != CDeviceList::kAdded) {
      std::fprintf(stderr, "longrun_prepare: camera %d not added\n", n);
      SDK_NORVIK_UnInit();
      return 1;
    }
  }
  NorvikDeviceStore store;
  const int rc = list.Save(store);
  SDK_NORVIK_UnInit();
  if (rc != 0) {
    std::fprintf(stderr, "longrun_prepare: the device store refused the list: %d\n", rc);
    return 1;
  }
  std::printf("prepared %d cameras in %s\n", cameras, home.c_str());
  return 0;
}
