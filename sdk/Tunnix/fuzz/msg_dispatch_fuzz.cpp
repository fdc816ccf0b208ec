// Fuzz target: the peer message dispatcher and the message bodies it reads
// (stream requests and answers, media packets, application messages, stream
// closes, playback and download requests, recording data).
//
// The input's byte stream goes through the dispatcher twice: whole, and cut
// into pieces as a session's reads would cut it. Both must handle the same
// messages in the same order with the same bytes (no byte read twice, none
// lost), and every body a handler is given must be as long as the dispatcher
// promised (the host reads each promised byte, so AddressSanitizer sees a
// short one).
//
// Input: role byte, flag byte, cut count, cut sizes (16-bit), the stream.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera_msgs.h"
#include "fuzz_support.h"
#include "p2p_msg.h"

using velko_fuzz::Bytes;

namespace {

constexpr char kPeer[] = "PEER1";
constexpr char kFile[] = "rec-0001.h264";

enum Flags : uint8_t {
  kHasCallback = 1,
  kCheckFails = 2,
  kStreamSetUp = 4,
  kDownload = 8,
};

// Every call of the dispatcher into the client, written down with its
// arguments and the bytes it was given.
class TraceHost : public IP2pMsgHost {
 public:
  TraceHost(uint32_t role, uint8_t flags)
      : role_(role),
        flags_(flags),
        records_([this](const char* peer, uint32_t type, const uint8_t* body, uint32_t len) {
          Note("record-send", peer, body, len, type);
          return static_cast<int>(len + 24);
        },
                 [](char* out, const char*, uint32_t) { std::memset(out, 0, 36); }) {}

  std::vector<std::string> trace;

  void StartReceiver() {
    uint32_t kind = (flags_ & kDownload) ? P2P_RECORD_DOWNLOAD : P2P_RECORD_PLAYBACK;
    records_.Start(kPeer, kFile, &TraceHost::OnRecord, &TraceHost::OnRecord2, this, 7, "pw", kind);
  }

  void Note(const char* what, const char* peer, const uint8_t* data, size_t len, uint32_t a = 0, uint32_t b = 0,
            uint32_t c = 0) {
    std::string e = what;
    e += '|';
    e += peer ? peer : "(null)";
    e += '|' + std::to_string(a) + '|' + std::to_string(b) + '|' + std::to_string(c) + '|';
    if (len) e.append(reinterpret_cast<const char*>(data), len);  // reads every byte promised
    trace.push_back(std::move(e));
  }

  uint32_t MsgRole() const override { return role_; }
  int MsgWrite(const char* peer, const uint8_t* data, uint32_t len) override {
    VELKO_FUZZ_CHECK(len >= P2P_MSG_HEAD_LEN);
    // What we send must frame as exactly one message.
    P2pMsgView m;
    VELKO_FUZZ_CHECK(p2p_msg_frame(data, len, &m) == P2pFrameStatus::kMessage && m.head.total == len);
    Note("write", peer, data, len);
    return static_cast<int>(len);
  }
  int MsgBroadcast(const uint8_t* data, uint32_t len) override {
    Note("broadcast", "", data, len);
    return static_cast<int>(len);
  }
  bool HasMsgCallback() const override { return flags_ & kHasCallback; }
  void RaiseAppMessage(uint32_t type, const uint8_t* body, uint32_t len, const char* peer) override {
    VELKO_FUZZ_CHECK(len == 0 || body != nullptr);
    Note("app", peer, body, len, type);
  }
  int CheckPeerPassword(const char* peer, uint32_t number, uint32_t msg_type, const char* digest) override {
    VELKO_FUZZ_CHECK(strnlen(digest, 36) < 36);
    Note("check", peer, reinterpret_cast<const uint8_t*>(digest), std::strlen(digest), number, msg_type);
    return (flags_ & kCheckFails) ? -1 : 0;
  }
  void MakeDigest(char* out, const char* password, uint32_t number) override { std::memset(out, 0, 36); }
  P2pRecordCenter& Records() override { return records_; }

  bool OnStreamRequest(const char* peer, const uint8_t* req, uint32_t subcmd) override {
    Note("stream-request", peer, req, 116, subcmd);
    return flags_ & kStreamSetUp;
  }
  void OnStreamAccepted(const char* peer, uint32_t channel, uint32_t trackid) override {
    Note("stream-accepted", peer, nullptr, 0, channel, trackid);
  }
  void OnMediaPacket(const char* peer, uint32_t kind, uint32_t channel, uint32_t trackid, const uint8_t* data,
                     uint32_t len) override {
    Note("media", peer, data, len, kind, channel, trackid);
  }
  void OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len) override {
    VELKO_FUZZ_CHECK(len >= 72);
    Note("stream-closed", peer, req, len);
  }
  std::vector<uint8_t> LocalStreamDescr() override { return std::vector<uint8_t>(155, 0x5A); }
  void OnStreamDescr(const char* peer, const uint8_t* body, uint32_t len) override {
    Note("descr", peer, body, len);
  }
  bool OnLossNotify(const char* peer, const char* devid, uint32_t rate, uint32_t channel, uint32_t* result,
                    uint32_t* level) override {
    VELKO_FUZZ_CHECK(strnlen(devid, 32) < 32);
    Note("loss", peer, reinterpret_cast<const uint8_t*>(devid), std::strlen(devid), rate, channel);
    *result = 1;
    *level = 2;
    return true;
  }
  bool OnLossNotifyResp(const char* peer, const char* devid, uint32_t channel, uint32_t result,
                        uint32_t level) override {
    VELKO_FUZZ_CHECK(strnlen(devid, 32) < 32);
    Note("loss-resp", peer, reinterpret_cast<const uint8_t*>(devid), std::strlen(devid), channel, result, level);
    return true;
  }
  void OnFirstIFrameAck(const char* peer, const char* devid, uint32_t channel, uint32_t frame_ts) override {
    VELKO_FUZZ_CHECK(strnlen(devid, 32) < 32);
    Note("iframe-ack", peer, reinterpret_cast<const uint8_t*>(devid), std::strlen(devid), channel, frame_ts);
  }
  int LogServerAddr(char* ip16, uint32_t* port) override {
    std::strcpy(ip16, "10.0.0.1");
    *port = 9000;
    return 0;
  }
  int UpmsServerAddr(char* ip16, uint32_t* port) override { return -1; }

 private:
  static int32_t STDCALL OnRecord(uint32_t kind, const uint8_t* data, uint32_t length, uint32_t position,
                                  void* user) {
    static_cast<TraceHost*>(user)->Note("record", kPeer, data, length, kind, position);
    return 0;
  }
  static int32_t STDCALL OnRecord2(uint32_t kind, const uint8_t* data, uint32_t length, uint32_t position,
                                   uint32_t frame_class, void* user) {
    static_cast<TraceHost*>(user)->Note("record2", kPeer, data, length, kind, position, frame_class);
    return 0;
  }

  uint32_t role_;
  uint8_t flags_;
  P2pRecordCenter records_;
};

// One dispatcher call on a copy of exactly len bytes (so that a read past
// them is seen). Returns what the dispatcher returned.
int Dispatch(TraceHost& host, const uint8_t* data, size_t len) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
  if (len) std::memcpy(copy.get(), data, len);
  int r = p2p_dispatch_peer_data(host, kPeer, len ? copy.get() : nullptr, static_cast<uint32_t>(len));
  VELKO_FUZZ_CHECK(r == -1 || (r >= 0 && static_cast<size_t>(r) <= len));
  host.trace.push_back("consumed " + std::to_string(r));
  return r;
}

// Feeds the stream as a session does: what arrived is appended to what was
// left, the dispatcher takes whole messages. Returns the bytes consumed
// before the stream ended or turned out corrupt.
size_t Feed(TraceHost& host, const Bytes& stream, const std::vector<size_t>& cuts) {
  Bytes pending;
  size_t consumed = 0, at = 0, cut = 0;
  while (at < stream.size()) {
    size_t n = cut < cuts.size() ? cuts[cut++] : stream.size() - at;
    if (n == 0) n = 1;
    if (n > stream.size() - at) n = stream.size() - at;
    pending.insert(pending.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
    at += n;
    for (;;) {
      int r = Dispatch(host, pending.data(), pending.size());
      if (r < 0) return consumed;
      if (r == 0) break;
      pending.erase(pending.begin(), pending.begin() + r);
      consumed += static_cast<size_t>(r);
    }
  }
  return consumed;
}

// The trace without the "consumed" lines (the pieces differ, the messages must not).
std::vector<std::string> Handled(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const auto& e : trace)
    if (e.compare(0, 9, "consumed ") != 0) out.push_back(e);
  return out;
}

Bytes Msg(uint32_t type, const Bytes& body, uint32_t subcmd = 0) {
  Bytes m(P2P_MSG_HEAD_LEN);
  p2p_msg_head_write(m.data(), type, subcmd, static_cast<uint32_t>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

Bytes Text(size_t width, const char* text) {
  Bytes b(width, 0);
  std::memcpy(b.data(), text, std::min(width - 1, std::strlen(text)));
  return b;
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  if (b->size() < at + 4) b->resize(at + 4);
  p2p_put_le32(b->data() + at, v);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  std::vector<Bytes> msgs;
  msgs.push_back(Msg(P2P_MSG_KEEP_ALIVE, {}));
  Bytes req = Text(64, "CAM-0001");
  Put32(&req, 64, 0);
  Put32(&req, 68, 3);
  Bytes digest = Text(36, "0123456789abcdef0123456789abcdef");
  req.insert(req.end(), 80 - req.size(), 0);
  req.insert(req.end(), digest.begin(), digest.end());
  req.resize(155, 0);
  msgs.push_back(Msg(P2P_MSG_STREAM_REQ, req, 11));
  msgs.push_back(Msg(P2P_MSG_STREAM_REQ_RESP, Bytes(req.begin(), req.begin() + 116)));
  Bytes media(80, 0);
  p2p_put_be32(media.data() + 64, 0);
  p2p_put_be32(media.data() + 68, 3);
  for (int i = 0; i < 60; ++i) media.push_back(static_cast<uint8_t>(i * 7));
  msgs.push_back(Msg(P2P_MSG_MEDIA, media, 5));
  msgs.push_back(Msg(P2P_MSG_MEDIA_AUDIO, media));
  msgs.push_back(Msg(P2P_MSG_APP, cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK, "0123456789abcdef", 9),
                     P2P_APP_MSG_PWD_CHECK));
  msgs.push_back(Msg(P2P_MSG_APP, cam_build_pwd_check_resp(nullptr, 0, 0), P2P_APP_MSG_PWD_CHECK_RESP));
  P2pRecordItem155_S item{};
  std::strcpy(item.name, kFile);
  item.size = 1000;
  msgs.push_back(Msg(P2P_MSG_APP, cam_build_record_list(P2P_APP_MSG_RECORD_LIST, 0, {item, item}),
                     P2P_APP_MSG_RECORD_LIST));
  P2pAlarmLogItem_S alarm{};
  std::strcpy(alarm.text, "motion");
  msgs.push_back(Msg(P2P_MSG_APP, cam_build_alarm_list({alarm}), P2P_APP_MSG_ALARM_LIST));
  msgs.push_back(Msg(P2P_MSG_APP, Bytes(60, 0), P2P_APP_MSG_LOG_UPLOAD));
  msgs.push_back(Msg(P2P_MSG_APP, Bytes(116, 0), 53));
  Bytes loss = Text(48, "CAM-0001");
  Put32(&loss, 32, 20);
  Put32(&loss, 36, 0);
  msgs.push_back(Msg(P2P_MSG_APP, loss, P2P_APP_MSG_LOSS_NOTIFY));
  Put32(&loss, 40, 1);
  msgs.push_back(Msg(P2P_MSG_APP, loss, P2P_APP_MSG_LOSS_NOTIFY_RESP));
  msgs.push_back(Msg(P2P_MSG_APP, Text(40, "CAM-0001"), P2P_APP_MSG_FIRST_IFRAME_ACK));
  msgs.push_back(Msg(P2P_MSG_STREAM_CLOSE, {}));
  Bytes close(116, 0);
  Put32(&close, 64, P2P_CHANNEL_PLAYBACK);
  msgs.push_back(Msg(P2P_MSG_STREAM_CLOSE, close));
  Put32(&close, 64, 0);
  msgs.push_back(Msg(P2P_MSG_STREAM_CLOSE, close));
  msgs.push_back(Msg(P2P_MSG_STREAM_GET_DESCR, {}));
  msgs.push_back(Msg(P2P_MSG_STREAM_RESP_DESCR, Bytes(155, 1)));
  P2pRecordReq_S rr{};
  std::strcpy(rr.digest, "0123456789abcdef0123456789abcdef");
  rr.number = rr.number2 = 5;
  std::strcpy(rr.file_name, kFile);
  Bytes rrb(reinterpret_cast<uint8_t*>(&rr), reinterpret_cast<uint8_t*>(&rr) + sizeof rr);
  msgs.push_back(Msg(P2P_MSG_PLAYBACK_REQ, rrb));
  msgs.push_back(Msg(P2P_MSG_DOWNLOAD_REQ, rrb));
  msgs.push_back(Msg(P2P_MSG_PLAYBACK_STOP, {}));
  Bytes data = Text(64, kFile);
  data.push_back(3);
  data.push_back(0);
  for (uint8_t b : {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}) data.push_back(b);
  msgs.push_back(Msg(P2P_MSG_RECORD_VIDEO, data));
  msgs.push_back(Msg(P2P_MSG_RECORD_AUDIO, data));
  msgs.push_back(Msg(P2P_MSG_RECORD_END, Bytes(data.begin(), data.begin() + 66)));

  for (uint8_t role : {0, 1}) {
    Bytes all;
    for (const Bytes& m : msgs) {
      velko_fuzz::Writer w;
      w.Byte(role).Byte(kHasCallback | kStreamSetUp).Byte(0).Raw(m);
      seeds.Add(w);
      all.insert(all.end(), m.begin(), m.end());
    }
    velko_fuzz::Writer w;
    w.Byte(role).Byte(kHasCallback | kStreamSetUp).Byte(3).U16(10).U16(100).U16(1000).Raw(all);
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const uint32_t role = (in.Byte() & 1) ? P2P_ROLE_DEVICE : P2P_ROLE_APP;
  const uint8_t flags = in.Byte();
  std::vector<size_t> cuts(in.Byte() % 16);
  for (size_t& c : cuts) c = in.U16();
  const Bytes stream = in.Rest();

  TraceHost whole(role, flags), pieces(role, flags);
  whole.StartReceiver();
  pieces.StartReceiver();
  size_t a = Feed(whole, stream, {});
  size_t b = Feed(pieces, stream, cuts);
  VELKO_FUZZ_CHECK(a == b);
  VELKO_FUZZ_CHECK(Handled(whole.trace) == Handled(pieces.trace));
  p2p_on_session_close(whole, kPeer);
  return 0;
}
