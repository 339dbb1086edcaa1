// Stored connections, per control-plane request: the time `bearer` takes to hand out the token
// with an access key, from the connections file and from the keychain, and the time a tool call
// spends binding itself to its project. Runs in the configuration folder its environment names;
// the keychain case only inside the private Secret Service of schluesselbund_test.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "anmeldung/datei.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/verbinder.h"
#include "mcp/steuerung.h"
#include "mcp/steuerung_verbinder.h"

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
  e.ZugangBis =
      anmeldung::Zeitpunkt::aus(std::chrono::system_clock::now() + std::chrono::hours(1));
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

}  // namespace

int main(int argc, char** argv) {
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
