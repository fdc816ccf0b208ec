#include "pl_frame.h"

#include <cstring>

#include "peerlink.h"
#include "pl_net.h"

namespace peerlink {

static size_t max_payload(uint8_t type) {
  switch (type) {
    case kHello:
    case kWelcome:
      return kMaxHelloPayload;
    case kData:
      return kMaxDataPayload;
    case kPacket:
      return PL_MAX_PACKET;
    case kPing:
    case kPong:
      return kPingPayload;
    default:
      return 0;
  }
}

void put_frame_header(uint8_t* out, uint8_t type, uint32_t length) {
  out[0] = kFrameMagic;
  out[1] = type;
  out[2] = out[3] = 0;
  out[4] = static_cast<uint8_t>(length >> 24);
  out[5] = static_cast<uint8_t>(length >> 16);
  out[6] = static_cast<uint8_t>(length >> 8);
  out[7] = static_cast<uint8_t>(length);
}

void append_frame(std::vector<uint8_t>* out, uint8_t type, const void* payload, size_t length) {
  size_t at = out->size();
  out->resize(at + kFrameHeader + length);
  put_frame_header(out->data() + at, type, static_cast<uint32_t>(length));
  if (length) memcpy(out->data() + at + kFrameHeader, payload, length);
}

FrameParser::Result FrameParser::next(uint8_t* type, std::vector<uint8_t>* payload) {
  size_t avail = buf_.size() - pos_;
  if (avail < kFrameHeader) {
    // Keep the buffer small: move the partial header to the front.
    if (pos_ > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
      pos_ = 0;
    }
    return kNeedMore;
  }
  const uint8_t* h = buf_.data() + pos_;
  uint32_t len = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
  // An unknown type allows no payload at all: it is garbage even when empty.
  if (h[0] != kFrameMagic || h[2] != 0 || h[3] != 0 || max_payload(h[1]) == 0 || len > max_payload(h[1]))
    return kGarbage;
  if (h[1] == kPacket && len == 0) return kGarbage;
  if ((h[1] == kPing || h[1] == kPong) && len != kPingPayload) return kGarbage;
  if (avail < kFrameHeader + len) {
    if (pos_ > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
      pos_ = 0;
    }
    return kNeedMore;
  }
  *type = h[1];
  payload->assign(h + kFrameHeader, h + kFrameHeader + len);
  pos_ += kFrameHeader + len;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return kFrame;
}

static const char kMagic[4] = {'P', 'L', 'N', 'K'};

static void put_text(std::vector<uint8_t>* out, const std::string& s) {
  out->push_back(static_cast<uint8_t>(s.size()));
  out->insert(out->end(), s.begin(), s.end());
}

static bool get_text(const std::vector<uint8_t>& in, size_t* pos, std::string* s) {
  if (*pos >= in.size()) return false;
  size_t n = in[*pos];
  ++*pos;
  if (n > PL_ID_MAX || *pos + n > in.size()) return false;
  s->assign(reinterpret_cast<const char*>(in.data() + *pos), n);
  *pos += n;
  return valid_id(s->c_str());
}

static void put_head(std::vector<uint8_t>* out) {
  out->insert(out->end(), kMagic, kMagic + 4);
  out->push_back(static_cast<uint8_t>(kProtocolVersion >> 8));
  out->push_back(static_cast<uint8_t>(kProtocolVersion));
}

static bool get_head(const std::vector<uint8_t>& in, size_t* pos) {
  if (in.size() < 6 || memcmp(in.data(), kMagic, 4) != 0) return false;
  if (((in[4] << 8) | in[5]) != kProtocolVersion) return false;
  *pos = 6;
  return true;
}

std::vector<uint8_t> encode_hello(const Hello& h) {
  std::vector<uint8_t> out;
  put_head(&out);
  put_text(&out, h.wanted_id);
  put_text(&out, h.client_name);
  out.insert(out.end(), h.nonce, h.nonce + kNonceSize);
  return out;
}

bool decode_hello(const std::vector<uint8_t>& in, Hello* h) {
  size_t pos = 0;
  if (!get_head(in, &pos) || !get_text(in, &pos, &h->wanted_id) || !get_text(in, &pos, &h->client_name)) return false;
  if (in.size() - pos != kNonceSize) return false;
  memcpy(h->nonce, in.data() + pos, kNonceSize);
  return true;
}

std::vector<uint8_t> encode_welcome(const Welcome& w) {
  std::vector<uint8_t> out;
  put_head(&out);
  out.push_back(w.status);
  put_text(&out, w.device_id);
  out.insert(out.end(), w.nonce, w.nonce + kNonceSize);
  return out;
}

bool decode_welcome(const std::vector<uint8_t>& in, Welcome* w) {
  size_t pos = 0;
  if (!get_head(in, &pos) || pos >= in.size()) return false;
  w->status = in[pos++];
  if (!get_text(in, &pos, &w->device_id)) return false;
  if (in.size() - pos != kNonceSize) return false;
  memcpy(w->nonce, in.data() + pos, kNonceSize);
  return true;
}

}  // namespace peerlink
