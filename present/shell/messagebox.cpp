#include "messagebox.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "log.h"
#include "titledrag.h"

namespace {
QList<int> g_answers;                 // GUI thread only, like the boxes
QList<CMessageBox::Shown> g_shown;

constexpr int kTitleHeight = 28;

// The box of the program's dialogs: frameless, with their dark title strip
// and a dark frame, on a lighter grey than the dialogs so that it never looks
// like text laid over the form below. A text taller than about half the
// screen scrolls, so that the buttons always stay on the screen.
class CStyledBox : public QMessageBox {
 public:
  CStyledBox() {
    setObjectName(QStringLiteral("messageBox"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("QMessageBox#messageBox{background-color:rgb(238,238,238);}"));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    new CTitleDrag(this, kTitleHeight);
  }

  void SetTitle(const QString& title) {
    setWindowTitle(title);
    m_title->setText(title);
  }

  // Room for the title strip above the layout, and a scrolling text where
  // the whole text would not fit. Once the texts, icon and buttons are set.
  void Arrange() {
    if (m_arranged) return;
    m_arranged = true;
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (!grid) return;
    QMargins margins = grid->contentsMargins();
    margins.setTop(margins.top() + kTitleHeight);
    grid->setContentsMargins(margins);
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    QScreen* screenHere = QGuiApplication::screenAt(QCursor::pos());
    const QRect screen = (screenHere ? screenHere : QGuiApplication::primaryScreen())->availableGeometry();
    const int textWidth = std::min(screen.width() / 2, 500);
    const int maxHeight = screen.height() / 2;
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20),
                                                           Qt::TextWordWrap | Qt::AlignLeft, label->text());
    if (needed.height() <= maxHeight) return;
    const int at = grid->indexOf(label);
    if (at < 0) return;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(label);
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("messageScroller"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
    label->setWordWrap(true);
    m_scroller->setWidget(label);
    m_scroller->setWidgetResizable(true);
    m_scroller->setFixedSize(textWidth + m_scroller->verticalScrollBar()->sizeHint().width() + 4, maxHeight);
    grid->addWidget(m_scroller, row, column, rowSpan, columnSpan);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    Arrange();
    QMessageBox::showEvent(event);  // sizes the box around its text
    FitScroller();
  }
  bool event(QEvent* event) override {
    const bool done = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest) FitScroller();  // the box sizes itself again then
    return done;
  }
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    m_title->setGeometry(1, 1, width() - 2, kTitleHeight);
  }
  void paintEvent(QPaintEvent* event) override {
    QMessageBox::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor(29, 34, 38), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  // The box sizes itself by its label alone: with the label in the scroller
  // it would come out too small, so it takes the whole layout's size.
  void FitScroller() {
    if (!m_scroller || !layout()) return;
    layout()->invalidate();
    layout()->activate();
    const QSize needed = layout()->totalMinimumSize();
    if (width() < needed.width() || height() < needed.height())
      setFixedSize(std::max(width(), needed.width()), std::max(height(), needed.height()));
  }

  QLabel* m_title = nullptr;
  QScrollArea* m_scroller = nullptr;
  bool m_arranged = false;
};

}  // namespace

int CMessageBox::showMessage(const QString& title, const QString& text, bool question) {
  if (!g_answers.isEmpty()) {
    g_shown.append({title, text, question});
    return g_answers.takeFirst();
  }
  CStyledBox box;
  box.SetTitle(title);
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (question) {
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("CMessageBox", "Yes"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("CMessageBox", "No"));
  } else {
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("CMessageBox", "OK"));
  }
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  box.Arrange();
  return box.exec();
}

void CMessageBox::SetNextAnswer(int button) { g_answers.append(button); }

QList<CMessageBox::Shown> CMessageBox::TakeShown() {
  QList<Shown> shown = g_shown;
  g_shown.clear();
  return shown;
}

void CMessageBox::ResetSeam() {
  g_answers.clear();
  g_shown.clear();
}
