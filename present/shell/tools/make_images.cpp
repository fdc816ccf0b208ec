// Draws the shell's pictures (buttons, close buttons, the login title) into
// a folder. The pictures in present/shell/images were made with it:
//   build/bin/velko_make_images present/shell/images
#include <QApplication>
#include <functional>
#include <string>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

QString g_dir;

void Save(const QImage& image, const char* name) { image.save(g_dir + QLatin1Char('/') + QLatin1String(name)); }

QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A rounded button face; the border stays 4 pixels wide so that the picture
// can be stretched around its middle.
QImage ButtonFace(QColor top, QColor bottom, QColor border) {
  QImage image = Blank(40, 28);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 28);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setBrush(g);
  p.setPen(QPen(border, 1));
  p.drawRoundedRect(QRectF(0.5, 0.5, 39, 27), 4, 4);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.drawLine(QPointF(4, 1.5), QPointF(36, 1.5));
  return image;
}

QImage CloseButton(QColor back, QColor cross) {
  QImage image = Blank(21, 21);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (back.alpha()) p.fillRect(image.rect(), back);
  p.setPen(QPen(cross, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(6.5, 6.5), QPointF(14.5, 14.5));
  p.drawLine(QPointF(14.5, 6.5), QPointF(6.5, 14.5));
  return image;
}

QImage RoundIcon(QColor back, QColor fore, const std::function<void(QPainter&)>& draw) {
  QImage image = Blank(25, 25);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawEllipse(QRectF(0.5, 0.5, 24, 24));
  p.setPen(QPen(fore, 2));
  p.setBrush(Qt::NoBrush);
  draw(p);
  return image;
}

void Gear(QPainter& p) {
  p.save();
  p.translate(12.5, 12.5);
  QPen pen = p.pen();
  p.drawEllipse(QPointF(0, 0), 3.2, 3.2);
  pen.setWidthF(2.6);
  p.setPen(pen);
  for (int i = 0; i < 8; ++i) {
    p.drawLine(QPointF(0, -5.5), QPointF(0, -8.2));
    p.rotate(45);
  }
  pen.setWidthF(1.8);
  p.setPen(pen);
  p.drawEllipse(QPointF(0, 0), 6, 6);
  p.restore();
}

void Question(QPainter& p) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(17);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(0, 0, 25, 25), Qt::AlignCenter, QStringLiteral("?"));
}

// The login title: a dark band with a lens and the program's name.
QImage LoginTitle() {
  QImage image(500, 167, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 167);
  g.setColorAt(0, QColor(44, 62, 80));
  g.setColorAt(1, QColor(22, 28, 34));
  p.fillRect(image.rect(), g);
  // faint grid of a video wall
  p.setPen(QPen(QColor(255, 255, 255, 18), 1));
  for (int x = 0; x < 500; x += 25) p.drawLine(x, 0, x, 167);
  for (int y = 0; y < 167; y += 25) p.drawLine(0, y, 500, y);
  // lens
  QPointF c(105, 83);
  QRadialGradient lens(c, 44);
  lens.setColorAt(0, QColor(90, 170, 230));
  lens.setColorAt(0.55, QColor(30, 80, 130));
  lens.setColorAt(1, QColor(12, 20, 30));
  p.setPen(QPen(QColor(200, 210, 220), 3));
  p.setBrush(lens);
  p.drawEllipse(c, 44, 44);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(QPointF(92, 68), 9, 9);
  p.setBrush(QColor(255, 255, 255, 70));
  p.drawEllipse(QPointF(118, 98), 4, 4);
  // name
  QFont name(QStringLiteral("DejaVu Sans"));
  name.setPixelSize(44);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRectF(170, 40, 320, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VelkoPC"));
  // (the line below the name, "IP camera client", is a label of the form, in
  // the user's language)
  return image;
}

QImage AppIcon() {
  QImage image = Blank(64, 64);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(29, 34, 38));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QRadialGradient lens(QPointF(32, 32), 20);
  lens.setColorAt(0, QColor(90, 170, 230));
  lens.setColorAt(1, QColor(20, 50, 90));
  p.setBrush(lens);
  p.setPen(QPen(QColor(200, 210, 220), 3));
  p.drawEllipse(QPointF(32, 32), 19, 19);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 160));
  p.drawEllipse(QPointF(26, 26), 5, 5);
  return image;
}


// ---- main window -------------------------------------------------------------

// A menu button face of 92 x 92: a glyph in the upper part; the button's text
// is drawn by the button below it. state 0 normal, 1 hovered, 2 pressed/checked.
QImage MenuFace(int state, const std::function<void(QPainter&)>& glyph) {
  QImage image(92, 92, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(30, 35, 39));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (state == 1) p.fillRect(image.rect(), QColor(48, 55, 61));
  if (state == 2) {
    p.fillRect(image.rect(), QColor(24, 44, 66));
    p.fillRect(QRect(0, 88, 92, 4), QColor(0, 128, 255));
  }
  QColor fore = state == 2 ? QColor(0, 160, 255) : (state == 1 ? QColor(235, 235, 235) : QColor(200, 200, 200));
  if (state == 3) fore = QColor(95, 100, 105);
  p.setPen(QPen(fore, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.translate(46, 34);
  glyph(p);
  return image;
}

void CameraGlyph(QPainter& p) {
  p.drawRoundedRect(QRectF(-20, -12, 30, 24), 4, 4);
  QPolygonF lens;
  lens << QPointF(10, -4) << QPointF(20, -10) << QPointF(20, 10) << QPointF(10, 4);
  p.drawPolygon(lens);
  p.drawEllipse(QPointF(-5, 0), 5, 5);
}
void FilmGlyph(QPainter& p) {
  p.drawRoundedRect(QRectF(-20, -14, 40, 28), 3, 3);
  QPolygonF play;
  play << QPointF(-5, -8) << QPointF(9, 0) << QPointF(-5, 8);
  QBrush b(p.pen().color());
  p.setBrush(b);
  p.drawPolygon(play);
}
void BellGlyph(QPainter& p) {
  QPainterPath bell;
  bell.moveTo(-14, 10);
  bell.cubicTo(-10, 6, -12, -14, 0, -14);
  bell.cubicTo(12, -14, 10, 6, 14, 10);
  bell.closeSubpath();
  p.drawPath(bell);
  p.drawLine(QPointF(-3, 15), QPointF(3, 15));
}
void GearGlyph(QPainter& p) {
  p.drawEllipse(QPointF(0, 0), 6, 6);
  p.drawEllipse(QPointF(0, 0), 12, 12);
  QPen pen = p.pen();
  pen.setWidthF(4);
  p.setPen(pen);
  for (int i = 0; i < 8; ++i) {
    p.drawLine(QPointF(0, -13), QPointF(0, -17));
    p.rotate(45);
  }
}

// A small square window button (21 x 21) with a glyph.
QImage SysButton(int state, const std::function<void(QPainter&)>& glyph) {
  QImage image(21, 21, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(30, 35, 39));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (state == 1) p.fillRect(image.rect(), QColor(70, 78, 86));
  if (state == 2) p.fillRect(image.rect(), QColor(0, 100, 200));
  p.setPen(QPen(QColor(225, 225, 225), 1.6));
  p.translate(10.5, 10.5);
  glyph(p);
  return image;
}

// A layout-bar button face (31 x 31); glyph may draw on it.
QImage BarButton(int state, const std::function<void(QPainter&)>& glyph) {
  QImage image(31, 31, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QColor back = state == 2 ? QColor(0, 110, 220) : (state == 1 ? QColor(70, 78, 86) : QColor(52, 58, 64));
  image.fill(QColor(30, 35, 39));
  p.setPen(QPen(QColor(20, 22, 24), 1));
  p.setBrush(back);
  p.drawRoundedRect(QRectF(1.5, 1.5, 28, 28), 3, 3);
  p.setPen(QPen(QColor(235, 235, 235), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.translate(15.5, 15.5);
  if (glyph) glyph(p);
  return image;
}

void SpeakerGlyph(QPainter& p) {
  QPolygonF s;
  s << QPointF(-8, -3) << QPointF(-4, -3) << QPointF(1, -8) << QPointF(1, 8) << QPointF(-4, 3) << QPointF(-8, 3);
  p.drawPolygon(s);
  p.drawArc(QRectF(-2, -5, 8, 10), -60 * 16, 120 * 16);
  p.drawArc(QRectF(-2, -9, 13, 18), -60 * 16, 120 * 16);
}
// The speaker crossed out: the sound is muted.
void MutedSpeakerGlyph(QPainter& p) {
  QPolygonF s;
  s << QPointF(-8, -3) << QPointF(-4, -3) << QPointF(1, -8) << QPointF(1, 8) << QPointF(-4, 3) << QPointF(-8, 3);
  p.drawPolygon(s);
  p.setPen(QPen(QColor(235, 90, 80), 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, -4), QPointF(10, 4));
  p.drawLine(QPointF(10, -4), QPointF(4, 4));
}
void FullScreenGlyph(QPainter& p) {
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      p.drawLine(QPointF(sx * 8, sy * 8), QPointF(sx * 3, sy * 8));
      p.drawLine(QPointF(sx * 8, sy * 8), QPointF(sx * 8, sy * 3));
    }
}

// The add-device button (60 x 60): a round plus.
QImage AddDevice(int state) {
  QImage image = Blank(60, 60);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QColor back = state == 2 ? QColor(0, 100, 200) : (state == 1 ? QColor(0, 140, 255) : QColor(0, 120, 230));
  if (state == 3) back = QColor(80, 86, 92);
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawEllipse(QRectF(4, 4, 52, 52));
  p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(30, 18), QPointF(30, 42));
  p.drawLine(QPointF(18, 30), QPointF(42, 30));
  return image;
}

// A camera icon of the device tree (16 x 16), grey offline, green online.
QImage DvrIcon(QColor colour) {
  QImage image = Blank(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(1, 4, 10, 8), 2, 2);
  QPolygonF lens;
  lens << QPointF(11, 6.5) << QPointF(15, 4) << QPointF(15, 12) << QPointF(11, 9.5);
  p.drawPolygon(lens);
  return image;
}

// The program's logo for the top bar (295 x 92).
QImage Logo() {
  QImage image(295, 92, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(30, 35, 39));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient lens(QPointF(46, 46), 24);
  lens.setColorAt(0, QColor(90, 170, 230));
  lens.setColorAt(1, QColor(20, 50, 90));
  p.setBrush(lens);
  p.setPen(QPen(QColor(200, 210, 220), 3));
  p.drawEllipse(QPointF(46, 46), 23, 23);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 160));
  p.drawEllipse(QPointF(39, 39), 6, 6);
  QFont name(QStringLiteral("DejaVu Sans"));
  name.setPixelSize(32);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRectF(82, 20, 210, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VelkoPC"));
  // (the line below the name, "IP camera client", is a label of the form, in
  // the user's language)
  return image;
}

void MainWindowImages() {
  const char* states[] = {"", "_hover", "_pressed", "_disabled"};
  struct Menu {
    const char* name;
    void (*glyph)(QPainter&);
  };
  for (const Menu& m : {Menu{"menuPreview", CameraGlyph}, Menu{"menuRecord", FilmGlyph},
                        Menu{"menuAlarm", BellGlyph}, Menu{"menuConfig", GearGlyph}})
    for (int s = 0; s < 4; ++s)
      Save(MenuFace(s, m.glyph), (std::string(m.name) + states[s] + ".png").c_str());
  auto about = [](QPainter& p) {
    p.drawEllipse(QPointF(0, 0), 6.5, 6.5);
    p.drawLine(QPointF(0, -1), QPointF(0, 3.5));
    p.drawPoint(QPointF(0, -3.5));
  };
  auto minimise = [](QPainter& p) { p.drawLine(QPointF(-5, 4), QPointF(5, 4)); };
  auto maximise = [](QPainter& p) { p.drawRect(QRectF(-5, -5, 10, 10)); };
  auto close = [](QPainter& p) {
    p.drawLine(QPointF(-4.5, -4.5), QPointF(4.5, 4.5));
    p.drawLine(QPointF(4.5, -4.5), QPointF(-4.5, 4.5));
  };
  for (int s = 0; s < 3; ++s) {
    Save(SysButton(s, about), (std::string("sys_About") + states[s] + ".png").c_str());
    Save(SysButton(s, minimise), (std::string("sys_Minsize") + states[s] + ".png").c_str());
    Save(SysButton(s, maximise), (std::string("sys_MaxSize") + states[s] + ".png").c_str());
    Save(SysButton(s, close), (std::string("sys_WinClose") + states[s] + ".png").c_str());
    Save(BarButton(s, SpeakerGlyph), (std::string("speaker") + states[s] + ".png").c_str());
    Save(BarButton(s, MutedSpeakerGlyph), (std::string("speaker_muted") + states[s] + ".png").c_str());
    Save(BarButton(s, FullScreenGlyph), (std::string("fullScreen") + states[s] + ".png").c_str());
    Save(BarButton(s, nullptr), (std::string("numberBK") + states[s] + ".png").c_str());
    Save(AddDevice(s), (std::string("btn_device_add") + states[s] + ".png").c_str());
  }
  Save(AddDevice(3), "btn_device_add_disabled.png");
  Save(DvrIcon(QColor(140, 140, 140)), "dvr_gray.png");
  Save(DvrIcon(QColor(60, 200, 90)), "dvr_green.png");
  Save(Logo(), "logo.png");
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(g_dir);
  Save(ButtonFace(QColor(74, 122, 168), QColor(41, 78, 115), QColor(28, 52, 78)), "btnBK.png");
  Save(ButtonFace(QColor(96, 148, 196), QColor(54, 98, 142), QColor(28, 52, 78)), "btnBK_hover.png");
  Save(ButtonFace(QColor(36, 70, 104), QColor(58, 102, 146), QColor(20, 38, 58)), "btnBK_pressed.png");
  Save(ButtonFace(QColor(74, 122, 168), QColor(41, 78, 115), QColor(250, 200, 80)), "btnBK_focus.png");
  Save(ButtonFace(QColor(170, 170, 170), QColor(140, 140, 140), QColor(120, 120, 120)), "btnBK_disabled.png");
  Save(CloseButton(Qt::transparent, QColor(220, 220, 220)), "Sys_Close.png");
  Save(CloseButton(QColor(200, 60, 50), Qt::white), "Sys_Close_hover.png");
  Save(CloseButton(QColor(150, 40, 30), Qt::white), "Sys_Close_pressed.png");
  Save(RoundIcon(QColor(74, 122, 168), Qt::white, Gear), "loginSet.png");
  Save(RoundIcon(QColor(96, 148, 196), Qt::white, Gear), "loginSet_hover.png");
  Save(RoundIcon(QColor(36, 70, 104), Qt::white, Gear), "loginSet_pressed.png");
  Save(RoundIcon(QColor(74, 122, 168), Qt::white, Question), "loginHelp.png");
  Save(RoundIcon(QColor(96, 148, 196), Qt::white, Question), "loginHelp_hover.png");
  Save(RoundIcon(QColor(36, 70, 104), Qt::white, Question), "loginHelp_pressed.png");
  Save(LoginTitle(), "loginTitle.png");
  Save(AppIcon(), "velko.png");
  MainWindowImages();
  return 0;
}
