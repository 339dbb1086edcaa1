// Diagnosis: the app's log timeline (per process and replica, newest first, with `limit`,
// `process`, `q`, `since` and the count of lines left out) and the one-cause diagnosis of /fix.

#include <fmt/format.h>

#include <algorithm>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

std::string klein(std::string_view t) {
  std::string s(t);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void protokoll(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  int64_t grenze = 200;
  if (a.abfrage.count("limit")) {
    const std::string& l = a.abfrage["limit"];
    char* ende = nullptr;
    long long n = std::strtoll(l.c_str(), &ende, 10);
    if (l.empty() || *ende != '\0' || n < 1)
      return a.ablehnen(400, "TVK_LOGS_INVALID_LIMIT",
                        fmt::format("limit «{}» ist keine Zahl über null.", l));
    grenze = std::min<long long>(n, 1000);
  }
  std::optional<Zeitpunkt> seit;
  if (a.abfrage.count("since")) {
    seit = zeitLesen(a.abfrage["since"]);
    if (!seit)
      return a.ablehnen(
          400, "TVK_LOGS_INVALID_SINCE",
          fmt::format("since «{}» ist kein Zeitpunkt nach RFC 3339.", a.abfrage["since"]));
  }
  std::string prozess = a.abfrage["process"];
  std::string suche = klein(a.abfrage["q"]);
  std::vector<const Logzeile*> treffer;
  for (const Logzeile& z : app->log) {
    if (!prozess.empty() && z.prozess != prozess) continue;
    if (seit && z.zeit < *seit) continue;
    if (!suche.empty() && klein(z.text).find(suche) == std::string::npos) continue;
    treffer.push_back(&z);
  }
  std::stable_sort(treffer.begin(), treffer.end(),
                   [](const Logzeile* x, const Logzeile* y) { return x->zeit > y->zeit; });
  Json zeilen = Json::array();
  for (size_t i = 0; i < treffer.size() && static_cast<int64_t>(i) < grenze; ++i)
    zeilen.push_back({{"process", treffer[i]->prozess},
                      {"replica", treffer[i]->replica},
                      {"time", zeitText(treffer[i]->zeit)},
                      {"text", treffer[i]->text}});
  int64_t uebrig = static_cast<int64_t>(treffer.size()) - static_cast<int64_t>(zeilen.size());
  a.json(200, {{"lines", zeilen}, {"omitted", uebrig}});
}

void diagnose(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  Plattform& p = a.p;
  Json aussen = p.appAussen(*app);
  const Release* neu = app->neuestes();
  std::string status = neu ? p.stand(*neu) : "";
  auto antwort = [&](std::string code, std::string prozess, std::string ursache,
                     std::string handlung, bool unsere) {
    a.json(200, {{"code", code},
                 {"process", prozess},
                 {"cause", ursache},
                 {"action", handlung},
                 {"ours", unsere},
                 {"healthy", false}});
  };
  if (app->loeschung)
    return antwort("deleting", "",
                   fmt::format("{} ist zum Löschen vorgemerkt und vom Netz.", app->slug),
                   "`tavik_delete_app` mit `widerrufen: true` holt sie samt Daten zurück.", false);
  if (app->offline)
    return antwort("offline", "",
                   fmt::format("{} ist vom Netz genommen: {}", app->slug, app->offlineGrund),
                   "`tavik_access_mode` mit `modus: link` bringt sie zurück ans Netz.", false);
  if (neu == nullptr)
    return antwort("never_deployed", "", fmt::format("{} wurde noch nie ausgerollt.", app->slug),
                   "`tavik_deploy` mit dem Pfad des Projekts rollt sie aus.", false);
  if (status == "failed") {
    const Fehlschlag& f = *neu->fehlschlag;
    return antwort(f.errorCode, "",
                   fmt::format("Release r{} ist gescheitert: {}", neu->seq, f.error), f.nextStep,
                   f.unsere);
  }
  if (status == "building" || status == "built" || status == "migrating" || status == "smoking")
    return antwort("release_running", "",
                   fmt::format("Release r{} wird gerade ausgerollt (Stand {}).", neu->seq, status),
                   "Warte, bis es durch ist — `tavik_status` zeigt den Fortschritt.", false);
  for (const std::string& prozess : app->angehalten)
    return antwort("process_paused", prozess,
                   fmt::format("Der Prozess {} ist angehalten.", prozess),
                   fmt::format("`tavik_process_pause` mit `prozess: {}` und `starten: true` "
                               "startet ihn wieder.",
                               prozess),
                   false);
  for (const auto& [name, stand] : app->crons)
    if (stand.letzterLauf && !stand.ok)
      return antwort(
          "TVK_CRON_FAILED", name,
          fmt::format("Der letzte Lauf von {} ist gescheitert: {}", name, stand.fehler),
          fmt::format("`tavik_logs` mit `prozess: {}` zeigt, woran er scheiterte.", name), false);
  if (aussen["health"] != "running")
    return antwort("starting", "", fmt::format("Die Prozesse von {} starten gerade.", app->slug),
                   "Gib ihnen ein paar Sekunden; `tavik_status` zeigt, wann alle bereit sind.",
                   false);
  a.json(200, {{"code", "healthy"}, {"healthy", true}, {"ours", false}});
}

}  // namespace

void diagnoseRouten(Router& r) {
  RoutenArt lesen{.schutz = Schutz::lesen, .app = true};
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/logs", lesen, protokoll);
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/fix", lesen, diagnose);
}

}  // namespace tavik::lokal
