// Configuration values: names and kinds are listed, values are kept and never returned, logged or
// shown in the test-control state. Every change restarts the app's processes.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Upper bound on a value's length, counted with std::string::size and so in bytes: 32 * 1024 =
// 32768, so a value of exactly 32768 bytes is taken and one of 32769 is refused.
constexpr size_t kWertGrenze = 32 * 1024;

// Accepts 1 to 120 characters drawn only from A–Z, 0–9 and _, with no digit in front;
// "DATABASE_URL" passes, while "9LIVES" and "db_url" fail, the latter because lowercase letters
// are outside the allowed set.
bool schluesselGut(std::string_view k) {
  if (k.empty() || k.size() > 120 || (k[0] >= '0' && k[0] <= '9')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Builds the listing from name, kind and origin of each entry in the map's order; the stored value
// is left out, so none of the three handlers below ever sends a value back.
Json eintraege(const App& app) {
  Json e = Json::array();
  for (const auto& [k, v] : app.konfig)
    e.push_back({{"key", k}, {"kind", v.kind}, {"origin", v.origin}});
  return e;
}

// The platform's own entries, which the user cannot change.
void plattformEintraege(App& app) {
  // try_emplace inserts only when PORT is absent, so calling this on every request never
  // overwrites an existing entry and repeated calls change nothing.
  app.konfig.try_emplace("PORT", KonfigEintrag{"env", "platform", "8080"});
}

// The restart deadline, one takt ahead, is set only for an app whose aktiv is nonzero; the log
// line is written either way, so a change on such an app is still recorded.
void neustarten(Plattform& p, App& app, const std::string& grund) {
  Zeitpunkt jetzt = p.uhr.jetzt();
  if (app.aktiv != 0) app.neustartBis = jetzt + p.takt;
  p.loggen(app, jetzt, "tavik", "", grund);
}

void lesen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  // Ensures PORT exists before listing, so it shows up even for an app whose configuration was
  // never written.
  plattformEintraege(*app);
  a.json(200, {{"entries", eintraege(*app)}});
}

void setzen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  const Json* liste = basis::feldSuchen(*body, "entries");
  // A missing field, a non-array and an empty array all get the same 400.
  if (liste == nullptr || !liste->is_array() || liste->empty())
    return a.ablehnen(400, "TVK_INVALID_BODY", "entries muss eine nicht leere Liste sein.");
  // Must run before the checks so that an attempt to set PORT meets the platform entry and gets
  // 409 instead of being stored as a user entry.
  plattformEintraege(*app);
  // All entries are checked before any is taken, so a refused request changes nothing.
  std::vector<std::tuple<std::string, std::string, std::string>> neu;
  for (const Json& e : *liste) {
    if (!e.is_object()) return a.ablehnen(400, "TVK_INVALID_BODY", "Jeder Eintrag ist ein Objekt.");
    auto key = basis::leseText(e, "key", "entry.key");
    auto kind = basis::leseText(e, "kind", "entry.kind");
    auto value = basis::leseText(e, "value", "entry.value");
    // The type error names the field, never the value.
    for (const basis::Error* f : {key ? nullptr : &key.error(), kind ? nullptr : &kind.error(),
                                  value ? nullptr : &value.error()})
      if (f != nullptr) return a.ablehnen(400, "TVK_INVALID_BODY", f->nachricht());
    if (!schluesselGut(*key))
      return a.ablehnen(400, "TVK_CONFIG_INVALID_KEY",
                        fmt::format("«{}» taugt nicht als Name: Grossbuchstaben, Ziffern und _, "
                                    "höchstens 120 Zeichen, nicht mit einer Ziffer vorn.",
                                    *key));
    if (*kind != "env" && *kind != "secret")
      return a.ablehnen(400, "TVK_CONFIG_INVALID_KIND",
                        fmt::format("kind «{}» ist keins von env, secret.", *kind));
    if (value->empty() || value->size() > kWertGrenze)
      return a.ablehnen(400, "TVK_INVALID_BODY",
                        fmt::format("Der Wert von {} ist leer oder länger als 32 KiB.", *key));
    // Against an existing key: a platform entry is refused with 409, and so is a change of kind,
    // e.g. API_KEY stored as env and sent as secret; the same kind simply overwrites the value.
    if (auto it = app->konfig.find(*key); it != app->konfig.end()) {
      if (it->second.origin == "platform")
        return a.ablehnen(
            409, "TVK_CONFIG_MANAGED",
            fmt::format("{} verwaltet die Plattform; du kannst ihn nicht ändern.", *key));
      if (it->second.kind != *kind)
        return a.ablehnen(409, "TVK_CONFIG_KIND_IMMUTABLE",
                          fmt::format("{} ist schon als {} gesetzt; entferne ihn, um die Art zu "
                                      "wechseln.",
                                      *key, it->second.kind));
    }
    // Two entries with the same key in one request both pass the checks; in the write loop the
    // later one overwrites the earlier.
    neu.emplace_back(*key, *kind, *value);
  }
  // Only names and kinds go into the log text, e.g. "A (env), B (secret)"; values never do.
  std::string namen;
  for (auto& [k, kind, wert] : neu) {
    app->konfig[k] = KonfigEintrag{kind, "user", std::move(wert)};
    namen += (namen.empty() ? "" : ", ") + k + " (" + kind + ")";
  }
  // A single restart and log line per request, after every entry has been written.
  neustarten(a.p, *app, fmt::format("Konfiguration gesetzt: {} — die Prozesse starten neu", namen));
  a.json(200, {{"entries", eintraege(*app)}});
}

void entfernen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  // Run first so that deleting PORT yields 409 TVK_CONFIG_MANAGED rather than 404.
  plattformEintraege(*app);
  const std::string& name = a.teile[1];
  auto it = app->konfig.find(name);
  if (it == app->konfig.end())
    return a.ablehnen(404, "TVK_CONFIG_NOT_FOUND", fmt::format("{} ist nicht gesetzt.", name));
  if (it->second.origin == "platform")
    return a.ablehnen(
        409, "TVK_CONFIG_MANAGED",
        fmt::format("{} verwaltet die Plattform; du kannst ihn nicht entfernen.", name));
  app->konfig.erase(it);
  neustarten(a.p, *app, fmt::format("Konfiguration entfernt: {} — die Prozesse starten neu", name));
  a.json(200, {{"entries", eintraege(*app)}});
}

}  // namespace

void konfigRouten(Router& r) {
  // Changes need the verwalten level and a reason; reading needs only lesen.
  RoutenArt schreiben{.schutz = Schutz::verwalten, .begruendung = true, .app = true};
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/config", {.schutz = Schutz::lesen, .app = true},
        lesen);
  r.add(Ziel::steuerebene, "PUT", "/v1/apps/{}/config", schreiben, setzen);
  r.add(Ziel::steuerebene, "DELETE", "/v1/apps/{}/config/{}", schreiben, entfernen);
}

}  // namespace tavik::lokal
