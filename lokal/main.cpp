// tavik-lokal: starts the local control plane, prints its address in one line and serves until
// it receives SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lokal/server.h"

namespace tavik {
extern const std::string_view kVersion;
}

int main(int argc, char** argv) {
  using namespace tavik::lokal;
  std::vector<std::string> argumente(argv + 1, argv + argc);
  auto zeile = befehlszeileLesen(argumente, std::getenv("TAVIK_LOKAL_SCHLUESSEL"));
  if (!zeile) {
    std::fprintf(stderr, "tavik-lokal: %s\n", zeile.error().nachricht().c_str());
    return 2;
  }
  if (zeile->auftrag == Auftrag::hilfe) {
    std::fwrite(hilfetext().data(), 1, hilfetext().size(), stdout);
    return 0;
  }
  if (zeile->auftrag == Auftrag::version) {
    std::printf("%.*s\n", static_cast<int>(tavik::kVersion.size()), tavik::kVersion.data());
    return 0;
  }
  Optionen o = std::move(zeile->optionen);
  if (o.fassung.empty()) o.fassung = std::string(tavik::kVersion);

  // The signals are taken by sigwait below, so every thread started from here on blocks them.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);

  Server server(std::move(o));
  if (auto r = server.starten(); !r) {
    std::fprintf(stderr, "tavik-lokal: %s\n", r.error().nachricht().c_str());
    return 1;
  }
  std::printf("tavik-lokal hört auf %s\n", server.adresse().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signale, &signal);
  server.anhalten();
  return 0;
}
