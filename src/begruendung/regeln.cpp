/*
 * Applies the per-tool write rules to raw JSON arguments, takes out and validates the
 * justification, and adds the `begruendung` property to tool input schemas. The six argument rules
 * share `Felder`, which decodes only the named fields and yields nothing when any of them has the
 * wrong type, so unreadable arguments count as not changing. `schreibend` picks the rule by write
 * class, and `mitBegruendung` demands a fit justification only for writing calls.
 */
#include "begruendung/regeln.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>

#include "basis/leerraum.h"
#include "begruendung/begruendung.h"

namespace tavik::begruendung {
namespace {

using basis::Json;

// The fields one argument rule reads, decoded the way the tool itself decodes them: a field of the
// wrong JSON type spoils the whole reading.
class Felder {
 public:
  // Empty arguments and JSON null both give a Felder with no entries, so every text reads empty
  // and every flag false. Invalid JSON, a non-object, or any listed field that leseText or
  // leseFlag cannot read gives nullopt.
  static std::optional<Felder> lesen(std::string_view argumente,
                                     std::initializer_list<std::string_view> texte,
                                     std::initializer_list<std::string_view> flags) {
    Felder f;
    if (argumente.empty()) return f;
    auto wert = basis::jsonLesen(argumente);
    if (!wert) return std::nullopt;
    if (wert->is_null()) return f;
    if (!wert->is_object()) return std::nullopt;
    for (std::string_view name : texte) {
      auto t = basis::leseText(*wert, name, name);
      if (!t) return std::nullopt;
      f.texte_.emplace(name, std::move(*t));
    }
    for (std::string_view name : flags) {
      auto b = basis::leseFlag(*wert, name, name);
      if (!b) return std::nullopt;
      f.flags_.emplace(name, *b);
    }
    return f;
  }

  // An absent name reads as the empty text, so the rules test emptiness without telling a missing
  // field from an empty one.
  std::string_view text(std::string_view name) const {
    auto it = texte_.find(name);
    return it == texte_.end() ? std::string_view() : std::string_view(it->second);
  }
  bool flag(std::string_view name) const {
    auto it = flags_.find(name);
    return it != flags_.end() && it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> texte_;
  std::map<std::string, bool, std::less<>> flags_;
};

constexpr std::string_view kBeschreibungAnfang =
    "Warum du das tust, in einer Zeile aus Sicht des Benutzers (3–200 Zeichen, keine Werte, "
    "Schlüssel oder Personendaten). Steht im Protokoll des Kontos. ";

}  // namespace

// A null rule counts as reading, and so does a class value outside the three enumerators, which
// falls out of the switch.
bool schreibend(const Regel* r, std::string_view argumente) {
  if (r == nullptr) return false;
  switch (r->art) {
    case Einordnung::schreibt:
      return true;
    case Einordnung::bedingt:
      return r->aendert(argumente);
    case Einordnung::liest:
      break;
  }
  return false;
}

// Example: {"wert":"","entfernen":true} changes because of the flag, while {"wert":5} does not,
// because the wrong type of `wert` fails the whole reading.
bool konfigAendert(std::string_view argumente) {
  auto f =
      Felder::lesen(argumente, {"app", "pfad", "name", "wert", "art"}, {"entfernen", "anlegen"});
  return f && (f->flag("entfernen") || !f->text("wert").empty());
}

bool volumenAendert(std::string_view argumente) {
  auto f = Felder::lesen(argumente, {"app", "pfad", "prozess", "groesse"}, {});
  return f && !f->text("groesse").empty();
}

bool planAendert(std::string_view argumente) {
  auto f = Felder::lesen(argumente, {"paket"}, {});
  // Unlike the other rules, a `paket` of only white space counts as no change.
  return f && !basis::ohneLeerraumRand(f->text("paket")).empty();
}

bool groesseAendert(std::string_view argumente) {
  auto f = Felder::lesen(argumente, {"app", "pfad", "groesse"}, {"freigeben"});
  return f && (f->flag("freigeben") || !f->text("groesse").empty());
}

bool nameAendert(std::string_view argumente) {
  auto f = Felder::lesen(argumente, {"app", "name"}, {"freigeben"});
  return f && (f->flag("freigeben") || !f->text("name").empty());
}

bool loeschenAendert(std::string_view argumente) {
  auto f = Felder::lesen(argumente, {"app", "pfad", "bestaetigung"}, {"widerrufen"});
  return f && (f->flag("widerrufen") || !f->text("bestaetigung").empty());
}

const basis::Error& begruendungFehlt() {
  static const basis::Error fehler(
      "Gib in `begruendung` in einer Zeile an, warum du das tust (3–200 Zeichen, keine Werte oder "
      "Schlüssel). Sie erscheint im Protokoll des Kontos.");
  return fehler;
}

basis::Result<std::string> mitBegruendung(bool schreibend, std::string_view argumente) {
  if (!schreibend) return std::string();
  // Empty arguments are refused here, whereas Felder reads them as all fields empty.
  if (argumente.empty()) return basis::fehlschlag(begruendungFehlt());
  auto wert = basis::jsonLesen(argumente);
  if (!wert || !(wert->is_object() || wert->is_null()))
    return basis::fehlschlag(begruendungFehlt());
  // JSON null passes the type check above but has no field, so it ends in the same error as a
  // missing field.
  const Json* feld = wert->is_object() ? basis::feldSuchen(*wert, "begruendung") : nullptr;
  if (feld == nullptr || !feld->is_string()) return basis::fehlschlag(begruendungFehlt());
  const auto& text = feld->get_ref<const std::string&>();
  if (!Passt(text)) return basis::fehlschlag(begruendungFehlt());
  // Passt trimmed only for its own count, so the trim is repeated here to return exactly the text
  // that was checked.
  return std::string(basis::ohneLeerraumRand(text));
}

Json begruendungPflicht() {
  return Json{{"type", "string"}, {"description", std::string(kBeschreibungAnfang) + "Pflicht."}};
}

Json begruendungBedingt() {
  return Json{{"type", "string"},
              {"description", std::string(kBeschreibungAnfang) +
                                  "Pflicht, sobald du etwas änderst; zum Lesen nicht nötig."}};
}

// The schema is taken by value, so the caller's copy stays unchanged. An existing `begruendung`
// property is overwritten, and for `schreibt` the name is appended after any entries already in
// `required`.
Json begruendungEinsetzen(Json schema, const Regel& regel) {
  if (!schema.is_object() || regel.art == Einordnung::liest) return schema;
  Json& eigenschaften = schema["properties"];
  // A missing or non-object `properties` is replaced by an empty object before the property goes
  // in.
  if (!eigenschaften.is_object()) eigenschaften = Json::object();
  if (regel.art == Einordnung::bedingt) {
    eigenschaften["begruendung"] = begruendungBedingt();
    return schema;
  }
  eigenschaften["begruendung"] = begruendungPflicht();
  Json& pflicht = schema["required"];
  if (!pflicht.is_array()) pflicht = Json::array();
  pflicht.push_back("begruendung");
  return schema;
}

}  // namespace tavik::begruendung
