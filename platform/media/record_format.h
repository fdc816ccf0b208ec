// Our record file format.
//
//   file   = header (512 bytes) record*
//   record = head (24 bytes) data (head.length bytes)
//
// The header holds the recorder's MEDIA_FILE_S description and the start
// time; it is written and synced once, when the file is created. Records are
// only ever appended: each frame is one record with its type, length, time
// (milliseconds from the start) and sequence number, protected by a CRC-32C
// over the head's first 20 bytes and the data. A record is whole when it lies
// inside the file and its checksum matches; a reader stops at the first one
// that is not (a file that is still being written simply ends there for now).
//
// Two record types are the store's own: an alarm record (the file became an
// alarm recording) and the end record, written by a clean close: a summary
// and the index of key frames, ending with the end record's own offset and a
// magic text, so that a clean file is recognised from its last 16 bytes.
// A file without an end record is repaired by cutting it after its last whole
// record and appending the end record.
//
// All numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_file.h"

namespace velko {
namespace media {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the format is written in the machine's byte order");

constexpr char kFileMagic[8] = {'V', 'E', 'L', 'K', 'O', 'R', 'E', 'C'};
constexpr char kEndMagic[8] = {'V', 'R', 'E', 'C', 'E', 'N', 'D', '1'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kRecordMagic = 0x4D524656;  // "VFRM"
constexpr uint32_t kMaxFrameSize = 8u << 20;   // larger frames are refused
constexpr uint32_t kMaxFrameType = 0xFFFF;     // callers' types are 0..0xFFFF
constexpr uint32_t kTypeAlarm = 0xFFFF0001;    // data: int32 alarm type
constexpr uint32_t kTypeEnd = 0xFFFF00FF;      // data: EndSummary, KeyEntry[], EndTail
constexpr char kRecordSuffix[] = ".vrec";

#pragma pack(push, 1)

struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t headerSize;
  uint64_t startWallMs;  // wall-clock start, ms since 1970 (UTC)
  uint8_t reserved0[40];
  MEDIA_FILE_S desc;     // the recorder's description (file name at 64)
  uint8_t reserved1[60];
  uint32_t crc;          // CRC-32C of the bytes before it
};

struct RecordHead {
  uint32_t magic;
  uint32_t type;
  uint32_t length;
  uint32_t timeMs;  // ms since the file's start
  uint32_t seq;     // 0, 1, 2, ... in file order
  uint32_t crc;     // CRC-32C of the 20 bytes before it and the data
};

struct EndSummary {
  uint32_t videoFrames;
  uint32_t records;  // frame records
  uint32_t durationMs;
  int32_t alarmType;
  uint64_t endWallMs;
  uint32_t keyCount;
  uint32_t reserved;
};

struct KeyEntry {
  uint32_t videoIndex;  // video frames before the key
  uint32_t reserved;
  uint64_t offset;      // file offset of the key group's first record
};

struct EndTail {
  uint64_t endOffset;  // file offset of the end record's head
  char magic[8];
};

#pragma pack(pop)

static_assert(sizeof(FileHeader) == kHeaderSize, "header is 512 bytes");
static_assert(sizeof(RecordHead) == 24, "record head is 24 bytes");
static_assert(sizeof(EndSummary) == 32, "end summary is 32 bytes");
static_assert(sizeof(KeyEntry) == 16, "key entry is 16 bytes");
static_assert(sizeof(EndTail) == 16, "end tail is 16 bytes");

// A video frame is every frame of a type other than 0 (other) and 1 (audio):
// the frames a player counts.
inline bool IsVideoType(uint32_t type) { return type != 0 && type != 1 && type <= kMaxFrameType; }

struct Key {
  uint32_t videoIndex;
  uint64_t offset;
};

// Finds key frames while records are written or scanned. A key group is a
// run of SEI, SPS, PPS and IDR records (audio may lie between them) that
// holds an SPS or an IDR; its first record is where a seek may start.
class KeyTracker {
 public:
  // Returns true when this record makes its group a key group.
  bool OnVideo(uint32_t type, uint64_t offset, uint32_t videoIndex, std::vector<Key>* keys);
  bool InGroup() const { return inGroup_; }

 private:
  bool inGroup_ = false;
  bool committed_ = false;
  Key candidate_{0, 0};
};

RecordHead MakeHead(uint32_t type, const void* data, uint32_t length, uint32_t timeMs, uint32_t seq);
// True when the head's framing is sane (magic, length bound, a known type).
bool SaneHead(const RecordHead& head);
bool CheckRecord(const RecordHead& head, const void* data);

void SealHeader(FileHeader* header);
bool CheckHeader(const FileHeader& header);

// What a look through a record file found.
struct FileScan {
  FileHeader header{};
  bool clean = false;        // ends with a whole end record
  uint64_t goodEnd = 0;      // offset after the last whole record (the end record excluded)
  uint64_t fileSize = 0;
  uint32_t records = 0;      // frame records
  uint32_t videoFrames = 0;
  uint32_t lastTimeMs = 0;
  int32_t alarmType = -1;    // the last alarm record's type, -1 when none
  uint64_t endWallMs = 0;    // from the end record
  std::vector<Key> keys;
};

enum class ScanMode {
  kHeadsOnly,  // follow the heads (cheap; data checked when read)
  kVerify,     // read and check every record
};

// Reads the header and, when the file ends cleanly, the end record. Returns
// false when the header is missing or damaged.
bool ReadHeaderAndEnd(int fd, FileScan* scan);
// Walks the records from offset `from` (the header's end or a previous
// goodEnd) up to the first record that is not whole, updating scan.
void ScanRecords(int fd, uint64_t from, ScanMode mode, FileScan* scan, KeyTracker* tracker);

// The end record's bytes (head and data) for the given totals.
std::string MakeEndRecord(const EndSummary& summary, const std::vector<Key>& keys, uint64_t offset, uint32_t timeMs,
                          uint32_t seq);

// pread/pwrite loops; false on an error or a short read.
bool ReadAt(int fd, void* buf, size_t size, uint64_t offset);
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace media
}  // namespace velko
