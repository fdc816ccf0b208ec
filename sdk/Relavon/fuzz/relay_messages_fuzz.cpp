// Fuzz target: relay messages as a relay client reads them from a server:
// the byte stream of the signal connection (answers, device lists) and of
// the data connection (frames), cut into pieces, read by the protocol's
// message reader and by a real client on loopback.
//
// Checked: the reader gives the same messages however the stream is cut
// (no byte read twice or lost), keeps no more than one message's worth
// buffered, and stops for good at a wrong magic or an over-long message;
// every device-list record and frame the client hands to its host has its
// texts terminated within their fields, and a frame's payload is the length
// its head says.
//
// Input: a byte of piece sizes, the signal stream as a piece, then the
// data stream.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <vector>

#include "RelayClient.h"
#include "RelayProtocol.h"
#include "fuzz_net.h"
#include "fuzz_support.h"

using velko_fuzz::Bytes;

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

struct Read {
  std::vector<std::pair<int32_t, Bytes>> messages;
  relay::MessageReader::Status end = relay::MessageReader::Status::kNeedMore;
};

// Feeds the stream in pieces of `step` bytes (0: all at once) and takes
// every message, the way a connection's reader does.
Read Feed(const Bytes& stream, size_t step) {
  Read out;
  relay::MessageReader reader(relay::Direction::kToClient);
  size_t at = 0;
  int32_t type = 0;
  std::vector<uint8_t> body;
  while (at < stream.size()) {
    const size_t n = step ? std::min(step, stream.size() - at) : stream.size() - at;
    reader.Append(stream.data() + at, n);
    at += n;
    for (;;) {
      const auto s = reader.Next(&type, &body);
      if (s == relay::MessageReader::Status::kNeedMore) break;
      if (s != relay::MessageReader::Status::kMessage) {
        out.end = s;
        return out;
      }
      out.messages.emplace_back(type, Bytes(body.begin(), body.end()));
    }
    // What stays buffered is less than one message's head and its longest body.
    VELKO_FUZZ_CHECK(reader.buffered() < relay::kHeaderSize + relay::kFrameHeadSize + relay::kMaxPayload);
    reader.Release();
  }
  return out;
}

int STDCALL OnDevlist(int count, const tag_DevListInfo_s* records, void*) {
  VELKO_FUZZ_CHECK(count > 0 && records != nullptr);
  for (int i = 0; i < count; ++i) {
    VELKO_FUZZ_CHECK(Terminated(records[i].szEndpoint) && Terminated(records[i].szText) &&
                     Terminated(records[i].szIp) && Terminated(records[i].szAddr));
  }
  return 0;
}

int STDCALL OnFrame(const tag_StreamRespInfo_S* frame, int channel, const void* tail, void*) {
  VELKO_FUZZ_CHECK(frame != nullptr && tail != nullptr && channel == frame->channel);
  VELKO_FUZZ_CHECK(Terminated(frame->key));
  // The payload follows the head; reading its last byte must be in bounds.
  if (frame->len) {
    volatile uint8_t last = reinterpret_cast<const uint8_t*>(frame + 1)[frame->len - 1];
    (void)last;
  }
  return 0;
}

// The server's end: a listener the client connects its two connections to.
class Server {
 public:
  Server() {
    listen_ = velko_fuzz::ListenTcp(&port_);
    VELKO_FUZZ_CHECK(listen_ >= 0);
  }
  uint16_t port() const { return port_; }
  // The next connection the client made (-1 when none came in the guard time).
  int Accept() {
    if (!velko_fuzz::WaitReadable(listen_, 10000)) return -1;
    return accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
};

// One client for the whole run: each input goes out on its two connections,
// which are then closed; once the client has read everything (or given up
// on a connection) it connects again, and the two new connections, taken
// here and told apart, carry the next input.
void Drive(const Bytes& sig, const Bytes& data) {
  static Server server;
  static relay::CClient* client = nullptr;
  static int fds[2] = {-1, -1};
  if (!client) {
    relay::ClientOptions options;
    options.reconnect_pause = options.reconnect_pause_max = std::chrono::milliseconds(1);
    options.sig_round_pause = options.data_round_pause = std::chrono::milliseconds(0);
    options.frame_queue = 8;
    client = new relay::CClient(options);  // lives as long as the process
    client->SetDevlistCallBack(&OnDevlist, nullptr);
    client->SetStreamCallBack(&OnFrame, nullptr);
    // Init waits for the answer to its greeting on the signal connection.
    int rc = -1;
    std::thread init([&] { rc = client->Init("127.0.0.1", server.port()); });
    fds[0] = server.Accept();
    fds[1] = server.Accept();
    VELKO_FUZZ_CHECK(fds[0] >= 0 && fds[1] >= 0);
    uint8_t greeting[relay::kHeaderSize + sizeof(tag_StreamReqInfo_S)];
    VELKO_FUZZ_CHECK(velko_fuzz::WaitReadable(fds[0], 10000) &&
                     recv(fds[0], greeting, sizeof greeting, MSG_WAITALL) == static_cast<ssize_t>(sizeof greeting));
    const tag_StreamSigRespInfo_S none{TRANSMIT_ERR_NOT_OPEN, 0, 0, 0};
    const relay::Message answer = relay::MakeMessage(MSG_STREAM_SIG_RESP, &none, sizeof none);
    VELKO_FUZZ_CHECK(velko_fuzz::SendAll(fds[0], answer->data(), answer->size()));
    init.join();
    VELKO_FUZZ_CHECK(rc == 0);
  }
  VELKO_FUZZ_CHECK(fds[0] >= 0 && fds[1] >= 0);
  velko_fuzz::SendAll(fds[0], sig.data(), sig.size());
  velko_fuzz::SendAll(fds[1], data.data(), data.size());
  close(fds[0]);
  close(fds[1]);
  fds[0] = server.Accept();
  fds[1] = server.Accept();
  VELKO_FUZZ_CHECK(fds[0] >= 0 && fds[1] >= 0);
  // Which one is the signal connection: a device-list answer there is a
  // late answer, on the data connection a message of the wrong kind.
  const relay::ClientStats before = client->GetStats();
  const relay::Message probe = relay::MakeDevlistAnswer();
  VELKO_FUZZ_CHECK(velko_fuzz::SendAll(fds[0], probe->data(), probe->size()));
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const relay::ClientStats now = client->GetStats();
    if (now.late_answers != before.late_answers) break;
    if (now.dropped != before.dropped) {
      std::swap(fds[0], fds[1]);
      break;
    }
    VELKO_FUZZ_CHECK(std::chrono::steady_clock::now() < guard);
    usleep(20);
  }
}

void AddMessage(velko_fuzz::Writer& w, int32_t type, const void* body, size_t length) {
  const relay::Message m = relay::MakeMessage(type, body, length);
  w.Raw(m->data(), m->size());
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  tag_DevListInfo_s rec[2] = {};
  for (int i = 0; i < 2; ++i) {
    relay::CopyText(rec[i].szEndpoint, sizeof rec[i].szEndpoint, "urn:uuid:cam-" + std::to_string(i));
    relay::CopyText(rec[i].szText, sizeof rec[i].szText, "dn:NetworkVideoTransmitter");
    relay::CopyText(rec[i].szIp, sizeof rec[i].szIp, "192.168.1.2" + std::to_string(i));
    relay::CopyText(rec[i].szAddr, sizeof rec[i].szAddr, "http://192.168.1.2" + std::to_string(i) + "/onvif/device_service");
    rec[i].online = 1;
  }
  tag_StreamSigRespInfo_S answer{0, 640, 360, 25};
  velko_fuzz::Writer sig;
  AddMessage(sig, MSG_STREAM_SIG_RESP, &answer, sizeof answer);
  const relay::Message devlistAnswer = relay::MakeDevlistAnswer();
  sig.Raw(devlistAnswer->data(), devlistAnswer->size());
  AddMessage(sig, MSG_DEVLIST_DATA, rec, sizeof rec);
  velko_fuzz::Writer data;
  char key[64] = {};
  relay::CopyText(key, sizeof key, "cam1");
  const uint8_t nal[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
  const uint8_t alaw[16] = {0xD5, 0xD5, 0x55, 0x55};
  for (const relay::Message& m : {relay::MakeFrameMessage(key, 0, 3, 0, 5, 90000, nal, sizeof nal),
                                  relay::MakeFrameMessage(key, 0, 3, 1, 5, 8000, alaw, sizeof alaw)})
    data.Raw(m->data(), m->size());
  for (uint8_t cut : {0, 7, 100}) {
    velko_fuzz::Writer w;
    w.Byte(cut).Piece(sig.data()).Raw(data.data());
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const uint8_t cut = in.Byte();
  const Bytes sig = in.Piece();
  const Bytes stream = in.Rest();

  for (const Bytes* s : {&sig, &stream}) {
    const Read whole = Feed(*s, 0);
    for (size_t step : {size_t{1}, size_t{cut} + 1}) {
      const Read pieces = Feed(*s, step);
      VELKO_FUZZ_CHECK(pieces.messages == whole.messages && pieces.end == whole.end);
    }
    for (const auto& m : whole.messages) {
      VELKO_FUZZ_CHECK(m.second.size() <= relay::MaxBodyLength(relay::Direction::kToClient, m.first));
    }
  }
  Drive(sig, stream);
  return 0;
}
