// The connection behind a token (/v1/connection), the extension of its rights, and the consent
// page on which a person confirms a device login or an extension with the match number.

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "basis/quote.h"
#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

std::string seite(std::string_view titel, std::string_view inhalt) {
  // {0} is the title, used in both the title element and the heading; doubled braces are fmt
  // escapes for the CSS braces. Only the title is HTML-escaped here, so callers escape `inhalt`
  // themselves.
  return fmt::format(
      R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>{0} — Tavik lokal</title>
<style>
body{{font-family:system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;line-height:1.5}}
label{{display:block;margin:.8rem 0}} input[type=text],input:not([type]){{font-size:1.1rem;padding:.3rem}}
fieldset{{margin:1rem 0}} button{{font-size:1rem;padding:.4rem 1rem;margin-right:.5rem}}
.code{{font-family:monospace;color:#666}} dt{{font-weight:bold}}
</style></head>
<body><h1>{0}</h1>
{1}
</body></html>
)",
      html(titel), inhalt);
}

void seiteSenden(Aufruf& a, int status, std::string_view titel, std::string_view inhalt) {
  a.res.status = status;
  // no-store keeps browsers from caching a page that shows a user code or a decision.
  a.res.set_header("Cache-Control", "no-store");
  a.res.set_content(seite(titel, inhalt), "text/html; charset=utf-8");
}

void fehlerseite(Aufruf& a, int status, std::string_view code, std::string_view satz) {
  // Both the sentence and the error code are escaped before they go into the page.
  seiteSenden(a, status, "Das geht so nicht",
              fmt::format("<p>{}</p>\n<p class=\"code\">{}</p>\n", html(satz), html(code)));
}

// "bcdf 1234" and "BCDF1234" both mean BCDF-1234.
std::string codeNormal(std::string_view roh) {
  // Drops spaces and dashes and uppercases the rest. The dash is put back only when exactly eight
  // characters remain; other lengths are returned as they are and then match no request.
  std::string s;
  for (char c : roh)
    if (c != ' ' && c != '-') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() == 8) s.insert(4, "-");
  return s;
}

Geraeteanfrage* geraeteanfrage(Plattform& p, const std::string& code) {
  // Linear search; the pointer points into the map and stays valid until the map is changed.
  for (auto& [_, g] : p.geraete)
    if (g.nutzercode == code) return &g;
  return nullptr;
}

Erweiterung* erweiterung(Plattform& p, const std::string& code) {
  for (auto& [_, e] : p.erweiterungen)
    if (e.nutzercode == code) return &e;
  return nullptr;
}

size_t ziffern(std::string_view t) {
  return static_cast<size_t>(
      std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

size_t zeichen(std::string_view t) {
  size_t n = 0;
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "Gerät" has 6 bytes but
  // counts as 5.
  for (unsigned char c : t) n += (c & 0xc0) != 0x80;
  return n;
}

std::string ablaufText(const Verbindung& v) {
  // The earlier of 90 days after last use and 365 days after creation. Created on day 0 and last
  // used on day 300, the connection expires on day 365, not day 390.
  return zeitText(
      std::min(v.zuletzt + std::chrono::hours(24 * 90), v.angelegt + std::chrono::hours(24 * 365)));
}

void selbstauskunft(Aufruf& a) {
  Verbindung* v = a.verbindung();
  if (v == nullptr)
    return a.ablehnen(403, "TVK_CONNECTION_REQUIRED", "Das gilt nur für verbundene Agenten.");
  Json apps = nullptr;
  // A null `apps` in the answer means every app; a set is sent as a list.
  if (v->rechte.apps)
    apps = Json(std::vector<std::string>(v->rechte.apps->begin(), v->rechte.apps->end()));
  a.json(200, {{"tenant", kKonto},
               {"email", kEmail},
               {"device", v->geraet},
               {"project", v->projekt},
               {"rights", v->rechte.verwalten ? "manage" : "read"},
               {"delete", v->rechte.verwalten && v->rechte.loeschen},
               {"apps", apps},
               {"expires_at", ablaufText(*v)}});
}

void erweitern(Aufruf& a) {
  Verbindung* v = a.verbindung();
  if (v == nullptr)
    return a.ablehnen(403, "TVK_CONNECTION_REQUIRED", "Das gilt nur für verbundene Agenten.");
  auto body = a.objekt();
  if (!body) return;
  auto klasse = basis::leseText(*body, "class", "extend.class");
  auto app = basis::leseText(*body, "app", "extend.app");
  auto muster = basis::leseText(*body, "pattern", "extend.pattern");
  auto alle = basis::leseFlag(*body, "all_apps", "extend.all_apps");
  // All four fields are read first. The first one that fails, in the order class, app, pattern,
  // all_apps, gives the 400 and its message.
  for (const basis::Error* e : {klasse ? nullptr : &klasse.error(), app ? nullptr : &app.error(),
                                muster ? nullptr : &muster.error(), alle ? nullptr : &alle.error()})
    if (e != nullptr) return a.ablehnen(400, "TVK_INVALID_BODY", e->nachricht());
  auto k = klasseAus(*klasse);
  // An unknown class falls back to lesen only so that the key can be built; `gut` still rejects
  // it.
  Freigabe f{k.value_or(Klasse::lesen), *alle ? "" : *app, *alle};
  // The request is accepted only if the class is known, the pattern is empty, exactly one of app
  // and all_apps is set, and this exact right was reported as missing for this connection.
  bool gut = k.has_value() && muster->empty() && (*alle ? app->empty() : !app->empty()) &&
             v->gemeldet.count(f.schluessel()) > 0;
  if (!gut)
    return a.ablehnen(400, "TVK_CONNECTION_EXTEND_INVALID",
                      "Diese Erweiterung gibt es so nicht: Tavik hat dieser Verbindung kein "
                      "solches Recht als fehlend genannt.");
  Plattform& p = a.p;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // Extensions are dropped ten minutes after their deadline, so a status query can still read
  // "expired" for a while.
  std::erase_if(p.erweiterungen,
                [&](const auto& e) { return e.second.bis + std::chrono::minutes(10) < jetzt; });
  Erweiterung e;
  e.id = uuid();
  e.verbindung = v->id;
  do {
    e.nutzercode = nutzercode();
  } while (geraeteanfrage(p, e.nutzercode) != nullptr || erweiterung(p, e.nutzercode) != nullptr);
  e.abgleich = abgleichnummer();
  e.bedarf = f;
  e.bis = jetzt + std::chrono::seconds(600);
  Json antwort = {{"id", e.id},
                  {"user_code", e.nutzercode},
                  {"verification_uri", p.adresse + "/verbinden"},
                  {"verification_uri_complete", p.adresse + "/verbinden?code=" + e.nutzercode},
                  {"match_code", e.abgleich},
                  {"expires_in", 600},
                  {"interval", p.opt.intervall}};
  // The answer is built before the move, so it still holds the values of `e`.
  p.erweiterungen[e.id] = std::move(e);
  a.json(201, antwort);
}

void erweiterungsStand(Aufruf& a) {
  auto it = a.p.erweiterungen.find(a.teile[0]);
  // An extension that belongs to another connection answers 404, the same as one that does not
  // exist.
  if (it == a.p.erweiterungen.end() || it->second.verbindung != a.wer.verbindung)
    return a.ablehnen(404, "TVK_NOT_FOUND", "Diese Erweiterung gibt es nicht.");
  const Erweiterung& e = it->second;
  // "expired" is derived when read; the stored state stays "pending".
  std::string stand = e.stand == "pending" && a.p.uhr.jetzt() >= e.bis ? "expired" : e.stand;
  a.json(200, {{"id", e.id}, {"status", stand}});
}

// --- The consent page --------------------------------------------------------------------------

std::string codeFormular() {
  return R"(<p>Gib den Code ein, den dein Agent nennt.</p>
<form method="get" action="/verbinden">
<label>Code <input name="code" placeholder="BCDF-1234" required autofocus></label>
<button>Weiter</button>
</form>
)";
}

std::string geraeteFormular(const Geraeteanfrage& g) {
  // Every inserted value is HTML-escaped; pattern [0-9]{{4}} is the fmt escape for {4}.
  return fmt::format(
      R"(<p>Ein Agent möchte sich mit deinem Konto «{konto}» verbinden.</p>
<dl><dt>Gerät</dt><dd>{geraet}</dd><dt>Projekt</dt><dd>{projekt}</dd><dt>Client</dt><dd>{client}</dd></dl>
<form method="post" action="/verbinden">
<input type="hidden" name="code" value="{code}">
<label>Die Nummer, die dein Agent zeigt <input name="nummer" inputmode="numeric" pattern="[0-9]{{4}}" required autofocus></label>
<label>Gerätename <input name="geraet" value="{geraet}" maxlength="80"></label>
<fieldset><legend>Was darf der Agent?</legend>
<label><input type="radio" name="recht" value="lesen"> Lesen</label>
<label><input type="radio" name="recht" value="verwalten" checked> Ausrollen und verwalten</label>
<label><input type="checkbox" name="loeschen" value="ja"> dazu Apps löschen und vom Netz nehmen</label>
</fieldset>
<label>Welche Apps? Leer heisst alle, auch künftige; sonst durch Komma getrennt
<input name="apps"></label>
<button name="entscheidung" value="erlauben">Verbinden</button>
<button name="entscheidung" value="ablehnen" formnovalidate>Ablehnen</button>
</form>
)",
      fmt::arg("konto", html(kKonto)), fmt::arg("geraet", html(g.geraet)),
      fmt::arg("projekt", html(g.projekt)), fmt::arg("client", html(g.client)),
      fmt::arg("code", html(g.nutzercode)));
}

std::string erweiterungsFormular(const Plattform& p, const Erweiterung& e) {
  auto v = p.verbindungen.find(e.verbindung);
  // When the connection is gone, a generic name stands in for the device.
  std::string geraet = v == p.verbindungen.end() ? "Dieser Agent" : v->second.geraet;
  return fmt::format(
      R"(<p>«{geraet}» möchte: {text}.</p>
<form method="post" action="/verbinden">
<input type="hidden" name="code" value="{code}">
<label>Die Nummer, die dein Agent zeigt <input name="nummer" inputmode="numeric" pattern="[0-9]{{4}}" required autofocus></label>
<button name="entscheidung" value="einmal">Einmal erlauben</button>
<button name="entscheidung" value="dauerhaft">Immer erlauben</button>
<button name="entscheidung" value="ablehnen" formnovalidate>Ablehnen</button>
</form>
)",
      fmt::arg("geraet", html(geraet)), fmt::arg("text", html(e.bedarf.text())),
      fmt::arg("code", html(e.nutzercode)));
}

void seiteZeigen(Aufruf& a) {
  // An empty or missing code shows the entry form. Device requests are searched before extensions,
  // and expiry is checked before state, so an expired request that was already decided still
  // answers 410.
  std::string code = codeNormal(a.abfrage["code"]);
  if (code.empty()) return seiteSenden(a, 200, "Agent verbinden", codeFormular());
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  if (Geraeteanfrage* g = geraeteanfrage(a.p, code)) {
    if (jetzt >= g->bis)
      return fehlerseite(a, 410, "TVK_CONSENT_NOT_FOUND", "Diese Anfrage ist abgelaufen.");
    if (g->stand != Geraeteanfrage::Stand::offen)
      return fehlerseite(a, 409, "TVK_CONSENT_DECIDED",
                         "Über diese Anfrage ist schon entschieden.");
    return seiteSenden(a, 200, "Agent verbinden", geraeteFormular(*g));
  }
  if (Erweiterung* e = erweiterung(a.p, code)) {
    if (jetzt >= e->bis)
      return fehlerseite(a, 410, "TVK_CONSENT_NOT_FOUND", "Diese Anfrage ist abgelaufen.");
    if (e->stand != "pending")
      return fehlerseite(a, 409, "TVK_CONSENT_DECIDED",
                         "Über diese Anfrage ist schon entschieden.");
    return seiteSenden(a, 200, "Freigabe erweitern", erweiterungsFormular(a.p, *e));
  }
  fehlerseite(a, 404, "TVK_CONSENT_NOT_FOUND", "Diesen Code kennt Tavik nicht.");
}

// `f` is not const because operator[] inserts an empty value for each missing field, and the
// checks below rely on those empty values.
void geraetEntscheiden(Aufruf& a, Geraeteanfrage& g, std::map<std::string, std::string>& f) {
  const std::string& wahl = f["entscheidung"];
  if (wahl == "ablehnen") {
    g.stand = Geraeteanfrage::Stand::abgelehnt;
    return seiteSenden(a, 200, "Abgelehnt",
                       "<p>Der Agent wird nicht verbunden. Er erfährt es bei seiner nächsten "
                       "Abfrage.</p>\n");
  }
  if (wahl != "erlauben")
    return fehlerseite(a, 400, "TVK_CONSENT_INVALID",
                       "Erlauben oder ablehnen — etwas anderes gibt es nicht.");
  // A wrong number denies the request at once, so there is only one try.
  if (f["nummer"] != g.abgleich) {
    g.stand = Geraeteanfrage::Stand::abgelehnt;
    return fehlerseite(a, 400, "TVK_CONSENT_WRONG_MATCH",
                       "Diese Nummer zeigt dein Agent nicht. Die Anfrage ist abgelehnt.");
  }
  Rechte r;
  const std::string& recht = f["recht"];
  // A missing or unknown right gives 400 but leaves the request open, so the form can be sent
  // again.
  if (recht != "lesen" && recht != "verwalten")
    return fehlerseite(a, 400, "TVK_CONSENT_INVALID", "Wähle Lesen oder Ausrollen und verwalten.");
  r.verwalten = recht == "verwalten";
  // Any non-empty value for `loeschen` counts as checked.
  r.loeschen = !f["loeschen"].empty();
  if (r.loeschen && !r.verwalten)
    return fehlerseite(a, 400, "TVK_CONSENT_INVALID",
                       "Löschen gibt es nur zusammen mit Verwalten.");
  std::string liste = f["apps"];
  // Commas become spaces and the list is split on whitespace. Each app must exist and not be
  // `endgueltig`; an empty list leaves `apps` unset, which means all apps.
  std::replace(liste.begin(), liste.end(), ',', ' ');
  std::istringstream in(liste);
  std::set<std::string> apps;
  for (std::string app; in >> app;) {
    auto it = a.p.apps.find(app);
    if (it == a.p.apps.end() || it->second.endgueltig)
      return fehlerseite(a, 400, "TVK_CONSENT_UNKNOWN_APP",
                         fmt::format("Eine App «{}» gibt es in deinem Konto nicht.", app));
    apps.insert(app);
  }
  if (!apps.empty()) r.apps = std::move(apps);
  // A missing `geraet` field keeps the requested name; a present but blank one is refused after
  // trimming.
  std::string geraet = f.count("geraet") ? f["geraet"] : g.geraet;
  while (!geraet.empty() && geraet.back() == ' ') geraet.pop_back();
  while (!geraet.empty() && geraet.front() == ' ') geraet.erase(geraet.begin());
  bool steuerzeichen = std::any_of(geraet.begin(), geraet.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // Digits are counted across the device name and the project: "PC 2024" alone has four, so it is
  // refused.
  if (geraet.empty() || zeichen(geraet) > 80 || steuerzeichen ||
      ziffern(geraet) + ziffern(g.projekt) > 3)
    return fehlerseite(a, 400, "TVK_CONSENT_INVALID",
                       "Der Gerätename braucht 1 bis 80 sichtbare Zeichen, und in Gerätename und "
                       "Projekt zusammen stehen höchstens drei Ziffern.");
  g.geraet = geraet;
  g.rechte = r;
  g.stand = Geraeteanfrage::Stand::erlaubt;
  seiteSenden(a, 200, "Verbunden",
              fmt::format("<p>«{}» ist mit deinem Konto verbunden. Du kannst dieses Fenster "
                          "schliessen; der Agent macht von selbst weiter.</p>\n",
                          html(geraet)));
}

void erweiterungEntscheiden(Aufruf& a, Erweiterung& e, std::map<std::string, std::string>& f) {
  const std::string& wahl = f["entscheidung"];
  auto v = a.p.verbindungen.find(e.verbindung);
  // The connection is looked up first, so a vanished connection answers 410 even for a refusal.
  if (v == a.p.verbindungen.end())
    return fehlerseite(a, 410, "TVK_CONNECTION_NOT_FOUND", "Diese Verbindung gibt es nicht mehr.");
  if (wahl == "ablehnen") {
    e.stand = "denied";
    return seiteSenden(a, 200, "Abgelehnt", "<p>Der Agent bekommt dieses Recht nicht.</p>\n");
  }
  if (wahl != "einmal" && wahl != "dauerhaft")
    return fehlerseite(
        a, 400, "TVK_CONSENT_INVALID",
        "Einmal erlauben, immer erlauben oder ablehnen — etwas anderes gibt es nicht.");
  if (f["nummer"] != e.abgleich) {
    e.stand = "denied";
    return fehlerseite(a, 400, "TVK_CONSENT_WRONG_MATCH",
                       "Diese Nummer zeigt dein Agent nicht. Die Anfrage ist abgelehnt.");
  }
  Rechte& r = v->second.rechte;
  // "once" appends the right to the connection's `einmal` list and leaves its stored rights
  // unchanged.
  if (wahl == "einmal") {
    e.stand = "once";
    v->second.einmal.push_back(e.bedarf);
  } else {
    e.stand = "permanent";
    // This relies on the order of the Klasse values: verwalten and anything above it set the
    // manage right.
    if (e.bedarf.klasse >= Klasse::verwalten) r.verwalten = true;
    if (e.bedarf.klasse == Klasse::loeschen) r.loeschen = true;
    // all_apps clears the app list, which means every app. A single app is added only when a list
    // exists, since no list already covers every app.
    if (e.bedarf.alleApps)
      r.apps.reset();
    else if (r.apps)
      r.apps->insert(e.bedarf.app);
  }
  seiteSenden(
      a, 200, "Erlaubt",
      fmt::format("<p>{}: {}.</p>\n", wahl == "einmal" ? "Einmal erlaubt" : "Dauerhaft erlaubt",
                  html(e.bedarf.text())));
}

void seiteEntscheiden(Aufruf& a) {
  // The form body repeats the lookup and the checks of seiteZeigen, because the page may have been
  // shown before the request expired or was decided.
  auto f = formLesen(a.req.body);
  std::string code = codeNormal(f["code"]);
  Zeitpunkt jetzt = a.p.uhr.jetzt();
  if (Geraeteanfrage* g = geraeteanfrage(a.p, code)) {
    if (jetzt >= g->bis)
      return fehlerseite(a, 410, "TVK_CONSENT_NOT_FOUND", "Diese Anfrage ist abgelaufen.");
    if (g->stand != Geraeteanfrage::Stand::offen)
      return fehlerseite(a, 409, "TVK_CONSENT_DECIDED",
                         "Über diese Anfrage ist schon entschieden.");
    return geraetEntscheiden(a, *g, f);
  }
  if (Erweiterung* e = erweiterung(a.p, code)) {
    if (jetzt >= e->bis)
      return fehlerseite(a, 410, "TVK_CONSENT_NOT_FOUND", "Diese Anfrage ist abgelaufen.");
    if (e->stand != "pending")
      return fehlerseite(a, 409, "TVK_CONSENT_DECIDED",
                         "Über diese Anfrage ist schon entschieden.");
    return erweiterungEntscheiden(a, *e, f);
  }
  fehlerseite(a, 404, "TVK_CONSENT_NOT_FOUND", "Diesen Code kennt Tavik nicht.");
}

}  // namespace

void verbindungRouten(Router& r) {
  // The connection routes need at least read protection, while the consent page is open and needs
  // no key.
  RoutenArt lesen{.schutz = Schutz::lesen};
  RoutenArt offen{.schutz = Schutz::offen};
  r.add(Ziel::steuerebene, "GET", "/v1/connection", lesen, selbstauskunft);
  r.add(Ziel::steuerebene, "POST", "/v1/connection/extend", lesen, erweitern);
  r.add(Ziel::steuerebene, "GET", "/v1/connection/extend/{}", lesen, erweiterungsStand);
  r.add(Ziel::steuerebene, "GET", "/verbinden", offen, seiteZeigen);
  r.add(Ziel::steuerebene, "POST", "/verbinden", offen, seiteEntscheiden);
}

}  // namespace tavik::lokal
