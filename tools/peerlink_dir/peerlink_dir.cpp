// Runs the peerlink directory service until SIGINT or SIGTERM.
//   peerlink_dir [--bind ADDR] [--port N]
// ADDR defaults to 127.0.0.1 (give the LAN address to serve other hosts);
// N defaults to 47110, 0 picks a free port. The chosen address is printed.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peerlink.h"

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  long port = PL_DEFAULT_DIRECTORY_PORT;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--bind") && i + 1 < argc) {
      bind = argv[++i];
    } else if (!strcmp(argv[i], "--port") && i + 1 < argc) {
      char* end = nullptr;
      port = strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) {
        fprintf(stderr, "peerlink_dir: bad port \"%s\"\n", argv[i]);
        return 2;
      }
    } else {
      fprintf(stderr, "usage: peerlink_dir [--bind ADDR] [--port N]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the service thread inherits the mask

  pl_directory* dir = nullptr;
  int rc = pl_directory_start(bind.c_str(), static_cast<uint16_t>(port), &dir);
  if (rc != PL_OK) {
    fprintf(stderr, "peerlink_dir: cannot serve on %s:%ld: %s\n", bind.c_str(), port, pl_strerror(rc));
    return 1;
  }
  printf("peerlink directory on %s:%u\n", bind.c_str(), pl_directory_port(dir));
  fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  pl_directory_stop(dir);
  return 0;
}
