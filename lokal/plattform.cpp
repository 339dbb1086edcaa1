// The platform's core: rights of connections, the apps' container and log, the plans, seeding an
// app from a project folder, ending connections and forgetting everything; and the small helpers
// the endpoint families share (hashes, random codes, budgets, next steps of error codes).
//
// The rest of the state machine has rooms of its own: the release phases in phasen.cpp, the app
// record in appaussen.cpp and the readers of the formats in leser.h.

#include "lokal/plattform.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "basis/kennung.h"

namespace tavik::lokal {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {

constexpr int64_t kMi = 1024 * 1024;

std::string kennungAus(std::string text) {
  std::string s;
  for (char c : text) {
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool gut = (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9');
    if (gut)
      s += k;
    else if (!s.empty() && s.back() != '-')
      s += '-';
  }
  while (!s.empty() && (s.back() == '-')) s.pop_back();
  while (!s.empty() && (s.front() == '-' || (s.front() >= '0' && s.front() <= '9')))
    s.erase(s.begin());
  if (s.size() > 30) s.resize(30);
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

}  // namespace

// --- Rights --------------------------------------------------------------------------------------

std::string_view klassenwort(Klasse k) {
  switch (k) {
    case Klasse::lesen:
      return "read";
    case Klasse::verwalten:
      return "manage";
    case Klasse::loeschen:
      return "delete";
  }
  return "read";
}

std::optional<Klasse> klasseAus(std::string_view wort) {
  if (wort == "read") return Klasse::lesen;
  if (wort == "manage") return Klasse::verwalten;
  if (wort == "delete") return Klasse::loeschen;
  return std::nullopt;
}

std::string Freigabe::schluessel() const {
  return fmt::format("{}|{}|{}", klassenwort(klasse), app, alleApps ? "true" : "false");
}

std::string Freigabe::text() const {
  if (alleApps) {
    switch (klasse) {
      case Klasse::lesen:
        return "alle Apps des Kontos sehen";
      case Klasse::verwalten:
        return "das Konto verwalten, zum Beispiel das Paket wechseln";
      case Klasse::loeschen:
        return "Apps des Kontos löschen oder vom Netz nehmen";
    }
  }
  switch (klasse) {
    case Klasse::lesen:
      return fmt::format("die App «{}» sehen", app);
    case Klasse::verwalten:
      return fmt::format("die App «{}» ausrollen und ändern", app);
    case Klasse::loeschen:
      return fmt::format("die App «{}» löschen oder vom Netz nehmen", app);
  }
  return "";
}

const Release* App::release(int seq) const {
  for (const Release& r : releases)
    if (r.seq == seq) return &r;
  return nullptr;
}

Release* App::release(int seq) {
  for (Release& r : releases)
    if (r.seq == seq) return &r;
  return nullptr;
}

const std::vector<Paket>& pakete() {
  static const std::vector<Paket> p = {{"start", 0, 2, 0, 1},
                                       {"klein", 12, 5, 2, 10},
                                       {"team", 39, 20, 10, 50},
                                       {"gross", 129, 100, 50, 250}};
  return p;
}

const Paket* paketNamens(std::string_view name) {
  for (const Paket& p : pakete())
    if (p.name == name) return &p;
  return nullptr;
}

// --- The platform --------------------------------------------------------------------------------

Plattform::Plattform(Optionen o)
    : opt(std::move(o)), takt(opt.takt), paket(opt.paket), geheimnis(zufallsHex(32)) {}

std::string Plattform::vorgang() { return fmt::format("L-{:06d}", ++vorgaenge); }

void Plattform::loggen(App& app, Zeitpunkt t, std::string prozess, std::string replica,
                       std::string text) {
  app.log.push_back({t, std::move(prozess), std::move(replica), std::move(text)});
  while (app.log.size() > kLogGrenze) app.log.pop_front();
}

App* Plattform::app(std::string_view slug) {
  auto it = apps.find(std::string(slug));
  if (it == apps.end()) return nullptr;
  fortschreiben(it->second);
  return &it->second;
}

Result<std::string> Plattform::appAusOrdner(const std::string& ordner) {
  namespace fs = std::filesystem;
  fs::path datei = fs::path(ordner) / "tavik.json";
  std::ifstream in(datei, std::ios::binary);
  if (!in) return fehlschlag(fmt::format("{} ist nicht lesbar", datei.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = basis::jsonLesen(text);
  if (!json) return fehlschlag(Error::mitPrefix(datei.string(), json.error()));
  auto projekt = projektLesen(*json);
  if (!projekt) return fehlschlag(Error::mitPrefix(datei.string(), projekt.error()));
  std::error_code fehler;
  fs::path absolut = fs::weakly_canonical(fs::absolute(ordner, fehler), fehler);
  std::string slug = !projekt->app.empty() ? projekt->app : kennungAus(absolut.filename().string());
  if (slug.size() < 3) return fehlschlag(fmt::format("{}: kein brauchbarer App-Name", ordner));
  if (apps.count(slug)) return fehlschlag(fmt::format("die App {} gibt es schon", slug));
  App& a = apps[slug];
  a.slug = slug;
  a.id = uuid();
  a.angelegt = uhr.jetzt();
  Release& r = releaseStarten(a, *json, *projekt, "", "tavik-lokal --app");
  r.takt = milliseconds(0);
  fortschreiben(a);
  return slug;
}

void Plattform::verbindungEntfernen(std::string id) {
  verbindungen.erase(id);
  std::erase_if(zugaenge, [&](const auto& z) { return z.second.verbindung == id; });
  std::erase_if(erneuerungen, [&](const auto& e) { return e.second.verbindung == id; });
  std::erase_if(erweiterungen, [&](const auto& e) { return e.second.verbindung == id; });
}

void Plattform::zuruecksetzen() {
  apps.clear();
  buendel.clear();
  namen.clear();
  domainsVon.clear();
  verbindungen.clear();
  zugaenge.clear();
  erneuerungen.clear();
  geraete.clear();
  erweiterungen.clear();
  rueckmeldungen.clear();
  stoerungen.clear();
  protokoll.clear();
  vorgaenge = 0;
  takt = opt.takt;
  paket = opt.paket;
  uhr.zurueck();
}

// --- Helpers -------------------------------------------------------------------------------------

std::string sha256Hex(std::string_view daten) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(daten.data(), daten.size(), d, &n, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", d[i]);
  return s;
}

std::string zufallsHex(size_t bytes) {
  std::string s;
  while (s.size() < 2 * bytes) s += basis::aufrufkennung();
  return s.substr(0, 2 * bytes);
}

std::string uuid() {
  std::string h = basis::aufrufkennung();
  h[12] = '4';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}

namespace {
unsigned zufall(unsigned grenze) {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return v % grenze;
}
}  // namespace

std::string nutzercode() {
  static constexpr std::string_view konsonanten = "BCDFGHJKLMNPQRSTVWXZ";
  std::string s;
  for (int i = 0; i < 4; ++i) s += konsonanten[zufall(konsonanten.size())];
  s += '-';
  for (int i = 0; i < 4; ++i) s += static_cast<char>('0' + zufall(10));
  return s;
}

std::string abgleichnummer() { return std::to_string(1000 + zufall(9000)); }

int64_t budgetFuer(std::string_view size) {
  if (size == "m") return 2048 * kMi;
  if (size == "l") return 4096 * kMi;
  return 512 * kMi;
}

std::string schrittFuer(std::string_view code) {
  static const std::map<std::string_view, std::string_view> schritte = {
      {"TVK_BUILD_FAILED",
       "Die Fehlerzeilen des Builds stehen bei der Meldung, den Zusammenhang zeigt das ganze "
       "Build-Protokoll. Behebe die Stelle in deinem Projekt und roll neu aus."},
      {"TVK_BUILD_NODE_VERSION",
       "Der Build kennt Node 16 bis 22 und nimmt ohne passende Angabe 18. Setz `engines.node` auf "
       "eine dieser Hauptversionen — oder leg ein Dockerfile mit dem Node-Abbild bei, das du "
       "brauchst. Dann roll neu aus."},
      {"TVK_BUILD_DOCKERFILE_INVALID",
       "Das Dockerfile braucht eine `FROM`-Zeile mit dem Abbild, auf dem gebaut wird. Ergänze sie "
       "und roll neu aus."},
      {"TVK_BUILD_BUDGET_EXCEEDED",
       "Nimm die nächste Stufe mit `tavik_scale` — oder gib einzelnen Prozessen in der tavik.json "
       "mit `memory` weniger. Was nur zeitgesteuert läuft, zählt nicht mit."},
      {"TVK_BUILD_INVALID_SIZE",
       "Erlaubt sind die Grössen aus der Preisliste, klein geschrieben: s, m oder l."},
      {"TVK_APP_INVALID_ACCESS_MODE",
       "Erlaubt ist `link` (nicht verlinkt, aber erreichbar) oder `public`."},
      {"TVK_APP_ACCESS_MODE_NOT_AVAILABLE",
       "Nimm bis dahin `link`: nicht verlinkt, aber erreichbar. Eine App mit `login` wäre trotzdem "
       "öffentlich erreichbar — deshalb die Absage statt einer Zusage, die niemand einhält."},
      {"TVK_APP_INVALID_IMAGE",
       "Nenn das Abbild mit Tag oder Digest, zum Beispiel `postgres:16`, damit jeder Deploy "
       "dasselbe Abbild bekommt."},
      {"TVK_BUILD_NO_START_COMMAND",
       "Trag bei diesem Prozess `command` ein. Bei `web` und `worker` darf er fehlen — dort kommt "
       "er aus dem Build."},
      {"TVK_BUILD_INVALID_PORT",
       "Erlaubt ist 0 bis 65535. Meist ist es der Port, auf dem deine App horcht."},
      {"TVK_BUILD_INVALID_VOLUME",
       "`volume` braucht einen absoluten Pfad wie /var/lib/postgresql/data. `/` und `/tmp` sind "
       "belegt, und `volume_size` ist eine Grösse wie 1Gi."},
      {"TVK_BUILD_INVALID_MAX_BODY",
       "`max_body` ist eine Grösse wie 50Mi, mindestens 10Mi und höchstens 100Mi, und sie gilt nur "
       "an einem Prozess mit `port` und `path` ohne `streaming`."},
      {"TVK_BUILD_MAX_BODY_TOO_LARGE",
       "Mehr als 100Mi nimmt `max_body` nicht an. Lade grosse Dateien direkt in den Objektspeicher "
       "(`tavik_storage_provision`)."},
      {"TVK_BUILD_INVALID_SCHEDULE",
       "`schedule` ist ein Cron-Ausdruck wie `0 3 * * *`, `timezone` eine Zeitzone wie "
       "`Europe/Zurich`."},
      {"TVK_BUILD_INVALID_CONCURRENCY",
       "Erlaubt ist `forbid` (warten), `allow` (parallel) oder `replace` (den laufenden "
       "abbrechen)."},
      {"TVK_BUILD_MISSING_ROUTE_PATH",
       "Trag `path` ein — oder `internal: true`, wenn ihn nur andere Prozesse erreichen sollen."},
      {"TVK_BUILD_DUPLICATE_ROUTE_PATH", "Gib jedem Prozess seinen eigenen `path`."},
      {"TVK_INTERNAL_WITH_PATH",
       "Entweder `internal: true` ohne `path`, oder ein `path` ohne `internal`."},
      {"TVK_RELEASE_INVALID_PROJECT_CONFIG",
       "Korrigiere die genannte Stelle in der tavik.json und roll neu aus."},
      {"TVK_MIGRATION_FAILED",
       "Sieh mit `tavik_logs` und dem Namen des Freigabeschritts nach, woran die Migration "
       "scheiterte. Dein bisheriger Stand läuft unverändert weiter."},
      {"TVK_SMOKE_PROBE_FAILED",
       "Die App hat beim Probelauf nicht geantwortet. `tavik_logs` zeigt, was sie beim Start "
       "sagt; meist fehlt eine Umgebungsvariable oder sie horcht auf einem anderen Port."},
  };
  auto it = schritte.find(code);
  return it == schritte.end() ? "`tavik_logs` zeigt, was dabei geschah." : std::string(it->second);
}

}  // namespace tavik::lokal
