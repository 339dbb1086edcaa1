// Reading the control plane's answers into records: unknown keys are ignored and missing keys or
// null leave the zero value, because the control plane may add fields at any time. Read strictly,
// a value of the wrong JSON type is an error, because then the answer means something this program
// does not understand; read leniently (answers whose content is only a courtesy to the agent), such
// a field stays at its zero value and the other fields are still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::mcp {

// How a mistyped field is taken: as the record's error, or as if it were absent.
enum class Lesart { streng, nachsichtig };

// Reads the fields of one JSON object into a record and remembers the first type error. `typ`
// names the record in errors ("appAussen"), so a bad field reads "json: cannot unmarshal number
// into field appAussen.slug of type string". Read `nachsichtig`, a mistyped field leaves its
// target untouched (a list of which one element is mistyped stays empty) and no error is kept.
// Not thread-safe; one per record being read.
class AussenLeser {
 public:
  AussenLeser(const basis::Json& objekt, std::string typ, Lesart art = Lesart::streng)
      : objekt_(objekt), typ_(std::move(typ)), art_(art) {}

  Lesart art() const { return art_; }

  void text(std::string_view name, std::string& ziel);
  void ganz(std::string_view name, int64_t& ziel);
  // A whole number whose absence matters; absent or null leaves `ziel` empty.
  void ganz(std::string_view name, std::optional<int64_t>& ziel);
  // A number that may have a fraction ("float64" in type errors).
  void zahl(std::string_view name, double& ziel);
  void flag(std::string_view name, bool& ziel);
  void flag(std::string_view name, std::optional<bool>& ziel);

  // A nested object read by `lesen(const Json&, std::string ortTyp) -> Result<T>`; absent or
  // null leaves `ziel` empty.
  template <class T, class F>
  void objekt(std::string_view name, std::optional<T>& ziel, F lesen);
  // A list of objects, each read by `lesen` (a null element is a zero record); absent or null
  // leaves `ziel` empty.
  template <class T, class F>
  void liste(std::string_view name, std::vector<T>& ziel, F lesen);
  // A list of texts.
  void texte(std::string_view name, std::vector<std::string>& ziel);

  // The first error met, or success.
  basis::Result<void> ergebnis() const;

 private:
  // The field, or nullptr when it is absent, null, or an error was already met.
  const basis::Json* feld(std::string_view name) const;
  std::string ort(std::string_view name) const { return typ_ + "." + std::string(name); }
  void fehler(basis::Error e) {
    if (art_ == Lesart::streng && !fehler_) fehler_ = std::move(e);
  }

  const basis::Json& objekt_;
  std::string typ_;
  Lesart art_;
  std::optional<basis::Error> fehler_;
};

// The document `rumpf` as a JSON object (null counts as an empty object), or the decoder's error.
basis::Result<basis::Json> aussenObjekt(std::string_view rumpf, std::string_view typ);

// The document `rumpf` as a JSON object for lenient reading: a body that is no JSON object (empty,
// an HTML error page, a list) counts as an empty object.
basis::Json aussenObjektNachsichtig(std::string_view rumpf);

template <class T, class F>
void AussenLeser::objekt(std::string_view name, std::optional<T>& ziel, F lesen) {
  const basis::Json* f = feld(name);
  if (f == nullptr) return;
  basis::Result<T> wert = lesen(*f, ort(name));
  if (!wert) return fehler(wert.error());
  ziel = std::move(*wert);
}

template <class T, class F>
void AussenLeser::liste(std::string_view name, std::vector<T>& ziel, F lesen) {
  const basis::Json* f = feld(name);
  if (f == nullptr) return;
  if (!f->is_array()) return fehler(basis::typFehler(basis::jsonTypwort(*f), ort(name), "list"));
  std::vector<T> gelesen;
  for (const basis::Json& element : *f) {
    if (element.is_null()) {
      gelesen.emplace_back();
      continue;
    }
    basis::Result<T> wert = lesen(element, ort(name));
    if (!wert) return fehler(wert.error());
    gelesen.push_back(std::move(*wert));
  }
  ziel = std::move(gelesen);
}

// An element of a list or a nested object must itself be an object.
basis::Result<void> mussObjektSein(const basis::Json& wert, std::string_view ort,
                                   std::string_view typ);

// One record read from `wert`, which must be an object (else the type error names `typ`);
// `felder(AussenLeser&, T&)` reads its fields, and the first error met is the result. Read
// `nachsichtig`, a value that is no object is a zero record and mistyped fields stay empty.
template <class T, class F>
basis::Result<T> datensatz(const basis::Json& wert, const std::string& ort, std::string_view typ,
                           F felder, Lesart art = Lesart::streng) {
  if (auto ok = mussObjektSein(wert, ort, typ); !ok) {
    if (art == Lesart::nachsichtig) return T{};
    return basis::fehlschlag(ok.error());
  }
  T t;
  AussenLeser l(wert, ort, art);
  felder(l, t);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return t;
}

}  // namespace tavik::mcp
