// A peerlink device for tests and for trying the layer by hand.
//   peerlink_peer --init "dir=HOST:PORT" --id ID [--mode echo|sink]
// It listens under ID and serves each client on its own thread:
//   echo: sends every byte of the stream and every packet back;
//   sink: reads the stream and, when the client closes, prints the byte
//         count and an FNV-1a hash on stdout.
// PEERLINK_FAULTS applies the test decorator to its sessions. It runs until
// SIGTERM or SIGINT.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peerlink.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

void echo(int s) {
  std::vector<char> buf(64000);
  std::vector<char> pkt(PL_MAX_PACKET);
  while (!g_stop) {
    int n = static_cast<int>(buf.size());
    int rc = pl_read(s, PL_CHANNEL, buf.data(), &n, 10);
    if (n > 0 && pl_write(s, PL_CHANNEL, buf.data(), n) != n) break;
    if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
    for (;;) {
      int m = static_cast<int>(pkt.size());
      int prc = pl_packet_recv(s, PL_CHANNEL, pkt.data(), &m, 0);
      if (prc != PL_OK) break;
      // A session that holds as much as it may wait refuses the packet
      // (nothing queued): it goes back once there is room.
      while (pl_packet_send(s, PL_CHANNEL, pkt.data(), m) == PL_ERR_WOULD_BLOCK && !g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  pl_force_close(s);
}

void sink(int s) {
  std::vector<unsigned char> buf(64000);
  unsigned long long total = 0;
  unsigned long long hash = 1469598103934665603ull;
  while (!g_stop) {
    int n = static_cast<int>(buf.size());
    int rc = pl_read(s, PL_CHANNEL, buf.data(), &n, 20);
    for (int i = 0; i < n; ++i) hash = (hash ^ buf[i]) * 1099511628211ull;
    total += static_cast<unsigned long long>(n);
    if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
  }
  printf("session %d: %llu bytes, hash %016llx\n", s, total, hash);
  fflush(stdout);
  pl_force_close(s);
}

}  // namespace

int main(int argc, char** argv) {
  std::string init, id, mode = "echo";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--init")) {
      init = argv[i + 1];
    } else if (!strcmp(argv[i], "--id")) {
      id = argv[i + 1];
    } else if (!strcmp(argv[i], "--mode")) {
      mode = argv[i + 1];
    }
  }
  if (id.empty() || (mode != "echo" && mode != "sink")) {
    fprintf(stderr, "usage: peerlink_peer --init \"dir=HOST:PORT\" --id ID [--mode echo|sink]\n");
    return 2;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  if (pl_initialize(init.c_str()) != PL_OK) {
    fprintf(stderr, "peerlink_peer: bad init string\n");
    return 2;
  }
  std::vector<std::thread> workers;
  while (!g_stop) {
    int s = pl_listen(id.c_str(), 200, "");
    if (s >= 0) {
      workers.emplace_back(mode == "echo" ? echo : sink, s);
    } else if (s != PL_ERR_TIME_OUT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  for (auto& t : workers) t.join();
  pl_deinitialize();
  return 0;
}
