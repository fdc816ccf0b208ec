// relay_host: a host program for the relay library, to run a relay server or
// a relay client by hand.
//
//   relay_host --server [--bind ADDR] [--port N] [--allow NETS]
//   relay_host --client HOST:PORT [--list] [--stream KEY,IP,URL[,CHANNEL[,TRACK]]]... [--seconds N]
//
// Server: listens (default from VELKO_RELAY_BIND and VELKO_RELAY_PORT: this
// host only, port 6000; --bind 0.0.0.0 serves the LAN), takes clients from
// the networks --allow names ("A.B.C.D[/N],...", default VELKO_RELAY_ALLOW,
// else loopback and the private networks),
// discovers cameras on every interface that is up, whatever the bind
// address (VELKO_RELAY_DISCOVERY_IP names one; VELKO_DISCOVERY_TARGET probes
// by unicast),
// prints "RELAY_HOST port=N" and a line per client that comes or goes, and
// runs until SIGINT or SIGTERM.
// Client: with --list prints every device-list record it receives (and asks
// for its streams after the first list); with --stream asks for each stream and prints once a second how many video and
// audio units each delivered; ends --seconds after its start (default: on a
// signal), however long the list or a stream takes to come.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "RelayServer.h"
#include "Transmit.h"
#include "Transmit_SDK.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: relay_host --server [--bind ADDR] [--port N] [--allow NETS]\n"
               "       relay_host --client HOST:PORT [--list] [--stream KEY,IP,URL[,CHANNEL[,TRACK]]]... "
               "[--seconds N]\n");
}

int STDCALL OnNet(const char* ip, int online, void*) {
  std::printf("client %s %s\n", ip, online ? "connected" : "gone");
  std::fflush(stdout);
  return 0;
}

std::mutex g_mu;  // guards g_counts
std::map<std::string, std::pair<long, long>> g_counts;  // key -> video, audio units

int STDCALL OnFrame(const tag_StreamRespInfo_S* f, int, const void*, void*) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto& c = g_counts[f->key];
  (f->media == 0 ? c.first : c.second)++;
  return 0;
}

std::mutex g_list_mu;  // guards g_list_seen
std::condition_variable g_list_cv;
bool g_list_seen = false;

int STDCALL OnList(int count, const tag_DevListInfo_s* records, void*) {
  {
    std::lock_guard<std::mutex> lock(g_list_mu);
    g_list_seen = true;
  }
  g_list_cv.notify_all();
  for (int i = 0; i < count; ++i) {
    std::printf("device endpoint=%s ip=%s addr=%s online=%d\n", records[i].szEndpoint, records[i].szIp,
                records[i].szAddr, records[i].online);
  }
  std::fflush(stdout);
  return 0;
}

using Clock = std::chrono::steady_clock;

// Waits for SIGINT or SIGTERM, or until `end` when it is set; calls `tick`
// once a second.
void Wait(sigset_t* signals, const Clock::time_point* end, const std::function<void()>& tick) {
  for (;;) {
    timespec one{1, 0};
    if (end != nullptr) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*end - Clock::now()).count();
      if (left <= 0) return;
      if (left < 1000000000) one = timespec{0, static_cast<long>(left)};
    }
    if (sigtimedwait(signals, nullptr, &one) > 0) return;
    if (tick) tick();
  }
}

// A request's time-out in ms: `usual`, cut to what is left until `end`.
unsigned TimeoutMs(unsigned usual, const Clock::time_point* end) {
  if (end == nullptr) return usual;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
  return left <= 0 ? 0u : static_cast<unsigned>(std::min<long long>(usual, left));
}

bool ParseStream(const std::string& text, tag_StreamReqInfo_S* r) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) parts.push_back(item);
  if (parts.size() < 3 || parts.size() > 5) return false;
  *r = tag_StreamReqInfo_S{};
  r->cmd = 1;
  relay::CopyText(r->key, sizeof r->key, parts[0]);
  relay::CopyText(r->ip, sizeof r->ip, parts[1]);
  relay::CopyText(r->url, sizeof r->url, parts[2]);
  r->port = 554;
  r->channel = parts.size() > 3 ? std::atoi(parts[3].c_str()) : 0;
  r->trackId = parts.size() > 4 ? std::atoi(parts[4].c_str()) : 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool server = false;
  std::string target;
  std::string bind;
  std::string allow;
  int port = -1;
  bool list = false;
  int seconds = 0;
  std::vector<tag_StreamReqInfo_S> streams;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--server") {
      server = true;
    } else if (a == "--client") {
      target = value();
    } else if (a == "--bind") {
      bind = value();
    } else if (a == "--allow") {
      allow = value();
    } else if (a == "--port") {
      port = std::atoi(value().c_str());
    } else if (a == "--list") {
      list = true;
    } else if (a == "--stream") {
      tag_StreamReqInfo_S r;
      if (!ParseStream(value(), &r)) {
        Usage();
        return 2;
      }
      streams.push_back(r);
    } else if (a == "--seconds") {
      seconds = std::atoi(value().c_str());
    } else {
      Usage();
      return a == "--help" ? 0 : 2;
    }
  }
  if (server == !target.empty()) {
    Usage();
    return 2;
  }
  // Whoever started it may stop reading its output; that must not end it.
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

  if (server) {
    relay::ServerOptions o = relay::ServerOptionsFromEnvironment();
    if (!bind.empty()) o.bind_ip = bind;
    if (port >= 0) o.port = static_cast<uint16_t>(port);
    if (!allow.empty() && !relay::ParseNetworks(allow, &o.allow)) {
      std::fprintf(stderr, "relay_host: --allow %s: not a list of A.B.C.D[/N]\n", allow.c_str());
      return 2;
    }
    relay::CServer s(o);
    s.SetNetCallBack(&OnNet, nullptr);
    int rc = s.Start();
    if (rc != 0) {
      std::fprintf(stderr, "relay_host: the server did not start (%d)\n", rc);
      return 1;
    }
    std::printf("RELAY_HOST port=%u bind=%s\n", s.port(), o.bind_ip.c_str());
    std::fflush(stdout);
    Wait(&signals, nullptr, nullptr);
    s.Stop();
    return 0;
  }

  // --seconds counts from the start: waiting for a list or a stream's
  // answer takes from it, never adds to it.
  const Clock::time_point end_at = Clock::now() + std::chrono::seconds(seconds);
  const Clock::time_point* end = seconds > 0 ? &end_at : nullptr;
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) {
    Usage();
    return 2;
  }
  int rc = Transmit_Init(target.substr(0, colon).c_str(), std::atoi(target.c_str() + colon + 1), TRANSMIT_MODE_CLIENT);
  if (rc != 0) {
    std::fprintf(stderr, "relay_host: cannot reach %s (%d)\n", target.c_str(), rc);
    Transmit_UnInit();
    return 1;
  }
  Set_Transmit_Stream_CallBack(&OnFrame, nullptr);
  Set_Transmit_Devlist_CallBack(&OnList, nullptr);
  if (list) {
    std::printf("devlist request: %d\n", Transmit_Devlist_Request(TimeoutMs(5000, end)));
    // The server knows a camera once a discovery round has found it: with
    // --list, streams are asked for after the first list (or 30 s, or the
    // end of --seconds).
    std::unique_lock<std::mutex> lock(g_list_mu);
    g_list_cv.wait_for(lock, std::chrono::milliseconds(TimeoutMs(30000, end)), [] { return g_list_seen; });
  }
  for (const tag_StreamReqInfo_S& r : streams) {
    tag_StreamSigRespInfo_S reply{};
    const unsigned timeout = TimeoutMs(20000, end);
    rc = timeout > 0 ? Transmit_Stream_Request(&r, timeout, &reply) : -1;
    std::printf("stream %s: %d result=%d size=%dx%d fps=%d\n", r.key, rc, reply.result, reply.width, reply.height,
                reply.frameRate);
  }
  std::fflush(stdout);
  Wait(&signals, end, [] {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto& c : g_counts) std::printf("frames %s video=%ld audio=%ld\n", c.first.c_str(), c.second.first, c.second.second);
    std::fflush(stdout);
  });
  Transmit_UnInit();
  return 0;
}
