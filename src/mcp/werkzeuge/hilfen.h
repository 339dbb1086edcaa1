// Small pieces the operation tools share: reading a tool's raw JSON arguments into its fields, with
// the message each tool puts in front of the decoder's error (so a mistyped argument is refused
// before anything is resolved or sent), the path of an app, and one request whose body is all the
// tool wants of a success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"
#include "basis/url.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {

// Reads the arguments with `felder(AussenLeser&)`. Arguments that are not JSON, not an object, or
// carry a field of the wrong JSON type fail with "<prefix>: <decoder's message>", or the bare
// message when `prefix` is empty. Empty arguments read as all fields empty, unless
// `leerIstUngueltig`: then they are decoded like any other input ("unexpected end of JSON input").
template <class F>
basis::Result<void> argumenteLesen(const basis::RohJSON& roh, std::string_view prefix, F felder,
                                   bool leerIstUngueltig = false) {
  if (roh.leer() && !leerIstUngueltig) return {};
  auto falsch = [&](const basis::Error& grund) {
    return basis::fehlschlag(prefix.empty() ? grund : basis::Error::mitPrefix(prefix, grund));
  };
  auto objekt = aussenObjekt(roh.text(), "argumente");
  if (!objekt) return falsch(objekt.error());
  AussenLeser l(*objekt, "argumente");
  felder(l);
  if (auto ok = l.ergebnis(); !ok) return falsch(ok.error());
  return {};
}

// "/v1/apps/<app>" with the app escaped as one path segment.
inline std::string appPfad(std::string_view app) { return "/v1/apps/" + basis::pfadSegment(app); }

// One control-plane request; the body of a success, or the call layer's error.
inline basis::Result<std::string> rumpfVon(const Dienst& d, std::string_view methode,
                                           std::string_view pfad,
                                           const std::optional<basis::Json>& rumpf = std::nullopt) {
  auto antwort = rufMitStatus(d, methode, pfad, rumpf);
  if (!antwort) return basis::fehlschlag(antwort.error());
  return std::move(antwort->rumpf);
}

// One text field of an answer read leniently: empty when the body or the field does not read.
inline std::string textAus(std::string_view rumpf, std::string_view feld) {
  const basis::Json antwort = aussenObjektNachsichtig(rumpf);
  std::string text;
  AussenLeser(antwort, "antwort", Lesart::nachsichtig).text(feld, text);
  return text;
}

}  // namespace tavik::mcp
