// Draws the live view's pictures (the cell title bar's buttons, the record
// states, the menu check mark, the PTZ pad) into a folder. The pictures in
// present/live/images were made with it:
//   build/bin/velko_make_live_images present/live/images
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <functional>

namespace {

QString g_dir;

void Save(const QImage& image, const char* name) { image.save(g_dir + QLatin1Char('/') + QLatin1String(name)); }

QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A strip of three states side by side (normal, hover, pressed), each drawn
// by draw into a w x h cell with its own colours.
QImage Strip(int w, int h, const std::function<void(QPainter&, QColor back, QColor fore)>& draw) {
  QImage image = Blank(3 * w, h);
  const QColor backs[3] = {QColor(0, 0, 0, 0), QColor(70, 110, 160), QColor(40, 70, 110)};
  const QColor fores[3] = {QColor(220, 220, 220), QColor(255, 255, 255), QColor(200, 220, 255)};
  for (int i = 0; i < 3; ++i) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(i * w, 0);
    draw(p, backs[i], fores[i]);
  }
  return image;
}

void CameraIcon(QPainter& p, QColor back, QColor fore) {
  if (back.alpha()) p.fillRect(QRectF(1, 1, 18, 18), back);
  p.setPen(QPen(fore, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(3.5, 6.5, 13, 9), 1.5, 1.5);
  p.drawRect(QRectF(7.5, 4.5, 5, 2));
  p.drawEllipse(QPointF(10, 11), 2.6, 2.6);
}

void CloseIcon(QPainter& p, QColor back, QColor fore) {
  if (back.alpha()) p.fillRect(QRectF(1, 1, 18, 18), back);
  p.setPen(QPen(fore, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(6, 6), QPointF(14, 14));
  p.drawLine(QPointF(14, 6), QPointF(6, 14));
}

QImage RecordIcon(QColor dot, bool ring) {
  QImage image = Blank(20, 20);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(220, 220, 220), 1.2));
  p.setBrush(dot);
  p.drawEllipse(QPointF(10, 10), 5.5, 5.5);
  if (ring) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(dot.lighter(140), 1.2));
    p.drawEllipse(QPointF(10, 10), 8, 8);
  }
  return image;
}

QImage Check() {
  QImage image = Blank(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(3, 8.5);
  path.lineTo(6.5, 12);
  path.lineTo(13, 4);
  p.drawPath(path);
  return image;
}

QImage PadBack() {
  QImage image = Blank(169, 169);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(84.5, 84.5, 84);
  g.setColorAt(0, QColor(92, 98, 104));
  g.setColorAt(0.8, QColor(62, 67, 72));
  g.setColorAt(1, QColor(43, 47, 51));
  p.setBrush(g);
  p.setPen(QPen(QColor(30, 32, 35), 2));
  p.drawEllipse(QRectF(2, 2, 165, 165));
  p.setBrush(QColor(43, 47, 51));
  p.drawEllipse(QRectF(59, 59, 51, 51));
  return image;
}

// An arrow button of w x h pointing in direction angle (0 up, 90 right...).
void Arrow(QPainter& p, int w, int h, qreal angle, QColor back, QColor fore) {
  p.setPen(Qt::NoPen);
  if (back.alpha()) {
    p.setBrush(back);
    p.drawEllipse(QRectF(3, 3, w - 6, h - 6));
  }
  p.translate(w / 2.0, h / 2.0);
  p.rotate(angle);
  p.setBrush(fore);
  QPainterPath tri;
  tri.moveTo(0, -12);
  tri.lineTo(11, 6);
  tri.lineTo(-11, 6);
  tri.closeSubpath();
  p.drawPath(tri);
}

// The alarm table's show and hide buttons: a strip of five 140 x 12 pieces:
// show, show under the mouse, hide, hide under the mouse, spare.
QImage TableButtons() {
  QImage image = Blank(700, 12);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 5; ++i) {
    const QColor back = (i % 2) ? QColor(70, 110, 160) : QColor(40, 44, 48);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(i * 140 + 0.5, 0.5, 139, 11), 3, 3);
    if (i == 4) continue;
    p.setBrush(QColor(230, 230, 230));
    QPainterPath tri;
    const qreal cx = i * 140 + 70;
    if (i < 2) {  // show: the table comes up
      tri.moveTo(cx - 6, 9);
      tri.lineTo(cx + 6, 9);
      tri.lineTo(cx, 3);
    } else {  // hide: the table goes down
      tri.moveTo(cx - 6, 3);
      tri.lineTo(cx + 6, 3);
      tri.lineTo(cx, 9);
    }
    tri.closeSubpath();
    p.drawPath(tri);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("images");
  QDir().mkpath(g_dir);
  Save(Strip(20, 20, CameraIcon), "videoTitleCatch.png");
  Save(Strip(20, 20, CloseIcon), "videoTitleClose.png");
  Save(RecordIcon(QColor(110, 110, 110), false), "record_stop.png");
  Save(RecordIcon(QColor(220, 30, 30), true), "record_normal.png");
  Save(RecordIcon(QColor(255, 150, 0), true), "record_alarm.png");
  Save(Check(), "check.png");
  Save(PadBack(), "PTZ_BACK.png");
  Save(Strip(49, 51, [](QPainter& p, QColor b, QColor f) { Arrow(p, 49, 51, 0, b, f); }), "PTZ_BTN_U.png");
  Save(Strip(49, 51, [](QPainter& p, QColor b, QColor f) { Arrow(p, 49, 51, 180, b, f); }), "PTZ_BTN_D.png");
  Save(Strip(51, 48, [](QPainter& p, QColor b, QColor f) { Arrow(p, 51, 48, 90, b, f); }), "PTZ_BTN_R.png");
  Save(Strip(51, 48, [](QPainter& p, QColor b, QColor f) { Arrow(p, 51, 48, 270, b, f); }), "PTZ_BTN_L.png");
  Save(TableButtons(), "HideH.png");
  return 0;
}
