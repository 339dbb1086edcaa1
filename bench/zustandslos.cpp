// The stateless era against the legacy one: from the process's start to the answer of
// `server/discover`, against the start to the answer of `initialize`, in turns; and one
// `tools/list` after another in a running process, the modern request against the legacy one
// with the same thirty tools (TAVIK_WERKZEUGE=alle), also in turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kind.h"

namespace {

using Uhr = std::chrono::steady_clock;

const std::string kMeta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                          R"("io.modelcontextprotocol/clientCapabilities":{},)"
                          R"("io.modelcontextprotocol/clientInfo":{"name":"bench","version":"1"}})";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
const std::string kDiscover =
    R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + kMeta + "}}";

double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double mitte(std::vector<double> z) {
  std::sort(z.begin(), z.end());
  return z[z.size() / 2];
}

// Start to the first answer line of `zeile`; the process is ended after the measurement.
double bisZurAntwort(const char* programm, const std::string& zeile) {
  auto start = Uhr::now();
  bench::Kind k = bench::Kind::starten({programm});
  k.schreiben(zeile);
  std::string antwort = k.zeile();
  double t = ms(Uhr::now() - start);
  if (antwort.find("\"result\"") == std::string::npos)
    bench::scheitern("keine Antwort: " + antwort);
  k.beenden();
  return t;
}

// A running process answering one `tools/list` after another; each request waits for its answer.
struct Lister {
  bench::Kind k;
  std::string anfrage;
  int id = 100;

  Lister(const char* programm, bool modern) {
    k = bench::Kind::starten({programm}, {"TAVIK_WERKZEUGE=alle"});
    if (modern) {
      anfrage = R"(","method":"tools/list","params":{)" + kMeta + "}}";
    } else {
      anfrage = R"(","method":"tools/list"})";
      k.schreiben(kInitialize);
      k.zeile();
    }
  }
  // One request's round trip, in milliseconds.
  double einmal() {
    std::string z = R"({"jsonrpc":"2.0","id":")" + std::to_string(++id) + anfrage;
    auto start = Uhr::now();
    k.schreiben(z);
    std::string antwort = k.zeile();
    double t = ms(Uhr::now() - start);
    if (antwort.find("tavik_volume") == std::string::npos) bench::scheitern("Liste unvollständig");
    return t;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: %s <tavik-mcp> [wiederholungen]\n", argv[0]);
    return 2;
  }
  const char* programm = argv[1];
  int mal = argc > 2 ? std::atoi(argv[2]) : 400;

  std::vector<double> alt, modern;
  for (int i = 0; i < mal; ++i) {
    alt.push_back(bisZurAntwort(programm, kInitialize));
    modern.push_back(bisZurAntwort(programm, kDiscover));
  }
  double a = mitte(alt), m = mitte(modern);
  std::printf("Start bis zur ersten Antwort, Median über %d Läufe im Wechsel:\n", mal);
  std::printf("  initialize       %7.3f ms\n", a);
  std::printf("  server/discover  %7.3f ms\n", m);
  std::printf("  Abstand          %+7.3f ms (Ziel: höchstens 0,5 ms mehr, %s)\n", m - a,
              m - a <= 0.5 ? "erreicht" : "verfehlt");

  Lister l(programm, false), n(programm, true);
  std::vector<double> la, ln;
  for (int i = 0; i < mal * 10; ++i) {
    la.push_back(l.einmal());
    ln.push_back(n.einmal());
  }
  double lm = mitte(la), nm = mitte(ln);
  std::printf("tools/list mit 30 Werkzeugen in einem laufenden Prozess, Median über %d Anfragen:\n",
              mal * 10);
  std::printf("  nach initialize  %7.3f ms\n", lm);
  std::printf("  zustandslos      %7.3f ms\n", nm);
  std::printf("  Verhältnis       %7.2f (Ziel: höchstens 1,10, %s)\n", nm / lm,
              nm / lm <= 1.10 ? "erreicht" : "verfehlt");
  return 0;
}
