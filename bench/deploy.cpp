// Deploy benchmark: `tavik_deploy` over stdio against `tavik-lokal --takt 0`, without progress
// token, for copies of examples/hallo and examples/laden and the packing benchmark's generated
// tree of 20,000 files; beside it `packen` + `hochladen` alone, the work no deploy can skip. The
// difference of the medians is the deploy's own cost (reading and checking the project, the
// identity, three control-plane calls, the answer); the peak memory of the server process is set
// against the compressed size of the bundle.
//
// Every project gets a fresh tavik-mcp, so its peak memory belongs to that project alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basis/http.h"
#include "basis/json.h"
#include "baum.h"
#include "bundle/hochladen.h"
#include "bundle/packen.h"
#include "kind.h"
#include "lokal.h"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using bench::Kind;
using bench::scheitern;
using tavik::basis::Json;

constexpr const char* kBegruendung = "Der Benutzer misst den Deploy";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Ergebnis {
  std::string name;
  int dateien = 0;
  int64_t gepackt = 0;
  double deployMs = 0, alleinMs = 0, anteilMs = 0;
  long spitzeKiB = 0;
};

// One deploy through the server; the time from the request to its answer.
double deployMessen(Kind& mcp, int id, const std::string& pfad) {
  Json anfrage = {
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "tools/call"},
      {"params",
       {{"name", "tavik_deploy"}, {"arguments", {{"pfad", pfad}, {"begruendung", kBegruendung}}}}}};
  auto start = Uhr::now();
  mcp.schreiben(anfrage.dump());
  for (;;) {
    Json antwort = Json::parse(mcp.zeile());
    if (!antwort.contains("id")) continue;
    double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
    if (antwort["result"].value("isError", false))
      scheitern("Deploy von " + pfad + ": " + antwort["result"]["content"][0]["text"].dump());
    return ms;
  }
}

// `packen` + `hochladen` of the same folder; the upload address is asked for beforehand and not
// counted.
double alleinMessen(bench::Lokal& lokal, const std::string& app, const std::string& pfad) {
  std::string url = lokal.ruf("POST", "/v1/apps/" + app + "/bundles")["upload_url"];
  tavik::basis::Klient klient(
      tavik::basis::KlientEinstellungen{.zeitlimit = std::chrono::minutes(5)});
  auto start = Uhr::now();
  auto b = tavik::bundle::packen(pfad);
  if (!b) scheitern(b.error().nachricht());
  if (auto ok = tavik::bundle::hochladen(klient, url, b->daten.ansicht()); !ok)
    scheitern(ok.error().nachricht());
  return std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
}

Ergebnis messen(const std::string& mcpProgramm, bench::Lokal& lokal, const std::string& name,
                const std::string& app, const std::string& pfad, int laeufe) {
  Ergebnis e{.name = name};
  auto b = tavik::bundle::packen(pfad);
  if (!b) scheitern(b.error().nachricht());
  e.dateien = b->ergebnis.dateien;
  e.gepackt = b->ergebnis.groesse;
  b = tavik::bundle::Buendel{};

  Kind mcp = Kind::starten({mcpProgramm}, {"TAVIK_API=" + lokal.adresse(),
                                           std::string("TAVIK_TOKEN=") + bench::kSchluessel});
  mcp.schreiben(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  mcp.zeile();
  mcp.schreiben(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The first deploy creates the app and records its identity; the measured ones repeat what
  // every later deploy of a folder does.
  deployMessen(mcp, 1, pfad);
  // Taken in turns, so that a machine busy with other work slows both alike; the own cost is the
  // median of the differences of each pair.
  std::vector<double> deploys, allein, anteil;
  for (int i = 0; i < laeufe; ++i) {
    deploys.push_back(deployMessen(mcp, 2 + i, pfad));
    allein.push_back(alleinMessen(lokal, app, pfad));
    anteil.push_back(deploys.back() - allein.back());
  }
  e.spitzeKiB = mcp.spitzeKiB();
  mcp.beenden();
  e.deployMs = median(deploys);
  e.alleinMs = median(allein);
  e.anteilMs = median(anteil);
  return e;
}

std::string kopieren(const fs::path& beispiel, const fs::path& ziel) {
  fs::remove_all(ziel);
  fs::copy(beispiel, ziel, fs::copy_options::recursive);
  return ziel.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "Aufruf: %s <tavik-mcp> <tavik-lokal> <quellen> <arbeitsordner> [laeufe]\n",
                 argv[0]);
    return 2;
  }
  const std::string mcpProgramm = fs::absolute(argv[1]), lokalProgramm = fs::absolute(argv[2]);
  const fs::path quellen = fs::absolute(argv[3]), arbeit = fs::absolute(argv[4]);
  const int laeufe = argc > 5 ? std::atoi(argv[5]) : 11;
  fs::create_directories(arbeit);
  const fs::path baum = arbeit / "projekt";
  if (!fs::exists(arbeit / "projekt.fertig")) {
    fs::remove_all(baum);
    bench::projektErzeugen(baum);
    bench::schreiben(arbeit / "projekt.fertig", "");
  }

  // A fresh control plane knows no app: the identity an earlier run recorded in the tree goes.
  bench::schreiben(baum / "tavik.json", "{\"app\":\"bench\"}\n");
  bench::Lokal lokal(lokalProgramm, {"--paket", "gross"});

  std::vector<Ergebnis> ergebnisse = {
      messen(mcpProgramm, lokal, "examples/hallo", "hallo",
             kopieren(quellen / "examples/hallo", arbeit / "hallo"), laeufe),
      messen(mcpProgramm, lokal, "examples/laden", "laden",
             kopieren(quellen / "examples/laden", arbeit / "laden"), laeufe),
      messen(mcpProgramm, lokal, "20.000 Dateien", "bench", baum.string(), std::max(3, laeufe / 2)),
  };
  lokal.beenden();

  std::printf(
      "tavik_deploy gegen tavik-lokal --takt 0, ohne Fortschrittsmarke (Median aus %d, "
      "beim grossen Baum %d):\n",
      laeufe, std::max(3, laeufe / 2));
  for (const Ergebnis& e : ergebnisse) {
    double grenzeMiB = static_cast<double>(e.gepackt) / 1048576.0 + 40.0;
    std::printf(
        "  %-15s %6d Dateien, %8.1f KiB gepackt: Deploy %9.1f ms, packen+hochladen %9.1f ms, "
        "eigener Anteil %6.1f ms (Ziel <= 20); Spitzenspeicher %6.1f MiB (Ziel <= %.1f)\n",
        e.name.c_str(), e.dateien, static_cast<double>(e.gepackt) / 1024.0, e.deployMs, e.alleinMs,
        e.anteilMs, static_cast<double>(e.spitzeKiB) / 1024.0, grenzeMiB);
  }
  return 0;
}
