#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "filelist.h"
#include "media_test_util.h"

namespace {

using namespace mediatest;
namespace fl = velko::filelist;

MEDIA_FILE_S Entry(const std::string& name) {
  MEDIA_FILE_S e{};
  fl::SetEntryName(&e, name);
  return e;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<MEDIA_FILE_S> entries;
  EXPECT_EQ(fl::Read(folder, &entries), fl::kOk);
  std::vector<std::string> names;
  for (const MEDIA_FILE_S& e : entries) names.push_back(fl::EntryName(e));
  return names;
}

TEST(FileList, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"CAM_20240101-000000.vrec", true}, {"a b.vrec", true}, {"", false},         {".", false},
      {"..", false},                      {"../x", false},     {"/etc/passwd", false}, {"sub/x", false},
      {"x\n", false},                     {"...", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fl::IsPlainName(c.name), c.plain) << c.name;
    EXPECT_EQ(fl::EntryName(Entry(c.name)), c.plain ? c.name : "") << c.name;
  }
  MEDIA_FILE_S unterminated{};
  std::memset(unterminated.szFile, 'a', sizeof unterminated.szFile);
  EXPECT_EQ(fl::EntryName(unterminated), "");
}

TEST(FileList, RewritesAreWholeAndTheSameFolderSharesOneList) {
  TempDir dir;
  const std::string folder = dir.path + "/rec";
  ::mkdir(folder.c_str(), 0755);
  EXPECT_EQ(Names(folder), std::vector<std::string>{}) << "a missing list is empty";
  ASSERT_EQ(fl::Append(folder, Entry("a.vrec")), fl::kOk);
  ASSERT_EQ(fl::Append(folder + "//", Entry("b.vrec")), fl::kOk);      // the same folder, spelled otherwise
  ASSERT_EQ(fl::Append(dir.path + "/./rec", Entry("c.vrec")), fl::kOk);
  MEDIA_FILE_S b = Entry("b.vrec");
  b.nFileSize = 42;
  ASSERT_EQ(fl::Update(folder, b), fl::kOk);
  ASSERT_EQ(fl::Update(folder, Entry("d.vrec")), fl::kOk);  // unknown: appended
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.vrec", "b.vrec", "c.vrec", "d.vrec"}));
  std::vector<MEDIA_FILE_S> entries;
  fl::Read(folder, &entries);
  EXPECT_EQ(entries[1].nFileSize, 42u);
  // A stray tail (a list cut by an older writer) is ignored and dropped at
  // the next rewrite; no temporary file stays behind.
  std::string bytes = ReadBytes(folder + "/filelist");
  WriteBytes(folder + "/filelist", bytes + "xyz");
  EXPECT_EQ(Names(folder).size(), 4u);
  ASSERT_EQ(fl::Edit(folder, [](std::vector<MEDIA_FILE_S>& e) {
              e.erase(e.begin());
              return true;
            }),
            fl::kOk);
  EXPECT_EQ(ReadBytes(folder + "/filelist").size(), 3 * sizeof(MEDIA_FILE_S));
  EXPECT_FALSE(Exists(folder + "/filelist.tmp"));
  // An edit that declines writes nothing.
  ASSERT_EQ(fl::Edit(folder, [](std::vector<MEDIA_FILE_S>& e) {
              e.clear();
              return false;
            }),
            fl::kOk);
  EXPECT_EQ(Names(folder).size(), 3u);
}

// Four recorders create, write and close files in one folder while a
// recycler (what the storage manager does on a full disk) keeps deleting
// the oldest files that are not busy and dropping their entries.
TEST(FileList, RecordersAndRecyclingNeverLoseOrDoubleAnEntry) {
  ClockScope clock;  // each recorder's files a second apart: names never come back
  TempDir dir;
  const std::string folder = dir.path + "/rec";
  constexpr int kRecorders = 4, kFilesEach = 20;
  std::atomic<int> running{kRecorders};
  std::mutex namesMutex;
  std::set<std::string> created;
  std::set<std::string> deleted;
  std::atomic<int> openFilesDeleted{0};

  std::thread recycler([&] {
    while (running > 0) {
      fl::Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
        int dropped = 0;
        for (auto it = entries.begin(); it != entries.end() && dropped < 2;) {
          const std::string name = fl::EntryName(*it);
          if (name.empty() || fl::IsBusy(folder, name)) {
            ++it;
            continue;
          }
          std::remove((folder + "/" + name).c_str());
          {
            std::lock_guard<std::mutex> lock(namesMutex);
            EXPECT_TRUE(deleted.insert(name).second) << name << " deleted twice";
          }
          it = entries.erase(it);
          ++dropped;
        }
        return dropped > 0;
      });
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> recorders;
  for (int r = 0; r < kRecorders; ++r) {
    recorders.emplace_back([&, r] {
      const MEDIA_FILE_S desc = Description("REC" + std::to_string(r));
      for (int i = 0; i < kFilesEach; ++i) {
        MEDIA_HANDLE h = 0;
        ASSERT_EQ(Record_local_MediaFileCreat(&desc, folder.c_str(), &h, nullptr), MEDIA_OK);
        for (uint32_t j = 0; j < 3; ++j) ASSERT_EQ(WriteFrame(h, StreamFrame(j, 100)), MEDIA_OK);
        std::vector<MEDIA_FILE_S> list;
        fl::Read(folder, &list);
        std::string mine;
        for (const MEDIA_FILE_S& e : list)
          if (fl::IsBusy(folder, fl::EntryName(e)) && std::string(e.szDevId) == desc.szDevId) mine = fl::EntryName(e);
        ASSERT_FALSE(mine.empty()) << "the open file is listed";
        if (!Exists(folder + "/" + mine)) ++openFilesDeleted;
        {
          std::lock_guard<std::mutex> lock(namesMutex);
          created.insert(mine);
        }
        ASSERT_EQ(Record_local_MediaFileClose(h), MEDIA_OK);
        clock.clock->Advance(1000);
      }
      --running;
    });
  }
  for (auto& t : recorders) t.join();
  recycler.join();

  EXPECT_EQ(openFilesDeleted, 0);
  EXPECT_FALSE(deleted.empty()) << "the recycler had work";
  EXPECT_EQ(created.size(), static_cast<size_t>(kRecorders * kFilesEach));
  const std::vector<std::string> listed = Names(folder);
  const std::set<std::string> listedSet(listed.begin(), listed.end());
  EXPECT_EQ(listedSet.size(), listed.size()) << "an entry doubled";
  for (const std::string& name : created) {
    const bool isDeleted = deleted.count(name) > 0, isListed = listedSet.count(name) > 0;
    EXPECT_NE(isDeleted, isListed) << name << ": deleted and listed, or lost";
    EXPECT_EQ(Exists(folder + "/" + name), isListed) << name;
  }
  for (const std::string& name : listed) EXPECT_TRUE(created.count(name)) << name;
}

}  // namespace
