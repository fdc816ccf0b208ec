// onvif_test_device: serves an ONVIF camera on a local port until SIGTERM or
// SIGINT, for trying ONVIF clients by hand.
//
//   onvif_test_device [--bind ADDR] [--port N] [--separate-media]
//                     [--raw-dir DIR] [--stream-uri URI] [--advertise HOST]
//                     [--print-requests]
//
// Prints "ONVIF_TEST_DEVICE port=N url=<device service address>" once it
// listens.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OnvifTestDevice.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: onvif_test_device [--bind ADDR] [--port N] [--separate-media] [--raw-dir DIR]\n"
                 "                         [--stream-uri URI] [--advertise HOST] [--print-requests]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    onvif_test::OnvifTestDevice::Options opt;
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
        } else if (a == "--advertise") {
            opt.advertiseHost = value();
        } else {
            Usage();
            return 2;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the serving thread inherits it

    onvif_test::OnvifTestDevice device;
    if (!device.Start(opt)) {
        std::fprintf(stderr, "onvif_test_device: cannot listen on %s:%d\n", opt.bind.c_str(), opt.port);
        return 1;
    }
    std::printf("ONVIF_TEST_DEVICE port=%d url=%s\n", device.port(), device.deviceUrl().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    device.Stop();
    return 0;
}
