#include "StreamFile.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "log.h"

namespace {

const char* const kWho = "CFileDownload::saveMp4";

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

}  // namespace

void StreamResolution(int index, uint32_t* width, uint32_t* height) {
  uint32_t w = 640, h = 360;
  switch (index) {
    case 0: w = 704; h = 576; break;
    case 2: w = 352; h = 288; break;
    case 4: w = 1920; h = 1080; break;
    case 5: w = 1280; h = 720; break;
    case 6: w = 640; h = 360; break;
    case 8: w = 1280; h = 960; break;
    default: break;
  }
  *width = w;
  *height = h;
}

StreamFileReader::~StreamFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool StreamFileReader::Open(const std::string& path) {
  path_ = path;
  result_ = StreamReadResult();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    result_.error = errno;
    if (!quiet_) Log(LOG_ERROR, "%s(%d):Open file(%s) failed, ret(%d)!!!", kWho, __LINE__, path.c_str(), result_.error);
    return false;
  }
  uint8_t head[kStreamHeaderSize];
  if (std::fread(head, 1, sizeof head, file_) != sizeof head) {
    result_.error = std::ferror(file_) ? errno : 0;
    if (!quiet_) Log(LOG_ERROR, "%s(%d):Read file(%s) failed, ret(%d)!!!", kWho, __LINE__, path.c_str(), result_.error);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  header_.sampleRate = Le32(head + 64);
  header_.areaEnd = Le32(head + 68);
  header_.channel = head[92];
  header_.frameRate = head[93];
  header_.resolution = head[94];
  if (fseeko(file_, 0, SEEK_END) != 0) {
    result_.error = errno;
    if (!quiet_) Log(LOG_ERROR, "%s(%d):Read file(%s) failed, ret(%d)!!!", kWho, __LINE__, path.c_str(), result_.error);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  result_.fileLength = static_cast<uint64_t>(ftello(file_));
  result_.areaEnd = header_.areaEnd > 0 && header_.areaEnd < result_.fileLength ? header_.areaEnd : result_.fileLength;
  result_.end = StreamEnd::kComplete;
  pos_ = kStreamHeaderSize;
  return true;
}

bool StreamFileReader::ReadAt(uint64_t offset, void* out, size_t size) {
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, size, file_) == size;
}

bool StreamFileReader::RestIsZero(uint64_t from) {
  uint8_t buf[4096];
  while (from < result_.areaEnd) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, result_.areaEnd - from));
    if (!ReadAt(from, buf, n)) return false;
    for (size_t i = 0; i < n; ++i)
      if (buf[i] != 0) return false;
    from += n;
  }
  return true;
}

void StreamFileReader::End(StreamEnd how, uint64_t at) {
  ended_ = true;
  result_.end = how;
  result_.stopOffset = at;
}

namespace {

// 1 video, 2 audio, 0 no chunk's tag.
int TagType(const uint8_t* tag) {
  if (std::memcmp(tag, "00dc", 4) == 0 || std::memcmp(tag, "01dc", 4) == 0) return 1;
  if (std::memcmp(tag, "01wb", 4) == 0) return 2;
  return 0;
}

uint32_t HeadSize(int type) { return type == 1 ? kStreamVideoHeadSize : kStreamAudioHeadSize; }

}  // namespace

bool StreamFileReader::ChunkAt(uint64_t at, uint64_t* whole) {
  if (at >= result_.areaEnd || result_.areaEnd - at < 4 + kStreamAudioHeadSize) return false;
  uint8_t tag[4];
  if (!ReadAt(at, tag, 4)) return false;
  const int type = TagType(tag);
  if (type == 0) return false;
  const uint32_t headSize = HeadSize(type);
  uint8_t head[kStreamVideoHeadSize];
  if (result_.areaEnd - at < 4 + headSize || !ReadAt(at + 4, head, headSize)) return false;
  const uint32_t size = Le32(head);
  if (size == 0 || size > 0x7FFFFFF8u || result_.areaEnd - at - 4 - headSize < size) return false;
  *whole = 4 + headSize + ((uint64_t(size) + 7) & ~uint64_t(7));
  return true;
}

bool StreamFileReader::TagAt(uint64_t at) {
  uint8_t tag[4];
  return at + 4 <= result_.areaEnd && ReadAt(at, tag, 4) && TagType(tag) != 0;
}

uint64_t StreamFileReader::NextChunkAfter(uint64_t from) {
  constexpr size_t kBlock = 65536;
  std::vector<uint8_t> buf(kBlock + 3);
  for (uint64_t base = from + 1; base + 4 <= result_.areaEnd;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), result_.areaEnd - base));
    if (!ReadAt(base, buf.data(), n)) return 0;
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (buf[i + 2] != 'd' && buf[i + 2] != 'w') continue;
      if (TagType(buf.data() + i) == 0) continue;
      const uint64_t at = base + i;
      uint64_t whole = 0;
      // A chunk counts when another chunk's tag follows it (that chunk may
      // be cut short), or the frame area ends with it or its zero padding:
      // a tag inside a picture's data is not taken for one.
      if (ChunkAt(at, &whole) && (result_.areaEnd - at < whole + 4 || TagAt(at + whole) || RestIsZero(at + whole))) {
        return at;
      }
    }
    if (n < 4) break;
    base += n - 3;
  }
  return 0;
}

void StreamFileReader::PassOver(uint64_t at, uint64_t next, const char* why) {
  const uint64_t to = next > at ? next : result_.areaEnd;
  ++result_.unknownStretches;
  result_.unknownBytes += to - at;
  if (!quiet_) {
    Log(LOG_WARNING, "%s(%d):File(%s): %s at offset %llu, %llu bytes up to %s are not converted!!!", kWho, __LINE__,
        path_.c_str(), why, static_cast<unsigned long long>(at), static_cast<unsigned long long>(to - at),
        next > at ? "the next chunk" : "the end");
  }
  pos_ = to;
}

bool StreamFileReader::Next(StreamChunk* chunk, bool withData) {
  if (file_ == nullptr || ended_) return false;
  while (pos_ < result_.areaEnd) {
    const uint64_t at = pos_;
    const uint64_t left = result_.areaEnd - at;
    uint8_t tag[4];
    if (left < 4 || !ReadAt(at, tag, 4)) {
      // A few bytes after the last chunk: zeros are padding, anything else a
      // chunk cut short.
      if (RestIsZero(at)) break;
      if (!quiet_)
        Log(LOG_WARNING, "%s(%d):File(%s) ends inside a chunk at offset %llu!!!", kWho, __LINE__, path_.c_str(),
            static_cast<unsigned long long>(at));
      result_.cutBytes = left;
      End(StreamEnd::kTruncated, at);
      return false;
    }
    const int type = TagType(tag);
    if (type == 0) {
      if (Le32(tag) == 0 && RestIsZero(at)) break;  // zero padding after the last chunk
      if (!quiet_) Log(LOG_WARNING, "%s(%d):Unknow frame type(%d)!!!", kWho, __LINE__, static_cast<int>(Le32(tag)));
      PassOver(at, NextChunkAfter(at), "unknown chunk");
      continue;
    }
    const uint32_t headSize = HeadSize(type);
    uint8_t head[kStreamVideoHeadSize];
    if (left < 4 + headSize || !ReadAt(at + 4, head, headSize)) {
      if (!quiet_)
        Log(LOG_WARNING, "%s(%d):File(%s) ends inside a chunk at offset %llu!!!", kWho, __LINE__, path_.c_str(),
            static_cast<unsigned long long>(at));
      result_.cutType = type;
      result_.cutBytes = left;
      End(StreamEnd::kTruncated, at);
      return false;
    }
    const uint32_t size = Le32(head);
    const uint64_t pts = type == 1 ? Le64(head + 12) : Le64(head + 4);
    const uint64_t padded = (uint64_t(size) + 7) & ~uint64_t(7);
    if (padded == 0 || padded > 0x7FFFFFFFull) {
      if (!quiet_)
        Log(LOG_WARNING, "%s(%d):Size(%u) error!!!", kWho, __LINE__, size);  // the field as it stands, never negative
      PassOver(at, NextChunkAfter(at), "chunk of an impossible size");
      continue;
    }
    const uint64_t whole = 4 + headSize + padded;
    // The last chunk may be padded short, but its payload must be there. A
    // payload that runs past the end is a chunk cut short, unless whole
    // chunks follow it: then its size is wrong.
    if (left < 4 + headSize + size) {
      const uint64_t next = NextChunkAfter(at);
      if (next != 0) {
        PassOver(at, next, "chunk whose size runs past the chunks after it");
        continue;
      }
      if (!quiet_)
        Log(LOG_WARNING, "%s(%d):File(%s) ends inside a chunk at offset %llu!!!", kWho, __LINE__, path_.c_str(),
            static_cast<unsigned long long>(at));
      result_.cutType = type;
      result_.cutBytes = left - 4 - headSize;
      result_.cutSize = size;
      End(StreamEnd::kTruncated, at);
      return false;
    }
    pos_ = at + whole;
    if (size > kStreamChunkMax) {
      if (!quiet_)
        Log(LOG_ERROR, "%s(%d):File(%s): %s chunk of %u bytes at offset %llu is larger than %u bytes and is lost!!!",
            kWho, __LINE__, path_.c_str(), type == 1 ? "picture" : "audio", size, static_cast<unsigned long long>(at),
            kStreamChunkMax);
      ++result_.tooLarge;
      if (type == 1) {
        ++result_.tooLargeVideo;
      } else {
        result_.tooLargeAudioBytes += size;
      }
      continue;
    }
    chunk->type = type;
    chunk->pts = pts;
    chunk->offset = at;
    chunk->size = size;
    chunk->data.resize(withData ? size : 0);
    if (withData && !ReadAt(at + 4 + headSize, chunk->data.data(), size)) {
      result_.error = errno;
      if (!quiet_) Log(LOG_ERROR, "%s(%d):Read file(%s) failed, ret(%d)!!!", kWho, __LINE__, path_.c_str(), result_.error);
      End(StreamEnd::kReadError, at);
      return false;
    }
    ++result_.chunks;
    return true;
  }
  End(StreamEnd::kComplete, result_.areaEnd);
  return false;
}

StreamReadResult ReadStreamFile(const std::string& path, StreamFileHeader* header,
                                const std::function<void(const StreamChunk&)>& sink) {
  StreamFileReader reader;
  if (!reader.Open(path)) return reader.result();
  if (header != nullptr) *header = reader.header();
  StreamChunk chunk;
  while (reader.Next(&chunk)) sink(chunk);
  return reader.result();
}
