// The lifecycle and observability tools over stdio against tavik-lokal: the median and 90th
// percentile time of each tool call (tavik_logs against 10,000 lines of 200 bytes among them),
// then tavik_logs against made-up log answers of 60 and 100 MB in a fresh server each, with the
// time of the call and the server's peak memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basis/json.h"
#include "kind.h"
#include "lokal.h"
#include "mcp_sitzung.h"

namespace {

using basis_json = tavik::basis::Json;
using bench::Kind;
using bench::Lokal;
using bench::scheitern;
using Uhr = std::chrono::steady_clock;

// An MCP session with tavik-mcp.
struct Sitzung : bench::McpSitzung {
  // Starts tavik-mcp with the local API address, the bench token and TZ=UTC. It runs the base
  // session's initialize and initialisiert steps before any tool call, then activates the
  // lifecycle and observability skills. The results of those two activation calls are not checked
  // for isError.
  Sitzung(const std::string& mcp, const std::string& api) {
    k = Kind::starten(
        {mcp}, {"TAVIK_API=" + api, std::string("TAVIK_TOKEN=") + bench::kSchluessel, "TZ=UTC"});
    initialize();
    initialisiert();
    for (const char* b : {"lifecycle", "observability"})
      werkzeug("tavik_activate_skill", {{"name", b}});
  }

  // One tool call; returns the text and whether it failed.
  std::pair<std::string, bool> werkzeug(const std::string& name, const basis_json& args) {
    basis_json r = anfrage("tools/call", {{"name", name}, {"arguments", args}});
    // A reply with no result member, such as a JSON-RPC error, ends the whole run through
    // scheitern. Otherwise the text of the first content item is returned, with isError taken as
    // false when it is absent.
    if (!r.contains("result")) scheitern("kein Ergebnis für " + name + ": " + r.dump());
    return {r["result"]["content"][0]["text"].get<std::string>(),
            r["result"].value("isError", false)};
  }
};

struct Fall {
  std::string name;
  basis_json args;
  std::string titel;
};

// Calls each case mal + 5 times in a row and discards the first five as warm-up. It then sorts the
// remaining mal times and prints the elements at size/2 and size*9/10 as median and p90. With the
// default of 200 these are ms[100] and ms[180].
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
      // Any failed call, even during warm-up, aborts the benchmark with the tool's error text.
      if (fehler) scheitern(f.name + ": " + text);
      if (i >= 5) ms.push_back(d);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %6.2f ms %6.2f ms\n", f.titel.c_str(), ms[ms.size() / 2],
                ms[ms.size() * 9 / 10]);
  }
}

// Tells tavik-lokal to answer the logs path with a made-up body of `bytes` bytes in lines of 200,
// optionally broken. It then times one tavik_logs call in a new server, so the peak memory read at
// its end belongs to that call alone.
void grosseAntwort(const std::string& mcp, Lokal& l, int64_t bytes, bool kaputt) {
  l.ruf("POST", "/_lokal/stoerung",
        {{"art", "gross"},
         {"bytes", bytes},
         {"laenge", 200},
         {"kaputt", kaputt},
         {"pfad", "/v1/apps/bench/logs"}});
  Sitzung s(mcp, l.adresse());
  auto start = Uhr::now();
  auto [text, fehler] = s.werkzeug("tavik_logs", {{"app", "bench"}});
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  // The peak is only available once the child has ended, so the session is finished here rather
  // than left to the destructor.
  long kib = s.k.beenden().spitzeKiB;
  // Keeps the last 90 bytes of the answer, or all of it when shorter, with newlines turned into
  // spaces so each result stays on one row.
  std::string ende = text.substr(text.size() > 90 ? text.size() - 90 : 0);
  std::replace(ende.begin(), ende.end(), '\n', ' ');
  // MB is decimal (bytes / 1e6) while memory is shown in MiB (KiB / 1024).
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
  // The optional third argument sets the timed calls per case, 200 by default; atoi gives 0 for a
  // non-number.
  const int mal = argc > 3 ? std::atoi(argv[3]) : 200;
  Lokal l(argv[2]);
  // Creates the app and three releases, so rollback can alternate between releases 2 and 3 and
  // release_diff has history to compare.
  l.ruf("POST", "/v1/apps", {{"slug", "bench"}, {"expect_new", true}});
  for (const char* bild : {"nginx:1.25", "nginx:1.26", "nginx:1.27"}) {
    l.ruf("POST", "/v1/apps/bench/releases",
          {{"project_config", {{"app", "bench"}, {"image", bild}}}});
  }
  // Seeds 10,000 log lines of 200 bytes, 100 ms apart, for the timed tavik_logs cases.
  l.ruf("POST", "/_lokal/log",
        {{"app", "bench"}, {"anzahl", 10000}, {"laenge", 200}, {"abstand", "100ms"}});

  {
    Sitzung s(mcp, l.adresse());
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
    // Ends this server before the large-answer runs, each of which starts its own.
    s.k.beenden();
  }

  std::printf(
      "\ntavik_logs gegen eine erfundene Log-Antwort, je ein frischer Server "
      "(Ziel: höchstens 2 s, 128 MiB):\n");
  // Baseline: one tavik_logs call against the seeded lines with no made-up answer configured yet,
  // for comparison with the peaks below.
  Sitzung leer(mcp, l.adresse());
  leer.werkzeug("tavik_logs", {{"app", "bench"}});
  std::printf("ohne Störung: Spitzenspeicher %.1f MiB\n", leer.k.beenden().spitzeKiB / 1024.0);
  // Each call posts its own disturbance before starting a server; the last run repeats 100 MB with
  // the broken variant.
  grosseAntwort(mcp, l, 60'000'000, false);
  grosseAntwort(mcp, l, 100'000'000, false);
  grosseAntwort(mcp, l, 100'000'000, true);
  l.beenden();
  return 0;
}
