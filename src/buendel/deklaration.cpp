/*
 * Turns bundle declarations from JSON or YAML values into Buendel records and back, and looks
 * bundles up by name or by tool. Each reader fills a record field by field through nimm and stops
 * at the first field whose reader fails. A missing or null field keeps its default, while a
 * wrongly typed one fails with a typFehler naming its place, such as "Buendel.keywords". ausJson
 * is the shared core: lesen parses one object, listeLesen reads the "skills" array of a wrapper
 * object, and deklarationenLaden parses embedded files in a fixed order.
 */
#include <fmt/format.h>

#include <algorithm>

#include "basis/quote.h"
#include "basis/yaml.h"
#include "buendel/buendel.h"

namespace tavik::buendel {
namespace {

using basis::Json;

// Reads an optional string array. Absent or null yields an empty list, a non-array fails at `ort`,
// and so does any non-string element. For example, ["a", 1] fails on the 1 with expected "string",
// and no partial list is returned.
basis::Result<std::vector<std::string>> texte(const Json& objekt, std::string_view name,
                                              std::string_view ort) {
  std::vector<std::string> aus;
  const Json* feld = basis::feldSuchen(objekt, name);
  if (feld == nullptr || feld->is_null()) return aus;
  if (!feld->is_array())
    return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(*feld), ort, "[]string"));
  for (const Json& element : *feld) {
    if (!element.is_string())
      return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(element), ort, "string"));
    aus.push_back(element.get<std::string>());
  }
  return aus;
}

// Follows the same rules as texte, for an object whose values are strings. Entries end up sorted
// by key because the result is a std::map.
basis::Result<std::map<std::string, std::string>> textKarte(const Json& objekt,
                                                            std::string_view name,
                                                            std::string_view ort) {
  std::map<std::string, std::string> aus;
  const Json* feld = basis::feldSuchen(objekt, name);
  if (feld == nullptr || feld->is_null()) return aus;
  if (!feld->is_object())
    return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(*feld), ort, "map[string]string"));
  for (const auto& [schluessel, wert] : feld->items()) {
    if (!wert.is_string())
      return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(wert), ort, "string"));
    aus[schluessel] = wert.get<std::string>();
  }
  return aus;
}

// Copies each field reader's value into its target, stopping at the first failure.
template <class T, class R>
bool nimm(T& ziel, R&& ergebnis, basis::Error& fehler) {
  if (!ergebnis) {
    fehler = ergebnis.error();
    return false;
  }
  // The value is moved out of the temporary result. The callers chain nimm with &&, so the readers
  // after the first failing one never run.
  ziel = std::move(*ergebnis);
  return true;
}

// Reads one central tool entry. A null element gives a default Zentralwerkzeug rather than an
// error, so a null inside the zentral array still adds an entry.
basis::Result<Zentralwerkzeug> zentralAusJson(const Json& wert) {
  Zentralwerkzeug z;
  if (wert.is_null()) return z;
  if (!wert.is_object())
    return basis::fehlschlag(
        basis::typFehler(basis::jsonTypwort(wert), "Buendel.zentral", "Zentralwerkzeug"));
  // Placeholder only: ok is false only after a nimm call has overwritten it, so this empty message
  // is never returned.
  basis::Error fehler("");
  bool ok =
      nimm(z.Name, basis::leseText(wert, "name", "Zentralwerkzeug.name"), fehler) &&
      nimm(z.Description, basis::leseText(wert, "description", "Zentralwerkzeug.description"),
           fehler) &&
      nimm(z.Schreibt, basis::leseFlag(wert, "schreibt", "Zentralwerkzeug.schreibt"), fehler) &&
      nimm(z.Scope, basis::leseText(wert, "scope", "Zentralwerkzeug.scope"), fehler) &&
      nimm(z.Bestaetigung, basis::leseText(wert, "bestaetigung", "Zentralwerkzeug.bestaetigung"),
           fehler);
  if (!ok) return basis::fehlschlag(fehler);
  // The schema is kept as raw JSON but must be an object when present. If it is absent or null,
  // Schema stays at its default.
  if (const Json* schema = basis::feldSuchen(wert, "schema");
      schema != nullptr && !schema->is_null()) {
    if (!schema->is_object())
      return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(*schema),
                                                "Zentralwerkzeug.schema", "map[string]any"));
    z.Schema = *schema;
  }
  return z;
}

}  // namespace

// Builds the tool-list entry. A Schema that is not an object is replaced by the empty object
// schema {"type":"object","properties":{}}, so inputSchema is always an object.
Json Zentralwerkzeug::eintrag() const {
  Json schema =
      Schema.is_object() ? Schema : Json{{"type", "object"}, {"properties", Json::object()}};
  return Json{{"name", Name}, {"description", Description}, {"inputSchema", std::move(schema)}};
}

// A null value gives an empty Buendel, not an error. The fields are read in the order written, and
// the first failure is returned unchanged.
basis::Result<Buendel> ausJson(const Json& wert) {
  Buendel b;
  if (wert.is_null()) return b;
  if (!wert.is_object())
    return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(wert), "Buendel", "Buendel"));
  basis::Error fehler("");
  bool ok =
      nimm(b.Name, basis::leseText(wert, "name", "Buendel.name"), fehler) &&
      nimm(b.Title, basis::leseText(wert, "title", "Buendel.title"), fehler) &&
      nimm(b.Description, basis::leseText(wert, "description", "Buendel.description"), fehler) &&
      nimm(b.Keywords, texte(wert, "keywords", "Buendel.keywords"), fehler) &&
      nimm(b.RequiresScope, basis::leseText(wert, "requires_scope", "Buendel.requires_scope"),
           fehler) &&
      nimm(b.Tools, texte(wert, "tools", "Buendel.tools"), fehler) &&
      nimm(b.Runbook, basis::leseText(wert, "runbook", "Buendel.runbook"), fehler) &&
      nimm(b.SuggestedFor, texte(wert, "suggested_for", "Buendel.suggested_for"), fehler) &&
      nimm(b.Beschreibungen, textKarte(wert, "beschreibungen", "Buendel.beschreibungen"), fehler);
  if (!ok) return basis::fehlschlag(fehler);

  // zentral is optional. Each element must read as a Zentralwerkzeug, and one bad element fails
  // the whole bundle.
  const Json* zentral = basis::feldSuchen(wert, "zentral");
  if (zentral == nullptr || zentral->is_null()) return b;
  if (!zentral->is_array())
    return basis::fehlschlag(
        basis::typFehler(basis::jsonTypwort(*zentral), "Buendel.zentral", "[]Zentralwerkzeug"));
  for (const Json& element : *zentral) {
    auto z = zentralAusJson(element);
    if (!z) return basis::fehlschlag(z.error());
    b.Zentral.push_back(std::move(*z));
  }
  return b;
}

// Parses the text, then delegates to ausJson. A parse error is passed up unchanged.
basis::Result<Buendel> lesen(std::string_view jsonText) {
  auto wert = basis::jsonLesen(jsonText);
  if (!wert) return basis::fehlschlag(wert.error());
  return ausJson(*wert);
}

// Expects an object with a "skills" array. Null text, or a missing or null skills field, gives an
// empty list. Any element that fails to read aborts the whole list.
basis::Result<std::vector<Buendel>> listeLesen(std::string_view jsonText) {
  auto wert = basis::jsonLesen(jsonText);
  if (!wert) return basis::fehlschlag(wert.error());
  std::vector<Buendel> liste;
  if (wert->is_null()) return liste;
  if (!wert->is_object())
    return basis::fehlschlag(
        basis::typFehler(basis::jsonTypwort(*wert), "Buendelliste", "Buendelliste"));
  const Json* skills = basis::feldSuchen(*wert, "skills");
  if (skills == nullptr || skills->is_null()) return liste;
  if (!skills->is_array())
    return basis::fehlschlag(
        basis::typFehler(basis::jsonTypwort(*skills), "Buendelliste.skills", "[]Buendel"));
  for (const Json& element : *skills) {
    auto b = ausJson(element);
    if (!b) return basis::fehlschlag(b.error());
    liste.push_back(std::move(*b));
  }
  return liste;
}

// Writes the fixed fields always, even when they are empty. zentral and beschreibungen are added
// only when non-empty, and so are each central tool's scope and bestaetigung.
Json alsJson(const Buendel& b) {
  Json aus = {{"name", b.Name},
              {"title", b.Title},
              {"description", b.Description},
              {"keywords", b.Keywords},
              {"requires_scope", b.RequiresScope},
              {"tools", b.Tools},
              {"runbook", b.Runbook},
              {"suggested_for", b.SuggestedFor}};
  if (!b.Zentral.empty()) {
    Json zentral = Json::array();
    for (const auto& z : b.Zentral) {
      Json w = {{"name", z.Name},
                {"description", z.Description},
                {"schema", z.Schema},
                {"schreibt", z.Schreibt}};
      if (!z.Scope.empty()) w["scope"] = z.Scope;
      if (!z.Bestaetigung.empty()) w["bestaetigung"] = z.Bestaetigung;
      zentral.push_back(std::move(w));
    }
    aus["zentral"] = std::move(zentral);
  }
  if (!b.Beschreibungen.empty()) aus["beschreibungen"] = b.Beschreibungen;
  return aus;
}

basis::Result<std::vector<Buendel>> deklarationenLaden(const basis::Eingebettet& dateien) {
  // Sorts a copy so the files are read in a fixed order whatever order they were embedded in. The
  // first failing file reported is then the same on every run.
  auto geordnet = dateien;
  std::sort(geordnet.begin(), geordnet.end());
  std::vector<Buendel> alle;
  for (const auto& [name, inhalt] : geordnet) {
    // The program embeds the declarations as JSON made from the YAML at build time.
    const bool json = std::string_view(name).ends_with(".json");
    // Names ending in .json go to the JSON parser; every other name is parsed as YAML.
    auto wert = json ? basis::jsonLesen(inhalt) : basis::yamlLesen(inhalt);
    // Wraps the parser error with the file name and the format tried, under the common
    // "bündeldeklarationen lesen" prefix.
    if (!wert)
      return basis::fehlschlag(basis::Error::mitPrefix(
          "bündeldeklarationen lesen",
          basis::Error::mitPrefix(
              fmt::format("{} ist kein gültiges {}", name, json ? "JSON" : "YAML"), wert.error())));
    auto b = ausJson(*wert);
    if (!b)
      return basis::fehlschlag(basis::Error::mitPrefix(
          "bündeldeklarationen lesen",
          basis::Error::mitPrefix(fmt::format("{} lesen", name), b.error())));
    alle.push_back(std::move(*b));
  }
  // stable_sort keeps the file order among equal names. Duplicate names therefore stay side by
  // side in a fixed order for pruefen to report.
  std::stable_sort(alle.begin(), alle.end(),
                   [](const Buendel& a, const Buendel& b) { return a.Name < b.Name; });
  return alle;
}

// Linear scan that returns the first bundle with that name, or nullptr. The pointer points into
// liste and stays valid only while liste is unchanged.
const Buendel* finde(const std::vector<Buendel>& liste, std::string_view name) {
  for (const auto& b : liste)
    if (b.Name == name) return &b;
  return nullptr;
}

// Does not stop at the first hit. If several bundles carry the tool, the last one in list order is
// returned; if none does, nullptr.
const Buendel* mitWerkzeug(const std::vector<Buendel>& liste, std::string_view werkzeug) {
  const Buendel* gefunden = nullptr;
  for (const auto& b : liste)
    if (std::find(b.Tools.begin(), b.Tools.end(), werkzeug) != b.Tools.end()) gefunden = &b;
  return gefunden;
}

}  // namespace tavik::buendel
