/*
 * Helpers shared by the journey's steps. StartVelko launches VelkoPC with the demo environment and
 * connects the driver, and WaitVelkoExit waits for it to end. Driver replies become gtest results
 * that carry a Situation report: the tail of VelkoPC's own log, the output log of the latest
 * start, the visible windows and any open message box. The polling helpers (WaitOnline,
 * WaitForPicture, CellOf, LiveIn, AddByCameraId) repeat a look, pausing BetweenLooks, until a
 * deadline. The picture checks grab a widget into a PNG and judge it with Look and Changed.
 * StartVelko must have connected the driver before any driver call.
 */
#include "journey.h"

#include <QDir>
#include <QFile>
#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QThread>

#include <cstdlib>

#include <chrono>
#include <sstream>

namespace journey {

namespace {

// Gives the last `lines` lines of a file, or a "(no path)" note when the file cannot be opened.
// Carriage returns are removed, so CRLF line ends split like plain newlines.
QString Tail(const QString& path, int lines) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(no %1)").arg(path);
  QStringList all = QString::fromLocal8Bit(f.readAll()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
  while (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  return all.mid(std::max(0, int(all.size()) - lines)).join(QLatin1Char('\n'));
}

}  // namespace

::testing::AssertionResult Journey::StartVelko() {
  // Starts from the demo set's variables, then overrides the ones that place VelkoPC in the
  // journey's own folders, X server and driver plugin. QT_QPA_GENERIC_PLUGINS hands the socket to
  // the velko_drive plugin, so drive.Connect below reaches this process.
  std::map<std::string, std::string> env = demoEnv;
  env["VELKO_HOME"] = home.toStdString();
  env["HOME"] = userHome.toStdString();
  env["QT_QPA_PLATFORM"] = "xcb";
  env["DISPLAY"] = display.toStdString();
  env["QT_PLUGIN_PATH"] = VELKO_DRIVE_PLUGIN_PATH;
  env["QT_QPA_GENERIC_PLUGINS"] = "velko_drive:" + socket.toStdString();
  env["VELKO_SOUND_DEVICE"] = "null";
  // The user store's own initial account, as a user meets it.
  env["VELKO_LOGIN_USER"] = "";
  env["VELKO_LOGIN_PASSWORD"] = "";
  // The counter is raised before the log is named, so each start writes its own velkopc-N.log.
  // Situation finds the latest start's output through the same counter.
  ++starts;
  const std::string log = (root + QStringLiteral("/velkopc-%1.log").arg(starts)).toStdString();
  std::string error;
  if (!velko.Start({VELKOPC_BIN}, env, log, &error)) return ::testing::AssertionFailure() << error;
  // Connect waits up to 120 s. On failure, the Situation report still shows both logs, with the
  // window part marked as not connected.
  if (!drive.Connect(socket.toStdString(), std::chrono::seconds(120), &error)) {
    return ::testing::AssertionFailure() << "VelkoPC did not come up: " << error << "\n" << Situation();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::WaitVelkoExit(int* exitCode) {
  // On timeout the driver stays connected, so Situation can still list the windows. The driver is
  // closed only after the process has ended.
  if (!velko.WaitExit(std::chrono::seconds(120), exitCode)) {
    return ::testing::AssertionFailure() << "VelkoPC was still running two minutes after the user closed it\n"
                                         << Situation();
  }
  drive.Close();
  return ::testing::AssertionSuccess();
}

std::string Journey::Situation() {
  std::ostringstream out;
  out << "---- the end of VelkoPC's log (" << home.toStdString() << "/log/Velko.log):\n"
      << Tail(home + QStringLiteral("/log/Velko.log"), 25).toStdString() << "\n";
  out << "---- VelkoPC's output:\n"
      << Tail(root + QStringLiteral("/velkopc-%1.log").arg(starts), 10).toStdString() << "\n";
  // Windows and the message box are only asked for while the driver is connected; otherwise a
  // single note takes their place.
  if (drive.Connected()) {
    const velko::drive::Reply windows = drive.Windows();
    out << "---- windows shown:";
    for (const QJsonValue& v : windows.body[QStringLiteral("windows")].toArray()) {
      const QJsonObject w = v.toObject();
      // Hidden windows are left out, so the list shows only what the user could see.
      if (!w[QStringLiteral("visible")].toBool()) continue;
      out << " " << w[QStringLiteral("class")].toString().toStdString() << " \""
          << w[QStringLiteral("name")].toString().toStdString() << "\" (title \""
          << w[QStringLiteral("title")].toString().toStdString() << "\")"
          << (w[QStringLiteral("active")].toBool() ? " active" : "") << ";";
    }
    out << "\n";
    // Asked with a timeout of 0, this reports a box only if one is already open.
    const velko::drive::Reply box = drive.MessageBox(0);
    if (box) out << "---- open message box: \"" << box.Text("text").toStdString() << "\"\n";
  } else {
    out << "---- VelkoPC's window driver is not connected (the program is not running?)\n";
  }
  out << "---- everything is kept in " << root.toStdString() << "\n";
  return out.str();
}

void Journey::Shot(const QString& name, const QString& widget) {
  // An empty shots folder means screenshots were not asked for, so nothing is grabbed. A failed
  // save is recorded with ADD_FAILURE and does not stop the step.
  if (shots.isEmpty()) return;
  const velko::drive::Reply r = drive.Grab(widget, shots + QLatin1Char('/') + name + QStringLiteral(".png"), true);
  if (!r) ADD_FAILURE() << "screenshot " << name.toStdString() << " could not be saved: " << r.error;
}

::testing::AssertionResult Saw(Journey& j, const velko::drive::Reply& reply, const std::string& whatWentWrong) {
  if (reply) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the user saw: " << whatWentWrong << "\n  (" << reply.error << ")\n"
                                       << j.Situation();
}

// On failure, error takes the driver's reason and the text is empty. AddByCameraId treats an empty
// text as no answer at all.
QString MessageText(Journey& j, int timeoutMs, std::string* error) {
  const velko::drive::Reply box = j.drive.MessageBox(timeoutMs);
  if (!box) {
    *error = box.error;
    return QString();
  }
  return box.Text("text");
}

std::string PictureLook::Describe() const {
  std::ostringstream out;
  out << int(commonShare * 100) << " % of it one colour, " << colours << " colours";
  return out.str();
}

PictureLook Look(const QImage& image) {
  PictureLook look;
  // A null or zero-sized image keeps the defaults, commonShare 1.0 and colours 0, which Drawn
  // rejects.
  if (image.isNull() || image.width() == 0 || image.height() == 0) return look;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QHash<uint, int> bins;
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = line[x];
      // Each channel keeps its top 4 bits, and the three are packed into a 12-bit key, so near
      // colours share a bin. For example, RGB(200,40,255) gives 12, 2, 15 and the key 0xC2F.
      ++bins[(uint(qRed(p)) >> 4) << 8 | (uint(qGreen(p)) >> 4) << 4 | (uint(qBlue(p)) >> 4)];
    }
  }
  const int total = rgb.width() * rgb.height();
  int most = 0;
  for (int n : bins) {
    most = std::max(most, n);
    // Colours of a few stray pixels (the edges of a text) do not count.
    if (n * 2000 >= total) ++look.colours;
  }
  // The share of the largest bin; a flat, empty cell gives 1.0.
  look.commonShare = double(most) / total;
  return look;
}

bool OnlineIcon(const QString& colour) {
  const QColor icon(colour);
  // A colour counts as online when its green channel exceeds its red by more than 30.
  return icon.green() > icon.red() + 30;
}

::testing::AssertionResult WaitOnline(Journey& j, const QStringList& names, int timeoutMs) {
  QStringList rows;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The do/while looks at least once, even with a zero timeout. rows is rebuilt on each pass, so
  // the failure message shows the last look.
  do {
    const velko::drive::Reply tree = j.drive.Read(QStringLiteral("Client/deviceTree"));
    if (!tree) return Saw(j, tree, "the device list was gone");
    rows.clear();
    int green = 0;
    for (const QJsonValue& v : tree.body[QStringLiteral("rows")].toArray()) {
      const QJsonObject row = v.toObject();
      const QString text = row[QStringLiteral("texts")].toArray().first().toString();
      const QString icon = row[QStringLiteral("icon")].toString();
      rows << text + QStringLiteral(" (") + icon + QLatin1Char(')');
      if (names.contains(text) && OnlineIcon(icon)) ++green;
    }
    // Only the first text of each row is compared with names. Success needs as many green, named
    // rows as there are names.
    if (green == names.size()) return ::testing::AssertionSuccess();
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the user saw: " << names.join(QStringLiteral(", ")).toStdString()
                                       << " did not all turn online (a green icon) in the device list within "
                                       << timeoutMs / 1000 << " s: " << rows.join(QStringLiteral(", ")).toStdString()
                                       << "\n" << j.Situation();
}

void BetweenLooks() { QThread::msleep(500); }

std::string MiddayZone(std::time_t utc) {
  struct tm tm;
  gmtime_r(&utc, &tm);
  // TZ counts hours west of UTC: "JNY-11" is eleven hours east.
  const int west = tm.tm_hour - 12;
  return "JNY" + std::string(west < 0 ? "-" : "+") + std::to_string(std::abs(west));
}

bool WaitForPicture(Journey& j, const QString& widget, int timeoutMs, PictureLook* look, QImage* last) {
  // Slashes become dashes, so every look writes one file in work and overwrites it. For example,
  // "videoWall/cell2/QVideoPlay" becomes videoWall-cell2-QVideoPlay.png.
  QString file = widget;
  file.replace(QLatin1Char('/'), QLatin1Char('-'));
  const QString path = j.work + QLatin1Char('/') + file + QStringLiteral(".png");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    const velko::drive::Reply r = j.drive.Grab(widget, path, true);
    // A failed grab leaves *look unchanged and the loop simply waits again. *last gets every image
    // that was grabbed, even one that is not yet drawn.
    if (r) {
      QImage image(path);
      *look = Look(image);
      if (last != nullptr) *last = image;
      if (look->Drawn()) return true;
    }
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// The wall's cell whose title bar names the camera, e.g. "videoWall/cell2".
QString CellOf(Journey& j, const QString& name, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    // Each pass tries cells 1 to 25 and returns the first whose visible title matches. The added
    // '-' keeps "Front door" from matching "Front doorbell-1".
    for (int i = 1; i <= 25; ++i) {
      const QString cell = QStringLiteral("videoWall/cell%1").arg(i);
      const velko::drive::Reply title = j.drive.Read(cell + QStringLiteral("/QVideoHand/labelName"), 0);
      // The title bar: the camera's name and its stream, "Front door-1" (main) or "-2" (sub); a
      // title cut with an ellipsis is whole in the tool tip.
      const QString whole = title.Text("tooltip").isEmpty() ? title.Text("text") : title.Text("tooltip");
      if (title && title.Flag("visible") && whole.startsWith(name + QLatin1Char('-'))) return cell;
    }
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return QString();
}

double Changed(const QImage& a, const QImage& b) {
  // Pictures of different sizes, or a null first picture, count as wholly changed (1.0).
  if (a.size() != b.size() || a.isNull()) return 1.0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  qint64 changed = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      // A pixel counts as changed when the two grey levels differ by more than 24 of 255, so
      // slight noise does not count.
      if (std::abs(qGray(p[col]) - qGray(q[col])) > 24) ++changed;
    }
  }
  return double(changed) / (x.width() * x.height());
}

// The cell shows a drawn picture, and a later one differs from it (the
// demo cameras' pictures move).
::testing::AssertionResult LiveIn(Journey& j, const QString& cell, const QString& camera, int timeoutMs) {
  const QString video = cell + QStringLiteral("/QVideoPlay");
  PictureLook look;
  QImage first, later;
  // The first drawn picture is the reference. Each later pass waits for another drawn picture and
  // needs at least 0.1 % of its pixels to have changed. If a later wait fails, the loop stops and
  // the report gives the last share measured.
  if (!WaitForPicture(j, video, timeoutMs, &look, &first)) {
    return ::testing::AssertionFailure() << "the user saw: " << cell.toStdString() << " (" << camera.toStdString()
                                         << ") stayed without a picture for " << timeoutMs / 1000
                                         << " s: " << look.Describe() << "\n" << j.Situation();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  double changed = 0;
  do {
    BetweenLooks();
    if (!WaitForPicture(j, video, timeoutMs, &look, &later)) break;
    changed = Changed(first, later);
    if (changed >= 0.001) return ::testing::AssertionSuccess();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the user saw: the picture in " << cell.toStdString() << " ("
                                       << camera.toStdString() << ") froze for " << timeoutMs / 1000
                                       << " s (" << changed * 100 << " % of it changed)\n" << j.Situation();
}

// Fills the manual dialog and presses Add until the camera answers (it may
// still be starting); the text of the answer that is not "cannot reach".
QString AddByCameraId(Journey& j, const Camera& camera, const QString& password, std::string* failure) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    // All three fields are typed again on every pass before Add is pressed.
    for (const auto& [field, text] : {std::pair<QString, QString>{QStringLiteral("idLineEdit"), camera.id},
                                      {QStringLiteral("nameLineEdit"), camera.name},
                                      {QStringLiteral("passwdLineEdit"), password}}) {
      const velko::drive::Reply typed = j.drive.Type(QStringLiteral("QManualDial/") + field, text);
      if (!typed) {
        *failure = "the manual add dialog had no usable field " + field.toStdString() + " (" + typed.error + ")";
        return QString();
      }
    }
    const velko::drive::Reply pressed = j.drive.Click(QStringLiteral("QManualDial/addButton"), 60000);
    if (!pressed) {
      *failure = "the manual add dialog's Add button could not be pressed (" + pressed.error + ")";
      return QString();
    }
    std::string error;
    // The dialog waits up to 20 s for the camera's answer, longer on a busy machine.
    const QString text = MessageText(j, 120000, &error);
    if (text.isEmpty()) {
      *failure = "no answer in the manual add dialog after pressing Add (" + error + ")";
      return QString();
    }
    // The answer box is closed with OK before its text is judged, so neither the next pass nor the
    // caller meets an open box.
    const velko::drive::Reply ok = j.drive.Press(QStringLiteral("OK"));
    if (!ok) {
      *failure = "the answer \"" + text.toStdString() + "\" could not be closed with OK";
      return QString();
    }
    // Only these two answers count as unreachable and lead to another try. Any other text is
    // returned at once, and so is any text once the three-minute deadline has passed.
    const bool unreachable = text.startsWith(QStringLiteral("Unable to connect")) ||
                             text.contains(QStringLiteral("did not answer the password check"));
    if (!unreachable || std::chrono::steady_clock::now() > end) return text;
  }
}


}  // namespace journey
