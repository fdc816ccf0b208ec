// Fuzz target: velko.ini, the program's settings, as the program loads it at
// start (and saves it again).
//
// Checked: a file that loads gives a 16-byte cipher key and saves to a file
// that loads to the same values again, mode 0600, with nothing left beside
// it; a file that does not load is kept aside byte for byte (nothing of it
// lost) and replaced by a fresh one that loads; a file holding bytes that
// are not UTF-8 is read but never written (saving fails, the file stays
// byte for byte what it was), since such a value would not come back the
// same.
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
  VELKO_FUZZ_CHECK(r == VelkoSettings::LoadResult::kLoaded || r == VelkoSettings::LoadResult::kKeptAside ||
                   r == VelkoSettings::LoadResult::kNotText);
  VELKO_FUZZ_CHECK(s.CipherKey().size() == 16);
  VELKO_FUZZ_CHECK(Mode0600(path));
  if (r == VelkoSettings::LoadResult::kNotText) {
    VELKO_FUZZ_CHECK(!s.NotTextAt().isEmpty());
    VELKO_FUZZ_CHECK(!s.Save());
    velko_fuzz::Bytes now;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(path, &now) && now == velko_fuzz::Bytes(data, data + size));
    VELKO_FUZZ_CHECK(QDir(folder).entryList(QDir::Files | QDir::Hidden).size() == 1);
    return 0;
  }
  if (r == VelkoSettings::LoadResult::kKeptAside) {
    velko_fuzz::Bytes aside;
    VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(s.KeptAsidePath().toStdString(), &aside));
    VELKO_FUZZ_CHECK(aside == velko_fuzz::Bytes(data, data + size));
    VELKO_FUZZ_CHECK(!s.Problem().isEmpty());
  } else {
    VELKO_FUZZ_CHECK(s.Save());
  }
  VelkoSettings again(folder);
  VELKO_FUZZ_CHECK(again.Load() == VelkoSettings::LoadResult::kLoaded);
  VELKO_FUZZ_CHECK(SameValues(s, again));
  VELKO_FUZZ_CHECK(Mode0600(path));
  // Only the file and a damaged one kept aside: no temporary file is left.
  const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  VELKO_FUZZ_CHECK(files.size() == (r == VelkoSettings::LoadResult::kKeptAside ? 2 : 1));
  return 0;
}
