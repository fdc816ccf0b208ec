// OnvifTestDevice: an ONVIF camera on a loopback port for tests and for
// trying the clients by hand. It serves the device service, the media
// service and the maker's private extension at one endpoint
// (/onvif/device_service), answering from a DeviceState that a test may
// change, and can:
//   - answer chosen operations with a SOAP fault;
//   - hold an answer until released (a camera that does not answer), or
//     delay it;
//   - replay hand-written answer texts instead of its own (raw mode: per
//     operation, or every operation from a folder of <Operation>.xml files);
//   - serve the media service only at its own address (/onvif/Media),
//     announced in GetCapabilities and GetServices, refusing media requests
//     at the device address with a SOAP fault;
//   - behave like cameras of other makers (Quirks): WS-Addressing headers
//     marked mustUnderstand in every answer and fault; media requests at the
//     device address answered with an empty answer element; a login demanded
//     (a NotAuthorized fault); answers dripped byte by byte; huge answers;
//   - serve events at an address of its own, name subscriptions by a query,
//     insist on WS-Addressing headers, flood an answer with attributes or
//     namespace declarations (Quirks);
//   - record every request it received (path, SOAP action, operation, body).
//
// One serving thread, one request per connection. Start() binds the given
// address (port 0: the system picks one); Stop() (or destruction) ends the
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct soap;

namespace onvif_test {

struct NetIface {
    std::string token = "eth0";
    std::string hwAddress = "00:11:22:33:44:55";
    int ifType = 6;           // IANA interface type; -1: no link part
    bool hasIpv4 = true;
    bool dhcp = false;
    std::string dhcpAddress;  // used when dhcp
    std::vector<std::pair<std::string, int>> manual = {{"192.168.1.64", 24}};
};

struct NetHost {
    std::string type;  // "IPv4", "IPv6" or "DNS"
    std::string text;
};

struct DateTimeParts {
    int year = 2024, month = 3, day = 10, hour = 8, minute = 30, second = 15;
};

struct WifiNet {
    std::string ssid;
    std::string strength;  // empty: left out
};

struct VideoEncoder {
    std::string token = "VideoEncoderToken_1";
    std::string name = "VideoEncoder_1";
    int useCount = 1;
    std::string encoding = "H264";
    int width = 1280, height = 720;
    float quality = 4.0f;
    bool rateControl = true;
    int frameRateLimit = 25, encodingInterval = 1, bitrateLimit = 2048;
    bool h264 = true;
    int govLength = 50;
    std::string h264Profile = "Main";
    std::string mcastType = "IPv4";
    std::string mcastAddress = "239.0.0.1";
    int mcastPort = 5000, mcastTtl = 5;
    bool mcastAutoStart = false;
    std::string sessionTimeout = "PT60S";
};

struct AudioEncoder {
    std::string token = "mainAudioEncoderToken";
    std::string name = "AudioEncoder_1";
    int useCount = 1;
    std::string encoding = "G711";
    int bitrate = 64, sampleRate = 8;
    std::string mcastType = "IPv4";
    std::string mcastAddress = "239.0.0.2";
    int mcastPort = 5002, mcastTtl = 5;
    bool mcastAutoStart = false;
    std::string sessionTimeout = "PT30S";
};

struct VideoSource {
    std::string token = "VideoSourceToken";
    std::string name = "VideoSource_1";
    int useCount = 2;
    std::string sourceToken = "VideoSource_1";
    int x = 0, y = 0, width = 1280, height = 720;
};

struct AudioSource {
    std::string token = "mainAudioSourceToken";
    std::string name = "AudioSource_1";
    int useCount = 2;
    std::string sourceToken = "AudioInput_1";
};

struct Ptz {
    std::string token = "PTZToken";
    std::string name = "PTZ_1";
    int useCount = 1;
    std::string nodeToken = "PTZNode_1";
    bool speed = true;
    float panSpeed = 0.5f, tiltSpeed = 0.25f, zoomSpeed = 0.75f;
    bool panTiltLimits = true;
    float panMin = -1, panMax = 1, tiltMin = -0.5f, tiltMax = 0.5f;
    bool zoomLimits = true;
    float zoomMin = 0, zoomMax = 1;
    std::string timeout = "PT5S";
};

struct Profile {
    std::string token = "MainStreamToken";
    std::string name = "MainStream";
    std::optional<VideoSource> videoSource = VideoSource{};
    std::optional<AudioSource> audioSource = AudioSource{};
    std::optional<VideoEncoder> videoEncoder = VideoEncoder{};
    std::optional<AudioEncoder> audioEncoder = AudioEncoder{};
    std::optional<Ptz> ptz;
};

// The camera the device plays; every answer is built from it.
struct DeviceState {
    // Device service.
    std::string manufacturer = "Velko";
    std::string model = "VK-100";
    std::string firmwareVersion = "1.2.3";
    std::string serialNumber = "SN0001";
    std::string hardwareId = "HW-7";
    std::string hostname = "camera-1";
    std::vector<NetIface> interfaces = {NetIface{}};
    std::vector<std::string> gateways = {"192.168.1.1"};
    std::vector<std::string> dnsFromDhcp;
    std::vector<std::string> dnsManual = {"8.8.8.8", "8.8.4.4"};
    bool ntp = true;
    bool daylightSavings = false;
    std::optional<std::string> timeZone = std::string("CST-8");
    std::optional<DateTimeParts> utc = DateTimeParts{};
    std::optional<DateTimeParts> local = DateTimeParts{2024, 3, 10, 16, 30, 15};
    bool ntpFromDhcp = false;
    std::vector<NetHost> ntpDhcp;
    std::vector<NetHost> ntpManual = {{"IPv4", "192.168.1.2"}};
    // Capabilities (-1: the part is left out).
    int videoSources = 1, audioSources = 1, maxProfiles = 3;
    int inputConnectors = 1, relayOutputs = 1;
    bool replay = true, recording = false, ptz = true;
    int dot11 = 1;
    std::vector<WifiNet> wifi = {{"home", "Good"}, {"cafe", ""}};
    std::string rebootMessage = "Rebooting in 30 seconds";
    std::string uploadUri = "http://192.168.1.64/upload";
    std::string uploadDelay = "PT2S";
    bool rebootNeeded = true;

    // Media service.
    std::vector<Profile> profiles;  // filled by DefaultProfiles()
    std::string streamUri;          // empty: rtsp://<host>:554/live/<n>-<n>
    std::string streamUriTimeout = "PT60S";
    std::vector<VideoEncoder> veConfigs = {VideoEncoder{}};
    std::vector<VideoSource> vsConfigs = {VideoSource{}};
    std::vector<AudioSource> asConfigs = {AudioSource{}};
    std::vector<AudioEncoder> aeConfigs = {AudioEncoder{}};

    DeviceState();
};

// An event the device hands to its PullPoint subscriptions.
struct TestEvent {
    std::string topic;                             // e.g. "tns1:VideoSource/MotionAlarm"
    std::string utcTime = "2024-03-10T08:30:15Z";  // the message's UtcTime
    std::string operation = "Changed";             // PropertyOperation (empty: left out)
    std::vector<std::pair<std::string, std::string>> data;  // Data's SimpleItems (Name, Value)
};

struct Request {
    std::string path;    // HTTP request path
    std::string action;  // SOAP action (empty when none was sent)
    std::string op;      // local name of the body's first element
    std::string body;    // the request's XML as received
};

// How the device behaves like cameras of other makers. Every field may be
// combined with the others and changed while the device runs.
struct Quirks {
    // Every answer and fault carries wsa:MessageID, wsa:RelatesTo, wsa:To
    // and wsa:Action in its SOAP header, each marked mustUnderstand="1".
    bool wsaHeaders = false;
    // The media service answers only at its own address (as separateMedia);
    // a media request at the device address gets an empty answer element of
    // the operation (<trt:GetProfilesResponse/>) with HTTP 200 instead of a
    // fault.
    bool emptyAnswers = false;
    // Every operation but the ones ONVIF lets anyone call (GetCapabilities,
    // GetServices, GetSystemDateAndTime, GetHostname) is refused with a
    // SOAP fault Sender / ter:NotAuthorized, as a camera that demands a
    // WS-UsernameToken does.
    bool demandLogin = false;
    // Answers are sent one byte every dripMs milliseconds (0: at once).
    int dripMs = 0;
    // Answers are padded to hugeBytes bytes (0: no padding) by a comment
    // before the envelope; the padding is made while it is sent.
    size_t hugeBytes = 0;
    // The host a new event subscription's address names (empty: the
    // device's own), as a camera behind a wrong configuration, or a hostile
    // one, names another machine.
    std::string subscriptionHost;
    // The namespace of the headers wsaHeaders puts in (empty: WS-Addressing
    // 2005/08), e.g. the older http://schemas.xmlsoap.org/ws/2004/03/addressing.
    std::string wsaNamespace;
    // Those headers also carry a wsa:ReferenceParameters element marked
    // mustUnderstand, an element the interface does not declare.
    bool wsaReferenceParameters = false;
    // How an answer's HTTP body is framed: by a Content-Length, in chunks, or
    // by the connection's close after it.
    enum class Framing { kLength, kChunked, kClose };
    Framing framing = Framing::kLength;
    // The connection closes after this many body bytes (0: the whole body
    // goes), the framing still announcing the whole: an answer cut off.
    size_t cutBodyAt = 0;
    // Every answer comes whole but is broken XML: it ends where its answer
    // element's first closing tag would begin.
    bool brokenXml = false;
    // Every answer's element holds this many nested elements that never
    // close: nesting that runs past the end of a whole answer.
    int deepNesting = 0;
    // GetProfiles is answered with this many minimal profiles (a token
    // each) instead of the camera's own (0: its own).
    int minimalProfiles = 0;
    // Where the event service answers: at the device address, or only at an
    // address of its own (/onvif/events_service) that the device names in
    // its capabilities (GetCapabilities, Events) or only in its service list
    // (GetServices); a subscription asked for elsewhere gets a SOAP fault.
    enum class Events { kAtDevice, kOwnAddressInCapabilities, kOwnAddressInServices };
    Events events = Events::kAtDevice;
    // Subscriptions are named by a query on the event service's address
    // (<events address>?sub=N) instead of a path of their own.
    bool subscriptionQuery = false;
    // Event requests without the WS-Addressing headers get a SOAP fault
    // (Sender, MessageAddressingHeaderRequired): a MessageID, To naming the
    // address the request went to, and the operation's Action.
    bool requireWsa = false;
    // The answer element of floodOp's answers (empty: of every answer)
    // carries this many attributes, and this many namespace declarations.
    int attributeFlood = 0;
    int namespaceFlood = 0;
    std::string floodOp;
    // Only the answers to this operation drip (empty: every answer drips
    // when dripMs is set).
    std::string dripOp;
    // The flooded attributes carry no value (<x a0 a1 .../>), which XML
    // forbids and lenient parsers still read as attributes.
    bool bareAttributes = false;
    // HTTP framing as servers in the field write it: text after each chunk
    // size (a chunk extension such as ";x=<!--"), an interim answer before
    // the head (such as "HTTP/1.1 100 Continue\r\n\r\n"), one more header
    // line in the head (such as "X-Note: <!--"), and heads and chunk lines
    // that end with a bare LF.
    std::string chunkExtension;
    std::string interimHead;
    std::string extraHeader;
    bool bareLf = false;
    // Markup around the flooded answer element that a lexer of one's own
    // may read otherwise than an XML parser (each is malformed XML that a
    // lenient parser still reads): a comment that holds "--" before it and
    // one that ends after it ("<!-- -- >" ... "<!-- -->"), a comment or an
    // instruction opened in its first attribute's value (x="<!--"-->",
    // x="<?p"?>"), or the answer sent as the root part of a multipart/
    // related message whose part head holds "<!--".
    enum class Trick { kNone, kCommentDashes, kCommentInValue, kPiInValue, kMultipart };
    Trick trick = Trick::kNone;
    // Requests of this operation are never answered: the connection stays
    // open, unanswered, while the device serves others (empty: none).
    std::string silentOp;
};

class OnvifTestDevice {
public:
    struct Options {
        std::string bind = "127.0.0.1";
        int port = 0;
        bool separateMedia = false;  // media service only at /onvif/Media
        std::string rawDir;          // raw mode: answer every operation from <dir>/<Operation>.xml
        std::string streamUri;       // the URI GetStreamUri hands out (empty: a default)
        std::string advertiseHost;   // host in the addresses it announces (empty: bind)
        bool printRequests = false;  // one line per request on standard output
        Quirks quirks;
    };

    OnvifTestDevice();
    ~OnvifTestDevice();
    OnvifTestDevice(const OnvifTestDevice&) = delete;
    OnvifTestDevice& operator=(const OnvifTestDevice&) = delete;

    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int port() const { return port_; }
    std::string deviceUrl() const;  // http://host:port/onvif/device_service
    std::string mediaUrl() const;   // the media address it announces

    // Changes the camera under the device's lock.
    void Edit(const std::function<void(DeviceState&)>& change);
    DeviceState State();

    // Answer `op` (an operation name such as "GetHostname") with a SOAP
    // fault from now on; an empty set answers normally again.
    void SetFaults(std::set<std::string> ops);
    // Replay `xml` (a whole SOAP envelope) as the answer to `op`; an empty
    // text removes it. `status` is the HTTP status line's code. With a
    // `path`, only requests to that path get it (e.g. the device address,
    // while the media address answers normally).
    void SetRawAnswer(const std::string& op, const std::string& xml, int status = 200,
                      const std::string& path = std::string());
    // Delay the answers to `op` by `ms` milliseconds (0 removes).
    void SetDelay(const std::string& op, int ms);
    // Hold every answer to `op` until ReleaseHeld() or Stop().
    void Hold(const std::string& op);
    void ReleaseHeld();
    // The announced media address (separate mode) may be replaced, e.g. by
    // one on another host.
    void SetAnnouncedMediaUrl(const std::string& url);
    // Behaviours of other makers' cameras (see Quirks).
    void SetQuirks(const Quirks& quirks);
    Quirks quirks();

    // Event service (PullPoint subscriptions at /onvif/events/subN).
    // Queues the event for every subscription that stands; an event with
    // Data is also the property's state, which every new subscription gets
    // first (PropertyOperation "Initialized"), as cameras do.
    void PushEvent(const TestEvent& event);
    // Every subscription is gone (as after a restart of the camera).
    void DropSubscriptions();
    // The address of the event service (the device address unless
    // Quirks::events names another).
    std::string eventsUrl() const;
    // The paths of the subscriptions that stand.
    std::vector<std::string> Subscriptions();
    // Used by the event handlers: a new subscription's path; the events
    // queued for a subscription (at most `limit`), false when it does not
    // stand; a renewal; the end of a subscription (false when unknown).
    // A subscription runs out after its length (InitialTerminationTime,
    // then each renewal's TerminationTime, at least 2 s; a minute when it
    // names none), as on cameras.
    std::string NewSubscription(int64_t lengthMs = 0);
    bool RenewSubscription(const std::string& path, int64_t lengthMs);
    // Subscriptions made so far, and the most that stood at once.
    size_t SubscriptionsMade();
    size_t MostSubscriptionsOpen();
    bool TakeEvents(const std::string& path, int limit, std::vector<TestEvent>* events);
    bool HasSubscription(const std::string& path);
    bool EndSubscription(const std::string& path);

    std::vector<Request> Requests();
    Request LastRequest();
    void ClearRequests();
    // Waits (at most `wait_ms`) until `count` requests were recorded.
    bool WaitRequests(size_t count, int wait_ms);

    // Used by the operation handlers.
    int Check(struct soap* soap, const char* op, bool media);
    DeviceState Snapshot();
    std::string HostForAddresses() const;
    bool SeparateMedia() const;
    // The request being served, fed to gSOAP before the socket.
    size_t ReadReplay(char* buf, size_t len);

private:
    void Serve();
    // False when the connection is kept open unanswered (Quirks::silentOp).
    bool HandleConnection(int fd);
    // Sends one HTTP answer with the body as the quirks ask (headers added,
    // padded, dripped); false when the peer went away or the device stops.
    bool SendAnswer(int fd, int status, const std::string& body, const Quirks& q);
    // Waits ms milliseconds; false when the device stops meanwhile.
    bool Pause(int ms);

    Options options_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    DeviceState state_;
    std::set<std::string> faults_;
    struct RawAnswer {
        std::string xml;
        int status = 200;
        std::string path;  // empty: every path
    };
    std::map<std::string, RawAnswer> raw_;
    std::map<std::string, int> delays_;
    std::set<std::string> held_;
    bool stopping_ = false;
    uint64_t releaseCount_ = 0;
    std::string announcedMedia_;
    Quirks quirks_;
    std::vector<Request> requests_;
    std::map<std::string, std::vector<TestEvent>> subscriptions_;  // path -> queued events
    std::map<std::string, TestEvent> properties_;                  // topic -> its state (the last event with Data)
    int nextSubscription_ = 1;
    std::vector<int> silent_;  // the serving thread's: connections kept unanswered
    std::map<std::string, std::chrono::steady_clock::time_point> expires_;  // path -> when it runs out
    size_t mostOpen_ = 0;
    void PruneSubscriptions();  // under mutex_
    void SetExpiry(const std::string& path, int64_t lengthMs);

    // The serving thread's only.
    std::string replay_;
    size_t replayPos_ = 0;
    std::string captured_;      // what gSOAP answered
    bool answerEmpty_ = false;  // Check asked for an empty answer element

public:
    // Used by the serving context: gSOAP's answer is collected here first.
    void Capture(const char* data, size_t n) { captured_.append(data, n); }
};

// The local name of the first element
// inside the SOAP Body of `xml` (empty when there is none).
std::string BodyOperation(const std::string& xml);

}  // namespace onvif_test
