// Pictures of each form in English and German, for a person to look at:
//   VELKO_SCREENSHOTS=/some/folder build/bin/velko_shell_tests --gtest_filter='Screenshots*'
// (under Xvfb with QT_QPA_PLATFORM=xcb for native drawing). Without the
// variable the pictures go to a temporary folder and are only checked to exist.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include "aboutdlg.h"
#include "login.h"
#include "messagebox.h"
#include "tipwidget.h"
#include "userstore.h"

namespace {

class OneUserStore : public IUserStore {
 public:
  int Init() override { return 0; }
  void UnInit() override {}
  QList<QByteArray> Users() override { return {"admin"}; }
  int Login(const QByteArray&, const QByteArray&) override { return USER_WRONG_PASSWORD; }
  int ChangePassword(const QByteArray&, const QByteArray&, const QByteArray&) override { return 0; }
  QByteArray InitialUser() override { return "admin"; }
};

class Screenshots : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
    const QString qm = QCoreApplication::applicationDirPath() +
                       (GetParam() == 1 ? QStringLiteral("/language/translate_en2gm.qm")
                                        : QStringLiteral("/language/translate_en.qm"));
    ASSERT_TRUE(translator_.load(qm));
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  void Save(QWidget* w, const char* name) {
    w->show();
    QTest::qWaitForWindowExposed(w);
    QCoreApplication::processEvents();
    const QString path = folder_ + QStringLiteral("/%1_%2.png").arg(QLatin1String(name), Lang());
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
    EXPECT_GT(QImage(path).width(), 100);
  }
  QString Lang() const { return GetParam() == 1 ? QStringLiteral("de") : QStringLiteral("en"); }

  QTemporaryDir temp_;
  QString folder_;
  QTranslator translator_;
};

TEST_P(Screenshots, LoginAboutAndNotice) {
  OneUserStore store;
  QLogin login(&store);
  Save(&login, "login");
  login.findChild<QPushButton*>(QStringLiteral("setButton"))->click();
  Save(&login, "login_settings");
  QAboutDlg about;
  Save(&about, "about");
  QTipWidget tip;
  tip.ShowTipWithPixmap(QStringLiteral("Snapshot"), QStringLiteral("The picture was saved."),
                        QStringLiteral(":/images/loginTitle.png"));
  tip.MoveTimer()->stop();
  Save(&tip, "notice");
  // The message box, grabbed while it runs and then answered.
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "message");
    box->button(QMessageBox::No)->click();
  });
  CMessageBox().showMessage(QCoreApplication::translate("QLogin", "Login"),
                            QCoreApplication::translate("QLogin", "Username does not exist!"), true);
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "German" : "English");
                         });

}  // namespace
