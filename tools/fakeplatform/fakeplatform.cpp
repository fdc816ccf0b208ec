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
#include <random>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "platform_wire.h"

namespace fakeplatform {

using namespace platform_wire;

namespace {

std::string AddrText(const sockaddr_in& sa) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

int BindUdp(const std::string& address, int port, uint16_t* bound, std::string* error) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -errno;
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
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
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return s;
}

}  // namespace

struct Server::Impl {
    Config config;
    std::string advertise;
    uint16_t platformPort = 0;
    std::vector<int> socks;   // locator, device locator, platform (those configured)
    int wake = -1;
    std::thread thread;
    bool verbose = false;

    // Key pair; used by the server thread only once started.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_rsa_context rsa;
    uint8_t modulus[kModulusLen] = {};

    mutable std::mutex lock;   // guards everything below
    mutable std::condition_variable changed;
    std::vector<Rule> rules;
    std::map<uint32_t, size_t> requests;
    std::vector<LoginRecord> logins;
    std::map<std::string, std::string> sessions;   // client address -> session
    std::map<std::string, std::vector<std::vector<uint8_t>>> held;   // client address -> late answers
    std::mt19937 rng{std::random_device{}()};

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

    int MakeKey(std::string* error) {
        static const char kPers[] = "fakeplatform";
        int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                       reinterpret_cast<const unsigned char*>(kPers), sizeof(kPers));
        // A 512-bit key is the platform's wire format; the generator may
        // yield a shorter modulus now and then, which clients refuse.
        for (int tries = 0; rc == 0 && tries < 16; ++tries) {
            rc = mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, 512, 65537);
            if (rc != 0) break;
            rc = mbedtls_rsa_export_raw(&rsa, modulus, sizeof(modulus), nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                        0);
            if (rc == 0 && (modulus[0] & 0x80)) return 0;
        }
        if (error) *error = "cannot generate the RSA key pair: " + std::to_string(rc);
        return -EIO;
    }

    // Decrypts a 64-byte login field into its text; empty on failure.
    std::string Decrypt(const uint8_t* field) {
        uint8_t out[kModulusLen];
        if (mbedtls_rsa_private(&rsa, mbedtls_ctr_drbg_random, &drbg, field, out) != 0) return std::string();
        return std::string(reinterpret_cast<const char*>(out), strnlen(reinterpret_cast<const char*>(out), 64));
    }

    // The rule for a request type, consuming one use; false when none.
    bool TakeRule(uint32_t type, Rule* out) {
        std::lock_guard<std::mutex> lk(lock);
        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if (it->type != type) continue;
            *out = *it;
            if (it->times > 0 && --it->times == 0) rules.erase(it);
            return true;
        }
        return false;
    }

    std::string NewSession() {
        static const char kHex[] = "0123456789abcdef";
        std::string s = "S";
        std::lock_guard<std::mutex> lk(lock);
        for (int i = 0; i < 18; ++i) s += kHex[rng() % 16];
        return s;   // 19 characters and the NUL fill the 20-byte field
    }

    void SendRaw(int sock, const sockaddr_in& to, const uint8_t* data, size_t len) {
        sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    // Sends an answer, first whatever late answers wait for this client,
    // then applies the rule of the request type.
    void Answer(int sock, const sockaddr_in& to, uint32_t requestType, Message& msg) {
        std::vector<std::vector<uint8_t>> late;
        {
            std::lock_guard<std::mutex> lk(lock);
            auto it = held.find(AddrText(to));
            if (it != held.end()) {
                late.swap(it->second);
                held.erase(it);
            }
        }
        for (const auto& d : late) SendRaw(sock, to, d.data(), d.size());
        Rule rule;
        if (!TakeRule(requestType, &rule)) {
            SendRaw(sock, to, msg.data, msg.len);
            return;
        }
        switch (rule.action) {
        case Action::kDrop:
            return;
        case Action::kLate: {
            std::lock_guard<std::mutex> lk(lock);
            held[AddrText(to)].emplace_back(msg.data, msg.data + msg.len);
            return;
        }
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
        case Action::kShort:
            SendRaw(sock, to, msg.data, 10);
            SendRaw(sock, to, msg.data, msg.len);
            return;
        case Action::kOverload:
        case Action::kRelocate:
        case Action::kError: {
            Message err;
            uint32_t code = rule.action == Action::kOverload   ? kResultOverload
                            : rule.action == Action::kRelocate ? kResultRelocate
                                                               : rule.value;
            err.start(get32(msg.data + 8), get32(msg.data + 4), 18, code);
            if (rule.action == Action::kRelocate) {
                put_text(err.body(), 16, rule.host.c_str());
                put16(err.body() + 16, rule.port);
            }
            SendRaw(sock, to, err.data, err.len);
            return;
        }
        }
    }

    void PutLocatorList(uint8_t* at) {
        size_t n = config.locators.size() < size_t(kMaxLocators) ? config.locators.size() : size_t(kMaxLocators);
        put32(at, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            put_text(at + 4 + i * kLocatorEntryLen, 64, config.locators[i].domain.c_str());
            put_text(at + 4 + i * kLocatorEntryLen + 64, 32, config.locators[i].ip.c_str());
        }
    }

    void PutAddressRecord(uint8_t* at, const sockaddr_in& client) {
        put32(at, 0xFFFFFFFFu);
        memcpy(at + 4, "UDP", 3);
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &client.sin_addr, ip, sizeof(ip));
        put_text(at + 38, 16, ip);
        put16(at + 54, ntohs(client.sin_port));
    }

    void Handle(int sock, const uint8_t* data, size_t len, const sockaddr_in& from);
    void Run();
};

void Server::Impl::Handle(int sock, const uint8_t* data, size_t len, const sockaddr_in& from) {
    if (len < kHeaderLen) return;
    Header h = get_header(data);
    if (h.magic != kMagic || h.total < kHeaderLen || h.total > len) return;
    const uint8_t* body = data + kHeaderLen;
    size_t blen = h.total - kHeaderLen;
    {
        std::lock_guard<std::mutex> lk(lock);
        ++requests[h.type];
        changed.notify_all();
    }
    if (verbose) fprintf(stderr, "fakeplatform: request 0x%04x seq %u from %s\n", h.type, h.seq, AddrText(from).c_str());
    const std::string client = AddrText(from);
    Message m;

    switch (h.type) {
    case kAppLocatorQuery:
    case kDevLocatorQuery:
        m.start(h.type + 1, h.seq, 0, 0, h.type == kDevLocatorQuery ? config.region : 0);
        Answer(sock, from, h.type, m);
        return;
    case kAppRegServerQuery:
        m.start(kAppRegServerAnswer, h.seq, 18 + kPublicKeyLen + 4 + kLocatorEntryLen * config.locators.size());
        put_text(m.body(), 16, advertise.c_str());
        put16(m.body() + 16, platformPort);
        memcpy(m.body() + 18, modulus, kModulusLen);
        PutLocatorList(m.body() + 18 + kPublicKeyLen);
        Answer(sock, from, h.type, m);
        return;
    case kDevRegServerQuery:
        m.start(kDevRegServerAnswer, h.seq, 18 + 4 + kLocatorEntryLen * config.locators.size());
        put_text(m.body(), 16, advertise.c_str());
        put16(m.body() + 16, platformPort);
        PutLocatorList(m.body() + 18);
        Answer(sock, from, h.type, m);
        return;
    case kAppLogin: {
        if (blen < 260) {
            m.start(kAppLoginAnswer, h.seq, 0, kErrBadRequest);
            Answer(sock, from, h.type, m);
            return;
        }
        std::string account = Decrypt(body);
        std::string password = Decrypt(body + 128);
        bool ok = false;
        for (const auto& a : config.accounts) ok = ok || (a.name == account && a.password == password);
        {
            std::lock_guard<std::mutex> lk(lock);
            logins.push_back({account, ok, false});
            changed.notify_all();
        }
        if (verbose) fprintf(stderr, "fakeplatform: login of [%s] %s\n", account.c_str(), ok ? "accepted" : "refused");
        if (!ok) {
            m.start(kAppLoginAnswer, h.seq, 0, kErrLogin);
            Answer(sock, from, h.type, m);
            return;
        }
        std::string session = NewSession();
        {
            std::lock_guard<std::mutex> lk(lock);
            sessions[client] = session;
        }
        m.start(kAppLoginAnswer, h.seq, 216);
        put32(m.body(), 1);   // role identifier
        put_text(m.body() + 8, kSessionLen, session.c_str());
        PutAddressRecord(m.body() + 28, from);
        put32(m.body() + 84, 0);
        Answer(sock, from, h.type, m);
        return;
    }
    case kDevLogin: {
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
        m.start(kDevLoginAnswer, h.seq, 36 + kAddressRecordLen);
        put_text(m.body(), kSessionLen, session.c_str());
        PutAddressRecord(m.body() + 36, from);
        Answer(sock, from, h.type, m);
        return;
    }
    case kDeviceLicense: {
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
    default:
        if (verbose) fprintf(stderr, "fakeplatform: request 0x%04x not served\n", h.type);
        return;
    }
}

void Server::Impl::Run() {
    std::vector<pollfd> fds;
    for (int s : socks) fds.push_back({s, POLLIN, 0});
    fds.push_back({wake, POLLIN, 0});
    uint8_t buf[kMaxDatagram];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents) return;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from;
            socklen_t fl = sizeof(from);
            ssize_t n = recvfrom(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0) Handle(fds[i].fd, buf, size_t(n), from);
        }
    }
}

Server::Server() : impl_(new Impl) {}

Server::~Server() { Stop(); }

int Server::Start(const Config& config, std::string* error) {
    if (impl_->thread.joinable()) return -EBUSY;
    impl_->config = config;
    impl_->advertise = config.advertise.empty() ? config.bind : config.advertise;
    impl_->verbose = verbose_;
    int rc = impl_->MakeKey(error);
    if (rc != 0) return rc;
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
    impl_->platformPort = platformPort_;
    impl_->wake = eventfd(0, EFD_CLOEXEC);
    impl_->thread = std::thread([this] { impl_->Run(); });
    return 0;
}

void Server::Stop() {
    if (!impl_->thread.joinable()) return;
    uint64_t one = 1;
    ssize_t w = write(impl_->wake, &one, sizeof(one));
    (void)w;
    impl_->thread.join();
    for (int s : impl_->socks) close(s);
    impl_->socks.clear();
    close(impl_->wake);
    impl_->wake = -1;
}

std::vector<uint8_t> Server::Modulus() const {
    return std::vector<uint8_t>(impl_->modulus, impl_->modulus + kModulusLen);
}

void Server::AddRule(const Rule& rule) {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->rules.push_back(rule);
}

void Server::ClearRules() {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->rules.clear();
}

void Server::SetCamera(const std::string& cameraId, const std::string& p2pId) {
    std::lock_guard<std::mutex> lk(impl_->lock);
    impl_->config.cameras[cameraId] = p2pId;
}

size_t Server::Requests(uint32_t type) const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    auto it = impl_->requests.find(type);
    return it == impl_->requests.end() ? 0 : it->second;
}

bool Server::WaitRequests(uint32_t type, size_t n, int limitMs) const {
    std::unique_lock<std::mutex> lk(impl_->lock);
    return impl_->changed.wait_for(lk, std::chrono::milliseconds(limitMs), [&] {
        auto it = impl_->requests.find(type);
        return it != impl_->requests.end() && it->second >= n;
    });
}

std::vector<LoginRecord> Server::Logins() const {
    std::lock_guard<std::mutex> lk(impl_->lock);
    return impl_->logins;
}

}  // namespace fakeplatform
