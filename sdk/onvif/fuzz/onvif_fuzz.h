// Shared part of the ONVIF fuzz targets: the camera's end of the wire (a
// loopback HTTP answerer that hands each SOAP request the next answer of the
// input), the answers' framing, the checks on the callers' records, and the
// seeds: each operation run once against the project's ONVIF test device,
// whose answers (and faults) become the seed's answers.
//
// Input of a target: operation byte, answer count, then per answer a mode
// byte (1 SOAP fault with HTTP 500, 2 the piece is the whole HTTP answer,
// 4 chunked transfer coding) and the piece.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OnvifTestDevice.h"
#include "fuzz_net.h"
#include "fuzz_support.h"

namespace onvif_fuzz {

enum Mode : uint8_t { kFault = 1, kRaw = 2, kChunked = 4 };

inline velko_fuzz::HttpAnswerer& Answerer() {
  static velko_fuzz::HttpAnswerer* a = new velko_fuzz::HttpAnswerer;  // lives as long as the process
  return *a;
}

inline std::string Url() {
  return "http://127.0.0.1:" + std::to_string(Answerer().port()) + "/onvif/device_service";
}

inline std::string Frame(uint8_t mode, const std::string& body) {
  if (mode & kRaw) return body;
  std::string head = (mode & kFault) ? "HTTP/1.1 500 Internal Server Error\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n";
  if (!(mode & kChunked)) return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 300) {
    const std::string part = body.substr(at, 300);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Reads the input's operation and answers, and hands the answers to the
// answerer. Returns the operation byte.
inline uint8_t Prepare(velko_fuzz::Reader& in, std::string* first) {
  const uint8_t op = in.Byte();
  const int count = 1 + in.Byte() % 3;
  std::vector<std::string> answers;
  for (int i = 0; i < count; ++i) {
    const uint8_t mode = in.Byte();
    const std::string piece = in.Text();
    if (i == 0 && first) *first = piece;
    answers.push_back(Frame(mode, piece));
  }
  Answerer().SetAnswers(std::move(answers));
  return op;
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

// A text field that is terminated and holds something: what a call exists
// for (a stream address, an upload address) is never empty on success.
template <size_t N>
bool TerminatedAndFilled(const char (&field)[N]) {
  return Terminated(field) && field[0] != '\0';
}

// A text field that is terminated, or still holds the caller's bytes (the
// poison of Poisoned: an answer without that part leaves it as it was).
template <size_t N>
bool TerminatedOrKept(const char (&field)[N]) {
  if (Terminated(field)) return true;
  for (char c : field)
    if (c != '\xA5') return false;
  return true;
}

// A record poisoned before the call: on failure it must be as it was.
template <typename T>
struct Poisoned {
  T value;
  T before;
  Poisoned() {
    std::memset(&value, 0xA5, sizeof value);
    before = value;
  }
  bool Unchanged() const { return std::memcmp(&value, &before, sizeof value) == 0; }
};

// A plain text buffer of the size the interface names, on the heap so that
// a write past it is seen.
struct TextBuffer {
  std::vector<char> bytes;
  explicit TextBuffer(size_t size) : bytes(size, '\xA5') {}
  char* data() { return bytes.data(); }
  bool Terminated() const { return std::memchr(bytes.data(), 0, bytes.size()) != nullptr; }
  bool Untouched() const {
    for (char c : bytes)
      if (c != '\xA5') return false;
    return true;
  }
};

// Results of a call with good parameters: 0, one of the failure codes the
// headers list (-2 no answer ... -6 malformed), or the SOAP stack's error
// number. Never -1 (a bad parameter): a failed request must not look like
// one, nor like success.
inline bool KnownResult(int r) { return r >= 0 || (r <= -2 && r >= -6); }

struct Operation {
  const char* name;  // the test device's operation, for faults
  std::function<void(const std::string& url)> call;
};

// One seed per operation (its byte is its index) with the test device's own
// answers, and one with its SOAP fault.
inline void MakeSeeds(velko_fuzz::Seeds& seeds, const std::vector<Operation>& ops) {
  onvif_test::OnvifTestDevice device;
  if (!device.Start()) {
    std::fprintf(stderr, "onvif seeds: the test device did not start\n");
    std::exit(1);
  }
  velko_fuzz::HttpAnswerer& a = Answerer();
  for (size_t i = 0; i < ops.size(); ++i) {
    for (bool fault : {false, true}) {
      if (fault && !ops[i].name) continue;
      device.SetFaults(fault ? std::set<std::string>{ops[i].name} : std::set<std::string>{});
      a.SetUpstream(static_cast<uint16_t>(device.port()));
      ops[i].call(Url());
      std::vector<std::string> answers = a.Forwarded();
      a.SetUpstream(0);
      if (answers.empty()) continue;
      velko_fuzz::Writer w;
      w.Byte(static_cast<uint8_t>(i)).Byte(static_cast<uint8_t>(answers.size() - 1));
      for (const std::string& ans : answers) w.Byte(fault ? kFault : 0).Piece(velko_fuzz::HttpBody(ans));
      seeds.Add(w);
    }
  }
  device.Stop();
}

}  // namespace onvif_fuzz

#define ONVIF_FUZZ_CHECK_TEXT(field) VELKO_FUZZ_CHECK(::onvif_fuzz::Terminated(field))
#define ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(field) VELKO_FUZZ_CHECK(::onvif_fuzz::TerminatedOrKept(field))
#define ONVIF_FUZZ_CHECK_FILLED(field) VELKO_FUZZ_CHECK(::onvif_fuzz::TerminatedAndFilled(field))
