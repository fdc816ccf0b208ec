// RtspTestServer: starts tools/rtsp_test_server as a child process for a test,
// reads the port and URL it prints and stops it by its process id.
//
//   RtspTestServer server;
//   RtspTestServer::Options opt;
//   opt.audio = false;
//   ASSERT_TRUE(server.Start(opt)) << server.error();
//   ... connect to server.url() ...
//   server.Kill();  // simulate a crash, or let the destructor stop it
//
// Header-only so that any module's tests can use it; link the CMake target
// rtsp_test_server_helper, which also names the server program's path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class RtspTestServer {
public:
    struct Options {
        std::string mount = "/live/1-1";
        int width = 320;
        int height = 240;
        int fps = 25;
        std::string packetization = "fu-a";  // "fu-a" or "stap-a"
        int mtu = 0;                         // 0: the server's default
        bool audio = true;
        int sessionTimeoutSec = 0;           // 0: the server's default (60 s)
        int keyInterval = 0;                 // 0: one key frame a second
        std::vector<std::string> extraArgs;
    };

    RtspTestServer() = default;
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;
    ~RtspTestServer() { Stop(); }

    // The server program: $RTSP_TEST_SERVER when set, else the path the build
    // gave (RTSP_TEST_SERVER_PATH).
    static std::string ProgramPath()
    {
        const char* env = std::getenv("RTSP_TEST_SERVER");
        if (env != nullptr && *env != '\0') {
            return env;
        }
#ifdef RTSP_TEST_SERVER_PATH
        return RTSP_TEST_SERVER_PATH;
#else
        return "rtsp_test_server";
#endif
    }

    // Starts the server and waits (at most `wait`) for its port line.
    bool Start(const Options& opt, std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        Stop();
        error_.clear();
        std::vector<std::string> args = {ProgramPath(), "--mount", opt.mount, "--size",
                                         std::to_string(opt.width) + "x" + std::to_string(opt.height),
                                         "--fps", std::to_string(opt.fps), "--packetization",
                                         opt.packetization};
        if (opt.mtu > 0) {
            args.insert(args.end(), {"--mtu", std::to_string(opt.mtu)});
        }
        if (!opt.audio) {
            args.push_back("--no-audio");
        }
        if (opt.sessionTimeoutSec > 0) {
            args.insert(args.end(), {"--session-timeout", std::to_string(opt.sessionTimeoutSec)});
        }
        if (opt.keyInterval > 0) {
            args.insert(args.end(), {"--key-interval", std::to_string(opt.keyInterval)});
        }
        args.insert(args.end(), opt.extraArgs.begin(), opt.extraArgs.end());

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return false;
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            error_ = "fork failed";
            return false;
        }
        if (pid == 0) {
            // Child: only async-signal-safe calls until exec. The server dies
            // with the test process even if the test crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(fds[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        pid_ = pid;

        // Read the announcement line.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        bool done = false;
        while (!done) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error_ = "no port line from " + args[0];
                break;
            }
            pollfd p{fds[0], POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                continue;
            }
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) {
                error_ = "server ended before printing its port: " + args[0];
                break;
            }
            if (c == '\n') {
                done = true;
            } else {
                line.push_back(c);
            }
        }
        close(fds[0]);
        if (done) {
            const auto portPos = line.find("port=");
            const auto urlPos = line.find("url=");
            if (portPos != std::string::npos && urlPos != std::string::npos) {
                port_ = std::atoi(line.c_str() + portPos + 5);
                url_ = line.substr(urlPos + 4);
            }
            if (port_ <= 0 || url_.empty()) {
                error_ = "unexpected line from server: " + line;
                done = false;
            }
        }
        if (!done) {
            Kill();
            return false;
        }
        return true;
    }

    // Ends the server with SIGTERM and waits for it; SIGKILL after 10 s.
    void Stop() { End(SIGTERM); }

    // Ends the server at once with SIGKILL (a crash: no TEARDOWN, no goodbye).
    void Kill() { End(SIGKILL); }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }
    const std::string& error() const { return error_; }

private:
    void End(int sig)
    {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, sig);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        port_ = 0;
        url_.clear();
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
    std::string error_;
};
