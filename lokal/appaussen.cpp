// The app as the control plane shows it: its addresses, the access mode and volume sizes in
// force, and the app record (`appAussen`) that the app endpoints, the deletion and the test
// control answer with — status, health, processes with their memory, the next step, notes,
// volumes, request limits and schedules.

#include <fmt/format.h>

#include <algorithm>

#include "lokal/plattform.h"

namespace tavik::lokal {

namespace {

constexpr std::string_view kAppDomain = "apps.tavik.localhost";
constexpr std::string_view kNamensDomain = "tavik.localhost";
constexpr int64_t kMi = 1024 * 1024;

// A whole pseudo-measurement that stays the same for a process, so status answers do not jitter.
int64_t streuung(std::string_view text, int64_t spanne) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<int64_t>(h % static_cast<uint64_t>(spanne));
}

// --- Steps of the record -------------------------------------------------------------------------

// Identity, addresses, access mode, offline state and size.
void kopfSchreiben(const Plattform& p, const App& app, const Release* aktiv,
                   const std::string& size, Json& a) {
  a["id"] = app.id;
  a["slug"] = app.slug;
  a["created_at"] = zeitText(app.angelegt);
  a["url"] = p.url(app);
  if (!app.name.empty()) {
    a["public_name"] = app.name;
    if (p.oeffentlich(app))
      a["public_url"] = p.oeffentlicheUrl(app);
    else
      a["public_host"] = fmt::format("{}.{}", app.name, kNamensDomain);
  }
  // Unlike `zugangsmodus`, the record leaves the mode empty where nothing sets it.
  std::string modus = app.zugang;
  if (modus.empty() && aktiv != nullptr) modus = aktiv->projekt.accessMode;
  a["access_mode"] = modus;
  a["offline"] = app.offline;
  if (app.offline) a["offline_reason"] = app.offlineGrund;
  a["size"] = size;
}

// The memory a `memory` field claims, if it reads.
std::optional<int64_t> festerSpeicher(const Prozess& z) {
  return z.memory.empty() ? std::nullopt : mengeLesen(z.memory);
}

// What each lasting process without `memory` gets: an equal part of what the others leave of
// the budget, at least 128Mi.
int64_t gleicherAnteil(const Projekt& projekt, int64_t budget) {
  int dauerhafte = 0;
  int64_t fest = 0;
  for (const Prozess& z : projekt.prozesse) {
    if (!z.dauerhaft()) continue;
    if (auto m = festerSpeicher(z))
      fest += *m;
    else
      ++dauerhafte;
  }
  return dauerhafte > 0 ? std::max<int64_t>(128 * kMi, (budget - fest) / dauerhafte) : 0;
}

// Why a lasting process of the live release is not ready, or nullopt when it is.
std::optional<std::string> nichtBereit(const App& app, const Release& aktiv, const Prozess& z,
                                       bool startet, Zeitpunkt jetzt) {
  if (app.angehalten.count(z.name)) return "angehalten";
  if (startet)
    return jetzt < app.neustartBis ? "startet neu"
                                   : fmt::format("startet (Release r{})", aktiv.seq);
  if (aktiv.haenger && aktiv.haenger->prozess == z.name) return aktiv.haenger->grund;
  return std::nullopt;
}

struct Prozessbild {
  Json prozesse = Json::array();
  Json budget;
  bool alleBereit = true;
  bool angehalten = false;  // a process is paused
};

// The lasting processes of the live release: ready once the release reached its last phase and
// no restart is under way, with made-up measurements; and the memory budget they share.
Prozessbild prozesseBeschreiben(const Plattform& p, const App& app, const Release& aktiv,
                                const std::string& size, Zeitpunkt jetzt) {
  Prozessbild b;
  bool startet = p.phaseBei(aktiv, jetzt) < kPhaseBereit || jetzt < app.neustartBis;
  int64_t budget = budgetFuer(size);
  int64_t anteil = gleicherAnteil(aktiv.projekt, budget);
  int64_t benutzt = 0, zugeteilt = 0;
  for (const Prozess& z : aktiv.projekt.prozesse) {
    if (!z.dauerhaft()) continue;
    Json e = {{"name", z.name}, {"stale", false}};
    int64_t speicher = festerSpeicher(z).value_or(anteil);
    zugeteilt += speicher;
    if (auto grund = nichtBereit(app, aktiv, z, startet, jetzt)) {
      e["ready"] = false;
      e["reason"] = *grund;
      b.alleBereit = false;
      b.angehalten = b.angehalten || app.angehalten.count(z.name) > 0;
    } else {
      e["ready"] = true;
      int64_t belegt = speicher / 5 + streuung(z.name, speicher / 4 + 1);
      benutzt += belegt;
      e["metrics"] = {{"cpu_millis", 3 + streuung(z.name + "cpu", 60)},
                      {"memory_bytes", belegt},
                      {"measured_at", zeitText(jetzt - std::chrono::seconds(20))}};
    }
    b.prozesse.push_back(std::move(e));
  }
  b.budget = {{"size", size},          {"budget_bytes", budget},    {"allocated_bytes", zugeteilt},
              {"used_bytes", benutzt}, {"used_measured", !startet}, {"unmeasured", Json::array()}};
  return b;
}

// The one word for the app's state; deletion and offline win over what the releases say.
std::string gesundheit(const App& app, const Release* neu, const Release* aktiv,
                       const std::string& status, const Prozessbild& b) {
  if (app.loeschung) return "deleting";
  if (app.offline) return "offline";
  if (neu == nullptr) return "never_deployed";
  if (status == "building" || status == "built" || status == "migrating" || status == "smoking")
    return "working";
  if (status == "failed") return aktiv ? "degraded" : "failed";
  if (!b.alleBereit) return b.angehalten ? "degraded" : "working";
  return "running";
}

// The failure of the newest release, or the next step an app without one needs.
void naechsterSchritt(const App& app, const Release* neu, const std::string& status, Json& a) {
  if (neu != nullptr && status == "failed") {
    const Fehlschlag& f = *neu->fehlschlag;
    a["error"] = f.error;
    a["error_code"] = f.errorCode;
    a["next_step"] = f.nextStep;
    a["next"] = {{"code", f.errorCode}, {"text", f.nextStep}};
  } else if (neu == nullptr) {
    a["next"] = {
        {"code", "deploy"},
        {"text", "`tavik_deploy` mit dem Pfad des Projekts rollt die App das erste Mal aus."}};
  } else if (app.offline) {
    a["next"] = {{"code", "offline"},
                 {"text", "`tavik_access_mode` mit `modus: link` bringt die App zurück ans Netz."}};
  }
}

Json hinweise(const App& app) {
  Json h = Json::array();
  for (const std::string& p : app.angehalten)
    h.push_back(
        {{"code", "PROCESS_PAUSED"},
         {"process", p},
         {"text", "angehalten — `tavik_process_pause` mit `starten: true` startet ihn wieder."}});
  for (const std::string& p : app.cronAngehalten)
    h.push_back(
        {{"code", "CRON_PAUSED"},
         {"process", p},
         {"text",
          "Zeitplan angehalten — `tavik_cron_pause` mit `fortsetzen: true` setzt ihn fort."}});
  return h;
}

Json volumes(const Plattform& p, const App& app, const Release& aktiv) {
  Json v = Json::array();
  const Paket* pk = paketNamens(p.paket);
  for (const Prozess& z : aktiv.projekt.prozesse) {
    if (z.volume.empty()) continue;
    auto [gib, herkunft] = p.volumen(app, z);
    Json e = {
        {"process", z.name},        {"path", z.volume},   {"requested", fmt::format("{}Gi", gib)},
        {"declared", z.volumeSize}, {"origin", herkunft}, {"backed_up", false}};
    if (pk != nullptr) e["max_gib"] = pk->volumeGiB;
    v.push_back(std::move(e));
  }
  return v;
}

// The largest request body the gateway takes for each public web process.
Json anfragegrenzen(const Release& aktiv) {
  Json g = Json::array();
  for (const Prozess& z : aktiv.projekt.prozesse) {
    if (z.art() != "web" || z.internal) continue;
    int64_t grenze = 10 * kMi;
    std::string herkunft = "default";
    if (z.streaming) {
      herkunft = "streaming";
      grenze = 0;
    } else if (!z.maxBody.empty()) {
      grenze = mengeLesen(z.maxBody).value_or(grenze);
      herkunft = "project_config";
    }
    g.push_back({{"process", z.name},
                 {"max_body_bytes", grenze},
                 {"max_body", z.streaming ? "unbegrenzt" : mengeText(grenze)},
                 {"origin", herkunft},
                 {"max_body_limit_bytes", 100 * kMi}});
  }
  return g;
}

// The cron processes with their next run (none while paused) and their last one.
Json zeitplaene(const App& app, const Release& aktiv, Zeitpunkt jetzt) {
  Json liste = Json::array();
  for (const Prozess& z : aktiv.projekt.prozesse) {
    if (z.art() != "cron") continue;
    Json e = {{"name", z.name}, {"schedule", z.schedule}, {"timezone", z.timezone}};
    if (!app.cronAngehalten.count(z.name))
      if (auto n = naechsterLauf(z.schedule, z.timezone, jetzt)) e["next_run"] = zeitText(*n);
    auto c = app.crons.find(z.name);
    CronStand s = c == app.crons.end() ? CronStand{} : c->second;
    e["never_run"] = !s.letzterLauf.has_value();
    if (s.letzterLauf) {
      e["last_run"] = zeitText(*s.letzterLauf);
      e["last_ok"] = s.ok;
      if (!s.fehler.empty()) e["last_error"] = s.fehler;
    }
    liste.push_back(std::move(e));
  }
  return liste;
}

}  // namespace

std::string Plattform::url(const App& app) const {
  return fmt::format("https://{}-{}.{}", app.slug, app.id.substr(0, 6), kAppDomain);
}

std::string Plattform::oeffentlicheUrl(const App& app) const {
  return app.name.empty() ? "" : fmt::format("https://{}.{}", app.name, kNamensDomain);
}

std::string Plattform::zugangsmodus(const App& app) const {
  if (!app.zugang.empty()) return app.zugang;
  if (const Release* r = app.aktivesRelease(); r != nullptr && !r->projekt.accessMode.empty())
    return r->projekt.accessMode;
  return "link";
}

std::pair<int64_t, std::string> Plattform::volumen(const App& app, const Prozess& p) const {
  int64_t erklaert = p.volumeSize.empty() ? 0 : mengeLesen(p.volumeSize).value_or(0);
  int64_t gib = std::max<int64_t>(1, (erklaert + 1024 * kMi - 1) / (1024 * kMi));
  std::string herkunft = p.volumeSize.empty()    ? "default"
                         : erklaert < 1024 * kMi ? "minimum"
                                                 : "project_config";
  if (auto g = app.volumenGiB.find(p.name); g != app.volumenGiB.end() && g->second > gib)
    return {g->second, "grown"};
  return {gib, herkunft};
}

bool Plattform::oeffentlich(const App& app) const {
  return !app.offline && !app.loeschung && zugangsmodus(app) == "public";
}

Json Plattform::appAussen(const App& app) {
  Zeitpunkt jetzt = uhr.jetzt();
  const Release* aktiv = app.aktivesRelease();
  const Release* neu = app.neuestes();
  std::string size = !app.groesse.empty() ? app.groesse : aktiv ? aktiv->projekt.size : "s";
  Json a = Json::object();
  kopfSchreiben(*this, app, aktiv, size, a);

  std::string status = neu ? stand(*neu) : "";
  // After a rollback the newest release is superseded while an older one runs: the app is active.
  if (status == "superseded") status = "active";
  if (neu) {
    a["status"] = status;
    a["status_since"] = zeitText(standSeit(*neu));
  }

  Prozessbild b;
  if (aktiv != nullptr) {
    b = prozesseBeschreiben(*this, app, *aktiv, size, jetzt);
    a["budget"] = b.budget;
  }
  a["processes"] = b.prozesse;
  a["health"] = gesundheit(app, neu, aktiv, status, b);
  naechsterSchritt(app, neu, status, a);
  a["notes"] = hinweise(app);
  a["volumes"] = aktiv ? volumes(*this, app, *aktiv) : Json::array();
  a["request_limits"] = aktiv ? anfragegrenzen(*aktiv) : Json::array();
  a["schedules"] = aktiv ? zeitplaene(app, *aktiv, jetzt) : Json::array();
  return a;
}

}  // namespace tavik::lokal
