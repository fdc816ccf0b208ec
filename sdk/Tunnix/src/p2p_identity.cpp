#include "p2p_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "p2p_log.h"

namespace {

std::mutex g_writeMutex;  // one identity-file write at a time; guards g_problem
std::string g_problem;    // why the last write left the file as it was ("" after a good one)

void Terminate(char* text, size_t width) { text[width - 1] = '\0'; }

// Reads up to one record from the file; the rest stays zero. -1 when it
// cannot be opened.
int ReadRaw(const std::string& path, P2pIdentity_S* record) {
    memset(record, 0, sizeof(*record));
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return P2P_IDENTITY_MISSING;
    size_t got = fread(record, 1, sizeof(*record), f);
    fclose(f);
    (void)got;
    return P2P_IDENTITY_OK;
}

int Check(P2pIdentity_S* record) {
    Terminate(record->identity, sizeof(record->identity));
    for (auto& e : record->servers) {
        Terminate(e.domain, sizeof(e.domain));
        Terminate(e.ip, sizeof(e.ip));
    }
    if (memcmp(record->marker, kP2pIdentityMarker, 8) != 0) return P2P_IDENTITY_NO_MARKER;
    if (record->serverCount < 0 || record->serverCount > kP2pMaxServers) return P2P_IDENTITY_BAD_COUNT;
    return P2P_IDENTITY_OK;
}

// Renames the file to "<path>.damaged-<yyyyMMdd>-<hhmmss>" ("-2", "-3", ...
// when taken) and syncs the folder: nothing of it is lost.
bool KeepAside(const std::string& path, std::string* aside) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    struct stat st {};
    for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    if (rename(path.c_str(), name.c_str()) != 0) return false;
    *aside = name;
    return true;
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// What the file holds now, as the writer starts from it: the stored record
// when it is one of ours, else zeros. A file that is not ours (random bytes,
// another program's) is kept aside first; one that cannot be
// opened, or is read-only, is left as it is: false with *why (empty for a
// read-only file, which is no fault).
bool StartFrom(const std::string& path, P2pIdentity_S* stored, std::string* why) {
    memset(stored, 0, sizeof(*stored));
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return true;  // a new file
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a file");
        return false;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *why = path + " cannot be opened: " + strerror(errno);
        return false;
    }
    uint8_t bytes[sizeof(P2pIdentity_S) + 1];
    const size_t got = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    P2pIdentity_S record;
    memset(&record, 0, sizeof(record));
    memcpy(&record, bytes, got < sizeof(record) ? got : sizeof(record));
    // A record cut short reads as zeros after its end, as the reader takes it.
    const bool ours = got <= sizeof(record) && Check(&record) == P2P_IDENTITY_OK;
    // Whether this process may write the file is the system's to say (its
    // owner, group, ACLs, a read-only mount); root, whom the system lets
    // write anything, still leaves a file that its owner made read-only, and
    // another user's file (replaced by root, it would be lost to its owner).
    const bool readOnly = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ||
                          (geteuid() == 0 && ((st.st_mode & S_IWUSR) == 0 || st.st_uid != 0));
    if (readOnly) {
        // Read-only: served as it is, never written or widened.
        p2p_log(P2P_LOG_INFO, "%s is read-only: the server list is not kept\n", path.c_str());
        if (!ours) p2p_log(P2P_LOG_ERROR, "%s is no identity record of ours\n", path.c_str());
        if (ours || got == 0) return false;
    }
    if (ours) {
        *stored = record;
        return true;
    }
    if (got == 0) return true;  // empty: nothing to keep
    std::string aside;
    if (!KeepAside(path, &aside)) {
        *why = path + " is no identity record of ours and cannot be kept aside: " + strerror(errno);
        return false;
    }
    SyncFolderOf(path);
    p2p_log(P2P_LOG_ERROR, "%s is no identity record of ours (%u bytes): kept as %s, a new one is made\n",
            path.c_str(), unsigned(got > sizeof(record) ? sizeof(record) + 1 : got), aside.c_str());
    return true;
}

}  // namespace

std::string p2p_identity_problem() {
    std::lock_guard<std::mutex> lk(g_writeMutex);
    return g_problem;
}

std::string p2p_identity_path(const std::string& logDir) {
    std::string path = logDir;
    if (path.empty() || path.back() != '/') path += '/';
    return path + kP2pIdentityFileName;
}

void p2p_identity_sanitise(P2pIdentity_S* record) {
    Terminate(record->identity, sizeof(record->identity));
    for (auto& e : record->servers) {
        Terminate(e.domain, sizeof(e.domain));
        Terminate(e.ip, sizeof(e.ip));
    }
    if (record->serverCount < 0) record->serverCount = 0;
    if (record->serverCount > kP2pMaxServers) record->serverCount = kP2pMaxServers;
}

int p2p_identity_read_client(const std::string& path, P2pIdentity_S* record) {
    int rc = ReadRaw(path, record);
    if (rc != P2P_IDENTITY_OK) return rc;
    return Check(record);
}

int p2p_identity_read_device(const std::string& path, P2pIdentity_S* record) {
    int rc = ReadRaw(path, record);
    if (rc != P2P_IDENTITY_OK) return rc;
    rc = Check(record);
    if (rc != P2P_IDENTITY_OK) return rc;
    if (record->identity[0] == '\0') return P2P_IDENTITY_NO_ID;
    return P2P_IDENTITY_OK;
}

int p2p_identity_write_servers(const std::string& path, const P2pIdentity_S& record) {
    std::lock_guard<std::mutex> lk(g_writeMutex);
    P2pIdentity_S stored;
    std::string why;
    if (!StartFrom(path, &stored, &why)) {
        if (!why.empty()) p2p_log(P2P_LOG_ERROR, "%s: left as it is, the server list is not kept\n", why.c_str());
        g_problem = why;
        return -2;
    }
    memcpy(stored.marker, kP2pIdentityMarker, 8);
    int count = record.serverCount;
    if (count < 0) count = 0;
    if (count > kP2pMaxServers) count = kP2pMaxServers;
    stored.serverCount = count;
    memcpy(stored.servers, record.servers, sizeof(P2pServerEntry) * size_t(count));

    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd >= 0) fchmod(fd, 0600);  // the client's identity: the user's alone
    if (fd < 0) {
        g_problem = path + " cannot be written: " + strerror(errno);
        p2p_log(P2P_LOG_ERROR, "can not open file to write devinfo!\n");
        return -2;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&stored);
    size_t done = 0;
    while (done < sizeof(stored)) {
        ssize_t n = write(fd, p + done, sizeof(stored) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == sizeof(stored) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        p2p_log(P2P_LOG_ERROR, "can not open file to write devinfo!\n");
        unlink(tmp.c_str());
        g_problem = path + " cannot be written: " + strerror(err);
        return -2;
    }
    // The rename is kept only once the folder is synced.
    SyncFolderOf(path);
    g_problem.clear();
    return 0;
}
