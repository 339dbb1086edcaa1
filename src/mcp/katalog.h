// The catalog of built-in tools: one table drives name, description, input schema, bundle and
// the function that carries a call out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/dienst.h"

namespace tavik::mcp {

// The function of a tool: takes the call's raw JSON arguments, returns a German text or an error.
using WerkzeugFn = std::function<basis::Result<std::string>(const Dienst&, const basis::RohJSON&)>;

struct Werkzeug {
  std::string name;
  std::string buendel;
  std::string beschreibung;
  basis::Json schema;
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
