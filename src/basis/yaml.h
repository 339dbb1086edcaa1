// YAML documents as JSON values, so that YAML files (compose files, skill bundle declarations) are
// read by the same typed field readers as JSON. Scalars are typed by the YAML 1.2 core schema;
// anchors, aliases and merge keys (`<<: *basis`) are resolved. Reading is bounded in size, depth
// and expanded values, because a few hundred bytes of aliases can describe billions of values.
#pragma once

#include <cstddef>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::basis {

// How plain and quoted scalars become JSON values.
enum class YamlSkalare {
  // YAML 1.2 core schema: null (~, null, Null, NULL, empty), bool (true/True/TRUE,
  // false/False/FALSE), int (decimal, 0o octal, 0x hex), float (decimal, .inf, .nan), otherwise
  // string. Quoted scalars and `!!str` are strings. Explicit `!!int`, `!!float`, `!!bool`, `!!null`
  // tags must fit their text. Floats that JSON cannot carry (.inf, .nan) are refused.
  kernschema,
  // Every scalar is a JSON string with its text as written (`8080:80`, `0x50`, `True`), only the
  // null forms stay null. For records whose fields are all texts, where a YAML number or boolean
  // must keep the exact characters the author wrote.
  wieGeschrieben,
};

// Limits of one document. With the defaults a reading stays under about 20 MiB and a second.
struct YamlGrenzen {
  // Largest input in bytes.
  size_t maxBytes = 256 * 1024;
  // Most JSON values produced, every alias and merge counted with everything it copies.
  size_t maxWerte = 200'000;
  // Deepest nesting of sequences and mappings, aliases included.
  int maxTiefe = 100;
};

struct YamlOptionen {
  YamlSkalare skalare = YamlSkalare::kernschema;
  YamlGrenzen grenzen;
};

// Reads the first document of `text` (UTF-8, a leading byte-order mark allowed) into a JSON value.
// An empty stream is null. Mapping keys become texts as written (a null key becomes "null"); a key
// that is a sequence or mapping, and a key given twice in one mapping, are errors. A merge key
// `<<` (plain) takes the entries of a mapping, or of a list of mappings (earlier ones winning),
// that the mapping does not set itself. Errors read "yaml: line L, column C: ..." and never quote
// a scalar value, since values may be secrets; keys may be quoted. Thread-safe, no global state.
Result<Json> yamlLesen(std::string_view text, const YamlOptionen& optionen = {});

}  // namespace tavik::basis
