// Initialises a P2P application client in a log folder, asks for the state
// of a peer session, releases the client and prints the library's log.
//
// Usage: tunnix_demo [log-folder]
// Without a folder a temporary one is made and removed afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "p2p_client_sdk.h"

namespace {

const char* CodeText(int code) {
    for (const P2pSdkErrorText_S* e = g_p2pSdkErrorTexts; e->text; ++e) {
        if (e->code == code) return e->text;
    }
    return code == 0 ? "ok" : "other";
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool temporary = false;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        // An option ("--help") is no folder.
        const bool asked = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fprintf(asked ? stdout : stderr, "usage: tunnix_demo [log-folder]\n");
        return asked ? 0 : 2;
    }
    if (argc > 1) {
        folder = argv[1];
    } else {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tunnix_demo_XXXXXX";
        std::string buf = tmpl;
        if (!mkdtemp(&buf[0])) {
            perror("mkdtemp");
            return 1;
        }
        folder = buf.c_str();
        temporary = true;
    }

    P2pInitParam_S param;
    memset(&param, 0, sizeof(param));
    param.type = 19;
    snprintf(param.account, sizeof(param.account), "%s", "demo-account");

    std::cout << "Tunnix demo: log folder " << folder << "\n";
    P2pClientHandle handle = nullptr;
    int rc = P2P_Client_SDK_Init(&param, "127.0.0.1", folder.c_str(), &handle);
    std::cout << "P2P_Client_SDK_Init: " << rc << " (" << CodeText(rc) << ")\n";
    if (rc == 0) {
        uint32_t status = 0;
        rc = P2P_Client_SDK_Get_Session_Status(handle, "DEMO-000000-PEER", &status);
        std::cout << "P2P_Client_SDK_Get_Session_Status: " << rc << ", status " << status
                  << (status == P2P_SESSION_CONNECTED ? " (connected)" : " (no session)") << "\n";
        rc = P2P_Client_SDK_UnInit(handle);
        std::cout << "P2P_Client_SDK_UnInit: " << rc << " (" << CodeText(rc) << ")\n";
    }

    std::ifstream log(folder + "/p2plog.log");
    std::cout << "---- " << folder << "/p2plog.log ----\n" << log.rdbuf() << "---- end of log ----\n";
    if (temporary) {
        unlink((folder + "/p2plog.log").c_str());
        unlink((folder + "/license.dat").c_str());
        rmdir(folder.c_str());
    }
    return 0;
}
