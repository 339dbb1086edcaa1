/*
 * Implements the field readers of AussenLeser and the helpers that turn a control-plane body into
 * an object. Each reader looks up one key, converts it with a basis helper that names the place as
 * typ.name, and passes a failure to fehler. fehler keeps only the first error, and only when
 * reading strictly. Once an error is kept, every later reader returns at once, and ergebnis
 * reports that error after all fields were read.
 */
#include "mcp/werkzeuge/aussen.h"

#include <fmt/format.h>

namespace tavik::mcp {

// Returning nullptr for absent, null, or after an error lets the numeric, object and list readers
// leave their target untouched in all three cases.
const basis::Json* AussenLeser::feld(std::string_view name) const {
  if (fehler_) return nullptr;
  const basis::Json* f = basis::feldSuchen(objekt_, name);
  return f == nullptr || f->is_null() ? nullptr : f;
}

// Unlike the numeric readers, text does not go through feld: the whole object goes to leseText, so
// that helper decides how an absent or null key is treated.
void AussenLeser::text(std::string_view name, std::string& ziel) {
  if (fehler_) return;
  auto wert = basis::leseText(objekt_, name, ort(name));
  if (!wert) return fehler(wert.error());
  ziel = std::move(*wert);
}

void AussenLeser::ganz(std::string_view name, int64_t& ziel) {
  const basis::Json* f = feld(name);
  if (f == nullptr) return;
  auto wert = basis::alsGanz(*f, ort(name), "int64");
  if (!wert) return fehler(wert.error());
  ziel = *wert;
}

void AussenLeser::ganz(std::string_view name, std::optional<int64_t>& ziel) {
  const basis::Json* f = feld(name);
  if (f == nullptr) return;
  auto wert = basis::alsGanz(*f, ort(name), "int64");
  if (!wert) return fehler(wert.error());
  ziel = *wert;
}

// Any JSON number is accepted, with or without a fraction; a string such as "1.5" is a type error
// naming float64.
void AussenLeser::zahl(std::string_view name, double& ziel) {
  const basis::Json* f = feld(name);
  if (f == nullptr) return;
  if (!f->is_number())
    return fehler(basis::typFehler(basis::jsonTypwort(*f), ort(name), "float64"));
  ziel = f->get<double>();
}

// Like text, the flag readers hand the whole object to a basis helper rather than using feld.
void AussenLeser::flag(std::string_view name, bool& ziel) {
  if (fehler_) return;
  auto wert = basis::leseFlag(objekt_, name, ort(name));
  if (!wert) return fehler(wert.error());
  ziel = *wert;
}

void AussenLeser::flag(std::string_view name, std::optional<bool>& ziel) {
  if (fehler_) return;
  auto wert = basis::leseFlagOpt(objekt_, name, ort(name));
  if (!wert) return fehler(wert.error());
  ziel = *wert;
}

// Goes through liste, so a null element becomes an empty string, and any non-string element fails
// the whole list, which then stays unchanged.
void AussenLeser::texte(std::string_view name, std::vector<std::string>& ziel) {
  liste(name, ziel,
        [](const basis::Json& element, const std::string& ort) -> basis::Result<std::string> {
          if (!element.is_string())
            return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(element), ort, "string"));
          return element.get<std::string>();
        });
}

basis::Result<void> AussenLeser::ergebnis() const {
  if (fehler_) return basis::fehlschlag(*fehler_);
  return {};
}

// A null body yields an empty object. A list, number or string fails with a decoder-style message
// naming its JSON kind and typ.
basis::Result<basis::Json> aussenObjekt(std::string_view rumpf, std::string_view typ) {
  auto wert = basis::jsonLesen(rumpf);
  if (!wert) return basis::fehlschlag(wert.error());
  if (wert->is_null()) return basis::Json::object();
  if (!wert->is_object()) {
    return basis::fehlschlag(fmt::format("json: cannot unmarshal {} into value of type {}",
                                         basis::jsonTypwort(*wert), typ));
  }
  return std::move(*wert);
}

// A body that does not parse or is no object becomes an empty object, so lenient readers see every
// field as absent.
basis::Json aussenObjektNachsichtig(std::string_view rumpf) {
  auto wert = basis::jsonLesen(rumpf);
  if (!wert || !wert->is_object()) return basis::Json::object();
  return std::move(*wert);
}

basis::Result<void> mussObjektSein(const basis::Json& wert, std::string_view ort,
                                   std::string_view typ) {
  if (wert.is_object()) return {};
  return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(wert), ort, typ));
}

}  // namespace tavik::mcp
