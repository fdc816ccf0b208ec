// fakeplatform: a P2P platform server for tests and for trying the system
// without the real platform. It serves the locator (application and device
// ports) and the platform server on loopback UDP ports, generates its RSA
// key pair at start, checks logins against its account table, and turns
// camera IDs into P2P identifiers from its camera table. A script of rules
// makes it misbehave on purpose (late answers, wrong sequence numbers,
// short datagrams, overload and re-locate results, errors, silence).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeplatform {

// Result codes this server puts in its answers.
constexpr uint32_t kErrLogin = 2;         // unknown account or wrong password
constexpr uint32_t kErrUnknownCamera = 3; // camera ID not in the table
constexpr uint32_t kErrNotLoggedIn = 5;   // request from an address that has not logged in
constexpr uint32_t kErrBadRequest = 6;    // request too short or malformed
constexpr uint32_t kErrUserExists = 7;    // account creation: the name is taken
constexpr uint32_t kErrUnknownDevice = 26;  // activation of a device the server does not know

struct Account {
    std::string name;
    std::string password;
};

struct Locator {
    std::string domain;
    std::string ip;
};

// A device of the platform's device table (its P2P identifier is the key).
struct Device {
    std::string name;
    std::string license;
    uint32_t objId = 0;
    uint32_t orgId = 0;
    uint32_t online = 0;
};

struct Object {
    uint32_t objId = 0;
    uint32_t userId = 0;
    std::string number;
    uint32_t orgId = 0;   // the organisation an object-list request names
};

struct Org {
    uint32_t id = 0;
    uint32_t value = 0;
    std::string name;
};

struct Feature {
    std::string device;
    std::string name;
    std::string text;
    uint32_t value = 0;
};

struct Config {
    std::string bind = "127.0.0.1";   // address every socket binds
    std::string advertise;            // platform server address handed out (default: bind)
    int locatorPort = 8812;           // application locator; 0 picks a free port, -1 none
    int deviceLocatorPort = 8811;     // device locator; 0 picks a free port, -1 none
    int platformPort = 8810;          // platform server; 0 picks a free port
    uint32_t region = 0;              // device locator answers carry it
    std::vector<Account> accounts;
    std::map<std::string, std::string> cameras;   // camera ID -> P2P identifier
    std::vector<Locator> locators;                // list handed out with the register-server answer
    int logPort = 8845;               // log sink (TCP); 0 picks a free port, -1 none
    int featurePort = 8846;           // feature server (TCP); 0 picks a free port, -1 none
    std::vector<Device> devices;
    std::vector<Object> objects;
    std::vector<Org> orgs;                         // handed out with every login
    std::map<std::string, std::string> versions;   // device identifier -> version text
    std::vector<Feature> features;
    std::map<std::string, std::pair<std::string, uint32_t>> masters;   // device -> master, slave flag
};

// One log upload the sink received.
struct Upload {
    std::string account;
    std::string name;
    uint32_t size = 0;               // as the head announced it
    std::vector<uint8_t> data;       // the data messages' bytes, in order
    bool whole = false;              // data length reached the announced size
};

// One feature registration the feature server received.
struct FeatureAdd {
    std::string device;
    uint32_t value = 0;
    std::string text;
};

// A device status entry of a status notice.
struct StatusEntry {
    std::string name;
    std::string license;
    uint32_t online = 0;
    uint32_t status = 0;
    uint64_t updateTime = 0;
};

// Misbehaviour, applied to the answers of one request type.
enum class Action {
    kDrop,       // no answer
    kLate,       // the answer is held and sent just before the next answer to the same client
    kWrongSeq,   // first a copy with another sequence number (and altered content), then the answer
    kShort,      // first a 10-byte datagram, then the answer
    kOverload,   // register-server: result 13
    kRelocate,   // register-server: result 12 naming host:port
    kError,      // result code `value`
    kOvercount,  // list answers claim 65,535 entries (255 where the count is a byte)
};

struct Rule {
    uint32_t type = 0;       // request type the rule applies to
    Action action = Action::kDrop;
    uint32_t value = 0;      // kError: the code
    std::string host;        // kRelocate: the new locator
    uint16_t port = 0;
    int times = -1;          // how often it applies; -1 always
};

// One login the server saw.
struct LoginRecord {
    std::string account;   // as decrypted
    bool accepted = false;
    bool device = false;
};

// Reads a configuration file (see README): 0, or -1 with a message in error.
int LoadConfig(const std::string& path, Config* config, std::string* error);
// Reads a script of rules, one a line: "<type> <action> [argument] [xN]".
int LoadScript(const std::string& path, std::vector<Rule>* rules, std::string* error);
// Parses one rule line (no comment, not empty).
bool ParseRule(const std::string& line, Rule* rule, std::string* error);

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Generates the key pair, binds the sockets and starts the server
    // thread. 0, or a negative errno-like value with a message in error.
    int Start(const Config& config, std::string* error = nullptr);
    void Stop();

    uint16_t LocatorPort() const { return locatorPort_; }
    uint16_t DeviceLocatorPort() const { return deviceLocatorPort_; }
    uint16_t PlatformPort() const { return platformPort_; }
    // The 64-byte RSA modulus of the key pair.
    std::vector<uint8_t> Modulus() const;

    void AddRule(const Rule& rule);
    void ClearRules();
    void SetCamera(const std::string& cameraId, const std::string& p2pId);

    // Requests of a type received so far; waits until there are n (the
    // limit only guards against a hang).
    size_t Requests(uint32_t type) const;
    bool WaitRequests(uint32_t type, size_t n, int limitMs = 60000) const;
    std::vector<LoginRecord> Logins() const;
    uint16_t LogPort() const { return logPort_; }
    uint16_t FeaturePort() const { return featurePort_; }
    std::vector<Upload> Uploads() const;
    bool WaitUploads(size_t n, int limitMs = 60000) const;
    std::vector<FeatureAdd> FeatureAdds() const;
    // The P2P identifiers of every activation request, in order.
    std::vector<std::string> Activated() const;
    std::vector<Account> Accounts() const;
    // Sub-user requests: the object identifiers of each.
    std::vector<std::vector<uint32_t>> SubUsers() const;

    // Notices to every logged-in application client; each client answers them.
    void NotifyStatus(const std::vector<StatusEntry>& entries);
    void NotifyDevices(uint32_t type, const std::vector<Device>& devices);   // 0x1012 or 0x1014

    // Logs each request on standard error (never a password).
    void SetVerbose(bool on) { verbose_ = on; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t locatorPort_ = 0;
    uint16_t deviceLocatorPort_ = 0;
    uint16_t platformPort_ = 0;
    uint16_t logPort_ = 0;
    uint16_t featurePort_ = 0;
    bool verbose_ = false;
};

}  // namespace fakeplatform
