// Fuzz target: a downloaded camera recording as the MP4 writer takes it:
// frames of H.264 (start codes, SPS with the picture size, PPS, slices) and
// G.711 A-law audio with their time stamps, in the camera's order, and the
// NAL unit and H.264 content scanners the players and the writer share.
//
// Checked: the NAL scanner walks forward only and hands out units inside the
// buffer; the writer either completes the file under its final name (no
// ".part" left) or leaves no file at all; nothing it reads lies outside the
// frames handed in.
//
// Input: the writer's frame rate and sample rate bytes, then frames: a kind
// byte (1 video, 2 audio, 4 a step of the camera clock by a signed 16-bit
// number of 1000 s (collapsed: more than the gap kept, or back), 5 a gap of
// up to 255 s (kept, filled with silence; once per input), else a bare NAL
// scan), a 16-bit time step in units of 10 us, and the frame as a piece.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "H264Units.h"
#include "Mp4Writer.h"
#include "fuzz_support.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The parameter sets seen by the header parsers (a bare scan's own tables).
struct Headers {
  std::vector<H264Sps> sps = std::vector<H264Sps>(32);
  std::vector<bool> haveSps = std::vector<bool>(32, false);
  std::vector<H264Pps> pps = std::vector<H264Pps>(256);
  std::vector<bool> havePps = std::vector<bool>(256, false);
  H264PocCounter poc;
};

void ScanUnits(const velko_fuzz::Bytes& b, Headers* h) {
  const uint32_t len = static_cast<uint32_t>(b.size());
  uint32_t start = 0;
  for (int guard = 0; start < len; ++guard) {
    VELKO_FUZZ_CHECK(guard <= static_cast<int>(len));
    NalUnit nal;
    const uint32_t step = FindNalUnit(b.data(), len, start, &nal);
    if (step == 0) break;
    VELKO_FUZZ_CHECK(start + step <= len);
    VELKO_FUZZ_CHECK(nal.data >= b.data() + start && nal.data + nal.size <= b.data() + start + step);
    VELKO_FUZZ_CHECK(nal.size == 0 || nal.type == (nal.data[0] & 0x1F));
    start += step;
    // The header parsers read only the unit and give values in range.
    H264Sps sps;
    if (ParseH264Sps(nal.data, nal.size, &sps)) {
      VELKO_FUZZ_CHECK(sps.id >= 0 && sps.id < 32 && sps.pocType >= 0 && sps.pocType <= 2);
      VELKO_FUZZ_CHECK(sps.log2MaxFrameNum >= 4 && sps.log2MaxFrameNum <= 16 && sps.log2MaxPocLsb <= 16);
      VELKO_FUZZ_CHECK(sps.offsetForRefFrame.size() <= 255);
      h->sps[sps.id] = sps;
      h->haveSps[sps.id] = true;
    }
    H264Pps pps;
    if (ParseH264Pps(nal.data, nal.size, &pps)) {
      VELKO_FUZZ_CHECK(pps.id >= 0 && pps.id < 256 && pps.spsId >= 0 && pps.spsId < 32);
      h->pps[pps.id] = pps;
      h->havePps[pps.id] = true;
    }
    H264SliceHeader slice;
    if (ParseH264SliceHeader(nal.data, nal.size, h->pps, h->havePps, h->sps, h->haveSps, &slice)) {
      VELKO_FUZZ_CHECK(slice.sliceType <= 9 && h->havePps[slice.ppsId]);
      h->poc.Next(h->sps[h->pps[slice.ppsId].spsId], slice);
    }
  }
  const H264Content c = ScanH264(b.data(), len);
  VELKO_FUZZ_CHECK(!c.idr || c.picture);
  VELKO_FUZZ_CHECK(c.annexB || (!c.picture && !c.sps));
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  // A baseline SPS for 320x240, a PPS, an IDR slice and P slices, and A-law.
  const velko_fuzz::Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x07, 0xEC, 0x04, 0x40, 0x00, 0x00,
                                 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0xA8};
  const velko_fuzz::Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x0F, 0x2C, 0x80};
  const velko_fuzz::Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE, 0x05};
  const velko_fuzz::Bytes p = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04, 0x0B, 0xFF};
  const velko_fuzz::Bytes alaw(320, 0xD5);
  velko_fuzz::Writer w;
  w.Byte(25).Byte(1);
  w.Byte(1).U16(0).Piece(sps).Byte(1).U16(0).Piece(pps).Byte(1).U16(0).Piece(idr);
  for (int i = 0; i < 12; ++i) {
    w.Byte(2).U16(2000).Piece(alaw);
    w.Byte(2).U16(2000).Piece(alaw);
    w.Byte(1).U16(0).Piece(p);
  }
  seeds.Add(w);
  velko_fuzz::Writer jumps;  // a gap kept, a clock set back, a clock set forward by hours
  jumps.Byte(25).Byte(1);
  jumps.Byte(1).U16(0).Piece(sps).Byte(1).U16(0).Piece(pps).Byte(1).U16(0).Piece(idr);
  for (int i = 0; i < 9; ++i) {
    const int kind = i == 3 ? 5 : i == 5 ? 4 : i == 7 ? 4 : 1;
    const uint16_t step = i == 3 ? 120 : i == 5 ? static_cast<uint16_t>(-1) : i == 7 ? 30 : 4000;
    jumps.Byte(static_cast<uint8_t>(kind)).U16(step).Piece(velko_fuzz::Bytes{});
    jumps.Byte(2).U16(0).Piece(alaw).Byte(1).U16(0).Piece(i % 4 == 0 ? idr : p);
  }
  seeds.Add(jumps);
  velko_fuzz::Writer joined;  // SPS, PPS and IDR in one frame, no audio
  velko_fuzz::Bytes all = sps;
  all.insert(all.end(), pps.begin(), pps.end());
  all.insert(all.end(), idr.begin(), idr.end());
  joined.Byte(0).Byte(0).Byte(1).U16(40).Piece(all).Byte(1).U16(40).Piece(p).Byte(3).U16(0).Piece(all);
  seeds.Add(joined);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    static int argc = 1;
    static char name[] = "download_mp4_fuzz";
    static char* argv[] = {name, nullptr};
    ::setenv("VELKO_HOME", velko_fuzz::TempDir().c_str(), 1);
    new QCoreApplication(argc, argv);  // lives as long as the process
    return true;
  }();
  (void)quiet;
  velko_fuzz::Reader in(data, size);
  const uint32_t frameRate = in.Byte() % 61;
  const uint32_t rates[] = {0, 8000, 16000, 11025};
  const uint32_t sampleRate = rates[in.Byte() % 4];
  const std::string path = velko_fuzz::TempDir() + "/download.mp4";
  ::unlink(path.c_str());

  Mp4Writer writer;
  VELKO_FUZZ_CHECK(writer.Create(path.c_str(), 320, 240, frameRate, sampleRate) == 0);
  uint64_t pts = 1000000000000ull;
  Headers headers;
  bool gapTaken = false;
  for (int frames = 0; !in.done() && frames < 200; ++frames) {
    const uint8_t kind = in.Byte();
    const uint16_t step = in.U16();
    if (kind == 4) {
      pts += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(step)) * 1000000000);
    } else if (kind == 5 && !gapTaken) {
      gapTaken = true;
      pts += static_cast<uint64_t>(step & 0xFF) * 1000000;
    } else {
      pts += static_cast<uint64_t>(step) * 10;
    }
    // On the heap with its exact size, so that a read past it is seen.
    const velko_fuzz::Bytes piece = in.Piece();
    std::unique_ptr<uint8_t[]> frame(new uint8_t[piece.size() ? piece.size() : 1]);
    std::copy(piece.begin(), piece.end(), frame.get());
    if (kind == 1 || kind == 2) {
      const int r = writer.WriteFrame(kind, frame.get(), static_cast<uint32_t>(piece.size()), pts);
      VELKO_FUZZ_CHECK(r == 0 || (r == -1 && piece.empty()));
    } else {
      ScanUnits(piece, &headers);
    }
  }
  const int closed = writer.Close();
  VELKO_FUZZ_CHECK(!Exists(path + ".part"));
  VELKO_FUZZ_CHECK(closed == 0 ? Exists(path) : !Exists(path));
  return 0;
}
