// The camera messages of the recording search: the query (message 10) and
// the pages of the recording list (messages 11 and 155), built and read here
// with every length and count checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_file.h"

constexpr uint32_t kMsgSearchRecord = 10;
constexpr uint32_t kMsgRecordList = 11;
constexpr uint32_t kMsgPlaybackLength = 14;
constexpr uint32_t kMsgDownloadEnd = 73;
constexpr uint32_t kMsgRecordListMore = 155;

constexpr uint32_t kRecordQuerySize = 108;
constexpr uint32_t kRecordListHeadSize = 12;
constexpr uint32_t kRecordItemSize = 72;      // message 11
constexpr uint32_t kRecordItem155Size = 82;   // message 155
constexpr int kRecordPageFull = 64;           // entries of a full page

// The body of message 10: the digest of the password with the tag and the
// number, the number, the start and end texts ("yyyy-MM-dd hh:mm:ss").
std::vector<uint8_t> BuildRecordQuery(const std::string& password, const std::string& tag, uint32_t number,
                                      const std::string& start, const std::string& end);

struct RecordPage {
  uint32_t status = 0;  // 0 accepted, else the camera refused the password
  int32_t count = 0;    // entries the page announces
  std::vector<std::vector<uint8_t>> entries;  // each 72 or 82 bytes, only those wholly inside the body
};

// Reads a page of message 11 or 155. False for another type or a body
// shorter than its head.
bool ParseRecordPage(uint32_t type, const uint8_t* body, uint32_t length, RecordPage* page);

// The entry's file name (NUL-terminated within its 64 bytes, else cut there).
std::string RecordEntryName(const std::vector<uint8_t>& entry);
