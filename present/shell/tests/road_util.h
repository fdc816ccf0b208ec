// Helpers of the tests that run the main window on the real libraries: its
// services with the device manager's store in a folder of the test's, the
// store read back, and the next message box a dialog shows.
#pragma once

#include <vector>

#include <QFile>
#include <QList>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include "client.h"
#include "messagebox.h"
#include "norvik.h"
#include "norvik_onvif.h"

namespace shelltest {

// The main window's services on the real libraries, with its device manager
// store in folder and no discovery unless asked for.
inline ClientServices RealServices(const QString& folder, bool discovery) {
  ClientServices s = ClientServices::Real();
  const QByteArray path = QFile::encodeName(folder);
  s.norvikInit = [path](const char*) {
    velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    return SDK_NORVIK_Init(path.constData());
  };
  if (!discovery) {
    s.eventStartup = [](const char*) { return 0; };
    s.discoveryStartup = [](const char*) { return 0; };
    s.discoverySetCallback = [](void*) { return 0; };
    s.discoveryCleanup = [] { return 0; };
    s.discoveryProbe = [] { return 0; };
  } else {
    s.eventStartup = [](const char*) { return 0; };
  }
  s.probePause = std::chrono::hours(1);
  s.config.storage = nullptr;  // the settings dialog sees no disk: no record folders in the real home
  return s;
}

// The records of the device manager's store that is open now.
inline std::vector<DeviceInfo_s> OpenStoreDevices() {
  std::vector<DeviceInfo_s> records(NORVIK_MAX_DEVICES);
  int32_t count = 0;
  EXPECT_EQ(SDK_NORVIK_GetDevInfo(records.data(), &count), 0);
  records.resize(size_t(count));
  return records;
}

// The records of the store in folder (no window has it open).
inline std::vector<DeviceInfo_s> StoredDevices(const QString& folder) {
  EXPECT_EQ(SDK_NORVIK_Init(QFile::encodeName(folder).constData()), 0);
  std::vector<DeviceInfo_s> records = OpenStoreDevices();
  SDK_NORVIK_UnInit();
  return records;
}

// Waits for the message box a dialog shows next (the seam answers it).
inline QString NextMessage() {
  QString text;
  const bool shown = QTest::qWaitFor(
      [&] {
        const QList<CMessageBox::Shown> boxes = CMessageBox::TakeShown();
        if (!boxes.isEmpty()) text = boxes.last().text;
        return !text.isEmpty();
      },
      60000);
  EXPECT_TRUE(shown) << "no message box within a minute";
  return text;
}

}  // namespace shelltest
