#include "style.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>

void ApplyVelkoStyle(QApplication* app) {
  // A static library's resources must be registered by name.
  Q_INIT_RESOURCE(shell);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  app->setFont(font);
  QFile qss(QStringLiteral(":/images/velko.qss"));
  if (qss.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(qss.readAll()));
  app->setWindowIcon(QIcon(QStringLiteral(":/images/velko.png")));
}
