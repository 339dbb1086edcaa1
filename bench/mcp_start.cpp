// Start-up benchmark: starts a program, sends `initialize` and `tools/list`, waits for both
// answers, closes its input and waits for it to end; repeated. Prints the median wall time and
// the peak memory for tavik-mcp and for a trivial process (cat) driven the same way, and the time
// tavik-mcp needs to answer 100,000 pings piped in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kind.h"

namespace {

using Uhr = std::chrono::steady_clock;

struct Messung {
  double ms;
  long maxRssKiB;
};

// Runs `programm`, writes `eingabe`, reads until `zeilen` lines came back, closes the input.
Messung lauf(const char* programm, const std::string& eingabe, size_t zeilen) {
  auto start = Uhr::now();
  bench::Kind k = bench::Kind::starten({programm});
  size_t gelesen = k.einspeisen(eingabe, zeilen);
  bench::Ende ende = k.beenden();
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  if (gelesen < zeilen)
    std::fprintf(stderr, "%s: nur %zu von %zu Antworten\n", programm, gelesen, zeilen);
  return {ms, ende.spitzeKiB};
}

struct Paar {
  Messung a, b;
};

// Medians of `a` and `b`, run in turns: on a shared machine both then see the same load, and
// their difference stays meaningful while the load changes.
Paar median(const char* a, const char* b, const std::string& eingabe, size_t zeilen, int mal) {
  std::vector<double> za, zb;
  long ra = 0, rb = 0;
  for (int i = 0; i < mal; ++i) {
    Messung m = lauf(a, eingabe, zeilen);
    za.push_back(m.ms);
    ra = std::max(ra, m.maxRssKiB);
    if (b == nullptr) continue;
    m = lauf(b, eingabe, zeilen);
    zb.push_back(m.ms);
    rb = std::max(rb, m.maxRssKiB);
  }
  auto mitte = [](std::vector<double>& z) {
    if (z.empty()) return 0.0;
    std::sort(z.begin(), z.end());
    return z[z.size() / 2];
  };
  return {{mitte(za), ra}, {mitte(zb), rb}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: %s <tavik-mcp> [wiederholungen]\n", argv[0]);
    return 2;
  }
  int mal = argc > 2 ? std::atoi(argv[2]) : 400;
  std::string zwei =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  auto [t, c] = median(argv[1], "/bin/cat", zwei, 2, mal);
  std::printf("initialize + tools/list, Median über %d Läufe:\n", mal);
  std::printf("  tavik-mcp  %7.2f ms  Spitzenspeicher %6.1f MiB\n", t.ms, t.maxRssKiB / 1024.0);
  std::printf("  cat        %7.2f ms  Spitzenspeicher %6.1f MiB\n", c.ms, c.maxRssKiB / 1024.0);
  bool zeitErreicht = t.ms - c.ms <= 5.0, speicherErreicht = t.maxRssKiB <= 5 * 1024;
  std::printf("  Abstand    %7.2f ms (Ziel: höchstens 5 ms, %s; Speicher höchstens 5 MiB, %s)\n",
              t.ms - c.ms, zeitErreicht ? "erreicht" : "verfehlt",
              speicherErreicht ? "erreicht" : "verfehlt");

  std::string pings;
  for (int i = 0; i < 100000; ++i)
    pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  Messung p = median(argv[1], nullptr, pings, 100000, 3).a;
  std::printf("100.000 ping-Zeilen beantwortet in %.0f ms (Ziel: unter 1000 ms), %.1f MiB\n", p.ms,
              p.maxRssKiB / 1024.0);
  return 0;
}
