// The catalog of built-in tools as the program runs it: each tool's entry of `tools/list` as JSON
// text prepared when the program was built (from the rows in werkzeuge/tabelle.cpp), and the call
// of a tool through its row, with the row's write rule applied.
#pragma once

#include <span>
#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/verteilung/sitzung.h"
#include "mcp/verteilung/vorbereitet.h"
#include "mcp/werkzeuge/buendel.h"

namespace tavik::mcp {

// The prepared entries in the order of `tools/list`.
std::span<const vorbereitet::Werkzeugtext> Werkzeuge();
// Whether the name is a built-in tool of the catalog.
bool istBedient(const std::string& name);

// The error of a call for a name that is no tool; recognised by identity.
const basis::Error& kUnbekanntesWerkzeug();

// Runs the built-in tool `name` with `argumente`: the justification its write rule demands is
// checked and put into the call's Dienst first. A tool that changes the session changes `s`.
basis::Result<Aktivierung> Ausfuehren(const Dienst& d, Sitzung& s, const std::string& name,
                                      const basis::RohJSON& argumente);

// The same for a tool that does not change the session (the others fail as unknown here).
basis::Result<std::string> Aufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente);

}  // namespace tavik::mcp
