// Draws the recordings pages' pictures (the playback windows' buttons and the
// slider handle) into a folder. The pictures in present/recordings/images
// were made with it:
//   build/bin/velko_make_recordings_images present/recordings/images
#include <QGuiApplication>
#include <QImage>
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

// Three states side by side (normal, hover, pressed), 20 x 20 each.
QImage Strip(const std::function<void(QPainter&, QColor fore)>& draw) {
  QImage image = Blank(60, 20);
  const QColor backs[3] = {QColor(0, 0, 0, 0), QColor(70, 110, 160), QColor(40, 70, 110)};
  const QColor fores[3] = {QColor(220, 220, 220), QColor(255, 255, 255), QColor(200, 220, 255)};
  for (int i = 0; i < 3; ++i) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(i * 20, 0);
    if (backs[i].alpha()) p.fillRect(QRectF(1, 1, 18, 18), backs[i]);
    draw(p, fores[i]);
  }
  return image;
}

void Triangle(QPainter& p, QColor c, qreal x, qreal w, bool right) {
  QPainterPath path;
  if (right) {
    path.moveTo(x, 5);
    path.lineTo(x + w, 10);
    path.lineTo(x, 15);
  } else {
    path.moveTo(x + w, 5);
    path.lineTo(x, 10);
    path.lineTo(x + w, 15);
  }
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(path);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  g_dir = QString::fromLocal8Bit(argv[1]);
  Save(Strip([](QPainter& p, QColor c) { Triangle(p, c, 7, 8, true); }), "play.png");
  Save(Strip([](QPainter& p, QColor c) {
         p.fillRect(QRectF(6, 5, 3, 10), c);
         p.fillRect(QRectF(11, 5, 3, 10), c);
       }),
       "pause.png");
  Save(Strip([](QPainter& p, QColor c) { p.fillRect(QRectF(6, 6, 8, 8), c); }), "stop.png");
  Save(Strip([](QPainter& p, QColor c) {
         Triangle(p, c, 3, 7, false);
         Triangle(p, c, 10, 7, false);
       }),
       "slow.png");
  Save(Strip([](QPainter& p, QColor c) {
         Triangle(p, c, 3, 7, true);
         Triangle(p, c, 10, 7, true);
       }),
       "fast.png");
  Save(Strip([](QPainter& p, QColor c) {
         p.setPen(QPen(c, 1.4));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(3.5, 6.5, 13, 9), 1.5, 1.5);
         p.drawRect(QRectF(7.5, 4.5, 5, 2));
         p.drawEllipse(QPointF(10, 11), 2.6, 2.6);
       }),
       "snapshot.png");
  Save(Strip([](QPainter& p, QColor c) {
         p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(QPointF(6, 6), QPointF(14, 14));
         p.drawLine(QPointF(14, 6), QPointF(6, 14));
       }),
       "close.png");
  QImage knob = Blank(11, 11);
  {
    QPainter p(&knob);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(4.5, 4.5), 6);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(120, 170, 230));
    p.setPen(QPen(QColor(30, 60, 100), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(0.5, 0.5, 10, 10));
  }
  Save(knob, "slider_circle.png");
  QImage search = Blank(18, 18);
  {
    QPainter p(&search);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 230, 230), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(7.5, 7.5), 5, 5);
    p.setPen(QPen(QColor(230, 230, 230), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11.5, 11.5), QPointF(16, 16));
  }
  Save(search, "search.png");
  return 0;
}
