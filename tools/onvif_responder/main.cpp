// onvif_responder: answers WS-Discovery probes like one or more ONVIF cameras
// until it is stopped (SIGINT or SIGTERM).
//
//   onvif_responder [--bind ADDR] [--port N] [--multicast]
//                   [--endpoint URN] [--xaddr URL]... [--types TEXT]
//                   [--scope URI]... [--name NAME] [--cameras N] [--twice]
//
// --endpoint starts a new camera; --xaddr, --types, --scope and --name apply
// to the camera last started (a first camera is made when none is). With
// --cameras N the last camera is repeated N times in all, each copy with its
// own endpoint and "{n}" in its service addresses replaced by its number
// (1 to N). "{ip}" in a service address becomes the local address that
// faces the prober.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OnvifResponder.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: onvif_responder [--bind ADDR] [--port N] [--multicast] [--endpoint URN]\n"
               "                       [--xaddr URL]... [--types TEXT] [--scope URI]... [--name NAME]\n"
               "                       [--cameras N] [--twice]\n"
               "  --bind ADDR     local address to answer on (default 127.0.0.1)\n"
               "  --port N        UDP port (default 3702; 0 picks a free one)\n"
               "  --multicast     also answer probes sent to 239.255.255.250 (on ADDR's interface)\n"
               "  --endpoint URN  start a camera with this endpoint reference\n"
               "  --xaddr URL     a service address of the camera ({ip}: the address facing the prober)\n"
               "  --types TEXT    the camera's types (default \"dn:NetworkVideoTransmitter tds:Device\")\n"
               "  --scope URI     a scope of the camera (replaces the default scopes)\n"
               "  --name NAME     adds the scope onvif://www.onvif.org/name/NAME\n"
               "  --cameras N     N cameras like the last one, {n} in its addresses numbered 1..N\n"
               "  --twice         send every answer twice\n");
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  onvif_responder::Options opt;
  opt.port = 3702;
  int copies = 1;
  bool scopes_given = false;
  auto camera = [&]() -> onvif_responder::Camera& {
    if (opt.cameras.empty()) opt.cameras.emplace_back();
    return opt.cameras.back();
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--bind") {
      opt.bind_ip = value();
    } else if (a == "--port") {
      opt.port = static_cast<uint16_t>(std::atoi(value()));
    } else if (a == "--multicast") {
      opt.join_multicast = true;
    } else if (a == "--endpoint") {
      opt.cameras.emplace_back();
      opt.cameras.back().endpoint = value();
      scopes_given = false;
    } else if (a == "--xaddr") {
      camera().xaddrs.push_back(value());
    } else if (a == "--types") {
      camera().types = value();
    } else if (a == "--scope" || a == "--name") {
      std::string scope = a == "--name" ? std::string("onvif://www.onvif.org/name/") + value() : value();
      if (!scopes_given) camera().scopes.clear();
      scopes_given = true;
      camera().scopes.push_back(scope);
    } else if (a == "--cameras") {
      copies = std::atoi(value());
      if (copies < 1 || copies > 10000) {
        Usage();
        return 2;
      }
    } else if (a == "--twice") {
      opt.answers_per_probe = 2;
    } else {
      Usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  {
    onvif_responder::Camera base = camera();
    opt.cameras.pop_back();
    for (int n = 1; n <= copies; ++n) {
      onvif_responder::Camera c = base;
      if (n > 1) c.endpoint.clear();  // a fresh one at start
      for (std::string& x : c.xaddrs) x = ReplaceAll(x, "{n}", std::to_string(n));
      opt.cameras.push_back(c);
    }
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  auto responder = onvif_responder::Responder::Start(opt, &error);
  if (!responder) {
    std::fprintf(stderr, "onvif_responder: %s\n", error.c_str());
    return 1;
  }
  std::printf("ONVIF_RESPONDER port=%u bind=%s cameras=%zu\n", responder->port(), opt.bind_ip.c_str(),
              responder->cameras().size());
  for (const onvif_responder::Camera& c : responder->cameras()) {
    std::string xaddrs;
    for (const std::string& x : c.xaddrs) xaddrs += (xaddrs.empty() ? "" : " ") + x;
    std::printf("camera endpoint=%s xaddrs=%s\n", c.endpoint.c_str(), xaddrs.c_str());
  }
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  responder->Stop();
  std::printf("onvif_responder: stopped after %zu probe(s)\n", responder->probes_seen());
  return 0;
}
