// Initialises a P2P application client in a log folder, asks for the state
// of a peer session, releases the client and prints the library's log.
//
// Usage: tunnix_demo [log-folder]
// A folder that does not exist is made (with the folders above it); without a
// folder a temporary one is made and removed afterwards. Ends non-zero, saying
// why, when the folder cannot be made or written, the client does not start
// or its log cannot be read.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "p2p_client_sdk.h"

namespace {

const char* CodeText(int code) {
    for (const P2pSdkErrorText_S* e = g_p2pSdkErrorTexts; e->text; ++e) {
        if (e->code == code) return e->text;
    }
    return code == 0 ? "ok" : "other";
}

// Makes `folder` and the folders above it that are missing; true when it is
// then a folder this program can write in, else why not in *why.
bool MakeLogFolder(const std::string& folder, std::string* why) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        *why = "is not a folder";
        return false;
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *why = "cannot be made: " + ec.message();
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = std::string("cannot be written: ") + strerror(errno);
        return false;
    }
    return true;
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
        std::string why;
        if (!MakeLogFolder(folder, &why)) {
            fprintf(stderr, "tunnix_demo: log folder %s %s\n", folder.c_str(), why.c_str());
            return 1;
        }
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
    const int init_rc = rc;
    if (rc == 0) {
        uint32_t status = 0;
        rc = P2P_Client_SDK_Get_Session_Status(handle, "DEMO-000000-PEER", &status);
        std::cout << "P2P_Client_SDK_Get_Session_Status: " << rc << ", status " << status
                  << (status == P2P_SESSION_CONNECTED ? " (connected)" : " (no session)") << "\n";
        rc = P2P_Client_SDK_UnInit(handle);
        std::cout << "P2P_Client_SDK_UnInit: " << rc << " (" << CodeText(rc) << ")\n";
    }

    const std::string log_path = folder + "/p2plog.log";
    std::ifstream log(log_path);
    bool log_read = false;
    if (log) {
        std::cout << "---- " << log_path << " ----\n";
        if (log.peek() != std::char_traits<char>::eof()) std::cout << log.rdbuf();
        std::cout << "---- end of log ----\n";
        log_read = true;
    } else {
        std::cout.flush();
        fprintf(stderr, "tunnix_demo: the library's log %s cannot be read: %s\n", log_path.c_str(), strerror(errno));
    }
    if (temporary) {
        unlink(log_path.c_str());
        unlink((folder + "/license.dat").c_str());
        rmdir(folder.c_str());
    }
    return init_rc == 0 && log_read ? 0 : 1;
}
