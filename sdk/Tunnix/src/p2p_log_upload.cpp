#include "p2p_log_upload.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "p2p_log.h"
#include "p2p_sys.h"

namespace {

constexpr uint32_t kUploadHead = 0x2018;
constexpr uint32_t kUploadData = 0x201A;
constexpr size_t kDataPiece = 1372;

void PutHeader(uint8_t* p, uint32_t type, uint32_t total) {
    memset(p, 0, 24);
    p2p_put_be32(p, 0x5A5A5A5A);
    p2p_put_be32(p + 8, type);
    p2p_put_be32(p + 20, total);
}

bool SendAll(int s, const uint8_t* p, size_t len) {
    while (len > 0) {
        ssize_t n = send(s, p, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

std::string p2p_log_archive_name(const std::string& account, int64_t seconds) {
    std::string safe;
    for (char c : account) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += ok ? c : '_';
    }
    if (safe.empty()) safe = "client";
    // "_" + 14 digits + ".txt" leave 12 characters of the 31.
    if (safe.size() > 12) safe.resize(12);
    time_t t = time_t(seconds);
    struct tm lt;
    localtime_r(&t, &lt);
    char stamp[80];
    snprintf(stamp, sizeof(stamp), "_%04d%02d%02d%02d%02d%02d.txt", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return safe + stamp;
}

P2pLogUpload::P2pLogUpload(const std::string& logDir, const std::string& account,
                           std::function<int(char*, uint16_t*)> serverAddr, const P2pLogUploadOptions& options)
    : m_dir(logDir), m_account(account), m_serverAddr(std::move(serverAddr)), m_opt(options) {}

P2pLogUpload::~P2pLogUpload() { Stop(); }

int64_t P2pLogUpload::Now() const {
    if (m_opt.clock) return m_opt.clock();
    int64_t s = 0, us = 0;
    sys_gettimeofday(&s, &us);
    return s;
}

int P2pLogUpload::Started() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_started;
}

int P2pLogUpload::Start() {
    int64_t now = Now();
    std::thread previous;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_stop) return 0;
        if (m_haveLast && (now < m_last || now - m_last < m_opt.minGapSec)) {
            p2p_log(P2P_LOG_INFO, "client log is uploading.\n");
            return 0;
        }
        m_haveLast = true;
        m_last = now;
        ++m_started;
        previous = std::move(m_thread);
    }
    // The previous upload is over or ends soon; it is joined before the next starts.
    if (previous.joinable()) previous.join();
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_stop && !m_thread.joinable()) m_thread = std::thread(&P2pLogUpload::Run, this);
    return 0;
}

void P2pLogUpload::Stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_stop = true;
        m_cv.notify_all();
        t = std::move(m_thread);
    }
    if (t.joinable()) t.join();
}

bool P2pLogUpload::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_lock);
    m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_stop; });
    return !m_stop;
}

void P2pLogUpload::Run() {
    sys_thread_name("tunnix-logup");
    if (!Pause(m_opt.delayMs)) return;
    std::string dir = m_dir;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string logs[2] = {dir + "/p2plog-1.log", dir + "/p2plog.log"};

    char ip[16] = {0};
    uint16_t port = 0;
    if (!m_serverAddr || m_serverAddr(ip, &port) < 0 || ip[0] == '\0') {
        p2p_log(P2P_LOG_INFO, "get cli svr log addr failed!!!try static one.\n");
        snprintf(ip, sizeof(ip), "%s", m_opt.defaultServer.c_str());
        port = m_opt.defaultPort;
    }
    p2p_log(P2P_LOG_INFO, "get upload log cmd,ip %s,port %d\n", ip, int(port));

    // The log files joined, each after a title line: a plain text file, and
    // named so.
    const std::string name = p2p_log_archive_name(m_account, Now());
    const std::string path = dir + "/" + name;
    FILE* archive = p2p_open_private(path.c_str(), "w+");
    if (!archive) {
        p2p_log(P2P_LOG_ERROR, "1fopen file[%s] failed,errno:%d\n", path.c_str(), errno);
        return;
    }
    std::vector<uint8_t> buf(1400);
    for (const std::string& log : logs) {
        FILE* f = fopen(log.c_str(), "rb");
        if (!f) {
            p2p_log(P2P_LOG_INFO, "2fopen file[%s] failed,errno:%d\n", log.c_str(), errno);
            continue;
        }
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        if (size < 0 || uint64_t(size) > m_opt.sizeLimit) {
            p2p_log(P2P_LOG_ERROR, " upload log size abnormal!!!!! filelen[%ld]\n", size);
            fclose(f);
            continue;
        }
        fprintf(archive, "\n------title:%s-------\n", log.c_str());
        long left = size;
        while (left > 0) {
            size_t want = size_t(left) < buf.size() ? size_t(left) : buf.size();
            size_t n = fread(buf.data(), 1, want, f);
            if (n == 0) {
                printf(" upload log fread raw file error.readLen[%d]errno[%d]\n", int(n), errno);
                break;
            }
            fwrite(buf.data(), 1, n, archive);
            left -= long(n);
        }
        fclose(f);
    }
    fflush(archive);
    long archiveSize = ftell(archive);
    fseek(archive, 0, SEEK_SET);

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        p2p_log(P2P_LOG_ERROR, "socket established error: %s\n", strerror(errno));
        fclose(archive);
        return;
    }
    timeval tv;
    tv.tv_sec = m_opt.timeoutMs / 1000;
    tv.tv_usec = (m_opt.timeoutMs % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, ip, &sa.sin_addr) != 1 || connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        p2p_log(P2P_LOG_ERROR, "connect log svr failed.errno[%d].\n", errno);
        close(s);
        fclose(archive);
        return;
    }
    uint8_t head[124];
    PutHeader(head, kUploadHead, sizeof(head));
    snprintf(reinterpret_cast<char*>(head + 24), 64, "%s", m_account.c_str());
    snprintf(reinterpret_cast<char*>(head + 88), 32, "%s", name.c_str());
    uint32_t size32 = uint32_t(archiveSize);
    memcpy(head + 120, &size32, 4);   // as held in memory
    if (!SendAll(s, head, sizeof(head))) {
        p2p_log(P2P_LOG_ERROR, "send upload msg failed!errno[%d].\n", errno);
    } else {
        std::vector<uint8_t> msg(28 + kDataPiece);
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_lock);
                if (m_stop) break;
            }
            size_t n = fread(msg.data() + 28, 1, kDataPiece, archive);
            if (n == 0) {
                if (ferror(archive)) p2p_log(P2P_LOG_ERROR, " upload log fread error.readLen[%d]errno[%d]\n", 0, errno);
                break;
            }
            PutHeader(msg.data(), kUploadData, uint32_t(n + 28));
            uint32_t len32 = uint32_t(n);
            memcpy(msg.data() + 24, &len32, 4);
            if (!SendAll(s, msg.data(), n + 28)) {
                p2p_log(P2P_LOG_ERROR, "send file data failed!errno[%d].\n", errno);
                break;
            }
        }
        p2p_log(P2P_LOG_INFO, "upload log file finished...\n");
    }
    close(s);
    fclose(archive);
}
