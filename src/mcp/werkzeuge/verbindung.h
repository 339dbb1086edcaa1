// The connection tool: shows, disconnects or replaces the stored connection of the current
// project — which account and person it belongs to, what it may do, for which apps, and when it
// expires. With an access key from the environment there is no stored connection to act on, and
// the tool says how such a key is withdrawn instead.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// `tavik_verbindung` with `aktion` "zeigen", "abmelden" or "wechseln" and `pfad` (which selects
// the connection). A call that cannot tell its project among several connections gets the list of
// them, whatever the action. Answers for a project without connection are texts, not errors.
basis::Result<std::string> verbindung(const Dienst& d, const basis::RohJSON& argumente);

// The sentence for an entry that was deleted unrevoked because it could not be read (`grund`).
std::string satzNichtWiderrufen(const basis::Error& grund);

}  // namespace tavik::mcp
