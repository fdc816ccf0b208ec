#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "aboutdlg.h"
#include "clabel.h"
#include "messagebox.h"
#include "screeninfo.h"
#include "tipwidget.h"

namespace {

TEST(MessageBox, RealBoxReturnsTheButtonPressed) {
  struct Case {
    bool question;
    QMessageBox::StandardButton press;
    int want;
  };
  for (const Case& c : {Case{true, QMessageBox::Yes, 0x4000}, Case{true, QMessageBox::No, 0x10000},
                        Case{false, QMessageBox::Ok, 0x400}}) {
    QTimer::singleShot(0, [c] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->icon(), c.question ? QMessageBox::Question : QMessageBox::Information);
      box->button(c.press)->click();
    });
    EXPECT_EQ(CMessageBox().showMessage(QStringLiteral("Title"), QStringLiteral("Text"), c.question), c.want);
  }
}

// The box has the dialogs' title strip with its title, and a text of many
// lines (a list of failed cameras) scrolls inside a box that fits on the
// screen with its button on it.
TEST(MessageBox, TitledAndALongTextScrollsWithinTheScreen) {
  for (int lines : {1, 400}) {
    SCOPED_TRACE(lines);
    QStringList text;
    for (int i = 0; i < lines; ++i) text << QStringLiteral("Failed to add device,id:[CAM%1]").arg(i, 4, 10, QChar('0'));
    QTimer::singleShot(0, [lines] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      auto* title = box->findChild<QLabel*>(QStringLiteral("titleLabel"));
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(title->text(), QStringLiteral("Add Device"));
      EXPECT_TRUE(title->isVisible());
      const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_LE(box->height(), screen.height());
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      const QRect button(ok->mapToGlobal(QPoint(0, 0)), ok->size());
      EXPECT_TRUE(screen.contains(button)) << button.y() << " of " << screen.height();
      EXPECT_EQ(box->findChild<QWidget*>(QStringLiteral("messageScroller")) != nullptr, lines > 1);
      ok->click();
    });
    EXPECT_EQ(CMessageBox().showMessage(QStringLiteral("Add Device"), text.join(QLatin1Char('\n')), false), 0x400);
  }
}

TEST(MessageBox, SeamAnswersInOrderAndRecordsWhatWouldShow) {
  CMessageBox::ResetSeam();
  CMessageBox::SetNextAnswer(QMessageBox::No);
  CMessageBox::SetNextAnswer(QMessageBox::Yes);
  EXPECT_EQ(CMessageBox().showMessage(QStringLiteral("A"), QStringLiteral("first"), true), int(QMessageBox::No));
  EXPECT_EQ(CMessageBox().showMessage(QStringLiteral("B"), QStringLiteral("second"), false), int(QMessageBox::Yes));
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].text, QStringLiteral("first"));
  EXPECT_TRUE(shown[0].question);
  EXPECT_EQ(shown[1].title, QStringLiteral("B"));
  EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
}

// The notice's whole life driven tick by tick: it rises from the bottom edge
// to sit on the available area's bottom right, stays three ticks, then fades
// in ten steps and closes on the eleventh; the pointer over it stops the fade.
TEST(TipWidget, RisesStaysAndFades) {
  QTipWidget tip;
  tip.ShowTip(QStringLiteral("Snapshot"), QStringLiteral("Saved"));
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(tip.isVisible());
  EXPECT_TRUE(tip.MoveTimer()->isActive());
  EXPECT_EQ(tip.MoveTimer()->interval(), 5);
  EXPECT_EQ(tip.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Snapshot"));

  tip.timeOutMove();
  EXPECT_EQ(tip.y(), avail.top() + avail.height() - 1);
  int ticks = 1;
  while (tip.MoveTimer()->isActive() && ticks < 1000) {
    tip.timeOutMove();
    ++ticks;
  }
  EXPECT_EQ(ticks, tip.height());
  EXPECT_EQ(tip.pos(), QPoint(avail.left() + avail.width() - tip.width() - 1, avail.top() + avail.height() - tip.height()));
  EXPECT_TRUE(tip.StayTimer()->isActive());
  EXPECT_EQ(tip.StayTimer()->interval(), 1000);

  tip.timeOutStay();
  tip.timeOutStay();
  EXPECT_FALSE(tip.CloseTimer()->isActive());
  tip.timeOutStay();
  EXPECT_TRUE(tip.CloseTimer()->isActive());
  EXPECT_EQ(tip.CloseTimer()->interval(), 200);

  for (int i = 0; i < 5; ++i) tip.timeOutClose();
  EXPECT_NEAR(tip.Opacity(), 0.5, 1e-9);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&tip, &enter);
  tip.timeOutClose();
  EXPECT_DOUBLE_EQ(tip.Opacity(), 1.0);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&tip, &leave);

  for (int i = 0; i < 10; ++i) tip.timeOutClose();
  EXPECT_TRUE(tip.isVisible());  // a tiny positive rest is left after ten steps
  tip.timeOutClose();
  EXPECT_FALSE(tip.isVisible());
  EXPECT_FALSE(tip.CloseTimer()->isActive());
}

TEST(TipWidget, PictureNoticeAndCloseButton) {
  QTipWidget tip;
  tip.ShowTipWithPixmap(QStringLiteral("Snapshot"), QStringLiteral("Saved"), QStringLiteral(":/images/velko.png"));
  QPixmap shown = tip.findChild<QLabel*>(QStringLiteral("pixmapLabel"))->pixmap(Qt::ReturnByValue);
  EXPECT_FALSE(shown.isNull());
  tip.ShowTipWithPixmap(QStringLiteral("Snapshot"), QStringLiteral("Saved"), QStringLiteral("/no/such/file.png"));
  shown = tip.findChild<QLabel*>(QStringLiteral("pixmapLabel"))->pixmap(Qt::ReturnByValue);
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(tip.isVisible());
  QTest::mouseClick(tip.findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  EXPECT_FALSE(tip.isVisible());
  EXPECT_FALSE(tip.MoveTimer()->isActive());
}

// Two screens side by side: the last pixel column and row of a screen belong
// to no screen, and screen 0 is taken then.
TEST(ScreenInfo, ScreenUnderThePointerOnEveryEdge) {
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct Case {
    QPoint point;
    int want;
  };
  const Case cases[] = {
      {{0, 0}, 0},       {{1918, 1078}, 0}, {{1919, 500}, 0},  // last column of screen 0: none, so 0
      {{1920, 0}, 1},    {{3198, 1022}, 1}, {{3199, 10}, 0},   // last column of screen 1: none
      {{2000, 1023}, 0}, {{2000, 1022}, 1}, {{-5, 10}, 0},     // last row; left of every screen
      {{500, 1079}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScreenInfo::ScreenIndexFor(c.point, screens), c.want) << c.point.x() << "," << c.point.y();
  EXPECT_EQ(ScreenInfo::Instance().GetCurrentScreenRect(), QGuiApplication::screens()[0]->availableGeometry());
}

TEST(AboutDialog, ShowsNameAndVersionAndOnlyReturnClosesIt) {
  QAboutDlg about;
  about.show();
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("setNameLabel"))->text(), QStringLiteral("VelkoPC"));
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("setVerLabel"))->text(), QStringLiteral("v2.1.18"));
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_TRUE(about.isVisible());
  QTest::keyClick(&about, Qt::Key_Return);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), int(QDialog::Accepted));
}

// The picture is stretched over the whole label, on top of a translucent
// black veil.
TEST(PictureLabel, VeilWithoutPictureAndStretchedPicture) {
  QWidget parent;
  parent.setStyleSheet(QStringLiteral("background: white;"));
  parent.resize(100, 40);
  CLabel label(&parent);
  label.setGeometry(0, 0, 100, 40);
  QImage veil = parent.grab().toImage();
  const QColor v = veil.pixelColor(50, 20);
  EXPECT_NEAR(v.red(), 255 - 100, 3);  // white under black at alpha 100 of 255
  EXPECT_EQ(v.red(), v.blue());

  QPixmap halves(2, 1);
  QPainter p(&halves);
  p.fillRect(0, 0, 1, 1, Qt::red);
  p.fillRect(1, 0, 1, 1, Qt::blue);
  p.end();
  label.setPixmap(halves);
  QImage shown = parent.grab().toImage();
  EXPECT_EQ(shown.pixelColor(10, 5), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(90, 35), QColor(Qt::blue));
}

}  // namespace
