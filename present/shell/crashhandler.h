// Crash reports: when the program dies of a fault signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGABRT), a handler on an alternate stack writes a
// text report (signal, fault address, exception code, backtrace, memory map)
// as log/yyyy_MM_dd-hh_mm_ss.dmp, appends the "[EXCEPTION]" lines to
// log/Velko.log and the console, and lets the process die of its signal as
// before. The handler uses async-signal-safe calls only: it never calls Log,
// which may be the code that crashed.
#pragma once

#include <QString>
#include <cstdint>

// Every thread started in a process that links this (the program's own, the
// libraries' and Qt's) gets an alternate signal stack of its own when it
// starts, so that a stack overflow on any thread leaves a report too.
//
// Installs the handler for the process, writing into GetAppDirPath() + "/log".
void InstallCrashHandler();
// The same with the report folder given (created if missing).
void InstallCrashHandler(const QString& logFolder);

// The exception code that stands for a fault signal and its si_code:
// 0xC0000005 access violation, 0xC0000094 integer division by zero, ...
uint32_t ExceptionCodeForSignal(int signal, int code);
// The description of an exception code, or null for a code without one.
const char* ExceptionCodeText(uint32_t code);
// True when the calling thread has an alternate signal stack.
bool ThreadHasAltStack();
// Logs "[EXCEPTION]exceptionCode(%#x)!!!" and, for a known code, its text
// (level 1). For use outside the crash handler.
void LogExceptionCode(uint32_t code);
