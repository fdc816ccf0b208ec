#include "CameraRecordList.h"

#include <algorithm>
#include <cstring>

#include "p2p_md5.h"

std::vector<uint8_t> BuildRecordQuery(const std::string& password, const std::string& tag, uint32_t number,
                                      const std::string& start, const std::string& end) {
  std::vector<uint8_t> body(kRecordQuerySize, 0);
  char digest[36] = {0};
  md5_hex_digest(digest, password.c_str(), static_cast<int>(password.size()), tag.c_str(),
                 static_cast<int>(number));
  std::memcpy(body.data(), digest, 33);
  std::memcpy(body.data() + 36, &number, 4);
  std::memcpy(body.data() + 40, start.data(), std::min<size_t>(start.size(), 31));
  std::memcpy(body.data() + 72, end.data(), std::min<size_t>(end.size(), 31));
  return body;
}

bool ParseRecordPage(uint32_t type, const uint8_t* body, uint32_t length, RecordPage* page) {
  if ((type != kMsgRecordList && type != kMsgRecordListMore) || body == nullptr || length < kRecordListHeadSize)
    return false;
  *page = RecordPage();
  std::memcpy(&page->status, body, 4);
  std::memcpy(&page->count, body + 4, 4);
  const uint32_t size = type == kMsgRecordList ? kRecordItemSize : kRecordItem155Size;
  for (int32_t i = 0; i < page->count; ++i) {
    const uint64_t at = kRecordListHeadSize + static_cast<uint64_t>(i) * size;
    if (at + size > length) break;
    page->entries.emplace_back(body + at, body + at + size);
  }
  return true;
}

std::string RecordEntryName(const std::vector<uint8_t>& entry) {
  const size_t n = std::min<size_t>(entry.size(), 64);
  const char* p = reinterpret_cast<const char*>(entry.data());
  return std::string(p, strnlen(p, n));
}
