#include "OnvifTestDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "OnvifCall.h"
#include "soapH.h"

namespace onvif_test {

DeviceState::DeviceState()
{
    Profile main;
    main.ptz = Ptz{};
    Profile sub;
    sub.token = "SubStreamToken";
    sub.name = "SubStream";
    sub.videoEncoder->token = "VideoEncoderToken_2";
    sub.videoEncoder->name = "VideoEncoder_2";
    sub.videoEncoder->width = 640;
    sub.videoEncoder->height = 360;
    sub.videoEncoder->bitrateLimit = 512;
    sub.videoEncoder->h264Profile = "Baseline";
    profiles = {main, sub};
}

namespace {

size_t ReplayRecv(struct soap* soap, char* buf, size_t len)
{
    return static_cast<OnvifTestDevice*>(soap->user)->ReadReplay(buf, len);
}

// Security and other headers a client may mark mustUnderstand are ignored.
int IgnoreElement(struct soap*, const char*) { return SOAP_OK; }

// gSOAP's answer is collected, then sent as the quirks ask.
int CaptureSend(struct soap* soap, const char* data, size_t n)
{
    static_cast<OnvifTestDevice*>(soap->user)->Capture(data, n);
    return SOAP_OK;
}

// The operations anyone may call on a camera that demands a login.
bool PreAuth(const char* op)
{
    for (const char* o : {"GetCapabilities", "GetServices", "GetSystemDateAndTime", "GetHostname"}) {
        if (std::strcmp(op, o) == 0) {
            return true;
        }
    }
    return false;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Error";
    }
}

// Splits an HTTP answer into its status and body (chunked or not).
bool SplitHttp(const std::string& http, int* status, std::string* body)
{
    const size_t headEnd = http.find("\r\n\r\n");
    const size_t sp = http.find(' ');
    if (headEnd == std::string::npos || sp == std::string::npos) {
        return false;
    }
    *status = std::atoi(http.c_str() + sp + 1);
    const std::string head = http.substr(0, headEnd);
    std::string lower = head;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string rest = http.substr(headEnd + 4);
    if (lower.find("transfer-encoding: chunked") == std::string::npos) {
        *body = rest;
        return true;
    }
    body->clear();
    size_t at = 0;
    while (at < rest.size()) {
        const size_t eol = rest.find("\r\n", at);
        if (eol == std::string::npos) {
            return false;
        }
        const size_t n = std::strtoul(rest.substr(at, eol - at).c_str(), nullptr, 16);
        if (n == 0) {
            break;
        }
        body->append(rest, eol + 2, n);
        at = eol + 2 + n + 2;
    }
    return true;
}

// WS-Addressing header elements marked mustUnderstand, as cameras of other
// makers send them, put into an answer's envelope (in the namespace given,
// and with a reference parameters element when asked).
std::string AddWsaHeader(const std::string& body, const std::string& action, bool fault, const Quirks& q)
{
    const size_t open = body.find(":Envelope");
    if (open == std::string::npos) {
        return body;
    }
    const size_t lt = body.rfind('<', open);
    const size_t gt = body.find('>', open);
    if (lt == std::string::npos || gt == std::string::npos) {
        return body;
    }
    const std::string env = body.substr(lt + 1, open - lt - 1);  // the envelope's prefix
    const std::string uri = q.wsaNamespace.empty() ? "http://www.w3.org/2005/08/addressing" : q.wsaNamespace;
    const std::string ns = " xmlns:wsa=\"" + uri + "\" " + env + ":mustUnderstand=\"1\"";
    static int counter = 0;
    const std::string id = "urn:uuid:7e1d2c3b-0000-4000-8000-" + std::to_string(100000000000 + ++counter);
    const std::string header =
        "<" + env + ":Header>" + "<wsa:MessageID" + ns + ">" + id + "</wsa:MessageID>" + "<wsa:RelatesTo" + ns +
        ">urn:uuid:00000000-0000-4000-8000-000000000000</wsa:RelatesTo>" + "<wsa:To" + ns +
        ">http://www.w3.org/2005/08/addressing/anonymous</wsa:To>" + "<wsa:Action" + ns + ">" +
        (fault ? std::string("http://www.w3.org/2005/08/addressing/soap/fault") : action + "Response") +
        "</wsa:Action>" +
        (q.wsaReferenceParameters ? "<wsa:ReferenceParameters" + ns +
                                        "><vk:Subscriber xmlns:vk=\"http://www.velko-cam.com/test\">7</vk:Subscriber>"
                                        "</wsa:ReferenceParameters>"
                                  : std::string()) +
        "</" + env + ":Header>";
    return body.substr(0, gt + 1) + header + body.substr(gt + 1);
}

// The answer element's start (the first element inside the Body), or npos.
size_t AnswerElement(const std::string& body)
{
    const size_t b = body.find(":Body");
    if (b == std::string::npos) {
        return std::string::npos;
    }
    const size_t gt = body.find('>', b);
    return gt == std::string::npos ? gt : body.find('<', gt);
}

// An answer as the quirks that change its XML would send it.
std::string BendAnswer(const std::string& body, const std::string& op, const Quirks& q)
{
    std::string out = body;
    if (q.minimalProfiles > 0 && op == "GetProfiles") {
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
              "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><SOAP-ENV:Body><trt:GetProfilesResponse>";
        for (int i = 0; i < q.minimalProfiles; ++i) {
            out += "<trt:Profiles token=\"p\"/>";
        }
        out += "</trt:GetProfilesResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    }
    const size_t at = AnswerElement(out);
    if (at == std::string::npos) {
        return out;
    }
    if (q.deepNesting > 0) {
        const size_t gt = out.find('>', at);
        std::string deep;
        for (int i = 0; i < q.deepNesting; ++i) {
            deep += "<tt:Extension>";
        }
        out = out.substr(0, gt + 1) + deep;
    }
    if (q.brokenXml) {
        const size_t close = out.find("</", at);
        if (close != std::string::npos) {
            out.resize(close);
        }
    }
    return out;
}

// The answer element with the quirks' flood of attributes and namespace
// declarations in its start tag.
std::string Flood(const std::string& body, const Quirks& q)
{
    const size_t at = AnswerElement(body);
    if (at == std::string::npos) {
        return body;
    }
    const size_t end = body.find_first_of(" />", at + 1);
    if (end == std::string::npos) {
        return body;
    }
    std::string flood;
    flood.reserve(static_cast<size_t>(q.attributeFlood) * 12 + static_cast<size_t>(q.namespaceFlood) * 28);
    char item[64];
    for (int i = 0; i < q.attributeFlood; ++i) {
        flood.append(item, static_cast<size_t>(std::snprintf(item, sizeof item, q.bareAttributes ? " a%d" : " a%d=\"1\"", i)));
    }
    for (int i = 0; i < q.namespaceFlood; ++i) {
        flood.append(item, static_cast<size_t>(std::snprintf(item, sizeof item, " xmlns:n%d=\"urn:n%d\"", i, i)));
    }
    std::string out = body.substr(0, end);
    switch (q.trick) {
    case Quirks::Trick::kNone:
    case Quirks::Trick::kMultipart: return out + flood + body.substr(end);
    case Quirks::Trick::kCommentDashes: {
        const size_t close = body.find('>', end);
        if (close == std::string::npos) {
            return body;
        }
        return body.substr(0, at) + "<!-- -- >" + body.substr(at, end - at) + flood + body.substr(end, close + 1 - end) +
               "<!-- -->" + body.substr(close + 1);
    }
    case Quirks::Trick::kCommentInValue: return out + " x=\"<!--\"-->\"" + flood + body.substr(end);
    case Quirks::Trick::kPiInValue: return out + " x=\"<?p\"?>\"" + flood + body.substr(end);
    }
    return body;
}

bool WriteAll(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string Lower(std::string s)
{
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string HeaderValue(const std::string& head, const std::string& name)
{
    std::istringstream in(head);
    std::string line;
    const std::string key = Lower(name) + ":";
    while (std::getline(in, line)) {
        if (Lower(line.substr(0, key.size())) == key) {
            std::string v = line.substr(key.size());
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
                v.erase(v.begin());
            }
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) {
                v.pop_back();
            }
            return v;
        }
    }
    return {};
}

std::string SoapAction(const std::string& head)
{
    std::string a = HeaderValue(head, "SOAPAction");
    if (a.empty()) {
        const std::string ct = HeaderValue(head, "Content-Type");
        const auto p = ct.find("action=");
        if (p != std::string::npos) {
            a = ct.substr(p + 7);
            const auto e = a.find(';');
            if (e != std::string::npos) {
                a.erase(e);
            }
        }
    }
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"') {
        a = a.substr(1, a.size() - 2);
    }
    return a;
}

}  // namespace

std::string BodyOperation(const std::string& xml)
{
    // Find the Body element (any prefix), then its first child element.
    size_t p = 0;
    while ((p = xml.find('<', p)) != std::string::npos) {
        size_t e = xml.find_first_of(" \t\r\n/>", p + 1);
        if (e == std::string::npos) {
            return {};
        }
        std::string name = xml.substr(p + 1, e - p - 1);
        const auto colon = name.find(':');
        const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
        if (local == "Body" && name[0] != '/') {
            size_t q = xml.find('>', e);
            while (q != std::string::npos) {
                q = xml.find('<', q);
                if (q == std::string::npos) {
                    return {};
                }
                if (xml.compare(q, 4, "<!--") == 0) {
                    q = xml.find("-->", q);
                    continue;
                }
                const size_t f = xml.find_first_of(" \t\r\n/>", q + 1);
                if (f == std::string::npos) {
                    return {};
                }
                std::string child = xml.substr(q + 1, f - q - 1);
                const auto c = child.find(':');
                return c == std::string::npos ? child : child.substr(c + 1);
            }
            return {};
        }
        p = e;
    }
    return {};
}

OnvifTestDevice::OnvifTestDevice() = default;

OnvifTestDevice::~OnvifTestDevice() { Stop(); }

bool OnvifTestDevice::Start(const Options& options)
{
    Stop();
    options_ = options;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    if (::inet_pton(AF_INET, options.bind.c_str(), &addr.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        announcedMedia_.clear();
        quirks_ = options.quirks;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void OnvifTestDevice::Stop()
{
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    const char c = 'x';
    (void)!::write(stopPipe_[1], &c, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    listenFd_ = -1;
    stopPipe_[0] = stopPipe_[1] = -1;
}

std::string OnvifTestDevice::HostForAddresses() const
{
    return options_.advertiseHost.empty() ? options_.bind : options_.advertiseHost;
}

std::string OnvifTestDevice::deviceUrl() const
{
    return "http://" + HostForAddresses() + ":" + std::to_string(port_) + "/onvif/device_service";
}

bool OnvifTestDevice::SeparateMedia() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.separateMedia || quirks_.emptyAnswers;
}

std::string OnvifTestDevice::mediaUrl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!announcedMedia_.empty()) {
        return announcedMedia_;
    }
    if (options_.separateMedia || quirks_.emptyAnswers) {
        return "http://" + HostForAddresses() + ":" + std::to_string(port_) + "/onvif/Media";
    }
    return "http://" + HostForAddresses() + ":" + std::to_string(port_) + "/onvif/device_service";
}

void OnvifTestDevice::Edit(const std::function<void(DeviceState&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_);
}

DeviceState OnvifTestDevice::State() { return Snapshot(); }

DeviceState OnvifTestDevice::Snapshot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceState s = state_;
    if (s.streamUri.empty()) {
        s.streamUri = options_.streamUri;
    }
    return s;
}

void OnvifTestDevice::SetFaults(std::set<std::string> ops)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = std::move(ops);
}

void OnvifTestDevice::SetRawAnswer(const std::string& op, const std::string& xml, int status,
                                   const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (xml.empty()) {
        raw_.erase(op);
    } else {
        raw_[op] = RawAnswer{xml, status, path};
    }
}

void OnvifTestDevice::SetDelay(const std::string& op, int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms <= 0) {
        delays_.erase(op);
    } else {
        delays_[op] = ms;
    }
}

void OnvifTestDevice::Hold(const std::string& op)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(op);
}

void OnvifTestDevice::ReleaseHeld()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
        ++releaseCount_;
    }
    changed_.notify_all();
}

void OnvifTestDevice::SetAnnouncedMediaUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    announcedMedia_ = url;
}

void OnvifTestDevice::SetQuirks(const Quirks& quirks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    quirks_ = quirks;
}

Quirks OnvifTestDevice::quirks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return quirks_;
}

std::vector<Request> OnvifTestDevice::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

Request OnvifTestDevice::LastRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? Request{} : requests_.back();
}

void OnvifTestDevice::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool OnvifTestDevice::WaitRequests(size_t count, int wait_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                             [&] { return requests_.size() >= count; });
}

size_t OnvifTestDevice::ReadReplay(char* buf, size_t len)
{
    if (replayPos_ >= replay_.size()) {
        return 0;
    }
    const size_t n = std::min(len, replay_.size() - replayPos_);
    std::memcpy(buf, replay_.data() + replayPos_, n);
    replayPos_ += n;
    return n;
}

int OnvifTestDevice::Check(struct soap* soap, const char* op, bool media)
{
    bool fault;
    Quirks q;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fault = faults_.count(op) != 0;
        q = quirks_;
    }
    if (q.demandLogin && !PreAuth(op)) {
        return soap_sender_fault_subcode(soap, "ter:NotAuthorized", "Sender not Authorized", nullptr);
    }
    if (fault) {
        return soap_receiver_fault(soap, "The requested operation failed", nullptr);
    }
    if (options_.separateMedia || q.emptyAnswers) {
        const bool atMedia = std::strcmp(soap->path, "/onvif/Media") == 0;
        if (media && !atMedia && q.emptyAnswers) {
            answerEmpty_ = true;  // the answer is replaced by an empty one
            return SOAP_OK;
        }
        if (media != atMedia) {
            return soap_sender_fault(soap, "The requested SOAP action failed", nullptr);
        }
    }
    return SOAP_OK;
}

bool OnvifTestDevice::Pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

bool OnvifTestDevice::SendAnswer(int fd, int status, const std::string& answer, const Quirks& q)
{
    // The multipart trick: the answer is the root part, after a part head
    // that holds "<!--".
    const bool multipart = q.trick == Quirks::Trick::kMultipart;
    const std::string body = multipart ? "--velkopart\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                                         "Content-ID: <root><!--\r\n\r\n" +
                                             answer + "\r\n--velkopart--\r\n"
                                       : answer;
    // The padding is a comment after the XML declaration (or first).
    size_t split = 0;
    if (body.compare(0, 5, "<?xml") == 0) {
        const size_t end = body.find("?>");
        split = end == std::string::npos ? 0 : end + 2;
    }
    const size_t pad = q.hugeBytes > body.size() + 7 ? q.hugeBytes - body.size() - 7 : 0;
    const size_t total = body.size() + (pad > 0 ? pad + 7 : 0);
    const std::string eol = q.bareLf ? "\n" : "\r\n";
    std::string framing;
    switch (q.framing) {
    case Quirks::Framing::kLength: framing = "Content-Length: " + std::to_string(total) + eol; break;
    case Quirks::Framing::kChunked: framing = "Transfer-Encoding: chunked" + eol; break;
    case Quirks::Framing::kClose: break;
    }
    const std::string head = q.interimHead + "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + eol +
                             (multipart ? "Content-Type: multipart/related; boundary=velkopart; "
                                          "type=\"application/soap+xml\"; start=\"<root>\""
                                        : "Content-Type: application/soap+xml; charset=utf-8") +
                             eol + framing +
                             (q.extraHeader.empty() ? "" : q.extraHeader + eol) + "Connection: close" + eol + eol;
    // A chunk's size line.
    auto sizeLine = [&](size_t n) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", n);
        return size + q.chunkExtension + eol;
    };
    size_t sent = 0;  // body bytes
    auto raw = [&](const char* data, size_t n) {
        if (q.dripMs <= 0) {
            return WriteAll(fd, std::string(data, n));
        }
        for (size_t i = 0; i < n; ++i) {
            if (::send(fd, data + i, 1, MSG_NOSIGNAL) != 1 || !Pause(q.dripMs)) {
                return false;
            }
        }
        return true;
    };
    // Body bytes, one chunk per piece when chunked; false once the cut is
    // reached (the connection then closes).
    auto put = [&](const char* data, size_t n) {
        if (q.cutBodyAt > 0 && sent + n >= q.cutBodyAt) {
            const size_t part = q.cutBodyAt - sent;
            if (q.framing == Quirks::Framing::kChunked) {
                const std::string line = sizeLine(n);
                raw(line.data(), line.size());
            }
            raw(data, part);
            sent = q.cutBodyAt;
            return false;
        }
        sent += n;
        if (n == 0) {
            return true;
        }
        if (q.framing == Quirks::Framing::kChunked) {
            const std::string line = sizeLine(n);
            return raw(line.data(), line.size()) && raw(data, n) && raw(eol.data(), eol.size());
        }
        return raw(data, n);
    };
    if (!raw(head.data(), head.size()) || !put(body.data(), split)) {
        return false;
    }
    if (pad > 0) {
        const std::string filler(64 * 1024, 'x');
        if (!put("<!--", 4)) {
            return false;
        }
        for (size_t left = pad; left > 0;) {
            const size_t n = std::min(left, filler.size());
            if (!put(filler.data(), n)) {
                return false;
            }
            left -= n;
        }
        if (!put("-->", 3)) {
            return false;
        }
    }
    if (!put(body.data() + split, body.size() - split)) {
        return false;
    }
    const std::string last = "0" + q.chunkExtension + eol + eol;
    return q.framing != Quirks::Framing::kChunked || raw(last.data(), last.size());
}

void OnvifTestDevice::Serve()
{
    // The connections kept unanswered are closed when their peer closes
    // them, and when the device stops.
    struct Closer {
        std::vector<int>& fds;
        ~Closer()
        {
            for (int fd : fds) {
                ::close(fd);
            }
            fds.clear();
        }
    } closer{silent_};
    for (;;) {
        std::vector<pollfd> fds = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        for (int fd : silent_) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            char scratch[512];
            if (fds[i].revents != 0 && ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) {
                ::close(fds[i].fd);
                silent_.erase(std::find(silent_.begin(), silent_.end(), fds[i].fd));
            }
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (HandleConnection(fd)) {
            ::close(fd);
        } else {
            silent_.push_back(fd);
        }
    }
}

bool OnvifTestDevice::HandleConnection(int fd)
{
    // Read the whole request: the header, then Content-Length bytes.
    std::string data;
    size_t headEnd = std::string::npos;
    size_t need = 0;
    char buf[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + need) {
            break;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(p, 2, static_cast<int>(left.count())) <= 0 || p[1].revents != 0) {
            return true;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return true;
        }
        data.append(buf, static_cast<size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                need = static_cast<size_t>(std::atol(HeaderValue(data.substr(0, headEnd), "Content-Length").c_str()));
            } else if (data.size() > 65536) {
                return true;
            }
        }
    }
    const std::string head = data.substr(0, headEnd);
    Request req;
    {
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        }
    }
    req.action = SoapAction(head);
    req.body = data.substr(headEnd + 4, need);
    req.op = BodyOperation(req.body);
    if (options_.printRequests) {
        std::printf("request path=%s op=%s action=%s\n", req.path.c_str(), req.op.c_str(), req.action.c_str());
        std::fflush(stdout);
    }

    std::optional<std::pair<std::string, int>> raw;
    int delay = 0;
    Quirks q;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        q = quirks_;
        if (!q.dripOp.empty() && q.dripOp != req.op) {
            q.dripMs = 0;
        }
        requests_.push_back(req);
        changed_.notify_all();
        if (!q.silentOp.empty() && q.silentOp == req.op) {
            return false;  // never answered
        }
        auto it = raw_.find(req.op);
        if (it != raw_.end() && (it->second.path.empty() || it->second.path == req.path)) {
            raw = std::make_pair(it->second.xml, it->second.status);
        }
        auto d = delays_.find(req.op);
        if (d != delays_.end()) {
            delay = d->second;
        }
        if (held_.count(req.op) != 0) {
            const uint64_t seen = releaseCount_;
            changed_.wait(lock, [&] { return stopping_ || releaseCount_ != seen; });
            if (stopping_) {
                return true;
            }
        }
    }
    if (delay > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return stopping_; });
        if (stopping_) {
            return true;
        }
    }
    if (!raw && !options_.rawDir.empty()) {
        std::ifstream in(options_.rawDir + "/" + req.op + ".xml", std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            raw = std::make_pair(s.str(), 200);
        } else {
            raw = std::make_pair(std::string(), 500);
        }
    }
    if (raw) {
        SendAnswer(fd, raw->second, raw->first, q);
        return true;
    }

    replay_ = data;
    replayPos_ = 0;
    captured_.clear();
    answerEmpty_ = false;
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(soap, onvif::kServerNamespaces);
    soap->user = this;
    soap->frecv = ReplayRecv;
    soap->fsend = CaptureSend;
    soap->fignore = IgnoreElement;
    // gSOAP reads the request from the replay and writes into the capture,
    // but wants a socket, which it shuts down and closes at the end: it gets
    // one of its own, so the answer can still be sent on the connection.
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        soap_free(soap);
        return true;
    }
    soap->socket = pair[0];
    soap->send_timeout = 10;
    soap->recv_timeout = 10;
    soap_serve(soap);
    if (soap_valid_socket(soap->socket)) {
        ::close(soap->socket);
    }
    soap->socket = SOAP_INVALID_SOCKET;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    ::close(pair[1]);

    int status = 500;
    std::string body;
    if (answerEmpty_) {
        // What a device service that does not know a media operation answers
        // on some cameras: the operation's answer element, empty.
        status = 200;
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><SOAP-ENV:Body><trt:" +
               req.op + "Response/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    } else if (!SplitHttp(captured_, &status, &body)) {
        return true;
    }
    if (q.wsaHeaders) {
        body = AddWsaHeader(body, req.action, status != 200, q);
    }
    body = BendAnswer(body, req.op, q);
    if ((q.attributeFlood > 0 || q.namespaceFlood > 0) && (q.floodOp.empty() || q.floodOp == req.op)) {
        body = Flood(body, q);
    } else if (!q.floodOp.empty()) {
        q.trick = Quirks::Trick::kNone;  // the tricks go with the flood
    }
    SendAnswer(fd, status, body, q);
    return true;
}

}  // namespace onvif_test

namespace onvif_test {

void OnvifTestDevice::PushEvent(const TestEvent& event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : subscriptions_) {
        s.second.push_back(event);
    }
    if (!event.data.empty()) {
        properties_[event.topic] = event;
    }
}

void OnvifTestDevice::DropSubscriptions()
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptions_.clear();
    expires_.clear();
}

std::string OnvifTestDevice::eventsUrl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string base = "http://" + HostForAddresses() + ":" + std::to_string(port_);
    return quirks_.events == Quirks::Events::kAtDevice ? base + "/onvif/device_service"
                                                       : base + "/onvif/events_service";
}

std::vector<std::string> OnvifTestDevice::Subscriptions()
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    std::vector<std::string> paths;
    for (const auto& s : subscriptions_) {
        paths.push_back(s.first);
    }
    return paths;
}

void OnvifTestDevice::PruneSubscriptions()
{
    // A subscription that ran out is gone, as on cameras.
    const auto now = std::chrono::steady_clock::now();
    for (auto it = expires_.begin(); it != expires_.end();) {
        if (it->second <= now) {
            subscriptions_.erase(it->first);
            it = expires_.erase(it);
        } else {
            ++it;
        }
    }
}

void OnvifTestDevice::SetExpiry(const std::string& path, int64_t lengthMs)
{
    // A length of 0 (none asked for, or an absolute time): a minute; as
    // many cameras do, a shorter length than 2 s counts as 2 s.
    const int64_t ms = lengthMs > 0 ? std::max<int64_t>(lengthMs, 2000) : 60000;
    expires_[path] = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

size_t OnvifTestDevice::SubscriptionsMade()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(nextSubscription_ - 1);
}

size_t OnvifTestDevice::MostSubscriptionsOpen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mostOpen_;
}

bool OnvifTestDevice::RenewSubscription(const std::string& path, int64_t lengthMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    if (subscriptions_.count(path) == 0) {
        return false;
    }
    SetExpiry(path, lengthMs);
    return true;
}

std::string OnvifTestDevice::NewSubscription(int64_t lengthMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    const int n = nextSubscription_++;
    std::string path = "/onvif/events/sub" + std::to_string(n);
    if (quirks_.subscriptionQuery) {
        path = (quirks_.events == Quirks::Events::kAtDevice ? "/onvif/device_service?sub="
                                                            : "/onvif/events_service?sub=") +
               std::to_string(n);
    }
    // A new subscription begins with the state of every property.
    std::vector<TestEvent>& queue = subscriptions_[path];
    for (const auto& p : properties_) {
        TestEvent initial = p.second;
        initial.operation = "Initialized";
        queue.push_back(initial);
    }
    SetExpiry(path, lengthMs);
    mostOpen_ = std::max(mostOpen_, subscriptions_.size());
    return path;
}

bool OnvifTestDevice::TakeEvents(const std::string& path, int limit, std::vector<TestEvent>* events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    auto it = subscriptions_.find(path);
    if (it == subscriptions_.end()) {
        return false;
    }
    const size_t n = std::min(it->second.size(), static_cast<size_t>(std::max(limit, 0)));
    events->assign(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n));
    it->second.erase(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

bool OnvifTestDevice::HasSubscription(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    return subscriptions_.count(path) != 0;
}

bool OnvifTestDevice::EndSubscription(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PruneSubscriptions();
    expires_.erase(path);
    return subscriptions_.erase(path) != 0;
}

}  // namespace onvif_test
