/*
 * Stands in for the platform in tests: UDP sockets answer locator, registration, login and account
 * requests, and two optional TCP listeners take log uploads and feature additions. One thread
 * polls every socket and serves each request inline. Handle checks and counts a datagram, builds
 * its answer, and hands it to Answer, which applies the test's rules (drop, hold, wrong sequence,
 * overcount, short, error codes) before sending. The counts, logins, uploads and sessions are
 * shared with the public accessors under one lock, and the Wait methods block on its condition
 * variable. Start binds everything, then starts the thread; Stop wakes it through an eventfd and
 * joins it before closing the sockets.
 */
#include "fakeplatform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "platform_wire.h"

namespace fakeplatform {

using namespace platform_wire;

namespace {

// The "ip:port" text is the key for sessions, held answers and application clients, so two clients
// on one IP differ by port.
std::string AddrText(const sockaddr_in& sa) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Returns the socket, or a negative errno; through getsockname, bound gets the real port, which
// differs from port when port is 0.
int BindUdp(const std::string& address, int port, uint16_t* bound, std::string* error) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -errno;
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    // A bad address text fails with -EINVAL and no socket is left open.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        close(s);
        if (error) *error = "not an IPv4 address: " + address;
        return -EINVAL;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        int e = errno;
        close(s);
        if (error) *error = "cannot bind " + address + ":" + std::to_string(port) + ": " + strerror(e);
        return -e;
    }
    socklen_t len = sizeof(sa);
    // The port the system gave, which the caller reports back to the test.
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return s;
}

// Same contract as BindUdp; SO_REUSEADDR lets a new run take a port still held by an old
// connection, and the backlog is 8.
int BindTcp(const std::string& address, int port, uint16_t* bound, std::string* error) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -errno;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(s, 8) != 0) {
        int e = errno;
        close(s);
        if (error) *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(e);
        return -e;
    }
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return s;
}

// Reads exactly len bytes; false on end, error or time-out.
bool ReadAll(int s, uint8_t* p, size_t len) {
    // recv may return fewer bytes than asked, so it loops; a 0 return is the peer closing, and a
    // negative one includes the receive time-out Run sets.
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(s, p + got, len - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// A device record: name, a serial made as "SN-" plus the license, the license, then object,
// organisation and online words; the memset leaves every other byte of the record zero.
void PutDevice(uint8_t* at, const Device& d) {
    memset(at, 0, kPlatformDeviceLen);
    put_text(at, 32, d.name.c_str());
    put_text(at + 32, 64, ("SN-" + d.license).c_str());
    put_text(at + 96, 64, d.license.c_str());
    put32(at + 160, d.objId);
    put32(at + 164, d.orgId);
    put32(at + 168, d.online);
    put16(at + 184, 1);   // one video channel
}

// Where the count of a list answer sits, and its width (0: no list).
size_t CountAt(uint32_t answerType, size_t* width) {
    *width = 4;
    // Offsets are into the answer body and match where Handle writes each count, for example 20
    // for the device and object lists and the single byte at 68 for the feature list.
    switch (answerType) {
    case kDeviceListAnswer:
    case kObjListAnswer:
        return 20;
    case kActivateDevicesAnswer:
        return 24;
    case kDeviceFeatureAnswer:
        *width = 1;
        return 68;
    default:
        *width = 0;
        return 0;
    }
}

}  // namespace

// Fields above the lock are set by Start before the thread runs; the config's accounts and cameras
// also change later, but only under the lock.
struct Server::Impl {
    Config config;
    // Host text put into registration answers and assist URLs; Start uses the bind address when no
    // advertise address is configured.
    std::string advertise;
    // Port of the platform socket, told to clients in registration answers.
    uint16_t platformPort = 0;
    std::vector<int> socks;   // locator, device locator, platform (those configured)
    // Socket that notices go out from, so clients see them come from the platform port.
    int platformSock = -1;
    // -1 when no log port is configured, the same for featureListen.
    int logListen = -1;
    int featureListen = -1;
    uint16_t featurePort = 0;
    // An eventfd; one write to it ends Run.
    int wake = -1;
    std::thread thread;
    bool verbose = false;

    // Key pair; used by the server thread only once started.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_rsa_context rsa;
    // Raw modulus bytes as exported, sent in the application registration answer.
    uint8_t modulus[kModulusLen] = {};

    mutable std::mutex lock;   // guards everything below
    // Notified on each counted request, login, upload and feature addition; WaitRequests and
    // WaitUploads sleep on it.
    mutable std::condition_variable changed;
    std::vector<Rule> rules;
    // Count by request type, including types refused or not served.
    std::map<uint32_t, size_t> requests;
    std::vector<LoginRecord> logins;
    std::map<std::string, std::string> sessions;   // client address -> session
    std::map<std::string, std::vector<std::vector<uint8_t>>> held;   // client address -> late answers
    // Only application logins land here; Notify sends to these addresses.
    std::map<std::string, sockaddr_in> appClients;   // logged-in application clients by address
    std::vector<Upload> uploads;
    std::vector<FeatureAdd> featureAdds;
    std::vector<std::string> activated;
    std::vector<std::vector<uint32_t>> subUsers;
    // Each notice takes the next number, under the lock.
    uint32_t noticeSeq = 0x40000000;
    // Drives the session texts; NewSession takes it under the lock.
    std::mt19937 rng{std::random_device{}()};

    // The contexts must be initialised before MakeKey seeds or uses them; the RSA context uses
    // PKCS#1 v1.5.
    Impl() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    }
    ~Impl() {
        mbedtls_rsa_free(&rsa);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    // The DRBG is seeded once from the entropy source and the personalisation string, then feeds
    // both key generation and Decrypt's blinding.
    int MakeKey(std::string* error) {
        static const char kPers[] = "fakeplatform";
        int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                       reinterpret_cast<const unsigned char*>(kPers), sizeof(kPers));
        // A 512-bit key is the platform's wire format; the generator may
        // yield a shorter modulus now and then, which clients refuse.
        for (int tries = 0; rc == 0 && tries < 16; ++tries) {
            // Public exponent 65537; any generator error ends the tries.
            rc = mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, 512, 65537);
            if (rc != 0) break;
            // Writes the modulus big-endian into the fixed buffer.
            rc = mbedtls_rsa_export_raw(&rsa, modulus, sizeof(modulus), nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                        0);
            // A set top bit means the modulus fills the whole width; otherwise another key is
            // made, up to 16 tries.
            if (rc == 0 && (modulus[0] & 0x80)) return 0;
        }
        // After 16 short keys rc is still 0, so the error text carries 0.
        if (error) *error = "cannot generate the RSA key pair: " + std::to_string(rc);
        return -EIO;
    }

    // Decrypts a 64-byte login field into its text; empty on failure.
    std::string Decrypt(const uint8_t* field) {
        uint8_t out[kModulusLen];
        // The raw private operation removes no padding, so the text is read up to the first NUL
        // within 64 bytes of the result.
        if (mbedtls_rsa_private(&rsa, mbedtls_ctr_drbg_random, &drbg, field, out) != 0) return std::string();
        return std::string(reinterpret_cast<const char*>(out), strnlen(reinterpret_cast<const char*>(out), 64));
    }

    // The rule for a request type, consuming one use; false when none.
    bool TakeRule(uint32_t type, Rule* out) {
        std::lock_guard<std::mutex> lk(lock);
        // Rules are checked in the order they were added; the first of the type wins.
        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if (it->type != type) continue;
            *out = *it;
            // A positive times counts down and the rule goes at zero; times of 0 or less never
            // runs out. The iterator is not used after erase because the method returns.
            if (it->times > 0 && --it->times == 0) rules.erase(it);
            return true;
        }
        return false;
    }

    // "S" and 18 random hex digits.
    std::string NewSession() {
        static const char kHex[] = "0123456789abcdef";
        std::string s = "S";
        std::lock_guard<std::mutex> lk(lock);
        for (int i = 0; i < 18; ++i) s += kHex[rng() % 16];
        return s;   // 19 characters and the NUL fill the 20-byte field
    }

    void SendRaw(int sock, const sockaddr_in& to, const uint8_t* data, size_t len) {
        // The sendto result is ignored: a datagram that fails to go is simply lost, as on a real
        // link.
        sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    // Sends an answer, first whatever late answers wait for this client,
    // then applies the rule of the request type.
    void Answer(int sock, const sockaddr_in& to, uint32_t requestType, Message& msg) {
        // Held answers go out only when the same address sends its next request, of any type.
        std::vector<std::vector<uint8_t>> late;
        {
            std::lock_guard<std::mutex> lk(lock);
            auto it = held.find(AddrText(to));
            if (it != held.end()) {
                late.swap(it->second);
                held.erase(it);
            }
        }
        // Late answers go before the new one, so the client sees stale sequence numbers first.
        for (const auto& d : late) SendRaw(sock, to, d.data(), d.size());
        Rule rule;
        // With no rule for the type, the answer goes out unchanged.
        if (!TakeRule(requestType, &rule)) {
            SendRaw(sock, to, msg.data, msg.len);
            return;
        }
        switch (rule.action) {
        case Action::kDrop:
            return;
        // Nothing goes out now; the whole answer waits in held for this address.
        case Action::kLate: {
            std::lock_guard<std::mutex> lk(lock);
            held[AddrText(to)].emplace_back(msg.data, msg.data + msg.len);
            return;
        }
        // A copy with the header sequence at offset 4 raised by 1000 goes first, then the true
        // answer.
        case Action::kWrongSeq: {
            Message other = msg;
            put32(other.data + 4, get32(msg.data + 4) + 1000);
            // Content that differs from the true answer, so a client that
            // takes it shows.
            if (other.len > kHeaderLen) put_text(other.body(), 32, "WRONG-SEQUENCE");
            SendRaw(sock, to, other.data, other.len);
            SendRaw(sock, to, msg.data, msg.len);
            return;
        }
        // The answer type at header offset 8 picks the count field; the entries stay as they are,
        // so a device list of 2 says 65535.
        case Action::kOvercount: {
            size_t width = 0;
            size_t at = CountAt(get32(msg.data + 8), &width);
            // Each write is checked against the answer's length so a short body is not overrun.
            if (width == 4 && msg.len >= kHeaderLen + at + 4) put32(msg.body() + at, 0xFFFF);
            if (width == 1 && msg.len > kHeaderLen + at) msg.body()[at] = 0xFF;
            SendRaw(sock, to, msg.data, msg.len);
            return;
        }
        case Action::kShort:
            // The first 10 bytes stop before the length word at offset 20, so the datagram cannot
            // pass as a message; the full answer follows.
            SendRaw(sock, to, msg.data, 10);
            SendRaw(sock, to, msg.data, msg.len);
            return;
        case Action::kOverload:
        case Action::kRelocate:
        // The error answer keeps the prepared answer's type and sequence and has an 18-byte body
        // with the result code.
        case Action::kError: {
            Message err;
            uint32_t code = rule.action == Action::kOverload   ? kResultOverload
                            : rule.action == Action::kRelocate ? kResultRelocate
                                                               : rule.value;
            err.start(get32(msg.data + 8), get32(msg.data + 4), 18, code);
            // Only a relocation fills the body: the rule's host text in 16 bytes and its port
            // after.
            if (rule.action == Action::kRelocate) {
                put_text(err.body(), 16, rule.host.c_str());
                put16(err.body() + 16, rule.port);
            }
            SendRaw(sock, to, err.data, err.len);
            return;
        }
        }
    }

    // A count word, then up to kMaxLocators entries of a 64-byte domain and a 32-byte IP at
    // kLocatorEntryLen apart.
    void PutLocatorList(uint8_t* at) {
        size_t n = config.locators.size() < size_t(kMaxLocators) ? config.locators.size() : size_t(kMaxLocators);
        put32(at, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            put_text(at + 4 + i * kLocatorEntryLen, 64, config.locators[i].domain.c_str());
            put_text(at + 4 + i * kLocatorEntryLen + 64, 32, config.locators[i].ip.c_str());
        }
    }

    // Tells the client its own address as seen from here: "UDP" at 4, the IP text at 38 and the
    // port at 54.
    void PutAddressRecord(uint8_t* at, const sockaddr_in& client) {
        put32(at, 0xFFFFFFFFu);
        memcpy(at + 4, "UDP", 3);
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &client.sin_addr, ip, sizeof(ip));
        put_text(at + 38, 16, ip);
        put16(at + 54, ntohs(client.sin_port));
    }

    void Handle(int sock, const uint8_t* data, size_t len, const sockaddr_in& from);
    void ServeLog(int s);
    void ServeFeature(int s);
    void Notify(uint32_t type, const std::function<size_t(uint8_t*)>& fill);
    void Run();
};

void Server::Impl::Handle(int sock, const uint8_t* data, size_t len, const sockaddr_in& from) {
    // Datagrams shorter than a header, with a wrong magic or with a total beyond what arrived are
    // dropped without an answer or a count.
    if (len < kHeaderLen) return;
    Header h = get_header(data);
    if (h.magic != kMagic || h.total < kHeaderLen || h.total > len) return;
    const uint8_t* body = data + kHeaderLen;
    // The body length comes from the header's total, so bytes past it are ignored.
    size_t blen = h.total - kHeaderLen;
    {
        std::lock_guard<std::mutex> lk(lock);
        // Counted before any answer, so refused and unserved requests count too.
        ++requests[h.type];
        changed.notify_all();
    }
    if (verbose) fprintf(stderr, "fakeplatform: request 0x%04x seq %u from %s\n", h.type, h.seq, AddrText(from).c_str());
    const std::string client = AddrText(from);
    Message m;

    switch (h.type) {
    case kAppLocatorQuery:
    case kDevLocatorQuery:
        // Answer type is the request type plus one with no body; only the device locator gets
        // config.region, as start's last argument.
        m.start(h.type + 1, h.seq, 0, 0, h.type == kDevLocatorQuery ? config.region : 0);
        Answer(sock, from, h.type, m);
        return;
    case kAppRegServerQuery:
        // Host, port, the modulus at 18 and the locator list after the kPublicKeyLen slot.
        m.start(kAppRegServerAnswer, h.seq, 18 + kPublicKeyLen + 4 + kLocatorEntryLen * config.locators.size());
        put_text(m.body(), 16, advertise.c_str());
        put16(m.body() + 16, platformPort);
        memcpy(m.body() + 18, modulus, kModulusLen);
        PutLocatorList(m.body() + 18 + kPublicKeyLen);
        Answer(sock, from, h.type, m);
        return;
    case kDevRegServerQuery:
        // The device answer has no key: the locator list follows the port directly.
        m.start(kDevRegServerAnswer, h.seq, 18 + 4 + kLocatorEntryLen * config.locators.size());
        put_text(m.body(), 16, advertise.c_str());
        put16(m.body() + 16, platformPort);
        PutLocatorList(m.body() + 18);
        Answer(sock, from, h.type, m);
        return;
    case kAppLogin: {
        // The body must hold both encrypted fields, at 0 and 128.
        if (blen < 260) {
            m.start(kAppLoginAnswer, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        std::string account = Decrypt(body);
        std::string password = Decrypt(body + 128);
        bool ok = false;
        {
            std::lock_guard<std::mutex> lk(lock);
            // Both texts must match one account; a failed decrypt gives empty texts, which match
            // only an account with both empty.
            for (const auto& a : config.accounts) ok = ok || (a.name == account && a.password == password);
            // Refused logins are recorded too; the last field marks a device login.
            logins.push_back({account, ok, false});
            changed.notify_all();
        }
        if (verbose) fprintf(stderr, "fakeplatform: login of [%s] %s\n", account.c_str(), ok ? "accepted" : "refused");
        if (!ok) {
            m.start(kAppLoginAnswer, h.seq, 0, kErrLogin);
            Answer(sock, from, h.type, m);
            return;
        }
        // A new session replaces any earlier one from this address.
        std::string session = NewSession();
        {
            std::lock_guard<std::mutex> lk(lock);
            sessions[client] = session;
            appClients[client] = from;
        }
        // At most 29 organisations, 40 bytes each from body offset 216.
        size_t orgs = config.orgs.size() < 29 ? config.orgs.size() : 29;
        m.start(kAppLoginAnswer, h.seq, 216 + 40 * orgs);
        put32(m.body(), 1);   // role identifier
        put_text(m.body() + 8, kSessionLen, session.c_str());
        PutAddressRecord(m.body() + 28, from);
        put32(m.body() + 84, uint32_t(orgs));
        for (size_t i = 0; i < orgs; ++i) {
            uint8_t* e = m.body() + 216 + 40 * i;
            put32(e, config.orgs[i].id);
            put32(e + 4, config.orgs[i].value);
            put_text(e + 8, 32, config.orgs[i].name.c_str());
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kDevLogin: {
        // A device login is never refused once long enough: the identity is read at 260, up to 63
        // characters, and only recorded.
        if (blen < 398) {
            m.start(kDevLoginAnswer, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        std::string identity = get_text(body, blen, 260, 64, 63);
        std::string session = NewSession();
        {
            std::lock_guard<std::mutex> lk(lock);
            sessions[client] = session;
            logins.push_back({identity, true, true});
            changed.notify_all();
        }
        // Session text at 0 and the address record at 36.
        m.start(kDevLoginAnswer, h.seq, 36 + kAddressRecordLen);
        put_text(m.body(), kSessionLen, session.c_str());
        PutAddressRecord(m.body() + 36, from);
        Answer(sock, from, h.type, m);
        return;
    }
    case kDeviceLicense: {
        // Served before the general login check, so it answers with its own codes; cameras may
        // come from the config or from SetCamera.
        std::string camera = get_text(body, blen, 0, 32, 31);
        std::string license;
        bool loggedIn;
        {
            std::lock_guard<std::mutex> lk(lock);
            loggedIn = sessions.count(client) != 0;
            auto it = config.cameras.find(camera);
            if (it != config.cameras.end()) license = it->second;
        }
        if (!loggedIn) {
            m.start(kDeviceLicenseAnswer, h.seq, 0, kErrNotLoggedIn);
        } else if (license.empty()) {
            m.start(kDeviceLicenseAnswer, h.seq, 0, kErrUnknownCamera);
        } else {
            m.start(kDeviceLicenseAnswer, h.seq, 64);
            put_text(m.body(), 64, license.c_str());
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kCreateNewUser: {
        // Needs no login: a taken name gives kErrUserExists, and an empty name or password
        // overrides it with kErrBadRequest.
        std::string user = get_text(body, blen, 0, 128, 127);
        std::string password = get_text(body, blen, 128, 128, 127);
        uint32_t code = 0;
        {
            std::lock_guard<std::mutex> lk(lock);
            for (const auto& a : config.accounts) code = a.name == user ? kErrUserExists : code;
            if (user.empty() || password.empty()) code = kErrBadRequest;
            if (code == 0) config.accounts.push_back({user, password});
        }
        // Two texts follow the result word: the new account and a greeting.
        m.start(kCreateNewUserAnswer, h.seq, code ? 0 : 132, code);
        if (!code) {
            put_text(m.body() + 4, 64, user.c_str());
            put_text(m.body() + 68, 64, "welcome");
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kModifyUserPwd: {
        // Every account with this name and old password takes the new one; an empty new password
        // leaves all unchanged and gives kErrLogin.
        std::string user = get_text(body, blen, 0, 128, 127);
        std::string oldPw = get_text(body, blen, 128, 128, 127);
        std::string newPw = get_text(body, blen, 256, 128, 127);
        uint32_t code = kErrLogin;
        {
            std::lock_guard<std::mutex> lk(lock);
            for (auto& a : config.accounts) {
                if (a.name == user && a.password == oldPw && !newPw.empty()) {
                    a.password = newPw;
                    code = 0;
                }
            }
        }
        m.start(kModifyUserPwdAnswer, h.seq, 0, code);
        Answer(sock, from, h.type, m);
        return;
    }
    default:
        break;
    }

    // The rest needs a login.
    std::string session;
    {
        std::lock_guard<std::mutex> lk(lock);
        auto it = sessions.find(client);
        if (it != sessions.end()) session = it->second;
    }
    // Without a session for this address, the answer type is assumed to be the request type plus
    // one, with kErrNotLoggedIn.
    if (session.empty()) {
        m.start(h.type + 1, h.seq, 0, kErrNotLoggedIn);
        Answer(sock, from, h.type, m);
        return;
    }
    switch (h.type) {
    case kDeviceList:
    case kObjList: {
        // Object id for the device list, organisation id for the object list.
        uint32_t id = blen >= 4 ? get32(body) : 0;
        // The body must carry this address's session text at offset 36, or the answer is
        // kErrBadRequest.
        if (blen < 56 || get_text(body, blen, 36, kSessionLen, kSessionLen) != session) {
            m.start(h.type + 1, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        if (h.type == kDeviceList) {
            std::vector<const Device*> list;
            for (const auto& d : config.devices)
                if (d.objId == id) list.push_back(&d);
            // At most 6 devices fit an answer; more are left out.
            size_t n = list.size() < 6 ? list.size() : 6;
            m.start(kDeviceListAnswer, h.seq, 24 + kPlatformDeviceLen * n);
            put32(m.body() + 20, uint32_t(n));
            for (size_t i = 0; i < n; ++i) PutDevice(m.body() + 24 + kPlatformDeviceLen * i, *list[i]);
        } else {
            std::vector<const Object*> list;
            for (const auto& o : config.objects)
                if (o.orgId == id) list.push_back(&o);
            // At most 18 objects, 72 bytes each from body offset 24.
            size_t n = list.size() < 18 ? list.size() : 18;
            m.start(kObjListAnswer, h.seq, 24 + 72 * n);
            put32(m.body() + 20, uint32_t(n));
            for (size_t i = 0; i < n; ++i) {
                uint8_t* e = m.body() + 24 + 72 * i;
                put32(e, list[i]->objId);
                put32(e + 4, list[i]->userId);
                put_text(e + 8, 64, list[i]->number.c_str());
            }
        }
        // The session goes at the body's start for both lists, after the entries were written.
        put_text(m.body(), kSessionLen, session.c_str());
        Answer(sock, from, h.type, m);
        return;
    }
    case kCreateSubUser: {
        uint32_t count = blen >= 124 ? get32(body + 120) : 0;
        // The length check is in size_t, so a huge count cannot wrap and pass.
        if (blen < 124 || blen < 124 + 4 * size_t(count)) {
            m.start(kCreateSubUserAnswer, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < count; ++i) ids.push_back(get32(body + 124 + 4 * i));
        {
            std::lock_guard<std::mutex> lk(lock);
            subUsers.push_back(ids);
        }
        m.start(kCreateSubUserAnswer, h.seq, kSessionLen);
        put_text(m.body(), kSessionLen, session.c_str());
        Answer(sock, from, h.type, m);
        return;
    }
    case kActivateDevices: {
        uint32_t count = blen >= 164 ? get32(body + 160) : 0;
        // At most 10 identifiers may be asked for.
        if (blen < 164 || count > 10) {
            m.start(kActivateDevicesAnswer, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        // Only the identifiers the datagram carries are read.
        size_t carried = (blen - 164) / 64;
        size_t n = count < carried ? count : carried;
        m.start(kActivateDevicesAnswer, h.seq, 28 + 68 * n);
        put_text(m.body(), kSessionLen, session.c_str());
        // The word at request offset 52 is echoed at answer offset 20.
        put32(m.body() + 20, get32(body + 52));
        put32(m.body() + 24, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            std::string id = get_text(body, blen, 164 + 64 * i, 64, 63);
            bool known = false;
            // Known means some configured device has this license; every identifier is recorded in
            // activated, known or not.
            for (const auto& d : config.devices) known = known || d.license == id;
            {
                std::lock_guard<std::mutex> lk(lock);
                activated.push_back(id);
            }
            put32(m.body() + 28 + 68 * i, known ? 0 : kErrUnknownDevice);
            put_text(m.body() + 32 + 68 * i, 64, id.c_str());
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kDeviceVersion: {
        // The device id starts at body offset 1, up to 31 characters.
        std::string dev = get_text(body, blen, 1, 32, 31);
        auto it = config.versions.find(dev);
        if (it == config.versions.end()) {
            m.start(kDeviceVersionAnswer, h.seq, 0, kErrUnknownCamera);
        } else {
            m.start(kDeviceVersionAnswer, h.seq, 1 + 64);
            put_text(m.body() + 1, 64, it->second.c_str());
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kAssistAddr: {
        // Type 2 points at the TCP feature listener as host:port; any other type gets a URL path
        // with its number.
        uint32_t type = blen > 64 ? body[64] : 0;
        std::string url = type == 2 ? advertise + ":" + std::to_string(featurePort)
                                    : "http://" + advertise + "/assist/" + std::to_string(type);
        m.start(kAssistAddrAnswer, h.seq, 18 + 64);
        put_text(m.body() + 18, 64, url.c_str());
        Answer(sock, from, h.type, m);
        return;
    }
    case kDeviceFeature: {
        std::string dev = get_text(body, blen, 0, 64, 63);
        // A nonzero flag at 128 asks for the device's master, otherwise for its feature list.
        uint32_t flag = blen >= 132 ? get32(body + 128) : 0;
        if (flag) {
            auto it = config.masters.find(dev);
            m.start(kDeviceFeatureAnswer, h.seq, 69);
            put32(m.body(), 1);
            // An unknown device still gets the 69-byte answer with word 1 at 0, its other bytes as
            // start made them.
            if (it != config.masters.end()) {
                put_text(m.body() + 4, 64, it->second.first.c_str());
                m.body()[68] = uint8_t(it->second.second);
            }
        } else {
            std::vector<const Feature*> list;
            for (const auto& f : config.features)
                if (f.device == dev) list.push_back(&f);
            // At most 19 entries of 68 bytes from offset 69, their count in the byte at 68.
            size_t n = list.size() < 19 ? list.size() : 19;
            m.start(kDeviceFeatureAnswer, h.seq, 69 + 68 * n);
            m.body()[68] = uint8_t(n);
            for (size_t i = 0; i < n; ++i) {
                uint8_t* e = m.body() + 69 + 68 * i;
                put_text(e, 32, list[i]->name.c_str());
                put_text(e + 32, 32, list[i]->text.c_str());
                put32(e + 64, list[i]->value);
            }
        }
        Answer(sock, from, h.type, m);
        return;
    }
    case kDevStatusNoticeAnswer:
    case kDevFirstRegNoticeAnswer:
    case kDevActivateNoticeAnswer:
        return;   // counted above
    default:
        if (verbose) fprintf(stderr, "fakeplatform: request 0x%04x not served\n", h.type);
        return;
    }
}

void Server::Impl::ServeLog(int s) {
    uint8_t head[124];
    // A 124-byte upload head: magic, then the upload type at offset 8.
    if (!ReadAll(s, head, sizeof(head)) || get32(head) != kMagic || get32(head + 8) != kLogUploadHead) return;
    Upload u;
    u.account = get_text(head, sizeof(head), 24, 64, 63);
    u.name = get_text(head, sizeof(head), 88, 32, 31);
    // The declared size is copied in host byte order.
    memcpy(&u.size, head + 120, 4);   // as the sender holds it in memory
    for (;;) {
        uint8_t mh[28];
        if (!ReadAll(s, mh, sizeof(mh))) break;
        uint32_t dataLen;
        memcpy(&dataLen, mh + 24, 4);
        // Each data piece has a 28-byte head whose total at 20 must equal its data length plus 28;
        // a bad head ends the upload.
        if (get32(mh) != kMagic || get32(mh + 8) != kLogUploadData || dataLen > kMaxDatagram - 28 ||
            get32(mh + 20) != dataLen + 28)
            break;
        size_t at = u.data.size();
        u.data.resize(at + dataLen);
        if (!ReadAll(s, u.data.data() + at, dataLen)) {
            // A piece cut short is dropped whole, so data holds only complete pieces.
            u.data.resize(at);
            break;
        }
    }
    // The upload is recorded even when incomplete; whole tells whether the bytes match the
    // declared size. No answer is sent.
    u.whole = u.data.size() == u.size;
    std::lock_guard<std::mutex> lk(lock);
    uploads.push_back(u);
    changed.notify_all();
}

void Server::Impl::ServeFeature(int s) {
    uint8_t msg[124];
    // One 124-byte message per connection: device at 24, value at 56, text at 60.
    if (!ReadAll(s, msg, sizeof(msg)) || get32(msg) != kMagic || get32(msg + 8) != kAddFeature) return;
    FeatureAdd f;
    f.device = get_text(msg, sizeof(msg), 24, 32, 31);
    f.value = get32(msg + 56);
    f.text = get_text(msg, sizeof(msg), 60, 64, 63);
    {
        std::lock_guard<std::mutex> lk(lock);
        featureAdds.push_back(f);
        changed.notify_all();
    }
    Header h;
    h.seq = get32(msg + 4);
    // The answer is a bare header: type kAddFeature plus one, the request's sequence.
    h.type = kAddFeature + 1;
    h.total = kHeaderLen;
    uint8_t answer[kHeaderLen];
    put_header(answer, h);
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
    send(s, answer, sizeof(answer), MSG_NOSIGNAL);
}

void Server::Impl::Notify(uint32_t type, const std::function<size_t(uint8_t*)>& fill) {
    std::map<std::string, sockaddr_in> clients;
    {
        std::lock_guard<std::mutex> lk(lock);
        // The client list is copied so the lock is not held while fill runs or datagrams go out.
        clients = appClients;
    }
    for (const auto& kv : clients) {
        std::string session;
        uint32_t seq;
        {
            std::lock_guard<std::mutex> lk(lock);
            session = sessions[kv.first];
            seq = noticeSeq++;
        }
        Message m;
        // Started with an empty body; fill writes it and returns its length.
        m.start(type, seq, 0);
        size_t bodyLen = fill(m.body());
        // The session is written after fill, over the body's first kSessionLen bytes, so fill's
        // entries start at offset 20.
        put_text(m.body(), kSessionLen, session.c_str());
        m.len = kHeaderLen + bodyLen;
        // The header's total at offset 20 is fixed up now that the length is known.
        put32(m.data + 20, uint32_t(m.len));
        SendRaw(platformSock, kv.second, m.data, m.len);
    }
}

void Server::Impl::Run() {
    std::vector<pollfd> fds;
    // The wake eventfd goes last, so fds.back() is always it.
    for (int s : socks) fds.push_back({s, POLLIN, 0});
    if (logListen >= 0) fds.push_back({logListen, POLLIN, 0});
    if (featureListen >= 0) fds.push_back({featureListen, POLLIN, 0});
    fds.push_back({wake, POLLIN, 0});
    uint8_t buf[kMaxDatagram];
    for (;;) {
        // Waits without a time-out; a signal retries, any other error ends the thread.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake ends the thread even if other sockets are ready.
        if (fds.back().revents) return;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            if (fds[i].fd == logListen || fds[i].fd == featureListen) {
                // Connections are served inline, one at a time, so each blocks every UDP socket;
                // the 5 s time-outs bound how long.
                int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                timeval tv = {5, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
                setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
                if (fds[i].fd == logListen) {
                    ServeLog(c);
                } else {
                    ServeFeature(c);
                }
                close(c);
                continue;
            }
            sockaddr_in from;
            socklen_t fl = sizeof(from);
            // MSG_DONTWAIT keeps a readiness that went stale from blocking; one datagram per
            // socket is taken each round.
            ssize_t n = recvfrom(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0) Handle(fds[i].fd, buf, size_t(n), from);
        }
    }
}

Server::Server() : impl_(new Impl) {}

Server::~Server() { Stop(); }

int Server::Start(const Config& config, std::string* error) {
    // -EBUSY while the thread runs.
    if (impl_->thread.joinable()) return -EBUSY;
    impl_->config = config;
    impl_->advertise = config.advertise.empty() ? config.bind : config.advertise;
    impl_->verbose = verbose_;
    // The key is made before any socket is bound, so a key failure leaves nothing open.
    int rc = impl_->MakeKey(error);
    if (rc != 0) return rc;
    // In this order; a negative port skips that socket, and each bound port lands in the matching
    // public member.
    struct Want {
        int port;
        uint16_t* out;
    } wants[] = {{config.locatorPort, &locatorPort_},
                 {config.deviceLocatorPort, &deviceLocatorPort_},
                 {config.platformPort, &platformPort_}};
    for (const Want& w : wants) {
        if (w.port < 0) continue;
        int s = BindUdp(config.bind, w.port, w.out, error);
        if (s < 0) {
            for (int o : impl_->socks) close(o);
            impl_->socks.clear();
            return s;
        }
        impl_->socks.push_back(s);
    }
    // Notices go from the last bound socket, the platform one when it is configured.
    impl_->platformSock = impl_->socks.back();
    impl_->platformPort = platformPort_;
    if (config.logPort >= 0) {
        impl_->logListen = BindTcp(config.bind, config.logPort, &logPort_, error);
        if (impl_->logListen < 0) rc = impl_->logListen;
    }
    // The feature listener is tried only when the log listener came up.
    if (rc == 0 && config.featurePort >= 0) {
        impl_->featureListen = BindTcp(config.bind, config.featurePort, &featurePort_, error);
        if (impl_->featureListen < 0) rc = impl_->featureListen;
    }
    // A failed feature listener is already -1, so only the UDP sockets and the log listener need
    // closing.
    if (rc != 0) {
        for (int o : impl_->socks) close(o);
        impl_->socks.clear();
        if (impl_->logListen >= 0) close(impl_->logListen);
        impl_->logListen = -1;
        return rc;
    }
    // Kept for assist answers of type 2.
    impl_->featurePort = featurePort_;
    impl_->wake = eventfd(0, EFD_CLOEXEC);
    // The thread starts last, once every field it reads is set.
    impl_->thread = std::thread([this] { impl_->Run(); });
    return 0;
}

// Does nothing when not running.
void Server::Stop() {
    if (!impl_->thread.joinable()) return;
    uint64_t one = 1;
    ssize_t w = write(impl_->wake, &one, sizeof(one));
    (void)w;
    // Joined before the sockets close so the thread never polls a closed descriptor. Rules,
    // sessions and records stay as they were.
    impl_->thread.join();
    for (int s : impl_->socks) close(s);
    impl_->socks.clear();
    if (impl_->logListen >= 0) close(impl_->logListen);
    if (impl_->featureListen >= 0) close(impl_->featureListen);
    impl_->logListen = impl_->featureListen = -1;
    close(impl_->wake);
    impl_->wake = -1;
}

// No lock: the modulus is written only in Start, before the thread runs.
std::vector<uint8_t> Server::Modulus() const {
    return std::vector<uint8_t>(impl_->modulus, impl_->modulus + kModulusLen);
}

// Appended: earlier rules of the same type are used first.
void Server::AddRule(const Rule& rule) {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->rules.push_back(rule);
}

void Server::ClearRules() {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->rules.clear();
}

// Under the lock because Handle reads the cameras under it.
void Server::SetCamera(const std::string& cameraId, const std::string& p2pId) {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->config.cameras[cameraId] = p2pId;
}

size_t Server::Requests(uint32_t type) const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    auto it = impl_->requests.find(type);
    return it == impl_->requests.end() ? 0 : it->second;
}

// The predicate is checked first, so this returns true at once when the count is already there;
// false on time-out.
bool Server::WaitRequests(uint32_t type, size_t n, int limitMs) const {
    std::unique_lock<std::mutex> lk(impl_->lock);
    return impl_->changed.wait_for(lk, std::chrono::milliseconds(limitMs), [&] {
        auto it = impl_->requests.find(type);
        return it != impl_->requests.end() && it->second >= n;
    });
}

// A copy, so the caller may read it while the thread goes on.
std::vector<LoginRecord> Server::Logins() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->logins;
}

}  // namespace fakeplatform

namespace fakeplatform {

std::vector<Upload> Server::Uploads() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->uploads;
}

// Same as WaitRequests, for the number of recorded uploads.
bool Server::WaitUploads(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> lk(impl_->lock);
    return impl_->changed.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return impl_->uploads.size() >= n; });
}

std::vector<FeatureAdd> Server::FeatureAdds() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->featureAdds;
}

std::vector<std::string> Server::Activated() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->activated;
}

// Includes accounts created and passwords changed through requests.
std::vector<Account> Server::Accounts() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->config.accounts;
}

std::vector<std::vector<uint32_t>> Server::SubUsers() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->subUsers;
}

// At most 11 entries of 116 bytes from offset 24, the count at 20.
void Server::NotifyStatus(const std::vector<StatusEntry>& entries) {
    impl_->Notify(kDevStatusNotice, [&](uint8_t* b) {
        size_t n = entries.size() < 11 ? entries.size() : 11;
        put32(b + 20, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            uint8_t* e = b + 24 + 116 * i;
            put_text(e, 32, entries[i].name.c_str());
            put_text(e + 32, 64, entries[i].license.c_str());
            put32(e + 100, entries[i].online);
            put32(e + 104, entries[i].status);
            put64(e + 108, entries[i].updateTime);
        }
        return 24 + 116 * n;
    });
}

// At most 6 device records, the same layout as a device list answer.
void Server::NotifyDevices(uint32_t type, const std::vector<Device>& devices) {
    impl_->Notify(type, [&](uint8_t* b) {
        size_t n = devices.size() < 6 ? devices.size() : 6;
        put32(b + 20, uint32_t(n));
        for (size_t i = 0; i < n; ++i) PutDevice(b + 24 + kPlatformDeviceLen * i, devices[i]);
        return 24 + kPlatformDeviceLen * n;
    });
}

}  // namespace fakeplatform
