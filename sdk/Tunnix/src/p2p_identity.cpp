#include "p2p_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "p2p_log.h"

namespace {

std::mutex g_writeMutex;  // one identity-file write at a time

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

}  // namespace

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
    memset(&stored, 0, sizeof(stored));
    if (FILE* f = fopen(path.c_str(), "rb")) {
        size_t got = fread(&stored, 1, sizeof(stored), f);
        (void)got;
        fclose(f);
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
        p2p_log(P2P_LOG_ERROR, "can not open file to write devinfo!\n");
        unlink(tmp.c_str());
        return -2;
    }
    // The rename is kept only once the folder is synced.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}
