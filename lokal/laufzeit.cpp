// Runtime control of a live app: restarts, pausing processes and schedules, triggering a
// schedule, one-off commands and the size tier. tavik-lokal runs no code: a command is recorded
// in the log, never executed.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Limit on the command's length, counted in bytes via std::string::size.
constexpr size_t kBefehlGrenze = 4096;

// The live release, or nullptr with the refusal written.
const Release* live(Aufruf& a, App& app) {
  // Writes the 409 itself, so callers only return when they get nullptr.
  const Release* r = app.aktivesRelease();
  if (r == nullptr)
    a.ablehnen(409, "TVK_RUN_NO_RELEASE",
               fmt::format("«{}» hat noch kein laufendes Release.", app.slug));
  return r;
}

// A process that answers the app's requests from outside.
bool istWeb(const Prozess& p) { return p.art() == "web" && !p.internal; }

// Returns the first process with that name, or nullptr.
const Prozess* prozessIn(const Release& r, const std::string& name) {
  for (const Prozess& p : r.projekt.prozesse)
    if (p.name == name) return &p;
  return nullptr;
}

// Needs a live release; unlike the size and configuration changes, the deadline is set here
// without looking at aktiv.
void neustart(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  if (live(a, *app) == nullptr) return;
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  app->neustartBis = jetzt + a.p.takt;
  a.p.loggen(*app, jetzt, "tavik", "", fmt::format("Neustart aller Prozesse ({})", a.wer.wer(a.p)));
  a.json(200, {{"note", ""}});
}

// A long-running process of the live release, or nullptr with the refusal written.
const Prozess* dauerprozess(Aufruf& a, App& app) {
  const Release* r = live(a, app);
  if (r == nullptr) return nullptr;
  const Prozess* p = prozessIn(*r, a.teile[1]);
  if (p == nullptr || !p->dauerhaft()) {
    a.ablehnen(404, "TVK_PROCESS_NOT_FOUND",
               fmt::format("«{}» hat keinen laufenden Prozess {}.", app.slug, a.teile[1]));
    return nullptr;
  }
  return p;
}

void prozessNeustart(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  const Prozess* p = dauerprozess(a, *app);
  if (p == nullptr) return;
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  app->neustartBis = jetzt + a.p.takt;
  a.p.loggen(*app, jetzt, p->name, "", "Neustart angefordert");
  a.json(200, {{"note", ""}});
}

// an=true pauses and an=false resumes. A repeated pause or a resume of a running process only sets
// a note, still logs and answers 200. Only a real resume sets the restart deadline; pausing the
// outward web process adds a note that the app stops answering.
void anhalten(Aufruf& a, bool an) {
  App* app = a.app();
  if (app == nullptr) return;
  const Prozess* p = dauerprozess(a, *app);
  if (p == nullptr) return;
  std::string note;
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  if (an) {
    if (!app->angehalten.insert(p->name).second)
      note = "Er war schon angehalten.";
    else if (istWeb(*p))
      note = fmt::format("Solange {} steht, antwortet die App unter ihrer Adresse nicht.", p->name);
    a.p.loggen(*app, jetzt, p->name, "", "angehalten");
  } else {
    if (app->angehalten.erase(p->name) == 0)
      note = "Er war nicht angehalten.";
    else
      app->neustartBis = jetzt + a.p.takt;
    a.p.loggen(*app, jetzt, p->name, "", "wieder gestartet");
  }
  a.json(200, {{"note", note}});
}

// A cron process of the live release, or nullptr with the refusal written.
const Prozess* cronprozess(Aufruf& a, App& app) {
  const Release* r = live(a, app);
  if (r == nullptr) return nullptr;
  const Prozess* p = prozessIn(*r, a.teile[1]);
  if (p == nullptr || p->art() != "cron") {
    a.ablehnen(404, "TVK_CRON_PROCESS_NOT_FOUND",
               fmt::format("«{}» hat keinen Prozess {} mit Zeitplan.", app.slug, a.teile[1]));
    return nullptr;
  }
  return p;
}

// Same pattern as anhalten, using the cronAngehalten set; pausing or resuming a schedule sets no
// restart deadline.
void zeitplanPause(Aufruf& a, bool an) {
  App* app = a.app();
  if (app == nullptr) return;
  const Prozess* p = cronprozess(a, *app);
  if (p == nullptr) return;
  std::string note;
  if (an && !app->cronAngehalten.insert(p->name).second) note = "Er war schon angehalten.";
  if (!an && app->cronAngehalten.erase(p->name) == 0) note = "Er war nicht angehalten.";
  a.p.loggen(*app, a.p.uhr.jetzt(), p->name, "",
             an ? "Zeitplan angehalten" : "Zeitplan fortgesetzt");
  a.json(200, {{"note", note}});
}

// crons[p->name] creates the state on first use. With concurrency forbid, a run is refused while
// now is earlier than the last run plus one takt; e.g. takt 10 s and last run at t=100 means
// refusal until t=110. A run resets ok and fehler, and its two log lines share one replica name
// made of the process name, "-lauf-" and zufallsHex(3).
void zeitplanLauf(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  const Prozess* p = cronprozess(a, *app);
  if (p == nullptr) return;
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  CronStand& s = app->crons[p->name];
  if (p->concurrency == "forbid" && s.letzterLauf && jetzt < *s.letzterLauf + a.p.takt)
    return a.ablehnen(409, "TVK_RUN_IN_PROGRESS",
                      fmt::format("{} läuft noch, und concurrency ist forbid.", p->name));
  s.letzterLauf = jetzt;
  s.ok = true;
  s.fehler.clear();
  std::string replica = fmt::format("{}-lauf-{}", p->name, zufallsHex(3));
  a.p.loggen(*app, jetzt, p->name, replica, "$ " + p->command);
  a.p.loggen(*app, jetzt, p->name, replica,
             "tavik-lokal führt keine Befehle aus — der Lauf ist nur verzeichnet.");
  a.json(202, {{"process", p->name}, {"note", ""}});
}

// Checks run in order: both fields read, command non-blank, length, then live release; so a bad
// body yields 400 even for an app with no release.
void einmal(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto befehl = basis::leseText(*body, "command", "run.command");
  auto prozess = basis::leseText(*body, "process", "run.process");
  if (!befehl) return a.ablehnen(400, "TVK_INVALID_BODY", befehl.error().nachricht());
  if (!prozess) return a.ablehnen(400, "TVK_INVALID_BODY", prozess.error().nachricht());
  if (befehl->find_first_not_of(" \t\r\n") == std::string::npos)
    return a.ablehnen(400, "TVK_RUN_COMMAND_EMPTY", "Der Befehl ist leer.");
  if (befehl->size() > kBefehlGrenze)
    return a.ablehnen(400, "TVK_RUN_COMMAND_TOO_LONG", "Der Befehl ist länger als 4096 Zeichen.");
  const Release* r = live(a, *app);
  if (r == nullptr) return;
  const Prozess* p = nullptr;
  // Without a named process, the first loop takes the first outward web process; the second takes
  // the first long-running one only when the first loop found none.
  if (prozess->empty()) {
    // The web process is the one the app answers with; an internal one with a port (a database)
    // is not it.
    for (const Prozess& x : r->projekt.prozesse)
      if (istWeb(x) && p == nullptr) p = &x;
    for (const Prozess& x : r->projekt.prozesse)
      if (x.dauerhaft() && p == nullptr) p = &x;
  } else {
    p = prozessIn(*r, *prozess);
  }
  if (p == nullptr)
    return a.ablehnen(404, "TVK_RUN_PROCESS_NOT_FOUND",
                      fmt::format("«{}» hat keinen Prozess {}.", app->slug, *prozess));
  // laufBis is app-wide: any second one-off command within one takt gets 409, whatever process it
  // names.
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  if (jetzt < app->laufBis)
    return a.ablehnen(409, "TVK_RUN_IN_PROGRESS",
                      "Ein einmaliger Befehl läuft noch; warte, bis er endet.");
  app->laufBis = jetzt + a.p.takt;
  std::string replica = fmt::format("{}-einmal-{}", p->name, zufallsHex(3));
  a.p.loggen(*app, jetzt, p->name, replica, "$ " + *befehl);
  a.p.loggen(*app, jetzt, p->name, replica,
             "tavik-lokal führt keine Befehle aus — der Befehl ist nur verzeichnet.");
  a.json(202, {{"process", p->name}, {"command", *befehl}});
}

// Override fields appear only while a size is set; otherwise origin alone says the project's
// configuration applies.
Json groesse(Plattform& p, const App& app, std::string note) {
  Json g = {{"available", {"s", "m", "l"}}, {"note", std::move(note)}};
  if (!app.groesse.empty()) {
    g["size"] = app.groesse;
    g["by"] = app.groesseVon;
    g["since"] = zeitText(app.groesseSeit);
    g["origin"] = "override";
  } else {
    g["origin"] = "project_config";
  }
  (void)p;
  return g;
}

void groesseLesen(Aufruf& a) {
  if (App* app = a.app()) a.json(200, groesse(a.p, *app, ""));
}

void groesseSetzen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto size = basis::leseText(*body, "size", "size.size");
  if (!size) return a.ablehnen(400, "TVK_INVALID_BODY", size.error().nachricht());
  if (*size != "s" && *size != "m" && *size != "l")
    return a.ablehnen(400, "TVK_APP_INVALID_SIZE",
                      fmt::format("Die Grösse «{}» gibt es nicht: s, m oder l.", *size));
  // The start package takes only s; other packages take s, m or l.
  if (a.p.paket == "start" && *size != "s")
    return a.ablehnen(409, "TVK_PACKAGE_TOO_SMALL",
                      "Das Paket «start» hat nur die Grösse s; `tavik_plan` zeigt die anderen.");
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  app->groesse = *size;
  app->groesseVon = a.wer.wer(a.p);
  app->groesseSeit = jetzt;
  // Restart deadline only for an app whose aktiv is nonzero, as in konfig's neustarten.
  if (app->aktiv != 0) app->neustartBis = jetzt + a.p.takt;
  a.p.loggen(*app, jetzt, "tavik", "", fmt::format("Grösse auf {} gesetzt", *size));
  a.json(200, groesse(a.p, *app, ""));
}

void groesseFreigeben(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  std::string note;
  // With no override, nothing changes and only the note says so. Otherwise the note names the live
  // release's projekt.size, or "s" when there is no live release.
  if (app->groesse.empty()) {
    note = "Es war keine Grösse eingestellt — es gilt die aus der tavik.json.";
  } else {
    app->groesse.clear();
    const Release* r = app->aktivesRelease();
    note = fmt::format("Es gilt wieder die Grösse aus der tavik.json ({}).",
                       r ? r->projekt.size : "s");
    if (app->aktiv != 0) app->neustartBis = a.p.uhr.jetzt() + a.p.takt;
  }
  a.json(200, groesse(a.p, *app, note));
}

}  // namespace

void laufzeitRouten(Router& r) {
  // Every change needs the verwalten level with a reason; only reading the size needs lesen.
  RoutenArt schreiben{.schutz = Schutz::verwalten, .begruendung = true, .app = true};
  Ziel z = Ziel::steuerebene;
  r.add(z, "POST", "/v1/apps/{}/restart", schreiben, neustart);
  r.add(z, "POST", "/v1/apps/{}/processes/{}/restart", schreiben, prozessNeustart);
  r.add(z, "POST", "/v1/apps/{}/processes/{}/pause", schreiben,
        [](Aufruf& a) { anhalten(a, true); });
  r.add(z, "DELETE", "/v1/apps/{}/processes/{}/pause", schreiben,
        [](Aufruf& a) { anhalten(a, false); });
  r.add(z, "POST", "/v1/apps/{}/cron/{}/pause", schreiben,
        [](Aufruf& a) { zeitplanPause(a, true); });
  r.add(z, "DELETE", "/v1/apps/{}/cron/{}/pause", schreiben,
        [](Aufruf& a) { zeitplanPause(a, false); });
  r.add(z, "POST", "/v1/apps/{}/cron/{}/run", schreiben, zeitplanLauf);
  r.add(z, "POST", "/v1/apps/{}/run", schreiben, einmal);
  r.add(z, "GET", "/v1/apps/{}/size", {.schutz = Schutz::lesen, .app = true}, groesseLesen);
  r.add(z, "PUT", "/v1/apps/{}/size", schreiben, groesseSetzen);
  r.add(z, "DELETE", "/v1/apps/{}/size", schreiben, groesseFreigeben);
}

}  // namespace tavik::lokal
