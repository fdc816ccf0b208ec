// The relay protocol's framing: message sizes on the wire, reading messages
// that arrive split at any byte, and what each type's limits refuse.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "RelayProtocol.h"

namespace {

using relay::MessageReader;

// Copies the first bytes of the message into a header struct with memcpy, so the header is read
// whatever the alignment of the message's buffer.
tag_MsgHeader_S HeaderOf(const relay::Message& m) {
  tag_MsgHeader_S h;
  std::memcpy(&h, m->data(), sizeof h);
  return h;
}

TEST(RelayProtocol, MessagesHaveTheirWireSizes) {
  relay::Message answer = relay::MakeDevlistAnswer();
  // 16 bytes on the wire: the 12-byte header (magic, type, length) and a 4-byte body, whose bytes
  // are then checked exactly.
  ASSERT_EQ(answer->size(), 16u);
  EXPECT_EQ(HeaderOf(answer).magic, TRANSMIT_MSG_MAGIC);
  EXPECT_EQ(HeaderOf(answer).type, MSG_DEVLIST_RESP);
  EXPECT_EQ(HeaderOf(answer).length, 4u);
  EXPECT_EQ(std::vector<uint8_t>(answer->begin() + 12, answer->end()), (std::vector<uint8_t>{0x30, 0, 0, 0}));

  tag_DevListInfo_s three[3] = {};
  relay::Message list = relay::MakeMessage(MSG_DEVLIST_DATA, three, sizeof three);
  // The length counts only the body: 3 records of 276 bytes give 828, and the 12-byte header
  // brings the message to 840.
  EXPECT_EQ(HeaderOf(list).length, 828u);
  EXPECT_EQ(list->size(), 840u);

  char key[64] = "cam-1";
  std::vector<uint8_t> unit(1000, 7);
  relay::Message frame = relay::MakeFrameMessage(key, 2, 3, 0, 5, 90000, unit.data(), unit.size());
  // 1104 = 12 header + 1092 body, and the body is a 92-byte frame head followed by the 1000-byte
  // unit.
  EXPECT_EQ(frame->size(), 1104u);
  EXPECT_EQ(HeaderOf(frame).length, 1092u);
  tag_StreamRespInfo_S head;
  // The frame head starts right after the 12-byte header, so it is read from offset 12.
  std::memcpy(&head, frame->data() + 12, sizeof head);
  EXPECT_STREQ(head.key, "cam-1");
  EXPECT_EQ(head.channel, 2);
  EXPECT_EQ(head.trackId, 3);
  EXPECT_EQ(head.nalType, 5);
  EXPECT_EQ(head.reserved, 0);
  EXPECT_EQ(head.timestamp, 90000u);
  EXPECT_EQ(head.len, 1000u);
}

TEST(RelayProtocol, ReaderTakesMessagesSplitAtEveryByte) {
  tag_StreamReqInfo_S req{};
  req.cmd = 1;
  std::strcpy(req.key, "k");
  char key[64] = "k";
  uint8_t unit[37] = {0, 0, 0, 1, 0x65};
  std::vector<relay::Message> sent = {
      relay::MakeMessage(MSG_STREAM_SIG_REQ, &req, sizeof req),
      relay::MakeMessage(MSG_DEVLIST_REQ, nullptr, 0),
      relay::MakeFrameMessage(key, 0, 1, 0, 5, 1234, unit, sizeof unit),
      relay::MakeDevlistAnswer(),
  };
  std::vector<uint8_t> stream;
  for (const auto& m : sent) stream.insert(stream.end(), m->begin(), m->end());

  // Every split point from 0 to the whole length, both ends included, so the first or the second
  // feed may be empty and a cut falls inside every header and body.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    // A fresh reader for each split, so nothing buffered by one split's run carries into the next.
    MessageReader reader(relay::Direction::kToServer);
    std::vector<std::vector<uint8_t>> got;
    int32_t type;
    std::vector<uint8_t> body;
    auto feed = [&](size_t from, size_t to) {
      if (to > from) {
        // Space returns room for the bytes and Commit makes them readable; bytes written without a
        // Commit are not seen by Next.
        std::memcpy(reader.Space(to - from), stream.data() + from, to - from);
        reader.Commit(to - from);
      }
      MessageReader::Status s;
      // Drains every whole message buffered so far; the loop must end on kNeedMore, not on an
      // error status.
      while ((s = reader.Next(&type, &body)) == MessageReader::Status::kMessage) {
        // Rebuilding each message from its type and body and comparing bytes checks the header
        // fields as well as the body.
        got.push_back(*relay::MakeMessage(type, body.data(), body.size()));
      }
      ASSERT_EQ(s, MessageReader::Status::kNeedMore);
    };
    feed(0, split);
    feed(split, stream.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], *sent[i]) << "message " << i;
    // Nothing may be left over once the last message is taken.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(RelayProtocol, LimitsOfEachType) {
  // Headers the reader refuses outright: the connection cannot be trusted.
  // Each end takes only what its peer may send, at the sizes it sends it.
  using D = relay::Direction;
  // The largest frame length accepted: the 92-byte head plus the largest payload; one byte more is
  // refused.
  const uint32_t largest_frame = static_cast<uint32_t>(relay::kFrameHeadSize + relay::kMaxPayload);
  // Each case puts only a 12-byte header into a reader; kNeedMore means the header was accepted
  // and the reader waits for its body. The records behind the limits: 224 bytes for a stream
  // request, 16 for an answer, 276 per device.
  const struct {
    const char* what;
    D direction;
    tag_MsgHeader_S header;
    MessageReader::Status status;
  } headers[] = {
      {"wrong magic", D::kToServer, {0x5A5A5A5B, MSG_DEVLIST_REQ, 0}, MessageReader::Status::kBadMagic},
      {"wrong magic", D::kToClient, {0x5A5A5A5B, MSG_DEVLIST_RESP, 4}, MessageReader::Status::kBadMagic},
      {"stream request longer than its record", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_STREAM_SIG_REQ, 225},
       MessageReader::Status::kTooLong},
      {"subscription longer than its record", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA_REQ, 4096},
       MessageReader::Status::kTooLong},
      {"device-list request with a body", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_DEVLIST_REQ, 1},
       MessageReader::Status::kTooLong},
      {"a frame sent to the server", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, 4097},
       MessageReader::Status::kTooLong},
      {"a device list sent to the server", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_DEVLIST_DATA, 276 * 15},
       MessageReader::Status::kTooLong},
      {"an answer sent to the server (read and skipped)", D::kToServer, {TRANSMIT_MSG_MAGIC, MSG_STREAM_SIG_RESP, 16},
       MessageReader::Status::kNeedMore},
      {"answer longer than its record", D::kToClient, {TRANSMIT_MSG_MAGIC, MSG_STREAM_SIG_RESP, 17},
       MessageReader::Status::kTooLong},
      {"frame beyond the payload limit", D::kToClient, {TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, largest_frame + 1},
       MessageReader::Status::kTooLong},
      {"device list beyond its record limit", D::kToClient,
       {TRANSMIT_MSG_MAGIC, MSG_DEVLIST_DATA, static_cast<uint32_t>(276 * (relay::kMaxDevlistRecords + 1))},
       MessageReader::Status::kTooLong},
      {"4 GiB announced", D::kToClient, {TRANSMIT_MSG_MAGIC, 7, 0xFFFFFFFFu}, MessageReader::Status::kTooLong},
      {"4 GiB announced", D::kToServer, {TRANSMIT_MSG_MAGIC, 7, 0xFFFFFFFFu}, MessageReader::Status::kTooLong},
      {"largest frame taken", D::kToClient, {TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, largest_frame},
       MessageReader::Status::kNeedMore},
  };
  for (const auto& c : headers) {
    MessageReader reader(c.direction);
    // Only the header is committed, so Next judges the announced length alone, before any body
    // arrives.
    std::memcpy(reader.Space(sizeof c.header), &c.header, sizeof c.header);
    reader.Commit(sizeof c.header);
    int32_t type;
    std::vector<uint8_t> body;
    EXPECT_EQ(reader.Next(&type, &body), c.status) << c.what;
  }
  EXPECT_GE(relay::kMaxPayload, static_cast<size_t>(RTSP_MAX_UNIT_BYTES)) << "every unit the RTSP library delivers";

  // Bodies that are framed right but shorter than their type's record.
  char key[64] = "k";
  uint8_t unit[10] = {};
  relay::Message frame = relay::MakeFrameMessage(key, 0, 1, 0, 5, 0, unit, sizeof unit);
  std::vector<uint8_t> frame_body(frame->begin() + 12, frame->end());
  std::vector<uint8_t> frame_len_too_big = frame_body;
  // Byte 88 is the lowest byte of the head's len field (the head's last four bytes) on a
  // little-endian host, so the head's 10 becomes 11 while only 10 bytes follow.
  frame_len_too_big[88] = 11;  // the head says 11 payload bytes, 10 follow
  // Lengths one short of a record: 223 of 224, 91 of the 92-byte head, 414 = 1.5 × 276; 552 = 2 ×
  // 276 is whole.
  const struct {
    const char* what;
    int32_t type;
    std::vector<uint8_t> body;
    bool whole;
  } bodies[] = {
      {"stream request of 223 bytes", MSG_STREAM_SIG_REQ, std::vector<uint8_t>(223), false},
      {"stream request of 224 bytes", MSG_STREAM_SIG_REQ, std::vector<uint8_t>(224), true},
      {"subscription of 100 bytes", MSG_STREAM_DATA_REQ, std::vector<uint8_t>(100), false},
      {"answer of 15 bytes", MSG_STREAM_SIG_RESP, std::vector<uint8_t>(15), false},
      {"frame head cut", MSG_STREAM_DATA, std::vector<uint8_t>(91), false},
      {"frame whose len exceeds its body", MSG_STREAM_DATA, frame_len_too_big, false},
      {"frame as built", MSG_STREAM_DATA, frame_body, true},
      {"device list of 1.5 records", MSG_DEVLIST_DATA, std::vector<uint8_t>(414), false},
      {"device list of 2 records", MSG_DEVLIST_DATA, std::vector<uint8_t>(552), true},
      {"device-list answer of 3 bytes", MSG_DEVLIST_RESP, std::vector<uint8_t>(3), false},
  };
  for (const auto& c : bodies) {
    EXPECT_EQ(relay::BodyIsWhole(c.type, c.body.data(), c.body.size()), c.whole) << c.what;
  }

  // A zeroed request has a terminator in every text field.
  tag_StreamReqInfo_S r{};
  EXPECT_TRUE(relay::RequestTextsTerminated(r));
  std::memset(r.key, 'k', sizeof r.key);
  EXPECT_FALSE(relay::RequestTextsTerminated(r)) << "a key that fills its field has no end";
}

TEST(RelayProtocol, KeepAliveProbesAfterSecondsNotMilliseconds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  relay::SetKeepAlive(fd);
  int on = 0, idle = 0, interval = 0;
  // One length serves all three calls because each option is an int.
  socklen_t len = sizeof on;
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
  close(fd);
  EXPECT_EQ(on, 1);
  // TCP_KEEPIDLE and TCP_KEEPINTVL are in seconds, so 3 and 1 mean 3 s and 1 s.
  EXPECT_EQ(idle, 3) << "seconds of quiet before the first probe";
  EXPECT_EQ(interval, 1);
}

}  // namespace
