// Step 2: the user adds the P2P camera by its camera ID (the camera refuses a
// wrong password first) and the ONVIF camera that discovery found; both
// appear in the device list and come online.
#include <QJsonArray>
#include <chrono>

#include "journey.h"

namespace journey {

void Step2AddCameras(Journey& j) {
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnAddDevice")), "no add-device button in the main window"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAddDevice"), QStringLiteral("visible"), 30000),
                  "the add-device dialog did not open"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/manualButton")),
                  "the add-device dialog had no usable \"Add Device Manually\" button"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QManualDial"), QStringLiteral("visible"), 30000),
                  "the manual add dialog did not open"));

  // A wrong camera password first.
  std::string failure;
  QString answer = AddByCameraId(j, j.p2p, QStringLiteral("999"), &failure);
  ASSERT_FALSE(answer.isEmpty()) << "the user saw: " << failure << "\n" << j.Situation();
  ASSERT_EQ(answer, QStringLiteral("Password incorrect!"))
      << "the user saw: the wrong camera password 999 was not refused as such\n" << j.Situation();
  answer = AddByCameraId(j, j.p2p, j.p2p.password, &failure);
  ASSERT_FALSE(answer.isEmpty()) << "the user saw: " << failure << "\n" << j.Situation();
  ASSERT_EQ(answer, QStringLiteral("Device %1 was added.").arg(j.p2p.name))
      << "the user saw: the camera's right password was not taken\n" << j.Situation();
  if (j.drive.Read(QStringLiteral("QManualDial"), 0).Flag("visible")) {
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QManualDial/cancelButton")), "the manual dialog could not be closed"));
  }
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QManualDial"), QStringLiteral("gone"), 30000),
                  "the manual add dialog stayed open"));

  // The ONVIF camera from discovery: its row names its service address. The
  // dialog lists the last whole discovery round when it opens: a user who
  // does not see the camera yet closes it and looks again.
  const QString onvifPort = QStringLiteral(":%1/").arg(j.portBase + 2);
  QString url, cameraId, cameraIp;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  velko::drive::Reply table;
  for (;;) {
    table = j.drive.Read(QStringLiteral("QAddDevice/tableWidget"));
    ASSERT_TRUE(Saw(j, table, "the add-device dialog had no table of cameras found"));
    // Columns: tick, camera ID, IP, ONVIF URL.
    for (const QJsonValue& row : table.body[QStringLiteral("rows")].toArray()) {
      const QJsonArray texts = row.toObject()[QStringLiteral("texts")].toArray();
      if (texts.size() >= 4 && texts[3].toString().contains(onvifPort)) {
        url = texts[3].toString();
        cameraId = texts[1].toString();
        cameraIp = texts[2].toString();
      }
    }
    if (!url.isEmpty() || std::chrono::steady_clock::now() > end) break;
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/exitButton")), "the add-device dialog could not be closed"));
    ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAddDevice"), QStringLiteral("gone"), 30000),
                    "the add-device dialog stayed open"));
    BetweenLooks();
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnAddDevice")), "no add-device button in the main window"));
    ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAddDevice"), QStringLiteral("visible"), 30000),
                    "the add-device dialog did not open again"));
  }
  ASSERT_FALSE(url.isEmpty()) << "the user saw: the add-device dialog did not list the ONVIF camera on port "
                              << j.portBase + 2 << " within 2 minutes (it lists: "
                              << table.Rows().join(QStringLiteral("; ")).toStdString() << ")\n" << j.Situation();
  j.Shot(QStringLiteral("add-device"), QStringLiteral("QAddDevice"));
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("QAddDevice/tableWidget"), url), "the camera's row could not be chosen"));
  ASSERT_TRUE(Saw(j, j.drive.Key(QStringLiteral("QAddDevice/tableWidget"), QStringLiteral("Space")),
                  "Space did not tick the camera's row"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/addButton")), "the add-device dialog's Add button was not usable"));
  std::string error;
  const QString added = MessageText(j, 120000, &error);
  // A camera from discovery is named by its model (the test camera's) and
  // its address, not by its camera ID (a UUID).
  j.onvifName = QStringLiteral("VK-100 ") + cameraIp;
  j.onvifId = cameraId;
  ASSERT_TRUE(added.contains(QStringLiteral("Device %1 was added.").arg(j.onvifName)))
      << "the user saw: adding the ONVIF camera ended with \"" << added.toStdString() << "\" " << error << "\n"
      << j.Situation();
  j.onvif = Camera{url, QString(), j.onvifName};
  ASSERT_TRUE(Saw(j, j.drive.Press(QStringLiteral("OK")), "the add report could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/exitButton")), "the add-device dialog could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAddDevice"), QStringLiteral("gone"), 30000),
                  "the add-device dialog stayed open"));

  // Both in the device list, online (a green icon).
  ASSERT_TRUE(WaitOnline(j, {j.p2p.name, j.onvifName}, 120000));
}

}  // namespace journey
