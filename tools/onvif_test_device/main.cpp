// onvif_test_device: serves an ONVIF camera on a local port until SIGTERM or
// SIGINT, for trying ONVIF clients by hand.
//
//   onvif_test_device [--bind ADDR] [--port N] [--separate-media]
//                     [--raw-dir DIR] [--stream-uri URI] [--advertise HOST]
//                     [--print-requests] [--discovery-port N] [--name NAME]
//                     [--endpoint URN]
//                     [--wsa-headers] [--empty-answers] [--demand-login]
//                     [--drip-ms N] [--huge-bytes N]
//                     [--wsa-namespace URI] [--wsa-reference-parameters]
//                     [--framing length|chunked|close] [--cut-body-at N]
//                     [--broken-xml] [--deep-nesting N] [--minimal-profiles N]
//                     [--events device|capabilities|services] [--subscription-query]
//                     [--require-wsa] [--attribute-flood N] [--namespace-flood N]
//                     [--flood-op OP] [--drip-op OP] [--bare-attributes]
//                     [--chunk-extension TEXT] [--interim-head] [--extra-header LINE]
//                     [--bare-lf] [--trick comment-dashes|comment-in-value|pi-in-value|multipart]
//                     [--silent-op OP]
//
// The last five make it behave like cameras of other makers (see Quirks in
// OnvifTestDevice.h): WS-Addressing headers marked mustUnderstand in every
// answer and fault; media requests at the device address answered with an
// empty answer element (the media service at its own address); a login
// demanded (NotAuthorized faults); answers sent one byte every N ms; answers
// padded to N bytes.
//
// A whole camera: with --stream-uri (for example the RTSP test server's URL)
// it hands out that stream, and with --discovery-port it also answers
// WS-Discovery probes on that UDP port of the same address (0: a free port)
// with its device service address. --endpoint is the endpoint reference it
// answers under (such as urn:uuid:...; default: a fresh one at every start),
// so that a camera keeps its identity across starts as a real one does.
//
// Prints "ONVIF_TEST_DEVICE port=N url=<device service address>" (and
// " discovery=<udp port>") once it listens.
//
// A motion alarm by hand: SIGUSR1 raises it and SIGUSR2 ends it on the event
// service (every PullPoint subscription that stands gets the event
// tns1:VideoSource/MotionAlarm with State true or false, stamped with the
// current UTC time); each prints "ONVIF_TEST_DEVICE event motion=true|false"
// once the event is queued.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "OnvifResponder.h"
#include "OnvifTestDevice.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: onvif_test_device [--bind ADDR] [--port N] [--separate-media] [--raw-dir DIR]\n"
                 "                         [--stream-uri URI] [--advertise HOST] [--print-requests]\n"
                 "                         [--discovery-port N] [--name NAME] [--endpoint URN]\n"
                 "                         [--wsa-headers] [--empty-answers] [--demand-login]\n"
                 "                         [--drip-ms N] [--huge-bytes N]\n"
                 "                         [--wsa-namespace URI] [--wsa-reference-parameters]\n"
                 "                         [--framing length|chunked|close] [--cut-body-at N]\n"
                 "                         [--broken-xml] [--deep-nesting N] [--minimal-profiles N]\n"
                 "                         [--events device|capabilities|services] [--subscription-query]\n"
                 "                         [--require-wsa] [--attribute-flood N] [--namespace-flood N]\n"
                 "                         [--flood-op OP] [--drip-op OP] [--bare-attributes]\n"
                 "                         [--chunk-extension TEXT] [--interim-head] [--extra-header LINE]\n"
                 "                         [--bare-lf] [--trick comment-dashes|comment-in-value|pi-in-value|multipart]\n"
                 "                         [--silent-op OP]\n");
}

// The moment as an event's UtcTime (xs:dateTime in UTC).
std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    onvif_test::OnvifTestDevice::Options opt;
    int discoveryPort = -1;
    std::string name = "VelkoTestDevice";
    std::string endpoint;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--bind") {
            opt.bind = value();
        } else if (a == "--port") {
            opt.port = std::atoi(value().c_str());
        } else if (a == "--separate-media") {
            opt.separateMedia = true;
        } else if (a == "--raw-dir") {
            opt.rawDir = value();
        } else if (a == "--stream-uri") {
            opt.streamUri = value();
        } else if (a == "--print-requests") {
            opt.printRequests = true;
        } else if (a == "--discovery-port") {
            discoveryPort = std::atoi(value().c_str());
        } else if (a == "--name") {
            name = value();
        } else if (a == "--endpoint") {
            endpoint = value();
        } else if (a == "--advertise") {
            opt.advertiseHost = value();
        } else if (a == "--wsa-headers") {
            opt.quirks.wsaHeaders = true;
        } else if (a == "--empty-answers") {
            opt.quirks.emptyAnswers = true;
        } else if (a == "--demand-login") {
            opt.quirks.demandLogin = true;
        } else if (a == "--drip-ms") {
            opt.quirks.dripMs = std::atoi(value().c_str());
        } else if (a == "--huge-bytes") {
            opt.quirks.hugeBytes = static_cast<size_t>(std::strtoull(value().c_str(), nullptr, 10));
        } else if (a == "--wsa-namespace") {
            opt.quirks.wsaNamespace = value();
        } else if (a == "--wsa-reference-parameters") {
            opt.quirks.wsaReferenceParameters = true;
        } else if (a == "--framing") {
            const std::string f = value();
            if (f == "length") {
                opt.quirks.framing = onvif_test::Quirks::Framing::kLength;
            } else if (f == "chunked") {
                opt.quirks.framing = onvif_test::Quirks::Framing::kChunked;
            } else if (f == "close") {
                opt.quirks.framing = onvif_test::Quirks::Framing::kClose;
            } else {
                Usage();
                return 2;
            }
        } else if (a == "--cut-body-at") {
            opt.quirks.cutBodyAt = static_cast<size_t>(std::strtoull(value().c_str(), nullptr, 10));
        } else if (a == "--broken-xml") {
            opt.quirks.brokenXml = true;
        } else if (a == "--deep-nesting") {
            opt.quirks.deepNesting = std::atoi(value().c_str());
        } else if (a == "--minimal-profiles") {
            opt.quirks.minimalProfiles = std::atoi(value().c_str());
        } else if (a == "--events") {
            const std::string e = value();
            using Events = onvif_test::Quirks::Events;
            if (e == "device") {
                opt.quirks.events = Events::kAtDevice;
            } else if (e == "capabilities") {
                opt.quirks.events = Events::kOwnAddressInCapabilities;
            } else if (e == "services") {
                opt.quirks.events = Events::kOwnAddressInServices;
            } else {
                Usage();
                return 2;
            }
        } else if (a == "--subscription-query") {
            opt.quirks.subscriptionQuery = true;
        } else if (a == "--require-wsa") {
            opt.quirks.requireWsa = true;
        } else if (a == "--attribute-flood") {
            opt.quirks.attributeFlood = std::atoi(value().c_str());
        } else if (a == "--namespace-flood") {
            opt.quirks.namespaceFlood = std::atoi(value().c_str());
        } else if (a == "--flood-op") {
            opt.quirks.floodOp = value();
        } else if (a == "--drip-op") {
            opt.quirks.dripOp = value();
        } else if (a == "--bare-attributes") {
            opt.quirks.bareAttributes = true;
        } else if (a == "--trick") {
            const std::string t = value();
            using T = onvif_test::Quirks::Trick;
            opt.quirks.trick = t == "comment-dashes"     ? T::kCommentDashes
                               : t == "comment-in-value" ? T::kCommentInValue
                               : t == "pi-in-value"      ? T::kPiInValue
                               : t == "multipart"        ? T::kMultipart
                                                         : T::kNone;
        } else if (a == "--silent-op") {
            opt.quirks.silentOp = value();
        } else if (a == "--chunk-extension") {
            opt.quirks.chunkExtension = value();
        } else if (a == "--interim-head") {
            opt.quirks.interimHead = "HTTP/1.1 100 Continue\r\n\r\n";
        } else if (a == "--extra-header") {
            opt.quirks.extraHeader = value();
        } else if (a == "--bare-lf") {
            opt.quirks.bareLf = true;
        } else {
            Usage();
            return 2;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the serving thread inherits it

    onvif_test::OnvifTestDevice device;
    if (!device.Start(opt)) {
        std::fprintf(stderr, "onvif_test_device: cannot listen on %s:%d\n", opt.bind.c_str(), opt.port);
        return 1;
    }
    std::unique_ptr<onvif_responder::Responder> responder;
    if (discoveryPort >= 0) {
        onvif_responder::Options ro;
        ro.bind_ip = opt.bind;
        ro.port = static_cast<uint16_t>(discoveryPort);
        onvif_responder::Camera camera;
        camera.endpoint = endpoint;
        camera.xaddrs = {device.deviceUrl()};
        camera.scopes.push_back("onvif://www.onvif.org/name/" + name);
        ro.cameras.push_back(camera);
        std::string error;
        responder = onvif_responder::Responder::Start(ro, &error);
        if (!responder) {
            std::fprintf(stderr, "onvif_test_device: discovery: %s\n", error.c_str());
            return 1;
        }
        std::printf("ONVIF_TEST_DEVICE port=%d url=%s discovery=%d\n", device.port(), device.deviceUrl().c_str(),
                    responder->port());
    } else {
        std::printf("ONVIF_TEST_DEVICE port=%d url=%s\n", device.port(), device.deviceUrl().c_str());
    }
    std::fflush(stdout);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig == SIGTERM || sig == SIGINT) {
            break;
        }
        const bool on = sig == SIGUSR1;
        onvif_test::TestEvent event;
        event.topic = "tns1:VideoSource/MotionAlarm";
        event.utcTime = UtcNow();
        event.data = {{"State", on ? "true" : "false"}};
        device.PushEvent(event);
        std::printf("ONVIF_TEST_DEVICE event motion=%s\n", on ? "true" : "false");
        std::fflush(stdout);
    }
    if (responder) {
        responder->Stop();
    }
    device.Stop();
    return 0;
}
