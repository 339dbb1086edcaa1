// `tavik_guide`: hands the agent a runbook, a page on how to run one kind of project on Tavik,
// or without a topic the list of topics. The control plane's pages come first, so they can change
// without a new program; the pages built into the program answer when it cannot, and say so.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// The tool. Argument `thema` (empty: the list). Fails only when the arguments are not empty and
// do not decode; an unknown topic answers with the list under a sentence naming it, and an
// unreachable control plane with the built-in page under a warning line. The answer is not
// capped, because a page cut short would hide limits the agent must know.
basis::Result<std::string> guide(const Dienst& d, const basis::RohJSON& argumente);

}  // namespace tavik::mcp
