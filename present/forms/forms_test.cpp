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
#include <QHeaderView>
#include <QListWidget>
#include <QTableView>
#include <QTableWidget>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTranslator>
#include <gtest/gtest.h>

#include <QTest>

#include "alarmsearch.h"
#include "celltips.h"
#include "fake_camera_calls.h"
#include "messagebox.h"
#include "p2parrivals.h"
#include "style.h"
#include "table_gestures.h"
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

// The item views of a form: each header section and each cell or list row
// shown is measured with the text it shows. A cell that is cut is found
// unless its tool tip gives the whole text.
void ClippedItems(QAbstractItemView* view, const QString& where, QStringList* found) {
  QAbstractItemModel* model = view->model();
  if (!model) return;
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  if (auto* table = qobject_cast<QTableView*>(view)) {
    QHeaderView* header = table->horizontalHeader();
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < model->columnCount() && !header->isHidden(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const QString text = model->headerData(c, Qt::Horizontal).toString();
      const int need = TextWidth(QFontMetrics(header->font()), text) + 2 * headerMargin;
      if (!text.isEmpty() && need > header->sectionSize(c))
        *found << QStringLiteral("%1 header %2: \"%3\" needs %4 px, has %5 px")
                      .arg(where).arg(c).arg(text).arg(need).arg(header->sectionSize(c));
    }
  }
  const bool scrolls = view->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  for (int r = 0; r < model->rowCount() && r < 500; ++r) {
    for (int c = 0; c < model->columnCount(); ++c) {
      const QModelIndex index = model->index(r, c);
      const QString text = index.data(Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      QRect rect = view->visualRect(index);
      if (rect.isEmpty()) continue;  // a hidden row or column
      const QVariant fontData = index.data(Qt::FontRole);
      const QFont font = fontData.isValid() ? fontData.value<QFont>() : view->font();
      int need = TextWidth(QFontMetrics(font), text) + 2 * margin;
      if (index.data(Qt::DecorationRole).isValid()) need += view->iconSize().width() + margin;
      // A list row that runs past the view's right edge is cut where the
      // view cannot be scrolled sideways.
      int have = rect.width();
      if (!scrolls) have = std::min(have, view->viewport()->width() - rect.left());
      if (need > have && index.data(Qt::ToolTipRole).toString() != text)
        *found << QStringLiteral("%1 row %2 column %3: \"%4\" needs %5 px, has %6 px and no tool tip")
                      .arg(where).arg(r).arg(c).arg(text).arg(need).arg(have);
    }
  }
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
      if (label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull()) continue;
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
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
      if (view->window() != form->window()) continue;  // a combo box's popup list
      ClippedItems(view, QStringLiteral("%1/%2").arg(form->objectName(), view->objectName()), &found);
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
    if (l.sample) {
      ASSERT_NE(QCoreApplication::translate(l.context, l.sample), QLatin1String(l.sample))
          << l.language << " is not applied to the forms";
    }
    const QStringList clipped = CheckEveryForm();
    EXPECT_TRUE(clipped.isEmpty()) << l.language << ":\n  " << clipped.join(QStringLiteral("\n  ")).toStdString();
    QCoreApplication::removeTranslator(&translator);
  }
}

template <class Form>
QString DialogTitle() {
  QDialog dialog;
  Form form;
  form.setupUi(&dialog);
  return dialog.windowTitle();
}

// Every window says what it is (the task bar and the window list show the
// title), in the user's language: none keeps the form editor's "Dialog".
TEST(Forms, EveryDialogHasATitleOfItsOwn) {
  App();
  QStringList english;
  for (const char* file : {"translate_en.qm", "translate_en2gm.qm"}) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VELKO_LANGUAGE_DIR "/") + QLatin1String(file))) << file;
    QCoreApplication::installTranslator(&translator);
    const QStringList titles = {DialogTitle<Ui::QConfigMgr>(), DialogTitle<Ui::QDownload>(),
                                DialogTitle<Ui::QAboutDlg>(),  DialogTitle<Ui::QAddDevice>(),
                                DialogTitle<Ui::QAlarmSearch>(), DialogTitle<Ui::QLogin>(),
                                DialogTitle<Ui::QManualDial>(), DialogTitle<Ui::QPasswd>(),
                                DialogTitle<Ui::QPropertyDial>()};
    for (const QString& title : titles) {
      EXPECT_FALSE(title.isEmpty() || title == QLatin1String("Dialog") || title == QLatin1String("Form"))
          << file << ": \"" << title.toStdString() << "\"";
    }
    if (english.isEmpty()) {
      english = titles;
    } else {
      EXPECT_NE(titles[0], english[0]) << "the settings dialog's title is not translated";
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

// The alarm log as a camera fills it: every alarm type the dialog names,
// in both languages, shows whole in its table (the column of camera IDs
// takes no more than its IDs need), and a cell that the user narrows gets its
// text as a tool tip.
TEST(Forms, TheAlarmLogShowsWholeTexts) {
  App();
  CMessageBox::ResetSeam();
  for (const char* file : {"translate_en.qm", "translate_en2gm.qm"}) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VELKO_LANGUAGE_DIR "/") + QLatin1String(file))) << file;
    QCoreApplication::installTranslator(&translator);
    shelltest::FakeCameraCalls fake;
    QAlarmSearch search(fake.Calls());
    search.setObjectName(QStringLiteral("QAlarmSearch"));
    DvrListInfo_s camera;
    std::memset(&camera, 0, sizeof(camera));
    std::strcpy(camera.devInfo.szDevId, "DEMO001");
    std::strcpy(camera.devInfo.szName, "Front door");
    std::strcpy(camera.devInfo.szPasswd, "secret");
    std::strcpy(camera.devInfo.szLicense, "PEER-A188");
    camera.devInfo.byType = DEVICE_TYPE_P2P;
    search.setDevInfo(camera);
    // Before any search the headings are whole too.
    EXPECT_TRUE(Clipped(&search).isEmpty()) << file << ": " << Clipped(&search).join(QLatin1Char('\n')).toStdString();
    search.show();
    search.findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.Working() && search.Searching(); }, 30000));
    const uint32_t types[] = {1, 2, 11, 12, 31, 32, 99};
    QByteArray body(4, '\0');
    cammsg::WriteLe32(body.data(), sizeof(types) / sizeof(types[0]));
    for (uint32_t i = 0; i < sizeof(types) / sizeof(types[0]); ++i) {
      QByteArray item(52, '\0');
      cammsg::WriteLe32(item.data(), types[i]);
      cammsg::WriteLe32(item.data() + 4, 1700000000u + i * 60);
      cammsg::WriteLe32(item.data() + 8, i);
      body += item;
    }
    for (int type : {129, 130}) {
      P2pMessage_S m;
      m.arrival = p2parrivals::Stamp();
      std::strcpy(m.szId, "PEER-A188");
      m.nType = type;
      m.body = type == 129 ? body : QByteArray("\x02\0\0\0", 4);
      m.nParam1 = m.body.constData();
      m.nParam2 = m.body.size();
      search.recvP2pMessage(m);
    }
    auto* table = search.findChild<QTableWidget*>(QStringLiteral("alarmTable"));
    ASSERT_EQ(table->rowCount(), 7);
    QCoreApplication::processEvents();
    QStringList cut = Clipped(&search);
    for (int r = 0; r < table->rowCount(); ++r)
      for (int c = 0; c < table->columnCount(); ++c)
        if (!CCellTips::Fits(table, r, c)) cut << table->item(r, c)->text();
    EXPECT_TRUE(cut.isEmpty()) << file << ":\n  " << cut.join(QStringLiteral("\n  ")).toStdString();
    // The ID column holds what its IDs and its heading need, not a fixed 200 px.
    EXPECT_LT(table->columnWidth(1), 150) << file;
    // The user drags the Time|Alarm Type boundary to the right: the alarm
    // types (the last, stretched column, which keeps room for its heading)
    // are cut, and each says what it holds, in the table and when the
    // pointer rests on it.
    QHeaderView* header = table->horizontalHeader();
    const int typeWidth = header->sectionSize(3);
    shelltest::DragSectionEdge(header, 2, typeWidth - 40);
    ASSERT_LT(header->sectionSize(3), typeWidth / 2) << file;
    QStringList cutTypes;
    for (int r = 0; r < table->rowCount(); ++r) {
      if (CCellTips::Fits(table, r, 3)) continue;
      cutTypes << table->item(r, 3)->text();
      EXPECT_EQ(table->item(r, 3)->toolTip(), table->item(r, 3)->text()) << file << " row " << r;
      EXPECT_EQ(shelltest::TipShownAt(table, r, 3), table->item(r, 3)->text()) << file << " row " << r;
    }
    EXPECT_GE(cutTypes.size(), 3) << file;
    // The check finds no cell without its text.
    const QStringList narrowed = Clipped(&search);
    EXPECT_TRUE(narrowed.filter(QStringLiteral(" row ")).isEmpty()) << narrowed.join(QLatin1Char('\n')).toStdString();
    // Dragged back, the types fit again and carry no tip.
    shelltest::DragSectionEdge(header, 2, header->sectionSize(3) - typeWidth);
    EXPECT_TRUE(CCellTips::Fits(table, 0, 3)) << file;
    EXPECT_TRUE(table->item(0, 3)->toolTip().isEmpty()) << file;
    EXPECT_TRUE(shelltest::TipShownAt(table, 0, 3).isEmpty()) << file;
    search.hide();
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
    auto* table = new QTableWidget(1, 2, &form);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Alarmtyp")});
    table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Bewegungserkennung")));
    table->setColumnWidth(0, 40);
    table->setColumnWidth(1, width == 30 ? 30 : 300);
    table->setGeometry(0, 30 * y++, 400, 100);
    auto* list = new QListWidget(&form);
    list->setObjectName(QStringLiteral("list"));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->addItem(QStringLiteral("Bewegungserkennung"));
    list->setGeometry(0, 30 * y++, width == 30 ? 30 : 400, 100);
    form.resize(500, 30 * y + 200);
    form.show();
    QCoreApplication::processEvents();
    const QStringList clipped = Clipped(&form);
    if (width == 30) {
      // Five widgets, the table's heading and cell, the list's row.
      EXPECT_EQ(clipped.size(), 8) << clipped.join(QLatin1Char('\n')).toStdString();
      // A cut cell that shows its text as a tool tip is no fault.
      table->item(0, 1)->setToolTip(table->item(0, 1)->text());
      EXPECT_EQ(Clipped(&form).size(), 7);
    } else {
      EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    }
  }
}

}  // namespace
