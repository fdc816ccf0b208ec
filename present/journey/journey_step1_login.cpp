// Step 1: the first start on an empty data folder. The login dialog refuses
// a wrong password, then lets the user in with the initial account; the main
// window opens with an empty device list.
#include <QFileInfo>

#include "journey.h"

namespace journey {

// The journey relies on the checks of this step in order: the wrong password must be refused
// before the right one is tried.
void Step1FirstStartAndLogin(Journey& j) {
  ASSERT_FALSE(QFileInfo::exists(j.home + QStringLiteral("/users.db"))) << "the data folder is not empty";
  ASSERT_TRUE(j.StartVelko());
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QLogin"), QStringLiteral("visible"), 120000),
                  "no login dialog at the first start"));
  j.Shot(QStringLiteral("login"), QStringLiteral("QLogin"));

  // A wrong password first.
  ASSERT_TRUE(Saw(j, j.drive.Type(QStringLiteral("QLogin/userEdit"), j.user), "the login dialog had no user field"));
  ASSERT_TRUE(Saw(j, j.drive.Type(QStringLiteral("QLogin/passwdEdit"), QStringLiteral("notThePassword1")),
                  "the login dialog had no password field"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QLogin/loginButton")), "the Login button could not be pressed"));
  std::string error;
  // Waits up to 60 seconds for a message box. When none comes, the text is empty and error says
  // why.
  const QString refusal = MessageText(j, 60000, &error);
  ASSERT_FALSE(refusal.isEmpty()) << "the user saw: the login dialog said nothing to a wrong password (" << error
                                  << ")\n" << j.Situation();
  EXPECT_EQ(refusal, QStringLiteral("The password is not correct. Please check it and try again."))
      << "the user saw: an unexpected answer to a wrong password";
  ASSERT_TRUE(Saw(j, j.drive.Press(QStringLiteral("OK")), "the refusal could not be closed with OK"));
  // After OK, the login dialog must still be visible. A short 5-second limit is enough here, since
  // the dialog should never have left.
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QLogin"), QStringLiteral("visible"), 5000),
                  "the login dialog accepted a wrong password"));
  // A timeout of 0 reads the window's state as it is now. A failed read passes as well, since no
  // main window is visible then.
  const velko::drive::Reply mainWindow = j.drive.Read(QStringLiteral("Client"), 0);
  ASSERT_FALSE(mainWindow && mainWindow.Flag("visible"))
      << "the user saw: the main window opened after a wrong password\n" << j.Situation();

  // The right one.
  ASSERT_TRUE(Saw(j, j.drive.Type(QStringLiteral("QLogin/passwdEdit"), j.password), "the password field was gone"));
  // Enter in the password field submits the login, so this path is tested instead of the button.
  // The user name typed before is not typed again.
  ASSERT_TRUE(Saw(j, j.drive.Key(QStringLiteral("QLogin/passwdEdit"), QStringLiteral("Return")),
                  "Return in the password field did nothing"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000),
                  "the main window did not open after logging in with the right password"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QLogin"), QStringLiteral("gone"), 30000),
                  "the login dialog stayed open beside the main window"));
  // Any message box open right after login fails the step.
  const velko::drive::Reply box = j.drive.MessageBox(0);
  ASSERT_FALSE(box) << "the user saw: a message at the first start: \"" << box.Text("text").toStdString() << "\"\n"
                    << j.Situation();

  // An empty device list.
  const velko::drive::Reply tree = j.drive.Read(QStringLiteral("Client/deviceTree"));
  ASSERT_TRUE(Saw(j, tree, "the main window had no device list"));
  // A first start has only the tree's root row, with no camera under it.
  EXPECT_EQ(tree.Rows(), QStringList{QStringLiteral("Device List")})
      << "the user saw: cameras in the device list of a first start";
  EXPECT_TRUE(QFileInfo::exists(j.home + QStringLiteral("/users.db"))) << "the first start kept no user store";
}

}  // namespace journey
