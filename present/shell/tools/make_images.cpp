// Draws the shell's pictures (buttons, close buttons, the login title) into
// a folder. The pictures in present/shell/images were made with it:
//   build/bin/velko_make_images present/shell/images
#include <QApplication>
#include <functional>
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
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(15);
  p.setFont(sub);
  p.setPen(QColor(170, 200, 225));
  p.drawText(QRectF(173, 98, 320, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("IP camera client"));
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
  return 0;
}
