// JSON as this program speaks it: nlohmann::json as the value model (objects keep their keys in
// byte order, so maps are written sorted), a writer with the escapes every peer expects (<, >, &,
// U+2028, U+2029 as \u escapes), raw values kept byte for byte, and typed field readers whose
// errors read like those of Go's encoding/json, because peers and texts were written against them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/error.h"

namespace tavik::basis {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects that is read; deeper input is refused rather than
// risking the stack.
inline constexpr int kJsonMaxTiefe = 10000;

// Compact JSON text of `wert`, keys in byte order, with <, >, & and U+2028/U+2029 inside strings
// written as \u escapes. Invalid UTF-8 in strings becomes U+FFFD.
std::string jsonText(const Json& wert);

// Applies the <, >, &, U+2028, U+2029 escapes to compact JSON text (only strings can contain them).
void htmlEscapes(std::string& text);

// Checks that `text` is exactly one JSON value (white space around it allowed) and returns the
// offset just past the value that starts at `pos` (after leading white space). Iterative, so deep
// nesting cannot overflow the stack; strings must be valid UTF-8.
Result<size_t> jsonWertEnde(std::string_view text, size_t pos = 0);

// The members of the JSON object `text` in input order: each key (decoded) with the exact bytes
// of its value. Fails when `text` is not exactly one JSON object.
Result<std::vector<std::pair<std::string, std::string_view>>> objektFelder(std::string_view text);

// Parses one JSON document. Errors read like "unexpected end of JSON input" or
// "invalid character 'x' looking for beginning of value".
Result<Json> jsonLesen(std::string_view text);

// The exact bytes of one JSON value (an id, a progress token, tool arguments), kept so they can be
// echoed byte for byte. Empty means absent.
class RohJSON {
 public:
  RohJSON() = default;
  // Checks that `text` is one JSON value; surrounding white space is dropped.
  static Result<RohJSON> aus(std::string_view text);
  // Builds from the compact text of a value the program made itself.
  static RohJSON von(const Json& wert) { return RohJSON(jsonText(wert)); }

  bool leer() const { return text_.empty(); }
  bool istNull() const { return text_ == "null"; }
  const std::string& text() const { return text_; }
  // The value without white space outside strings (what the writer emits).
  std::string kompakt() const;
  // The parsed value; absent raw JSON reads as null.
  Result<Json> wert() const;

  bool operator==(const RohJSON&) const = default;

 private:
  explicit RohJSON(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Writes one JSON object field by field in the order the caller chooses (frames have a fixed
// key order that is not alphabetical).
class ObjektSchreiber {
 public:
  ObjektSchreiber& feld(std::string_view name, const Json& wert);
  // Writes `roh` compacted; an empty raw value is written as null.
  ObjektSchreiber& roh(std::string_view name, const RohJSON& roh);
  // Writes an already encoded JSON text as it is.
  ObjektSchreiber& kodiert(std::string_view name, std::string_view jsonText);
  // The finished object text, escapes applied.
  std::string fertig();

 private:
  std::string text_ = "{";
  bool erstes_ = true;
};

// --- Typed reading of object fields, with Go's rules: exact key match preferred, otherwise a
// case-insensitive one; a missing field or null leaves the zero value; a value of the wrong JSON
// type is an error naming the JSON type, the field and the expected type.

// The member of `objekt` that `name` selects, or nullptr. `objekt` must be an object.
const Json* feldSuchen(const Json& objekt, std::string_view name);

// JSON type word of a value as Go names it in type errors ("string", "number", "object",
// "array", "bool").
std::string_view jsonTypwort(const Json& wert);

// "json: cannot unmarshal <jsontyp> into field <ort> of type <typ>"
Error typFehler(std::string_view jsonTyp, std::string_view ort, std::string_view typ);

// Readers for one field of `objekt`; `ort` names it in errors (e.g. "Config.app").
Result<std::string> leseText(const Json& objekt, std::string_view name, std::string_view ort);
Result<int64_t> leseGanz(const Json& objekt, std::string_view name, std::string_view ort);
Result<bool> leseFlag(const Json& objekt, std::string_view name, std::string_view ort);
// Present flag plus value, for fields whose absence matters.
Result<std::optional<std::string>> leseTextOpt(const Json& objekt, std::string_view name,
                                               std::string_view ort);
Result<std::optional<int64_t>> leseGanzOpt(const Json& objekt, std::string_view name,
                                           std::string_view ort);
Result<std::optional<bool>> leseFlagOpt(const Json& objekt, std::string_view name,
                                        std::string_view ort);

// A JSON number as a whole int64 in Go's manner: fractions and out-of-range values are refused
// with "json: cannot unmarshal number <text> into field <ort> of type int64".
Result<int64_t> alsGanz(const Json& wert, std::string_view ort, std::string_view typ = "int");

}  // namespace tavik::basis
