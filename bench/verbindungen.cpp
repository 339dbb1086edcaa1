// Stored connections, per control-plane request: the time `bearer` takes to hand out the token
// with an access key, from the connections file and from the keychain, and the time a tool call
// spends binding itself to its project. Runs in the configuration folder its environment names;
// the keychain case only inside the private Secret Service of schluesselbund_test.sh.
//
// With "start <tavik-mcp> <runs>" (inside that Secret Service): the time from starting the server
// to the answers of initialize and tools/list without connector, with the connections file and
// with the keychain, the three kinds taken in turn, in a turning order, so that a busy machine
// weighs on all alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "anmeldung/datei.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/verbinder.h"
#include "kind.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_verbinder.h"

namespace {

using namespace tavik;
using Uhr = std::chrono::steady_clock;

double medianMikro(int mal, const std::function<void()>& f) {
  std::vector<double> zeiten;
  zeiten.reserve(static_cast<size_t>(mal));
  for (int i = 0; i < mal; ++i) {
    auto start = Uhr::now();
    f();
    zeiten.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - start).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  return zeiten[zeiten.size() / 2];
}

anmeldung::Eintrag eintrag(const std::string& zugang) {
  anmeldung::Eintrag e;
  e.Zugang = zugang;
  e.Erneuerung = "erneuerung-" + zugang;
  e.ZugangBis = anmeldung::Zeitpunkt::aus(std::chrono::system_clock::now() + std::chrono::hours(1));
  e.Konto = "konto";
  e.Email = "person@example.org";
  e.Geraet = "Claude Code \u00B7 rechner";
  e.Projekt = "projekt";
  return e;
}

// The median time of `bearer` for a call of `projekt` whose store holds `anzahl` connections.
double perAnfrage(std::shared_ptr<const anmeldung::Ablage> innen, const std::string& projekt,
                  int anzahl, int mal) {
  const std::string host = "https://api.tavik.example";
  auto v = std::make_shared<anmeldung::Verbinder>(
      std::make_shared<anmeldung::HostAblage>(std::move(innen), host, host));
  for (int i = 1; i < anzahl; ++i) {
    (void)v->speichern(projekt + "-" + std::to_string(i), "", eintrag("z" + std::to_string(i)));
  }
  (void)v->speichern(projekt, "", eintrag("zugang"));
  mcp::Dienst d;
  d.Verbinder = v;
  d.Projekt = {projekt, "projekt"};
  if (!mcp::bearer(d)) {
    std::fprintf(stderr, "kein Token: %s\n", mcp::bearer(d).error().nachricht().c_str());
    std::exit(1);
  }
  return medianMikro(mal, [&] { (void)mcp::bearer(d); });
}

// Starts `programm` with exactly `umgebung`, sends initialize and tools/list, waits for both
// answers, closes its input and waits for its end; the wall time in milliseconds.
double start(const char* programm, const std::vector<std::string>& umgebung) {
  static const std::string eingabe =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  auto beginn = Uhr::now();
  bench::Kind k = bench::Kind::starten({programm}, umgebung, bench::Umgebung::nur);
  size_t zeilen = k.einspeisen(eingabe, 2);
  k.beenden();
  if (zeilen < 2) std::fprintf(stderr, "nur %zu Antworten\n", zeilen);
  return std::chrono::duration<double, std::milli>(Uhr::now() - beginn).count();
}

int starts(const char* programm, int mal) {
  const char* heim = std::getenv("HOME");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (heim == nullptr || bus == nullptr) return 2;
  const std::string pfad = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const std::string datei = std::string(heim) + "/datei";
  const std::string bund = std::string(heim) + "/bund";
  std::filesystem::create_directories(datei + "/tavik");
  std::filesystem::create_directories(bund + "/tavik");
  // An expired connection for the working folder: the start reads the store, sends nothing.
  {
    FILE* f = std::fopen((datei + "/tavik/verbindungen.json").c_str(), "w");
    std::fprintf(f,
                 "{\n  \"%s\": {\n    \"access_token\": \"abgelaufen\",\n    "
                 "\"expiry\": \"2000-01-01T00:00:00Z\"\n  }\n}",
                 std::filesystem::current_path().c_str());
    std::fclose(f);
  }
  const std::string keinBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + std::string(heim) + "/kein";
  struct Fall {
    const char* name;
    std::vector<std::string> umgebung;
    std::vector<double> zeiten;
  } faelle[] = {
      {"ohne Verbinder", {pfad, keinBus}, {}},
      {"Verbindungsdatei", {pfad, "HOME=" + datei, "XDG_CONFIG_HOME=" + datei, keinBus}, {}},
      {"Schlüsselbund",
       {pfad, "HOME=" + bund, "XDG_CONFIG_HOME=" + bund,
        "DBUS_SESSION_BUS_ADDRESS=" + std::string(bus)},
       {}},
  };
  // The order turns every round: a start right after another one is slower on a busy machine,
  // and no kind should always take that place.
  constexpr size_t kFaelle = std::size(faelle);
  for (int i = 0; i < mal; ++i) {
    for (size_t k = 0; k < kFaelle; ++k) {
      auto& f = faelle[(static_cast<size_t>(i) + k) % kFaelle];
      f.zeiten.push_back(start(programm, f.umgebung));
    }
  }
  std::printf("initialize + tools/list, Median über %d Starts je Fall, abwechselnd:\n", mal);
  double ohne = 0;
  for (auto& f : faelle) {
    std::sort(f.zeiten.begin(), f.zeiten.end());
    double m = f.zeiten[f.zeiten.size() / 2];
    if (ohne == 0) ohne = m;
    std::printf("  %-18s %7.2f ms  (%+.2f ms)\n", f.name, m, m - ohne);
  }
  std::printf("  Ziel: Datei höchstens 2 ms, Schlüsselbund höchstens 60 ms mehr\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "start") {
    if (argc < 3) return 2;
    return starts(argv[2], argc > 3 ? std::atoi(argv[3]) : 100);
  }
  int mal = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto ordner = anmeldung::KonfigVerzeichnis();
  if (!ordner) {
    std::fprintf(stderr, "%s\n", ordner.error().nachricht().c_str());
    return 2;
  }
  std::filesystem::create_directories(*ordner);
  const std::string projekt = std::filesystem::current_path().string();
  const char* privat = std::getenv("TAVIK_PRIVATER_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool schluesselbund = privat != nullptr && bus != nullptr && std::string(privat) == bus;

  if (schluesselbund) {
    auto bund = std::make_shared<anmeldung::Schluesselbund>(*ordner + "/projekte.json", "bench");
    std::printf("Token je Anfrage, Median über %d:\n", mal / 4);
    std::printf("  Schlüsselbund, 1 Verbindung    %8.1f µs (Ziel: höchstens 3 ms)\n",
                perAnfrage(bund, projekt, 1, mal / 4));
    return 0;
  }
  mcp::Dienst mitSchluessel;
  mitSchluessel.Token = "schluessel";
  std::printf("Token je Anfrage, Median über %d:\n", mal);
  std::printf("  Zugangsschlüssel               %8.1f µs\n",
              medianMikro(mal, [&] { (void)mcp::bearer(mitSchluessel); }));
  for (int anzahl : {1, 20, 200}) {
    std::string datei = *ordner + "/verbindungen-" + std::to_string(anzahl) + ".json";
    std::printf("  Datei, %3d Verbindungen        %8.1f µs (Ziel: höchstens 1 ms)\n", anzahl,
                perAnfrage(std::make_shared<anmeldung::DateiAblage>(datei), projekt, anzahl, mal));
  }
  mcp::Dienst aufruf;
  auto argumente = *basis::RohJSON::aus(R"({"pfad":")" + projekt + R"("})");
  std::printf("Projekt eines Werkzeugaufrufs bestimmen %8.1f µs\n", medianMikro(mal, [&] {
                (void)mcp::projektAus(aufruf, argumente, mcp::heimverzeichnis());
              }));
  return 0;
}
