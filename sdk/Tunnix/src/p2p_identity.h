// license.dat: the client's identity text and the list of platform locator
// servers, one 1084-byte little-endian record that is the whole file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#pragma pack(push, 1)
struct P2pServerEntry {
    char domain[64];   // NUL-terminated
    char ip[16];       // dotted IPv4, NUL-terminated
};

struct P2pIdentity_S {
    char identity[64];        // account name (application role) or "<peer id>,<listen text>" (device)
    uint8_t reserved1[116];   // kept unchanged by the writer
    char marker[8];           // "A996048" and a NUL
    uint32_t orgId;           // organisation id (device role)
    uint8_t reserved2[64];    // kept unchanged by the writer
    int32_t serverCount;      // 0..10
    P2pServerEntry servers[10];
    uint8_t reserved3[24];
};
#pragma pack(pop)

static_assert(sizeof(P2pServerEntry) == 80, "server entry is 80 bytes");
static_assert(sizeof(P2pIdentity_S) == 1084, "license.dat record is 1084 bytes");
static_assert(offsetof(P2pIdentity_S, marker) == 180, "marker at 180");
static_assert(offsetof(P2pIdentity_S, orgId) == 188, "organisation id at 188");
static_assert(offsetof(P2pIdentity_S, serverCount) == 256, "server count at 256");
static_assert(offsetof(P2pIdentity_S, servers) == 260, "server list at 260");
static_assert(offsetof(P2pIdentity_S, reserved3) == 1060, "reserved tail at 1060");

constexpr int kP2pMaxServers = 10;
constexpr const char* kP2pIdentityMarker = "A996048";
constexpr const char* kP2pIdentityFileName = "license.dat";

// Reader results.
enum P2pIdentityResult {
    P2P_IDENTITY_OK = 0,
    P2P_IDENTITY_MISSING = -1,     // the file cannot be opened
    P2P_IDENTITY_NO_MARKER = -3,   // no format marker: not our record
    P2P_IDENTITY_BAD_COUNT = -4,   // server count outside 0..10
    P2P_IDENTITY_NO_ID = -5,       // device role: no identity text
};

// Path of the identity file in a log folder.
std::string p2p_identity_path(const std::string& logDir);

// Application role. Reads the record; a file shorter than the record reads
// as zeros after its end, nothing is read past it, and every text field is
// terminated within its width. On a missing file the record is zeroed.
// A record without the marker or with a count outside 0..10 is reported;
// the caller then goes on with an empty server list.
int p2p_identity_read_client(const std::string& path, P2pIdentity_S* record);
// Device role: as the client reader, and the identity text must not be
// empty (the device listens under it).
int p2p_identity_read_device(const std::string& path, P2pIdentity_S* record);

// Writes the record's server count and entries into the file, keeping every
// other stored field; writes the marker. A missing file is created. The new
// content goes to a temporary file that replaces the old one, so a crash
// leaves either the old or the new record. Writes are serialised.
// A file that is not a record of ours (longer than 1084 bytes, no marker, a
// count outside 0..10) is kept aside byte for byte as
// "license.dat.damaged-<yyyyMMdd>-<hhmmss>" and a new record made; a file
// without its owner's write bit is never written; one that cannot be opened
// (another user's, a folder in its place) is left as it is.
// 0, or -2 when the file was not written.
int p2p_identity_write_servers(const std::string& path, const P2pIdentity_S& record);

// Why the last write left the identity file as it was (it cannot be opened,
// kept aside or written); "" when the last write went through or the file is
// only read-only. Process-wide.
std::string p2p_identity_problem();

// Drops entries of no use (count clamped to 0..10, texts terminated).
void p2p_identity_sanitise(P2pIdentity_S* record);
