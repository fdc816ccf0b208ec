/*
 * Starts a program with posix_spawn and keeps its process id until it is reaped. Start merges the
 * test's environment with per-variable overrides and can send both output streams to an appended
 * log. Running reaps the child without blocking and records its exit code, and WaitExit polls
 * Running until the child ends or a limit passes. Stop sends SIGTERM and then SIGKILL, and
 * RunToEnd chains Start, WaitExit and Stop.
 */
#include "drive_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace velko {
namespace drive {

bool Process::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& logPath, std::string* error) {
  Stop();
  std::map<std::string, std::string> merged;
  // Each NAME=VALUE entry is split at its first '='; entries without one are left out.
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq != nullptr) merged[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> envText;
  // Taking the variables from the map passes them to the child sorted by name.
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  // These pointers point into argv and envText, which must stay alive until posix_spawn has
  // returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!logPath.empty()) {
    // The child opens the log as descriptor 1, and dup2 then makes descriptor 2 the same file, so
    // both streams are appended to it.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // args[0] is used as a path with no PATH search; posix_spawn returns an error number instead of
  // setting errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + argv[0] + ": " + strerror(rc);
    return false;
  }
  m_pid = pid;
  m_exitCode = -1;
  return true;
}

bool Process::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    // A signal-ended child gives 128 plus the signal: SIGKILL (9) gives 137.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return false;
  }
  return true;
}

bool Process::WaitExit(std::chrono::milliseconds limit, int* exitCode) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (exitCode != nullptr) *exitCode = m_exitCode;
  return true;
}

void Process::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  kill(m_pid, SIGTERM);
  if (WaitExit(grace, nullptr)) return;
  kill(m_pid, SIGKILL);
  // After SIGKILL it waits up to 30 s more, so Stop and the destructor can block that long.
  WaitExit(std::chrono::seconds(30), nullptr);
}

int RunToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logPath, std::chrono::milliseconds limit, std::string* error) {
  Process p;
  if (!p.Start(argv, env, logPath, error)) return -1;
  int code = -1;
  if (!p.WaitExit(limit, &code)) {
    *error = argv[0] + " did not end within " + std::to_string(limit.count() / 1000) + " s";
    p.Stop();
    return -1;
  }
  return code;
}

}  // namespace drive
}  // namespace velko
