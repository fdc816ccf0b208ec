// Shared part of the main program's store fuzz targets: a data folder of
// the process's own (VELKO_HOME), no environment setting that would win over
// a file, and a QCoreApplication for the Qt file classes.
#pragma once

#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include "fuzz_support.h"

namespace shell_fuzz {

inline const std::string& Home() {
  static const std::string home = [] {
    const std::string h = velko_fuzz::TempDir() + "/home";
    QCoreApplication::setApplicationName("velko_fuzz");
    ::setenv("VELKO_HOME", h.c_str(), 1);
    for (const char* v : {"VELKO_PEERLINK_INIT", "TUNNIX_PLATFORM_HOST", "TUNNIX_PLATFORM_IP", "VELKO_SOUND_DEVICE",
                          "VELKO_DISPLAY_XV", "VELKO_DISPLAY_SHM", "VELKO_LOGIN_USER", "VELKO_LOGIN_PASSWORD"})
      ::unsetenv(v);
    static int argc = 1;
    static char name[] = "velko_fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process
    return h;
  }();
  return home;
}

}  // namespace shell_fuzz
