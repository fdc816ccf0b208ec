#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <pthread.h>

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "crashhandler.h"
#include "shell_test_util.h"

// The faults, outside the anonymous namespace and never inlined, so that a
// report can name them the way it names the program's own functions.
namespace crashfault {

// Faults made so that no sanitizer catches them first: a store to a small
// non-null address, and an integer division by zero in the processor.
__attribute__((noinline)) void StoreToBadAddress() {
  volatile uintptr_t address = 16;  // read at run time, so the compiler sees no constant address
  *reinterpret_cast<volatile int*>(address) = 1;
}
__attribute__((noinline)) void DivideByZero() {
  int value = 1, divisor = 0;
  asm volatile("cltd\n\tidivl %1" : "+a"(value) : "r"(divisor) : "edx", "cc");
}
__attribute__((noinline)) void Abort() { std::abort(); }

// A stack overflow on a thread the program started (not the main thread):
// the handler needs that thread's own alternate stack to run at all.
volatile bool g_keepRecursing = true;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return g_keepRecursing ? Recurse(depth + 1) + pad[0] : pad[0];
}
void OverflowOnAThread() {
  std::thread worker([] { Recurse(0); });
  worker.join();
}

}  // namespace crashfault

namespace {

using shelltest::ReadAll;
using namespace crashfault;

struct CrashCase {
  const char* name;
  void (*fault)();
  int signal;
  const char* codeLine;   // the first "[EXCEPTION]" line
  const char* textStart;  // the start of the second one; null: no second line
  const char* reportLine;
  const char* detail;  // a further line of the report, or null
  const char* where;   // the function the backtrace names, or null (a call that never returns)
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashHandlerTest : public testing::TestWithParam<CrashCase> {};

// A child process installs the handler and dies of the fault: it still dies of
// its signal, and leaves a report and the log lines.
TEST_P(CrashHandlerTest, ChildLeavesReportAndLogLinesAndDiesOfItsSignal) {
  const CrashCase& c = GetParam();
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/log");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallCrashHandler(folder);
    c.fault();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  const QStringList dumps = QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files);
  ASSERT_EQ(dumps.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}_\\d\\d_\\d\\d-\\d\\d_\\d\\d_\\d\\d\\.dmp$"))
                  .match(dumps[0]).hasMatch()) << dumps[0].toStdString();
  const QByteArray report = ReadAll(folder + QLatin1Char('/') + dumps[0]);
  EXPECT_TRUE(report.contains(c.reportLine)) << report.left(400).constData();
  if (c.detail) {
    EXPECT_TRUE(report.contains(c.detail)) << report.left(400).constData();
  }
  EXPECT_TRUE(report.contains("backtrace:\n"));
  EXPECT_TRUE(report.contains("memory map:\n"));
  if (c.where) {
    // The backtrace names the program's own functions (a build without debug
    // information leaves nothing else to find them by).
    const int from = report.indexOf("backtrace:\n"), to = report.indexOf("memory map:\n");
    const QByteArray backtrace = report.mid(from, to - from);
    EXPECT_TRUE(backtrace.contains(c.where)) << backtrace.left(1200).constData();
  }

  const QByteArray log = ReadAll(folder + QStringLiteral("/Velko.log"));
  EXPECT_TRUE(log.contains(QByteArray("[level:1]") + c.codeLine + "\r\n")) << log.constData();
  const int lines = log.count("[EXCEPTION]");
  if (c.textStart) {
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(log.contains(QByteArray("[level:1][EXCEPTION]") + c.textStart)) << log.constData();
  } else {
    EXPECT_EQ(lines, 1);
  }
}

std::vector<CrashCase> Faults() {
  std::vector<CrashCase> cases = {
      CrashCase{"Segv", StoreToBadAddress, SIGSEGV, "[EXCEPTION]exceptionCode(0xc0000005)!!!",
                "The thread tried to read from or write to a virtual address", "signal: 11 (SIGSEGV)\n",
                "fault address: 0x10\n", "StoreToBadAddress"},
      CrashCase{"Fpe", DivideByZero, SIGFPE, "[EXCEPTION]exceptionCode(0xc0000094)!!!",
                "The thread tried to divide an integer value by an integer divisor of zero.!!!",
                "signal: 8 (SIGFPE)\n", nullptr, "DivideByZero"},
      CrashCase{"Abort", Abort, SIGABRT, "[EXCEPTION]exceptionCode(0x40000015)!!!", nullptr,
                "signal: 6 (SIGABRT)\n", nullptr, nullptr}};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (a sanitizer reports a stack overflow itself)
  cases.push_back(CrashCase{"ThreadStackOverflow", OverflowOnAThread, SIGSEGV,
                            "[EXCEPTION]exceptionCode(0xc0000005)!!!",
                            "The thread tried to read from or write to a virtual address", "signal: 11 (SIGSEGV)\n",
                            "backtrace:\n", "Recurse"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashHandlerTest, testing::ValuesIn(Faults()),
                         [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads of every origin get their own alternate stack: std::thread, a
// plain pthread and Qt's QThread.
TEST(CrashHandler, EveryThreadHasAnAlternateStack) {
  bool fromStd = false, fromPthread = false, fromQt = false;
  std::thread([&] { fromStd = ThreadHasAltStack(); }).join();
  pthread_t raw;
  ASSERT_EQ(pthread_create(
                &raw, nullptr,
                [](void* flag) -> void* {
                  *static_cast<bool*>(flag) = ThreadHasAltStack();
                  return nullptr;
                },
                &fromPthread),
            0);
  pthread_join(raw, nullptr);
  QThread* qt = QThread::create([&] { fromQt = ThreadHasAltStack(); });
  qt->start();
  qt->wait();
  delete qt;
  EXPECT_TRUE(fromStd);
  EXPECT_TRUE(fromPthread);
  EXPECT_TRUE(fromQt);
}
#endif

TEST(CrashHandler, SignalsMapToExceptionCodes) {
  struct Case {
    int signal, code;
    uint32_t want;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGFPE, FPE_INTDIV, 0xC0000094u}, {SIGFPE, FPE_INTOVF, 0xC0000095u},
      {SIGFPE, FPE_FLTDIV, 0xC000008Eu},   {SIGFPE, FPE_FLTINV, 0xC0000090u}, {SIGILL, ILL_ILLOPC, 0xC000001Du},
      {SIGILL, ILL_PRVOPC, 0xC0000096u},   {SIGBUS, BUS_ADRALN, 0x80000002u}, {SIGTRAP, TRAP_BRKPT, 0x80000003u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExceptionCodeForSignal(c.signal, c.code), c.want) << c.signal << "/" << c.code;
    EXPECT_NE(ExceptionCodeText(c.want), nullptr);
  }
  EXPECT_EQ(ExceptionCodeText(0x40000015u), nullptr);
}

}  // namespace
