// Our record file format.
//
//   file   = header (512 bytes) record*
//   record = head (24 bytes) data (head.length bytes)
//
// The header holds the recorder's MEDIA_FILE_S description and the start
// time; it is written and synced once, when the file is created, and kept
// twice: the file's first record is a copy of it, so that a damaged header
// costs nothing. Records are only ever appended: each frame is one record
// with its type, length, time (milliseconds from the start) and sequence
// number, protected by a CRC-32C over the head's first 20 bytes and the data.
// A record is whole when it lies inside the file (or before a clean file's
// end record) and its checksum matches.
//
// Two more record types are the store's own: an alarm record (the file
// became an alarm recording) and the end record, written by a clean close: a
// summary and the index of key frames, ending with the end record's own
// offset and a magic text, so that a clean file is recognised from its last
// 16 bytes.
//
// Readers and the repair walk the records by one rule (RecordWalk): a record
// that is not whole is skipped, and the walk goes on at the next whole record
// found behind it, however far behind; where none follows, the records end
// there (for now, in a file still being written). An end record counts only
// where its own stored offset says it lies: a stray copy of one inside the
// file (a duplicated block) is damage like any other. The search past damage
// reads each byte once and checks any candidate record's checksum at a
// bounded cost, whatever the damage holds. The repair closes a file without a
// clean end with an end record behind its last whole record, so that it
// reads the same frames afterwards as before; a clean file's totals are
// counted once by such a walk and corrected where damage changed them.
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
constexpr uint32_t kTypeHeaderCopy = 0xFFFF0002;  // data: the FileHeader, again (the file's first record)
constexpr char kRecordSuffix[] = ".vrec";
constexpr char kAsideSuffix[] = ".damaged";  // appended to a file the repair cannot read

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
  uint32_t flags;  // kEndCounted
};

// The end record's totals were counted by a walk that checked every record
// (the repair's), not only written at close.
constexpr uint32_t kEndCounted = 1;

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

// Where a file's description came from.
enum class HeaderState {
  kGood,      // the header itself
  kFromCopy,  // the header is damaged; its copy in the first record is whole
  kLost,      // header and copy are damaged; the file's records were found
};

// What a look through a record file found.
struct FileScan {
  FileHeader header{};
  HeaderState headerState = HeaderState::kGood;
  bool clean = false;        // ends with a whole end record
  uint64_t goodEnd = 0;      // offset after the last whole record (the end record excluded)
  uint64_t fileSize = 0;
  uint32_t records = 0;      // frame records
  uint32_t videoFrames = 0;
  uint32_t lastTimeMs = 0;
  int32_t alarmType = -1;    // the last alarm record's type, -1 when none
  uint64_t endWallMs = 0;    // from the end record
  uint32_t endFlags = 0;     // from the end record
  RecordHead endHead{};      // the end record's head (a clean file)
  uint32_t skipped = 0;      // damaged stretches stepped over by the walk
  uint64_t skippedBytes = 0;
  std::vector<Key> keys;
};

// One step of the walk through a file's records, from a record's offset.
enum class StepKind {
  kRecord,  // a whole record (never the end record): head, data, next
  kSkip,    // no whole record here; next is the next whole record behind it
  kEnd,     // no whole record here or behind it (an end record where it belongs included)
};
struct Step {
  StepKind kind = StepKind::kEnd;
  RecordHead head{};
  uint64_t next = 0;
};

// The bytes of a file from some offset on, read forward once, with the
// checksum of every block of them, so that the checksum of any stretch inside
// costs a bounded amount however long the stretch is. The search past damage
// reads through one.
class ScanWindow {
 public:
  // Starts empty at base, for a file whose records end at limit.
  void Reset(int fd, uint64_t base, uint64_t limit);
  // Holds (or can read on to) from, with the same limit.
  bool Serves(int fd, uint64_t from, uint64_t limit) const {
    return fd == fd_ && limit == limit_ && from >= base_ && from <= End();
  }
  // Reads on until the bytes before `to` (at most the limit) are in.
  bool Extend(uint64_t to);
  // The bytes before offset are needed no more.
  void Drop(uint64_t offset);
  uint64_t End() const { return base_ + bytes_.size(); }
  const uint8_t* At(uint64_t offset) const { return bytes_.data() + (offset - base_); }
  // Crc32c of the bytes [from, to), both inside.
  uint32_t Crc(uint64_t from, uint64_t to) const;
  uint64_t bytesRead() const { return read_; }  // over every reset

 private:
  static constexpr uint64_t kBlock = 256;
  uint32_t CrcTo(uint64_t offset) const;  // of [origin_, offset)

  int fd_ = -1;
  uint64_t limit_ = 0;
  uint64_t base_ = 0;    // the file offset of bytes_[0]
  uint64_t origin_ = 0;  // where the checksums begin
  std::vector<uint8_t> bytes_;
  uint64_t firstBlock_ = 0;        // the block of blockCrc_[0]
  std::vector<uint32_t> blockCrc_;  // [k]: Crc32c of [origin_, origin_ + (firstBlock_ + k) * kBlock)
  uint64_t read_ = 0;
};

// The one rule by which readers and the repair walk records. limit is where
// the records end: a clean file's end record, else the file's size.
// verify: the data is read into *data and checked (a reader, the repair);
// otherwise a record whose head is sane counts as whole when the head behind
// it is sane too, and its data is read only when that does not hold (the
// store's own records are always read whole). A walk keeps what its last
// search past damage read, so that one walk through a file costs a bounded
// amount per byte.
class RecordWalk {
 public:
  explicit RecordWalk(int fd) : fd_(fd) {}
  Step Next(uint64_t offset, uint64_t limit, bool verify, std::vector<uint8_t>* data);
  // Bytes read from the file so far (what the walk costs).
  uint64_t bytesRead() const { return read_ + window_.bytesRead(); }

 private:
  // The first offset at or after from where a whole record begins (an end
  // record only where it belongs); 0 when there is none before the limit.
  uint64_t FindWhole(uint64_t from, uint64_t limit);

  int fd_;
  ScanWindow window_;
  uint64_t read_ = 0;  // by the steps themselves
};

// One step of a walk of its own (RecordWalk::Next).
Step WalkStep(int fd, uint64_t offset, uint64_t limit, bool verify, std::vector<uint8_t>* data);

// An end record's data (head.length bytes) names offset as its own place.
bool EndRecordBelongsAt(const RecordHead& head, const uint8_t* data, uint64_t offset);

// Reads the header (or its copy) and, when the file ends cleanly, the end
// record. False when the file holds no header, no copy and no whole record
// near its start: it is no record file, or none that can be read.
bool ReadHeaderAndEnd(int fd, FileScan* scan);
// Walks the records from offset `from` (the first record or a previous
// goodEnd) to where they end, before limit, updating scan. kVerify checks
// every record.
enum class ScanMode { kHeadsOnly, kVerify };
void ScanRecords(int fd, uint64_t from, uint64_t limit, ScanMode mode, FileScan* scan, KeyTracker* tracker);

// The header copy record's bytes (head and data), written as the first record.
std::string MakeHeaderCopy(const FileHeader& header);

// The end record's bytes (head and data) for the given totals.
std::string MakeEndRecord(const EndSummary& summary, const std::vector<Key>& keys, uint64_t offset, uint32_t timeMs,
                          uint32_t seq);

// pread/pwrite loops; false on an error or a short read.
bool ReadAt(int fd, void* buf, size_t size, uint64_t offset);
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace media
}  // namespace velko
