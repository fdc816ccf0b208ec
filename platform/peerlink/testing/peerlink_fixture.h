// Fixtures for tests that run real peerlink sessions: a directory service
// on a free loopback port, unique identifiers, and helper processes that
// are always stopped by their process id.
//
//   peerlink::testkit::LocalDirectory dir;            // 127.0.0.1, port 0
//   pl_initialize(dir.init_string().c_str());
//   ChildProcess peer;
//   peer.start({helper_path("peerlink_peer"), "--init", dir.init_string(),
//               "--id", id, "--mode", "echo"}, {"PEERLINK_FAULTS=seed=3,drop=0.1"});
//   int s = pl_connect(id.c_str(), 0, 20000);  // waits until the peer listens
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peerlink.h"

extern char** environ;

namespace peerlink {
namespace testkit {

class LocalDirectory {
 public:
  LocalDirectory() { ok_ = pl_directory_start("127.0.0.1", 0, &dir_) == PL_OK; }
  ~LocalDirectory() { pl_directory_stop(dir_); }
  LocalDirectory(const LocalDirectory&) = delete;
  LocalDirectory& operator=(const LocalDirectory&) = delete;
  bool ok() const { return ok_; }
  uint16_t port() const { return pl_directory_port(dir_); }
  std::string init_string() const { return "dir=127.0.0.1:" + std::to_string(port()); }

 private:
  pl_directory* dir_ = nullptr;
  bool ok_ = false;
};

// An identifier no other test process uses.
inline std::string unique_id(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// A program built next to the running test program (<build>/bin).
inline std::string helper_path(const std::string& name) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program's path; env adds NAME=VALUE items to ours.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return false;
    pid_ = pid;
    return true;
  }

  pid_t pid() const { return pid_; }

  // Waits for the child to end by itself; false on time-out.
  bool wait_exit(int* status, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      pid_t r = waitpid(pid_, status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // SIGTERM, then SIGKILL if it has not ended within two seconds.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_exit(&status, std::chrono::milliseconds(2000)) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testkit
}  // namespace peerlink
