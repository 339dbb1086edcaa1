// The built-in tools, one row each: name, write class, the function that carries a call out,
// bundle, description and input schema, in the order of `tools/list`. Adding a tool is one row
// here and its function in the family's file. The texts are also written out as JSON text when the
// program is built (verteilung/katalog_schreiben.cpp), which the start sends as it is; the tests
// compare that text with these rows and the rows with the embedded bundle declarations.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "begruendung/regeln.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/werkzeuge/buendel.h"

namespace tavik::mcp {

// The function of a tool: takes the call's raw JSON arguments, returns a German text or an error.
using WerkzeugFn = std::function<basis::Result<std::string>(const Dienst&, const basis::RohJSON&)>;
// The function of a tool that changes the session's bundles.
using SitzungsFn =
    std::function<basis::Result<Aktivierung>(const Dienst&, Sitzung&, const basis::RohJSON&)>;

struct Zeile {
  std::string name;
  begruendung::Regel regel;
  WerkzeugFn funktion;    // set for every tool but those that change the session
  SitzungsFn mitSitzung;  // set for the tools that activate bundles
  std::string buendel;    // the embedded bundle the tool belongs to
  std::string beschreibung;
  basis::Json schema;  // with the `begruendung` property for the writing classes
};

// The rows in the order of `tools/list`, built on first use; the reference stays valid for the
// program's lifetime and may be read from any thread.
const std::vector<Zeile>& Zeilen();

// The row of the built-in tool `name`, or nullptr.
const Zeile* zeileFuer(std::string_view name);

// The write class of the built-in tool `werkzeug`, or nullptr when it is none.
const begruendung::Regel* regelFuer(std::string_view werkzeug);

// The entry of a tool as `tools/list` shows it: {"name", "description", "inputSchema"}.
basis::Json eintrag(const Zeile& z);

}  // namespace tavik::mcp
