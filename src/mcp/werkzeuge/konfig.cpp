/*
 * Implements the configuration tool in three paths: removing a named entry, listing the entries
 * when `wert` is empty, or setting one entry, optionally after creating the app. konfig reads the
 * arguments into KonfigArgumente and resolves the app from `app` or the project file in `pfad`,
 * then picks the path. Each path sends its control-plane request through rufMitStatus. Answers are
 * built from the entry list that konfigListe renders, which carries only each key, its kind and
 * whether the platform manages it, so a value sent with a set never comes back in any text.
 */
#include "mcp/werkzeuge/konfig.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "basis/quote.h"
#include "basis/url.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

// Appended to both writing answers, because a change to the environment only reaches the processes
// once they start again.
constexpr std::string_view kNeustart =
    "Die Prozesse deiner App starten neu: die Umgebung wird beim Start gelesen.";

// Filled only by the local argumenteLesen; fields not given stay empty and both flags stay false.
struct KonfigArgumente {
  std::string App;
  std::string Pfad;
  std::string Name;
  std::string Wert;
  std::string Art;
  bool Entfernen = false;
  bool Anlegen = false;
};

// One entry of a list or set answer; a `value` field in the answer is never read into it, so it
// cannot reach any text.
struct KonfigEintragAussen {
  std::string Key;
  std::string Kind;
  std::string Origin;
};

// Empty arguments return an all-empty KonfigArgumente without decoding. Any decoder failure is
// prefixed with "die Argumente sind kein gültiges JSON"; "konfigArgumente" is the type name the
// decoder's messages use, e.g. "[1]" gives "cannot unmarshal array into value of type
// konfigArgumente".
basis::Result<KonfigArgumente> argumenteLesen(const basis::RohJSON& roh) {
  KonfigArgumente a;
  if (roh.leer()) return a;
  auto falsch = [](const basis::Error& grund) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die Argumente sind kein gültiges JSON", grund));
  };
  auto objekt = aussenObjekt(roh.text(), "konfigArgumente");
  if (!objekt) return falsch(objekt.error());
  AussenLeser l(*objekt, "konfigArgumente");
  l.text("app", a.App);
  l.text("pfad", a.Pfad);
  l.text("name", a.Name);
  l.text("wert", a.Wert);
  l.text("art", a.Art);
  l.flag("entfernen", a.Entfernen);
  l.flag("anlegen", a.Anlegen);
  if (auto ok = l.ergebnis(); !ok) return falsch(ok.error());
  return a;
}

// Maps the two known kinds to German words; any other kind is shown unchanged, so "file" reads
// "MODE (file)".
std::string artwort(std::string_view art) {
  if (art == "env") return "Wert";
  if (art == "secret") return "Geheimnis";
  return std::string(art);
}

// The app is escaped as a single path segment, so a slash in it cannot reach another route.
std::string konfigPfad(const std::string& app) {
  return "/v1/apps/" + basis::pfadSegment(app) + "/config";
}

// A body that does not decode yields an empty list, the same as an app with no entries, so the
// agent gets the hint text rather than an error.
basis::Result<std::string> konfigLesen(const Dienst& d, const std::string& app) {
  auto antwort = rufMitStatus(d, "GET", konfigPfad(app));
  if (!antwort) return basis::fehlschlag(antwort.error());
  std::string liste = konfigListe(antwort->rumpf);
  if (liste.empty()) {
    return deckel(
        "Diese App hat keine Konfiguration.\n\nSetz einen Wert mit `tavik_config` und `name`, "
        "`wert` und `art`.");
  }
  return deckel(
      fmt::format("Die Konfiguration von {}:\n{}\nWerte zeigt Tavik nie — nur Namen und "
                  "Art.",
                  app, liste));
}

basis::Result<std::string> konfigEntfernen(const Dienst& d, const std::string& app,
                                           const std::string& name) {
  // The name is escaped as its own segment: "A/B?" becomes ".../config/A%2FB%3F". The answer body
  // is not read; only the call's success counts.
  auto antwort = rufMitStatus(d, "DELETE", konfigPfad(app) + "/" + basis::pfadSegment(name));
  if (!antwort) return basis::fehlschlag(antwort.error());
  return deckel(fmt::format("{} ist entfernt.\n\n{}", name, kNeustart));
}

// Creates the app unless it exists; true when this very call created it.
basis::Result<bool> appAnlegen(const Dienst& d, const std::string& app) {
  // With `adopt`, an app that already exists is not an error. Only status 201 means this call
  // created it; any other success, e.g. 200, reports false and the creation paragraph is left out.
  auto antwort = rufMitStatus(d, "POST", "/v1/apps", basis::Json{{"slug", app}, {"adopt", true}});
  if (!antwort) return basis::fehlschlag(antwort.error());
  return antwort->status == 201;
}

basis::Result<std::string> konfigSetzen(const Dienst& d, const std::string& app,
                                        const KonfigArgumente& a, bool angelegt) {
  // The value travels only in this request body; the answer text below is built from the name, the
  // kind word and the returned list.
  basis::Json rumpf = {
      {"entries", basis::Json::array({{{"key", a.Name}, {"kind", a.Art}, {"value", a.Wert}}})}};
  auto antwort = rufMitStatus(d, "PUT", konfigPfad(app), rumpf);
  if (!antwort) return basis::fehlschlag(antwort.error());
  std::string t;
  if (angelegt) {
    t += fmt::format(
        "Die App {} wurde angelegt — sie zählt ab jetzt gegen dein Paket (`tavik_resources` "
        "zeigt den Stand).\n\n",
        basis::quote(app));
  }
  t += fmt::format("{} ist gesetzt ({}).\n\n{}\n", a.Name, artwort(a.Art), kNeustart);
  t += "\nDer Wert steht in keiner Antwort und in keinem Protokoll — Tavik gibt ihn nie wieder "
       "heraus.\n";
  // The closing list is left out when the answer lists nothing or does not decode, e.g. a body
  // "kein json".
  if (std::string liste = konfigListe(antwort->rumpf); !liste.empty()) {
    t += "\nDie App hat jetzt:\n" + liste;
  }
  return deckel(t);
}

// A field of the wrong type, e.g. a numeric `key`, fails the whole `entries` list, and konfigListe
// then returns empty.
basis::Result<KonfigEintragAussen> eintragLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<KonfigEintragAussen>(w, ort, "konfigEintragAussen",
                                        [&](AussenLeser& l, KonfigEintragAussen& e) {
                                          l.text("key", e.Key);
                                          l.text("kind", e.Kind);
                                          l.text("origin", e.Origin);
                                        });
}

}  // namespace

// Sorted by key with plain string comparison: API_KEY, DATABASE_URL, MODE, ZETA. The stable sort
// keeps entries with equal keys in the answer's order.
std::string konfigListe(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "konfigListe");
  if (!objekt) return "";
  std::vector<KonfigEintragAussen> eintraege;
  AussenLeser l(*objekt, "konfigListe");
  l.liste("entries", eintraege, eintragLesen);
  if (!l.ergebnis()) return "";
  std::stable_sort(eintraege.begin(), eintraege.end(),
                   [](const auto& x, const auto& y) { return x.Key < y.Key; });
  std::string t;
  for (const auto& e : eintraege) {
    t += fmt::format("  {} ({})", e.Key, artwort(e.Kind));
    if (e.Origin == "platform") t += " — von der Plattform verwaltet, nicht änderbar";
    t += '\n';
  }
  return t;
}

basis::Result<std::string> konfig(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  auto app = appAus(a->App, a->Pfad);
  if (!app) return basis::fehlschlag(app.error());

  // Removal is checked first, so `wert`, `art` and `anlegen` are ignored with `entfernen` and no
  // creation request is sent.
  if (a->Entfernen) {
    if (a->Name.empty()) return basis::fehlschlag("zum Entfernen fehlt der `name` des Eintrags");
    return konfigEntfernen(d, *app, a->Name);
  }
  // An empty `wert` lists, even when `name` and `art` are given.
  if (a->Wert.empty()) return konfigLesen(d, *app);

  // The app is created before the remaining checks: asked for with `anlegen`, it exists
  // afterwards even when the call is refused below.
  bool angelegt = false;
  if (a->Anlegen) {
    auto neu = appAnlegen(d, *app);
    if (!neu) return basis::fehlschlag(neu.error());
    angelegt = *neu;
  }
  if (a->Art.empty()) {
    return basis::fehlschlag(
        "es fehlt die `art`: `env` für einen gewöhnlichen Wert, `secret` für ein Geheimnis. Eine "
        "Vorgabe gibt es hier absichtlich nicht — ein Geheimnis, das versehentlich als `env` "
        "landet, liegt im Klartext");
  }
  // Checked after `art`, so arguments lacking both are refused for the missing `art` first.
  if (a->Name.empty()) return basis::fehlschlag("zum Setzen fehlt der `name` des Eintrags");
  return konfigSetzen(d, *app, *a, angelegt);
}

}  // namespace tavik::mcp
