// `tavik_config`: the configuration values and secrets of an app — list them, set one, remove
// one, and on request create the app first so values can be in place before its first start.
// Values are write-only: no answer of this tool ever contains one.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// The tool. Arguments `app` (or the project file in `pfad`), `name`, `wert`, `art` ("env" or
// "secret"), `entfernen`, `anlegen`. With `entfernen` it removes `name`; with a non-empty `wert`
// it sets `name`; otherwise it lists. The justification for the writing forms is set in `d` by
// the dispatcher.
basis::Result<std::string> konfig(const Dienst& d, const basis::RohJSON& argumente);

// The entry lines of a list or set answer `{"entries": [...]}`, sorted by name, one
// "  NAME (Wert)" line each; empty when the body does not decode or lists nothing.
std::string konfigListe(std::string_view rumpf);

}  // namespace tavik::mcp
