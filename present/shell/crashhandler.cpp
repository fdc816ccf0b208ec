/*
 * Installs handlers for six fatal signals. Each handler writes a text report (signal, code, fault
 * address, process and thread IDs, errno, backtrace and the memory map) into a dated .dmp file in
 * the log folder, appends exception-code lines to Velko.log and the console, and then lets the
 * signal end the process. InstallCrashHandler must run before any crash: it opens the log folder,
 * fixes the UTC offset, warms up backtrace and gives the calling thread the static alternate
 * stack, and the handler reads only those globals. In builds without sanitizers, other threads get
 * their own mapped alternate stack through the pthread_create wrapper. The handler builds its text
 * in fixed buffers and writes with raw write calls.
 */
#include "crashhandler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "log.h"

namespace {

// Pairs an exception code from ExceptionCodeForSignal with the sentence logged for it.
struct CodeText {
  uint32_t code;
  const char* text;
};

// Looked up by ExceptionCodeText with a linear search; a code that is not listed gets no second
// log line.
const CodeText kCodeTexts[] = {
    {0xC0000005u, "The thread tried to read from or write to a virtual address for which it does not have the "
                  "appropriate access."},
    {0x80000002u, "The thread tried to read or write data that is misaligned on hardware that does not provide "
                  "alignment.For example, 16 - bit values must be aligned on 2 - byte boundaries; 32 - bit values "
                  "on 4 - byte boundaries, and so on."},
    {0x80000003u, "A breakpoint was encountered."},
    {0x80000004u, "A trace trap or other single - instruction mechanism signaled that one instruction has been "
                  "executed."},
    {0xC000001Du, "The thread tried to execute an invalid instruction."},
    {0xC0000025u, "The thread tried to continue execution after a noncontinuable exception occurred."},
    {0xC0000026u, "An exception handler returned an invalid disposition to the exception dispatcher.Programmers "
                  "using a high - level language such as C should never encounter this exception."},
    {0xC000008Cu, "The thread tried to access an array element that is out of bounds and the underlying hardware "
                  "supports bounds checking."},
    {0xC000008Du, "One of the operands in a floating - point operation is denormal.A denormal value is one that is "
                  "too small to represent as a standard floating - point value."},
    {0xC000008Eu, "The thread tried to divide a floating - point value by a floating - point divisor of zero."},
    {0xC000008Fu, "The result of a floating - point operation cannot be represented exactly as a decimal fraction."},
    {0xC0000090u, "This exception represents any floating - point exception not included in this list."},
    {0xC0000091u, "The exponent of a floating - point operation is greater than the magnitude allowed by the "
                  "corresponding type."},
    {0xC0000092u, "The stack overflowed or underflowed as the result of a floating - point operation."},
    {0xC0000093u, "The exponent of a floating - point operation is less than the magnitude allowed by the "
                  "corresponding type."},
    {0xC0000094u, "The thread tried to divide an integer value by an integer divisor of zero."},
    {0xC0000095u, "The result of an integer operation caused a carry out of the most significant bit of the "
                  "result."},
    {0xC0000096u, "The thread tried to execute an instruction whose operation is not allowed in the current "
                  "machine mode."},
    {0xC00000FDu, "The thread used up its stack."},
};

// The signals InstallCrashHandler routes to CrashHandler, all with one shared sigaction setup.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

// Set once by InstallCrashHandler, read by the handler.
int g_logDirFd = -1;                 // the report folder, kept open
// Fixed when the handler is installed, so a later change of the zone offset is not reflected in
// report names or log times.
long g_utcOffsetSeconds = 0;         // local time = UTC + this (taken at install)
std::atomic<bool> g_inHandler{false};  // the first crashing thread writes the report
// The alternate stack of the thread that calls InstallCrashHandler; other threads get mapped ones
// from GiveThreadAnAltStack.
alignas(16) char g_altStack[64 * 1024];

// Each further thread's alternate stack: made when the thread starts (see
// pthread_create below), given up and freed when it ends.
constexpr size_t kThreadAltStackBytes = 64 * 1024;
// Owns one thread's mapped alternate stack; base stays null when the thread has none or mapping
// failed.
struct ThreadAltStack {
  void* base = nullptr;
  // Runs at thread exit and disables the alternate stack before unmapping it, so the thread never
  // keeps a registered stack that points to freed memory.
  ~ThreadAltStack() {
    if (!base) return;
    stack_t off;
    std::memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base, kThreadAltStackBytes);
  }
};
thread_local ThreadAltStack t_altStack;

// Runs at the start of each wrapped thread. When mmap or sigaltstack fails, the thread runs
// without an alternate stack, and a stack overflow there cannot reach the handler.
void GiveThreadAnAltStack() {
  stack_t current;
  // A thread that already has an enabled alternate stack keeps it, and nothing is mapped.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // it has one
  void* base = ::mmap(nullptr, kThreadAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof(ss));
  ss.ss_sp = base;
  ss.ss_size = kThreadAltStackBytes;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(base, kThreadAltStackBytes);
    return;
  }
  t_altStack.base = base;
}

// The real start routine and its argument, carried on the heap from the pthread_create wrapper
// into the new thread.
struct ThreadStart {
  void* (*start)(void*);
  void* arg;
};

// Copies the start data and frees it before calling the real routine, so a thread that never
// returns does not hold the allocation.
void* StartWithAltStack(void* p) {
  const ThreadStart begin = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  GiveThreadAnAltStack();
  return begin.start(begin.arg);
}

// ---- async-signal-safe text building -------------------------------------------

struct Text {
  // Fixed size with no allocation, so text can be built inside the signal handler; anything beyond
  // 511 characters is dropped.
  char buf[512];
  size_t len = 0;
  // Appends as much as fits and keeps the buffer NUL-terminated, so buf can be passed straight to
  // openat or CrashLogLine.
  void Add(const char* s) {
    while (*s && len < sizeof(buf) - 1) buf[len++] = *s++;
    buf[len] = '\0';
  }
  // Writes the digits least significant first into tmp and then copies them out in reverse. For
  // example, AddDec(7, 2) gives "07" and AddDec(-42) gives "-42".
  void AddDec(long long v, int width = 0) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    // Negates in unsigned arithmetic, so the most negative long long also converts without
    // overflow.
    unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && n < 23);
    while (n < width && n < 23) tmp[n++] = '0';
    if (neg) Add("-");
    char out[2] = {0, 0};
    while (n > 0) {
      out[0] = tmp[--n];
      Add(out);
    }
  }
  // Lowercase hex with a "0x" prefix and no padding. For example, 255 gives "0xff" and 0 gives
  // "0x0".
  void AddHex(unsigned long long v) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    Add("0x");
    char out[2] = {0, 0};
    while (n > 0) {
      out[0] = tmp[--n];
      Add(out);
    }
  }
};

// Loops over partial writes and retries on EINTR. Any other write error ends the write silently,
// since the crash path has no way to report it.
void WriteFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}
void WriteFd(int fd, const Text& t) { WriteFd(fd, t.buf, t.len); }

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int* y, int* m, int* d) {
  // Shifts the day count so that years start on 1 March, and splits it into 400-year eras of
  // 146097 days. Tracing z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1,
  // month 1 and year 369 + 1600 + 1 = 1970, i.e. 1970-01-01.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime NowLocal() {
  long long t = static_cast<long long>(::time(nullptr)) + g_utcOffsetSeconds;
  // Floors toward minus infinity for times before 1970. For example, t = -1 gives days = -1 and
  // secs = 86399, i.e. 23:59:59 of the previous day.
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long secs = t - days * 86400;
  LocalTime lt;
  CivilFromDays(days, &lt.year, &lt.month, &lt.day);
  lt.hour = static_cast<int>(secs / 3600);
  lt.minute = static_cast<int>(secs / 60 % 60);
  lt.second = static_cast<int>(secs % 60);
  return lt;
}

// Appends one log line ("[yyyy-MM-dd hh:mm:ss][level:N]message") to
// Velko.log and the console.
void CrashLogLine(const LocalTime& lt, int level, const char* message) {
  // The date prefix goes only into the log file; the console gets the bare message.
  Text line;
  line.Add("[");
  line.AddDec(lt.year, 4);
  line.Add("-");
  line.AddDec(lt.month, 2);
  line.Add("-");
  line.AddDec(lt.day, 2);
  line.Add(" ");
  line.AddDec(lt.hour, 2);
  line.Add(":");
  line.AddDec(lt.minute, 2);
  line.Add(":");
  line.AddDec(lt.second, 2);
  line.Add("][level:");
  line.AddDec(level);
  line.Add("]");
  WriteFd(STDOUT_FILENO, message, std::strlen(message));
  WriteFd(STDOUT_FILENO, "\n", 1);
  // Without an open log folder, the line reaches only the console.
  if (g_logDirFd < 0) return;
  int fd = ::openat(g_logDirFd, "Velko.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteFd(fd, line);
  WriteFd(fd, message, std::strlen(message));
  WriteFd(fd, "\r\n", 2);
  ::close(fd);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Runs on the thread's alternate stack because of SA_ONSTACK, so a stack overflow can still be
// reported.
void CrashHandler(int sig, siginfo_t* info, void* /*context*/) {
  bool expected = false;
  // Only the first crashing thread passes this point. Later ones park here until that thread's
  // re-raised signal ends the process.
  if (!g_inHandler.compare_exchange_strong(expected, true)) {
    // Another thread is writing the report and will end the process.
    for (;;) ::pause();
  }
  const int savedErrno = errno;
  const LocalTime lt = NowLocal();
  // A null info is treated as si_code 0.
  const uint32_t code = ExceptionCodeForSignal(sig, info ? info->si_code : 0);

  // The report is named by local time, e.g. 2024_03_05-14_07_09.dmp. Two crashes within the same
  // second would overwrite each other because of O_TRUNC.
  Text name;
  name.AddDec(lt.year, 4);
  name.Add("_");
  name.AddDec(lt.month, 2);
  name.Add("_");
  name.AddDec(lt.day, 2);
  name.Add("-");
  name.AddDec(lt.hour, 2);
  name.Add("_");
  name.AddDec(lt.minute, 2);
  name.Add("_");
  name.AddDec(lt.second, 2);
  name.Add(".dmp");

  // Opened relative to the folder descriptor kept at install, so no path has to be built in the
  // handler.
  int fd = g_logDirFd >= 0 ? ::openat(g_logDirFd, name.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    Text msg;
    msg.Add("Creat minidump file(log/");
    msg.Add(name.buf);
    msg.Add(") failed, ret(");
    msg.AddDec(errno);
    msg.Add(")!!!");
    CrashLogLine(lt, LOG_ERROR, msg.buf);
  } else {
    Text head;
    head.Add("Velko crash report\nsignal: ");
    head.AddDec(sig);
    head.Add(" (");
    head.Add(SignalName(sig));
    head.Add(")\nsignal code: ");
    head.AddDec(info ? info->si_code : 0);
    head.Add("\nfault address: ");
    head.AddHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    head.Add("\nexception code: ");
    head.AddHex(code);
    head.Add("\nprocess: ");
    head.AddDec(::getpid());
    head.Add("\nthread: ");
    head.AddDec(static_cast<long long>(::syscall(SYS_gettid)));
    head.Add("\nerrno: ");
    head.AddDec(savedErrno);
    head.Add("\n\nbacktrace:\n");
    WriteFd(fd, head);
    void* frames[64];
    // The unwinder is loaded up front by InstallCrashHandler, so this call does not load it inside
    // the handler.
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    const char mapsHead[] = "\nmemory map:\n";
    WriteFd(fd, mapsHead, sizeof(mapsHead) - 1);
    // The memory map lets the raw addresses in the backtrace be matched to the loaded libraries.
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(maps, chunk, sizeof(chunk))) > 0) WriteFd(fd, chunk, static_cast<size_t>(n));
      ::close(maps);
    }
    ::close(fd);
  }

  // This line is logged even when the report file could not be created.
  Text first;
  first.Add("[EXCEPTION]exceptionCode(");
  first.AddHex(code);
  first.Add(")!!!");
  CrashLogLine(lt, LOG_FATAL, first.buf);
  if (const char* text = ExceptionCodeText(code)) {
    // The longest text is longer than Text holds: write it in one go here.
    static char second[512];
    size_t n = 0;
    const char* parts[] = {"[EXCEPTION]", text, "!!!"};
    for (const char* p : parts)
      while (*p && n < sizeof(second) - 1) second[n++] = *p++;
    second[n] = '\0';
    CrashLogLine(lt, LOG_FATAL, second);
  }

  // Die of the same signal as before: default action, then raise it again
  // (a fault re-executes and dies; a raised signal is delivered on return).
  struct sigaction dfl;
  // The handler is installed without SA_NODEFER, so the signal stays blocked while it runs and the
  // re-raised one is delivered once the handler returns.
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

// Every thread of the process starts here (the program's own, the libraries'
// and Qt's): it gets an alternate signal stack first, so that the crash
// handler can run when the thread has used up its stack. Sanitizer builds
// keep their own thread start (and their own handling of faults).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELKO_SANITIZED_THREADS 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(VELKO_SANITIZED_THREADS)
// Defining pthread_create in the program takes precedence over the C library's, so every thread
// created this way, including those of libraries and Qt, starts in StartWithAltStack.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // Looked up once; RTLD_NEXT finds the next definition after this one, i.e. the library's own.
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (!real) return EAGAIN;
  auto* begin = new (std::nothrow) ThreadStart{start, arg};
  // If the start data cannot be allocated, the thread is still created, but it runs without an
  // alternate stack.
  if (!begin) return real(thread, attr, start, arg);
  const int rc = real(thread, attr, &StartWithAltStack, begin);
  if (rc != 0) delete begin;
  return rc;
}
#endif

// Reports only the calling thread's state.
bool ThreadHasAltStack() {
  stack_t current;
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// Maps a signal and its si_code to an exception code whose text is in kCodeTexts. For example,
// SIGFPE with FPE_INTDIV gives 0xC0000094u (integer divide by zero); a signal not handled here
// gives 0, which has no text.
uint32_t ExceptionCodeForSignal(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return code == BUS_ADRALN ? 0x80000002u : 0xC0000005u;
    case SIGILL: return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    case SIGTRAP: return code == TRAP_TRACE ? 0x80000004u : 0x80000003u;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    case SIGABRT: return 0x40000015u;  // fatal application exit: no text of its own
    default: return 0u;
  }
}

// Returns null when the code has no entry, as for SIGABRT's code.
const char* ExceptionCodeText(uint32_t code) {
  for (const CodeText& ct : kCodeTexts)
    if (ct.code == code) return ct.text;
  return nullptr;
}

// Writes the same two lines as the crash handler, but through Log.
void LogExceptionCode(uint32_t code) {
  Log(LOG_FATAL, "[EXCEPTION]exceptionCode(%#x)!!!", code);
  if (const char* text = ExceptionCodeText(code)) Log(LOG_FATAL, "[EXCEPTION]%s!!!", text);
}

// The default report folder is the log folder under the application's directory.
void InstallCrashHandler() { InstallCrashHandler(GetAppDirPath() + QStringLiteral("/log")); }

// May be called again: a newly opened folder replaces and closes the previous descriptor, while a
// failed open keeps the old one.
void InstallCrashHandler(const QString& logFolder) {
  QDir().mkpath(logFolder);
  // Kept open so that the handler can create files with openat and never has to resolve a path.
  int fd = ::open(QFile::encodeName(logFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    if (g_logDirFd >= 0) ::close(g_logDirFd);
    g_logDirFd = fd;
  } else {
    Log(LOG_ERROR, "%s(%d):Open log folder(%s) failed, ret(%d)!!!", "InstallCrashHandler", __LINE__,
        QFile::encodeName(logFolder).constData(), errno);
  }
  // Taken here because the handler cannot ask Qt or the C library's time-zone code for local time.
  g_utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

  // backtrace() loads its unwinder on first use; do that now, not in the handler.
  void* warm[2];
  ::backtrace(warm, 2);

  // Applies only to the calling thread, normally the main thread; threads started later get theirs
  // from the pthread_create wrapper.
  stack_t ss;
  std::memset(&ss, 0, sizeof(ss));
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof(g_altStack);
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = CrashHandler;
  // SA_SIGINFO supplies si_code and the fault address for the report; SA_ONSTACK selects the
  // alternate stack.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}
