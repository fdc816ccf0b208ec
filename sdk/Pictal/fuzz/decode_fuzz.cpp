// Fuzz target: H.264 and camera voice frames through the decode library's C
// interface, as the live and playback pages hand them in (whole access
// units, NAL units of a byte stream, frames with a voice header), with
// snapshots of what was decoded.
//
// Checked: a picture handed out has the size the decoder allows at most and
// packed planes of exactly that size (every byte is read, so a short plane
// is seen); the results are the documented ones; a snapshot of a decoded
// picture is a BMP file of its size.
//
// Input: call form, the creation's audio codec, then frames: a kind byte
// and its fields.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AV_Interface.h"
#include "fuzz_support.h"
#include "h264_testclip.h"
#include "voice.h"

using velko_fuzz::Bytes;

namespace {

// No sound card is needed: decoded sound goes to ALSA's null device.
const bool kSilent = setenv("VELKO_SOUND_DEVICE", "null", 1) == 0;

constexpr int kMaxWidth = 120 * 16;  // the decoder's default limits
constexpr int kMaxHeight = 80 * 16;

const int32_t kCodecs[] = {AUDIO_TYPE_NONE, AUDIO_TYPE_ADPCM, AUDIO_TYPE_G726, AUDIO_TYPE_G711A, AUDIO_TYPE_PCM, 7};
const int32_t kRates[] = {8000, 16000, 44100, 0, -1, 192000};

uint32_t g_sink = 0;

void CheckPicture(const DecodedPicture& p) {
  VELKO_FUZZ_CHECK(p.Y && p.U && p.V);
  VELKO_FUZZ_CHECK(p.width > 0 && p.height > 0 && p.width <= kMaxWidth && p.height <= kMaxHeight);
  VELKO_FUZZ_CHECK(p.yStride == p.width && p.uvStride == (p.width + 1) / 2);
  uint32_t sum = 0;
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i) sum += p.Y[i];
  const size_t chroma = size_t(p.uvStride) * ((p.height + 1) / 2);
  for (size_t i = 0; i < chroma; ++i) sum += p.U[i] + p.V[i];
  g_sink += sum;
}

AudioParam Audio(velko_fuzz::Reader& in) {
  AudioParam a{};
  a.codec = kCodecs[in.Byte() % 6];
  a.channels = 1 + in.Byte() % 3;
  a.bitsPerSample = in.Byte() % 18;
  a.samplesPerSec = kRates[in.Byte() % 6];
  return a;
}

// G.711 A-law of a 16-bit sample (the standard segment encoding), for seeds.
uint8_t ALaw(int16_t pcm) {
  int sign = pcm < 0 ? 0 : 0x80;
  int v = pcm < 0 ? -(pcm + 1) : pcm;
  v >>= 3;
  int seg = 0;
  while (seg < 7 && v > (0x1F << seg)) ++seg;
  int mant = seg == 0 ? v >> 1 : (v >> seg) & 0x0F;
  return static_cast<uint8_t>((sign | (seg << 4) | (mant & 0x0F)) ^ 0x55);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  velko::testclip::ClipOptions small;
  small.width = 96;
  small.height = 64;
  small.frames = 4;
  small.gop = 2;
  velko::testclip::ClipOptions cabac = small;
  cabac.preset = "veryfast";
  cabac.slices = 2;
  std::vector<int16_t> tone(320);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40 < 20 ? 1 : -1) * 3000 * (i % 20));
  Bytes alaw;
  for (int16_t s : tone) alaw.push_back(ALaw(s));
  const Bytes voice = velko::voice::AddHeader(alaw.data(), alaw.size());
  Bytes adpcm = {0x00, 0x10, 0x20, 0x00};
  for (int i = 0; i < 160; ++i) adpcm.push_back(static_cast<uint8_t>(i * 37));
  const Bytes dvi = velko::voice::AddHeader(adpcm.data(), adpcm.size());
  for (const auto& opt : {small, cabac}) {
    const velko::testclip::Clip clip = velko::testclip::MakeClip(opt);
    for (uint8_t form = 0; form < 3; ++form) {
      velko_fuzz::Writer w;
      w.Byte(form).Byte(3).Byte(0).Byte(16).Byte(0);
      for (size_t i = 0; i < clip.nals.size(); ++i) {
        w.Byte(0).Piece(clip.nals[i].bytes);
        if (i % 3 == 1) w.Byte(1).Byte(3).Byte(0).Byte(16).Byte(0).Piece(voice);
        if (i % 4 == 2) w.Byte(1).Byte(1).Byte(0).Byte(4).Byte(0).Piece(dvi);
      }
      w.Byte(2).Byte(3);
      seeds.Add(w);
    }
    // A whole access unit at a time.
    velko_fuzz::Writer au;
    au.Byte(0).Byte(0).Byte(0).Byte(0).Byte(0);
    Bytes unit;
    int frame = 0;
    for (const auto& nal : clip.nals) {
      if (nal.frame != frame && !unit.empty()) {
        au.Byte(0).Piece(unit);
        unit.clear();
        frame = nal.frame;
      }
      unit.insert(unit.end(), nal.bytes.begin(), nal.bytes.end());
    }
    au.Byte(0).Piece(unit).Byte(3);
    seeds.Add(au);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kSilent;
  velko_fuzz::Reader in(data, size);
  const uint8_t form = in.Byte() % 3;
  AudioParam created = Audio(in);
  CPictal* dec = nullptr;
  if (AV_CreateDecoder(0, AV_VIDEO_H264, &created, &dec) != 1 || !dec) return 0;
  int ops = 0;
  while (!in.done() && ops++ < 300) {
    const uint8_t op = in.Byte() % 4;
    if (op == 0 || op == 1) {
      AudioParam a = op == 1 ? Audio(in) : created;
      const Bytes frame = in.Piece();
      const int type = op == 0 ? AV_TYPE_VIDEO : AV_TYPE_AUDIO;
      static const uint8_t kNothing = 0;  // an empty frame still comes with its pointer
      const uint8_t* p = frame.empty() ? &kNothing : frame.data();
      const int len = static_cast<int>(frame.size());
      DecodedPicture pic{};
      int r;
      if (form == 0) {
        r = AV_FrameDecoderAU(dec, p, len, type, &a, &pic);
      } else if (form == 1) {
        r = AV_FrameDecoderStream(dec, p, len, type, &a, 0, &pic);
      } else {
        r = AV_FrameDecoder(dec, p, len, type, &a);
      }
      if (type == AV_TYPE_VIDEO) {
        VELKO_FUZZ_CHECKF(r == AV_DEC_PICTURE || r == AV_DEC_NO_PICTURE || r == AV_DEC_ERROR ||
                              (form == 1 && r == AV_DEC_NEED_MORE) || (form == 2 && r == 1),
                          "form %d len %d: %d", form, len, r);
        if (r == AV_DEC_PICTURE && form != 2) CheckPicture(pic);
      } else {
        VELKO_FUZZ_CHECKF(r == 0 || r == -1 || r == AV_VOICE_ERR_HEADER || r == AV_VOICE_ERR_DECODE ||
                              r == AV_VOICE_ERR_TOO_LARGE,
                          "codec %d len %d: %d", a.codec, len, r);
      }
    } else if (op == 2) {
      DecodedPicture pic{};
      const int r = AV_FrameDecoderStream(dec, nullptr, 0, AV_TYPE_VIDEO, &created, in.Byte() & 1, &pic);
      VELKO_FUZZ_CHECK(r != AV_DEC_ERROR);
      if (r == AV_DEC_PICTURE) CheckPicture(pic);
    } else {
      const std::string bmp = velko_fuzz::TempDir() + "/snap.bmp";
      const int r = AV_CapPicture(dec, bmp.c_str());
      VELKO_FUZZ_CHECK(r == AV_OK || r == AV_ERR_PARAM);
      if (r == AV_OK) {
        Bytes file;
        VELKO_FUZZ_CHECK(velko_fuzz::ReadFile(bmp, &file) && file.size() > 54 && file[0] == 'B' && file[1] == 'M');
        int32_t w = 0, h = 0;
        std::memcpy(&w, file.data() + 18, 4);
        std::memcpy(&h, file.data() + 22, 4);
        if (h < 0) h = -h;
        VELKO_FUZZ_CHECK(w > 0 && h > 0 && w <= kMaxWidth && h <= kMaxHeight);
        VELKO_FUZZ_CHECK(file.size() >= 54 + size_t((w * 3 + 3) & ~3) * h);
      }
    }
  }
  AV_CloseDecoder(dec);
  return 0;
}
