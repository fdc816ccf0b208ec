// The driver loaded into a small Qt program of another process, as the
// journey loads it into VelkoPC: each command does what a user's mouse or
// keyboard would, modal boxes and menus included, and says clearly what it
// could not find.
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "drive_client.h"
#include "drive_process.h"

namespace {

using velko::drive::Client;
using velko::drive::Process;
using velko::drive::Reply;

// Each test starts its own target process in a fresh temporary directory, loads the driver into it
// and connects to the driver's socket, so no state carries over between tests.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The socket lives inside the temporary directory, so each test gets its own path, and the
    // path goes away with the directory.
    const std::string socket = (m_dir.path() + QStringLiteral("/drive.sock")).toStdString();
    std::string error;
    // The offscreen platform needs no display; QT_QPA_GENERIC_PLUGINS loads the velko_drive plugin
    // from VELKO_DRIVE_PLUGIN_PATH with the socket path after the colon; the target's output goes
    // to target.log, and error explains a failed start.
    ASSERT_TRUE(m_target.Start({DRIVE_TARGET_BIN},
                               {{"QT_QPA_PLATFORM", "offscreen"},
                                {"QT_PLUGIN_PATH", VELKO_DRIVE_PLUGIN_PATH},
                                {"QT_QPA_GENERIC_PLUGINS", "velko_drive:" + socket}},
                               (m_dir.path() + QStringLiteral("/target.log")).toStdString(), &error))
        << error;
    // Up to 60 seconds both for the socket to appear and for the window to show, since the target
    // process may start slowly.
    ASSERT_TRUE(m_drive.Connect(socket, std::chrono::seconds(60), &error)) << error;
    ASSERT_TRUE(m_drive.Wait(QStringLiteral("targetWindow"), QStringLiteral("visible"), 60000)) << "no window";
  }

  // Reads the label once, without waiting.
  QString Done() { return m_drive.Read(QStringLiteral("doneLabel")).Text("text"); }
  // Waits until the label says text; on failure the label's last text.
  ::testing::AssertionResult DoneBecomes(const QString& text) {
    // The "text" condition waits for an exact match, for up to 30 seconds.
    const Reply r = m_drive.Wait(QStringLiteral("doneLabel"), QStringLiteral("text"), 30000, text);
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.error;
  }

  QTemporaryDir m_dir;
  Process m_target;
  Client m_drive;
};

TEST_F(DriveTest, TypesKeysAndWaitsForAButtonToBeEnabled) {
  // The path form: nameEdit is searched for anywhere below targetWindow.
  const Reply before = m_drive.Read(QStringLiteral("targetWindow/nameEdit"));
  ASSERT_TRUE(before) << before.error;
  EXPECT_EQ(before.Text("text"), QStringLiteral("old text"));
  EXPECT_EQ(before.Text("window_title"), QStringLiteral("Target"));
  EXPECT_FALSE(m_drive.Read(QStringLiteral("laterButton")).Flag("enabled"));

  // Type replaces by default, pressing Ctrl+A first, so "old text" is gone.
  ASSERT_TRUE(m_drive.Type(QStringLiteral("nameEdit"), QStringLiteral("new name")));
  ASSERT_TRUE(m_drive.Key(QStringLiteral("nameEdit"), QStringLiteral("Return")));
  // Keys run after their answer is sent, so the label must be waited for, not read at once.
  EXPECT_TRUE(DoneBecomes(QStringLiteral("entered new name")));
  // A click waits for the button to become usable.
  ASSERT_TRUE(m_drive.Click(QStringLiteral("laterButton")));
  // This click succeeds only because the Return above enabled laterButton.
  EXPECT_TRUE(DoneBecomes(QStringLiteral("later pressed")));
  // Any text, as typed: letters beyond ASCII, CJK, an emoji, and ASCII
  // keys between them.
  for (const QString& text : {QStringLiteral("P\u00e4sswort \u00df\u00d6"), QStringLiteral("\u8bbe\u5907-1"),
                              QStringLiteral("a\U0001F600b")}) {
    ASSERT_TRUE(m_drive.Type(QStringLiteral("nameEdit"), text));
    ASSERT_TRUE(m_drive.Key(QStringLiteral("nameEdit"), QStringLiteral("Return")));
    EXPECT_TRUE(DoneBecomes(QStringLiteral("entered ") + text));
    // Reading the editor back checks that every character arrived, the emoji's surrogate pair
    // included.
    EXPECT_EQ(m_drive.Read(QStringLiteral("nameEdit")).Text("text"), text);
  }
}

TEST_F(DriveTest, AnswersAModalMessageBoxOpenedByAClick) {
  // The click's answer comes while the box is open.
  ASSERT_TRUE(m_drive.Click(QStringLiteral("askButton")));
  // Waits up to 30 seconds, since the box opens only after the click's answer has come back.
  const Reply box = m_drive.MessageBox(30000);
  ASSERT_TRUE(box) << box.error;
  EXPECT_EQ(box.Text("text"), QStringLiteral("Keep it?"));
  EXPECT_EQ(box.Text("title"), QStringLiteral("Question"));
  EXPECT_EQ(box.List("buttons"), (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
  // With a timeout of 0, the failure comes without waiting, and its error lists the buttons the
  // box does have.
  const Reply missing = m_drive.Press(QStringLiteral("Maybe"), 0);
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error.find("no enabled button \"Maybe\"; it has: Yes; No"), std::string::npos) << missing.error;
  // The window behind the box is out of the user's reach.
  const Reply behind = m_drive.Click(QStringLiteral("askButton"), 0);
  EXPECT_NE(behind.error.find("askButton is behind the open modal window QMessageBox questionBox"), std::string::npos)
      << behind.error;
  ASSERT_TRUE(m_drive.Press(QStringLiteral("No")));
  EXPECT_TRUE(DoneBecomes(QStringLiteral("dropped")));
  // The box is a stack object inside the handler, so it is destroyed once exec returns.
  EXPECT_TRUE(m_drive.Wait(QStringLiteral("questionBox"), QStringLiteral("gone"), 30000));

  ASSERT_TRUE(m_drive.Click(QStringLiteral("askButton")));
  // The timeout lets Press wait for the newly opened box.
  ASSERT_TRUE(m_drive.Press(QStringLiteral("Yes"), 30000));
  EXPECT_TRUE(DoneBecomes(QStringLiteral("kept")));
}

TEST_F(DriveTest, ItemsOfATreeAComboBoxAndAContextMenu) {
  const Reply tree = m_drive.Read(QStringLiteral("itemTree"));
  ASSERT_TRUE(tree) << tree.error;
  // Each row joins its column texts with "|", and a child comes right after its parent.
  EXPECT_EQ(tree.Rows(), (QStringList{QStringLiteral("alpha|1"), QStringLiteral("gamma|3"), QStringLiteral("beta|2")}));

  ASSERT_TRUE(m_drive.ClickItem(QStringLiteral("itemTree"), QStringLiteral("gamma"), QStringLiteral("double_click")));
  EXPECT_TRUE(DoneBecomes(QStringLiteral("opened gamma")));
  // An item found by the text of another column.
  ASSERT_TRUE(m_drive.ClickItem(QStringLiteral("itemTree"), QStringLiteral("2"), QStringLiteral("right_click")));
  // Timeout 0 fails at once, and the error lists the menu's entries.
  const Reply wrong = m_drive.Menu(QStringLiteral("Delete"), 0);
  EXPECT_NE(wrong.error.find("no entry \"Delete\"; it has: Rename; Remove"), std::string::npos) << wrong.error;
  ASSERT_TRUE(m_drive.Menu(QStringLiteral("Remove"), 30000));
  EXPECT_TRUE(DoneBecomes(QStringLiteral("menu Remove on beta")));

  // Choose moves with the arrow keys, so the combo box emits activated as it would for a user.
  ASSERT_TRUE(m_drive.Choose(QStringLiteral("colourCombo"), QStringLiteral("blue")));
  EXPECT_TRUE(DoneBecomes(QStringLiteral("chose blue")));
  const Reply combo = m_drive.Read(QStringLiteral("colourCombo"));
  EXPECT_EQ(combo.Int("current_index"), 2);
  EXPECT_EQ(combo.List("items"), (QStringList{QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")}));
}

TEST_F(DriveTest, SaysWhatItCouldNotFindAndGrabsAPicture) {
  // The 200 ms timeout keeps a failure that is certain short.
  const Reply none = m_drive.Click(QStringLiteral("noSuchButton"), 200);
  EXPECT_FALSE(none);
  EXPECT_NE(none.error.find("no widget named \"noSuchButton\""), std::string::npos) << none.error;
  const Reply item = m_drive.ClickItem(QStringLiteral("itemTree"), QStringLiteral("delta"), QStringLiteral("click"), 0);
  EXPECT_NE(item.error.find("has no item \"delta\"; it has: alpha|1; gamma|3; beta|2"), std::string::npos)
      << item.error;
  // Each test has its own process, so laterButton is still disabled here.
  const Reply disabled = m_drive.Click(QStringLiteral("laterButton"), 200);
  EXPECT_NE(disabled.error.find("laterButton is disabled"), std::string::npos) << disabled.error;

  const QString path = m_dir.path() + QStringLiteral("/window.png");
  // Without screen, the grab is the widget's own painting; the reply's width must match the saved
  // file.
  const Reply grab = m_drive.Grab(QStringLiteral("targetWindow"), path);
  ASSERT_TRUE(grab) << grab.error;
  const QImage picture(path);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.width(), grab.Int("width"));
  EXPECT_GT(picture.width(), 50);

  const Reply windows = m_drive.Windows();
  ASSERT_TRUE(windows) << windows.error;
  bool listed = false;
  for (const QJsonValue& w : windows.body[QStringLiteral("windows")].toArray()) {
    // Set if any listed window is targetWindow and visible.
    listed |= w.toObject()[QStringLiteral("name")].toString() == QStringLiteral("targetWindow") &&
              w.toObject()[QStringLiteral("visible")].toBool();
  }
  EXPECT_TRUE(listed);
}

}  // namespace
