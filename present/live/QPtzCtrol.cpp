#include "QPtzCtrol.h"

#include <QEvent>
#include <QResizeEvent>

#include "QPtzFrame.h"
#include "ui_QPtzCtrol.h"

QPtzCtrol::QPtzCtrol(QWidget* parent) : QFrame(parent), ui(new Ui::QPtzCtrol) {
  ui->setupUi(this);
  setStyleSheet(QStringLiteral("QFrame#QPtzCtrol{border:none;}"));
  ui->label->setStyleSheet(QStringLiteral("QLabel{background-color:rgb(43, 47, 51);}"));
  m_pad = new QPtzFrame(this);
  Place();
  m_pad->show();
}

// The background covers the panel and the pad sits in its middle, also when
// the main window gives the panel another size than its form's.
void QPtzCtrol::Place() {
  ui->label->setGeometry(rect());
  const int dx = (width() - 169) / 2;
  const int dy = (height() - 169) / 2;
  m_pad->setGeometry(rect().adjusted(dx, dy, -dx, -dy));
}

void QPtzCtrol::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (m_pad) Place();
}

QPtzCtrol::~QPtzCtrol() {
  delete m_pad;
  delete ui;
}

void QPtzCtrol::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}
