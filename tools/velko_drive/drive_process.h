// A program a test starts (the program under test, the demo set's script):
// its own environment on top of the test's, its output into a log file, and
// stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velko {
namespace drive {

class Process {
 public:
  Process() = default;
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // argv[0] is the program's path; env sets (or with an empty value removes)
  // variables of the test's own environment; standard output and error go to
  // logPath (appended) when it is given.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logPath, std::string* error);
  pid_t Pid() const { return m_pid; }
  // True while the program runs.
  bool Running();
  // Waits for the program to end by itself; false when it still runs at limit.
  // exitCode: its exit status, or 128 + the signal that ended it.
  bool WaitExit(std::chrono::milliseconds limit, int* exitCode);
  // SIGTERM, then SIGKILL when it has not ended within grace.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  pid_t m_pid = -1;
  int m_exitCode = -1;
};

// Runs a program to its end (at most limit) and gives its exit code; -1 when
// it could not start or was stopped at the limit.
int RunToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logPath, std::chrono::milliseconds limit, std::string* error);

}  // namespace drive
}  // namespace velko
