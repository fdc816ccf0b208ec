// Every form of the program as its .ui file builds it, in English and in
// German, with the program's style: no push button, check box, radio button,
// label or combo box entry is wider than the room the style gives its text.
// (A text that does not fit is cut at both ends: "Herunterladen" showed as
// "lerunterlade".) Texts the code sets later are not seen here,
// nor the main window's form (Client): its buttons are image buttons that the
// window's code styles and sizes, which a form built alone does not show.
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTranslator>
#include <gtest/gtest.h>

#include "style.h"
#include "ui_QDownload.h"
#include "ui_QPtzCtrol.h"
#include "ui_QPtzFrame.h"
#include "ui_QVideoOnly.h"
#include "ui_aboutdlg.h"
#include "ui_adddevice.h"
#include "ui_alarmsearch.h"
#include "ui_client.h"
#include "ui_configmgr.h"
#include "ui_fileplay.h"
#include "ui_logmgr.h"
#include "ui_login.h"
#include "ui_manualdial.h"
#include "ui_passwd.h"
#include "ui_passwdfrm.h"
#include "ui_propertydial.h"
#include "ui_qvideoonlypb.h"
#include "ui_realvideo.h"
#include "ui_renamefrm.h"
#include "ui_tipwidget.h"
#include "ui_usermgr.h"
#include "ui_videomgr.h"
#include "ui_videosearch.h"

namespace {

QApplication* App() {
  static int argc = 1;
  static char name[] = "velko_forms_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    ApplyVelkoStyle(a);
    return a;
  }();
  return app;
}

// The text as drawn: mnemonic markers gone, the widest line.
int TextWidth(const QFontMetrics& metrics, QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// "form/object: "text" needs N px, has M px" for each text that does not fit.
QStringList Clipped(QWidget* form) {
  QStringList found;
  QList<QWidget*> all = form->findChildren<QWidget*>();
  all.prepend(form);
  for (QWidget* w : all) w->ensurePolished();
  auto report = [&](QWidget* w, const QString& text, int need, int have) {
    if (need > have)
      found << QStringLiteral("%1/%2: \"%3\" needs %4 px, has %5 px")
                   .arg(form->objectName(), w->objectName(), text)
                   .arg(need)
                   .arg(have);
  };
  for (QWidget* w : all) {
    const QFontMetrics metrics(w->font());
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (button->text().isEmpty()) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      option.icon = button->icon();
      option.iconSize = button->iconSize();
      const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      int need = TextWidth(metrics, button->text());
      if (!button->icon().isNull()) need += button->iconSize().width() + 4;
      report(button, button->text(), need, room.width());
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      auto* button = static_cast<QAbstractButton*>(w);
      if (button->text().isEmpty()) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
      const QRect room = button->style()->subElementRect(
          check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
      report(button, button->text(), TextWidth(metrics, button->text()), room.width());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty() || label->pixmap()) continue;
      const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                        -label->margin());
      const int indent = label->indent() > 0 ? label->indent() : 0;
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      if (label->wordWrap() || rich) {
        // Wrapped text must fit the label's height; rich text without
        // wrapping its width.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        if (rich) document.setHtml(label->text()); else document.setPlainText(label->text());
        if (label->wordWrap()) {
          document.setTextWidth(room.width() - indent);
          report(label, label->text(), int(document.size().height() + 0.5), room.height());
        } else {
          report(label, label->text(), int(document.idealWidth() + 0.5) + indent, room.width());
        }
      } else {
        report(label, label->text(), TextWidth(metrics, label->text()) + indent, room.width());
      }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (combo->isEditable()) continue;
      QStyleOptionComboBox option;
      option.initFrom(combo);
      const QRect room =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      for (int i = 0; i < combo->count(); ++i)
        report(combo, combo->itemText(i), TextWidth(metrics, combo->itemText(i)), room.width());
    }
  }
  return found;
}

template <class Form, class Widget>
QStringList Check() {
  auto widget = std::make_unique<Widget>();
  Form form;
  form.setupUi(widget.get());
  return Clipped(widget.get());
}

QStringList CheckEveryForm() {
  QStringList found;
  found << Check<Ui::QConfigMgr, QDialog>() << Check<Ui::QLogMgr, QFrame>() << Check<Ui::QUserMgr, QFrame>()
        << Check<Ui::QVideoMgr, QFrame>() << Check<Ui::QPtzCtrol, QFrame>() << Check<Ui::QPtzFrame, QFrame>()
        << Check<Ui::QVideoOnly, QFrame>() << Check<Ui::realvideo, QFrame>() << Check<Ui::QDownload, QDialog>()
        << Check<Ui::fileplay, QFrame>() << Check<Ui::qvideoonlypb, QFrame>() << Check<Ui::videosearch, QFrame>()
        << Check<Ui::QAboutDlg, QDialog>() << Check<Ui::QAddDevice, QDialog>() << Check<Ui::QAlarmSearch, QDialog>()
        << Check<Ui::QLogin, QDialog>() << Check<Ui::QManualDial, QDialog>()
        << Check<Ui::QPasswd, QDialog>() << Check<Ui::QPasswdFrm, QFrame>() << Check<Ui::QPropertyDial, QDialog>()
        << Check<Ui::QRenameFrm, QFrame>() << Check<Ui::QTipWidget, QWidget>();
  return found;
}

TEST(Forms, EveryTextFitsInEnglishAndGerman) {
  App();
  const struct {
    const char* language;
    const char* file;
    const char* sample;  // a form text the translation must change
    const char* context;
  } languages[] = {{"English", "translate_en.qm", nullptr, nullptr},
                   {"German", "translate_en2gm.qm", "Download", "fileplay"}};
  for (const auto& l : languages) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VELKO_LANGUAGE_DIR "/") + QLatin1String(l.file))) << l.file;
    QCoreApplication::installTranslator(&translator);
    if (l.sample)
      ASSERT_NE(QCoreApplication::translate(l.context, l.sample), QLatin1String(l.sample))
          << l.language << " is not applied to the forms";
    const QStringList clipped = CheckEveryForm();
    EXPECT_TRUE(clipped.isEmpty()) << l.language << ":\n  " << clipped.join(QStringLiteral("\n  ")).toStdString();
    QCoreApplication::removeTranslator(&translator);
  }
}

// The check itself: a button, a check box, a label and a combo box entry that
// are too narrow for their texts are found; the same widgets wide enough are not.
TEST(Forms, TheCheckFindsWhatIsCut) {
  App();
  for (const int width : {30, 400}) {
    QFrame form;
    form.setObjectName(QStringLiteral("form"));
    auto* button = new QPushButton(QStringLiteral("Herunterladen"), &form);
    auto* check = new QCheckBox(QStringLiteral("Passwort merken"), &form);
    auto* label = new QLabel(QStringLiteral("Bewegungserkennung:"), &form);
    auto* combo = new QComboBox(&form);
    combo->addItems({QStringLiteral("Deutsch"), QStringLiteral("Bewegungserkennung")});
    int y = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{button, check, label, combo}) {
      w->setObjectName(QStringLiteral("w%1").arg(y));
      w->setGeometry(0, 30 * y++, width, 25);
    }
    const QStringList clipped = Clipped(&form);
    if (width == 30) {
      EXPECT_EQ(clipped.size(), 5) << clipped.join(QLatin1Char('\n')).toStdString();
    } else {
      EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    }
  }
}

}  // namespace
