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
#include "storenotices.h"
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
      {"a marker that is no format", "[Velko]\nformat=two\n[Platform]\naccount=someone\n"},
      {"a format before the first", "[Velko]\nformat=0\n[Platform]\naccount=someone\n"},
      {"bad key", "[Velko]\nformat=1\n[Security]\ncipher_key=xyz\n[Platform]\naccount=someone\n"},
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

// Every value comes back from a save and a load as it was.
TEST(Settings, ValuesSurviveSaveAndLoad) {
  QTemporaryDir dir;
  VelkoSettings s(dir.path());
  s.Load();
  const QString odd = QStringLiteral("\u00e4\u4e2d \"quoted\" ;semi,comma\\back=eq\ttab\nline @Variant(x) \U0001F600 ");
  s.SetPlatformAccount(odd, QStringLiteral(" lead and trail "));
  s.SetDefaultCameraPassword(QStringLiteral("@ByteArray(x)"));
  s.SetPeerlinkInit(QStringLiteral("\"dir=1\""));
  ASSERT_TRUE(s.Save());
  VelkoSettings again(dir.path());
  ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded);
  EXPECT_EQ(again.PlatformAccount(), odd);
  EXPECT_EQ(again.PlatformPassword(), QStringLiteral(" lead and trail "));
  EXPECT_EQ(again.DefaultCameraPassword(), QStringLiteral("@ByteArray(x)"));
  EnvGuard env({"VELKO_PEERLINK_INIT"});
  EXPECT_EQ(again.PeerlinkInit(), QStringLiteral("\"dir=1\""));
  EXPECT_TRUE(again.ValueProblems().isEmpty()) << again.ValueProblems().join(QLatin1Char('\n')).toStdString();
}

// velko.ini as a person writes it: each value reads as meant, and a save of
// other changes leaves every line of the file byte for byte.
TEST(Settings, HandWrittenValuesReadAsMeantAndStayAsWritten) {
  struct Case {
    const char* what;
    QByteArray line;  // in [Platform]
    QString account;
  };
  const Case cases[] = {
      {"unquoted comma", "account=demo, other", QStringLiteral("demo, other")},
      {"blanks around", "account  =   demo  ", QStringLiteral("demo")},
      {"quoted, with comma and semicolon", "account=\"a, b; c\"", QStringLiteral("a, b; c")},
      {"quotes inside unquoted text", "account=say \"hi\"", QStringLiteral("say \"hi\"")},
      {"escaped quote and backslash", "account=\"a\\\"b\\\\c\"", QStringLiteral("a\"b\\c")},
      {"QSettings' escapes for a character beyond the BMP", "account=\\xd83d\\xde00", QStringLiteral("\U0001F600")},
      {"QSettings' escapes, quoted", "account=\"\\xe4\\x4e2d\"", QStringLiteral("\u00e4\u4e2d")},
      {"octal escape", "account=\"\\101\\102\"", QStringLiteral("AB")},
      {"UTF-8 text and an emoji", "account=\xc3\xa4 \xf0\x9f\x98\x80", QStringLiteral("\u00e4 \U0001F600")},
      // (a backslash that begins no escape is text; "\\v" would be one)
      {"a folder with backslashes", "account=C:\\data\\Velko", QStringLiteral("C:\\data\\Velko")},
      {"QSettings' doubled @", "account=@@home", QStringLiteral("@home")},
      {"Windows line end", "account=demo\r", QStringLiteral("demo")},
  };
  for (const bool bom : {false, true}) {
    for (const Case& c : cases) {
      QTemporaryDir dir;
      const QString path = dir.path() + QStringLiteral("/velko.ini");
      const QByteArray content = QByteArray(bom ? "\xef\xbb\xbf" : "") +
                                 "[Velko]\nformat=1\n; written by hand\n[Security]\n"
                                 "cipher_key=00112233445566778899aabbccddeeff\n[Platform]\n" + c.line +
                                 "\npassword=pw\n[Other]\nkept=1\n";
      ASSERT_TRUE(shelltest::WriteAll(path, content));
      VelkoSettings s(dir.path());
      ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
      EXPECT_EQ(s.PlatformAccount(), c.account) << c.what;
      EXPECT_EQ(s.PlatformPassword(), QStringLiteral("pw")) << c.what;
      EXPECT_TRUE(s.ValueProblems().isEmpty()) << c.what;
      s.SetPlatformAccount(s.PlatformAccount(), QStringLiteral("new pw"));
      ASSERT_TRUE(s.Save()) << c.what;
      // Only the changed value's line is new; the keys the file lacked follow.
      QByteArray expected = content;
      expected.replace("password=pw\n", "password=new pw\n");
      EXPECT_TRUE(ReadAll(path).startsWith(expected.left(expected.indexOf("[Other]")))) << c.what;
      EXPECT_TRUE(ReadAll(path).contains("[Other]\nkept=1\n")) << c.what;
      VelkoSettings again(dir.path());
      ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
      EXPECT_EQ(again.PlatformAccount(), c.account) << c.what;
      EXPECT_EQ(again.PlatformPassword(), QStringLiteral("new pw")) << c.what;
    }
  }
}

// A value that cannot be used is not used, named with its key and what is
// wrong with it (the user is told), and stays in the file as written, also
// when the program saves other changes.
TEST(Settings, AValueThatCannotBeUsedIsNamedAndKept) {
  struct Case {
    const char* what;
    QByteArray line;  // after [Platform] account=someone
    const char* problem;
  };
  const Case cases[] = {
      {"bytes that are not UTF-8", "host=\"\xed" "efault\xb8\xad\"", "[Platform] host: its text is not UTF-8"},
      {"a quote that is not closed", "host=\"\\xe4\\xb8\\00112233445566778899aabbccddeeffxalk",
       "[Platform] host: its quote is not closed"},
      {"half a character", "host=\\xd83d", "[Platform] host: an escape in it gives half a character (\\xd83d)"},
      {"a zero character", "host=a\\0b", "[Platform] host: it holds a zero character"},
      {"text after the quote", "host=\"a\" b", "[Platform] host: there is text after its closing quote"},
      {"no '='", "host someone", "line 7: it is no setting (it has no \"=\")"},
      {"a switch that is neither", "[Display]\nxvideo=maybe", "[Display] xvideo: it is neither true nor false"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/velko.ini");
    const QByteArray content = "[Velko]\nformat=1\n[Security]\ncipher_key=00112233445566778899aabbccddeeff\n"
                               "[Platform]\naccount=someone\n" + c.line + "\n";
    ASSERT_TRUE(shelltest::WriteAll(path, content));
    VelkoSettings s(dir.path());
    ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
    EXPECT_EQ(s.ValueProblems(), QStringList{QString::fromLatin1(c.problem)}) << c.what;
    EXPECT_TRUE(s.PlatformHost().isEmpty()) << c.what;
    EXPECT_TRUE(s.DisplayXVideo()) << c.what;
    EXPECT_EQ(s.PlatformAccount(), QStringLiteral("someone")) << c.what;
    const QString notice = storenotice::SettingsText(s);
    EXPECT_TRUE(notice.contains(QString::fromLatin1(c.problem))) << c.what << notice.toStdString();
    s.SetPlatformAccount(QStringLiteral("other"), QString());
    ASSERT_TRUE(s.Save()) << c.what;
    EXPECT_TRUE(ReadAll(path).contains("\n" + c.line + "\n")) << c.what;
    VelkoSettings again(dir.path());
    ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
    EXPECT_EQ(again.PlatformAccount(), QStringLiteral("other")) << c.what;
    EXPECT_EQ(again.ValueProblems().size(), 1) << c.what;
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

// Lines the program adds or rewrites take the line ends of the file, and a
// file of a later format is read for what this program knows, never called
// damaged: its account stays, and its other lines (the marker's too) stay
// as written.
TEST(Settings, AddedLinesTakeTheFilesLineEndsAndALaterFormatIsRead) {
  struct Case {
    const char* what;
    QByteArray content;
  } const cases[] = {
      {"CR LF", "[Velko]\r\nformat=1\r\n[Platform]\r\naccount=someone\r\npassword=pw\r\n[Other]\r\nkept=1\r\n"},
      {"LF", "[Velko]\nformat=1\n[Platform]\naccount=someone\npassword=pw\n[Other]\nkept=1\n"},
      {"format 2, CR LF", "[Velko]\r\nformat=2\r\nlater=x\r\n[Platform]\r\naccount=someone\r\npassword=pw\r\n"},
      {"format 2", "[Velko]\nformat=2\n[Platform]\naccount=someone\npassword=pw\n[Later]\nnew=1\n"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/velko.ini");
    ASSERT_TRUE(shelltest::WriteAll(path, c.content));
    VelkoSettings s(dir.path());
    ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kLoaded) << c.what << ": " << s.Problem().toStdString();
    EXPECT_EQ(s.PlatformAccount(), QStringLiteral("someone")) << c.what;
    s.SetPlatformAccount(s.PlatformAccount(), QStringLiteral("new pw"));
    ASSERT_TRUE(s.Save()) << c.what;
    const QByteArray after = ReadAll(path);
    const bool crlf = c.content.contains("\r\n");
    // Every line ends as the file's lines do.
    QByteArray body = after;
    if (body.endsWith('\n')) body.chop(1);
    for (const QByteArray& line : body.split('\n'))
      EXPECT_EQ(line.endsWith('\r'), crlf) << c.what << ": line \"" << line.constData() << "\" in\n" << after.constData();
    // The lines that did not change stay byte for byte.
    for (const QByteArray& line : c.content.split('\n'))
      if (!line.startsWith("password=")) { EXPECT_TRUE(after.contains(line)) << c.what << ": " << line.constData(); }
    EXPECT_TRUE(after.contains(crlf ? "password=new pw\r\n" : "password=new pw\n")) << c.what;
    VelkoSettings again(dir.path());
    ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
    EXPECT_EQ(again.PlatformAccount(), QStringLiteral("someone")) << c.what;
    EXPECT_EQ(again.PlatformPassword(), QStringLiteral("new pw")) << c.what;
    EXPECT_EQ(again.CipherKey(), s.CipherKey()) << c.what;
  }
}

// Each line keeps its own line end: a file whose last line has no end gets
// no bare LF after it (it takes its neighbours' end when lines follow it),
// and lines added after a line take that line's end, whatever the first line
// has.
TEST(Settings, EachLineKeepsItsOwnLineEnd) {
  struct Case {
    const char* what;
    QByteArray content;
    QByteArray firstLine;  // as it must stay, with its end
  } const cases[] = {
      {"CR LF, no final end", "[Velko]\r\nformat=1\r\n[Platform]\r\naccount=someone\r\npassword=pw", "[Velko]\r\n"},
      {"LF, no final end", "[Velko]\nformat=1\n[Platform]\naccount=someone\npassword=pw", "[Velko]\n"},
      {"first line LF, the rest CR LF", "[Velko]\nformat=1\r\n[Platform]\r\naccount=someone\r\npassword=pw\r\n",
       "[Velko]\n"},
      {"first line CR LF, the rest LF", "[Velko]\r\nformat=1\n[Platform]\naccount=someone\npassword=pw\n",
       "[Velko]\r\n"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/velko.ini");
    ASSERT_TRUE(shelltest::WriteAll(path, c.content));
    VelkoSettings s(dir.path());
    ASSERT_EQ(s.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
    s.SetPlatformAccount(s.PlatformAccount(), QStringLiteral("new pw"));
    ASSERT_TRUE(s.Save()) << c.what;
    const QByteArray after = ReadAll(path);
    EXPECT_TRUE(after.startsWith(c.firstLine)) << c.what << ":\n" << after.constData();
    // The lines after the first end as most of the file's lines do.
    const bool crlf = c.content.mid(c.firstLine.size()).contains("\r\n");
    QList<QByteArray> lines = after.mid(c.firstLine.size()).split('\n');
    const QByteArray last = lines.takeLast();  // after the final end, or a last line without one
    for (const QByteArray& line : lines)
      EXPECT_EQ(line.endsWith('\r'), crlf) << c.what << ": line \"" << line.constData() << "\" in\n" << after.constData();
    EXPECT_FALSE(last.contains('\r')) << c.what;
    VelkoSettings again(dir.path());
    ASSERT_EQ(again.Load(), VelkoSettings::LoadResult::kLoaded) << c.what;
    EXPECT_EQ(again.PlatformPassword(), QStringLiteral("new pw")) << c.what;
    EXPECT_EQ(again.PlatformAccount(), QStringLiteral("someone")) << c.what;
  }
}

}  // namespace
