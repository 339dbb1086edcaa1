// The lifecycle and observability tools over stdio against tavik-lokal: the median and 90th
// percentile time of each tool call (tavik_logs against 10,000 lines of 200 bytes among them),
// then tavik_logs against made-up log answers of 60 and 100 MB in a fresh server each, with the
// time of the call and the server's peak memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basis/http.h"
#include "basis/json.h"

namespace {

using basis_json = tavik::basis::Json;
using Uhr = std::chrono::steady_clock;

constexpr const char* kSchluessel = "bench-schluessel";

[[noreturn]] void scheitern(const std::string& was) {
  std::fprintf(stderr, "verlauf_bench: %s\n", was.c_str());
  std::exit(1);
}

// A child process with a pipe to its standard input and one from its standard output.
struct Kind {
  pid_t pid = -1;
  int ein = -1, aus = -1;
  std::string puffer;

  static Kind starten(const std::vector<std::string>& argv,
                      const std::vector<std::string>& umgebung) {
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
      std::vector<char*> z;
      for (const std::string& s : argv) z.push_back(const_cast<char*>(s.c_str()));
      z.push_back(nullptr);
      execv(z[0], z.data());
      _exit(127);
    }
    close(e[0]);
    close(a[1]);
    k.ein = e[1];
    k.aus = a[0];
    return k;
  }

  void schreiben(const std::string& zeile) {
    std::string s = zeile + "\n";
    size_t n = 0;
    while (n < s.size()) {
      ssize_t w = write(ein, s.data() + n, s.size() - n);
      if (w <= 0) scheitern("write");
      n += static_cast<size_t>(w);
    }
  }

  std::string zeile() {
    for (;;) {
      size_t nl = puffer.find('\n');
      if (nl != std::string::npos) {
        std::string z = puffer.substr(0, nl);
        puffer.erase(0, nl + 1);
        return z;
      }
      char b[1 << 16];
      ssize_t r = read(aus, b, sizeof b);
      if (r <= 0) scheitern("das Kind hat seine Ausgabe geschlossen");
      puffer.append(b, static_cast<size_t>(r));
    }
  }

  // Closes the input, waits for the end and returns the peak memory in KiB.
  long beenden(bool toeten = false) {
    close(ein);
    if (toeten) kill(pid, SIGTERM);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    close(aus);
    return ru.ru_maxrss;
  }
};

// An MCP session with tavik-mcp.
struct Sitzung {
  Kind k;
  int id = 0;

  Sitzung(const std::string& mcp, const std::string& api) {
    k = Kind::starten({mcp},
                      {"TAVIK_API=" + api, std::string("TAVIK_TOKEN=") + kSchluessel, "TZ=UTC"});
    anfrage("initialize", {{"protocolVersion", "2025-11-25"},
                           {"capabilities", basis_json::object()},
                           {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    k.schreiben(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    for (const char* b : {"lifecycle", "observability"})
      werkzeug("tavik_activate_skill", {{"name", b}});
  }

  basis_json anfrage(const std::string& methode, const basis_json& params) {
    const int meine = ++id;
    k.schreiben(tavik::basis::jsonText(
        {{"jsonrpc", "2.0"}, {"id", meine}, {"method", methode}, {"params", params}}));
    for (;;) {
      auto j = tavik::basis::jsonLesen(k.zeile());
      if (!j) scheitern("Antwort ist kein JSON");
      if (j->contains("id") && (*j)["id"] == meine) return *j;
    }
  }

  // One tool call; returns the text and whether it failed.
  std::pair<std::string, bool> werkzeug(const std::string& name, const basis_json& args) {
    basis_json r = anfrage("tools/call", {{"name", name}, {"arguments", args}});
    if (!r.contains("result")) scheitern("kein Ergebnis für " + name + ": " + r.dump());
    return {r["result"]["content"][0]["text"].get<std::string>(),
            r["result"].value("isError", false)};
  }
};

struct Lokal {
  Kind k;
  std::string adresse;
  tavik::basis::Klient klient;

  explicit Lokal(const std::string& programm) {
    k = Kind::starten({programm, "--schluessel", kSchluessel, "--takt", "0"}, {});
    std::string z = k.zeile();
    size_t p = z.find("http://");
    if (p == std::string::npos) scheitern("tavik-lokal nennt keine Adresse: " + z);
    adresse = z.substr(p);
  }

  basis_json ruf(const std::string& methode, const std::string& pfad, const basis_json& rumpf) {
    std::string text = tavik::basis::jsonText(rumpf);
    tavik::basis::Anfrage a{.methode = methode, .url = adresse + pfad};
    a.kopfzeilen = {{"Content-Type", "application/json"},
                    {"Authorization", std::string("Bearer ") + kSchluessel},
                    {"X-Tavik-Reason", "Messung+der+Werkzeuge"}};
    a.rumpf = text;
    auto antwort = klient.senden(a);
    if (!antwort || antwort->status >= 300) {
      scheitern(methode + " " + pfad + ": " +
                (antwort ? antwort->rumpf : antwort.error().nachricht()));
    }
    return tavik::basis::jsonLesen(antwort->rumpf).value_or(basis_json());
  }
};

struct Fall {
  std::string name;
  basis_json args;
  std::string titel;
};

void zeitenMessen(Sitzung& s, const std::vector<Fall>& faelle, int mal) {
  std::printf("%-44s %9s %9s\n", "Werkzeugaufruf über stdio", "Median", "p90");
  for (const Fall& f : faelle) {
    std::vector<double> ms;
    for (int i = 0; i < mal + 5; ++i) {
      basis_json args = f.args;
      // A rollback that always goes to the same release would be refused after the first.
      if (f.name == "tavik_rollback") args["seq"] = 2 + i % 2;
      auto start = Uhr::now();
      auto [text, fehler] = s.werkzeug(f.name, args);
      double d = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
      if (fehler) scheitern(f.name + ": " + text);
      if (i >= 5) ms.push_back(d);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %6.2f ms %6.2f ms\n", f.titel.c_str(), ms[ms.size() / 2],
                ms[ms.size() * 9 / 10]);
  }
}

void grosseAntwort(const std::string& mcp, Lokal& l, int64_t bytes, bool kaputt) {
  l.ruf("POST", "/_lokal/stoerung",
        {{"art", "gross"},
         {"bytes", bytes},
         {"laenge", 200},
         {"kaputt", kaputt},
         {"pfad", "/v1/apps/bench/logs"}});
  Sitzung s(mcp, l.adresse);
  auto start = Uhr::now();
  auto [text, fehler] = s.werkzeug("tavik_logs", {{"app", "bench"}});
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  long kib = s.k.beenden();
  std::string ende = text.substr(text.size() > 90 ? text.size() - 90 : 0);
  std::replace(ende.begin(), ende.end(), '\n', ' ');
  std::printf("%5.0f MB%-9s %7.0f ms  Spitzenspeicher %6.1f MiB  %s…%s\n", bytes / 1e6,
              kaputt ? " (kaputt)" : "", ms, kib / 1024.0, fehler ? "Fehler: " : "", ende.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Aufruf: %s <tavik-mcp> <tavik-lokal> [aufrufe]\n", argv[0]);
    return 2;
  }
  const std::string mcp = argv[1];
  const int mal = argc > 3 ? std::atoi(argv[3]) : 200;
  Lokal l(argv[2]);
  l.ruf("POST", "/v1/apps", {{"slug", "bench"}, {"expect_new", true}});
  for (const char* bild : {"nginx:1.25", "nginx:1.26", "nginx:1.27"}) {
    l.ruf("POST", "/v1/apps/bench/releases",
          {{"project_config", {{"app", "bench"}, {"image", bild}}}});
  }
  l.ruf("POST", "/_lokal/log",
        {{"app", "bench"}, {"anzahl", 10000}, {"laenge", 200}, {"abstand", "100ms"}});

  {
    Sitzung s(mcp, l.adresse);
    const std::string grund = "Messung der Werkzeuge";
    zeitenMessen(s,
                 {{"tavik_logs", {{"app", "bench"}}, "tavik_logs (40 von 10.000 Zeilen à 200 B)"},
                  {"tavik_logs",
                   {{"app", "bench"}, {"suche", "zeile 0099"}, {"seit", "1h"}, {"praefix", false}},
                   "tavik_logs mit suche, seit, ohne Präfix"},
                  {"tavik_releases", {{"app", "bench"}}, "tavik_releases"},
                  {"tavik_release_diff", {{"app", "bench"}}, "tavik_release_diff (mit Verlauf)"},
                  {"tavik_rollback", {{"app", "bench"}, {"begruendung", grund}}, "tavik_rollback"},
                  {"tavik_fix", {{"app", "bench"}}, "tavik_fix"},
                  {"tavik_delete_app", {{"app", "bench"}}, "tavik_delete_app (Vorschau)"}},
                 mal);
    s.k.beenden();
  }

  std::printf(
      "\ntavik_logs gegen eine erfundene Log-Antwort, je ein frischer Server "
      "(Ziel: höchstens 2 s, 128 MiB):\n");
  Sitzung leer(mcp, l.adresse);
  leer.werkzeug("tavik_logs", {{"app", "bench"}});
  std::printf("ohne Störung: Spitzenspeicher %.1f MiB\n", leer.k.beenden() / 1024.0);
  grosseAntwort(mcp, l, 60'000'000, false);
  grosseAntwort(mcp, l, 100'000'000, false);
  grosseAntwort(mcp, l, 100'000'000, true);
  l.k.beenden(true);
  return 0;
}
