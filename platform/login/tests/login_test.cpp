#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

namespace {

// The row of a user, changed behind the store's back (another program, a
// person with the sqlite3 shell).
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

std::string NewToken(const char* user, const char* password, int32_t* rc = nullptr) {
  char token[LOGIN_TOKEN_SIZE];
  std::memset(token, 'x', sizeof token);
  const int32_t r = User_local_NewToken(Text(user), Text(password), token);
  if (rc) *rc = r;
  return r == LOGIN_OK ? std::string(token) : std::string();
}

LoginStoreReport_s Report() {
  LoginStoreReport_s r;
  EXPECT_EQ(User_local_GetStoreReport(&r), LOGIN_OK);
  return r;
}

// A remembered login holds only while the user's credentials are those it
// was made with: each way of ending it, and what does not end it.
TEST_F(LoginTest, RememberedLoginEndsWithTheCredentialsItWasMadeFor) {
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  int32_t rc = 0;
  EXPECT_EQ(NewToken("admin", "wrong", &rc), "");
  EXPECT_EQ(rc, LOGIN_ERR_PASSWORD);
  EXPECT_EQ(NewToken("nobody", "qorth", &rc), "");
  EXPECT_EQ(rc, LOGIN_ERR_NO_USER);

  const std::string token = NewToken("admin", "qorth");
  ASSERT_EQ(token.size(), 24u);
  EXPECT_EQ(User_local_login_token(Text("admin"), Text(token)), LOGIN_OK);
  EXPECT_EQ(User_local_login_token(Text("admin"), Text(token.substr(1) + "A")), LOGIN_ERR_TOKEN);
  EXPECT_EQ(User_local_login_token(Text("admin"), Text("")), LOGIN_ERR_TOKEN);
  EXPECT_EQ(User_local_login_token(Text("nobody"), Text(token)), LOGIN_ERR_NO_USER);
  // It survives a restart, and only its hash is stored.
  User_local_UnInit();
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  EXPECT_EQ(User_local_login_token(Text("admin"), Text(token)), LOGIN_OK);
  User_local_UnInit();
  EXPECT_EQ(FolderBytes(dir.path).find(token), std::string::npos);
  ASSERT_EQ(User_local_Init(), LOGIN_OK);

  struct Ending {
    const char* what;
    std::function<void()> act;
  };
  const std::string db = dir.path + "/users.db";
  const Ending endings[] = {
      {"a new token replaces the old one", [] { NewToken("admin", "qorth"); }},
      {"forgetting it", [] { EXPECT_EQ(User_local_ForgetToken(Text("admin")), LOGIN_OK); }},
      {"a password change",
       [] {
         EXPECT_EQ(User_local_chpass(Text("admin"), Text("qorth"), Text("n3w")), LOGIN_OK);
         EXPECT_EQ(User_local_chpass(Text("admin"), Text("n3w"), Text("qorth")), LOGIN_OK);
       }},
      {"the user's removal",
       [db] {
         RunSql(db, "DELETE FROM users WHERE name = CAST('admin' AS BLOB)");
         User_local_UnInit();
         ASSERT_EQ(User_local_Init(), LOGIN_OK);  // the initial account again, without a token
       }},
  };
  for (const Ending& e : endings) {
    const std::string t = NewToken("admin", "qorth");
    ASSERT_FALSE(t.empty()) << e.what;
    e.act();
    EXPECT_NE(User_local_login_token(Text("admin"), Text(t)), LOGIN_OK) << e.what;
    EXPECT_EQ(User_local_login(Text("admin"), Text("qorth")), LOGIN_OK) << e.what;
  }
}

// users.db as the program may meet it at start: what Init reports, what is
// kept aside, who can log in afterwards.
TEST_F(LoginTest, AStoreThatCannotServeIsKeptAsideAndRemade) {
  // A lived-in store: two accounts, one remembered login.
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  EXPECT_EQ(Report().nState, LOGIN_STORE_CREATED);
  EXPECT_EQ(Report().bInitialMade, 1);
  ASSERT_EQ(User_local_chpass(Text("admin"), Text("qorth"), Text("adminPw1")), LOGIN_OK);
  RunSql(dir.path + "/users.db",
         "INSERT INTO users(name, salt, hash, iterations) SELECT CAST('second' AS BLOB), salt, hash, iterations "
         "FROM users WHERE name = CAST('admin' AS BLOB)");
  const std::string token = NewToken("admin", "adminPw1");
  User_local_UnInit();
  const std::string good = dir.path + "/users.good";
  ASSERT_EQ(std::system(("cp '" + dir.path + "/users.db' '" + good + "'").c_str()), 0);

  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    int32_t state;
    bool keptAside;
    const char* password;  // that logs admin in afterwards
    int usersKept;
  };
  const Case cases[] = {
      {"as it was", [](const std::string&) {}, LOGIN_STORE_OPENED, false, "adminPw1", 0},
      {"missing", [](const std::string& p) { unlink(p.c_str()); }, LOGIN_STORE_CREATED, false, "qorth", 0},
      {"empty", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }, LOGIN_STORE_RENEWED, false, "qorth", 0},
      {"random bytes",
       [](const std::string& p) { std::ofstream(p, std::ios::trunc) << std::string(3000, '\x5a') << "tail"; },
       LOGIN_STORE_RENEWED, true, "qorth", 0},
      {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); }, LOGIN_STORE_RENEWED, true,
       "qorth", 0},
      {"someone else's database", [](const std::string& p) { unlink(p.c_str()); RunSql(p, "CREATE TABLE t(x)"); },
       LOGIN_STORE_RENEWED, true, "qorth", 0},
      {"read-only", [](const std::string& p) { chmod(p.c_str(), 0400); }, LOGIN_STORE_READ_ONLY, false, "adminPw1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/users.db";
    std::system(("rm -f '" + dir.path + "'/users.db*").c_str());
    ASSERT_EQ(std::system(("cp '" + good + "' '" + path + "'").c_str()), 0);
    c.damage(path);
    std::ifstream in(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(User_local_Init(), LOGIN_OK);
    const LoginStoreReport_s r = Report();
    EXPECT_EQ(r.nState, c.state) << r.szWhy;
    EXPECT_EQ(r.szKeptAs[0] != '\0', c.keptAside);
    if (c.keptAside) {
      std::ifstream kept(r.szKeptAs, std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), before);
      std::system(("rm -f '" + std::string(r.szKeptAs) + "'*").c_str());
    }
    EXPECT_EQ(r.nUsersKept, c.usersKept);
    EXPECT_EQ(User_local_login(Text("admin"), Text(c.password)), LOGIN_OK);
    // The remembered login holds only where the store is the one it was made in.
    const bool same = c.state == LOGIN_STORE_OPENED || c.state == LOGIN_STORE_READ_ONLY;
    EXPECT_EQ(User_local_login_token(Text("admin"), Text(token)) == LOGIN_OK, same);
    if (c.state == LOGIN_STORE_READ_ONLY) {
      EXPECT_EQ(User_local_chpass(Text("admin"), Text("adminPw1"), Text("other")), LOGIN_ERR_STORE);
      EXPECT_EQ(NewToken("admin", "adminPw1"), "");
    }
    User_local_UnInit();
  }
}

// A users.db that is there but cannot be opened (a folder in its place; for
// a normal user, a file without read right) is left as it is, and every call
// says the store cannot be used, not an unknown failure.
TEST_F(LoginTest, AStoreThatCannotBeOpenedIsLeftAloneAndSaysSo) {
  const std::string path = dir.path + "/users.db";
  for (const bool folder : {true, false}) {
    if (!folder && ::geteuid() == 0) continue;  // root reads it
    SCOPED_TRACE(folder ? "a folder" : "no read right");
    std::system(("rm -rf '" + path + "'").c_str());
    if (folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else {
      std::ofstream(path) << "not opened";
      ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
    EXPECT_EQ(User_local_Init(), LOGIN_ERR_STORE);
    const LoginStoreReport_s r = Report();
    EXPECT_EQ(r.nState, LOGIN_STORE_UNUSABLE);
    EXPECT_STREQ(r.szWhy, folder ? "it is a folder, not a file" : "it cannot be read: Permission denied");
    EXPECT_EQ(r.szKeptAs[0], '\0');
    EXPECT_EQ(User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_STORE);
    EXPECT_EQ(User_local_login_token(Text("admin"), Text("token")), LOGIN_ERR_STORE);
    EXPECT_EQ(User_local_chpass(Text("admin"), Text("qorth"), Text("other")), LOGIN_ERR_STORE);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), folder);
    User_local_UnInit();
    EXPECT_EQ(User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_NOT_INIT);
  }
  DIR* d = opendir(dir.path.c_str());
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1) << "nothing made beside it";
}

// A damaged store whose accounts can still be read keeps them (their
// passwords, not their remembered logins).
TEST_F(LoginTest, AccountsThatCanStillBeReadAreCarriedOver) {
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  ASSERT_EQ(User_local_chpass(Text("admin"), Text("qorth"), Text("adminPw1")), LOGIN_OK);
  const std::string token = NewToken("admin", "adminPw1");
  // Room for a page to damage: a table the store does not read.
  RunSql(dir.path + "/users.db", "CREATE TABLE filler(x); INSERT INTO filler VALUES(zeroblob(20000))");
  User_local_UnInit();
  // The filler table makes the file someone else's: it is kept aside and the
  // account comes over.
  ASSERT_EQ(User_local_Init(), LOGIN_OK);
  const LoginStoreReport_s r = Report();
  EXPECT_EQ(r.nState, LOGIN_STORE_RENEWED) << r.szWhy;
  EXPECT_EQ(r.nUsersKept, 1);
  EXPECT_EQ(r.bInitialMade, 0);
  EXPECT_EQ(User_local_login(Text("admin"), Text("adminPw1")), LOGIN_OK);
  EXPECT_EQ(User_local_login(Text("admin"), Text("qorth")), LOGIN_ERR_PASSWORD);
  EXPECT_EQ(User_local_login_token(Text("admin"), Text(token)), LOGIN_ERR_TOKEN);
}

}  // namespace
