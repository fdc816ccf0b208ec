#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "passwordcipher.h"
#include "settings.h"
#include "shell_test_util.h"
#include "velko_display.h"
#include "velko_sound.h"

namespace {

using shelltest::ReadAll;

int Mode(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// Unsets the variables a test touches, and restores them after it.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      saved_.append({n, qgetenv(n), qEnvironmentVariableIsSet(n)});
      qunsetenv(n);
    }
  }
  ~EnvGuard() {
    for (const Saved& s : saved_) {
      if (s.set) qputenv(s.name, s.value); else qunsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  };
  QList<Saved> saved_;
};

TEST(Settings, FreshFolderGetsAPrivateFileWithARandomKey) {
  QTemporaryDir a, b;
  VelkoSettings first(a.path());
  ASSERT_EQ(first.Load(), VelkoSettings::LoadResult::kCreated);
  EXPECT_EQ(Mode(first.FilePath()), 0600);
  EXPECT_EQ(first.CipherKey().size(), 16);
  EXPECT_TRUE(first.PlatformAccount().isEmpty());  // nothing built in

  VelkoSettings second(b.path());
  ASSERT_EQ(second.Load(), VelkoSettings::LoadResult::kCreated);
  EXPECT_NE(second.CipherKey(), first.CipherKey());

  VelkoSettings again(a.path());
  ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(again.CipherKey(), first.CipherKey());
}

TEST(Settings, SavedValuesComeBackAndTheFileStaysPrivate) {
  QTemporaryDir dir;
  VelkoSettings s(dir.path());
  s.Load();
  s.SetPlatformAccount(QStringLiteral("account \u00e4"), QStringLiteral("0123456789abcdef0123456789abcdef"));
  s.SetDefaultCameraPassword(QStringLiteral("321"));
  s.SetPeerlinkInit(QStringLiteral("dir=127.0.0.1:47110"));
  s.SetSoundDevice(QStringLiteral("null"));
  s.SetDisplayPaths(false, true);
  ::chmod(QFile::encodeName(s.FilePath()).constData(), 0644);  // widened by hand
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Mode(s.FilePath()), 0600);
  // Written beside and renamed into place: nothing else is left.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("velko.ini")});

  VelkoSettings back(dir.path());
  ASSERT_EQ(back.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(back.PlatformAccount(), QStringLiteral("account \u00e4"));
  EXPECT_EQ(back.PlatformPassword(), QStringLiteral("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(back.DefaultCameraPassword(), QStringLiteral("321"));
  EXPECT_EQ(back.CipherKey(), s.CipherKey());
  EnvGuard env({"VELKO_PEERLINK_INIT", "VELKO_SOUND_DEVICE", "VELKO_DISPLAY_XV"});
  EXPECT_EQ(back.PeerlinkInit(), QStringLiteral("dir=127.0.0.1:47110"));
  EXPECT_EQ(back.SoundDevice(), QStringLiteral("null"));
  EXPECT_FALSE(back.DisplayXVideo());
}

// A setting given in the environment wins over the file.
TEST(Settings, EnvironmentWinsOverTheFile) {
  EnvGuard env({"VELKO_PEERLINK_INIT", "TUNNIX_PLATFORM_HOST", "TUNNIX_PLATFORM_IP", "VELKO_SOUND_DEVICE",
                "VELKO_DISPLAY_XV", "VELKO_DISPLAY_SHM"});
  QTemporaryDir dir;
  VelkoSettings s(dir.path());
  s.Load();
  s.SetPeerlinkInit(QStringLiteral("dir=file:1"));
  s.SetPlatformServer(QStringLiteral("file.host"), QStringLiteral("10.0.0.1"));
  s.SetSoundDevice(QStringLiteral("filedevice"));
  s.SetDisplayPaths(true, false);

  struct Case {
    const char* variable;
    const char* value;
    QString (VelkoSettings::*get)() const;
    const char* fromFile;
  };
  const Case cases[] = {
      {"VELKO_PEERLINK_INIT", "dir=env:2", &VelkoSettings::PeerlinkInit, "dir=file:1"},
      {"TUNNIX_PLATFORM_HOST", "env.host", &VelkoSettings::PlatformHost, "file.host"},
      {"TUNNIX_PLATFORM_IP", "10.9.9.9", &VelkoSettings::PlatformIp, "10.0.0.1"},
      {"VELKO_SOUND_DEVICE", "null", &VelkoSettings::SoundDevice, "filedevice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((s.*c.get)(), QString::fromLatin1(c.fromFile)) << c.variable;
    qputenv(c.variable, c.value);
    EXPECT_EQ((s.*c.get)(), QString::fromLatin1(c.value)) << c.variable;
  }
  EXPECT_TRUE(s.DisplayXVideo());
  EXPECT_FALSE(s.DisplayShm());
  qputenv("VELKO_DISPLAY_XV", "0");
  qputenv("VELKO_DISPLAY_SHM", "1");
  EXPECT_FALSE(s.DisplayXVideo());
  EXPECT_TRUE(s.DisplayShm());
}

TEST(Settings, ApplyHandsTheValuesToTheLibraries) {
  EnvGuard env({"VELKO_SOUND_DEVICE", "VELKO_DISPLAY_XV", "VELKO_DISPLAY_SHM"});
  QTemporaryDir dir;
  VelkoSettings s(dir.path());
  s.Load();
  s.SetSoundDevice(QStringLiteral("plughw:7,0"));
  s.SetDisplayPaths(false, false);
  ClearPasswordKey();
  s.ApplyToLibraries();
  EXPECT_EQ(velko::sound::AlsaDeviceName(), "plughw:7,0");
  const auto options = velko::display::OpenOptions::FromEnvironment();
  EXPECT_FALSE(options.allowXVideo);
  EXPECT_FALSE(options.allowShm);
  char sealed[kPasswordFieldBytes] = {};
  EXPECT_EQ(EncodePassword("123", sealed), PWD_OK);  // the key reached the cipher
  ClearPasswordKey();
  velko::display::OpenOptions::SetDefaults(true, true);
}

// A damaged file is kept aside whole and reported; the program goes on with
// fresh settings.
TEST(Settings, DamagedFileIsKeptAsideAndReported) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  const Case cases[] = {
      {"empty", QByteArray("")},
      {"cut in the middle (its marker comes last)",
       "[Camera]\ndefault_password=\ndigest_tag=tag\n\n[Platform]\naccount=someone\npass"},
      {"binary", QByteArray("[Platform]\naccount=me\n\0\x01\x02", 24)},
      {"no marker", "[Platform]\naccount=someone\n"},
      {"bad key", "[Velko]\nformat=1\n[Security]\ncipher_key=xyz\n[Platform]\naccount=someone\n"},
      // QSettings reads the file lazily: a line it cannot parse shows only
      // once a key was looked at, and such a file could never be saved again.
      {"not INI", "[Velko]\nformat=1\n[Security]\ncipher_key=00112233445566778899aabbccddeeff\n[Platform]\naccount someone\n"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/velko.ini");
    ASSERT_TRUE(shelltest::WriteAll(path, c.content));
    VelkoSettings s(dir.path());
    ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kKeptAside) << c.name;
    EXPECT_FALSE(s.Problem().isEmpty()) << c.name;
    ASSERT_FALSE(s.KeptAsidePath().isEmpty()) << c.name;
    EXPECT_TRUE(s.Problem().contains(s.KeptAsidePath())) << c.name;
    EXPECT_EQ(ReadAll(s.KeptAsidePath()), c.content) << c.name;
    // A fresh file of ours stands in its place.
    VelkoSettings again(dir.path());
    EXPECT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded) << c.name;
    EXPECT_EQ(again.CipherKey(), s.CipherKey()) << c.name;
    EXPECT_EQ(Mode(path), 0600) << c.name;
  }
}

// A velko.ini that is there but cannot be opened (a folder in its place; a
// file of another user or without read right for a normal user) is not
// damaged: it is left as it is, nothing is made beside it or in its place,
// and the settings of the run are not kept.
TEST(Settings, AFileThatCannotBeOpenedIsLeftAlone) {
  struct Case {
    const char* name;
    bool folder;  // else a file without any right (skipped for root, who reads it)
  };
  for (const Case& c : {Case{"a folder in its place", true}, Case{"no read right", false}}) {
    if (!c.folder && ::geteuid() == 0) continue;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/velko.ini");
    const QByteArray content = "[Velko]\nformat=1\n[Platform]\naccount=someone\n";
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    } else {
      ASSERT_TRUE(shelltest::WriteAll(path, content));
      ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    }
    VelkoSettings s(dir.path());
    ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kUnreadable) << c.name;
    EXPECT_FALSE(s.OpenError().isEmpty()) << c.name;
    EXPECT_EQ(s.CipherKey().size(), 16) << c.name;
    EXPECT_TRUE(s.PlatformAccount().isEmpty()) << c.name;
    s.SetPlatformAccount(QStringLiteral("other"), QString());
    EXPECT_FALSE(s.Save()) << c.name;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("velko.ini")})
        << c.name;
    if (c.folder) {
      EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir()) << c.name;
    } else {
      ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
      EXPECT_EQ(ReadAll(path), content) << c.name;
    }
  }
}

// Every value comes back from a save and a load as it was; a file holding
// text that would come back otherwise (bytes that are not UTF-8, characters
// beyond the Basic Multilingual Plane, which QSettings drops) is read as far
// as it goes, said where, and never written; such a value is never saved.
TEST(Settings, ValuesSurviveSaveAndLoadAndNonUtf8TextIsNeverRewritten) {
  QTemporaryDir dir;
  VelkoSettings s(dir.path());
  s.Load();
  const QString odd = QStringLiteral("\u00e4\u4e2d \"quoted\" ;semi,comma\\back=eq\ttab\nline @Variant(x) ");
  s.SetPlatformAccount(odd, QStringLiteral(" lead and trail "));
  s.SetDefaultCameraPassword(QStringLiteral("@ByteArray(x)"));
  ASSERT_TRUE(s.Save());
  VelkoSettings again(dir.path());
  ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(again.PlatformAccount(), odd);
  EXPECT_EQ(again.PlatformPassword(), QStringLiteral(" lead and trail "));
  EXPECT_EQ(again.DefaultCameraPassword(), QStringLiteral("@ByteArray(x)"));

  again.SetPlatformAccount(QStringLiteral("smile \U0001F600"), QString());
  EXPECT_FALSE(again.Save()) << "a value the file would not keep was saved";
  VelkoSettings unchanged(dir.path());
  ASSERT_EQ(unchanged.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(unchanged.PlatformAccount(), odd);

  const QString path = dir.path() + QStringLiteral("/velko.ini");
  struct Case {
    const char* what;
    QByteArray line;
    const char* at;
  };
  const Case cases[] = {
      {"bytes that are not UTF-8", "[Platform]\naccount=\"\xed" "efault_password=4\xb8\xad\"\n", "[Platform] account"},
      {"an emoji", "[Camera]\ndefault_password=smile \xf0\x9f\x98\x80\n", "[Camera] default_password"},
  };
  for (const Case& c : cases) {
    const QByteArray content = "[Velko]\nformat=1\n[Security]\ncipher_key=00112233445566778899aabbccddeeff\n" + c.line;
    ASSERT_TRUE(shelltest::WriteAll(path, content));
    VelkoSettings notText(dir.path());
    ASSERT_EQ(notText.Load(), VelkoSettings::LoadResult::kNotText) << c.what;
    EXPECT_EQ(notText.NotTextAt(), QLatin1String(c.at)) << c.what;
    EXPECT_EQ(notText.CipherKey().toHex(), QByteArray("00112233445566778899aabbccddeeff")) << c.what;
    EXPECT_FALSE(notText.Save()) << c.what;
    EXPECT_EQ(ReadAll(path), content) << c.what;
  }
}

// A read-only file is read and used, and never written: not at load, not at
// a save (also for root, who could write it).
TEST(Settings, AReadOnlyFileIsReadAndNeverWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/velko.ini");
  const QByteArray content =
      "[Platform]\naccount=someone\n[Security]\ncipher_key=00112233445566778899aabbccddeeff\n"
      "[Remember]\n61646d696e=0123\n[Velko]\nformat=1\n";
  ASSERT_TRUE(shelltest::WriteAll(path, content));
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
  VelkoSettings s(dir.path());
  ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kReadOnly);
  EXPECT_EQ(s.PlatformAccount(), QStringLiteral("someone"));
  s.SetPlatformAccount(QStringLiteral("other"), QString());
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(ReadAll(path), content);
  EXPECT_EQ(Mode(path), 0400);

  // Writable again: the next save drops what is no longer read ([Remember]).
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
  VelkoSettings again(dir.path());
  ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded);
  ASSERT_TRUE(again.Save());
  EXPECT_FALSE(ReadAll(path).contains("Remember"));
  EXPECT_TRUE(ReadAll(path).contains("someone"));
}

TEST(Settings, AFileWithoutItsKeyGetsANewOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(shelltest::WriteAll(dir.path() + QStringLiteral("/velko.ini"),
                                  "[Velko]\nformat=1\n[Platform]\naccount=someone\n"));
  VelkoSettings s(dir.path());
  ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(s.PlatformAccount(), QStringLiteral("someone"));
  EXPECT_EQ(s.CipherKey().size(), 16);
  VelkoSettings again(dir.path());
  ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(again.CipherKey(), s.CipherKey());  // kept, not made anew at every start
  EXPECT_EQ(again.PlatformAccount(), QStringLiteral("someone"));
}

}  // namespace
