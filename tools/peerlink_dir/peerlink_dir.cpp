// Runs the peerlink directory service until SIGINT or SIGTERM.
//   peerlink_dir [--bind ADDR] [--port N] [--max-clients N] [--max-per-address N]
// ADDR defaults to 127.0.0.1 (give the LAN address to serve other hosts);
// N defaults to 47110, 0 picks a free port. The chosen address is printed.
// The connection limits default to 1,024 in all and 128 from one address.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peerlink.h"

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  long port = PL_DEFAULT_DIRECTORY_PORT;
  pl_directory_limits limits;
  pl_directory_default_limits(&limits);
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
    } else if ((!strcmp(argv[i], "--max-clients") || !strcmp(argv[i], "--max-per-address")) && i + 1 < argc) {
      const bool all = !strcmp(argv[i], "--max-clients");
      char* end = nullptr;
      long n = strtol(argv[++i], &end, 10);
      if (*end || n < 1 || n > 1000000) {
        fprintf(stderr, "peerlink_dir: bad limit \"%s\"\n", argv[i]);
        return 2;
      }
      (all ? limits.max_clients : limits.max_per_address) = static_cast<uint32_t>(n);
    } else {
      fprintf(stderr, "usage: peerlink_dir [--bind ADDR] [--port N] [--max-clients N] [--max-per-address N]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the service thread inherits the mask

  pl_directory* dir = nullptr;
  int rc = pl_directory_start_with(bind.c_str(), static_cast<uint16_t>(port), &limits, &dir);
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
