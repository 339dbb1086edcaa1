/*
 * Settles which app a project folder deploys to. Name candidates come from package.json or the
 * folder name, normalised by `kennungAus`, and a recorded identity comes from tavik.json.
 * `bestehendeAppSuchen` asks the control plane whether a name is taken, where a 404 means it is
 * free. `appSicherstellen` creates or claims the app with `POST /v1/apps`. Only after the control
 * plane returns an id does `identitaetFesthalten` write app and id into tavik.json. The remaining
 * functions build the question texts (`TVK_APP_NAME_PENDING`, `TVK_APP_EXISTS`) that end a deploy
 * instead of uploading.
 */
#include "mcp/werkzeuge/deploy_identitaet.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "basis/datei.h"
#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/rfc3339.h"
#include "basis/url.h"
#include "basis/zeitzonen.h"
#include "compose/compose.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/status.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

// Longest name `kennungAus` returns; longer results are cut to this many characters.
constexpr size_t kMaxKennung = 30;

std::string dateiIn(const std::string& pfad, std::string_view name) {
  return (fs::path(pfad) / name).string();
}

// Returns an empty view when `t` consists only of characters from `zeichen`.
std::string_view ohneRand(std::string_view t, std::string_view zeichen) {
  size_t a = t.find_first_not_of(zeichen);
  if (a == std::string_view::npos) return {};
  size_t e = t.find_last_not_of(zeichen);
  return t.substr(a, e - a + 1);
}

// An app record read leniently: a field of the wrong type stays empty, since the record only
// feeds a line of text; an empty slug is the name it was looked up by.
BestehendeApp bestehendeLesen(const basis::Json& wert, const std::string& name) {
  BestehendeApp a;
  if (wert.is_object()) {
    AussenLeser l(wert, "bestehendeApp", Lesart::nachsichtig);
    l.text("slug", a.Slug);
    l.text("created_at", a.AngelegtAm);
    l.text("status", a.Status);
    l.text("status_since", a.StatusSeit);
    l.text("health", a.Health);
    l.text("url", a.URL);
  }
  if (a.Slug.empty()) a.Slug = name;
  return a;
}

// The object members of a project file, or nothing when it is no JSON object.
std::optional<basis::Json> projektObjekt(const std::string& pfad) {
  auto inhalt = basis::dateiLesen(dateiIn(pfad, "tavik.json"));
  if (!inhalt) return std::nullopt;
  auto wert = basis::jsonLesen(*inhalt);
  if (!wert || !wert->is_object()) return std::nullopt;
  return std::move(*wert);
}

// Takes the part after the last "/", so a scoped name such as "@scope/my-app" yields "my-app". A
// missing, unreadable or nameless package.json gives "".
std::string ausPackageJson(const std::string& pfad) {
  auto inhalt = basis::dateiLesen(dateiIn(pfad, "package.json"));
  if (!inhalt) return "";
  auto wert = basis::jsonLesen(*inhalt);
  if (!wert || !wert->is_object()) return "";
  auto name = basis::leseText(*wert, "name", "package.name");
  if (!name) return "";
  std::string_view n = *name;
  if (size_t s = n.rfind('/'); s != std::string_view::npos) n.remove_prefix(s + 1);
  return kennungAus(n);
}

}  // namespace

bool hatTavikJson(const std::string& pfad) {
  // lstat: a link in its place counts as present, so the deploy refuses it instead of
  // proposing a project file that would be written through it.
  struct stat st {};
  return ::lstat(dateiIn(pfad, "tavik.json").c_str(), &st) == 0;
}

// Example: "  My App!  " is trimmed to "My App!", lowered and mapped to "my-app-", then stripped
// to "my-app". "42 Tools" becomes "42-tools" and loses its leading digits and dashes, leaving
// "tools". A result under 2 characters gives "".
std::string kennungAus(std::string_view text) {
  std::string_view t = basis::ohneLeerraumRand(text);
  std::string s;
  for (size_t i = 0; i < t.size();) {
    auto [r, n] = basis::utf8Dekodieren(t, i);
    i += n;
    // Lower case as Unicode has it: the Kelvin sign becomes a plain "k".
    auto k = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
    bool erlaubt = (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9') || k == '-';
    // Characters that do not lower to a-z, 0-9 or "-" become "-", so "ü" turns into a dash.
    char c = erlaubt ? static_cast<char>(k) : '-';
    // Runs of "-", made of replaced characters or written, become one.
    if (c == '-' && !s.empty() && s.back() == '-') continue;
    s += c;
  }
  std::string_view v = ohneRand(s, "-");
  // When every character is a digit or dash, `find_first_not_of` gives npos and `min` clamps it,
  // so the name becomes empty.
  v.remove_prefix(std::min(v.size(), v.find_first_not_of("0123456789-")));
  std::string name(v);
  // Dashes are trimmed again after the cut, so a truncated name can end up shorter than 30.
  if (name.size() > kMaxKennung) name = std::string(ohneRand(name.substr(0, kMaxKennung), "-"));
  return name.size() >= 2 ? name : "";
}

// A trailing separator leaves an empty filename after normalising, so its parent is used: "/srv/My
// App/" yields "my-app". A path that cannot be made absolute gives "".
std::string namenAusProjekt(const std::string& pfad) {
  if (std::string name = ausPackageJson(pfad); !name.empty()) return name;
  std::error_code ec;
  fs::path absolut = fs::absolute(pfad, ec);
  if (ec) return "";
  absolut = absolut.lexically_normal();
  if (absolut.filename().empty()) absolut = absolut.parent_path();
  return kennungAus(absolut.filename().string());
}

// The id is only trimmed of whitespace; any other non-empty text is returned as it is.
std::string kennungAusTavikJson(const std::string& pfad) {
  auto objekt = projektObjekt(pfad);
  if (!objekt) return "";
  auto id = basis::leseText(*objekt, "id", "Config.id");
  if (!id) return "";
  return std::string(basis::ohneLeerraumRand(*id));
}

// Only a 404 from the control plane means "no such app"; every other failure is passed on to the
// caller.
basis::Result<std::optional<BestehendeApp>> bestehendeAppSuchen(const Dienst& d,
                                                                const std::string& name) {
  auto antwort = rufMitStatus(d, "GET", "/v1/apps/" + basis::pfadSegment(name));
  if (!antwort) {
    const SteuerFehler* f = antwort.error().als<SteuerFehler>();
    if (f != nullptr && f->Status == 404) return std::optional<BestehendeApp>();
    return basis::fehlschlag(antwort.error());
  }
  return bestehendeLesen(aussenObjektNachsichtig(antwort->rumpf), name);
}

// Formats as DD.MM.YYYY in Zurich local time. The zone is loaded once per process, and if loading
// failed, a default-constructed `Zeitzone` is used on every call.
std::string datumAus(std::string_view zeit) {
  auto t = basis::rfc3339Lesen(zeit);
  if (!t) return "";
  static const basis::Result<basis::Zeitzone> zuerich = basis::Zeitzone::laden("Europe/Zurich");
  basis::Ortszeit o = zuerich ? zuerich->ortszeit(*t) : basis::Zeitzone().ortszeit(*t);
  return fmt::format("{:02}.{:02}.{:04}", o.tag, o.monat, o.jahr);
}

// An empty status reads "nie ausgerollt". A status with an empty health adds nothing about the
// state, and unparsable timestamps drop their date parts.
std::string bestehendeAppZeile(const BestehendeApp& app) {
  std::vector<std::string> teile = {app.Slug};
  if (std::string datum = datumAus(app.AngelegtAm); !datum.empty())
    teile.push_back("angelegt am " + datum);
  if (app.Status.empty()) {
    teile.push_back("nie ausgerollt");
  } else if (!app.Health.empty()) {
    std::string zuletzt = "zuletzt: " + ampelwort(app.Health);
    if (std::string seit = datumAus(app.StatusSeit); !seit.empty())
      zuletzt += " (seit " + seit + ")";
    teile.push_back(std::move(zuletzt));
  }
  if (!app.URL.empty()) teile.push_back(app.URL);
  std::string zeile = "  ";
  for (size_t i = 0; i < teile.size(); ++i) zeile += (i > 0 ? " \u00b7 " : "") + teile[i];
  return zeile;
}

std::string zweiWege(const std::string& pfad, const std::string& name) {
  return fmt::format(
      "Ein Deploy unter diesem Namen ersetzt, was dort läuft, durch dieses Projekt — Adresse und "
      "Konfiguration der App bleiben. Frag den Benutzer, was gemeint ist:\n\n"
      "  1. Es ist seine App — übernehmen:\n     deploy mit pfad={}, app={} und ersetzen=true\n"
      "  2. Es ist eine andere — einen anderen Namen nehmen:\n     deploy mit pfad={} und "
      "app=\"<anderer-name>\"",
      basis::quote(pfad), basis::quote(name), basis::quote(pfad));
}

// With an existing app of that name, the plain "take it" instruction is replaced by its record and
// the two ways from `zweiWege`.
std::string namensvorschlag(const std::string& pfad, const std::string& name,
                            const std::optional<BestehendeApp>& bestehend) {
  std::string t = fmt::format(
      "TVK_APP_NAME_PENDING — dieses Projekt hat noch keine tavik.json, und du hast keinen "
      "Namen genannt.\n\nVorschlag: {}\n\n",
      name);
  if (bestehend) {
    t += "Diesen Namen trägt in deinem Konto aber schon eine App (TVK_APP_EXISTS):\n\n";
    t += bestehendeAppZeile(*bestehend) + "\n\n";
    return t + zweiWege(pfad, name);
  }
  t += fmt::format(
      "Unter diesem Namen entsteht die App, und daraus wird ihre Adresse gebildet.\n\n"
      "So übernimmst du ihn:\n\n  deploy mit pfad={} und app={}\n\n"
      "Ein anderer Name geht genauso — nenn ihn einfach statt diesem.",
      basis::quote(pfad), basis::quote(name));
  return t;
}

std::string bestehendeAppRueckfrage(const std::string& pfad, const std::string& app,
                                    const BestehendeApp& bestehend) {
  return fmt::format(
             "TVK_APP_EXISTS — in deinem Konto gibt es schon eine App «{}», und dieses Projekt "
             "weist sie nicht als seine aus (keine tavik.json mit ihrer Kennung).\n\n",
             app) +
         bestehendeAppZeile(bestehend) +
         "\n\nEs wurde nichts hochgeladen und nichts geschrieben.\n\n" + zweiWege(pfad, app);
}

// Exactly one of three keys accompanies the slug. An id from tavik.json wins; otherwise `ersetzen`
// asks to adopt an existing app, and without it the app is expected to be new.
basis::Json anlegeRumpf(const std::string& pfad, const std::string& app, bool ersetzen) {
  basis::Json rumpf = {{"slug", app}};
  if (std::string id = kennungAusTavikJson(pfad); !id.empty())
    rumpf["id"] = id;
  else if (ersetzen)
    rumpf["adopt"] = true;
  else
    rumpf["expect_new"] = true;
  return rumpf;
}

// The `TVK_APP_EXISTS` error becomes a question rather than a failure, built from the error body's
// "app" record, or from just the name when that record is missing. An answer without id returns an
// empty result and writes nothing.
basis::Result<Sichergestellt> appSicherstellen(const Dienst& d, const std::string& pfad,
                                               const std::string& app, bool ersetzen) {
  auto antwort = rufMitStatus(d, "POST", "/v1/apps", anlegeRumpf(pfad, app, ersetzen));
  if (!antwort) {
    const SteuerFehler* f = antwort.error().als<SteuerFehler>();
    if (f == nullptr || f->Code != "TVK_APP_EXISTS") return basis::fehlschlag(antwort.error());
    basis::Json rumpf = aussenObjektNachsichtig(f->Rumpf);
    const basis::Json* bestehend = basis::feldSuchen(rumpf, "app");
    BestehendeApp b = bestehendeLesen(bestehend ? *bestehend : basis::Json(), app);
    return Sichergestellt{.geschrieben = "", .rueckfrage = bestehendeAppRueckfrage(pfad, app, b)};
  }
  std::string id, slug;
  const basis::Json angelegt = aussenObjektNachsichtig(antwort->rumpf);
  AussenLeser l(angelegt, "anlegeAntwort", Lesart::nachsichtig);
  l.text("id", id);
  l.text("slug", slug);
  if (id.empty()) return Sichergestellt{};
  auto geschrieben = identitaetFesthalten(pfad, app, id);
  if (!geschrieben) return basis::fehlschlag(geschrieben.error());
  return Sichergestellt{.geschrieben = *geschrieben, .rueckfrage = ""};
}

// A missing file starts from no fields; any other read error fails. Content that is not an object
// returns "" without writing. Otherwise it returns "tavik.json" only when the file was actually
// replaced.
basis::Result<std::string> identitaetFesthalten(const std::string& pfad, const std::string& app,
                                                const std::string& id) {
  const std::string datei = dateiIn(pfad, "tavik.json");
  std::vector<std::pair<std::string, std::string>> felder;
  auto inhalt = basis::dateiLesen(datei);
  if (!inhalt && !inhalt.error().ist(basis::kDateiFehlt())) {
    return basis::fehlschlag(
        basis::Error::mitUrsache(fmt::format("die tavik.json in {} ist nicht lesbar: {}",
                                             basis::quote(pfad), inhalt.error().nachricht()),
                                 inhalt.error()));
  }
  if (inhalt) {
    auto gelesen = basis::objektFelder(*inhalt);
    if (!gelesen) return std::string();
    for (const auto& [schluessel, roh] : *gelesen) felder.emplace_back(schluessel, roh);
  }
  // The values are compared as JSON text, since the read fields are raw JSON. Example: app my-app
  // is compared as "\"my-app\"", so the same value written with different escapes counts as
  // changed.
  const std::string appRoh = basis::jsonText(basis::Json(app));
  const std::string idRoh = basis::jsonText(basis::Json(id));
  std::string_view appAlt, idAlt;
  for (const auto& [schluessel, roh] : felder) {
    if (schluessel == "app") appAlt = roh;
    if (schluessel == "id") idAlt = roh;
  }
  // When both app and id already match, nothing is written and "" tells the caller no file
  // changed.
  if (appAlt == appRoh && idAlt == idRoh) return std::string();
  felder.emplace_back("app", appRoh);
  felder.emplace_back("id", idRoh);
  auto schreibfehler = [](const basis::Error& grund) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die tavik.json konnte nicht geschrieben werden", grund));
  };
  auto text = compose::LesbaresObjekt(felder, {.htmlEscapes = true});
  if (!text) return schreibfehler(text.error());
  // `dateiErsetzen` replaces the file whole with mode 0644, so a failed write leaves the earlier
  // tavik.json in place.
  if (auto ok = basis::dateiErsetzen(datei, *text, 0644); !ok) return schreibfehler(ok.error());
  return std::string("tavik.json");
}

}  // namespace tavik::mcp
