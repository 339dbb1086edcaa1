// The declaration of the built-in tools: name, bundle, description and input schema of each, in
// the order of `tools/list`. This table is the one source of the catalog's texts; the build writes
// them out as JSON text (schreiben.cpp), which the program sends as it is, and the tests compare
// that text with this table.
#pragma once

#include <string>
#include <vector>

#include "basis/json.h"

namespace tavik::mcp::katalog {

struct Deklaration {
  std::string name;
  std::string buendel;
  std::string beschreibung;
  basis::Json schema;
};

// The catalog, with the `begruendung` property already in the schemas of the writing tools.
std::vector<Deklaration> tabelle();

// The entry of a tool as `tools/list` shows it: {"name", "description", "inputSchema"}.
basis::Json eintrag(const Deklaration& d);

}  // namespace tavik::mcp::katalog
