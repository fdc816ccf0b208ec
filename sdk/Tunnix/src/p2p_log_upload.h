// The library's log upload: the log files of the log folder are joined into
// one file and streamed over TCP to the platform's log server, at most one
// upload a minute. The thread is joined by Stop (and the destructor).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct P2pLogUploadOptions {
    uint32_t delayMs = 4000;              // pause before an upload starts
    int64_t minGapSec = 61;               // an upload starts no sooner after the previous one
    uint64_t sizeLimit = 2097152;         // a log file larger than this is left out
    uint32_t timeoutMs = 5000;            // send and receive waits of the connection
    std::string defaultServer;            // used when the platform names no log server
    uint16_t defaultPort = 8845;
    std::function<int64_t()> clock;       // seconds; null: the system's wall clock
};

class P2pLogUpload {
public:
    // serverAddr: the platform's log server (address text of 16 bytes and
    // port); negative when unknown.
    P2pLogUpload(const std::string& logDir, const std::string& account,
                 std::function<int(char* address, uint16_t* port)> serverAddr, const P2pLogUploadOptions& options);
    ~P2pLogUpload();

    // Starts an upload unless one started less than minGapSec ago. 0.
    int Start();
    // Stops a running upload and joins its thread.
    void Stop();
    // Uploads started so far.
    int Started() const;

private:
    void Run();
    int64_t Now() const;
    bool Pause(uint32_t ms);   // false when stopped meanwhile

    const std::string m_dir;
    const std::string m_account;
    const std::function<int(char*, uint16_t*)> m_serverAddr;
    const P2pLogUploadOptions m_opt;

    mutable std::mutex m_lock;          // guards everything below
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_haveLast = false;
    int64_t m_last = 0;                 // start of the last upload (seconds)
    int m_started = 0;
    std::thread m_thread;
};

// The archive's file name for an account and a local time:
// "<account>_YYYYMMDDhhmmss.txt", the account reduced to letters, digits,
// '-' and '_' (others become '_') and cut so that the name fits the upload
// head's 31 characters.
std::string p2p_log_archive_name(const std::string& account, int64_t seconds);
