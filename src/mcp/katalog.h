// The catalog of built-in tools as the program runs it: each tool's entry of `tools/list` as JSON
// text prepared when the program was built (from the table in katalog/tabelle.cpp), and the
// function that carries a call out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/dienst.h"

namespace tavik::mcp {

// The function of a tool: takes the call's raw JSON arguments, returns a German text or an error.
using WerkzeugFn = std::function<basis::Result<std::string>(const Dienst&, const basis::RohJSON&)>;

struct Werkzeug {
  std::string_view name;
  std::string_view eintrag;  // {"description", "inputSchema", "name"} as `tools/list` writes it
  std::string_view schema;   // the input schema alone, for an entry with another description
  WerkzeugFn funktion;
};

// The catalog in the order of `tools/list`.
const std::vector<Werkzeug>& Werkzeuge();
// The entry of a built-in tool, or nullptr.
const Werkzeug* werkzeug(const std::string& name);
// Whether the name is a built-in tool of the catalog.
bool istBedient(const std::string& name);

// The error of a call for a name that is no tool; recognised by identity.
const basis::Error& kUnbekanntesWerkzeug();

// Runs the built-in tool `name` with `argumente`.
basis::Result<std::string> Aufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente);

}  // namespace tavik::mcp
