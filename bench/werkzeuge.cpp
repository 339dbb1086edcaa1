// Tool calls over stdio against tavik-lokal: starts tavik-lokal with a seeded app and tavik-mcp
// pointed at it, switches the operation bundles on, then calls each runtime, network, storage and
// account tool many times, one call at a time as an agent does, and prints the median and the
// slowest round trip per tool (from writing the request line to reading its answer line). The
// target is a median of at most 10 ms per call.
//
// Run: bash bench/werkzeuge.sh [calls per tool]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kind.h"
#include "lokal.h"

namespace {

using bench::Kind;
using Uhr = std::chrono::steady_clock;

class Sitzung {
 public:
  explicit Sitzung(Kind k) : k_(std::move(k)) {}

  // Sends one request and waits for its answer; returns the answer line.
  std::string rufe(const std::string& methode, const std::string& params) {
    int id = ++id_;
    k_.schreiben(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + methode +
                 R"(","params":)" + params + "}");
    const std::string marke = R"("id":)" + std::to_string(id) + ",";
    while (auto zeile = k_.naechsteZeile()) {
      if (zeile->find(marke) != std::string::npos) return *zeile;
    }
    std::fprintf(stderr, "tavik-mcp endete vor der Antwort auf %s\n", methode.c_str());
    std::exit(1);
  }
  void melden(const std::string& methode) {
    k_.schreiben(R"({"jsonrpc":"2.0","method":")" + methode + "\"}");
  }
  void beenden() { k_.beenden(); }

 private:
  Kind k_;
  int id_ = 0;
};

struct Werkzeug {
  std::string name;
  // The arguments of call number `i`; writing tools alternate where a repeat would change nothing.
  std::string (*argumente)(int i);
};

const char* const kGrund = R"("begruendung":"Messung der Antwortzeit")";

std::string mit(const std::string& felder) { return "{" + felder + "," + kGrund + "}"; }

const std::vector<Werkzeug>& werkzeuge() {
  static const std::vector<Werkzeug> w = {
      {"tavik_restart", [](int) { return mit(R"("app":"laden")"); }},
      {"tavik_process_pause",
       [](int i) {
         return mit(std::string(R"("app":"laden","prozess":"worker","starten":)") +
                    (i % 2 ? "true" : "false"));
       }},
      {"tavik_cron_pause",
       [](int i) {
         return mit(std::string(R"("app":"laden","prozess":"aufraeumen","fortsetzen":)") +
                    (i % 2 ? "true" : "false"));
       }},
      {"tavik_cron_run", [](int) { return mit(R"("app":"laden","prozess":"aufraeumen")"); }},
      {"tavik_run", [](int) { return mit(R"("app":"laden","befehl":"python manage.py check")"); }},
      {"tavik_scale", [](int) { return std::string(R"({"app":"laden"})"); }},
      {"tavik_scale (setzen)",
       [](int i) {
         return mit(std::string(R"("app":"laden","groesse":")") + "sml"[i % 3] + "\"");
       }},
      {"tavik_public_name", [](int) { return mit(R"("app":"laden","name":"laden-messung")"); }},
      {"tavik_public_name (zeigen)", [](int) { return std::string(R"({"app":"laden"})"); }},
      {"tavik_access_mode",
       [](int i) {
         return mit(std::string(R"("app":"laden","modus":")") + (i % 2 ? "link" : "public") + "\"");
       }},
      {"tavik_access_mode (offline)",
       [](int) { return mit(R"("app":"laden","modus":"offline","grund":"Messung")"); }},
      {"tavik_domain_add",
       [](int) { return mit(R"("app":"laden","domain":"www.laden.example")"); }},
      {"tavik_domain_status", [](int) { return std::string(R"({"app":"laden"})"); }},
      {"tavik_domain_remove",
       [](int) { return mit(R"("app":"laden","domain":"www.laden.example")"); }},
      {"tavik_storage_provision", [](int) { return mit(R"("app":"laden")"); }},
      {"tavik_volume", [](int) { return std::string(R"({"app":"laden"})"); }},
      {"tavik_volume (vergroessern)",
       [](int) { return mit(R"("app":"laden","prozess":"db","groesse":"2Gi")"); }},
      {"tavik_resources", [](int) { return std::string("{}"); }},
      {"tavik_plan", [](int) { return std::string("{}"); }},
      {"tavik_plan (wechseln)",
       [](int i) { return mit(std::string(R"("paket":")") + (i % 2 ? "klein" : "team") + "\""); }},
      {"tavik_feedback",
       [](int) { return std::string(R"({"text":"Messung","thema":"bench","app":"laden"})"); }},
  };
  return w;
}

struct Ergebnis {
  double median, langsamste;
  int fehler;
  std::string ersterFehler;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: %s <tavik-mcp> <tavik-lokal> <projektordner> [aufrufe]\n",
                 argv[0]);
    return 2;
  }
  const int mal = argc > 4 ? std::atoi(argv[4]) : 200;
  signal(SIGPIPE, SIG_IGN);

  bench::Lokal lokal(argv[2], {"--app", argv[3]});
  Sitzung s(Kind::starten({argv[1]}, {"TAVIK_API=" + lokal.adresse(),
                                      std::string("TAVIK_TOKEN=") + bench::kSchluessel}));
  s.rufe(
      "initialize",
      R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
  s.melden("notifications/initialized");
  for (const char* b : {"compute", "network", "storage", "konto"}) {
    s.rufe("tools/call",
           std::string(R"({"name":"tavik_activate_skill","arguments":{"name":")") + b + "\"}}");
  }

  // Round by round through all tools, so that each round adds the domain before it is removed
  // and brings the app back on the net after taking it off.
  const auto& liste = werkzeuge();
  std::vector<std::vector<double>> zeiten(liste.size());
  std::vector<Ergebnis> ergebnisse(liste.size(), Ergebnis{0, 0, 0, ""});
  for (int i = 0; i < mal; ++i) {
    for (size_t k = 0; k < liste.size(); ++k) {
      const std::string name = liste[k].name.substr(0, liste[k].name.find(' '));
      const std::string params =
          R"({"name":")" + name + R"(","arguments":)" + liste[k].argumente(i) + "}";
      auto start = Uhr::now();
      std::string antwort = s.rufe("tools/call", params);
      zeiten[k].push_back(std::chrono::duration<double, std::milli>(Uhr::now() - start).count());
      if (antwort.find(R"("isError":true)") != std::string::npos && ergebnisse[k].fehler++ == 0) {
        ergebnisse[k].ersterFehler = antwort.substr(0, 300);
      }
    }
  }

  std::printf("Werkzeugaufrufe über stdio gegen tavik-lokal, %d Aufrufe je Werkzeug:\n", mal);
  std::printf("  %-30s %9s %11s\n", "Werkzeug", "Median", "langsamster");
  double schlechtester = 0;
  int fehlerGesamt = 0;
  for (size_t k = 0; k < liste.size(); ++k) {
    Ergebnis& e = ergebnisse[k];
    std::sort(zeiten[k].begin(), zeiten[k].end());
    e.median = zeiten[k][zeiten[k].size() / 2];
    e.langsamste = zeiten[k].back();
    schlechtester = std::max(schlechtester, e.median);
    fehlerGesamt += e.fehler;
    std::printf("  %-30s %6.2f ms %8.2f ms%s\n", liste[k].name.c_str(), e.median, e.langsamste,
                e.fehler ? "  (Fehler)" : "");
    if (e.fehler) std::printf("    %d Fehler, zuerst: %s\n", e.fehler, e.ersterFehler.c_str());
  }
  std::printf("Höchster Median %.2f ms (Ziel: höchstens 10 ms)%s\n", schlechtester,
              fehlerGesamt ? ", mit Fehlern" : "");

  s.beenden();
  lokal.beenden();
  return fehlerGesamt == 0 && schlechtester <= 10 ? 0 : 1;
}
