#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "norvik.h"
#include "norvik_backend.h"
#include "sqlitedb.h"
#include "velko_testing/in_child.h"

namespace {

using velko::norvik::CameraConfig;
using velko::norvik::ICameraBackend;
using velko::norvik::SetCameraBackend;
using velko::norvik::StreamAnswer;
using velko::norvik::StreamRequest;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/norvik_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A fresh store in its own folder for every test.
class NorvikTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDK_NORVIK_Init(dir.path.c_str()), NORVIK_OK); }
  void TearDown() override { SDK_NORVIK_UnInit(); }

  static DeviceInfo_s Camera(const std::string& id, const std::string& name = "cam") {
    DeviceInfo_s d{};
    std::memcpy(d.szDevId, id.data(), std::min(id.size(), sizeof d.szDevId - 1));
    std::memcpy(d.szName, name.data(), std::min(name.size(), sizeof d.szName - 1));
    d.byType = 1;
    d.nStream = 1;
    return d;
  }

  static std::vector<DeviceInfo_s> Stored() {
    std::vector<DeviceInfo_s> buf(NORVIK_MAX_DEVICES);
    int32_t count = -7;
    EXPECT_EQ(SDK_NORVIK_GetDevInfo(buf.data(), &count), NORVIK_OK);
    buf.resize(count < 0 ? 0 : count);
    return buf;
  }

  static std::vector<std::string> StoredIds() {
    std::vector<std::string> ids;
    for (const DeviceInfo_s& d : Stored()) ids.emplace_back(d.szDevId, strnlen(d.szDevId, sizeof d.szDevId));
    return ids;
  }

  TempDir dir;
};

TEST(NorvikContract, ResultsPerCase) {
  TempDir dir;
  DeviceInfo_s records[NORVIK_MAX_DEVICES + 1] = {};
  static LogInfo_s entries[NORVIK_MAX_LOG_READ];
  int32_t count = 5;
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  SDK_NORVIK_UnInit();
  const Case beforeInit[] = {
      {"GetDevInfo before Init", SDK_NORVIK_GetDevInfo(records, &count), NORVIK_ERR_NOT_INIT},
      {"AddDevice before Init", SDK_NORVIK_AddDevice(records[0]), NORVIK_ERR_NOT_INIT},
      {"DelDevAll before Init", SDK_NORVIK_DelDevAll(), NORVIK_ERR_NOT_INIT},
      {"WriteLog before Init", SDK_NORVIK_WriteLog(entries[0]), NORVIK_ERR_NOT_INIT},
      {"ReadLog before Init", SDK_NORVIK_ReadLog(entries, &count), NORVIK_ERR_NOT_INIT},
      {"Init without folder", SDK_NORVIK_Init(nullptr), NORVIK_ERR_PARAM},
      {"Init with empty folder", SDK_NORVIK_Init(""), NORVIK_ERR_PARAM},
      {"Init in a missing folder", SDK_NORVIK_Init((dir.path + "/missing").c_str()), NORVIK_ERR_STORE},
      {"Init", SDK_NORVIK_Init(dir.path.c_str()), NORVIK_OK},
      {"GetDevInfo without buffer", SDK_NORVIK_GetDevInfo(nullptr, &count), NORVIK_ERR_PARAM},
      {"GetDevInfo without count", SDK_NORVIK_GetDevInfo(records, nullptr), NORVIK_ERR_PARAM},
      {"ReadLog without buffer", SDK_NORVIK_ReadLog(nullptr, &count), NORVIK_ERR_PARAM},
      {"ReplaceDevAll without records", SDK_NORVIK_ReplaceDevAll(nullptr, 1), NORVIK_ERR_PARAM},
      {"ReplaceDevAll negative count", SDK_NORVIK_ReplaceDevAll(records, -1), NORVIK_ERR_PARAM},
      {"ReplaceDevAll of 301", SDK_NORVIK_ReplaceDevAll(records, NORVIK_MAX_DEVICES + 1), NORVIK_ERR_PARAM},
      {"ReplaceDevAll of 300", SDK_NORVIK_ReplaceDevAll(records, NORVIK_MAX_DEVICES), NORVIK_OK},
      {"AddDevice as the 301st", SDK_NORVIK_AddDevice(records[0]), NORVIK_ERR_FULL},
      {"ReplaceDevAll empty", SDK_NORVIK_ReplaceDevAll(nullptr, 0), NORVIK_OK},
      {"AddDevice", SDK_NORVIK_AddDevice(records[0]), NORVIK_OK},
      {"DelDevAll", SDK_NORVIK_DelDevAll(), NORVIK_OK},
      {"WriteLog", SDK_NORVIK_WriteLog(entries[0]), NORVIK_OK},
      {"ReadLog", SDK_NORVIK_ReadLog(entries, &count), NORVIK_OK},
      {"UnInit", SDK_NORVIK_UnInit(), NORVIK_OK},
      {"UnInit twice", SDK_NORVIK_UnInit(), NORVIK_OK},
  };
  for (const Case& c : beforeInit) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(count, 1) << "the one log entry written";
}

TEST_F(NorvikTest, StoreFileIsPrivate) {
  struct stat st {};
  ASSERT_EQ(stat((dir.path + "/norvik.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NorvikTest, AddKeepsOrderUpTo300AndRefusesThe301st) {
  for (int i = 0; i < NORVIK_MAX_DEVICES; ++i)
    ASSERT_EQ(SDK_NORVIK_AddDevice(Camera("CAM" + std::to_string(i))), NORVIK_OK) << i;
  EXPECT_EQ(SDK_NORVIK_AddDevice(Camera("ONE-TOO-MANY")), NORVIK_ERR_FULL);
  const std::vector<std::string> ids = StoredIds();
  ASSERT_EQ(ids.size(), 300u);
  for (int i = 0; i < NORVIK_MAX_DEVICES; ++i) EXPECT_EQ(ids[i], "CAM" + std::to_string(i));
}

TEST_F(NorvikTest, RecordsRoundTripByteForByteAcrossRestart) {
  // Quotes, SQL text and GBK bytes in the ID and the name; every other byte
  // of the record (reserved ones, the password's stored form) set as well.
  DeviceInfo_s d = Camera("it's \"cam\"; DROP TABLE devices; --", "\xc9\xe3\xcf\xf1\xbb\xfa 1");
  for (size_t i = 0; i < sizeof d.szPasswd; ++i) d.szPasswd[i] = static_cast<char>(0x80 + i);
  d.reserved0[1] = 0xAA;
  d.reserved2[1] = 0x55;
  d.bPreview = 1;
  DeviceInfo_s second = Camera("\xb2\xe2\xca\xd4");
  ASSERT_EQ(SDK_NORVIK_AddDevice(d), NORVIK_OK);
  ASSERT_EQ(SDK_NORVIK_AddDevice(second), NORVIK_OK);
  SDK_NORVIK_UnInit();
  ASSERT_EQ(SDK_NORVIK_Init(dir.path.c_str()), NORVIK_OK);
  const std::vector<DeviceInfo_s> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(std::memcmp(&stored[0], &d, sizeof d), 0);
  EXPECT_EQ(std::memcmp(&stored[1], &second, sizeof second), 0);
}

TEST_F(NorvikTest, ReplaceAllKeepsExactlyTheGivenRecordsInOrder) {
  for (const char* id : {"A", "B", "C", "D"}) ASSERT_EQ(SDK_NORVIK_AddDevice(Camera(id)), NORVIK_OK);
  // The list after deleting B and adding E, as the shell saves it.
  const DeviceInfo_s list[] = {Camera("A"), Camera("C"), Camera("D"), Camera("E")};
  ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(list, 4), NORVIK_OK);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"A", "C", "D", "E"}));
  // Replacing by a shorter list leaves nothing of the longer one.
  ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(list + 2, 1), NORVIK_OK);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"D"}));
  ASSERT_EQ(SDK_NORVIK_AddDevice(Camera("F")), NORVIK_OK);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"D", "F"}));
}

TEST_F(NorvikTest, ReplaceAllThatFailsInsideLeavesTheOldList) {
  for (const char* id : {"OLD1", "OLD2", "OLD3"}) ASSERT_EQ(SDK_NORVIK_AddDevice(Camera(id)), NORVIK_OK);
  {
    // A second connection makes the store refuse one record in the middle of
    // the new list (as a full disk or an I/O error would).
    velko::sqlitedb::Db other;
    ASSERT_TRUE(other.Open(dir.path + "/norvik.db")) << other.error();
    ASSERT_TRUE(other.Exec("CREATE TRIGGER refuse BEFORE INSERT ON devices "
                           "WHEN instr(NEW.record, CAST('POISON' AS BLOB)) > 0 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;"))
        << other.error();
  }
  const DeviceInfo_s list[] = {Camera("NEW1"), Camera("NEW2"), Camera("POISON"), Camera("NEW4")};
  EXPECT_EQ(SDK_NORVIK_ReplaceDevAll(list, 4), NORVIK_ERR_STORE);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"OLD1", "OLD2", "OLD3"}));
  // Without the refused record the new list is stored whole.
  EXPECT_EQ(SDK_NORVIK_ReplaceDevAll(list, 2), NORVIK_OK);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"NEW1", "NEW2"}));
}

TEST_F(NorvikTest, LogReturnsTheNewest10000InWriteOrder) {
  const int written = NORVIK_MAX_LOG_READ + 50;
  for (int i = 0; i < written; ++i) {
    LogInfo_s e{};
    std::snprintf(e.szTime, sizeof e.szTime, "2024-01-01 00:00:00");
    std::snprintf(e.szUser, sizeof e.szUser, "\xd3\xc3\xbb\xa7");  // GBK text
    std::snprintf(e.szText, sizeof e.szText, "entry %d 'quoted'", i);
    ASSERT_EQ(SDK_NORVIK_WriteLog(e), NORVIK_OK);
  }
  std::vector<LogInfo_s> entries(NORVIK_MAX_LOG_READ);
  int32_t count = 0;
  ASSERT_EQ(SDK_NORVIK_ReadLog(entries.data(), &count), NORVIK_OK);
  ASSERT_EQ(count, NORVIK_MAX_LOG_READ);
  EXPECT_STREQ(entries.front().szText, "entry 50 'quoted'");
  EXPECT_STREQ(entries.back().szText, ("entry " + std::to_string(written - 1) + " 'quoted'").c_str());
  EXPECT_STREQ(entries.back().szUser, "\xd3\xc3\xbb\xa7");
  for (int i = 1; i < count; ++i)
    ASSERT_EQ(std::atoi(entries[i].szText + 6), std::atoi(entries[i - 1].szText + 6) + 1) << i;
  // The store itself keeps no more than it can hand back.
  velko::sqlitedb::Db other;
  ASSERT_TRUE(other.Open(dir.path + "/norvik.db"));
  velko::sqlitedb::Statement q(other, "SELECT count(*) FROM oplog");
  ASSERT_EQ(q.Step(), velko::sqlitedb::Statement::kRow);
  EXPECT_EQ(q.ColumnInt(0), NORVIK_LOG_KEEP);
}

TEST_F(NorvikTest, ConcurrentSavesReadsAndLogWritesNeverShowAHalfList) {
  // One thread saves lists of 1 to 40 cameras whose IDs all carry the save's
  // number; another reads: every list it sees is one whole save.
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    std::vector<DeviceInfo_s> list;
    for (int gen = 0; gen < 200; ++gen) {
      list.clear();
      for (int i = 0; i <= gen % 40; ++i) list.push_back(Camera("G" + std::to_string(gen) + "-" + std::to_string(i)));
      ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(list.data(), static_cast<int32_t>(list.size())), NORVIK_OK);
      LogInfo_s e{};
      std::snprintf(e.szText, sizeof e.szText, "save %d", gen);
      ASSERT_EQ(SDK_NORVIK_WriteLog(e), NORVIK_OK);
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    const std::vector<std::string> ids = StoredIds();
    ++reads;
    if (ids.empty()) continue;
    const std::string gen = ids[0].substr(0, ids[0].find('-'));
    const int expected = std::atoi(gen.c_str() + 1) % 40 + 1;
    ASSERT_EQ(static_cast<int>(ids.size()), expected) << gen;
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], gen + "-" + std::to_string(i));
  }
  saver.join();
  EXPECT_EQ(StoredIds().size(), 199u % 40 + 1);
}

// A camera backend whose answers the test sets.
struct FakeBackend : ICameraBackend {
  int result = NORVIK_OK;
  CameraConfig config{"Profile_1", "IPC-X", "Velko"};
  StreamAnswer stream;
  StreamRequest lastRequest;
  std::string lastAddr;
  int QueryConfig(const std::string& addr, CameraConfig* out) override {
    lastAddr = addr;
    if (result == NORVIK_OK) *out = config;
    return result;
  }
  int QueryStreamUri(const StreamRequest& request, StreamAnswer* out) override {
    lastRequest = request;
    if (result == NORVIK_OK) *out = stream;
    return result;
  }
};

NorvikStoreReport_s StoreReport() {
  NorvikStoreReport_s r;
  EXPECT_EQ(SDK_NORVIK_GetStoreReport(&r), NORVIK_OK);
  return r;
}

std::string FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string out;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// norvik.db as the program may meet it at start: what Init reports, what is
// kept aside byte for byte, which cameras and log entries the store serves.
TEST_F(NorvikTest, AStoreThatCannotServeIsKeptAsideWithWhatCanBeRead) {
  EXPECT_EQ(StoreReport().nState, NORVIK_STORE_CREATED);
  std::vector<DeviceInfo_s> cameras;
  for (int i = 0; i < 40; ++i) cameras.push_back(Camera("CAM-" + std::to_string(i), std::string(30, 'n')));
  ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(cameras.data(), static_cast<int32_t>(cameras.size())), NORVIK_OK);
  LogInfo_s entry{};
  std::memcpy(entry.szText, "entry", 5);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(SDK_NORVIK_WriteLog(entry), NORVIK_OK);
  SDK_NORVIK_UnInit();
  const std::string path = dir.path + "/norvik.db";
  const std::string good = FileBytes(path);
  ASSERT_GT(good.size(), 16384u);

  auto write = [&](const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    int32_t state;
    bool keptAside;
    int devices;  // served afterwards; -1: some, fewer than all
  };
  const Case cases[] = {
      {"as it was", [] {}, NORVIK_STORE_OPENED, false, 40},
      {"empty", [&] { write(""); }, NORVIK_STORE_RENEWED, false, 0},
      {"truncated", [&] { write(good.substr(0, good.size() / 2)); }, NORVIK_STORE_RENEWED, true, 0},
      {"random bytes", [&] { write(std::string(good.size(), '\x33')); }, NORVIK_STORE_RENEWED, true, 0},
      {"its last page zeroed", [&] { write(good.substr(0, good.size() - 4096) + std::string(4096, '\0')); },
       NORVIK_STORE_RENEWED, true, -2},
      {"read-only", [&] { chmod(path.c_str(), 0400); }, NORVIK_STORE_READ_ONLY, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -f '" + dir.path + "'/norvik.db*").c_str());
    write(good);
    c.damage();
    const std::string before = FileBytes(path);
    ASSERT_EQ(SDK_NORVIK_Init(dir.path.c_str()), NORVIK_OK);
    const NorvikStoreReport_s r = StoreReport();
    EXPECT_EQ(r.nState, c.state) << r.szWhy;
    EXPECT_EQ(r.szKeptAs[0] != '\0', c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(FileBytes(r.szKeptAs), before);
    }
    const std::vector<std::string> ids = StoredIds();
    if (c.devices == -2) {
      // The cameras lie before the log: they are all read, the log in part.
      EXPECT_EQ(ids.size(), 40u);
      EXPECT_EQ(r.nDevicesKept, 40);
      EXPECT_GT(r.nLogKept, 0);
      EXPECT_LT(r.nLogKept, 200);
    } else {
      EXPECT_EQ(static_cast<int>(ids.size()), c.devices);
      if (c.state == NORVIK_STORE_RENEWED) {
        EXPECT_EQ(r.nDevicesKept, c.devices);
      }
    }
    if (!ids.empty()) {
      EXPECT_EQ(ids.front(), "CAM-0");
    }
    const int32_t add = SDK_NORVIK_AddDevice(Camera("NEW"));
    EXPECT_EQ(add == NORVIK_OK, c.state != NORVIK_STORE_READ_ONLY);
    SDK_NORVIK_UnInit();
    if (c.keptAside) std::system(("rm -f '" + std::string(r.szKeptAs) + "'*").c_str());
  }
  ASSERT_EQ(SDK_NORVIK_Init(dir.path.c_str()), NORVIK_OK);
}

TEST(NorvikCamera, UnreachableUntilABackendIsInstalled) {
  DevConfig_s config{};
  config.szCfgText1[0] = 'x';
  StreamUriParam_s param{};
  std::strcpy(param.szAddr, "http://192.0.2.1/onvif/device_service");
  StreamUriInfo_s info{};
  char url[NORVIK_URL_SIZE] = "untouched";
  EXPECT_EQ(SDK_NORVIK_GetDevConfig("http://192.0.2.1/onvif/device_service", &config), NORVIK_ERR_UNREACHABLE);
  EXPECT_EQ(SDK_NORVIK_GetStreamUri(param, &info, url), NORVIK_ERR_UNREACHABLE);
  EXPECT_EQ(config.szCfgText1[0], 'x');
  EXPECT_STREQ(url, "untouched");
}

TEST(NorvikCamera, ConfigAnswersArePackedOrRefused) {
  auto fake = std::make_shared<FakeBackend>();
  SetCameraBackend(fake);
  const std::string longText(64, 't');
  struct Case {
    const char* what;
    const char* addr;
    int backendResult;
    CameraConfig config;
    int expected;
  } cases[] = {
      {"answer", "http://10.0.0.5:8899/onvif/device_service", NORVIK_OK, {"Profile_1", "IPC-X", "Velko"}, NORVIK_OK},
      {"63-byte texts fit", "http://h/", NORVIK_OK, {longText.substr(1), "m", "b"}, NORVIK_OK},
      {"a 64-byte token does not", "http://h/", NORVIK_OK, {longText, "m", "b"}, NORVIK_ERR_ANSWER},
      {"camera silent", "http://h/", NORVIK_ERR_UNREACHABLE, {}, NORVIK_ERR_UNREACHABLE},
      {"backend says 1", "http://h/", 1, {}, NORVIK_ERR_UNREACHABLE},
      {"empty address", "", NORVIK_OK, {}, NORVIK_ERR_PARAM},
  };
  for (const Case& c : cases) {
    fake->result = c.backendResult;
    fake->config = c.config;
    DevConfig_s config;
    std::memset(&config, 0x5A, sizeof config);
    const DevConfig_s before = config;
    EXPECT_EQ(SDK_NORVIK_GetDevConfig(c.addr, &config), c.expected) << c.what;
    if (c.expected == NORVIK_OK) {
      EXPECT_EQ(fake->lastAddr, c.addr);
      EXPECT_EQ(std::string(config.szCfgText1), c.config.profileToken) << c.what;
      EXPECT_EQ(std::string(config.szCfgText2), c.config.model) << c.what;
      EXPECT_EQ(std::string(config.szCfgText3), c.config.manufacturer) << c.what;
      EXPECT_EQ(config.rest[0], 0) << c.what;
    } else {
      EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0) << c.what << ": untouched on failure";
    }
  }
  char unterminated[128];
  std::memset(unterminated, 'a', sizeof unterminated);
  DevConfig_s config{};
  EXPECT_EQ(SDK_NORVIK_GetDevConfig(unterminated, &config), NORVIK_ERR_PARAM);
  SetCameraBackend(nullptr);
}

TEST(NorvikCamera, StreamUriRequestAndAnswer) {
  auto fake = std::make_shared<FakeBackend>();
  SetCameraBackend(fake);
  // The recorder passes only the first 32 bytes of a 64-byte brand text: a
  // brand that fills them is read as 32 bytes, not into the token after it.
  StreamUriParam_s param{};
  std::strcpy(param.szAddr, "http://10.0.0.5/onvif/device_service");
  std::memset(param.szBrand, 'B', sizeof param.szBrand);
  std::strcpy(param.szProfileToken, "Profile_2");
  param.nChannel = 1;
  param.nMode = 1;
  param.nTransport = 0;
  struct Case {
    const char* what;
    std::string uri;
    int expected;
  } cases[] = {
      {"plain", "rtsp://10.0.0.5:554/live/ch1", NORVIK_OK},
      {"511 bytes fit", "rtsp://h/" + std::string(502, 'p'), NORVIK_OK},
      {"512 bytes do not", "rtsp://h/" + std::string(503, 'p'), NORVIK_ERR_ANSWER},
      {"a space", "rtsp://h/a b", NORVIK_ERR_ANSWER},
      {"a control character", "rtsp://h/a\r\nX: y", NORVIK_ERR_ANSWER},
      {"empty", "", NORVIK_ERR_ANSWER},
  };
  for (const Case& c : cases) {
    fake->stream.uri = c.uri;
    fake->stream.info = StreamUriInfo_s{1280, 720, 25, 0, 0, 0, 0, 0};
    StreamUriInfo_s info{};
    char url[NORVIK_URL_SIZE] = "untouched";
    EXPECT_EQ(SDK_NORVIK_GetStreamUri(param, &info, url), c.expected) << c.what;
    if (c.expected == NORVIK_OK) {
      EXPECT_EQ(std::string(url), c.uri) << c.what;
      EXPECT_EQ(info.nWidth, 1280);
      EXPECT_EQ(info.nFrameRate, 25);
    } else {
      EXPECT_STREQ(url, "untouched") << c.what;
      EXPECT_EQ(info.nWidth, 0) << c.what;
    }
  }
  EXPECT_EQ(fake->lastRequest.serviceAddr, "http://10.0.0.5/onvif/device_service");
  EXPECT_EQ(fake->lastRequest.brand, std::string(32, 'B'));
  EXPECT_EQ(fake->lastRequest.profileToken, "Profile_2");
  EXPECT_EQ(fake->lastRequest.channel, 1);
  EXPECT_EQ(fake->lastRequest.mode, 1);
  SetCameraBackend(nullptr);
}



// The operation log on a disk that fills up (a real tmpfs of 2 MiB in a mount
// namespace of the test's own): entries the store cannot take are held, read
// back in their place, and written in write order once there is room, by the
// next entry or at the end.
namespace fullstore {

std::string Text(const LogInfo_s& e) { return std::string(e.szText, strnlen(e.szText, sizeof e.szText)); }

LogInfo_s Entry(const std::string& text) {
  LogInfo_s e{};
  std::memcpy(e.szTime, "2026-12-16 03:00:00", 19);
  std::memcpy(e.szUser, "admin", 5);
  std::memcpy(e.szText, text.data(), text.size());
  return e;
}

std::vector<std::string> Log() {
  std::vector<LogInfo_s> buf(NORVIK_MAX_LOG_READ);
  int32_t n = 0;
  if (SDK_NORVIK_ReadLog(buf.data(), &n) != NORVIK_OK) return {"<read failed>"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Text(buf[static_cast<size_t>(i)]));
  return out;
}

void Fill(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  static const char block[4096] = {};
  while (f && std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
  }
  if (f) std::fclose(f);
}

}  // namespace fullstore

TEST(NorvikFullDisk, LogEntriesAreHeldAndWrittenWhenThereIsRoom) {
  TempDir dir;
  const std::string mnt = dir.path + "/mnt";
  mkdir(mnt.c_str(), 0700);
  const std::string out = velko_testing::InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
      return std::string("SKIP: no tmpfs of its own can be mounted here: ") + std::strerror(errno);
    using V = std::vector<std::string>;
    for (const bool roomAtTheEnd : {false, true}) {
      const std::string folder = mnt + (roomAtTheEnd ? "/b" : "/a");
      mkdir(folder.c_str(), 0700);
      if (SDK_NORVIK_Init(folder.c_str()) != NORVIK_OK) return "init failed";
      SDK_NORVIK_WriteLog(fullstore::Entry("User login"));
      fullstore::Fill(mnt + "/fill");
      SDK_NORVIK_WriteLog(fullstore::Entry("Remove device:DEMO002"));
      if (SDK_NORVIK_WriteLog(fullstore::Entry("Add device:DEMO003")) == NORVIK_OK) return "the disk was not full";
      if (fullstore::Log() != V{"User login", "Remove device:DEMO002", "Add device:DEMO003"})
        return "held entries are not read back in their place";
      unlink((mnt + "/fill").c_str());
      if (!roomAtTheEnd && SDK_NORVIK_WriteLog(fullstore::Entry("User exit")) != NORVIK_OK)
        return "the next entry with room again failed";
      SDK_NORVIK_UnInit();
      if (SDK_NORVIK_Init(folder.c_str()) != NORVIK_OK) return "init again failed";
      const V want = roomAtTheEnd ? V{"User login", "Remove device:DEMO002", "Add device:DEMO003"}
                                  : V{"User login", "Remove device:DEMO002", "Add device:DEMO003", "User exit"};
      const V got = fullstore::Log();
      SDK_NORVIK_UnInit();
      if (got != want) {
        std::string s = "stored after the disk had room again:";
        for (const std::string& t : got) s += " [" + t + "]";
        return s;
      }
    }
    return "";
  });
  if (out.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
