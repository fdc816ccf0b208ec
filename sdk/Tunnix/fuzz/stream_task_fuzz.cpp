// Fuzz target: the receiving side of a live stream: media packets from a
// peer go through the stream task's receive queue, the repair decoder, the
// frame filter and the frame cache to the application's callback.
//
// Every frame the callback gets is read whole (AddressSanitizer sees a short
// one) and fits the task's frame buffer; a video frame starts with a start
// code; the receive queue stays within its bound however many packets come.
// The task's rounds and clock are driven by the input (no threads).
//
// Input: channel, resolution, then operations: an operation byte and its
// fields.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "p2p_stream.h"
#include "p2p_stream_task.h"
#include "stream_injector.h"

using velko_fuzz::Bytes;

namespace {

struct Run {
  uint64_t now_ms = 1000000;
  int64_t now_sec = 1000;
  size_t frames = 0;
};

int32_t STDCALL OnFrame(uint32_t, const P2pStreamDescr_S* descr, const P2pFrameHead_S* head, uint32_t kind,
                        const uint8_t* data, uint32_t len, void* user) {
  VELKO_FUZZ_CHECK(descr != nullptr && head != nullptr && data != nullptr);
  Bytes copy(data, data + len);  // every byte handed out is read
  if (kind == 1) {
    VELKO_FUZZ_CHECK(len <= kStreamFrameBuffer);
    VELKO_FUZZ_CHECK(len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
  }
  ++static_cast<Run*>(user)->frames;
  return 0;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  using namespace streamtest;
  MediaInjector inj;
  auto add_packets = [](velko_fuzz::Writer& w, const std::vector<Packet>& pkts, std::vector<size_t> lose = {}) {
    for (size_t i = 0; i < pkts.size(); ++i) {
      bool lost = false;
      for (size_t l : lose) lost = lost || l == i;
      if (lost) continue;
      w.Byte(0).Byte(static_cast<uint8_t>(pkts[i].cls)).Piece(pkts[i].bytes);
    }
  };
  velko_fuzz::Writer w;
  w.Byte(0).Byte(1);
  add_packets(w, inj.FecFrame(5, 3600, 3600, MakeNal(0x65, 3, 1), 2));
  add_packets(w, inj.FecFrame(6, 7200, 3600, MakeNal(0x41, 2, 2), 1), {1});
  add_packets(w, inj.PlainFrame(7, 10800, 7200, MakeNal(0x41, 1, 3)));
  w.Byte(1).Piece(AudioBody(1, 40, Bytes(160, 0xD5), 160));
  w.Byte(2).Byte(3).Byte(4).U16(600).Byte(5).Byte(2).Byte(3);
  seeds.Add(w);

  velko_fuzz::Writer lossy;
  lossy.Byte(1).Byte(0);
  MediaInjector inj2(65530);
  add_packets(lossy, inj2.FecFrame(5, 90000, 90000, MakeNal(0x65, 5, 7), 2), {0, 2, 3});
  lossy.Byte(2);
  add_packets(lossy, inj2.PlainFrame(7, 93600, 90000, MakeNal(0x41, 2, 3)));
  add_packets(lossy, inj2.FecFrame(5, 97200, 97200, MakeNal(0x65, 2, 9), 1));
  lossy.Byte(4).U16(3000).Byte(2).Byte(3).Byte(6).Byte(2).U32(3);
  seeds.Add(lossy);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  Run run;
  P2pStreamRecord rec;
  std::snprintf(rec.peer, sizeof rec.peer, "CAM-PEER");
  std::snprintf(rec.descr.devid, sizeof rec.descr.devid, "CAM1");
  rec.descr.channel = in.Byte() % 2;
  rec.descr.trackid = rec.descr.channel == 0 ? 3 : 4;
  rec.descr.audio_en = 1;
  rec.descr.aud_track = 24;
  rec.source_kind = kStreamSourceRemote;
  rec.receiver_count = 1;
  P2pStreamReceiver& r = rec.receivers[0];
  r.used = r.active = 1;
  r.state = 1;
  r.audio_en = 1;
  r.cb = &OnFrame;
  r.user = &run;
  StreamTaskEnv env;
  env.start_threads = false;
  env.send = [](const char*, uint32_t, const void* body, uint32_t len, uint32_t) {
    Bytes copy(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + len);
    return static_cast<int>(len + 24);
  };
  env.now_ms = [&run] { return run.now_ms; };
  env.now_sec = [&run] { return run.now_sec; };
  CP2PStreamTask task(&rec, 77, env);
  VELKO_FUZZ_CHECK(task.Init(in.Byte() % 4) == 0);
  // The stream thread's frame buffer: one block for the process.
  static uint8_t* const frame = new uint8_t[kStreamFrameBuffer];
  int ops = 0;
  while (!in.done() && ops++ < 20000) {
    switch (in.Byte() % 7) {
      case 0: {
        static const uint32_t kKinds[] = {1, 5, 6, 7, 8, 0, 9, 5};
        const uint32_t kind = kKinds[in.Byte() % 8];
        Bytes pkt = in.Piece();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pkt.size() + 1]);
        if (!pkt.empty()) std::memcpy(exact.get(), pkt.data(), pkt.size());
        task.InputMediaData(kind, static_cast<uint32_t>(pkt.size()), exact.get());
        VELKO_FUZZ_CHECK(task.QueuedRecords() <= kStreamQueueHardMax);
        break;
      }
      case 1: {
        Bytes pkt = in.Piece();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pkt.size() + 1]);
        if (!pkt.empty()) std::memcpy(exact.get(), pkt.data(), pkt.size());
        task.InputMediaData(2, static_cast<uint32_t>(pkt.size()), exact.get());
        break;
      }
      case 2:
        for (int i = 0; i < 5000 && task.FecRound() == 2; ++i) {
        }
        break;
      case 3:
        for (int i = 0; i < 5000 && task.StreamRound(frame); ++i) {
        }
        break;
      case 4:
        run.now_ms += in.U16();
        run.now_sec = static_cast<int64_t>(run.now_ms / 1000);
        break;
      case 5:
        task.PlrCheckRound();
        break;
      default: {
        StreamTaskCmd cmd = p2p_make_task_cmd("PEER2", in.Byte() % 8, in.U32());
        uint32_t level = 0;
        task.ControlLevel("PEER2", &cmd, &level);
        break;
      }
    }
  }
  task.UnInit();
  return 0;
}
