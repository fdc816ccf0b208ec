// The onvif_responder program as a person runs it: started with its options,
// it announces the cameras and service addresses it was given to a real
// discovery round, and ends on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "scoutel_testing.h"

namespace {

using namespace std::chrono_literals;

// The program in a child process, its standard output read line by line.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string path = ONVIF_RESPONDER_PATH;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // The next line of output; empty after the guard or at its end.
  std::string ReadLine(std::chrono::milliseconds guard = 20s) {
    auto end = std::chrono::steady_clock::now() + guard;
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[512];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  // SIGTERM, then the exit status (-1 when it does not end within the guard).
  int Terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 20000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(1ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffered_;
};

struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DiscoveryInfo_s> records;
  bool done = false;
};

int STDCALL Collect(const DiscoveryInfo_s* records, int count, int last, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::lock_guard<std::mutex> lock(c->mu);
  c->records.insert(c->records.end(), records, records + count);
  c->done = last == 1;
  c->cv.notify_all();
  return 0;
}

TEST(OnvifResponderProgram, AnnouncesTheGivenCamerasAndStopsOnSigterm) {
  Program program({"--bind", "127.0.0.1", "--port", "0", "--endpoint", "urn:uuid:test-device", "--xaddr",
                   "http://127.0.0.1:180{n}/onvif/device_service", "--cameras", "2"});
  std::string ready = program.ReadLine();
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(ready.c_str(), "ONVIF_RESPONDER port=%u", &port), 1) << ready;
  EXPECT_NE(ready.find("cameras=2"), std::string::npos) << ready;

  auto clock = std::make_shared<scoutel::ManualClock>();
  scoutel::Options o;
  o.local_ip = "127.0.0.1";
  o.repeats = 0;
  o.clock = clock;
  ASSERT_TRUE(scoutel::ParseTargets(("127.0.0.1:" + std::to_string(port)).c_str(), &o.targets));
  std::unique_ptr<scoutel::Discovery> discovery;
  ASSERT_EQ(scoutel::Discovery::Create(o, &discovery), SCOUTEL_OK);
  Collected got;
  discovery->SetCallback(&Collect, &got);
  ASSERT_EQ(discovery->Probe(), SCOUTEL_OK);
  auto end = std::chrono::steady_clock::now() + 20s;
  while (discovery->GetStats().datagrams < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  clock->Advance(o.window);
  {
    std::unique_lock<std::mutex> lock(got.mu);
    ASSERT_TRUE(got.cv.wait_for(lock, 20s, [&] { return got.done; }));
  }
  discovery->Stop();

  std::vector<std::string> found;
  for (const DiscoveryInfo_s& d : got.records) {
    EXPECT_STREQ(d.szIp, "127.0.0.1");
    found.push_back(std::string(d.szAddr) + (std::strcmp(d.szEndpoint, "urn:uuid:test-device") == 0 ? " *" : ""));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"http://127.0.0.1:1801/onvif/device_service *",
                                             "http://127.0.0.1:1802/onvif/device_service"}));
  EXPECT_EQ(program.Terminate(), 0);
}

}  // namespace
