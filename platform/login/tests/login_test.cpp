#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "user_local.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/login_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The caller's 32-byte buffer, as the dialogs pass it.
struct Text {
  char buf[LOGIN_TEXT_SIZE] = {};
  explicit Text(const std::string& s) { std::memcpy(buf, s.data(), std::min(s.size(), sizeof buf)); }
  operator const char*() const { return buf; }
};

std::vector<std::string> Users() {
  std::vector<char> names(LOGIN_LIST_SIZE, 'x');
  UsrList_s list{-1, names.data()};
  EXPECT_EQ(User_local_getusrinfo(&list), LOGIN_OK);
  std::vector<std::string> out;
  for (int i = 0; i < list.count; ++i) out.emplace_back(names.data() + LOGIN_TEXT_SIZE * i);
  return out;
}

// Every byte of every file the store left in the folder.
std::string FolderBytes(const std::string& folder) {
  std::string all;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(folder + "/" + e->d_name, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    all += '\n';
  }
  closedir(d);
  return all;
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELKO_LOGIN_USER");
    unsetenv("VELKO_LOGIN_PASSWORD");
    ASSERT_EQ(User_local_SetDataFolder(dir.path.c_str()), LOGIN_OK);
    ASSERT_EQ(User_local_SetInitialAccount(Text("admin"), Text("qorth")), LOGIN_OK);
  }
  void TearDown() override { User_local_UnInit(); }
  TempDir dir;
};

TEST_F(LoginTest, ResultsPerCase) {
  char unterminated[LOGIN_TEXT_SIZE];
  std::memset(unterminated, 'a', sizeof unterminated);
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  const Case cases[] = {
      {"login before Init", User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_NOT_INIT},
      {"chpass before Init", User_local_chpass(Text("admin"), Text("qorth"), Text("n")), LOGIN_ERR_NOT_INIT},
      {"Init creates the initial account", User_local_Init(), LOGIN_OK},
      {"initial account", User_local_login(Text("admin"), Text("qorth")), LOGIN_OK},
      {"wrong password", User_local_login(Text("admin"), Text("Qorth")), LOGIN_ERR_PASSWORD},
      {"empty password", User_local_login(Text("admin"), Text("")), LOGIN_ERR_PASSWORD},
      {"name compared byte for byte", User_local_login(Text("Admin"), Text("qorth")), LOGIN_ERR_NO_USER},
      {"no such user", User_local_login(Text("nobody"), Text("qorth")), LOGIN_ERR_NO_USER},
      {"empty name", User_local_login(Text(""), Text("qorth")), LOGIN_ERR_PARAM},
      {"null name", User_local_login(nullptr, Text("qorth")), LOGIN_ERR_PARAM},
      {"unterminated password", User_local_login(Text("admin"), unterminated), LOGIN_ERR_PARAM},
      {"chpass, wrong old", User_local_chpass(Text("admin"), Text("wrong"), Text("n3w")), LOGIN_ERR_PASSWORD},
      {"chpass, no such user", User_local_chpass(Text("nobody"), Text("qorth"), Text("n3w")), LOGIN_ERR_NO_USER},
      {"chpass, empty new", User_local_chpass(Text("admin"), Text("qorth"), Text("")), LOGIN_ERR_PARAM},
      {"chpass, 32-byte new", User_local_chpass(Text("admin"), Text("qorth"), unterminated), LOGIN_ERR_PARAM},
      {"chpass", User_local_chpass(Text("admin"), Text("qorth"), Text("N3wPass")), LOGIN_OK},
      {"old password gone", User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_PASSWORD},
      {"new password", User_local_login(Text("admin"), Text("N3wPass")), LOGIN_OK},
      {"UnInit", User_local_UnInit(), LOGIN_OK},
      {"Init again", User_local_Init(), LOGIN_OK},
      {"new password after restart", User_local_login(Text("admin"), Text("N3wPass")), LOGIN_OK},
      {"no second initial account", User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_PASSWORD},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(Users(), std::vector<std::string>{"admin"});
  char initial[LOGIN_TEXT_SIZE];
  EXPECT_EQ(User_local_GetInitialUser(initial), LOGIN_OK);
  EXPECT_STREQ(initial, "admin");
}

TEST_F(LoginTest, StoreNeverHoldsAPasswordInClear) {
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  ASSERT_EQ(User_local_chpass(Text("admin"), Text("qorth"), Text("Zebra9Quartz")), LOGIN_OK);
  ASSERT_EQ(User_local_login(Text("admin"), Text("Zebra9Quartz")), LOGIN_OK);
  User_local_UnInit();  // the write-ahead log is folded into the file
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  const std::string bytes = FolderBytes(dir.path);
  ASSERT_NE(bytes.find("admin"), std::string::npos) << "the test reads the store's files";
  EXPECT_EQ(bytes.find("qorth"), std::string::npos);
  EXPECT_EQ(bytes.find("Zebra9Quartz"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((dir.path + "/users.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, InitialAccountComesFromSettingsAndTheEnvironmentWins) {
  ASSERT_EQ(User_local_SetInitialAccount(Text("\xb9\xdc\xc0\xed"), Text("s3t")), LOGIN_OK);  // a GBK name
  EXPECT_EQ(User_local_SetInitialAccount(Text(""), Text("x")), LOGIN_ERR_PARAM);
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  EXPECT_EQ(User_local_login(Text("\xb9\xdc\xc0\xed"), Text("s3t")), LOGIN_OK);
  EXPECT_EQ(User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_NO_USER);
  EXPECT_EQ(Users(), std::vector<std::string>{"\xb9\xdc\xc0\xed"});
  User_local_UnInit();

  TempDir other;
  User_local_SetDataFolder(other.path.c_str());
  setenv("VELKO_LOGIN_USER", "operator", 1);
  setenv("VELKO_LOGIN_PASSWORD", "fromEnv1", 1);
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  EXPECT_EQ(User_local_login(Text("operator"), Text("fromEnv1")), LOGIN_OK);
  char initial[LOGIN_TEXT_SIZE];
  EXPECT_EQ(User_local_GetInitialUser(initial), LOGIN_OK);
  EXPECT_STREQ(initial, "operator");
  unsetenv("VELKO_LOGIN_USER");
  unsetenv("VELKO_LOGIN_PASSWORD");
}

TEST_F(LoginTest, TwoThreadsLogInAndChangeAtOnce) {
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  // One thread logs in with the wrong password while the other changes it and
  // logs in with each new one.
  std::thread wrong([] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(User_local_login(Text("admin"), Text("never")), LOGIN_ERR_PASSWORD);
  });
  std::string current = "qorth";
  for (int i = 0; i < 2; ++i) {
    const std::string next = "pw" + std::to_string(i);
    EXPECT_EQ(User_local_chpass(Text("admin"), Text(current), Text(next)), LOGIN_OK);
    current = next;
    EXPECT_EQ(User_local_login(Text("admin"), Text(current)), LOGIN_OK);
  }
  wrong.join();
  // Two changes from the same old password: exactly one wins.
  int results[2] = {1, 1};
  std::thread a([&] { results[0] = User_local_chpass(Text("admin"), Text(current), Text("A")); });
  std::thread b([&] { results[1] = User_local_chpass(Text("admin"), Text(current), Text("B")); });
  a.join();
  b.join();
  EXPECT_EQ((results[0] == LOGIN_OK) + (results[1] == LOGIN_OK), 1);
  EXPECT_EQ(User_local_login(Text("admin"), Text(results[0] == LOGIN_OK ? "A" : "B")), LOGIN_OK);
}

}  // namespace
