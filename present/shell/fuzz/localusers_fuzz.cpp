// Fuzz target: localusr.db, the users who logged in on this computer (72-byte
// records), as the login dialog reads it and saves a login into it.
//
// Checked: the whole records are read, in their order, with their texts
// terminated, when every one of them is sound; a file with any other record
// or a partial one at its end is kept aside byte for byte and the file then
// holds exactly the sound records of a file whose records are all sound
// (one cut short), none of any other; saving a login keeps every other record as it was read, in its
// place, replaces the first record of the same user or appends one, and the
// file then holds exactly the records in memory, mode 0600.
//
// Input: the user name of the login to save (a piece), then the file.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <QDir>

#include "localusers.h"
#include "shell_fuzz.h"

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

bool Same(const LocalUsr_s& a, const LocalUsr_s& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  LocalUsr_s users[3] = {};
  std::strcpy(users[0].szUser, "admin");
  std::strcpy(users[1].szUser, "operator");
  users[1].bRemember = 1;
  std::strcpy(users[1].szPassword, "q0FzX2VyZW1lbWJlcnRvaw==");
  users[1].nLanguage = 1;
  std::strcpy(users[2].szUser, "\xd6\xd0\xce\xc4");  // a GBK name
  for (const char* login : {"admin", "newcomer"}) {
    velko_fuzz::Writer w;
    w.Piece(std::string(login)).Raw(users, sizeof users);
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string home = shell_fuzz::Home();
  velko_fuzz::Reader in(data, size);
  const std::string user = in.Text();
  const velko_fuzz::Bytes file = in.Rest();
  QDir().mkpath(QString::fromStdString(home));
  const std::string path = home + "/localusr.db";

  std::vector<LocalUsr_s> sound;
  for (size_t i = 0; i + sizeof(LocalUsr_s) <= file.size(); i += sizeof(LocalUsr_s)) {
    LocalUsr_s r;
    std::memcpy(&r, file.data() + i, sizeof r);
    if (CLocalUsers::IsSound(r)) sound.push_back(r);
  }
  const bool foreign = sound.size() != file.size() / sizeof(LocalUsr_s);
  const bool damaged = file.size() % sizeof(LocalUsr_s) != 0 || foreign;
  if (foreign) sound.clear();  // nothing is taken from a file that is not the program's
  velko_fuzz::ClearDir(home);
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, file));

  CLocalUsers users(QString::fromStdString(path));
  VELKO_FUZZ_CHECK(users.Read());
  const QList<LocalUsr_s> before = users.Records();
  VELKO_FUZZ_CHECK(static_cast<size_t>(before.size()) == sound.size());
  for (int i = 0; i < before.size(); ++i) VELKO_FUZZ_CHECK(Same(before[i], sound[static_cast<size_t>(i)]));
  for (const LocalUsr_s& r : before) VELKO_FUZZ_CHECK(Terminated(r.szUser) && Terminated(r.szPassword));
  VELKO_FUZZ_CHECK(users.LastRead() == (damaged ? CLocalUsers::State::kRenewed : CLocalUsers::State::kRead));
  if (damaged) {
    velko_fuzz::Bytes aside, now;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(users.KeptAsidePath().toStdString(), &aside));
    VELKO_FUZZ_CHECK(aside == file);
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &now));
    VELKO_FUZZ_CHECK(now.size() == sound.size() * sizeof(LocalUsr_s));
    VELKO_FUZZ_CHECK(sound.empty() || std::memcmp(now.data(), sound.data(), now.size()) == 0);
  }

  LocalUsr_s login{};
  std::strncpy(login.szUser, user.c_str(), sizeof login.szUser - 1);
  if (login.szUser[0] == '\0') login.szUser[0] = 'u';  // the dialog never saves an empty name
  login.nLanguage = 1;
  // A login the reader would not take back is refused, the file untouched.
  const bool storable = CLocalUsers::IsSound(login);
  VELKO_FUZZ_CHECK(users.Save(login) == storable);
  const QList<LocalUsr_s> after = users.Records();
  int replaced = storable ? -1 : before.size() + 1;
  for (int i = 0; i < before.size() && replaced < 0; ++i)
    if (std::strcmp(before[i].szUser, login.szUser) == 0) replaced = i;
  VELKO_FUZZ_CHECK(after.size() == before.size() + (replaced < 0 ? 1 : 0));
  for (int i = 0; i < after.size(); ++i) {
    const LocalUsr_s& expect = (i == replaced || i == before.size()) ? login : before[i];
    VELKO_FUZZ_CHECK(Same(after[i], expect));
  }

  CLocalUsers again(QString::fromStdString(path));
  VELKO_FUZZ_CHECK(again.Read());
  VELKO_FUZZ_CHECK(again.Records().size() == after.size());
  for (int i = 0; i < after.size(); ++i) VELKO_FUZZ_CHECK(Same(again.Records()[i], after[i]));
  struct stat st {};
  VELKO_FUZZ_CHECK(::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
  return 0;
}
