#include "QPtzFrame.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "LiveResources.h"
#include "ui_QPtzFrame.h"

namespace {

// A button drawn from a strip of three states (normal, under the mouse,
// pressed), each `step` pixels wide.
QString PadButtonStyle(const char* image, int step) {
  const QString url = QStringLiteral(":/live/images/") + QLatin1String(image);
  return QStringLiteral(
             "QPushButton{border-image:url(%1) 0 %2 0 0 stretch stretch;border-width:0px;}"
             "QPushButton:hover{border-image:url(%1) 0 %3 0 %3 stretch stretch; border-style: outset;}"
             "QPushButton:pressed{border-image:url(%1) 0 0 0 %2 stretch stretch; border-style: inset;}")
      .arg(url)
      .arg(2 * step)
      .arg(step);
}

}  // namespace

QPtzFrame::QPtzFrame(QWidget* parent) : QFrame(parent), ui(new Ui::QPtzFrame) {
  InitLiveResources();
  ui->setupUi(this);
  setStyleSheet(QStringLiteral(
      "QWidget{background-color:rgb(43, 47, 51);}QPushButton{background-color:argb(255, 0, 0, 0);}"
      "QFrame#QPtzFrame{border:none;}"));
  auto* back = new QLabel(this);
  back->setObjectName(QStringLiteral("labelBack"));
  back->setGeometry(0, 0, width(), height());
  back->setStyleSheet(QStringLiteral("QLabel{border-image:url(:/live/images/PTZ_BACK.png);}"));

  struct Spec {
    QPushButton** button;
    const char* name;
    QRect rect;
    const char* image;
    int step;
  };
  const Spec specs[] = {
      {&m_up, "UpButton", QRect(60, 0, 48, 51), "PTZ_BTN_U.png", 49},
      {&m_down, "DownButton", QRect(60, 121, 48, 51), "PTZ_BTN_D.png", 49},
      {&m_right, "RightButton", QRect(121, 62, 51, 48), "PTZ_BTN_R.png", 51},
      {&m_left, "LeftButton", QRect(0, 62, 51, 48), "PTZ_BTN_L.png", 51},
  };
  for (const Spec& s : specs) {
    auto* b = new QPushButton(this);
    b->setObjectName(QLatin1String(s.name));
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(s.rect);
    b->setStyleSheet(PadButtonStyle(s.image, s.step));
    *s.button = b;
  }
  RetranslateUi();
  connect(m_up, &QPushButton::clicked, this, &QPtzFrame::UpButton_clicked);
  connect(m_right, &QPushButton::clicked, this, &QPtzFrame::RightButton_clicked);
  connect(m_down, &QPushButton::clicked, this, &QPtzFrame::DownButton_clicked);
  connect(m_left, &QPushButton::clicked, this, &QPtzFrame::LeftButton_clicked);
}

QPtzFrame::~QPtzFrame() { delete ui; }

void QPtzFrame::RetranslateUi() {
  m_up->setToolTip(tr("Up"));
  m_right->setToolTip(tr("Right"));
  m_down->setToolTip(tr("Down"));
  m_left->setToolTip(tr("Left"));
}

void QPtzFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RetranslateUi();
  }
  QFrame::changeEvent(event);
}

// The pad moves nothing: the buttons only change their look.
void QPtzFrame::UpButton_clicked() {}
void QPtzFrame::RightButton_clicked() {}
void QPtzFrame::DownButton_clicked() {}
void QPtzFrame::LeftButton_clicked() {}
