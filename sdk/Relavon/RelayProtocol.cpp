#include "RelayProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace relay {

size_t MaxBodyLength(Direction direction, int32_t type) {
  if (direction == Direction::kToServer) {
    switch (type) {
      case MSG_STREAM_SIG_REQ:
      case MSG_STREAM_DATA_REQ: return sizeof(tag_StreamReqInfo_S);
      case MSG_DEVLIST_REQ: return 0;
      default: return kMaxUnknownBody;
    }
  }
  switch (type) {
    case MSG_STREAM_SIG_RESP: return sizeof(tag_StreamSigRespInfo_S);
    case MSG_STREAM_DATA: return kFrameHeadSize + kMaxPayload;
    case MSG_DEVLIST_RESP: return 4;
    case MSG_DEVLIST_DATA: return sizeof(tag_DevListInfo_s) * kMaxDevlistRecords;
    default: return kMaxUnknownBody;
  }
}

bool BodyIsWhole(int32_t type, const uint8_t* body, size_t length) {
  switch (type) {
    case MSG_STREAM_SIG_REQ:
    case MSG_STREAM_DATA_REQ: return length == sizeof(tag_StreamReqInfo_S);
    case MSG_STREAM_SIG_RESP: return length == sizeof(tag_StreamSigRespInfo_S);
    case MSG_DEVLIST_RESP: return length == 4;
    case MSG_STREAM_DATA: {
      if (length < kFrameHeadSize) return false;
      tag_StreamRespInfo_S head;
      std::memcpy(&head, body, sizeof head);
      return head.len == length - kFrameHeadSize;
    }
    case MSG_DEVLIST_DATA: return length % sizeof(tag_DevListInfo_s) == 0;
    default: return true;
  }
}

bool RequestTextsTerminated(const tag_StreamReqInfo_S& r) {
  return std::memchr(r.ip, '\0', sizeof r.ip) != nullptr && std::memchr(r.url, '\0', sizeof r.url) != nullptr &&
         std::memchr(r.key, '\0', sizeof r.key) != nullptr;
}

bool DevlistTextsTerminated(const tag_DevListInfo_s& r) {
  return std::memchr(r.szEndpoint, '\0', sizeof r.szEndpoint) != nullptr &&
         std::memchr(r.szText, '\0', sizeof r.szText) != nullptr &&
         std::memchr(r.szIp, '\0', sizeof r.szIp) != nullptr && std::memchr(r.szAddr, '\0', sizeof r.szAddr) != nullptr;
}

Message MakeMessage(int32_t type, const void* body, size_t length) {
  auto m = std::make_shared<std::vector<uint8_t>>(kHeaderSize + length);
  tag_MsgHeader_S h{TRANSMIT_MSG_MAGIC, type, static_cast<uint32_t>(length)};
  std::memcpy(m->data(), &h, kHeaderSize);
  if (length != 0) std::memcpy(m->data() + kHeaderSize, body, length);
  return m;
}

Message MakeFrameMessage(const char* key64, int32_t channel, int32_t trackId, int32_t media, int32_t nalType,
                         uint32_t timestamp, const uint8_t* data, size_t length) {
  auto m = std::make_shared<std::vector<uint8_t>>(kHeaderSize + kFrameHeadSize + length);
  tag_MsgHeader_S h{TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, static_cast<uint32_t>(kFrameHeadSize + length)};
  tag_StreamRespInfo_S f{};
  std::memcpy(f.key, key64, sizeof f.key);
  f.channel = channel;
  f.media = media;
  f.nalType = nalType;
  f.trackId = trackId;
  f.reserved = 0;
  f.timestamp = timestamp;
  f.len = static_cast<uint32_t>(length);
  std::memcpy(m->data(), &h, kHeaderSize);
  std::memcpy(m->data() + kHeaderSize, &f, kFrameHeadSize);
  if (length != 0) std::memcpy(m->data() + kHeaderSize + kFrameHeadSize, data, length);
  return m;
}

Message MakeDevlistAnswer() {
  const char body[4] = {'0', 0, 0, 0};
  return MakeMessage(MSG_DEVLIST_RESP, body, sizeof body);
}

uint8_t* MessageReader::Space(size_t want) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (buf_.size() - end_ < want) {
    // Move what is left to the front before growing.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() - end_ < want) buf_.resize(end_ + want);
  }
  return buf_.data() + end_;
}

void MessageReader::Append(const uint8_t* data, size_t n) {
  if (n == 0) return;
  std::memcpy(Space(n), data, n);
  Commit(n);
}

void MessageReader::Release() {
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  std::vector<uint8_t>().swap(buf_);
}

MessageReader::Status MessageReader::Next(int32_t* type, std::vector<uint8_t>* body) {
  if (end_ - begin_ < kHeaderSize) return Status::kNeedMore;
  std::memcpy(&header_, buf_.data() + begin_, kHeaderSize);
  if (header_.magic != TRANSMIT_MSG_MAGIC) return Status::kBadMagic;
  if (header_.length > MaxBodyLength(direction_, header_.type)) return Status::kTooLong;
  if (end_ - begin_ < kHeaderSize + header_.length) return Status::kNeedMore;
  *type = header_.type;
  const uint8_t* start = buf_.data() + begin_ + kHeaderSize;
  body->assign(start, start + header_.length);
  begin_ += kHeaderSize + header_.length;
  return Status::kMessage;
}

void SetKeepAlive(int fd) {
  int on = 1;
  int idle_s = 3;
  int interval_s = 1;
  int probes = 5;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetBuffers(int fd, int buffer_bytes) {
  if (buffer_bytes <= 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string FirstLanAddress() {
  std::string out = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
    char ip[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip) != nullptr) {
      out = ip;
      break;
    }
  }
  freeifaddrs(list);
  return out;
}

void CopyText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace relay
