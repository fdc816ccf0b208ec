// The platform protocol object: small request/answer datagrams over one
// local UDP socket. A calling thread sends a request and waits for the
// answer that carries the request's own type and sequence number and comes
// from the server it asked; the reader thread pairs every datagram with its
// waiting request (or handles it as a server notice) and drops everything
// else. Any number of threads may make requests at once.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IPlatformProto.h"
#include "p2p_identity.h"
#include "platform_options.h"
#include "platform_wire.h"

class ProtoVNQPlatform : public IPlatformProto {
public:
    ProtoVNQPlatform(const P2pInitParam_S& param, P2pIdentity_S* identity, const std::string& identityPath,
                     const char* localIp, uint32_t addressId, void* clientObject,
                     const PlatformProtoOptions& options = PlatformProtoOptions());
    ~ProtoVNQPlatform() override;

    int init(uint32_t a, uint32_t b) override;
    int uninit() override;
    int Register(uint32_t flag, uint32_t arg) override;
    int clear_register() override;
    int get_org_list(uint32_t* count, void** array) override;
    int get_device_list(uint32_t since, uint32_t id, uint32_t* count, void** array) override;
    int get_obj_list(uint32_t key, uint32_t* count, void** array) override;
    int set_event_callback(P2pStatusCallback cb, void* user) override;
    int input_device_info(const PlatformDevice* device) override;
    int activate_devices(uint32_t count, const PlatformActivateRec* records) override;
    int create_new_user(const char* user, const char* password) override;
    int create_sub_user(const void* record) override;
    int get_role_id(uint32_t* roleId) override;
    int query_device_version(uint32_t kind, const char* deviceId, char* out) override;
    int get_upgrade_addr(uint32_t kind, char* address, uint16_t* port) override;
    int QueryAssistSvrAddr(const char* name, uint32_t type, char* out) override;
    int GetDeviceLicense(const char* cameraId, char* out) override;
    int get_log_server_addr(char* address, uint16_t* port) override;
    int get_upms_server_addr(char* address, uint16_t* port) override;
    int image_detect(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) override;
    int ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword) override;
    int QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                           uint32_t flag) override;
    int add_feature(const char* deviceId, uint32_t value, const char* text) override;

    // Races the locators of the record: the query goes to each, the first
    // answer names the locator. 0 and the winner's address in out (16
    // bytes), or -101, -200, -202, -204, -1 (another type) or the answer's
    // error code.
    int GetFastLbs(const P2pIdentity_S* record, char out[16]);

    // Raises an event as the platform would (tests and the transport use it).
    int RaiseEvent(uint32_t event, uintptr_t a, uintptr_t b);

    // What tests look at.
    int LocalPort() const;
    bool IsRegistered() const;
    std::string LocatorHost() const;
    std::string PlatformServer() const;   // "address:port", empty when none
    bool ReaderRunning() const { return m_readerRunning.load(); }
    uint32_t DroppedDatagrams() const { return m_dropped.load(); }
    // Changes the answer wait of later requests (a test gives one request a
    // short wait without slowing the others).
    void SetAnswerTimeoutMs(uint32_t ms) { m_answerTimeoutMs = ms; }

private:
    struct Answer {
        platform_wire::Header head;
        std::vector<uint8_t> body;
    };
    // One request waiting for its answer. Guarded by m_pendLock.
    struct Pending {
        uint32_t seq = 0;
        uint32_t answerType = 0;
        sockaddr_in peer{};
        bool done = false;
        Answer answer;
    };

    bool IsApp() const { return (m_param.type & 0x10) != 0; }
    uint16_t LocatorPort() const;
    int64_t Now() const;

    // Socket and threads.
    int OpenSocket(const char* who);
    int Reinit();
    void ReaderMain();
    void TimerMain();
    void HandleDatagram(const uint8_t* data, size_t len, const sockaddr_in& from);
    void HandleNotice(const platform_wire::Header& head, const uint8_t* body, size_t len, const sockaddr_in& from);
    int StartTimer();

    // Sends req to (host, port) and waits for its answer of answerType (or
    // a standard error answer) into out. 0 when an answer came (its result
    // code is the caller's to judge), -202 on a send failure, -3 on
    // time-out, -4 once the object is being stopped.
    int Exchange(const std::string& host, uint16_t port, platform_wire::Message& req, uint32_t answerType,
                 const char* op, Answer* out);
    // The answer's outcome: 0, or the server's error code (standard error
    // answer or a non-zero result), logged with the handler's name.
    int AnswerResult(const Answer& a, const char* handler) const;

    // Builds a request of type with a body of bodyLen bytes (fill writes
    // it) and exchanges it with the platform server; -4 when not registered
    // and needRegistered.
    int Request(uint32_t type, size_t bodyLen, const std::function<void(uint8_t*)>& fill, uint32_t answerType,
                const char* op, Answer* out, bool needRegistered = true);
    bool SessionMatches(const std::vector<uint8_t>& body) const;   // takes m_stateLock
    void AnswerNotice(uint32_t type, uint32_t seq, const sockaddr_in& to);
    void HandleDeviceNotice(const platform_wire::Header& head, const uint8_t* body, size_t len);
    int FetchObjects(uint32_t orgId);
    int FeatureServer(std::string* host, uint16_t* port);

    // Registration steps.
    int get_register_server();
    int login(uint32_t flag);
    int TryStaticLocators();
    void UpdateLocatorList(const uint8_t* list, size_t len);
    int EncryptField(const uint8_t* modulus, const char* text, uint8_t* field128);

    const P2pInitParam_S m_param;
    P2pIdentity_S* const m_identity;   // borrowed from the client list entry; read only
    const std::string m_identityPath;
    const std::string m_localIp;
    const uint32_t m_addressId;
    void* const m_clientObject;
    const PlatformProtoOptions m_opt;

    // Lock order: m_registerLock, then m_stateLock; m_sockLock, m_pendLock
    // and m_cbLock are taken alone.
    std::mutex m_registerLock;         // one registration at a time (try-lock: -206)

    mutable std::mutex m_stateLock;    // guards the registration state below
    bool m_registered = false;
    int64_t m_regTime = 0;             // seconds since 1970 of the last login
    std::string m_locatorHost;
    uint16_t m_locatorPortNow = 0;     // locator port; a re-locate answer may change it
    std::string m_serverHost;          // platform server of the register-server answer
    uint16_t m_serverPort = 0;
    uint8_t m_publicKey[platform_wire::kPublicKeyLen] = {};
    uint8_t m_session[platform_wire::kSessionLen] = {};
    uint32_t m_roleId = 0;
    std::string m_publicIp;            // this client as the server sees it
    uint16_t m_publicPort = 0;
    std::string m_serviceUser;         // outside-service account of the login answer (never logged)
    std::string m_servicePassword;
    std::vector<PlatformOrg> m_orgs;
    PlatformDevice m_deviceInfo;       // device role: kept for the login
    bool m_deviceInfoSet = false;

    std::string m_dmsHost;             // feature server of the assist-address answer (type 2)
    uint16_t m_dmsPort = 0;
    uint16_t m_upgradePort = 8841;     // an upgrade-address notice may change it

    // Device table and object list; each lock is taken alone.
    mutable std::mutex m_devLock;      // guards m_devices and m_devFetched
    std::map<std::string, PlatformDevice> m_devices;   // key: p2p_license
    bool m_devFetched = false;
    mutable std::mutex m_objLock;      // guards the object list and its re-query flag
    std::map<uint32_t, PlatformObj> m_objects;
    bool m_objRequery = false;
    uint32_t m_objRequeryOrg = 0;

    mutable std::mutex m_sockLock;     // guards m_sock and m_boundPort
    int m_sock = -1;
    int m_boundPort = 0;
    int m_wakeFd = -1;                 // eventfd that wakes the reader to stop

    std::mutex m_pendLock;             // guards m_pending and the entries' fields
    std::condition_variable m_pendCv;
    std::list<std::shared_ptr<Pending>> m_pending;
    std::atomic<uint32_t> m_seq{0};

    std::mutex m_cbLock;               // guards the event callback
    P2pStatusCallback m_eventCb = nullptr;
    void* m_eventUser = nullptr;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerRunning{false};
    std::atomic<uint32_t> m_dropped{0};
    std::atomic<uint32_t> m_answerTimeoutMs;
    std::thread m_reader;
    std::mutex m_timerLock;            // guards m_timer's start and m_timerStop
    std::condition_variable m_timerCv;
    bool m_timerStop = false;
    std::thread m_timer;
};
