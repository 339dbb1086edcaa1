// Two helpers most tool functions share: which app a call means, and the cap on the length of
// a tool's text, so that no answer floods the agent's context.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::mcp {

// The app of a call: `app` when it is not empty (nothing is read then), otherwise the field
// `app` of the file "tavik.json" in the folder `pfad` (empty: the working folder). Fails with a
// message naming `pfad` when the file cannot be read, is not JSON, or has no non-empty `app`;
// tool functions return these errors unchanged.
basis::Result<std::string> appAus(const std::string& app, const std::string& pfad);

// `text` capped at 30 lines: a text of more lines (split at every "\n", a final "\n" giving an
// empty last line) keeps its first 29 and gets the line "… %d weitere Zeilen weggelassen."
std::string deckel(std::string_view text);

}  // namespace tavik::mcp
