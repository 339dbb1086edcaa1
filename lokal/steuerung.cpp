// The test-control interface under /_lokal/: answers only on 127.0.0.1, needs no key, and lets a
// test script faults, move the clock, expire tokens, read the recorded requests and make the
// decisions a person would make. How the next release ends is scripted with the releases
// (releases.cpp). It never shows a configuration value or a token.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Snapshot of the whole state for a test. Each app is brought up to the current clock first, so
// release status and domain state match what the API would show now. Configuration appears as key,
// kind and origin only, and connections show a count of their once-only rights, not the rights
// themselves.
void zustand(Aufruf& a) {
  Plattform& p = a.p;
  Json apps = Json::array();
  for (auto& [slug, app] : p.apps) {
    // Without this, release status would lag behind a clock the test has moved.
    p.fortschreiben(app);
    Json releases = Json::array();
    for (const Release& r : app.releases)
      releases.push_back({{"seq", r.seq}, {"status", p.stand(r)}, {"by", r.von}});
    Json konfig = Json::array();
    for (const auto& [k, e] : app.konfig)
      konfig.push_back({{"key", k}, {"kind", e.kind}, {"origin", e.origin}});
    Json domains = Json::array();
    for (const Domain& d : app.domains)
      domains.push_back({{"domain", d.name}, {"state", domainZustand(p, d)}});
    apps.push_back({{"slug", slug},
                    {"id", app.id},
                    {"endgueltig", app.endgueltig},
                    {"vorgemerkt", app.loeschung.has_value()},
                    {"offline", app.offline},
                    {"aktiv", app.aktiv},
                    {"releases", releases},
                    {"konfig", konfig},
                    {"domains", domains}});
  }
  Json verbindungen = Json::array();
  for (const auto& [id, v] : p.verbindungen) {
    // Null when the connection's rights carry no app list; otherwise the listed apps.
    Json apps = nullptr;
    if (v.rechte.apps)
      apps = std::vector<std::string>(v.rechte.apps->begin(), v.rechte.apps->end());
    verbindungen.push_back({{"id", id},
                            {"geraet", v.geraet},
                            {"projekt", v.projekt},
                            {"client", v.client},
                            {"verwalten", v.rechte.verwalten},
                            {"loeschen", v.rechte.loeschen},
                            {"apps", apps},
                            {"einmal", v.einmal.size()}});
  }
  Json rueck = Json::array();
  for (const Rueckmeldung& r : p.rueckmeldungen)
    rueck.push_back({{"id", r.id},
                     {"text", r.text},
                     {"topic", r.topic},
                     {"app", r.app},
                     {"version", r.version}});
  a.json(200, {{"jetzt", zeitText(p.uhr.jetzt())},
               {"takt_ms", p.takt.count()},
               {"paket", p.paket},
               {"apps", apps},
               {"verbindungen", verbindungen},
               {"rueckmeldungen", rueck},
               {"stoerungen", p.stoerungen.size()}});
}

void zuruecksetzen(Aufruf& a) {
  a.p.zuruecksetzen();
  a.json(200, {{"ok", true}});
}

// Scripts a fault that the router plays on matching requests. Missing fields take defaults: art
// "antwort", count 1, status 200 for "gross" and 500 otherwise, length 200. Checks run in the
// order of the code, so a bad "gross" size is reported before a bad art or target. A valid fault
// is appended, and the answer gives how many faults are now scripted.
void stoerung(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  Stoerung s;
  s.art = body->value("art", "antwort");
  s.pfad = body->value("pfad", "");
  s.methode = body->value("methode", "");
  s.ziel = body->value("ziel", "");
  s.genau = body->value("genau", false);
  s.anzahl = body->value("anzahl", 1);
  // Depends on `art`, so it must be read after it.
  s.status = body->value("status", s.art == "gross" ? 200 : 500);
  s.dauer = milliseconds(body->value("ms", 0));
  if (body->contains("rumpf")) s.rumpf = (*body)["rumpf"];
  s.bytes = body->value("bytes", int64_t{0});
  s.laenge = body->value("laenge", int64_t{200});
  s.kaputt = body->value("kaputt", false);
  bool artGut = s.art == "antwort" || s.art == "verzoegerung" || s.art == "html502" ||
                s.art == "abbruch" || s.art == "gross";
  // A made-up log answer is sent as it is made; up to 1 GiB, with a head and closing brackets.
  if (s.art == "gross" &&
      (s.bytes < 64 || s.bytes > (int64_t{1} << 30) || s.laenge < 0 || s.laenge > (1 << 20)))
    return a.ablehnen(400, "TVK_INVALID_BODY",
                      "art gross braucht bytes 64..1073741824 und laenge 0..1048576.");
  bool zielGut = s.ziel.empty() || s.ziel == "steuerebene" || s.ziel == "objektspeicher";
  if (!artGut || !zielGut || s.anzahl < 0 || s.status < 100 || s.status > 599 ||
      s.dauer.count() < 0 || s.dauer.count() > 600000)
    return a.ablehnen(400, "TVK_INVALID_BODY",
                      "art ist antwort, verzoegerung, html502, abbruch oder gross; ziel "
                      "steuerebene oder objektspeicher; status 100..599; ms 0..600000; anzahl ab "
                      "0.");
  // An exact match without a path would match nothing useful, so it is refused.
  if (s.genau && s.pfad.empty())
    return a.ablehnen(400, "TVK_INVALID_BODY", "genau braucht einen pfad.");
  // A given "rumpf", even null, is kept as it is; only a missing one gets the platform's usual
  // internal error with a fresh case number.
  if (s.art == "antwort" && s.rumpf.is_null() && !body->contains("rumpf"))
    s.rumpf = {{"code", "TVK_INTERNAL"},
               {"message", "Das hat nicht geklappt, und es liegt an uns."},
               {"case", a.p.vorgang()}};
  a.p.stoerungen.push_back(std::move(s));
  a.json(201, {{"stoerungen", a.p.stoerungen.size()}});
}

void stoerungenWeg(Aufruf& a) {
  a.p.stoerungen.clear();
  a.json(200, {{"stoerungen", 0}});
}

// Expires tokens. With "alle", every access token's end is set to now, while refresh tokens stay
// usable. Otherwise the given token is hashed and looked up in both tables, since they are keyed
// by its SHA-256 hex: an access token ends now, a refresh token is blocked. One token can hit both
// tables. Only the single-token form answers 404 when nothing matched; "alle" answers 200 even
// with zero.
void ablauf(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  Plattform& p = a.p;
  Zeitpunkt jetzt = p.uhr.jetzt();
  int zugaenge = 0, erneuerungen = 0;
  if (body->value("alle", false)) {
    for (auto& [_, z] : p.zugaenge) {
      z.bis = jetzt;
      ++zugaenge;
    }
  } else {
    std::string h = sha256Hex(body->value("token", ""));
    if (auto z = p.zugaenge.find(h); z != p.zugaenge.end()) {
      z->second.bis = jetzt;
      ++zugaenge;
    }
    if (auto e = p.erneuerungen.find(h); e != p.erneuerungen.end()) {
      e->second.gesperrt = true;
      ++erneuerungen;
    }
  }
  if (zugaenge + erneuerungen == 0 && !body->value("alle", false))
    return a.ablehnen(404, "TVK_NOT_FOUND", "Dieses Token hat tavik-lokal nicht ausgegeben.");
  a.json(200, {{"zugaenge", zugaenge}, {"erneuerungen", erneuerungen}});
}

void uhr(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  std::string vor = body->value("vor", "");
  // Days are not a unit `dauerLesen` reads, so "8d" is retried as "8h" and multiplied by 24,
  // moving the clock by 192 hours.
  auto d = dauerLesen(vor);
  if (!d && vor.ends_with("d")) {
    // Grace periods are counted in days; a test moves the clock by them.
    auto tage = dauerLesen(vor.substr(0, vor.size() - 1) + "h");
    if (tage) d = *tage * 24;
  }
  if (!d) return a.ablehnen(400, "TVK_INVALID_BODY", "vor ist eine Dauer wie 90s, 10m oder 8d.");
  a.p.uhr.vor(*d);
  a.json(200, {{"jetzt", zeitText(a.p.uhr.jetzt())}});
}

void takt(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  // A missing "ms" defaults to -1 and is refused like any value outside 0..3600000.
  int64_t ms = body->value("ms", int64_t{-1});
  if (ms < 0 || ms > 3600000) return a.ablehnen(400, "TVK_INVALID_BODY", "ms ist 0..3600000.");
  a.p.takt = milliseconds(ms);
  a.json(200, {{"takt_ms", ms}});
}

// Returns the request log in recorded order, including reason, grant and OAuth error.
void anfragen(Aufruf& a) {
  Json liste = Json::array();
  for (const Protokolleintrag& e : a.p.protokoll)
    liste.push_back({{"zeit", zeitText(e.zeit)},
                     {"ziel", e.ziel},
                     {"methode", e.methode},
                     {"pfad", e.pfad},
                     {"status", e.status},
                     {"aufruf", e.aufruf},
                     {"begruendung", e.begruendung},
                     {"grant", e.grant},
                     {"oauth_fehler", e.oauthFehler}});
  a.json(200, {{"anfragen", liste}});
}

void anfragenWeg(Aufruf& a) {
  a.p.protokoll.clear();
  a.json(200, {{"anfragen", Json::array()}});
}

// Lists device sign-ins still open and extension requests still pending whose deadline has not
// passed, with both codes, so a test can approve or refuse them as a person would.
void anmeldungen(Aufruf& a) {
  Json liste = Json::array();
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  for (const auto& [_, g] : a.p.geraete)
    if (g.stand == Geraeteanfrage::Stand::offen && jetzt < g.bis)
      liste.push_back({{"art", "anmeldung"},
                       {"user_code", g.nutzercode},
                       {"match_code", g.abgleich},
                       {"geraet", g.geraet},
                       {"projekt", g.projekt}});
  for (const auto& [_, e] : a.p.erweiterungen)
    if (e.stand == "pending" && jetzt < e.bis)
      liste.push_back({{"art", "erweiterung"},
                       {"user_code", e.nutzercode},
                       {"match_code", e.abgleich},
                       {"text", e.bedarf.text()}});
  a.json(200, {{"offen", liste}});
}

// Ends a connection as a person does in the portal: the connection, its tokens and its pending
// extensions are gone, and the agent learns it from the next 401.
void verbindungBeenden(Aufruf& a) {
  // The first captured segment is the connection id; removing it also drops its tokens and pending
  // extensions.
  if (!a.p.verbindungen.count(a.teile[0]))
    return a.ablehnen(404, "TVK_NOT_FOUND", "Diese Verbindung gibt es nicht.");
  a.p.verbindungEntfernen(a.teile[0]);
  a.json(200, {{"verbindungen", a.p.verbindungen.size()}});
}

// Pins a domain of an app to a chosen state, and answers with the state `domainZustand` then
// reports. A missing "state" pins an empty string.
void domain(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  auto it = a.p.apps.find(body->value("app", ""));
  std::string name = body->value("domain", ""), st = body->value("state", "");
  if (it == a.p.apps.end()) return a.ablehnen(404, "TVK_APP_NOT_FOUND", "Diese App gibt es nicht.");
  for (Domain& d : it->second.domains)
    if (d.name == name) {
      d.festerZustand = st;
      return a.json(200, {{"domain", name}, {"state", domainZustand(a.p, d)}});
    }
  a.ablehnen(404, "TVK_NOT_FOUND", "Diese Domain ist bei der App nicht eingetragen.");
}

// Records the outcome of a cron run at the current clock. `operator[]` creates state for any
// process name not seen before, including an empty one. "ok" defaults to true, and the log line
// uses the process name plus "-lauf" as its second field.
void cronErgebnis(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  auto it = a.p.apps.find(body->value("app", ""));
  if (it == a.p.apps.end()) return a.ablehnen(404, "TVK_APP_NOT_FOUND", "Diese App gibt es nicht.");
  std::string prozess = body->value("process", "");
  CronStand& s = it->second.crons[prozess];
  s.letzterLauf = a.p.uhr.jetzt();
  s.ok = body->value("ok", true);
  s.fehler = body->value("fehler", "");
  a.p.loggen(it->second, *s.letzterLauf, prozess, prozess + "-lauf",
             s.ok ? "Lauf beendet mit Exit 0" : "Lauf gescheitert: " + s.fehler);
  a.json(200, {{"process", prozess}, {"ok", s.ok}});
}

}  // namespace

void steuerungRouten(Router& r) {
  // Every route here uses `Schutz::steuerung`, which router.h describes as loopback only and
  // without a key.
  RoutenArt st{.schutz = Schutz::steuerung};
  Ziel z = Ziel::steuerebene;
  r.add(z, "GET", "/_lokal/zustand", st, zustand);
  r.add(z, "POST", "/_lokal/zuruecksetzen", st, zuruecksetzen);
  r.add(z, "POST", "/_lokal/stoerung", st, stoerung);
  r.add(z, "DELETE", "/_lokal/stoerung", st, stoerungenWeg);
  r.add(z, "POST", "/_lokal/ablauf", st, ablauf);
  r.add(z, "POST", "/_lokal/uhr", st, uhr);
  r.add(z, "POST", "/_lokal/takt", st, takt);
  r.add(z, "GET", "/_lokal/anfragen", st, anfragen);
  r.add(z, "DELETE", "/_lokal/anfragen", st, anfragenWeg);
  r.add(z, "GET", "/_lokal/anmeldungen", st, anmeldungen);
  r.add(z, "DELETE", "/_lokal/verbindungen/{}", st, verbindungBeenden);
  r.add(z, "POST", "/_lokal/domain", st, domain);
  r.add(z, "POST", "/_lokal/cron", st, cronErgebnis);
}

}  // namespace tavik::lokal
