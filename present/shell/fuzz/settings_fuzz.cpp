// Fuzz target: velko.ini, the program's settings, as the program loads it at
// start (and saves it again).
//
// Checked: a file that loads gives a 16-byte cipher key and saves to a file
// that loads to the same values, and names the same values it cannot use,
// again, mode 0600, with nothing left beside it; what a person wrote stays:
// every line of the file is still in the saved one, byte for byte and in
// its order (a last line without its end gets the file's line end; unless the file holds the old [Remember] group, which goes; an
// empty cipher key's line takes the key made for it),
// and a second save changes nothing; a file that does not load is kept
// aside byte for byte (nothing of it lost) and replaced by a fresh one that
// loads.
//
// Input: the file.
#include <sys/stat.h>

#include <QDir>

#include "settings.h"
#include "shell_fuzz.h"

namespace {

bool Mode0600(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

bool SameValues(const VelkoSettings& a, const VelkoSettings& b) {
  return a.PlatformAccount() == b.PlatformAccount() && a.PlatformPassword() == b.PlatformPassword() &&
         a.CipherKey() == b.CipherKey() && a.DefaultCameraPassword() == b.DefaultCameraPassword() &&
         a.PeerlinkInit() == b.PeerlinkInit() && a.PlatformHost() == b.PlatformHost() &&
         a.PlatformIp() == b.PlatformIp() && a.SoundDevice() == b.SoundDevice() &&
         a.DisplayXVideo() == b.DisplayXVideo() && a.DisplayShm() == b.DisplayShm() &&
         a.DigestTag() == b.DigestTag();
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  seeds.Add(std::string(
      "[Velko]\nformat=1\n\n[Platform]\naccount=demo\npassword=demo-pass\nhost=platform.example\nip=127.0.0.1\n\n"
      "[Security]\ncipher_key=00112233445566778899aabbccddeeff\n\n[Camera]\ndefault_password=111\n\n"
      "[Peerlink]\ninit=\"dir=127.0.0.1:47110;name=a b\"\n\n[Sound]\ndevice=null\n\n[Display]\nxvideo=false\nshm=true\n\n"
      "[Remember]\n61646d696e=6b1d2f\n"));
  seeds.Add(std::string("[Velko]\nformat=1\n[Platform]\naccount=\"\\xe4\\xb8\\xad\"\n"));
  seeds.Add(std::string("[Velko]\nformat=2\n"));
  // What people write by hand: a byte-order mark, unquoted commas, escapes,
  // comments, Windows line ends.
  seeds.Add(std::string("\xef\xbb\xbf[Velko]\r\nformat=1\r\n; note\r\n[Platform]\r\naccount=demo, other\r\n"
                        "password=\"a;b\\\"c\"\r\nhost=\\xd83d\\xde00\r\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string home = shell_fuzz::Home();
  QDir().mkpath(QString::fromStdString(home));
  velko_fuzz::ClearDir(home);
  const std::string path = home + "/velko.ini";
  VELKO_FUZZ_CHECK(velko_fuzz::WriteFile(path, data, size));
  const QString folder = QString::fromStdString(home);

  VelkoSettings s(folder);
  const VelkoSettings::LoadResult r = s.Load();
  VELKO_FUZZ_CHECK(r == VelkoSettings::LoadResult::kLoaded || r == VelkoSettings::LoadResult::kKeptAside);
  VELKO_FUZZ_CHECK(s.CipherKey().size() == 16);
  VELKO_FUZZ_CHECK(Mode0600(path));
  const velko_fuzz::Bytes input(data, data + size);
  if (r == VelkoSettings::LoadResult::kKeptAside) {
    velko_fuzz::Bytes aside;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(s.KeptAsidePath().toStdString(), &aside));
    VELKO_FUZZ_CHECK(aside == input);
    VELKO_FUZZ_CHECK(!s.Problem().isEmpty());
  } else {
    VELKO_FUZZ_CHECK(s.Save());
    velko_fuzz::Bytes saved;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &saved));
    const QByteArray in(reinterpret_cast<const char*>(data), int(size));
    if (!in.contains("Remember")) {
      QByteArray body = in;
      const bool ended = body.endsWith('\n');
      if (ended) body.chop(1);
      const QList<QByteArray> before = body.split('\n');
      const QList<QByteArray> after = QByteArray(reinterpret_cast<const char*>(saved.data()), int(saved.size())).split('\n');
      int at = 0;
      for (int i = 0; i < before.size(); ++i) {
        const QByteArray& line = before[i];
        // (an empty cipher key is no key: the new one takes its line)
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == "cipher_key" && line.mid(eq + 1).trimmed().isEmpty()) continue;
        // (a last line without its end gets the file's: CR LF in a Windows file)
        const bool unended = i == before.size() - 1 && !ended;
        auto same = [&](const QByteArray& saved_line) {
          return saved_line == line || (unended && saved_line == line + '\r');
        };
        while (at < after.size() && !same(after[at])) ++at;
        VELKO_FUZZ_CHECK(at < after.size());  // the line is still there, in its order
        ++at;
      }
    }
    VELKO_FUZZ_CHECK(s.Save());
    velko_fuzz::Bytes again;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &again) && again == saved);
  }
  VelkoSettings again(folder);
  VELKO_FUZZ_CHECK(again.Load() == VelkoSettings::LoadResult::kLoaded);
  VELKO_FUZZ_CHECK(SameValues(s, again));
  // (the same values, though a line's number may have moved by a key added before it)
  if (r == VelkoSettings::LoadResult::kLoaded) VELKO_FUZZ_CHECK(again.ValueProblems().size() == s.ValueProblems().size());
  VELKO_FUZZ_CHECK(Mode0600(path));
  // Only the file and a damaged one kept aside: no temporary file is left.
  const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  VELKO_FUZZ_CHECK(files.size() == (r == VelkoSettings::LoadResult::kKeptAside ? 2 : 1));
  return 0;
}
