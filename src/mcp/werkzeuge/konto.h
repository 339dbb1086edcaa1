// The account (the tenant) rather than one app: what the package allows and who uses what, the
// package with its price and the catalogue of packages (and switching it, which only the tenant's
// owner may), and a report to the operators tagged with the tenant, the app and this program's
// version.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// `tavik_resources`: the quotas of the package, their use, who uses what and what is not
// measured. Takes no arguments; an answer that does not decode is the tool's failure.
basis::Result<std::string> ressourcen(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_plan`: with `paket` (trimmed, not empty) switches to that package; else shows the
// package, its use and the catalogue with monthly prices.
basis::Result<std::string> plan(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_feedback`: files `text` (required, not blank; sent untrimmed) with `thema` and `app`.
basis::Result<std::string> rueckmeldung(const Dienst& d, const basis::RohJSON& argumente);

// A number in the shortest decimal form that reads back to the same value, never with an
// exponent ("2.5", "10", "0.0001").
std::string zahl(double wert);

}  // namespace tavik::mcp
