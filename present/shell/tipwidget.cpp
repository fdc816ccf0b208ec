#include "tipwidget.h"

#include <algorithm>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "ui_tipwidget.h"

QTipWidget::QTipWidget(QWidget* parent) : QWidget(parent), ui(new Ui::QTipWidget) {
  ui->setupUi(this);
  m_textHeight = ui->msgLabel->height();
  m_fullHeight = height();
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_StyledBackground);
  ui->closeButton->setIcon(QIcon());
  QRect desktop;
  for (QScreen* s : QGuiApplication::screens()) desktop |= s->geometry();
  m_currentY = desktop.height();
  connect(&m_moveTimer, &QTimer::timeout, this, &QTipWidget::timeOutMove);
  connect(&m_stayTimer, &QTimer::timeout, this, &QTipWidget::timeOutStay);
  connect(&m_closeTimer, &QTimer::timeout, this, &QTipWidget::timeOutClose);
}

QTipWidget::~QTipWidget() { delete ui; }

void QTipWidget::Start(const QString& title, const QString& text) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ui->titleLabel->setText(title);
  ui->msgLabel->setText(text);
  m_x = avail.left() + avail.width() - width() - 1;
  m_targetY = avail.top() + avail.height() - height();
  m_currentY = avail.top() + avail.height();
  m_stayCount = 0;
  m_opacity = 1.0;
  setWindowOpacity(1.0);
  move(m_x, avail.top() + avail.height() - 1);
  show();
  m_stayTimer.stop();
  m_closeTimer.stop();
  m_moveTimer.start(5);
}

void QTipWidget::ShowTip(const QString& title, const QString& text) {
  // Without a picture the text takes the room it needs, and the notice no more.
  ui->pixmapLabel->clear();
  ui->pixmapLabel->hide();
  ui->msgLabel->setText(text);
  ui->msgLabel->resize(ui->msgLabel->width(),
                       std::max(m_textHeight, ui->msgLabel->heightForWidth(ui->msgLabel->width())));
  resize(width(), ui->msgLabel->geometry().bottom() + 1 + 15);
  Start(title, text);
}

void QTipWidget::ShowTipWithPixmap(const QString& title, const QString& text, const QString& picturePath) {
  ui->msgLabel->resize(ui->msgLabel->width(), m_textHeight);
  ui->pixmapLabel->show();
  resize(width(), m_fullHeight);
  QPixmap picture(picturePath);
  if (picture.isNull()) {
    ui->pixmapLabel->clear();
  } else {
    ui->pixmapLabel->setPixmap(picture);
  }
  Start(title, text);
}

void QTipWidget::timeOutMove() {
  --m_currentY;
  move(m_x, m_currentY);
  if (m_currentY <= m_targetY) {
    m_moveTimer.stop();
    m_stayTimer.start(1000);
  }
}

void QTipWidget::timeOutStay() {
  if (++m_stayCount >= 3) {
    m_stayTimer.stop();
    m_closeTimer.start(200);
  }
}

void QTipWidget::timeOutClose() {
  if (m_hovered) {
    m_opacity = 1.0;
    setWindowOpacity(m_opacity);
    return;
  }
  m_opacity -= 0.1;
  if (m_opacity > 0) {
    setWindowOpacity(m_opacity);
    return;
  }
  m_closeTimer.stop();
  close();
}

void QTipWidget::on_closeButton_clicked() {
  m_moveTimer.stop();
  m_stayTimer.stop();
  m_closeTimer.stop();
  close();
}

void QTipWidget::enterEvent(QEvent* event) {
  m_hovered = true;
  QWidget::enterEvent(event);
}

void QTipWidget::leaveEvent(QEvent* event) {
  m_hovered = false;
  QWidget::leaveEvent(event);
}
