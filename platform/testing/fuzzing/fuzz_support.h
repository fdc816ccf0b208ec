// Support for the fuzz targets (built with -DVELKO_FUZZ=ON, see
// cmake/VelkoFuzz.cmake):
//
//  - Reader and Writer: a fuzz input read as a sequence of fields (bytes,
//    little-endian numbers, pieces with a 16-bit length), and seed inputs
//    written in the same form, so that a seed means to its target what its
//    writer meant;
//  - the seed mode of every target: with VELKO_FUZZ_SEEDS=<folder> in the
//    environment a target writes the seeds its own VELKO_FUZZ_SEEDS function
//    makes (from the project's encoders and fixtures) into the folder and
//    ends, before any fuzzing;
//  - VELKO_FUZZ_CHECK: a property of the code under test that failed is a
//    finding like a crash (the process aborts with the condition and place);
//  - a private temporary folder per process for targets that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velko_fuzz {

using Bytes = std::vector<uint8_t>;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - pos_; }
  bool done() const { return pos_ >= size_; }

  // Fields read past the end are zero (a short input is still an input).
  uint8_t Byte();
  uint16_t U16();  // little-endian
  uint32_t U32();
  // Up to n bytes (fewer when the input ends first).
  Bytes Take(size_t n);
  // A piece: a 16-bit little-endian length, then that many bytes (or what is left).
  Bytes Piece();
  std::string Text();  // a piece as text
  Bytes Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Writer {
 public:
  Writer& Byte(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  Writer& Raw(const void* data, size_t size);
  Writer& Raw(const Bytes& b) { return Raw(b.data(), b.size()); }
  Writer& Raw(const std::string& s) { return Raw(s.data(), s.size()); }
  // A piece as Reader::Piece reads it (at most 65,535 bytes are kept).
  Writer& Piece(const void* data, size_t size);
  Writer& Piece(const Bytes& b) { return Piece(b.data(), b.size()); }
  Writer& Piece(const std::string& s) { return Piece(s.data(), s.size()); }
  const Bytes& data() const { return out_; }

 private:
  Bytes out_;
};

// The seed inputs of one target.
class Seeds {
 public:
  void Add(const Bytes& input) { inputs_.push_back(input); }
  void Add(const Writer& w) { inputs_.push_back(w.data()); }
  void Add(const std::string& text) { inputs_.emplace_back(text.begin(), text.end()); }
  const std::vector<Bytes>& inputs() const { return inputs_; }

 private:
  std::vector<Bytes> inputs_;
};

using SeedFn = void (*)(Seeds&);

// Called from the target's LLVMFuzzerInitialize (see VELKO_FUZZ_SEEDS).
int Initialize(int* argc, char*** argv, SeedFn seeds);

// A failed property: reports it (with the details, printf-style, when
// given) and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const char* file, int line, const char* details = nullptr, ...)
    __attribute__((format(printf, 4, 5)));

// A folder of this process's own under $TMPDIR (made on first use, removed at
// a normal exit). Targets that need files put them there.
const std::string& TempDir();
// Writes bytes to a file (replacing it); false on an error.
bool WriteFile(const std::string& path, const void* data, size_t size);
bool WriteFile(const std::string& path, const Bytes& b);
// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, Bytes* out);
// Removes every entry of a folder (not the folder itself), recursively.
void ClearDir(const std::string& dir);

}  // namespace velko_fuzz

#define VELKO_FUZZ_CHECK(cond)                                   \
  do {                                                           \
    if (!(cond)) ::velko_fuzz::Fail(#cond, __FILE__, __LINE__);  \
  } while (0)

// The same with details of the values involved: VELKO_FUZZ_CHECKF(r == 0, "r=%d", r).
#define VELKO_FUZZ_CHECKF(cond, ...)                                          \
  do {                                                                        \
    if (!(cond)) ::velko_fuzz::Fail(#cond, __FILE__, __LINE__, __VA_ARGS__);  \
  } while (0)

// Defines the target's seed function (its body follows the macro) and the
// LLVMFuzzerInitialize that runs it in seed mode.
#define VELKO_FUZZ_SEEDS(seeds)                                        \
  static void VelkoFuzzSeeds(::velko_fuzz::Seeds& seeds);              \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {       \
    return ::velko_fuzz::Initialize(argc, argv, &VelkoFuzzSeeds);      \
  }                                                                    \
  static void VelkoFuzzSeeds(::velko_fuzz::Seeds& seeds)
