#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velko_fuzz {

uint8_t Reader::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

uint16_t Reader::U16() {
  uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | Byte() << 8);
}

uint32_t Reader::U32() {
  uint32_t lo = U16();
  return lo | static_cast<uint32_t>(U16()) << 16;
}

Bytes Reader::Take(size_t n) {
  if (n > left()) n = left();
  Bytes b(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return b;
}

Bytes Reader::Piece() { return Take(U16()); }

std::string Reader::Text() {
  Bytes b = Piece();
  return std::string(b.begin(), b.end());
}

Bytes Reader::Rest() { return Take(left()); }

Writer& Writer::Byte(uint8_t v) {
  out_.push_back(v);
  return *this;
}

Writer& Writer::U16(uint16_t v) { return Byte(static_cast<uint8_t>(v)).Byte(static_cast<uint8_t>(v >> 8)); }

Writer& Writer::U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }

Writer& Writer::Raw(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + size);
  return *this;
}

Writer& Writer::Piece(const void* data, size_t size) {
  if (size > 0xFFFF) size = 0xFFFF;
  U16(static_cast<uint16_t>(size));
  return Raw(data, size);
}

namespace {

std::string g_tempDir;

void RemoveTree(const std::string& path) {
  ClearDir(path);
  ::rmdir(path.c_str());
}

void RemoveTempDir() {
  if (!g_tempDir.empty()) RemoveTree(g_tempDir);
}

}  // namespace

void ClearDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string p = dir + "/" + e->d_name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveTree(p);
    } else {
      ::unlink(p.c_str());
    }
  }
  ::closedir(d);
}

const std::string& TempDir() {
  if (g_tempDir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velko-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::fprintf(stderr, "velko_fuzz: cannot make a temporary folder from %s: %s\n", tmpl.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    g_tempDir = buf.data();
    std::atexit(RemoveTempDir);
  }
  return g_tempDir;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

bool WriteFile(const std::string& path, const Bytes& b) { return WriteFile(path, b.data(), b.size()); }

bool ReadFile(const std::string& path, Bytes* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

void Fail(const char* what, const char* file, int line, const char* details, ...) {
  std::fprintf(stderr, "\n==== FUZZ CHECK FAILED: %s\n     at %s:%d\n", what, file, line);
  if (details) {
    std::fputs("     ", stderr);
    va_list ap;
    va_start(ap, details);
    std::vfprintf(stderr, details, ap);
    va_end(ap);
    std::fputs("\n", stderr);
  }
  std::fflush(stderr);
  std::abort();
}

int Initialize(int*, char***, SeedFn seeds) {
  const char* out = std::getenv("VELKO_FUZZ_SEEDS");
  if (!out || !*out) return 0;
  Seeds s;
  seeds(s);
  ::mkdir(out, 0755);
  int written = 0;
  for (const Bytes& input : s.inputs()) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", written);
    if (!WriteFile(std::string(out) + name, input)) {
      std::fprintf(stderr, "velko_fuzz: cannot write seed %s%s: %s\n", out, name, std::strerror(errno));
      std::exit(1);
    }
    ++written;
  }
  std::printf("velko_fuzz: %d seeds written to %s\n", written, out);
  std::exit(written > 0 ? 0 : 1);
}

}  // namespace velko_fuzz
