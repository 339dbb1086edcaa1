// Deploy benchmark: `tavik_deploy` over stdio against `tavik-lokal --takt 0`, without progress
// token, for copies of examples/hallo and examples/laden and the packing benchmark's generated
// tree of 20,000 files; beside it `packen` + `hochladen` alone, the work no deploy can skip. The
// difference of the medians is the deploy's own cost (reading and checking the project, the
// identity, three control-plane calls, the answer); the peak memory of the server process is set
// against the compressed size of the bundle.
//
// Every project gets a fresh tavik-mcp, so its peak memory belongs to that project alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basis/http.h"
#include "basis/json.h"
#include "baum.h"
#include "bundle/hochladen.h"
#include "bundle/packen.h"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using tavik::basis::Json;

constexpr const char* kSchluessel = "bench-schluessel";
constexpr const char* kBegruendung = "Der Benutzer misst den Deploy";

[[noreturn]] void scheitern(const std::string& text) {
  std::fprintf(stderr, "deploy_bench: %s\n", text.c_str());
  std::exit(1);
}

// A child process with its standard input and output on pipes.
struct Kind {
  pid_t pid = -1;
  int ein = -1, aus = -1;
  std::string rest;

  static Kind starten(const std::vector<std::string>& argumente,
                      const std::vector<std::string>& umgebung = {}) {
    int e[2], a[2];
    if (pipe(e) != 0 || pipe(a) != 0) scheitern("pipe");
    Kind k;
    k.pid = fork();
    if (k.pid == 0) {
      dup2(e[0], 0);
      dup2(a[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(e[1]);
      close(a[0]);
      for (const std::string& u : umgebung) putenv(const_cast<char*>(u.c_str()));
      std::vector<char*> argv;
      for (const std::string& x : argumente) argv.push_back(const_cast<char*>(x.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(e[0]);
    close(a[1]);
    k.ein = e[1];
    k.aus = a[0];
    return k;
  }

  void schreiben(const std::string& zeile) {
    std::string t = zeile + "\n";
    for (size_t n = 0; n < t.size();) {
      ssize_t w = write(ein, t.data() + n, t.size() - n);
      if (w <= 0) scheitern("schreiben");
      n += static_cast<size_t>(w);
    }
  }

  std::string zeile() {
    for (;;) {
      size_t nl = rest.find('\n');
      if (nl != std::string::npos) {
        std::string z = rest.substr(0, nl);
        rest.erase(0, nl + 1);
        return z;
      }
      char puffer[65536];
      ssize_t n = read(aus, puffer, sizeof puffer);
      if (n <= 0) scheitern("das Kind hat seine Ausgabe geschlossen");
      rest.append(puffer, static_cast<size_t>(n));
    }
  }

  // The peak resident memory so far (VmHWM), in KiB.
  long spitzeKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string z; std::getline(status, z);)
      if (z.starts_with("VmHWM:")) return std::atol(z.c_str() + 6);
    return 0;
  }

  void beenden(bool signal = false) {
    if (signal) kill(pid, SIGTERM);
    close(ein);
    close(aus);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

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
double alleinMessen(const std::string& adresse, const std::string& app, const std::string& pfad) {
  tavik::basis::Klient klient(
      tavik::basis::KlientEinstellungen{.zeitlimit = std::chrono::minutes(5)});
  tavik::basis::Anfrage anfrage{
      .methode = "POST",
      .url = adresse + "/v1/apps/" + app + "/bundles",
      .kopfzeilen = {{"Authorization", std::string("Bearer ") + kSchluessel},
                     {"X-Tavik-Reason", "Benchmark"}}};
  auto antwort = klient.senden(anfrage);
  if (!antwort || antwort->status != 201) scheitern("Hochladeadresse für " + app);
  std::string url = Json::parse(antwort->rumpf)["upload_url"];
  auto start = Uhr::now();
  auto b = tavik::bundle::packen(pfad);
  if (!b) scheitern(b.error().nachricht());
  if (auto ok = tavik::bundle::hochladen(klient, url, b->daten.ansicht()); !ok)
    scheitern(ok.error().nachricht());
  return std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
}

Ergebnis messen(const std::string& mcpProgramm, const std::string& adresse, const std::string& name,
                const std::string& app, const std::string& pfad, int laeufe) {
  Ergebnis e{.name = name};
  auto b = tavik::bundle::packen(pfad);
  if (!b) scheitern(b.error().nachricht());
  e.dateien = b->ergebnis.dateien;
  e.gepackt = b->ergebnis.groesse;
  b = tavik::bundle::Buendel{};

  Kind mcp = Kind::starten({mcpProgramm},
                           {"TAVIK_API=" + adresse, std::string("TAVIK_TOKEN=") + kSchluessel});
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
    allein.push_back(alleinMessen(adresse, app, pfad));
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
  Kind lokal = Kind::starten(
      {lokalProgramm, "--takt", "0", "--paket", "gross", "--schluessel", kSchluessel});
  std::string zeile = lokal.zeile();
  size_t http = zeile.find("http://");
  if (http == std::string::npos) scheitern("tavik-lokal nennt keine Adresse: " + zeile);
  const std::string adresse = zeile.substr(http);

  std::vector<Ergebnis> ergebnisse = {
      messen(mcpProgramm, adresse, "examples/hallo", "hallo",
             kopieren(quellen / "examples/hallo", arbeit / "hallo"), laeufe),
      messen(mcpProgramm, adresse, "examples/laden", "laden",
             kopieren(quellen / "examples/laden", arbeit / "laden"), laeufe),
      messen(mcpProgramm, adresse, "20.000 Dateien", "bench", baum.string(),
             std::max(3, laeufe / 2)),
  };
  lokal.beenden(true);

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
