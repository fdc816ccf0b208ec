// The user journey: the real VelkoPC under an X server of the journey's own,
// against the demo set of scripts/run.sh on ports of the journey's own,
// driven through its widgets as a camera owner would (tools/velko_drive).
//
// Each user step is a function of its own (journey_stepN_*.cpp) that takes
// the shared Journey: the driver, the ports, the folders and the cameras.
// A step that fails says what the user would have seen go wrong.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <string>

#include <QImage>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "drive_client.h"
#include "drive_process.h"

// Texts in a failing check print as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace journey {

struct Camera {
  QString id;        // what the user types: the camera ID, or the ONVIF camera's address in the table
  QString password;  // the camera's password
  QString name;      // the name the user gives it (shown in the device tree)
};

struct Journey {
  // ---- where things are -----------------------------------------------------
  QString root;       // the journey's temporary folder
  QString home;       // VelkoPC's data folder (VELKO_HOME)
  QString userHome;   // HOME of VelkoPC: its default record and snapshot folders
  QString demo;       // the demo set's folder (its logs, the simulated cameras' catalogues)
  QString work;       // the test's own files (pictures grabbed, ...)
  QString shots;      // where screenshots go when they are asked for, else empty
  QString socket;     // the driver's socket
  QString display;    // the journey's own X server (":N")
  int portBase = 0;   // the demo set's ports start here
  std::map<std::string, std::string> demoEnv;  // the demo set's variables for VelkoPC

  // ---- who and what -------------------------------------------------------------
  QString user = QStringLiteral("admin");
  QString password = QStringLiteral("qorth");  // the user store's initial password (README)
  Camera p2p{QStringLiteral("DEMO001"), QStringLiteral("111"), QStringLiteral("Front door")};
  Camera p2p2{QStringLiteral("DEMO002"), QStringLiteral("222"), QStringLiteral("Garden")};
  Camera onvif;  // filled when step 2 finds it in the discovery table (id = its ONVIF URL)
  QString onvifName;  // the name the ONVIF camera got in the device tree
  QString onvifId;    // its camera ID (the discovery table's, a UUID)
  QStringList snapshots;   // snapshot files the user took (step 3)
  QStringList recordings;  // recording files the user made (step 4 on)
  uint32_t cameraAlarmUtc = 0;  // when the P2P camera saw the alarm of step 4 (seconds since 1970)
  QStringList downloads;        // MP4 files the user downloaded (step 6)

  // ---- the program ------------------------------------------------------------
  velko::drive::Client drive;
  velko::drive::Process velko;
  int starts = 0;  // how many times VelkoPC was started

  // Starts VelkoPC on home (login dialog up) and connects the driver.
  ::testing::AssertionResult StartVelko();
  // Waits for VelkoPC to end by itself (after the user closed it); its exit code.
  ::testing::AssertionResult WaitVelkoExit(int* exitCode);

  // ---- what a failing step prints --------------------------------------------
  // The end of VelkoPC's log and what is on the screen now.
  std::string Situation();
  // Saves a screenshot named name (PNG) of widget (the active window when
  // empty) into shots, when screenshots were asked for.
  void Shot(const QString& name, const QString& widget = QString());
};

// A driver answer, as a step checks it: on failure the text of what the user
// saw go wrong, the driver's reason and the situation.
::testing::AssertionResult Saw(Journey& j, const velko::drive::Reply& reply, const std::string& whatWentWrong);

// The message box that should be open now (waits up to timeoutMs): its text,
// or an empty text and a failure in error.
QString MessageText(Journey& j, int timeoutMs, std::string* error);

// How a picture of a video cell looks: its share of the most common colour
// and how many colours it has (in steps of 16 per channel). An empty cell is
// one flat colour; the demo cameras draw a moving gradient (camsim) and a
// white ball moving on black (the RTSP test server).
struct PictureLook {
  double commonShare = 1.0;
  int colours = 0;
  bool Drawn() const { return commonShare < 0.998 && colours >= 2; }
  std::string Describe() const;
};
PictureLook Look(const QImage& image);

// Grabs the screen's pixels of widget until they look like a drawn video
// picture, at most timeoutMs; the last look in *look.
bool WaitForPicture(Journey& j, const QString& widget, int timeoutMs, PictureLook* look, QImage* last);

// The share (0..1) of pixels that differ clearly between two pictures of
// one size (1 for pictures of different sizes).
double Changed(const QImage& a, const QImage& b);

// The wall's cell whose title bar names the camera ("videoWall/cell2"; the
// title is the camera's name and its stream: "Front door-1", "-2" the sub stream),
// waiting up to timeoutMs; empty when none does.
QString CellOf(Journey& j, const QString& name, int timeoutMs);

// The cell shows a drawn picture, and a later one differs from it (the demo
// cameras' pictures move); each wait at most timeoutMs.
::testing::AssertionResult LiveIn(Journey& j, const QString& cell, const QString& camera, int timeoutMs);

// A device-list icon colour that shows the camera online (green).
bool OnlineIcon(const QString& colour);
// Waits until every camera of names shows online (its icon turns green) in
// the device list.
::testing::AssertionResult WaitOnline(Journey& j, const QStringList& names, int timeoutMs);

// Fills the open manual add dialog and presses Add until the camera answers
// (it may still be starting); the text of the answer that is not "cannot
// reach", or an empty text and what went wrong in failure.
QString AddByCameraId(Journey& j, const Camera& camera, const QString& password, std::string* failure);

// The pause between two looks at a condition a step waits for.
void BetweenLooks();

// A POSIX time zone (for TZ) whose local time is 12:00-12:59 at the moment
// utc, on the same date as in UTC. The journey runs itself and everything it
// starts in it, so that no step meets midnight: "today" of a search holds
// every recording the cameras made in the last hours.
std::string MiddayZone(std::time_t utc);

// ---- the steps (each in journey_stepN_*.cpp) --------------------------------
void Step1FirstStartAndLogin(Journey& j);
void Step2AddCameras(Journey& j);
void Step3LiveWall(Journey& j);
void Step4Recording(Journey& j);
void Step5LocalPlayback(Journey& j);
void Step6CameraRecordings(Journey& j);
void Step7SettingsAndLogs(Journey& j);
void Step8CloseAndStartAgain(Journey& j);

}  // namespace journey
